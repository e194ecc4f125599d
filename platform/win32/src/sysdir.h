// The machine root's system folder, for the library search and the system programs.
#pragma once

#include <string>

namespace w32 {

// "<root>/system", made (0755) on first use in the process, with the system programs, libw32.so and
// libw32psui.so of this process's build in it: links when the judge passes the build without
// W32_TRUSTED_CODE, fresh copies of this user's own when only that setting trusts it (sysdir.cpp).
// Empty when it cannot be made (the last error then says why).
std::string SystemFolder();

}  // namespace w32
