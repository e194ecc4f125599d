// The Core Utils module (#4): the host-facing services of the core. It answers the heap
// threshold, the client-information table and the level name list itself; the log
// configuration it keeps (levels, outputs, the process identity) belongs to the log unit, which
// answers those parameters and the module's news through the Core Utils log hooks.
#include <cstring>

#include "int_darozu.h"
#include "nox_task.h"
#include "w32crt.h"

#define UTIL_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

// The settable-list answer carries a pointer to this array, so it must outlive the call.
const int32_t kCoreUtilsSettable[] = {3, 5, 6, 13, 23, 26};
// Stands for a threshold not read yet; the constructor puts it back, so the next query asks the
// runtime afresh.
constexpr int kThresholdUnknown = -999;

int s_heapThreshold = kThresholdUnknown;
nox_ClientInfoQuery_t s_clientQuery = {nullptr, 0};

// Consulted for probes only; other accesses to an unknown selector fall through to the default
// case of ParamAccess.
bool OwnedByCoreUtils(int selector) {
  switch (selector) {
    case 3: case 5: case 6: case 11: case 12: case 13: case 23: case 26: case 36:
    case _nox_PARAM_SETTABLE_LIST: case _nox_PARAM_INIT_STRUCT: case _nox_PARAM_LOG_OUTPUT_PROC:
      return true;
    default:
      return false;
  }
}

// The selectors ParamAccess hands to the log hook instead of answering in its own switch.
bool ForTheLog(int selector) {
  return selector == 3 || selector == 5 || selector == 13 || selector == 23 || selector == 26 ||
         selector == _nox_PARAM_LOG_OUTPUT_PROC;
}

int32_t CoreUtilsNews(void *, uint32_t newsType, const void *data) { return _nox_CoreUtilsLogNews(newsType, data); }

// The first call remembers the runtime's value. Later calls compare against it and report a
// threshold changed behind this module's back, but still return the remembered one. Callers hold
// the general shared protection, since the first call writes s_heapThreshold.
int HeapThreshold() {
  if (s_heapThreshold == kThresholdUnknown) {
    s_heapThreshold = static_cast<int>(_get_sbh_threshold());
  } else if (static_cast<size_t>(s_heapThreshold) != _get_sbh_threshold()) {
    UTIL_ASSERT("threshold!");
  }
  return s_heapThreshold;
}

}  // namespace

// Until the log unit brings its own, the log parameters and news of Core Utils answer nothing,
// except where log records are copied (parameter 23), which the debugger queries set.
__attribute__((weak)) int _nox_CoreUtilsLogParam(int selector, int size, void *destination, const void *source) {
  // Bit 0 is what a query reads back: it starts clear, a true setting stores 1 and a false one
  // stores 2. A setting that is not taken leaves the flags as they were.
  static uint8_t outputFlags = 2;
  if (selector != nox_DAROZU_DEBUGGER_OUT_PARAM || _nox_IsParamInstall(destination, source)) return 0;
  if (source == nullptr) return _nox_BoolRet(outputFlags & 1, destination, size);
  uint8_t debugger = 0;
  int taken = _nox_Bool8Set(&debugger, source, size);
  if (taken > 0) outputFlags = debugger ? 1 : 2;
  return taken;
}
// Being weak, these empty hooks give way at link time to ordinary definitions of the same names.
__attribute__((weak)) int32_t _nox_CoreUtilsLogNews(uint32_t, const void *) { return 0; }
__attribute__((weak)) void _nox_CoreUtilsLogConstruct(void) {}
__attribute__((weak)) void _nox_CoreUtilsLogDestruct(void) {}

// Hands out the live object, not a copy, so a holder sees later table changes and can watch
// changeCount.
nox_ClientInfoQuery_t *_nox_ClientInfoDefaultQuery(void) { return &s_clientQuery; }

