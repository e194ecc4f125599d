#pragma once

#include <string>

// The machine root that the platform layer keeps the registry, the named objects and the spool
// in: W32_ROOT, else a folder under XDG_DATA_HOME or HOME. Without any of them it falls back on
// "w32root-<uid>" in the temporary folder ($TMPDIR, else /tmp), where every user may make that
// name first. The library judges it at its first use by its one rule (W32MachineRootRefusalW
// answers that judge's verdict beforehand) and ends a process whose machine root it refuses, with
// its own line and exit code 2. QMXPrint asks first when it falls back, so that such a run ends
// with the configuration's exit code instead and says how to name a machine root of one's own.

// Why the library's judge would refuse the fallback machine root, whether it is there ("the machine
// root /tmp/w32root-1000 is refused: the folder /tmp/w32root-1000 belongs to user 1001. Set ...")
// or would have to be made where no folder can be made ("... /proc/w32root-1000 cannot be made (No
// such file or directory). Set ..."), or empty when the run does not fall back on it or may use it.
std::string FallbackRootProblem();
