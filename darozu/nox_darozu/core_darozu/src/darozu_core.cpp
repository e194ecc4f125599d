// The Darozu Core module (#9): the build version and baseline texts, the library kit with which a
// client pins the library, the background boot, the discovery broadcast, the core's diagnostic
// survey lines and the parameters it owns.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "int_darozu.h"
#include "nox_internals.h"
#include "nox_news.h"
#include "nox_strings.h"
#include "nox_task.h"
#include "win32.h"

// Being a macro, it passes the line of the failing check, not that of a shared helper.
#define CORE_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// Entry 0 is entry 2 appended to entry 1. The constructor parses entries 1 and 2 into the build
// version; slot 3 is null because selection 3 is answered from the module's versionText.
const char *const kBaseline[4] = {"M_DAROZU_2012_04_27 r1:2008R2", "M_DAROZU_2012_04_27", "r1:2008R2", nullptr};
// Both news lists end with 0. The module is built with this one alone; DarozuNews adds the
// diagnostics when the start news arrives.
const uint32_t kStartNewsOnly[] = {0x1000001u, 0};
const uint32_t kDiagnostics[] = {0x5000000u, 0};
const int32_t kDarozuSettable[] = {nox_DAROZU_NO_CLEAN_SHUTDOWN_PARAM};

// Set as the last step of the constructor and cleared by the destructor. The free functions below
// reach the module through it and have to allow for null.
_nox::DarozuModule *s_core = nullptr;
// Chooses which list answers _nox_PARAM_SETTABLE_LIST: the fixed one while 0, the module's
// paramTable once 1.
uint8_t s_routingBuilt = 0;
nox_OneTimeInit_t s_bgOnce = {};

// Consulted for probes only. A selector added to the switch in ParamAccess has to be added here
// too, or its probe answers 0 although reads work.
bool OwnedByDarozuCore(int selector) {
  switch (selector) {
    case 0: case 1: case 2: case 9: case 10: case 22: case 32: case 34: case 37:
    case _nox_PARAM_SETTABLE_LIST: case _nox_PARAM_INIT_STRUCT: case _nox_PARAM_PROC_LOOKUP_HOOK: case _nox_PARAM_KIT:
    case _nox_PARAM_SHUTDOWN_ON_LAST_DROP: case _nox_PARAM_BG_BOOT: case _nox_PARAM_ALWAYS_ONE:
      return true;
    default:
      return false;
  }
}

// Whether v lies in [low, high] on a clock that wraps.
bool InWindow(uint32_t low, uint32_t v, uint32_t high) { return v - low <= high - low; }

// Parameter 0: 0 not initialised, 2 initialising, 1 started.
int StartedState() {
  // The init query settles the negative and positive cases; at 0 the async slot decides, where a
  // failed query counts as not initialised and a zero result as still initialising.
  int query = _nox_DarozuInitQuery();
  if (query < 0) return 0;
  if (query > 0) return 2;
  int32_t result = 0;
  if (nox_AsyncQuery(NOX_ASYNC_QUERY_SLOT(0), &result, NOX_AQ_SLOT | NOX_AQ_NO_WAIT) < 0) return 0;
  return result != 0 ? 1 : 2;
}

// The background boot: every module's finish-startup, once. A run flag of 0 only asks.
int BackgroundBoot(_nox::DarozuModule *core, int run) {
  int result = 0;
  // Asking for "not booted" after the boot has run is a contradiction, so it fails; ParamAccess
  // turns that into a refused set.
  if (run == 0 && core->bgBooted) result = -1;
  intptr_t token = _nox_OneTimeInitBegin(&s_bgOnce, nullptr);
  if (token == 0 || token == -1) return token == -1 ? -1 : result;
  int status;
  if (run == 0) {
    status = 1;
  } else {
    // Records the started state as it was before the modules finish their startup; the survey
    // prints it later. The read goes through ParamAccess, and one byte is the only length
    // accepted.
    int got = core->ParamAccess(nox_DAROZU_STARTED_PARAM, 1, &core->bgStage, nullptr);
    if (got != 1) CORE_ASSERT("Darozu BG boot: started state not read!");
    if (_nox_ModulesFinishStartup() == 0) {
      // Set only on success, so a failed boot still shows as not booted in the parameter and in
      // the survey.
      core->bgBooted = 1;
      status = 0;
    } else {
      status = -1;
      result = -1;
    }
  }
  if (_nox_OneTimeInitEnd(token, status) < 0) CORE_ASSERT("NOX/Darozu: BG init failed!");
  return result;
}

