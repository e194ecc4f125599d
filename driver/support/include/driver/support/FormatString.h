// Hexadecimal decoding and printf-style formatting into caller buffers, new buffers (freed
// by the caller with delete[]) or standard strings. Formats follow the Windows rules: in a
// wide format %s takes a wide text and %S a narrow one, in a narrow format the reverse.
#pragma once

#include "win32.h"

#include <cstdarg>
#include <string>

// Decodes pairs of hexadecimal digits into bytes; a last single digit is ignored and the
// digits are not validated. Without a buffer, answers the number of bytes the text needs;
// a buffer smaller than that gives 0 and stays untouched; else the number of bytes written.
DWORD HexToBytes(const WCHAR* text, BYTE* buffer, DWORD size);

// Bounded printing into the caller's buffer (size in units / bytes). The answer counts the
// terminator: the units written, or with a null buffer the size needed; 0 when the format
// is null or printing failed.
int SafePrintfW(WCHAR* buffer, size_t size, const WCHAR* format, ...);
int SafePrintfA(char* buffer, size_t size, const char* format, ...);

// A new text sized to fit; null for a null format or on failure. An empty result is an
// empty buffer.
WCHAR* FormatString(const WCHAR* format, ...);
WCHAR* FormatStringV(const WCHAR* format, va_list args);
char* FormatStringVA(const char* format, va_list args);

// As FormatStringVA, except that an empty result gives null rather than an empty buffer.
char* FormatStringA(const char* format, ...);

// The formatted text by value; empty for a null format or a failed print.
std::string StringPrintf(const char* format, ...);
