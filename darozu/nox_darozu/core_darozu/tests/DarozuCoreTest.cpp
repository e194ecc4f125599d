// The Darozu Core module: build version, baseline texts, the library kit and its pins, the boot
// stamp and the core's survey lines.
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "NewsTestSupport.h"

#include "int_darozu.h"
#include "nox_darozu.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;

// Asks the dynamic loader which file holds a function of the library, so the child can pin the
// module by the name it is loaded under. The result is empty when the loader gives no name, and
// the caller must check that before starting a child.
std::string LibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void *>(&nox_DarozuParamLookup), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// The lookup returns the number of bytes written. Each call fills a separate copy with its own pin
// count, which lets one process act as two independent owners.
nox_DarozuKit_t Kit() {
  nox_DarozuKit_t kit{};
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_KIT, &kit, sizeof kit), static_cast<int>(sizeof kit));
  return kit;
}

TEST(DarozuCore, BuildVersionAndBaselineTexts) {
  uint32_t word = 0;
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_DIST_VERSION_PARAM, &word, 4), 4);
  EXPECT_EQ(word, 0x2FB89B01u);
  EXPECT_STREQ(nox_DarozuGetBaselineVersion(3), "2.20120427.1");
  // Text 0 is texts 1 and 2 joined by a space, so a change to either must show here too. Indexes
  // outside 0 to 3 give null.
  EXPECT_STREQ(nox_DarozuGetBaselineVersion(0), "M_DAROZU_2012_04_27 r1:2008R2");
  EXPECT_STREQ(nox_DarozuGetBaselineVersion(1), "M_DAROZU_2012_04_27");
  EXPECT_STREQ(nox_DarozuGetBaselineVersion(2), "r1:2008R2");
  EXPECT_EQ(nox_DarozuGetBaselineVersion(4), nullptr);
  EXPECT_EQ(nox_DarozuGetBaselineVersion(-1), nullptr);
}

TEST(DarozuCore, KitAsDelivered) {
  nox_DarozuKit_t kit = Kit();
  EXPECT_EQ(kit.magic, NOX_DAROZU_INTERFACE_VERSION);
  EXPECT_EQ(kit.pins, 0u);
  EXPECT_EQ(kit.libHandle, nullptr);
  EXPECT_EQ(kit.assertProc, &nox_Assert);
  EXPECT_EQ(kit.libOwnerUse, &s_LibOwnerUse);
  EXPECT_EQ(kit.libOwnerDrop, &s_LibOwnerDrop);
  EXPECT_EQ(kit.bootedHereSince, &s_BootedHereSince);
  EXPECT_EQ(kit.paramLookup, &nox_DarozuParamLookup);
  EXPECT_EQ(kit.paramInstall, &nox_DarozuParamInstall);
  nox_DarozuKit_t bigger[2];
  // A buffer of the wrong size is refused even when it is larger, and the negated result tells the
  // caller the size needed.
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_KIT, bigger, sizeof bigger), -static_cast<int>(sizeof kit));
}

// Two kits are two pins; the handle goes, and the shutdown follows, only at the last drop.
TEST_CHILD(core_kits) {
  Faults f;
  const std::string path = args.at(0);
  nox_DarozuKit_t a = Kit(), b = Kit();
  f.Check(a.darozuInit == &_nox_DarozuInit, "the kit offers the initialisation before it has begun");
  uint8_t on = 1;
  // Must be set before the final drop, since the phase checks at the end rely on that drop
  // shutting the modules down.
  f.Check(nox_DarozuParamInstall(_nox_PARAM_SHUTDOWN_ON_LAST_DROP, &on, 1) == 1, "shutdown on last drop");
  f.Check(s_LibOwnerUse(&a, path.c_str()) == 0 && a.pins == 1 && a.libHandle != nullptr, "first kit pins");
  f.Check(s_LibOwnerUse(&a, path.c_str()) == 0 && a.pins == 2, "the same kit again");
  f.Check(s_LibOwnerUse(&b, path.c_str()) == 0 && b.pins == 1 && b.libHandle == a.libHandle, "second kit");

  // Bad kits change nothing.
  nox_DarozuKit_t forged = a;
  // The forged kit is a copy carrying 2 pins, so an unchanged 2 shows the refusal came before any
  // counting, and a stays usable for the drops below.
  forged.magic = 1;
  f.Check(s_LibOwnerDrop(&forged, 0) == -1 && forged.pins == 2, "a bad magic keeps its pin");
  forged = a;
  forged.libHandle = &forged;
  f.Check(s_LibOwnerDrop(&forged, 0) == -1 && forged.pins == 2, "another handle keeps its pin");
  f.Check(s_LibOwnerUse(nullptr, path.c_str()) == -1, "no kit");
  f.Check(s_LibOwnerUse(&a, nullptr) == -1 && a.pins == 2, "no name");

  // Here a holds 2 pins and b holds 1. The two drops of a leave it with 1 and then 0, and both
  // return 0 because b still holds the library; b's drop then returns 1.
  f.Check(s_LibOwnerDrop(&a, 0) == 0 && a.pins == 1, "a pin of the first kit remains");
  f.Check(s_LibOwnerDrop(&a, 1) == 0, "force: the first kit's pin goes at once, the second kit's stays");
  f.Check(a.pins == 0 && a.magic == 0 && a.libHandle == nullptr, "a forced kit is cleared");
  _nox::InternalModule **table = _nox_InternalModules();
  f.Check(table[_nox::kDarozuModule]->phase == -1, "no shutdown while a pin remains");
  void *handle = b.libHandle;
  f.Check(s_LibOwnerDrop(&b, 0) == 1, "the last drop");
  // A drop that returns 0 nulls the handle of an emptied kit, as seen with a. The one that returns
  // 1 leaves it in place while clearing pins and magic.
  f.Check(b.libHandle == handle && b.pins == 0 && b.magic == 0, "the handle is handed back to free");
  f.Check(table[_nox::kDarozuModule]->phase == 127 && table[_nox::kGeneralModule]->phase == 127,
          "every module shut down");
  f.Check(s_LibOwnerDrop(&b, 0) == -1, "a dropped kit is bad");
  return f.count;
}

