// Where a report goes. Until the library's frame and log exist, a report is one line on standard
// error: "nox_darozu: <LEVEL> <file>(<line>): <message>".
#pragma once

namespace nox_internal {

// Writes one report line in a single write, without allocating; always returns 0.
int WriteReport(int level, int line, const char *file, const char *message);

}  // namespace nox_internal
