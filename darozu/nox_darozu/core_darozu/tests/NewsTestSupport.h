// Helpers shared by the news tests: faults counted inside a child process, reports captured from
// standard error, and a delivery procedure that answers 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace news_test {

// A child process cannot use gtest's assertions: it counts faults and returns the count.
struct Faults {
  int count = 0;
  void Check(bool ok, const std::string &what) {
    if (!ok) {
      std::fprintf(stderr, "child fault: %s\n", what.c_str());
      ++count;
    }
  }
};

// What a call wrote on standard error.
template <typename Call>
std::string Reported(Call call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// The same, keeping the call's result.
template <typename Call>
std::string Reported(Call call, int *result) {
  testing::internal::CaptureStderr();
  *result = call();
  return testing::internal::GetCapturedStderr();
}

inline bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline int32_t Quiet(void *, uint32_t, const void *) { return 0; }

}  // namespace news_test
