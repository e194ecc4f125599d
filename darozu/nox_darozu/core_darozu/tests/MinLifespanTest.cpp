// The library's minimum lifespan: module #3 starts a 400 ms period when it is made, and the end of
// the news shutdown waits for it. Each case runs in a child: the level only goes down, once per
// process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_news.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;

constexpr uint32_t kLifespanMs = 400;
// The modules may be made during static construction, a little before a child's first line runs:
// an end measured from there may come that much earlier. Without the wait it comes at once.
constexpr uint32_t kMeasuredFloorMs = kLifespanMs - 50;

// Calls with the levels the module's start-up and shutdown phases pass, with 0 and with the end
// (-1), which waits for the period that the module's construction started.
TEST_CHILD(min_lifespan_levels) {
  Faults f;
  const uint32_t before = nox_MsCount();
  f.Check(_nox_InternalModules()[_nox::kMinLifespanModule] != nullptr, "module #3 made");
  const std::string name = _nox_InternalModules()[_nox::kMinLifespanModule]->name;
  f.Check(name == "EnsureMinLibLifespan", "module name " + name);
  for (int level : {2, 3, 4, 1}) f.Check(s_EnsureMinLibLifespan(level) == 0, "not below the level");
  f.Check(nox_MsCount() - before < kLifespanMs, "those calls do not wait");

  testing::internal::CaptureStderr();
  const int zero = s_EnsureMinLibLifespan(0);
  const std::string text = testing::internal::GetCapturedStderr();
  f.Check(zero == -1 && text.find("UNEXPECTED!") != std::string::npos, "level 0: " + text);

  f.Check(s_EnsureMinLibLifespan(-1) == 0, "the end");
  const uint32_t waited = nox_MsCount() - before;
  f.Check(waited >= kMeasuredFloorMs, "the end came " + std::to_string(waited) + " ms after the module");
  f.Check(s_EnsureMinLibLifespan(-1) == 0 && s_EnsureMinLibLifespan(-2) == 0, "later ends do nothing");
  return f.count;
}

TEST(MinLifespan, TheEndWaitsForThePeriodTheModuleStarted) {
  TestSupport::Child child("min_lifespan_levels", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// A client that starts the library and leaves at once: the shutdown still ends 400 ms after the
// modules were made, and a second shutdown does nothing.
TEST_CHILD(min_lifespan_quick_exit) {
  Faults f;
  const uint32_t before = nox_MsCount();
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  const uint32_t waited = nox_MsCount() - before;
  f.Check(_nox_InternalModules()[0] == nullptr, "torn down");
  f.Check(waited >= kMeasuredFloorMs, "the shutdown ended " + std::to_string(waited) + " ms after the start");
  f.Check(_nox_NewsAtExit("again") == 0, "a second shutdown does nothing");
  return f.count;
}

TEST(MinLifespan, AQuickExitStillLastsThePeriod) {
  TestSupport::Child child("min_lifespan_quick_exit", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
