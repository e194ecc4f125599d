// The tasking modules: Tasking Core (module #0: the tasking state, the alert-box settings, the
// version values and the named parameters of the tasks and alerts) and Tasking (module #2: the
// news client that runs the alert task), and the library's entry point.
#include <cstring>
#include <new>

#include "int_darozu.h"
#include "libloaderapi.h"
#include "nox_internals.h"
#include "nox_string.h"
#include "nox_task.h"
#include "task_list.h"
#include "win32.h"

#define TASK_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

const int32_t kTaskingCoreSettable[] = {7, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 38, 39};

// The filter installed while no client filter is: judges no level, lets every box through.
struct ABNoFilt_s : _nox::AlertBoxFilters {
  ABNoFilt_s() : AlertBoxFilters(10) {}
  bool Filter(const AlertText &) override { return true; }
  static ABNoFilt_s *_NoFilt;
};
ABNoFilt_s *ABNoFilt_s::_NoFilt = nullptr;
alignas(ABNoFilt_s) unsigned char s_noFiltStorage[sizeof(ABNoFilt_s)];

// Process-wide state of Tasking Core: the alert-box settings, the remote alert address and the
// banner that waits for the client initialisation.
nox_AlertBoxProc_t s_alertBoxProc = s_DefaultAlertBoxProc;
_nox::AlertBoxFilters *s_alertFilter = nullptr;
uint32_t s_remoteAlertAddr = 0;
uint8_t s_bannerPending = 0;

bool OwnedByTaskingCore(int selector) {
  switch (selector) {
    case 7: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 24: case 25:
    case 33: case 35: case 38: case 39:
    case _nox_PARAM_SETTABLE_LIST: case _nox_PARAM_INIT_STRUCT: case _nox_PARAM_ALERT_BOX_PROC:
    case _nox_PARAM_ALERT_FILTER: case _nox_PARAM_OS_VERSION_SET:
      return true;
    default:
      return false;
  }
}

// Fills the Tasking Core fields of next that are still 0: simple-core values, then the previous
// settings, then the defaults; a service on a recent enough system reports to a local listener.
void CompleteSettings(nox_DarozuInit_t *next, const nox_DarozuInit_t *previous) {
  if (next->simpleCoreUseOnly) {
    _nox_U8SetDefault(&next->noAtforkProtect, next->noCleanShutdown);
    _nox_U8SetDefault(&next->assertContinueTests, 1);
    _nox_U8SetDefault(&next->alertErrorLogMin, 255);
    _nox_U8SetDefault(&next->quietRemoteAlerts, 1);
  }
  if (previous != nullptr) {
    if (next->remoteIpAddr == 0) next->remoteIpAddr = previous->remoteIpAddr;
    if (next->remoteAlertTimeout == 0) next->remoteAlertTimeout = previous->remoteAlertTimeout;
    _nox_U8SetDefault(&next->quietRemoteAlerts, previous->quietRemoteAlerts);
    _nox_U8SetDefault(&next->assertContinueTests, previous->assertContinueTests);
    _nox_U8SetDefault(&next->alertTryLvlMin, previous->alertTryLvlMin);
    _nox_U8SetDefault(&next->alertLvlMin, previous->alertLvlMin);
    _nox_U8SetDefault(&next->alertFatalLvlMin, previous->alertFatalLvlMin);
    _nox_U8SetDefault(&next->alertFatalCrashLvlMin, previous->alertFatalCrashLvlMin);
    _nox_U8SetDefault(&next->alertErrorLogMin, previous->alertErrorLogMin);
    _nox_U8SetDefault(&next->alertFatalExitLvlMin, previous->alertFatalExitLvlMin);
    _nox_U8SetDefault(&next->alertFatalExitSkipFw, previous->alertFatalExitSkipFw);
  }
  _nox_U8SetDefault(&next->alertQueueDepth, 10);
  _nox_U8SetDefault(&next->alertTryLvlMin, 5);
  _nox_U8SetDefault(&next->alertLvlMin, 6);
  _nox_U8SetDefault(&next->alertFatalLvlMin, 8);
  _nox_U8SetDefault(&next->alertFatalCrashLvlMin, 255);
  _nox_U8SetDefault(&next->alertSysEvtEquivLvl, 3);
  _nox_U8SetDefault(&next->alertErrorLogMin, 4);
  // A Windows 6.0 or later service sends its alerts to the alert server of its own machine. Here
  // the version is of another platform, so this never applies.
  if (next->remoteIpAddr == 0 && next->remoteAlertTimeout == 0 && nox_IsService() > 0 &&
      _nox_OsVersionAtLeast(_nox_VERSION(0x16000000u, 0x200u))) {
    next->remoteIpAddr = 0x7F000001u;
    next->remoteAlertTimeout = 0xFFFFFFFFu;
    _nox_U8SetDefault(&next->quietRemoteAlerts, 1);
  }
  _nox_U8SetDefault(&next->alertFatalExitLvlMin, 255);
  if (previous == nullptr) _nox_U8SetDefault(&next->catchExceptions, 1);
}

