// What a report does by its level (alert box, full report, log line) is not built yet: the entry
// points of nox_report.h write their line to standard error meanwhile. These names answer their
// failure value (pending.h).
#include "nox_darozu.h"
#include "pending.h"

int _nox_AlertTitleDefault(unsigned /*level*/, char * /*buffer*/, int /*size*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

nox_ReportProc_t _nox_ReportProcForLvl(unsigned /*level*/) {
  NOX_NOT_AVAILABLE();
  return nullptr;
}

int _nox_AssertDialogReport(unsigned /*level*/, int /*line*/, uint32_t /*repeatCount*/,
                            const char * /*file*/, const char * /*message*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_AlertReport(unsigned /*level*/, int /*line*/, uint32_t /*repeatCount*/,
                     const char * /*file*/, const char * /*message*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

int _nox_LogReport(unsigned /*level*/, int /*line*/, uint32_t /*repeatCount*/,
                   const char * /*file*/, const char * /*message*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}
