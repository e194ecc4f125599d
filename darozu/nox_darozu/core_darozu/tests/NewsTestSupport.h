// Helpers shared by the news tests: faults counted inside a child process, reports captured from
// standard error, and a delivery procedure that answers 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ChildFaults.h"

namespace news_test {

using darozu_test::Faults;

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
