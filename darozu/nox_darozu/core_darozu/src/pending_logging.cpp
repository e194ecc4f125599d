// The levelled log, its delivery routes and the per-module filter, not built yet. Each entry
// answers its failure value (pending.h): no record made (0), no line number (-1).
#include <cstring>

#include "nox_internals.h"
#include "pending.h"

int nox_LvlLog(int /*level*/, const char * /*format*/, ...) {
  NOX_NOT_AVAILABLE();
  return 0;
}

// __func__ expands inside each generated function, so NOX_PENDING_OUT(_nox_OutDebug) reports
// "_nox_OutDebug" and each name gets its own first-call line. The variable arguments are not read.
#define NOX_PENDING_OUT(name)            \
  int name(const char * /*format*/, ...) { \
    NOX_NOT_AVAILABLE();                   \
    return 0;                              \
  }

NOX_PENDING_OUT(_nox_OutDebug)
NOX_PENDING_OUT(_nox_OutTrace)
NOX_PENDING_OUT(_nox_OutPrint)
NOX_PENDING_OUT(_nox_OutWarning)
NOX_PENDING_OUT(_nox_OutError)
NOX_PENDING_OUT(_nox_OutSerious)
NOX_PENDING_OUT(_nox_OutSysEvt)
NOX_PENDING_OUT(_nox_OutFatal)
NOX_PENDING_OUT(_nox_OutCritical)
NOX_PENDING_OUT(_nox_PerfLog)

const char *_nox_LogLvlEnumStrParams(int * /*size*/, int * /*prefixLength*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void _nox_SetProcIDStr(void) { NOX_NOT_AVAILABLE(); }

int nox_PathFormat(nox_PathFormat_t *record, const char * /*path*/, uint32_t /*minimumWidth*/,
                   uint32_t /*maximumLength*/) {
  NOX_NOT_AVAILABLE();
  if (record != nullptr) {
    // Clear first, then set path: the other way round, the memset would wipe the pointer. The
    // literal has static storage, so the caller has nothing to free.
    std::memset(record, 0, sizeof *record);
    record->path = "";
  }
  return -1;
}

char *_nox_SafeStrCopy(char * /*destination*/, const char * /*source*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

// Just the low four bits of recordLevel are kept: 3 stays 3, 0x13 also becomes 3, and 16 becomes
// 0. recordFlags is stored whole, while format and args are not used.
LogRecord::LogRecord(const char * /*format*/, va_list /*args*/, int recordLevel,
                     const LogSite & /*site*/, uint8_t recordFlags)
    : seconds(0),
      milliseconds(0),
      timezone(0),
      dstflag(0),
      timeValid(0),
      level(static_cast<uint8_t>(recordLevel & 0xF)),
      flags(recordFlags),
      message(text),
      line(text),
      text(),
      textPointer(nullptr) {
  NOX_NOT_AVAILABLE();
}

// The constructor sets textPointer to null and this call does not build a text, so callers must be
// ready for null.
const char *LogRecord::Text() const {
  NOX_NOT_AVAILABLE();
  return textPointer;
}

namespace {

// Route is not used in the body; it serves to make a separate function for each table slot. They
// report the table's name, so all eight share one line on standard error.
template <int Route>
int PendingRoute(const char * /*hostName*/, const LogSite * /*site*/, LogRecord * /*record*/) {
  nox_internal::NotAvailable("s_LvlLogRoutes");
  return -1;
}

}  // namespace

// Indexes 0 to 7 each hold a function, so an entry in that range needs no null test before the
// call.
const nox_LogRoute_t s_LvlLogRoutes[8] = {PendingRoute<0>, PendingRoute<1>, PendingRoute<2>,
                                          PendingRoute<3>, PendingRoute<4>, PendingRoute<5>,
                                          PendingRoute<6>, PendingRoute<7>};

int s_LogFilterLevel(const char * /*moduleTag*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

LogJudge *s_LogJudge() {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

void s_LogJudgeStop(bool /*shutDown*/) { NOX_NOT_AVAILABLE(); }






