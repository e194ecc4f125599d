#include "nox_report.h"

#include <cstdio>
#include <unistd.h>

#include "report.h"

const char _nox_LvlNames[151] =
    "nox_LVL_IGNORE\0nox_LVL_DEBUG\0nox_LVL_TRACE\0nox_LVL_PRINT\0nox_LVL_WARNING\0nox_LVL_ERROR\0"
    "nox_LVL_SERIOUS\0nox_LVL_SYS_EVT\0nox_LVL_FATAL\0nox_LVL_CRITICAL\0";

namespace {

constexpr int kHighestLevel = nox_LVL_CRITICAL;
constexpr int kPrefixLength = 8;  // "nox_LVL_"

// The text after "@d:" when the message begins with one, with its digit.
const char *StripPrefix(const char *message, int *level) {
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
  if (message == nullptr || level == nullptr || *level < 0 || *level > kHighestLevel) {
    nox_internal::WriteReport(nox_LVL_FATAL, __LINE__, "int_darozu", "");
    if (message == nullptr) return "";
    if (level == nullptr) return message;
  }
  return StripPrefix(message, level);
}

int nox_Assert(int line, const char *file, const char *message) {
  return nox_internal::WriteReport(nox_LVL_FATAL, line, file, message);
}

int nox_AssertWarn(int line, const char *file, const char *message) {
  int level = nox_LVL_WARNING;
  const char *text = message ? StripPrefix(message, &level) : "";
  return nox_internal::WriteReport(level, line, file, text);
}

// Until the minimum-period actions are built, a report with a period record is made every time:
// more reports than asked for, never fewer.
int nox_AssertSometimes(nox_MinPeriodic_t * /*period*/, unsigned /*periodMs*/, int level, int line,
                        const char *file, const char *message) {
  const char *text = message ? message : "";
  if (level == 0) {
    level = nox_LVL_FATAL;
    text = StripPrefix(text, &level);
  }
  return nox_internal::WriteReport(level, line, file, text);
}
