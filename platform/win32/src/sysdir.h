// The machine root's system folder, for the library search and the system programs.
#pragma once

#include <string>

namespace w32 {

// "<root>/system", made (0755) on first use in the process, with the system programs, libw32.so and
// libw32psui.so of this process's build in it: links only into a build whose every folder is root's
// (or this user's) and closed to other users, no sticky folder excepted; else fresh copies of this
// user's own (sysdir.cpp).
// Empty when it cannot be made (the last error then says why).
std::string SystemFolder();

}  // namespace w32
