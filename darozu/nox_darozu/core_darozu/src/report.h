// Inside the library: the log configuration that the Core Utils module keeps, the pieces of the
// log that the Core Utils module and the Varu-Ved Log module call, and the report thresholds.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "nox_internals.h"
#include "nox_varuved.h"

namespace nox_internal {

// Writes one plain report line "nox_darozu: <LEVEL> <file>(<line>): <message>" in a single
// write, without allocating; always returns 0. Used where the log itself cannot be reached.
int WriteReport(int level, int line, const char *file, const char *message);

// The Core Utils module's log variables. Single words, read without a lock: a change is seen by
// the next record.
struct LogConfig {
  uint8_t started;           // between the start news and the stop news
  uint8_t fieldTest;         // field-test mode
  int32_t overallMinimum;    // the smaller of outputMinimum and fileMinimum
  int32_t outputMinimum;     // debugger, standard error and client output
  int32_t warnLogMinimum;    // alert log
  int32_t fileMinimum;       // Varu-Ved log file
  uint8_t noSysEvtOutput;    // no debugger, standard error or client output for level 7
  uint8_t sysEvtToAlertLog;  // level-7 records go to the alert log
  uint8_t outputFlags;       // 1 copy to the debugger, 2 copy to standard error
  uint8_t outputMode;        // 4 while a client output procedure is installed
  nox_LogOutputProc_t outputProc;
  uint8_t sysEvtEquivalent;  // client byte 69 as last seen
  uint8_t callStackUnloaded;  // news 0x1000002 arrived
  char hostName[64];
  char executableName[64];
  char extension[6];
  char instanceSuffix[6];
  uint32_t processId;
  char prefix[71];          // "host/program<suffix>: "
  char callStackNote[39];
  // The Varu-Ved log file.
  nox_VaruVedLog_t *log;
  uint8_t fileOpen;
  uint32_t autoflushLevel;
  int32_t linesWritten;
  char logPath[260];
};

LogConfig &Log();

// Recomputes overallMinimum and sysEvtToAlertLog after outputMinimum, fileMinimum,
// warnLogMinimum or the client's SYS_EVT level changed.
void LogRecompute();
// Installs the client's output procedure (internal parameter -0x7FF4); NULL puts the default back.
void LogSetOutputProc(nox_LogOutputProc_t proc);
// The default output procedure: the record's message on standard error.
int LogDefaultOutputProc(intptr_t cookie, const LogSite *site, const LogRecord *record);
// For the Core Utils constructor: default context, process identity, the filter, the prefix.
void LogConstruct();
// The log part of the Core Utils news procedure: start, 0x1000002 and stop; 0.
int32_t LogCoreUtilsNews(uint32_t newsType);
// The default context of every record the entry points make.
const LogSite &LogDefaultSite();
// Builds a record and delivers it through the member for its level; the member's result.
int LogEmit(const char *format, va_list args, int level, const LogSite &site, uint8_t flags);

// The Varu-Ved log file: one line (its number, or -1), and the Varu-Ved Log module's news.
int VaruVedLogWrite(int level, const char *text);

// The report thresholds of the client settings, with their defaults where the settings are not
// there yet or hold 0.
struct ReportThresholds {
  unsigned tryMin;      // byte 55
  unsigned alertMin;    // byte 56
  unsigned fatalMin;    // byte 57
  unsigned crashMin;    // byte 58
  unsigned errorLogMin;  // byte 59
  unsigned sysEvtEquivalent;  // byte 69
  unsigned exitMin;     // byte 70
  unsigned exitSkipFw;  // byte 71
};
ReportThresholds Thresholds();

}  // namespace nox_internal

namespace nox_internal {

// The Varu-Ved Log module's pieces: the enable parameter (bytes taken, or 0), a parameter of the
// open log (false when the open log refused it), and its news procedure.
int VaruVedLogEnable(bool enable);
bool VaruVedLogOnOpenLog(int param, uint32_t value);
int32_t VaruVedLogNews(void *context, uint32_t newsType, const void *data);

}  // namespace nox_internal
