// Tasking Core's named parameters (by selector, size and range), the presets it gives a client
// record, and the "Remote Alerts Started" box. Each case runs in a child of its own, since the
// parameters are process-wide.
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_string.h"
#include "nox_task.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;

// A child's checks: each failed one is written to standard error and counted.

int RunChild(const char *name) {
  TestSupport::Child child(name, {});
  // A child that did not start gives -1, so the caller's comparison with 0 fails instead of
  // passing for a run without failed checks.
  if (!child.Started()) return -1;
  return static_cast<int>(child.End());
}

// The cases call ParamAccess on this module directly when they need its raw answer, such as -1 or
// -8. The table is read again at each call, so a replaced entry would be seen.
_nox::InternalModule *TaskingCore() { return _nox_InternalModules()[_nox::kTaskingCoreModule]; }

// Returns what the call wrote to standard error and hands the call's own result back through the
// pointer. googletest allows one capture of standard error at a time, so the call must not start
// another.
std::string Captured(const std::function<int()> &call, int *result) {
  testing::internal::CaptureStderr();
  *result = call();
  return testing::internal::GetCapturedStderr();
}

// Stands in for Core Utils and keeps the install notices it was given.
struct SpyModule : _nox::InternalModule {
  SpyModule() : InternalModule("spy", nullptr, 0, nullptr, nullptr) {}
  int ParamAccess(int selector, int size, void *destination, const void *source) override {
    // An install notice is recognised by its destination and source being the same non-null
    // pointer. Other calls are left unrecorded and are answered with 0 as well.
    if (source != nullptr && destination == source) {
      told.push_back(selector);
      // A notice of another size leaves -1 here, so the later comparison with 7 also proves that
      // the value came as a single byte.
      toldValue = size == 1 ? *static_cast<const uint8_t *>(source) : -1;
    }
    return 0;
  }
  std::vector<int> told;
  int toldValue = 0;
};

// The level parameters: a level 1..9 goes into its byte of the client record and Core Utils
// hears of it with the same one-byte value; anything else changes nothing.
TEST_CHILD(tasking_levels) {
  Faults f;
  // The table below keeps pointers into this live record, so an install is checked in the field
  // itself and not only through the lookup that belongs to it.
  nox_DarozuInit_t *record = _nox_GetDarozuInit(-1);
  // Pairs a selector with the one byte it must write. If two selectors were crossed, the expected
  // field would keep its 3 and the check for 7 would fail.
  struct Level {
    int selector;
    uint8_t *field;
  } levels[] = {{15, &record->alertTryLvlMin},        {16, &record->alertLvlMin},
                {17, &record->alertFatalLvlMin},      {18, &record->alertFatalCrashLvlMin},
                {19, &record->alertErrorLogMin},      {25, &record->alertSysEvtEquivLvl},
                {38, &record->alertFatalExitLvlMin}};
  _nox::InternalModule **table = _nox_InternalModules();
  _nox::InternalModule *coreUtils = table[_nox::kCoreUtilModule];
  SpyModule spy;
  // The spy takes the place of Core Utils in the process-wide table. It lives on this stack, so
  // the real entry saved above has to go back before the function returns.
  table[_nox::kCoreUtilModule] = &spy;
  for (const Level &l : levels) {
    const std::string at = "selector " + std::to_string(l.selector);
    *l.field = 3;
    // 0 and 10 are the nearest values outside 1..9, and 12 and -1 lie further out. A refusal is a
    // result of 0 bytes, and the 3 set beforehand must still be in the field.
    for (int bad : {0, 10, 12, -1}) {
      f.Check(nox_DarozuParamInstall(l.selector, &bad, 4) == 0, at + ": out of range refused");
      f.Check(*l.field == 3, at + ": out of range changes nothing");
    }
    f.Check(spy.told.empty(), at + ": refusals are not told");
    const uint8_t seven = 7;
    f.Check(nox_DarozuParamInstall(l.selector, &seven, 1) == 1, at + ": 7 installed");
    f.Check(*l.field == 7, at + ": 7 written");
    // The list must hold this selector exactly once, so a missing, doubled or misdirected notice
    // fails. It is emptied afterwards, which lets the next selector start with nothing told.
    f.Check(spy.told == std::vector<int>{l.selector} && spy.toldValue == 7, at + ": Core Utils told");
    spy.told.clear();
    uint8_t byte = 0;
    f.Check(nox_DarozuParamLookup(l.selector, &byte, 1) == 1 && byte == 7, at + ": looked up");
    // The same level can be read at two widths, and the result is the number of bytes asked for: 1
    // above, 4 here. The word is compared as a whole, so the upper three bytes must be 0.
    int32_t word = 0;
    f.Check(nox_DarozuParamLookup(l.selector, &word, 4) == 4 && word == 7, at + ": looked up in 4 bytes");
  }
  // Restores the real module while the spy still exists; afterwards the table would point to a
  // destroyed object.
  table[_nox::kCoreUtilModule] = coreUtils;
  return f.count;
}