// A level byte of the settings (1..9): lookup or install; a level written is told to Core Utils,
// which keeps the report thresholds.
int LevelByte(int selector, uint8_t *field, int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_IntRet(*field, destination, size, 1);
  int level = 0;
  int taken = _nox::LvlSet(&level, source, size);
  if (taken <= 0) return taken;
  *field = static_cast<uint8_t>(level);
  _nox::InternalModule **table = _nox_InternalModules();
  if (table != nullptr && table[_nox::kCoreUtilModule] != nullptr) {
    uint8_t value = *field;
    table[_nox::kCoreUtilModule]->ParamInstall(selector, 1, &value);
  }
  return taken;
}

int BoolByte(uint8_t *field, int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_BoolRet(*field, destination, size);
  return _nox_Bool8Set(field, source, size);
}

int U32Word(uint32_t *field, int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_IntRet(static_cast<int>(*field), destination, size, 4);
  return _nox_U32Set(field, source, size, 4);
}

// "Remote Alerts Started": once the client initialisation is complete and unless the client
// asked for quiet, a box that names the library and the address the alerts now go to, with the
// build's platform facts.
void s_RemoteAlertsBanner() {
  if (!_nox_DarozuInitDone()) {
    s_bannerPending = 1;
    return;
  }
  s_bannerPending = 0;
  const nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  if (client != nullptr && client->quietRemoteAlerts) return;
  AlertText text(2, 91, 192);
  text.SetTitle(_nox_ProcIDStr());
  text.TitleAppend("Remote Alerts Started");
  const uint32_t a = s_remoteAlertAddr;
  text.Printf("NOX/Darozu v%2X.%02X.%02X (%s) is starting up;\nalerts are now redirected to %u.%u.%u.%u.\n", 2, 0x10,
              2, nox_DarozuGetBaselineVersion(0), a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu);
  // Each fact's text begins with its own name ("nox_OS_LINUX"): the name gives way to a label
  // ("\tOS:\t  LINUX") when the text is long enough to hold it.
  static const char *const kFacts[][2] = {{"nox_OS", "OS"}, {"nox_CPU", "CPU"}, {"nox_ARCH", "ARCH"},
                                          {"nox_CC", "CC"}, {"_DEBUG", nullptr}};
  for (const auto &fact : kFacts) {
    const unsigned at = text.Length();
    if (text.BufferSpace() - at < 2) break;
    char *end = text.Str() + at;
    if (nox_CompileTimeQuery(nullptr, fact[0], end, static_cast<int>(text.BufferSpace() - at)) != 0) {
      *end = 0;
      continue;
    }
    const unsigned added = static_cast<unsigned>(strnlen(end, text.BufferSpace() - at - 1));
    end[added] = 0;
    text.SetLength(at + added);
    if (added == 0) continue;
    end[0] = '\t';
    if (fact[1] != nullptr) {
      const unsigned labelLength = static_cast<unsigned>(std::strlen(fact[1]));
      if (added > labelLength + 4) {
        std::memcpy(end + 1, fact[1], labelLength);
        std::memcpy(end + 1 + labelLength, ":\t ", 3);
        end[labelLength + 4] = ' ';
      }
    }
    text.AppendChar('\n');
  }
  s_AlertBoxRoute(text, -1, 0);
}

