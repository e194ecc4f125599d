// The guard of the exported calls: what a body throws becomes the call's failure value, reported
// once with whether it was an allocation, and a body that returns passes its result through.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "entry_guard.h"
#include "int_darozu.h"
#include "nox_config.h"
#include "nox_internals.h"
#include "tests/support/Child.h"

namespace {

void ThrowOutOfMemory() { throw std::bad_alloc(); }
void ThrowLogicError() { throw std::logic_error("broken invariant"); }
void ThrowNonStandard() { throw 42; }

TEST(EntryGuard, WhatABodyThrowsBecomesTheFailureValue) {
  struct Case {
    const char *name;
    void (*body)();
    bool outOfMemory;
  };
  const Case cases[] = {
      {"allocation", ThrowOutOfMemory, true},
      {"standard exception", ThrowLogicError, false},
      {"anything else", ThrowNonStandard, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int reports = 0;
    bool reportedOutOfMemory = !c.outOfMemory;
    const int result = _nox::GuardEntry(
        -1,
        [&] {
          c.body();
          return 7;
        },
        [&](bool outOfMemory) {
          ++reports;
          reportedOutOfMemory = outOfMemory;
        });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reportedOutOfMemory, c.outOfMemory);
    const auto pointerBody = [&]() -> const char * {
      c.body();
      return "";
    };
    EXPECT_EQ(_nox::GuardEntry<const char *>(nullptr, pointerBody), nullptr);
  }
}

TEST(EntryGuard, ResultsOfBodiesThatReturnPassThrough) {
  int reports = 0;
  const auto countReport = [&](bool) { ++reports; };
  EXPECT_EQ(_nox::GuardEntry(
                -1, [] { return -9991; }, countReport),
            -9991);
  EXPECT_EQ(_nox::GuardEntry(false, [] { return true; }), true);
  static const char kText[] = "kept";
  EXPECT_EQ(_nox::GuardEntry<const char *>(nullptr, [] { return kText; }), kText);
  EXPECT_EQ(reports, 0);
}

// A client's write procedure that throws ends the save with a failure, and the configuration's
// lock is given back on the way: the next save goes through.
TEST(EntryGuard, AnExportedCallAnswersItsFailureWhenAClientProcedureThrows) {
  cfg_Handle_t root = 0;
  ASSERT_EQ(cfg_Create(nullptr, 0, &root), 0);
  const uint32_t value = 5;
  ASSERT_EQ(cfg_KeySet(root, "k", cfg_T_u32, &value, 4), 0);
  const cfg_WriteProc_t throwing = [](void *, const void *, uint32_t) -> int { throw std::runtime_error("disk gone"); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(cfg_GroupSave(root, nullptr, throwing), cfg_E_NO_MEMORY);
  testing::internal::GetCapturedStderr();
  std::string saved;
  const cfg_WriteProc_t collect = [](void *stream, const void *bytes, uint32_t count) {
    static_cast<std::string *>(stream)->append(static_cast<const char *>(bytes), count);
    return 0;
  };
  EXPECT_EQ(cfg_GroupSave(root, &saved, collect), 0);
  EXPECT_FALSE(saved.empty());
  EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0);
}

// A client's log output procedure that throws at the report of a refused file name: the load
// answers no handle, and nothing crosses into its caller. In a child, where the throw that ends
// a report on its way disturbs no other test.
int ThrowAtRefusedName(intptr_t, const LogSite *, const LogRecord *record) {
  if (record != nullptr && record->message != nullptr &&
      std::strstr(record->message, "config file name or path is too long") != nullptr)
    throw std::runtime_error("output refused");
  return 1;
}

TEST_CHILD(load_from_file_throwing_report) {
  nox_LogOutputProc_t proc = ThrowAtRefusedName;
  if (nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc) <= 0) return 2;
  try {
    return cfg_GroupLoadFromFile("", 0, 0, nullptr) == 0 ? 0 : 3;
  } catch (...) {
    return 1;
  }
}

TEST(EntryGuard, LoadingAConfigurationFileAnswersNoHandleWhenAReportThrows) {
  TestSupport::Child child("load_from_file_throwing_report", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u) << "1: the exception left the call";
}

}  // namespace
