// The tasking modules (Tasking Core, Tasking) and the route of alert boxes.
#include <cstring>
#include <mutex>

#include "int_darozu.h"
#include "nox_internals.h"
#include "nox_string.h"
#include "nox_task.h"
#include "task_list.h"
#include "win32.h"

#define TASK_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// Settings of Tasking Core that are not bytes of the client settings.
nox_AlertBoxProc_t s_alertBoxProc = nullptr;
_nox::AlertBoxFilters *s_alertFilter = nullptr;
uint8_t s_osVersion[8] = {};

const int32_t kTaskingCoreSettable[] = {7, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 38, 39};

bool OwnedByTaskingCore(int selector) {
  switch (selector) {
    case 7: case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 24: case 25:
    case 33: case 35: case 38: case 39:
    case _nox_PARAM_SETTABLE_LIST: case _nox_PARAM_INIT_STRUCT: case _nox_PARAM_LOAD_LIBRARY_PROC:
    case _nox_PARAM_ALERT_FILTER: case _nox_PARAM_OS_VERSION_SET:
      return true;
    default:
      return false;
  }
}

// Fills the Tasking Core fields of next that are still 0: simple values, then the previous
// settings, then the defaults.
void CompleteSettings(nox_DarozuInit_t *next, const nox_DarozuInit_t *previous) {
  if (next->simpleCoreUseOnly) {
    _nox_U8SetDefault(&next->noAtforkProtect, next->noCleanShutdown);
    _nox_U8SetDefault(&next->assertContinueTests, 1);
    _nox_U8SetDefault(&next->alertErrorLogMin, 255);
    _nox_U8SetDefault(&next->quietRemoteAlerts, 1);
  }
  if (previous != nullptr) {
    _nox_U8SetDefault(&next->assertContinueTests, previous->assertContinueTests);
    _nox_U8SetDefault(&next->alertTryLvlMin, previous->alertTryLvlMin);
    _nox_U8SetDefault(&next->alertLvlMin, previous->alertLvlMin);
    _nox_U8SetDefault(&next->alertFatalLvlMin, previous->alertFatalLvlMin);
    _nox_U8SetDefault(&next->alertFatalCrashLvlMin, previous->alertFatalCrashLvlMin);
    _nox_U8SetDefault(&next->alertErrorLogMin, previous->alertErrorLogMin);
    _nox_U8SetDefault(&next->quietRemoteAlerts, previous->quietRemoteAlerts);
    _nox_U8SetDefault(&next->alertFatalExitLvlMin, previous->alertFatalExitLvlMin);
    _nox_U8SetDefault(&next->alertFatalExitSkipFw, previous->alertFatalExitSkipFw);
    _nox_U8SetDefault(&next->catchExceptions, previous->catchExceptions);
    if (next->remoteIpAddr == 0) next->remoteIpAddr = previous->remoteIpAddr;
    if (next->remoteAlertTimeout == 0) next->remoteAlertTimeout = previous->remoteAlertTimeout;
  } else {
    _nox_U8SetDefault(&next->catchExceptions, 1);
  }
  _nox_U8SetDefault(&next->alertQueueDepth, 10);
  _nox_U8SetDefault(&next->alertTryLvlMin, 5);
  _nox_U8SetDefault(&next->alertLvlMin, 6);
  _nox_U8SetDefault(&next->alertFatalLvlMin, 8);
  _nox_U8SetDefault(&next->alertFatalCrashLvlMin, 255);
  _nox_U8SetDefault(&next->alertSysEvtEquivLvl, 3);
  _nox_U8SetDefault(&next->alertErrorLogMin, 4);
  _nox_U8SetDefault(&next->alertFatalExitLvlMin, 255);
}

// A level byte of the settings (1..9): lookup or install; installs of the report levels tell
// Core Utils.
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

int32_t TaskingNews(void *, uint32_t, const void *) { return 0; }