TEST(TaskingModule, LevelParametersTakeOneToNineAndTellCoreUtils) { EXPECT_EQ(RunChild("tasking_levels"), 0); }

std::atomic<int> g_boxes{0};
std::mutex g_boxLock;
std::vector<std::string> g_texts;
std::vector<std::string> g_titles;

// Stores the text and title under the lock and raises the counter only afterwards, so whoever sees
// g_boxes at n finds n texts already stored. A null title is kept as an empty string, which keeps
// both lists equally long and lets one index serve both.
int RecordBox(const nox_AlertBoxParams_t *request, const char *text) {
  {
    std::lock_guard<std::mutex> hold(g_boxLock);
    g_texts.push_back(text);
    g_titles.push_back(request->title != nullptr ? request->title : "");
  }
  ++g_boxes;
  return 1;
}

// Polls for up to 500 pauses of 10 ms, about 5 seconds. The last load decides, so a box that
// arrives during the final pause still counts. It proves at least n boxes; a caller that needs
// exactly n has to check the counter itself.
bool WaitForBoxes(int n) {
  for (int i = 0; i < 500 && g_boxes.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return g_boxes.load() >= n;
}

// Selectors with their sizes: the remote alert address, the on/off bytes, the time-out, the
// no-atfork switch and the list of settable ids.
TEST_CHILD(tasking_values) {
  Faults f;
  int result = 0;
  // The remote alert address: 4-byte values are the address (every one of them), 8-byte values
  // must fit 32 bits.
  nox_AlertBoxProc_t record = RecordBox;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
  // The top bit is set, so this address would be negative as a signed 32-bit number. It shows that
  // the 4-byte form is taken without a sign or range check.
  const uint32_t high = 0xC0A80001u;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &high, 4) == 4, "192.168.0.1 in 4 bytes");
  uint32_t address = 0;
  f.Check(nox_DarozuParamLookup(nox_DAROZU_ALERT_IP_ADDR, &address, 4) == 4 && address == high, "address read");
  // A lookup into too small a buffer gives a negative result, unlike a refused install, which
  // gives 0.
  f.Check(nox_DarozuParamLookup(nox_DAROZU_ALERT_IP_ADDR, &address, 2) < 0, "a 2-byte buffer is too small");
  // 0x100000000 is one more than 32 bits can hold. The low half of the 8-byte -1 would be a valid
  // address, so accepting it would mean that the value had been cut down before the range check.
  for (int64_t bad : {int64_t{0x100000000}, int64_t{-1}}) {
    std::string out = Captured([&] { return nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &bad, 8); }, &result);
    f.Check(result == 0, "out of range refused");
    f.Check(out.find("TaskingCoreModule::ParamAccess(Install): IP addr out of range!") != std::string::npos,
            "out of range warned: " + out);
    f.Check(nox_DarozuParamLookup(nox_DAROZU_ALERT_IP_ADDR, &address, 4) == 4 && address == high, "address kept");
  }
  const int64_t wide = 0x0A000001;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &wide, 8) == 8, "8-byte address");
  f.Check(nox_DarozuParamLookup(nox_DAROZU_ALERT_IP_ADDR, &address, 4) == 4 && address == 0x0A000001u, "8-byte read");

  nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  // Selector 20 is listed without a record field, so it is checked through lookups alone.
  struct Flag {
    int selector;
    uint8_t *field;
  } flags[] = {{14, &client->assertContinueTests}, {39, &client->alertFatalExitSkipFw}, {20, nullptr}};
  for (const Flag &b : flags) {
    const std::string at = "selector " + std::to_string(b.selector);
    const int32_t five = 5;
    f.Check(nox_DarozuParamInstall(b.selector, &five, 4) == 4, at + ": installed");
    if (b.field != nullptr) f.Check(*b.field == 1, at + ": any non-zero value is 1");
    // Starts at 9, which is neither of the two expected answers, so a lookup that reported success
    // without writing would be noticed.
    uint8_t value = 9;
    f.Check(nox_DarozuParamLookup(b.selector, &value, 1) == 1 && value == 1, at + ": reads 1");
    const uint8_t zero = 0;
    f.Check(nox_DarozuParamInstall(b.selector, &zero, 1) == 1, at + ": cleared");
    f.Check(nox_DarozuParamLookup(b.selector, &value, 1) == 1 && value == 0, at + ": reads 0");
  }
  // A value with its top bit set shows that the time-out keeps its full 32 bits unsigned.
  const uint32_t timeout = 0xFFFFFFF0u;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_REMOTE_ALERT_TIMEOUT, &timeout, 4) == 4, "time-out installed");
  f.Check(client->remoteAlertTimeout == timeout, "time-out written");

  _nox::InternalModule *core = TaskingCore();
  // With size 0 and neither buffer given, nothing is read or installed. This selector must answer
  // -1 to that, while its one-byte install and read below both answer 0 rather than a byte count.
  f.Check(core->ParamAccess(nox_DAROZU_NO_ATFORK_PROTECT_PARAM, 0, nullptr, nullptr) == -1, "no-atfork owned");
  uint8_t one = 1;
  f.Check(core->ParamAccess(nox_DAROZU_NO_ATFORK_PROTECT_PARAM, 1, nullptr, &one) == 0, "no-atfork accepted");
  uint8_t out = 7;
  f.Check(core->ParamAccess(nox_DAROZU_NO_ATFORK_PROTECT_PARAM, 1, &out, nullptr) == 0, "no-atfork reads nothing");

  _nox_ParamList_t list = {};
  f.Check(core->ParamAccess(_nox_PARAM_SETTABLE_LIST, sizeof list, &list, nullptr) == sizeof list, "list");
  // A null id pointer becomes an empty vector, so a missing list fails the comparison instead of
  // being read. The comparison also covers order and duplicates.
  const std::vector<int32_t> ids(list.ids, list.ids + (list.ids != nullptr ? list.count : 0));
  f.Check(ids == std::vector<int32_t>{7, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 38, 39}, "the 13 settable ids");
  return f.count;
}