namespace _nox {

CoreUtilModule::CoreUtilModule() : InternalModule("Core Utils", CoreUtilsNews, 8, nullptr, nullptr) {
  s_heapThreshold = kThresholdUnknown;
  _nox_CoreUtilsLogConstruct();
}

CoreUtilModule::~CoreUtilModule() { _nox_CoreUtilsLogDestruct(); }

// The order of the tests matters: probes of foreign selectors end first, then install requests go
// to the log hook whatever their selector, then the log's own selectors, and only the rest reach
// the switch.
int CoreUtilModule::ParamAccess(int selector, int size, void *destination, const void *source) {
  const bool probe = size == 0 && destination == nullptr && source == nullptr;
  if (probe && !OwnedByCoreUtils(selector)) return 0;
  if (_nox_IsParamInstall(destination, source)) return _nox_CoreUtilsLogParam(selector, size, destination, source);
  if (ForTheLog(selector)) {
    const int result = _nox_CoreUtilsLogParam(selector, size, destination, source);
    // The hook may answer 0 to a probe; it becomes 1 so that the caller still learns the selector
    // is known.
    return (probe && result == 0) ? 1 : result;
  }
  // A probe is a look-up without a buffer: owned selectors answer non-zero.
  auto answer = [&]() -> int {
    switch (selector) {
      case _nox_PARAM_SETTABLE_LIST: {
        if (source != nullptr) return 0;
        const _nox_ParamList_t list = {kCoreUtilsSettable,
                                       static_cast<int32_t>(sizeof kCoreUtilsSettable / sizeof kCoreUtilsSettable[0])};
        return _nox_DataRet(&list, sizeof list, destination, size);
      }
      case _nox_PARAM_INIT_STRUCT: {
        // The structure is adjusted in place, so a null destination or any other size is refused.
        // Without simpleCoreUseOnly it stays untouched, yet the full size is still returned.
        if (size != NOX_DAROZU_INIT_SIZE || destination == nullptr) return 0;
        auto *next = static_cast<nox_DarozuInit_t *>(destination);
        if (next->simpleCoreUseOnly) {
          _nox_U8SetDefault(&next->noSysEvtOutput, 1);
          _nox_U8SetDefault(&next->warnLogMinimum, 10);
        }
        return NOX_DAROZU_INIT_SIZE;
      }
      case nox_DAROZU_MEM_HEAP_THRESHOLD: {
        if (source == nullptr) {
          _nox_GeneralSharedProtect(1);
          int value = HeapThreshold();
          _nox_GeneralSharedProtect(0);
          return _nox_IntRet(value, destination, size, 2);
        }
        int value = 0;
        int taken = _nox_IntSet(&value, source, size, 2);
        if (taken <= 0) return taken;
        _nox_GeneralSharedProtect(1);
        // Setting the value already in force succeeds without calling the runtime. A different
        // negative value is refused before the cast to size_t could turn it into a huge threshold.
        bool accepted = value == HeapThreshold();
        if (!accepted && value >= 0) {
          // For 0, a failing setter still counts as success when the runtime's threshold is 0
          // already.
          accepted = _set_sbh_threshold(static_cast<size_t>(value)) != 0 || (value == 0 && _get_sbh_threshold() == 0);
          // The remembered value must follow the runtime's, or the next HeapThreshold call would
          // report a mismatch.
          if (accepted) s_heapThreshold = value;
        }
        _nox_GeneralSharedProtect(0);
        return accepted ? taken : 0;
      }
      case nox_DAROZU_LVL_LOG_ENUM_STR: {
        // A probe leaves before the list is fetched; the 0 returned here becomes 1 at the end of
        // ParamAccess.
        if (source != nullptr || probe) return 0;
        int listSize = 0, prefix = 0;
        const char *list = _nox_LogLvlEnumStrParams(&listSize, &prefix);
        if (list == nullptr) return 0;
        return _nox_DataRet(list, listSize, destination, size);
      }
      case nox_DAROZU_LVL_LOG_ENUM_COMMON_PFX: {
        if (source != nullptr || probe) return 0;
        int listSize = 0, prefix = 0;
        if (_nox_LogLvlEnumStrParams(&listSize, &prefix) == nullptr) return 0;
        return _nox_IntRet(prefix, destination, size, 1);
      }
      case nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE: {
        if (source == nullptr) return _nox_ExactRet(&s_clientQuery.table, sizeof s_clientQuery.table, destination, size);
        // A wrong size is answered with the needed size negated, for example -8 where the table
        // pointer takes 8 bytes.
        if (size != static_cast<int>(sizeof s_clientQuery.table)) return -static_cast<int>(sizeof s_clientQuery.table);
        _nox_InternalProtect(1);
        // The count is raised before and after the copy: from 0 it is 1 while the table changes
        // and 2 afterwards. An odd count thus means a change in progress, and a reader that sees
        // the same even count before and after its read has a whole value.
        __atomic_add_fetch(&s_clientQuery.changeCount, 1, __ATOMIC_SEQ_CST);
        // Copies the table pointer itself, not what it points to, so the caller's table must stay
        // valid while it is installed.
        std::memcpy(&s_clientQuery.table, source, sizeof s_clientQuery.table);
        __atomic_add_fetch(&s_clientQuery.changeCount, 1, __ATOMIC_SEQ_CST);
        _nox_InternalProtect(0);
        return size;
      }
      default:
        return 0;
    }
  };
  // Turns a 0 into 1 for probes only; foreign selectors cannot get here as probes, because the
  // first test has sent them back.
  const int result = answer();
  return (probe && result == 0) ? 1 : result;
}

}  // namespace _nox

_nox::InternalModule *s_CoreUtilModuleFactory(_nox::InternalModule *module) {
  return _nox::StaticModuleFactory<_nox::CoreUtilModule>(module);
}