// One line of a consumer survey: consumer number index of the news system.
bool ConsumerLine(int index, char *line) {
  nox_NewsConsumerAccount_s account;
  _nox_NewsAcctClear(&account);
  // The account query only steps to the next consumer, so each line starts from a cleared account
  // and takes index + 1 steps. Running out of consumers ends the section.
  for (int i = 0; i <= index; ++i)
    if (nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_NEXT_ACCOUNT, &account) != 0) return false;
  nox::NewsConsumerInfo_t info;
  if (nox_NewsConsumerInfoEx(&account, &info) != 0) {
    nox_AssertWarn(__LINE__, __FILE_NAME__, "@5:nox_NewsConsumerInfoEx() failed.");
    return false;
  }
  // Priorities below 40 count as internal, except 20, and their names are withheld: family F at
  // priority 10 reads "F <INTERNAL> [#10]", while name N at 50 reads "F,N [#50]".
  const bool internal = info.priority < 40 && info.priority != 20;
  std::snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "%s%c%s [#%d]", info.family, internal ? ' ' : ',',
                internal ? "<INTERNAL>" : info.name, info.priority);
  return true;
}

// A section with a single line numbered `number`: lets text of another consumer out first.
int SingleLine(NewsReportView &view, int number, const char *text) {
  char *line = view.Line();
  // With number 20, text already present at index 0 is let out and the index set to 19. A later
  // call below 20 writes the line and sets 20, and from then on the answer is -1.
  if (view.LineIndex() == 0 && line[0] != '\0') {
    view.LineIndex() = number - 1;
    return view.Result();
  }
  if (view.LineIndex() >= number) return -1;
  std::snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "%s", text);
  view.LineIndex() = number;
  return view.Result();
}

// Each call yields at most one line, chosen by section and line index. The answer -1 means that
// this section has nothing more from the core, or that the output is unusable.
int Survey(_nox::DarozuModule *core, uint32_t newsType, void *data) {
  NewsReportView view(newsType, data);
  char *line = view.Line();
  if (line == nullptr) {
    CORE_ASSERT("NOX DIAGS DISPATCH: Bad survey.output!");
    return -1;
  }
  char text[NOX_NEWS_SURVEY_LINE_SIZE];
  switch (view.SectionType()) {
    case 0x5010000u: {
      int index = view.LineIndex();
      if (index > 3) return -1;
      const char *baseline = nox_DarozuGetBaselineVersion(index);
      if (baseline == nullptr) return -1;
      if (nox_StrNCopy(line, baseline, 255) < 0) line[0] = '\0';
      return view.Result();
    }
    case 0x5020000u:
      if (!ConsumerLine(view.LineIndex(), line)) return -1;
      return view.Result();
    case 0x5070000u:
      return SingleLine(view, 20, "_NOX_ASSERTS=1");
    case 0x5120000u: {
      char arch[14] = {};
      const char *bits = "<?}";
      // Nine leading characters are skipped, so the text needs at least ten to leave anything;
      // otherwise the placeholder stays.
      if (nox_CompileTimeQuery(nullptr, "nox_ARCH", arch, sizeof arch) >= 0 && std::strlen(arch) >= 10) bits = arch + 9;
      std::snprintf(text, sizeof text, "CPU Architecture: %s bits", bits);
      return SingleLine(view, 10, text);
    }
    case 0x5130000u:
      // bgStage still holds its initial 255 before the boot, so it is shown only once bgBooted is
      // set.
      if (core->bgBooted) std::snprintf(text, sizeof text, "Darozu BG Boot Stage=%d", core->bgStage);
      else std::snprintf(text, sizeof text, "Darozu BG Booted=FALSE");
      return SingleLine(view, 30, text);
    default:
      return -1;
  }
}

int32_t DarozuNews(void *context, uint32_t newsType, const void *data) {
  // The cast goes through InternalModule first, because a void pointer may only be turned back
  // into the type it was made from; the second cast then finds the derived object.
  auto *core = static_cast<_nox::DarozuModule *>(static_cast<_nox::InternalModule *>(context));
  if (newsType == 0x1000001u) {
    if (core->Subscribe(kDiagnostics, nullptr, 0) != 0) CORE_ASSERT("Darozu Core: diagnostics subscription failed!");
    _nox_ParamReportUnowned(_nox_InternalModules());
    return 0;
  }
  // The top byte selects the whole diagnostics family. The const is dropped because Survey writes
  // its line into the report.
  if ((newsType & 0xFF000000u) == 0x5000000u) return Survey(core, newsType, const_cast<void *>(data));
  return 0;
}

}  // namespace

