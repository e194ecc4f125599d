// Code-page conversion between UTF-16 and multibyte text.
//
// Code pages: 65001 (UTF-8, strict), 1250, 1251, 1252, 1254, 932, 936 and 950. CP_ACP and
// CP_THREAD_ACP name the ANSI code page: 1252 unless the environment variable W32_ACP
// names another supported page (read once), and changeable per thread with
// W32SetThreadAnsiCodePage. Without MB_ERR_INVALID_CHARS, invalid UTF-8 becomes U+FFFD
// and an invalid double-byte sequence U+30FB; characters that a code page lacks become
// its default character ('?' unless one is given) without best-fit approximations.
#pragma once

#include "w32types.h"

typedef DWORD LCTYPE;

#define CP_ACP 0
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004

W32_BEGIN_DECLS

// sourceLength -1: the text up to and including its terminator (which is then counted
// in the result). outputSize 0: only measure. Failure gives 0 with the last error set
// (ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION, ERROR_INVALID_PARAMETER for
// bad arguments or an unknown code page, ERROR_INVALID_FLAGS).
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR output,
                               int outputSize);
// defaultChar and usedDefaultChar must be null for UTF-8.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR output,
                               int outputSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// The ANSI code page of the calling thread.
UINT WINAPI GetACP(void);

// Only LOCALE_IDEFAULTANSICODEPAGE is answered, as decimal text, for languages whose
// ANSI code page is one of the supported pages. Returns the units written with the
// terminator, or the units needed when size is 0.
int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);

// Substitute extension: sets the calling thread's ANSI code page (0 or 3: back to the
// default). FALSE with ERROR_INVALID_PARAMETER for an unsupported code page.
BOOL WINAPI W32SetThreadAnsiCodePage(UINT codePage);

W32_END_DECLS

// --- user interface language ------------------------------------------------------------------

#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3FF)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)

W32_BEGIN_DECLS

// The user's language, from the locale of the environment (LC_ALL, LC_MESSAGES, then LANG, as
// read at each call: "de_DE.UTF-8" is 0x0407); US English for "C", "POSIX" and names not known.
LANGID WINAPI GetUserDefaultUILanguage(void);
// Each thread's language for the resources it finds; it follows the user's until set. Setting 0
// makes it follow the user's again. The result is the thread's language now.
LANGID WINAPI SetThreadUILanguage(LANGID LangId);
LANGID WINAPI GetThreadUILanguage(void);

W32_END_DECLS