TEST(DarozuCore, TwoKitsForceDropAndShutdownOnLastDrop) {
  const std::string path = LibraryPath();
  ASSERT_FALSE(path.empty());
  // Runs in a child because the shutdown covers the whole process and would take the library away
  // from later tests.
  TestSupport::Child child("core_kits", {path});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

TEST_CHILD(core_booted_here) {
  Faults f;
  // The stamp is a pair: tick count first, processor time second. It has to be taken before the
  // first call that boots the core.
  const uint32_t before[2] = {GetTickCount(), static_cast<uint32_t>(std::clock())};
  int version = 0;
  nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, &version, 4);  // boots the core
  f.Check(s_BootedHereSince(before) == 1, "booted here since the stamp");
  // Starts as true so that the check passes only if the thread really ran and got 0. It uses the
  // same stamp, so only the calling thread differs.
  bool elsewhere = true;
  std::thread other([&] { elsewhere = s_BootedHereSince(before) != 0; });
  other.join();
  f.Check(!elsewhere, "another thread did not boot it");
  // Lets the tick count move on, since a stamp from the same tick as the boot could not be told
  // apart from an earlier one.
  Sleep(20);
  const uint32_t after[2] = {GetTickCount(), static_cast<uint32_t>(std::clock())};
  f.Check(s_BootedHereSince(after) == 0, "a stamp taken after the boot");
  return f.count;
}

TEST(DarozuCore, BootedHereSince) {
  TestSupport::Child child("core_booted_here", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// One survey line of a section through the news system.
std::string SurveyLine(uint32_t licence, uint32_t type, int *answer) {
  // The answering consumer writes into this buffer through the broadcast. It starts zeroed, so no
  // answer reads as an empty string, and the return copies it before the array goes out of scope.
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = {};
  nox_NewsSurveyBroadcast broadcast = {};
  broadcast.line = line;
  *answer = nox_NewsBroadcastReportEx(nullptr, licence, type, &broadcast, NOX_NEWS_BROADCAST_FIRST_ANSWER);
  return line;
}

TEST_CHILD(core_surveys) {
  Faults f;
  nox_DarozuInit_t init{};
  // Holds the background boot back, so the first survey can still see the unbooted state.
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj surveyor;
  const uint32_t licence = news_test::ConnectSurveyor(surveyor);
  f.Check(licence != 0, "connected with a licence");
  int answer = 0;
  f.Check(SurveyLine(licence, 0x5130000u, &answer) == "Darozu BG Booted=FALSE" && answer == 30, "before the boot");
  // The low bits of the type select the item: 2 here gives the same text as
  // nox_DarozuGetBaselineVersion(2).
  f.Check(SurveyLine(licence, 0x5010000u | 2, &answer) == "r1:2008R2" && answer == 2, "baseline text 2");
  // Section 7 is shared: the log filter (priority 8) answers before Darozu Core (priority 10).
  f.Check(SurveyLine(licence, 0x5070000u, &answer) == "NOXLOG_MIN_LVL=nox_LVL_DEBUG=1" && answer == 10, "log filter line");
  f.Check(SurveyLine(licence, 0x5120000u, &answer) == "CPU Architecture: 64 bits", "architecture line");
  f.Check(SurveyLine(licence, 0x5020000u, &answer) == "NOX/Darozu:Core <INTERNAL> [#1]", "first consumer");
  uint8_t run = 1;
  // Starts the boot held back at initialisation. The survey type asked first is then repeated, and
  // its line changes from FALSE to a stage number.
  f.Check(nox_DarozuParamInstall(_nox_PARAM_BG_BOOT, &run, 1) == 1, "background boot later");
  f.Check(SurveyLine(licence, 0x5130000u, &answer) == "Darozu BG Boot Stage=1", "after the boot");
  return f.count;
}

TEST(DarozuCore, SurveyLines) {
  TestSupport::Child child("core_surveys", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
