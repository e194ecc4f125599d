// The English sentences behind the error codes, for FormatMessage.
#pragma once

#include "w32types.h"

namespace w32 {

// The sentence for a code (without line end), or null when there is none. A FACILITY_WIN32
// HRESULT (0x8007xxxx) reads the sentence of its Win32 code.
const char* ErrorText(DWORD code);

}  // namespace w32