// The remote alert address: 8-byte values are signed and must fit 32 bits; narrower ones are the
// address itself, so that every address (also those from 128.0.0.0 on) can be given in 4 bytes.
int RemoteAddress(int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_IntRet(static_cast<int>(s_remoteAlertAddr), destination, size, 4);
  uint32_t address = 0;
  if (size == 8) {
    int64_t value = 0;
    int taken = _nox::I64Set(&value, source, size, 4);
    if (taken <= 0) return taken;
    if (value < 0 || value > 0xFFFFFFFFll) {
      nox_AssertWarn(__LINE__, __FILE_NAME__, "@4:TaskingCoreModule::ParamAccess(Install): IP addr out of range!");
      return 0;
    }
    address = static_cast<uint32_t>(value);
  } else {
    int taken = _nox_U32Set(&address, source, size, 4);
    if (taken <= 0) return taken;
  }
  const uint32_t previous = s_remoteAlertAddr;
  s_remoteAlertAddr = address;
  if (address != 0 && address != previous) s_RemoteAlertsBanner();
  return size;
}

int DisplayProc(int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_ExactRet(&s_alertBoxProc, sizeof s_alertBoxProc, destination, size);
  nox_AlertBoxProc_t proc = nullptr;
  const int taken = _nox_ExactSet(&proc, sizeof proc, source, size);
  if (taken <= 0) return taken;
  s_alertBoxProc = proc != nullptr ? proc : s_DefaultAlertBoxProc;
  return taken;
}

int ContentFilter(int size, void *destination, const void *source) {
  if (source == nullptr) {
    _nox::AlertBoxFilters *shown = s_alertFilter == ABNoFilt_s::_NoFilt ? nullptr : s_alertFilter;
    return _nox_ExactRet(&shown, sizeof shown, destination, size);
  }
  _nox::AlertBoxFilters *filter = nullptr;
  const int taken = _nox_ExactSet(&filter, sizeof filter, source, size);
  if (taken <= 0) return taken;
  if (filter != nullptr && filter->InterfaceStamp() != NOX_DAROZU_INTERFACE_VERSION) {
    TASK_ASSERT("Incompatible alert-box-content filter!");
    return 0;
  }
  s_alertFilter = filter != nullptr ? filter : ABNoFilt_s::_NoFilt;
  return taken;
}

void PassAllFilterInstall() {
  if (ABNoFilt_s::_NoFilt == nullptr) ABNoFilt_s::_NoFilt = new (s_noFiltStorage) ABNoFilt_s();
  s_alertFilter = ABNoFilt_s::_NoFilt;
}

}  // namespace

/* ---- What the alert unit reads -------------------------------------------------------- */

nox_AlertBoxProc_t _nox_AlertBoxProc(void) { return s_alertBoxProc; }
_nox::AlertBoxFilters *_nox_AlertBoxFilter(void) { return s_alertFilter; }
uint32_t _nox_RemoteAlertAddr(void) { return s_remoteAlertAddr; }

void _nox_RemoteAlertsBannerIfPending(void) {
  if (s_bannerPending) s_RemoteAlertsBanner();
}

/* ---- Start ---------------------------------------------------------------------------- */

int _nox_TaskingSysStarted(void) { return _nox::Tasking() != nullptr && _nox::TaskSlotReady() ? 1 : 0; }

/* ---- The tasking modules ---------------------------------------------------------------- */

