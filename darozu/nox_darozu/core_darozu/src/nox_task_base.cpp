// The small services of the tasking unit that need no task record: sleeping, the thread and
// process ids, the per-thread report text and the texts of system error codes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nox_task.h"
#include "win32.h"
#if __has_include("winbase.h")
#include "winbase.h"
#define NOX_HAVE_FORMAT_MESSAGE 1
#endif

namespace {

// Reports must be formatted without allocating, on any thread, also inside another report: each
// thread formats into an area of its own. (A task record will hold this area once tasks exist.)
thread_local char t_assertText[NOX_TASK_TEXT_SIZE];

#ifdef NOX_HAVE_FORMAT_MESSAGE
constexpr DWORD kUserDefaultLanguage = 0x400;
#endif

}  // namespace

void nox_TaskSleep(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t nox_GetCurrentThreadID(void) { return GetCurrentThreadId(); }

uint32_t nox_GetCurrentProcessID(void) { return GetCurrentProcessId(); }

const char *nox_AssertStr(const char *format, ...) {
  if (format == nullptr) {
    t_assertText[0] = '\0';
    return t_assertText;
  }
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(t_assertText, sizeof t_assertText, format, args);
  va_end(args);
  if (n < 0) t_assertText[0] = '\0';
  return t_assertText;
}

const char *nox_OsErrTextEx(uint32_t code, const char *prefix, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return prefix;
  // The code is printed as the signed 32-bit number it is on the system that defines it.
  int n = std::snprintf(buffer, static_cast<size_t>(size), "%scode %li:", prefix ? prefix : "",
                        static_cast<long>(static_cast<int32_t>(code)));
  if (n < 0 || n >= size) return prefix;
  char *text = buffer + n;
  *text = '\0';
#ifdef NOX_HAVE_FORMAT_MESSAGE
  DWORD written = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, kUserDefaultLanguage, text,
                                 static_cast<DWORD>(size - n), nullptr);
  if (written == 0) {
    *text = '\0';
  } else if (char *cr = std::strrchr(text, '\r')) {
    *cr = '\0';
  }
#endif
  return buffer;
}

const char *nox_OsErrText(const char *prefix, int size, char *buffer) {
  return nox_OsErrTextEx(GetLastError(), prefix, buffer, size);
}
