// The one guard of the library's exported calls: whatever a call's body throws (a standard
// container or an allocation that cannot get its memory, a client's procedure that throws) ends
// there, as the call's own failure value, and never crosses into a caller that knows only the C
// results. A call wraps its body once:
//
//   int nox_Thing(...) {
//     return _nox::GuardEntry(-1, [&] { ... });
//   }
//
// A call that reports what stopped it passes a report as well; it is told whether the failure was
// an allocation, and reports under the call's own unit and line:
//
//   return _nox::GuardEntry(-1, [&] { ... }, [](bool outOfMemory) { PROC_ASSERT("..."); });
//
// A thread being cancelled goes on unwinding through the guard.
#pragma once

#include <cxxabi.h>

#include <new>
#include <utility>

namespace _nox {

// True when what is being handled is a failed allocation. Called inside a handler only.
inline bool CaughtOutOfMemory() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs body and answers its result, or failure when it throws; report(outOfMemory) is called first.
template <typename Result, typename Body, typename Report>
Result GuardEntry(Result failure, Body &&body, Report &&report) {
  try {
    return std::forward<Body>(body)();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    std::forward<Report>(report)(CaughtOutOfMemory());
    return failure;
  }
}

// Runs body and answers its result, or failure when it throws.
template <typename Result, typename Body>
Result GuardEntry(Result failure, Body &&body) {
  return GuardEntry(std::move(failure), std::forward<Body>(body), [](bool) {});
}

}  // namespace _nox