namespace _nox {

// The tasking state (task list, thread slot, debugger flag), the default alert-box display and
// filter, and the physical-page entry points.
TaskingCoreModule::TaskingCoreModule() : InternalModule("Tasking Core", nullptr, 0, nullptr, nullptr) {
  // The debugger flag is taken here; the log learns it at the start news, once the frame answers.
  TaskingStateCreate();
  s_alertBoxProc = s_DefaultAlertBoxProc;
  PassAllFilterInstall();
  _nox_PhysicalPagesStart();
  const int one = 1;
  if (*reinterpret_cast<const unsigned char *>(&one) != 1) TASK_ASSERT("NOX-DAROZU: FATAL MISCOMPILATION OF ENDIAN");
}

// Ends every task still running, then the thread slot and the library's locks; the pass-all
// filter is back in place first, since a client filter may already be gone.
TaskingCoreModule::~TaskingCoreModule() {
  PassAllFilterInstall();
  _nox_PhysicalPagesStop();
  TaskingStateDestroy();
  s_alertFilter = nullptr;
  if (ABNoFilt_s::_NoFilt != nullptr) {
    ABNoFilt_s::_NoFilt->~ABNoFilt_s();
    ABNoFilt_s::_NoFilt = nullptr;
  }
}

int TaskingCoreModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  if (probe && !OwnedByTaskingCore(selector)) return 0;
  if (_nox_IsParamInstall(destination, source)) {
    if (selector == nox_DAROZU_STARTED_PARAM) {
      nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
      TaskingState *state = Tasking();
      if (state != nullptr && (!state->OrdinalSet() || client->remoteNewsPortOffset != 0))
        state->SetApplicationOrdinal(client->remoteNewsPortOffset);
      if (state != nullptr) state->catchExceptions = client->catchExceptions != 0 ? 1 : 0;
      if (client->noAtforkProtect) {
        uint8_t value = client->noAtforkProtect;
        if (ParamAccess(nox_DAROZU_NO_ATFORK_PROTECT_PARAM, 1, nullptr, &value) < 0)
          TASK_ASSERT("NOX/Darozu: No-atfork Protect failed!");
      }
    }
    return 0;
  }
  nox_DarozuInit_t *client = _nox_GetDarozuInit(-1);
  // A probe is a look-up without a buffer: owned selectors answer non-zero.
  auto answer = [&]() -> int {
    switch (selector) {
      case _nox_PARAM_SETTABLE_LIST: {
        if (source != nullptr) return 0;
        const _nox_ParamList_t list = {kTaskingCoreSettable,
                                       static_cast<int32_t>(sizeof kTaskingCoreSettable / sizeof kTaskingCoreSettable[0])};
        return _nox_DataRet(&list, sizeof list, destination, size);
      }
      case _nox_PARAM_INIT_STRUCT:
        if (size == NOX_DAROZU_INIT_SIZE && destination != nullptr) {
          CompleteSettings(static_cast<nox_DarozuInit_t *>(destination), static_cast<const nox_DarozuInit_t *>(source));
          return NOX_DAROZU_INIT_SIZE;
        }
        if (size > NOX_DAROZU_INIT_SIZE || size < 0) {
          TASK_ASSERT("BAD CALLER!");
          return 0;
        }
        if (source == nullptr) return _nox_BoolRet(*_nox_DarozuDefaultsApplied(), destination, size);
        {
          uint8_t force = 0;
          int taken = _nox_Bool8Set(&force, source, size);
          if (taken <= 0) return taken;
          uint8_t *applied = _nox_DarozuDefaultsApplied();
          if (!*applied || force) {
            if (_nox_ModulesSetInit(client, client) == _nox_MODULE_COUNT) *applied = 1;
          }
          return taken;
        }
      case _nox_PARAM_ALERT_BOX_PROC:
        return DisplayProc(size, destination, source);
      case _nox_PARAM_ALERT_FILTER:
        return ContentFilter(size, destination, source);
      case _nox_PARAM_OS_VERSION_SET:
      case nox_DAROZU_OS_VERSION:
        return _nox_OsVersionParam(selector, size, destination, source);
      case nox_DAROZU_ALERT_IP_ADDR:
        return RemoteAddress(size, destination, source);
      case nox_DAROZU_REMOTE_ALERT_TIMEOUT:
        return U32Word(&client->remoteAlertTimeout, size, destination, source);
      case nox_DAROZU_ASSERT_CONTINUE_TESTS:
        return BoolByte(&client->assertContinueTests, size, destination, source);
      case nox_DAROZU_CATCH_EXCEPTIONS_PARAM: {
        TaskingState *state = Tasking();
        if (state == nullptr) return 0;
        return BoolByte(&state->catchExceptions, size, destination, source);
      }
      case nox_DAROZU_ALERT_FATAL_EXIT_SKIP_FW:
        return BoolByte(&client->alertFatalExitSkipFw, size, destination, source);
      case nox_DAROZU_NO_ATFORK_PROTECT_PARAM:
        return (destination == nullptr && source == nullptr) ? -1 : 0;
      case nox_DAROZU_ALERT_TRY_LVL_MIN:
        return LevelByte(selector, &client->alertTryLvlMin, size, destination, source);
      case nox_DAROZU_ALERT_LVL_MIN:
        return LevelByte(selector, &client->alertLvlMin, size, destination, source);
      case nox_DAROZU_ALERT_FATAL_LVL_MIN:
        return LevelByte(selector, &client->alertFatalLvlMin, size, destination, source);
      case nox_DAROZU_ALERT_FATAL_CRASH_LVL_MIN:
        return LevelByte(selector, &client->alertFatalCrashLvlMin, size, destination, source);
      case nox_DAROZU_ALERT_ERROR_LOG_MIN:
        return LevelByte(selector, &client->alertErrorLogMin, size, destination, source);
      case nox_DAROZU_ALERT_SYS_EVT_EQUIV_LVL:
        return LevelByte(selector, &client->alertSysEvtEquivLvl, size, destination, source);
      case nox_DAROZU_ALERT_FATAL_EXIT_LVL_MIN:
        return LevelByte(selector, &client->alertFatalExitLvlMin, size, destination, source);
      case nox_DAROZU_APPLICATION_ORDINAL_PARAM: {
        TaskingState *state = Tasking();
        if (state == nullptr) return 0;
        if (source == nullptr) return _nox_IntRet(state->Ordinal(), destination, size, 1);
        int ordinal = 0;
        int taken = _nox_IntSet(&ordinal, source, size, 1);
        if (taken <= 0) return taken;
        if (ordinal < 0 || ordinal > 255) return 0;
        return state->SetApplicationOrdinal(static_cast<uint8_t>(ordinal));
      }
      default:
        _nox_ParamNotHandled(selector, 8, nullptr);
        return 0;
    }
  };
  const int result = answer();
  return (probe && result == 0) ? 1 : result;
}

TaskingModule::TaskingModule() : InternalModule("Tasking", s_TaskingNewsProc, 2, nullptr, nullptr) {}
TaskingModule::~TaskingModule() = default;

}  // namespace _nox

// The library's entry routine: it starts itself on first use, so loading it only stops the
// thread notifications. No loader calls it here: the library does at load, with its own handle.
// It stays inside the library, since an exported DllMain would answer for a plug-in's own.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}

namespace {
__attribute__((constructor)) void LibraryAttach() {
  DllMain(reinterpret_cast<HINSTANCE>(W32ThisModule()), DLL_PROCESS_ATTACH, nullptr);
}
}  // namespace

_nox::InternalModule *s_TaskingCoreModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TaskingCoreModule>(module);
}
_nox::InternalModule *s_TaskingModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TaskingModule>(module);
}
