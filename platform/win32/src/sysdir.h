// The machine root's system folder, for the library search and the system programs.
#pragma once

#include <string>

namespace w32 {

// "<root>/system", made (0755) with its links to the system programs on first use in the
// process; empty when it cannot be made (the last error then says why).
std::string SystemFolder();

}  // namespace w32