/* ---- Baseline texts, discovery, kit ----------------------------------------------------- */

const char *nox_DarozuGetBaselineVersion(int selection) {
  if (selection < 0 || selection > 3) return nullptr;
  if (selection == 3) {
    // Only this text needs the module, so the core is started on demand; selections 0 to 2 work
    // without it.
    if (s_core == nullptr && !_nox_DarozuEnsureCoreStarted()) return nullptr;
    return s_core != nullptr ? s_core->versionText : nullptr;
  }
  return kBaseline[selection];
}

int nox_NewsDiscoveryEx(const nox_NewsDiscoveryReport_t *report, uint32_t flags1, uint32_t flags2) {
  if (report == nullptr || flags1 != 0 || flags2 != 0 || s_core == nullptr) return -1;
  return nox_NewsBroadcastReportEx(nullptr, s_core->newsConnectionId, 0x2000002u, report, NOX_NEWS_BROADCAST_FIRST_ANSWER);
}

// Two counts work together: kit->pins counts the uses of one kit, libUseCount the kits that hold
// any pin. Two kits used twice and once have pins 2 and 1, a use count of 2 and a single loaded
// library. Answers 0, or -1 on failure.
int s_LibOwnerUse(nox_DarozuKit_t *kit, const char *libraryName) {
  _nox::DarozuModule *core = s_core;
  if (core == nullptr) return -1;
  _nox_GeneralSharedProtect(1);
  int result = 0;
  // A kit with pins but no handle contradicts itself, since the first pin stores the handle.
  if (kit == nullptr || kit->magic != NOX_DAROZU_INTERFACE_VERSION || libraryName == nullptr ||
      (kit->libHandle == nullptr && kit->pins != 0)) {
    CORE_ASSERT("s_LibOwnerUse(): invalid parameter(s)!");
    result = -1;
  } else if (kit->pins == 0) {
    // One more kit would wrap the count to 0 and make the library look unused.
    if (core->libUseCount == 0xFFFFFFFFu) {
      CORE_ASSERT("SelfLibLoad(): too many nested calls attempted!");
      result = -1;
    } else {
      if (core->libHandle == nullptr) {
        core->libHandle = LoadLibraryA(libraryName);
        if (core->libHandle == nullptr) {
          char shown[68];
          size_t n = std::strlen(libraryName);
          // Long paths keep their end, which holds the file name: of 100 characters the last 61
          // remain behind the dots, 64 in all.
          if (n > 64) std::snprintf(shown, sizeof shown, "...%s", libraryName + n - 61);
          else std::snprintf(shown, sizeof shown, "%s", libraryName);
          char error[101];
          const char *why = nox_OsErrText("", sizeof error, error);
          nox_AssertWarn(__LINE__, __FILE_NAME__,
                         nox_AssertStr("@3:_nox_LoadLibInternal(\"%s%s\"): %s", "", shown,
                                       (why != nullptr && why[0] != '\0') ? why : "error (unknown)"));
          CORE_ASSERT("SelfLibLoad(): _nox_LoadLibInternal() failed!");
          result = -1;
        }
      }
      if (result == 0) {
        ++core->libUseCount;
        kit->libHandle = core->libHandle;
      }
    }
  }
  // Counted only after the load and the checks succeeded, so a failed use leaves the kit's pins
  // unchanged.
  if (result == 0) ++kit->pins;
  _nox_GeneralSharedProtect(0);
  return result;
}

