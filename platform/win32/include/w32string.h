// Wide (UTF-16) string functions and the printf family with the Windows rules.
//
// Formatting follows the Windows run time: in a wide format %s and %c take wide (WCHAR)
// arguments and %S, %C take narrow ones; in a narrow format it is the other way round.
// %hs/%hc always mean narrow, %ls/%lc/%ws/%wc always wide. Narrow text is taken as UTF-8
// when it meets wide text. Integer sizes are those of Windows: "l" is 32-bit, "ll", "I64",
// "I", "z", "j" and "t" are 64-bit, "I32" is 32-bit. A null string prints "(null)". A
// precision on text counts units of the argument and never cuts a character in two.
// %n is refused (the call fails). The *_s functions never abort: a null or too small
// buffer, a null format or a bad conversion give -1 and leave the buffer empty.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "w32types.h"

W32_BEGIN_DECLS

int WINAPI lstrlenW(LPCWSTR text);
LPWSTR WINAPI lstrcpyW(LPWSTR destination, LPCWSTR source);
// Copies at most count - 1 units and always terminates (when count > 0).
LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source, int count);
LPWSTR WINAPI lstrcatW(LPWSTR destination, LPCWSTR source);
// Ordinal comparisons by code unit; the "i" form compares the upper-case forms.
// The result is -1, 0 or 1; a null text sorts before any other.
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);

// Formats into a buffer that holds at most 1024 units with the terminator; longer
// results are cut. Returns the units stored without the terminator.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);


// Units (bytes) the formatted text needs, without the terminator; -1 for a bad format.
// The argument list is not consumed: the caller may pass it again to the printing call.
int _vscwprintf(const WCHAR* format, va_list args);
int _vscprintf(const char* format, va_list args);

// Bounded printing: size counts units (bytes) including the terminator. Returns the
// units written without the terminator, or -1 (buffer emptied) when the text does not
// fit or cannot be formatted.
int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...);
int sprintf_s(char* buffer, size_t size, const char* format, ...);

// Unicode simple upper-case mapping of one UTF-16 unit (surrogates are left alone).
WCHAR w32_towupper(WCHAR c);

// Number reading as the C run time's wcstol and wcstod do on Windows: leading white
// space, an optional sign, then the longest number the base allows; *end (when given)
// points behind it, or at the text when there is no number. wcstol's result is a
// Windows long (32-bit) and saturates at its limits; wcstod reads '.' as the decimal
// point whatever the process locale.
LONG w32_wcstol(const WCHAR* text, WCHAR** end, int base);
double w32_wcstod(const WCHAR* text, WCHAR** end);

W32_END_DECLS
