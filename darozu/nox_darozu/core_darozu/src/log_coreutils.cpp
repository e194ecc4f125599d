// The log's side of the Core Utils module: its construction, its news and the parameters of the
// log configuration it keeps (output minimum, field test, SYS_EVT output, debugger output, alert
// log minimum, the client's output procedure).
#include <string.h>

#include "int_darozu.h"
#include "report.h"

using nox_internal::Log;

namespace {

// A level parameter: look-up in one byte or more; an install takes levels 1..9 only.
int LevelParam(int32_t &field, int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_IntRet(field, destination, size, 1);
  int level = field;
  int taken = _nox::LvlSet(&level, source, size);
  if (taken > 0) {
    field = level;
    nox_internal::LogRecompute();
  }
  return taken;
}

int BoolParam(uint8_t &field, int size, void *destination, const void *source) {
  if (source == nullptr) return _nox_BoolRet(field, destination, size);
  return _nox_Bool8Set(&field, source, size);
}

}  // namespace

void _nox_CoreUtilsLogConstruct(void) { nox_internal::LogConstruct(); }

void _nox_CoreUtilsLogDestruct(void) {}

int32_t _nox_CoreUtilsLogNews(uint32_t newsType, const void * /*data*/) { return nox_internal::LogCoreUtilsNews(newsType); }

const char *_nox_ProcIDStr(void) { return Log().prefix; }

int _nox_CoreUtilsLogParam(int selector, int size, void *destination, const void *source) {
  nox_internal::LogConfig &c = Log();
  if (_nox_IsParamInstall(destination, source)) {
    // Tasking Core tells Core Utils about a new SYS_EVT level; the alert-log choice follows it.
    if (selector == nox_DAROZU_ALERT_SYS_EVT_EQUIV_LVL) {
      const nox_DarozuInit_t *init = _nox_GetDarozuInit(-1);
      if (init != nullptr && init->alertSysEvtEquivLvl != 0) c.sysEvtEquivalent = init->alertSysEvtEquivLvl;
      nox_internal::LogRecompute();
    }
    return 0;
  }
  switch (selector) {
    case nox_DAROZU_MIN_LVL_LOG_OUT_PARAM:
      return LevelParam(c.outputMinimum, size, destination, source);
    case nox_DAROZU_MIN_LVL_LOG_AS_WARN:
      return LevelParam(c.warnLogMinimum, size, destination, source);
    case nox_DAROZU_FIELD_TEST_PARAM:
      return BoolParam(c.fieldTest, size, destination, source);
    case nox_DAROZU_LVL_LOG_OUT_NO_SYS_EVT:
      return BoolParam(c.noSysEvtOutput, size, destination, source);
    case nox_DAROZU_DEBUGGER_OUT_PARAM: {
      if (source == nullptr) return _nox_BoolRet(c.outputFlags & LogRecord::kDebugger, destination, size);
      uint8_t debugger = 0;
      int taken = _nox_Bool8Set(&debugger, source, size);
      if (taken > 0) c.outputFlags = debugger ? LogRecord::kDebugger : LogRecord::kStandardError;
      return taken;
    }
    case _nox_PARAM_LOG_OUTPUT_PROC: {
      constexpr int kSize = static_cast<int>(sizeof(nox_LogOutputProc_t));
      if (source == nullptr) {
        if (destination == nullptr || size != kSize) return -kSize;
        nox_LogOutputProc_t proc = c.outputMode == 4 ? c.outputProc : nullptr;
        memcpy(destination, &proc, sizeof proc);
        return kSize;
      }
      if (size != kSize) return -kSize;
      nox_LogOutputProc_t proc = nullptr;
      memcpy(&proc, source, sizeof proc);
      nox_internal::LogSetOutputProc(proc);
      return kSize;
    }
    default:
      return 0;
  }
}
