// The C run time's Windows-only calls that the system's code makes, beside the standard C
// library of this platform.
//
// Conversions are those of this platform's C library (printf and scanf as glibc reads them,
// "l" being 64-bit), so that the compiler's format checks at the callers hold; what follows
// the Windows run time is the part the callers rely on: the case-folding comparisons and the
// bounded forms' results.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

#include "w32types.h"

// What the comparisons answer for a null text (with errno EINVAL).
#define _NLSCMPERROR 0x7FFFFFFF

W32_BEGIN_DECLS

// Compare the texts as if both were in lower case, ASCII letters only: negative, 0 or positive.
int _stricmp(const char* a, const char* b);
// The same over at most count characters.
int _strnicmp(const char* a, const char* b, size_t count);

// sscanf over at most length characters of input (a terminator before that ends the input too).
int _snscanf(const char* input, size_t length, const char* format, ...) __attribute__((format(scanf, 3, 4)));

// Formats at most count characters into buffer: the number of characters written, terminated
// when there was room for the terminator; when the text is exactly count characters long it is
// written unterminated and count is returned; when it is longer, its first count characters are
// written unterminated and the result is -1 (as it is for a format that cannot be printed). A
// null buffer with count 0 measures: the text's length.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

W32_END_DECLS

/* ---- Time and the small-block heap (support library) ---------------------------------------- */

// The time now as seconds since 1970 (32-bit) with its milliseconds; time zone minutes west of
// UTC and whether daylight saving time is in force.
struct __timeb32 {
  int32_t time;
  uint16_t millitm;
  int16_t timezone;
  int16_t dstflag;
};
typedef int32_t __time32_t;

W32_BEGIN_DECLS
void _ftime32(struct __timeb32* timeptr);
__time32_t _time32(__time32_t* destTime);
// Local time of *sourceTime into *destination: 0, or EINVAL for a null argument or a time that
// cannot be converted (the result is then all -1).
int _localtime32_s(struct tm* destination, const __time32_t* sourceTime);
// This platform's C library has no small-block heap: its threshold is 0, and setting it succeeds
// (non-zero) only for 0.
int _set_sbh_threshold(size_t threshold);
size_t _get_sbh_threshold(void);
// The C library's strftime with the Windows run time's "%#c": the long date and time in fixed
// English, "Tuesday, March 14, 1995, 12:41:29" (no leading zero on the day). Every other
// conversion is the C library's own. Callers silence -Wformat, which knows only the C library's.
size_t strftime(char* s, size_t max, const char* format, const struct tm* tm);
W32_END_DECLS

/* ---- Starting programs ------------------------------------------------------------------------ */
#include <cstdint>

// Modes of the _spawn calls; only _P_DETACH is offered.
#define _P_DETACH 4

W32_BEGIN_DECLS
// Starts the program cmdname with the arguments arg0, ... (the list ends with a null pointer),
// joined with spaces into its command line as CreateProcessW takes it, so quoted arguments
// reach it unquoted. _P_DETACH: the program runs on by itself and is reaped by this process's
// run time, never left a zombie: 0 once it started, -1 (errno set) when it could not start.
intptr_t _wspawnl(int mode, const WCHAR* cmdname, const WCHAR* arg0, ...);
W32_END_DECLS
