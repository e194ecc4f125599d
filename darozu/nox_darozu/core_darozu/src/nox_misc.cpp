/*
 * Turns a level, source position and message into a call of the report procedure that
 * `_nox_ReportProcForLvl` picks for that level. A message may carry its own level as a leading
 * "@d:", which the warning and periodic entries strip before they choose the procedure. These
 * entry points run `ReportPrologue` first. `WriteReport` is the plain sink, writing one line to
 * standard error.
 */
#include "nox_darozu.h"

#include <cstdio>
#include <unistd.h>

#include "report.h"
#include "report_route.h"

// Level n is the n-th string counted from 0, so the order is the numbering; 150 listed bytes plus
// the literal's own terminator make 151.
const char _nox_LvlNames[151] =
    "nox_LVL_IGNORE\0nox_LVL_DEBUG\0nox_LVL_TRACE\0nox_LVL_PRINT\0nox_LVL_WARNING\0nox_LVL_ERROR\0"
    "nox_LVL_SERIOUS\0nox_LVL_SYS_EVT\0nox_LVL_FATAL\0nox_LVL_CRITICAL\0";

namespace {

constexpr int kHighestLevel = nox_LVL_CRITICAL;
constexpr int kPrefixLength = 8;  // "nox_LVL_"

// The text after "@d:" when the message begins with one, with its digit.
const char *StripPrefix(const char *message, int *level) {
  // The tests run left to right and stop at a terminator, so a short message is not read past its
  // end.
  if (message[0] == '@' && message[1] >= '0' && message[1] <= '9' && message[2] == ':') {
    *level = message[1] - '0';
    return message + 3;
  }
  return message;
}

}  // namespace

namespace nox_internal {

int WriteReport(int level, int line, const char *file, const char *message) {
  char text[1024];
  int n = std::snprintf(text, sizeof text - 1, "nox_darozu: %s %s(%d): %s", _nox_LvlShortName(level),
                        file ? file : "?", line, message ? message : "");
  if (n < 0) return 0;
  // `snprintf` returns the untruncated length. A 3000-character result is cut to 1022, the text
  // that really fits, leaving room for the newline that replaces the terminator.
  if (n > static_cast<int>(sizeof text) - 2) n = sizeof text - 2;
  text[n++] = '\n';
  ssize_t written = ::write(STDERR_FILENO, text, static_cast<size_t>(n));
  (void)written;  // nowhere left to report a failure to report
  return 0;
}

}  // namespace nox_internal

const char *_nox_LvlShortName(int level) {
  if (level < 0 || level > kHighestLevel) return "???";
  const char *name = _nox_LvlNames;
  for (int i = 0; i < level; ++i) {
    while (*name) ++name;
    ++name;
  }
  return name + kPrefixLength;
}

const char *_nox_MsgLvlPrefix(const char *message, int *level) {
  // A level out of range is reported, yet the prefix is still parsed and may replace it.
  if (message == nullptr || level == nullptr || *level < 0 || *level > kHighestLevel) {
    nox_Assert(__LINE__, "int_darozu", "");
    if (message == nullptr) return "";
    if (level == nullptr) return message;
  }
  return StripPrefix(message, level);
}

int nox_Assert(int line, const char *file, const char *message) {
  nox_internal::ReportPrologue();
  return _nox_ReportProcForLvl(nox_LVL_FATAL)(nox_LVL_FATAL, line, 0, file, message ? message : "");
}

int nox_AssertWarn(int line, const char *file, const char *message) {
  nox_internal::ReportPrologue();
  int level = nox_LVL_WARNING;
  // "@5:disk" gives level 5 and "disk"; without a prefix the level stays at warning.
  const char *text = message ? StripPrefix(message, &level) : "";
  return _nox_ReportProcForLvl(static_cast<unsigned>(level))(static_cast<unsigned>(level), line, 0, file, text);
}

namespace {

struct Sometimes {
  nox_ReportProc_t proc;
  unsigned level;
  int line;
  const char *file;
  const char *message;
};

// The held-back reports are counted in the period record; the report stands for all of them.
int SometimesReport(void *argument, nox_MinPeriodic_t *record) {
  const Sometimes *s = static_cast<const Sometimes *>(argument);
  // Saturates instead of truncating: 0x100000005 becomes 0xFFFFFFFF, not 5.
  const uint32_t count = (record->count >> 32) != 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(record->count);
  return s->proc(s->level, s->line, count, s->file, s->message);
}

}  // namespace

int nox_AssertSometimes(nox_MinPeriodic_t *period, unsigned periodMs, int level, int line, const char *file,
                        const char *message) {
  nox_internal::ReportPrologue();
  const char *text = message ? message : "";
  // Level 0 lets the prefix decide, with fatal as the default; any other level leaves the text
  // unstripped.
  if (level == 0) {
    level = nox_LVL_FATAL;
    text = StripPrefix(text, &level);
  }
  const unsigned reportLevel = static_cast<unsigned>(level);
  nox_ReportProc_t proc = _nox_ReportProcForLvl(reportLevel);
  if (period == nullptr) return proc(reportLevel, line, 0, file, text);
  Sometimes s = {proc, reportLevel, line, file, text};
  if (nox_MinPeriodicAction(period, &s, SometimesReport, periodMs) == 0) return 0;
  static const char kFailed[] = "@5:nox_AssertSometimes(): nox_MinPeriodicAction() failed!";
  if (nox_LVL_ERROR < nox_internal::Thresholds().fatalMin)
    nox_AssertWarn(__LINE__, "nox_misc", kFailed);
  else
    nox_Assert(__LINE__, "nox_misc", kFailed + 3);
  return -1;
}
