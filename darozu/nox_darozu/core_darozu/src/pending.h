// For the exported names whose families are not built yet: each answers its family's failure
// value, never a silent success. NOX_NOT_AVAILABLE sets last error 120 (not implemented) and,
// the first time that name is called in the process, writes
// "nox_darozu: <name> is not available yet" to standard error.
#pragma once

namespace nox_internal {

void NotAvailable(const char *name);

}  // namespace nox_internal

#define NOX_NOT_AVAILABLE() ::nox_internal::NotAvailable(__func__)
