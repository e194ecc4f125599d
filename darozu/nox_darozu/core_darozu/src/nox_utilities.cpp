// The core's general helpers (unit nox_misc): character classes, enumeration name lists.
#include <cstring>

#include "int_darozu.h"
#include "nox_strings.h"

int nox_IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