TEST(TaskingModule, ValuesFollowTheirSizesAndRanges) { EXPECT_EQ(RunChild("tasking_values"), 0); }

// A filter built against another interface version.
struct OldFilter : _nox::AlertBoxFilters {
  // The assignment runs after the base constructor, so this stamp is the one Install finds.
  // PassFilter below leaves the base's stamp alone and is accepted.
  OldFilter() : AlertBoxFilters(5) { interfaceStamp_ = 0x21001; }
  bool Filter(const AlertText &) override { return true; }
};
struct PassFilter : _nox::AlertBoxFilters {
  PassFilter() : AlertBoxFilters(5) {}
  bool Filter(const AlertText &) override { return true; }
};

// Pointer-sized selectors: the display procedure and the content filter (NULL puts the library's
// own back); the version value.
TEST_CHILD(tasking_pointers) {
  Faults f;
  _nox::InternalModule *core = TaskingCore();
  // Kept for the whole case, because it is what the procedure must compare equal to after NULL has
  // been installed.
  nox_AlertBoxProc_t standard = nullptr;
  f.Check(core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, sizeof standard, &standard, nullptr) == sizeof standard &&
              standard != nullptr,
          "a display procedure from the start");
  uint32_t small = 0;
  // Pointers take 8 bytes here, so a size of 4 is refused with -8. The install below gets the same
  // answer although its source is a full pointer, since the size argument is what counts.
  f.Check(core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, 4, &small, nullptr) == -8, "pointer size exactly");
  nox_AlertBoxProc_t mine = RecordBox;
  f.Check(core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, 4, nullptr, &mine) == -8, "installs need the exact size");
  f.Check(core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, sizeof mine, nullptr, &mine) == sizeof mine, "installed");
  nox_AlertBoxProc_t now = nullptr;
  core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, sizeof now, &now, nullptr);
  f.Check(now == RecordBox, "reads the client's procedure");
  // NULL is installed by passing the address of a null pointer. A null source argument would mean
  // that nothing is being installed.
  nox_AlertBoxProc_t none = nullptr;
  core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, sizeof none, nullptr, &none);
  core->ParamAccess(_nox_PARAM_ALERT_BOX_PROC, sizeof now, &now, nullptr);
  f.Check(now == standard, "NULL puts the default back");

  // Begins as a non-null value that belongs to no object, so finding NULL afterwards proves that
  // the lookup wrote the result.
  _nox::AlertBoxFilters *filter = reinterpret_cast<_nox::AlertBoxFilters *>(1);
  f.Check(core->ParamAccess(_nox_PARAM_ALERT_FILTER, sizeof filter, &filter, nullptr) == sizeof filter && filter == nullptr,
          "the pass-all filter reads NULL");
  {
    // The filters live only in this block. Leaving it destroys the installed one, and the read
    // after the block checks that the library has dropped its pointer to it.
    OldFilter old;
    int result = 0;
    std::string out = Captured([&] { return old.Install() ? 1 : 0; }, &result);
    f.Check(result == 0, "an old filter is refused");
    f.Check(out.find("Incompatible alert-box-content filter!") != std::string::npos, "and reported: " + out);
    PassFilter pass;
    f.Check(pass.Install(), "a current filter is installed");
    core->ParamAccess(_nox_PARAM_ALERT_FILTER, sizeof filter, &filter, nullptr);
    f.Check(filter == &pass, "and read back");
  }
  core->ParamAccess(_nox_PARAM_ALERT_FILTER, sizeof filter, &filter, nullptr);
  f.Check(filter == nullptr, "a filter uninstalls itself when destroyed");

  // Tasking Core answers for the version value: 8 bytes, of this system's platform (2).
  uint64_t version = 0;
  f.Check(core->ParamAccess(nox_DAROZU_OS_VERSION, 8, &version, nullptr) == 8 && (version >> 60) == 2,
          "the version value of this platform");

  return f.count;
}