// Answers -1 for a bad kit, 1 when the last kit let go of the library, otherwise 0. The library is
// not unloaded here: at 1 the handle goes back to the caller in the kit.
int s_LibOwnerDrop(nox_DarozuKit_t *kit, int force) {
  _nox::DarozuModule *core = s_core;
  if (core == nullptr || kit == nullptr) return -1;
  _nox_GeneralSharedProtect(1);
  int result = 0;
  if (kit->libHandle == nullptr || kit->pins == 0 || core->libUseCount == 0 ||
      kit->magic != NOX_DAROZU_INTERFACE_VERSION || kit->libHandle != core->libHandle) {
    CORE_ASSERT("s_LibOwnerDrop(): bad kit!");
    result = -1;
  } else {
    // Force gives up all pins of this kit at once, but other kits keep theirs, so the library can
    // stay in use.
    if (force) kit->pins = 1;
    if (--kit->pins == 0) {
      if (core->libUseCount == 0) CORE_ASSERT("SelfLibUnloadChk(): not in use!");
      else if (--core->libUseCount == 0) result = 1;
      // Saved first, because the next steps clear both the core's copy and the kit's.
      void *handle = core->libHandle;
      if (result == 1) core->libHandle = nullptr;
      if (result == 1 || force) {
        // This wipes the magic as well, so s_LibOwnerUse rejects the kit until it has been filled
        // again. An ordinary drop to 0 pins with other kits left keeps the kit usable.
        std::memset(kit, 0, sizeof *kit);
        if (result == 1) kit->libHandle = handle;
      }
    }
  }
  // Decided while the shared state is protected, but carried out after the release, so the modules
  // do not shut down with that protection held.
  const bool shutDown = result == 1 && core->shutdownOnLastDrop;
  _nox_GeneralSharedProtect(0);
  if (shutDown) _nox_ModulesFullShutdown();
  return result;
}

// Tells whether the module was built on the calling thread after the stamp was taken. stamp[0] is
// a tick count and stamp[1] a clock() value; both boot times must lie between the stamp and now,
// and InWindow copes with the wrap of either.
int s_BootedHereSince(const uint32_t stamp[2]) {
  _nox::DarozuModule *core = s_core;
  if (core == nullptr || stamp == nullptr) return 0;
  if (nox_GetCurrentThreadID() != core->bootStamp.threadId) return 0;
  if (!InWindow(stamp[0], core->bootStamp.tickCount, GetTickCount())) return 0;
  return InWindow(stamp[1], static_cast<uint32_t>(core->bootStamp.clock), static_cast<uint32_t>(std::clock()));
}

/* ---- The module ------------------------------------------------------------------------- */

