// What every use of the dns_sd compatibility library needs first.
#pragma once

// Readies the compatibility library once per process:
// - it warns on standard error at its first call unless AVAHI_COMPAT_NOWARN is set, so that is
//   set (a value already there is kept);
// - every block it allocates comes zeroed. The library leaves some fields of each reference
//   unset (the callbacks of the kinds of request it is not), and reads them all when the daemon
//   goes away: with memory that a freed reference left behind, it would call a stale or junk
//   pointer in place of the request's own callback.
void PrepareCompatibilityLibrary();
