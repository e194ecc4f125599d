// The PostScript pieces shared by every key that writes feature code: keyword tags in an
// invocation replaced by a value, values escaped for a PostScript string, and code wrapped in a
// "%%BeginFeature:" block. Each comes in a narrow form (bytes in the PPD's code page) and a wide
// form (UTF-16).
#pragma once

#include "w32types.h"

class CKeySetting;

// Copies the template into buffer with every tag "<" keyword ">" replaced by the value
// (escaped by EscapePSString when escape is set; an empty or null value is never escaped).
// Answers the characters the result needs with its terminator, the same count whether or not a
// buffer is given; 0 for a null keyword or template, or when the buffer is too small (with an
// escaped value the count may exceed what is written by one per tag). The keyword is compared
// exactly, letter case included. The setting is the key asking; it does not change the result.
DWORD ReplaceTags(const CKeySetting* setting, const char* keyword, const char* value, const char* templ,
                char* buffer, DWORD capacity, bool escape);
DWORD ReplaceTags(const CKeySetting* setting, const WCHAR* keyword, const WCHAR* value, const WCHAR* templ,
                WCHAR* buffer, DWORD capacity, bool escape);

// The value as the body of a PostScript string: printable ASCII stays, the parentheses, the
// backslash and every other byte become a backslash and three octal digits. Without a buffer
// answers the characters needed with the terminator. With one, writes what fits and always
// terminates: answers the characters written plus one when all of it fitted, else the capacity.
// The wide form escapes the bytes of the value in the thread's ANSI code page (UTF-8 when the
// value starts with a byte order mark), one byte per wide character.
DWORD EscapePSString(const char* value, char* buffer, DWORD capacity);
DWORD EscapePSString(const WCHAR* value, WCHAR* buffer, DWORD capacity);

// The feature block: "%%BeginFeature: " keyword, a space, value, CR LF, two spaces, the code
// (or "%%EmptyOption" for an empty or null code), CR LF, "%%EndFeature", CR LF. Answers the
// characters written with the terminator; without a buffer, or when the capacity is below the
// estimate, answers the estimate (never less than the need) and writes nothing. 0 for a null or
// empty keyword or a null value.
DWORD WriteFeature(const CKeySetting* setting, const char* keyword, const char* value, const char* code,
                 char* buffer, DWORD capacity);
DWORD WriteFeature(const CKeySetting* setting, const WCHAR* keyword, const WCHAR* value, const WCHAR* code,
                 WCHAR* buffer, DWORD capacity);