TEST(TaskingModule, DisplayAndFilterSelectors) { EXPECT_EQ(RunChild("tasking_pointers"), 0); }

// Presets of a client record: only the fields still 0 are written.
TEST_CHILD(tasking_presets) {
  Faults f;
  _nox::InternalModule *core = TaskingCore();
  // One row gives the preparation of a zeroed record and source, whether the source is passed, and
  // the values expected afterwards. The lambdas capture nothing, which is what lets them convert
  // to the plain function pointer.
  struct Case {
    const char *name;
    void (*prepare)(nox_DarozuInit_t &record, nox_DarozuInit_t &source);
    bool withSource;
    uint8_t tryMin, lvlMin, fatalMin, crashMin, errorLogMin, sysEvt, depth, exitMin, catchExceptions, quiet, noAtfork,
        continueTests;
  } cases[] = {
      {"all zero", [](nox_DarozuInit_t &, nox_DarozuInit_t &) {}, false, 5, 6, 8, 0xFF, 4, 3, 10, 0xFF, 1, 0, 0, 0},
      {"simple core",
       [](nox_DarozuInit_t &r, nox_DarozuInit_t &) {
         // Compared with the all-zero row, these two fields turn the error log level from 4 into
         // 0xFF and set the quiet, no-atfork and continue-tests fields to 1.
         r.simpleCoreUseOnly = 1;
         r.noCleanShutdown = 1;
       },
       false, 5, 6, 8, 0xFF, 0xFF, 3, 10, 0xFF, 1, 1, 1, 1},
      {"set fields kept",
       [](nox_DarozuInit_t &r, nox_DarozuInit_t &) {
         // The values 7, 3 and 2 must come back unchanged, while the remaining fields get the same
         // presets as in the all-zero row.
         r.alertLvlMin = 7;
         r.alertQueueDepth = 3;
         r.catchExceptions = 2;
       },
       false, 5, 7, 8, 0xFF, 4, 3, 3, 0xFF, 2, 0, 0, 0},
      {"from a source",
       [](nox_DarozuInit_t &, nox_DarozuInit_t &s) {
         // The source's 2, 9 and 7 win over the presets 5, 4 and 0xFF, but a level left 0 in the
         // source still gets its preset, as alertLvlMin does with 6. catchExceptions differs: the
         // source's 0 is kept where the preset would be 1.
         s.alertTryLvlMin = 2;
         s.alertErrorLogMin = 9;
         s.alertFatalExitLvlMin = 7;
         s.quietRemoteAlerts = 1;
         s.alertQueueDepth = 4;  // not taken from a source
       },
       true, 2, 6, 8, 0xFF, 9, 3, 10, 7, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    // Both records start from zero in each round. Since non-zero fields are kept, a reused record
    // would carry one row's presets into the next.
    nox_DarozuInit_t record{};
    nox_DarozuInit_t source{};
    c.prepare(record, source);
    // For this selector the destination is the record to fill and the source is optional. The
    // result is the size of the record.
    const int result = core->ParamAccess(_nox_PARAM_INIT_STRUCT, NOX_DAROZU_INIT_SIZE, &record, c.withSource ? &source : nullptr);
    const std::string at = c.name;
    f.Check(result == NOX_DAROZU_INIT_SIZE, at + ": result");
    f.Check(record.alertTryLvlMin == c.tryMin && record.alertLvlMin == c.lvlMin && record.alertFatalLvlMin == c.fatalMin &&
                record.alertFatalCrashLvlMin == c.crashMin && record.alertErrorLogMin == c.errorLogMin &&
                record.alertSysEvtEquivLvl == c.sysEvt,
            at + ": levels");
    f.Check(record.alertQueueDepth == c.depth, at + ": queue depth");
    f.Check(record.alertFatalExitLvlMin == c.exitMin, at + ": exit level");
    f.Check(record.catchExceptions == c.catchExceptions, at + ": catch exceptions");
    f.Check(record.quietRemoteAlerts == c.quiet && record.noAtforkProtect == c.noAtfork &&
                record.assertContinueTests == c.continueTests,
            at + ": simple-core fields");
    f.Check(record.remoteIpAddr == 0 && record.remoteAlertTimeout == 0, at + ": no remote alert address here");
  }
  return f.count;
}

TEST(TaskingModule, PresetsFillOnlyTheUnsetFields) { EXPECT_EQ(RunChild("tasking_presets"), 0); }

// The banner shows once per address that changes, after the client initialisation; one set
// before it waits for it.
TEST_CHILD(tasking_banner) {
  Faults f;
  // Installed before the first address, so that a banner shown too early would be counted.
  nox_AlertBoxProc_t record = RecordBox;
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
  const uint32_t first = 0x0A000001u;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &first, 4) == 4, "an address before the initialisation");
  // The absence of a box cannot be waited for, so the pause gives an early one time to arrive
  // before the counter is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  f.Check(g_boxes.load() == 0, "no banner before the initialisation");
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  // Installed again so that the checks below do not depend on whether the first install outlasted
  // the initialisation.
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &record, sizeof record) == sizeof record, "recorder");
  f.Check(WaitForBoxes(1), "the waiting banner shows after the initialisation");
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &first, 4) == 4, "the same address again");
  const uint32_t second = 0x0A000002u;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &second, 4) == 4, "another address");
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &second, 4) == 4, "that one again");
  f.Check(WaitForBoxes(2), "the second banner");
  // WaitForBoxes has shown at least two boxes. The repeated installs above could still cause a
  // late third, and this pause gives it time to appear before the exact count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.Check(g_boxes.load() == 2, "one banner per address: " + std::to_string(g_boxes.load()));
  // The third address is new and would otherwise earn a banner, so the unchanged count below is
  // due to this field.
  _nox_InitFieldSetU8(_nox_GetDarozuInit(-1), &_nox_GetDarozuInit(-1)->quietRemoteAlerts, 1);
  const uint32_t third = 0x0A000003u;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_ALERT_IP_ADDR, &third, 4) == 4, "a third address, quietly");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  f.Check(g_boxes.load() == 2, "no banner when quiet");
  // The recorder writes these lists under the same lock, possibly from another thread.
  std::lock_guard<std::mutex> hold(g_boxLock);
  // Guards the index below. With another number of texts the count check has already failed, and
  // the case still ends with its count instead of reading past the list.
  if (g_texts.size() == 2) {
    const std::string &text = g_texts[1];
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    f.Check(text.rfind("NOX/Darozu v 2.10.02 (", 0) == 0, "the version line: " + text);
    f.Check(text.find(") is starting up;\nalerts are now redirected to 10.0.0.2.\n") != std::string::npos,
            "the address line: " + text);
    f.Check(text.find("\n\tOS:\t  LINUX\n") != std::string::npos && text.find("\n\tARCH:\t  64\n") != std::string::npos &&
                text.find("\n\tCPU:\t  INTEL\n") != std::string::npos,
            "the facts, labelled: " + text);
    const std::string &title = g_titles[1];
    // The ending is 21 characters long. Asking for more than 21 requires something in front of it
    // and also keeps the subtraction from wrapping around on a short title.
    f.Check(title.size() > 21 && title.compare(title.size() - 21, 21, "Remote Alerts Started") == 0, "title: " + title);
  }
  return f.count;
}

TEST(TaskingModule, BannerOncePerAddress) { EXPECT_EQ(RunChild("tasking_banner"), 0); }

}  // namespace