// The default alert-box display: buttons from the kind's bits 3-5, the icon from bits 0-2 (0: by
// level), over the system's message box.
int DefaultAlertBox(const nox_AlertBoxParams_t *request, const char *text) {
  if (request == nullptr) return -1;
  unsigned type = (request->kind & 0x38u) == 0x30u ? MB_ABORTRETRYIGNORE : MB_OK;
  int level = request->level < 0 ? -request->level : request->level;
  switch (request->kind & 0x07u) {
    case 1: type |= MB_ICONINFORMATION; break;
    case 2: type |= MB_ICONEXCLAMATION; break;
    case 3: type |= MB_ICONSTOP; break;
    default: type |= level >= nox_LVL_FATAL ? MB_ICONSTOP : level >= nox_LVL_WARNING ? MB_ICONEXCLAMATION
                                                                                   : MB_ICONINFORMATION;
  }
  switch (MessageBoxA(nullptr, text != nullptr ? text : "", request->title != nullptr ? request->title : "", type)) {
    case IDOK: case IDRETRY: case IDYES: case IDTRYAGAIN: return 1;
    case IDABORT: case IDNO: return 2;
    case IDCANCEL: return 3;
    case IDIGNORE: case IDCONTINUE: return 0;
    default: return -1;
  }
}

}  // namespace

/* ---- Start ------------------------------------------------------------------------------ */

int _nox_TaskingSysStarted(void) { return _nox::Tasking() != nullptr && _nox::TaskSlotReady() ? 1 : 0; }

/* ---- Alert boxes ------------------------------------------------------------------------ */

int s_AlertBoxRoute(AlertText &alert, int defaultAnswer, int suppress) {
  if (!alert.IsValid()) {
    TASK_ASSERT("Invalid alertBox parameter(s)!");
    return -1;
  }
  if (!alert.LevelFlag()) nox_LvlLog(-static_cast<int>(alert.Level()), "%s", alert.Str());
  if (suppress) return defaultAnswer;
  if (s_alertFilter != nullptr && !s_alertFilter->Filter(alert)) return defaultAnswer;
  // There is no asynchronous alert task: queued boxes are shown at once, droppable ones dropped.
  if (alert.UrgencyClass() == 192) return defaultAnswer;
  nox_AlertBoxParams_t request = {alert.TitleStr(), alert.Kind(), static_cast<int8_t>(alert.SignedLevel()),
                                  static_cast<int16_t>(defaultAnswer)};
  nox_AlertBoxProc_t show = s_alertBoxProc != nullptr ? s_alertBoxProc : DefaultAlertBox;
  return show(&request, alert.Str());
}

/* ---- The tasking modules ---------------------------------------------------------------- */

namespace _nox {

TaskingCoreModule::TaskingCoreModule() : InternalModule("Tasking Core", nullptr, 0, nullptr, nullptr) {
  TaskingStateCreate();
}

// Ends every task still running, then the thread slot and the library's locks.
TaskingCoreModule::~TaskingCoreModule() { TaskingStateDestroy(); }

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
        uint8_t on = 1;
        ParamAccess(nox_DAROZU_NO_ATFORK_PROTECT_PARAM, 1, nullptr, &on);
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
      case _nox_PARAM_LOAD_LIBRARY_PROC:
        // The alert-box display procedure; NULL puts the default back.
        if (source == nullptr) return _nox_ExactRet(&s_alertBoxProc, sizeof s_alertBoxProc, destination, size);
        return _nox_ExactSet(&s_alertBoxProc, sizeof s_alertBoxProc, source, size);
      case _nox_PARAM_ALERT_FILTER:
        if (source == nullptr) return _nox_ExactRet(&s_alertFilter, sizeof s_alertFilter, destination, size);
        return _nox_ExactSet(&s_alertFilter, sizeof s_alertFilter, source, size);
      case _nox_PARAM_OS_VERSION_SET:
        if (source == nullptr) return _nox_DataRet(s_osVersion, sizeof s_osVersion, destination, size);
        return _nox_ExactSet(s_osVersion, sizeof s_osVersion, source, size);
      case nox_DAROZU_OS_VERSION:
        if (source != nullptr) return 0;
        return _nox_DataRet(s_osVersion, sizeof s_osVersion, destination, size);
      case nox_DAROZU_ALERT_IP_ADDR:
        return U32Word(&client->remoteIpAddr, size, destination, source);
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
        return 0;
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

TaskingModule::TaskingModule() : InternalModule("Tasking", TaskingNews, 2, nullptr, nullptr) {}
TaskingModule::~TaskingModule() = default;

}  // namespace _nox

_nox::InternalModule *s_TaskingCoreModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TaskingCoreModule>(module);
}
_nox::InternalModule *s_TaskingModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::TaskingModule>(module);
}