namespace _nox {

// newsConnectionId is written by the base's connection, so it has no initialiser here.
DarozuModule::DarozuModule()
    : InternalModule("Darozu Core", DarozuNews, 10, kStartNewsOnly, &newsConnectionId),
      bgBooted(0),
      bgStage(255),
      shutdownOnLastDrop(0),
      dnsSearchList(),
      buildVersion(0),
      versionText(),
      procLookupHook(nullptr),
      bootStamp{nox_GetCurrentThreadID(), GetTickCount(), static_cast<int32_t>(std::clock())},
      libHandle(nullptr),
      libUseCount(0),
      paramTable(),
      paramCount(0) {
  for (int32_t &entry : paramTable) entry = nox_DAROZU_PARAM_COUNT;
  // Packs the version as 2 in bits 28 to 31, year in 17 to 27, month in 13 to 16, day in 8 to 12
  // and revision in 0 to 7. The baseline above gives the text "2.20120427.1".
  uint32_t word = 2u << 28;
  unsigned year = 0, month = 0;
  int day = 0;
  char after = 0;
  // The starred conversion skips the middle name without being counted, so 3 stands for year,
  // month and day: 2012, 4 and 27.
  if (std::sscanf(kBaseline[1], "M_%*[^_]_%4u_%2u_%du%c", &year, &month, &day, &after) == 3 && month <= 12 &&
      day >= 0 && day <= 31) {
    // The year field has 11 bits; a later year is warned about and stored modulo 2048.
    if (year > 2047) nox_AssertWarn(__LINE__, __FILE_NAME__, nox_AssertStr("Version year %u unexpected!", year));
    word |= ((year & 0x7FFu) << 17) | (month << 13) | (static_cast<uint32_t>(day) << 8);
  } else {
    nox_Assert(__LINE__, __FILE_NAME__, nox_AssertStr("Couldn't parse %s!", kBaseline[1]));
  }
  unsigned revision = 0;
  char next = 0;
  int got = std::sscanf(kBaseline[2], "r%u%c", &revision, &next);
  // "r1:2008R2" gives 1 and the colon, which is accepted. A letter right after the digits, as in
  // "r1a", is not, and the revision stays 0.
  if (got == 1 || (got == 2 && !nox_IsAlpha(next))) {
    if (revision > 255) {
      nox_AssertWarn(__LINE__, __FILE_NAME__, "Excessive rev!");
      revision = 255;
    }
    word |= revision;
  }
  buildVersion = word;
  int n = std::snprintf(versionText, sizeof versionText, "%u.%04u%02u%02u.%u", word >> 28, (word >> 17) & 0x7FFu,
                        (word >> 13) & 0xFu, (word >> 8) & 0x1Fu, word & 0xFFu);
  // The longest expected text has 14 characters, such as "2.20471231.255", with the terminator at
  // index 14.
  if (n < 0 || n > 14) {
    CORE_ASSERT("Unexpected string overflow!");
    versionText[14] = '\0';
  }
  // Comes last, so the free functions never find a half-built module here.
  s_core = this;
}

DarozuModule::~DarozuModule() {
  // Runs while s_core is still set, so code called during the shutdown can still reach the module.
  if (FullShutdown() != 0) CORE_ASSERT("Darozu Core: full shutdown failed!");
  s_core = nullptr;
  s_routingBuilt = 0;
}

int DarozuModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  // A probe passes no size and no buffers and asks only whether the selector belongs here; foreign
  // ones end at this line.
  if (probe && !OwnedByDarozuCore(selector)) return 0;
  nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  if (_nox_IsParamInstall(destination, source)) {
    if (selector == nox_DAROZU_STARTED_PARAM) {
      // The event is logged under the file and line of the code that called nox_DarozuInit, not
      // under this one.
      int line = 0;
      const char *file = _nox_DarozuInitCaller(&line);
      nox_AssertSometimes(nullptr, 0, nox_LVL_SYS_EVT, line, file, "nox_DarozuInit() called");
      // The boot starts with the install notice unless the client opted out. It can still be
      // requested later through _nox_PARAM_BG_BOOT.
      if (!client->noBackgroundBoot && BackgroundBoot(this, 1) != 0) CORE_ASSERT("BG Boot Init failed!");
    }
    return 0;
  }
  // A probe is a look-up without a buffer: owned selectors answer non-zero.
  auto answer = [&]() -> int {
    switch (selector) {
      case nox_DAROZU_STARTED_PARAM:
        if (source != nullptr) return 0;
        return _nox_IntRet(StartedState(), destination, size, 1);
      case nox_DAROZU_VERSION_PARAM:
        if (source != nullptr) return 0;
        return _nox_IntRet(static_cast<int>(NOX_DAROZU_INTERFACE_VERSION), destination, size, 4);
      case nox_DAROZU_WARN_STR_PARAM: {
        if (source != nullptr || probe) return 0;
        const char *text = _nox_GetWarnStr();
        if (text == nullptr) return 0;
        return _nox_DataRet(text, static_cast<int>(std::strlen(text) + 1), destination, size);
      }
      case nox_DAROZU_PARAM_ENUM_STR:
        if (source != nullptr) return 0;
        return _nox_DataRet(_nox_DarozuParamNames, _nox_DarozuParamNamesSize, destination, size);
      case nox_DAROZU_PARAM_ENUM_COMMON_PFX: {
        if (source != nullptr) return 0;
        // Found on the first request and kept; a negative value means not found yet, so the search
        // is then repeated.
        static int prefix = -1;
        if (prefix < 0) prefix = nox_EnumStrFindCommonPrefix(_nox_DarozuParamNames);
        return _nox_IntRet(prefix, destination, size, 1);
      }
      case nox_DAROZU_NO_CLEAN_SHUTDOWN_PARAM: {
        if (source == nullptr) return _nox_BoolRet(client->noCleanShutdown, destination, size);
        // Parsed into a local first, so a malformed value never touches the client's setting. A
        // refused field write answers 0, as if nothing had been taken.
        uint8_t value = 0;
        int taken = _nox_Bool8Set(&value, source, size);
        if (taken <= 0) return taken;
        return _nox_InitFieldSetU8(client, &client->noCleanShutdown, value) == 0 ? taken : 0;
      }
      case nox_DAROZU_DNS_SEARCH_LIST:
        if (source == nullptr)
          return _nox_DataRet(dnsSearchList, static_cast<int>(std::strlen(dnsSearchList) + 1), destination, size);
        return _nox_TextSet(dnsSearchList, sizeof dnsSearchList, source, size);
      case nox_DAROZU_DIST_VERSION_PARAM:
        if (source != nullptr) return 0;
        return _nox_IntRet(static_cast<int>(buildVersion), destination, size, 4);
      case nox_DAROZU_EXECUTABLE_ATEXIT_PROC:
        if (source == nullptr) return _nox_ExactRet(&client->exitRegisterProc, sizeof client->exitRegisterProc, destination, size);
        return _nox_ExactSet(&client->exitRegisterProc, sizeof client->exitRegisterProc, source, size);
      case _nox_PARAM_SETTABLE_LIST: {
        if (source != nullptr) return 0;
        // Before the routing is built, the one parameter known to be settable is listed. The
        // answer is a pointer and a count, not the entries, so it is good only as long as the
        // module lives.
        _nox_ParamList_t list = {kDarozuSettable, 1};
        if (s_routingBuilt) list = {paramTable, static_cast<int32_t>(paramCount)};
        return _nox_DataRet(&list, sizeof list, destination, size);
      }
      case _nox_PARAM_INIT_STRUCT: {
        // Answered ahead of the size check, which would report a probe's size of 0 as a bad
        // caller.
        if (probe) return 1;
        if (size != NOX_DAROZU_INIT_SIZE || destination == nullptr) {
          CORE_ASSERT("BAD CALLER!");
          return 0;
        }
        auto *next = static_cast<nox_DarozuInit_t *>(destination);
        // destination is the new init structure and source the one in force: an exit procedure
        // left null in the new one is inherited from the old.
        if (const auto *current = static_cast<const nox_DarozuInit_t *>(source)) {
          _nox_U8SetDefault(&next->noCleanShutdown, current->noCleanShutdown);
          if (next->exitRegisterProc == nullptr) next->exitRegisterProc = current->exitRegisterProc;
        }
        return NOX_DAROZU_INIT_SIZE;
      }
      case _nox_PARAM_PROC_LOOKUP_HOOK:
        if (source == nullptr) return _nox_ExactRet(&procLookupHook, sizeof procLookupHook, destination, size);
        return _nox_ExactSet(&procLookupHook, sizeof procLookupHook, source, size);
      case _nox_PARAM_SHUTDOWN_ON_LAST_DROP:
        if (source == nullptr) return _nox_BoolRet(shutdownOnLastDrop, destination, size);
        return _nox_Bool8Set(&shutdownOnLastDrop, source, size);
      case _nox_PARAM_BG_BOOT: {
        if (source == nullptr) return _nox_BoolRet(bgBooted, destination, size);
        uint8_t run = 0;
        int taken = _nox_Bool8Set(&run, source, size);
        if (taken <= 0) return taken;
        // Writing true boots at most once and writing false after the boot is refused; both
        // failures appear as 0 bytes taken.
        return BackgroundBoot(this, run) != 0 ? 0 : taken;
      }
      case _nox_PARAM_ALWAYS_ONE:
        if (source != nullptr) return 0;
        return _nox_IntRet(1, destination, size, 1);
      case _nox_PARAM_KIT: {
        if (source != nullptr) return 0;
        nox_DarozuKit_t kit = {};
        kit.magic = NOX_DAROZU_INTERFACE_VERSION;
        kit.assertProc = nox_Assert;
        kit.libOwnerUse = s_LibOwnerUse;
        kit.libOwnerDrop = s_LibOwnerDrop;
        // Offered only while the library is not initialised; otherwise the client finds null here.
        kit.darozuInit = _nox_DarozuInitQuery() >= 0 ? nullptr : _nox_DarozuInit;
        kit.bootedHereSince = s_BootedHereSince;
        kit.paramLookup = nox_DarozuParamLookup;
        kit.paramInstall = nox_DarozuParamInstall;
        return _nox_ExactRet(&kit, sizeof kit, destination, size);
      }
      default:
        return 0;
    }
  };
  const int result = answer();
  // Foreign selectors have already left, so a probe that got 0 here is still an owned one, such as
  // the warning text, which answers no probes itself.
  return (probe && result == 0) ? 1 : result;
}

}  // namespace _nox

// From here on the settable list comes from paramTable and paramCount, so both have to be filled
// before this call.
void _nox_DarozuRoutingBuilt(void) { s_routingBuilt = 1; }

_nox::InternalModule *s_DarozuModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::DarozuModule>(module);
}
