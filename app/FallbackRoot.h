#pragma once

#include <string>

// The machine root that the platform layer keeps the registry, the named objects and the spool
// in: W32_ROOT, else a folder under XDG_DATA_HOME or HOME. Without any of them it falls back on
// "w32root-<uid>" in the temporary folder ($TMPDIR, else /tmp), where every user may write; it
// refuses that folder when another user made it, or when it is a link or no folder, and then
// ends the process at its first use with no exit code of ours. QMXPrint looks first, so that
// such a run ends with the configuration's exit code and names the folder to remove.

// Why the fallback machine root would be refused ("the machine root /tmp/w32root-1000 is a
// link: ..."), or empty when the run does not fall back on it or may use it.
std::string FallbackRootProblem();
