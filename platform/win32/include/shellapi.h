// Splitting a command line into arguments.
#pragma once

#include "w32types.h"

W32_BEGIN_DECLS

// Splits by the Windows rules: the program name (first argument) ends at the next quote when it
// starts with one, else at the first white space, with no escapes; later arguments are separated
// by blanks and tabs outside quotes, 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part, 2n+1 backslashes before a quote give n backslashes and a
// literal quote, other backslashes are literal, and two quotes inside a quoted part give a
// literal quote and close it. Leading white space makes the first argument empty; an empty line
// gives the path of the running program. The result is one block, freed with LocalFree.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

W32_END_DECLS
