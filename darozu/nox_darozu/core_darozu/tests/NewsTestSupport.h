// Helpers shared by the news tests: faults counted inside a child process, reports captured from
// standard error, and a delivery procedure that answers 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "nox_news.h"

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

// Registers the consumer "surveyor" ("NOX Test:Surveys") as a broadcaster of surveys and connects
// it through the object; its licence, or 0 when either step failed.
inline uint32_t ConnectSurveyor(nox::NewsConsumerObj &surveyor) {
  static const nox_NewsConsumer_t me = {"surveyor", "NOX Test:Surveys"};
  static const nox_NewsAddress_t address = {Quiet, nullptr};
  static const nox_NewsBroadcasterDef_t surveys[] = {{"surveyor", "NOX Test:Surveys", {0x5000000u, 0}},
                                                     {nullptr, nullptr, {0}}};
  uint32_t licence = 0;
  if (_nox_NewsExternalFundamentalsConfig(nullptr, surveys) != 0) return 0;
  return surveyor.Connect(&me, &address, 200, nullptr, &licence) == 0 ? licence : 0;
}

}  // namespace news_test
