// Message texts of error codes (FormatMessage).
//
// The system's texts are our own English sentences, one for every error code the substitute
// sets (and the FACILITY_WIN32 HRESULT of each, 0x8007xxxx); every language whose primary part
// is neutral or English reads them, any other gives ERROR_RESOURCE_LANG_NOT_FOUND. A system text
// ends with "\r\n", as on Windows, so callers that cut at the last carriage return get the
// sentence alone. A code without a text fails with ERROR_MR_MID_NOT_FOUND.
//
// Inserts (unless FORMAT_MESSAGE_IGNORE_INSERTS, which copies them unchanged): %1 to %99, each
// optionally with a printf conversion between exclamation marks (%1!d!, %2!08X!, %3!S!); the
// default is !s!. Conversions follow the Windows rules of w32string.h (in the narrow call %s is
// a narrow text and %S a wide one, the other way round in the wide call; "l" is 32-bit, "I64"
// and "ll" 64-bit). Arguments are read as pointer-sized values, in order up to the highest
// insert, from the va_list the caller points to or, with FORMAT_MESSAGE_ARGUMENT_ARRAY, from an
// array of DWORD_PTR; floating-point conversions and "*" widths are refused
// (ERROR_INVALID_PARAMETER). Escapes: %0 ends the message without its line end, %n a line end
// ("\r\n"), %r a carriage return, %t a tab, %b and "% " a blank, %. %! %% the character itself.
//
// Line width (the low byte of the flags): 0 keeps the text's line ends; any other value,
// FORMAT_MESSAGE_MAX_WIDTH_MASK included, turns each line end of the text into one blank and
// keeps only the %n ones (no wrapping is done).
//
// FORMAT_MESSAGE_ALLOCATE_BUFFER: lpBuffer is taken as a pointer to a text pointer that
// receives a block of at least nSize characters, freed with LocalFree. Without it nSize is the
// buffer's size in characters, terminator included; a text that does not fit fails with
// ERROR_INSUFFICIENT_BUFFER. The result is the characters stored without the terminator, 0 on
// failure. Modules carry no message tables here: FORMAT_MESSAGE_FROM_HMODULE finds nothing
// (ERROR_RESOURCE_TYPE_NOT_FOUND) unless FORMAT_MESSAGE_FROM_SYSTEM is given too.
#pragma once

#include <cstdarg>

#include "w32types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_SYSTEM_DEFAULT 0x0800
#define LANG_USER_DEFAULT 0x0400

#define ERROR_MR_MID_NOT_FOUND 317L

W32_BEGIN_DECLS

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments);
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments);

W32_END_DECLS

/* ---- Computer name ------------------------------------------------------------------------ */

// The machine's name as NetBIOS gives it: the host name up to its first '.', in upper case, at
// most MAX_COMPUTERNAME_LENGTH characters. *nSize is the buffer's size in characters on entry;
// on success the name's length, on ERROR_BUFFER_OVERFLOW the size needed with the terminator.
#define MAX_COMPUTERNAME_LENGTH 15
#define ERROR_BUFFER_OVERFLOW 111L

W32_BEGIN_DECLS
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
W32_END_DECLS
