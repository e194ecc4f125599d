// Mappings of shared-memory files that another process may shrink under us.
//
// A page of a MAP_SHARED mapping whose file was truncated below it raises SIGBUS when touched,
// which would end the process. The regions registered here are guarded instead: a bus error
// inside one replaces the region's pages from the faulting one to its end with private zero pages
// (MAP_FIXED) and marks the region damaged, so the access that faulted, and every later one, goes
// on over zeros. Writes to those pages reach no one. A fault outside every region goes on to the
// handler that was installed before.
#pragma once

#include <signal.h>

#include <cstddef>

namespace w32::kern {

// Registers [base, base + length) (whole pages, mapped with `prot`) with the guard. False when the
// guard has no room left: the region then keeps the default behaviour.
bool GuardRegion(void* base, size_t length, int prot);
// Forgets the region that starts at `base`; call before unmapping it.
void UnguardRegion(const void* base);
// Whether the region that holds `address` lost pages to a shrunk file.
bool RegionDamaged(const void* address);
// The repair itself, for any SIGBUS handler of the library: true when the fault was inside a
// guarded region and the faulting access may be retried. Async-signal-safe.
bool RepairBusFault(const siginfo_t* info);

}  // namespace w32::kern
