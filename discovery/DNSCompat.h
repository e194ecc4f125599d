// What every use of the dns_sd compatibility library needs first.
#pragma once

// The library warns on standard error at its first call unless AVAHI_COMPAT_NOWARN is set;
// sets it (keeping a value that is already there) once per process.
void QuietCompatibilityWarning();
