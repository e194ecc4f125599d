// The one guard of the exported entries of the layers without exceptions (plug-ins, port
// monitor): whatever a standard container, an allocation or a lock throws inside an entry ends
// there, as the entry's own failure value, and never crosses the C or COM boundary into the
// spooler or the driver core. Each entry wraps its body once:
//
//   extern "C" BOOL WINAPI Nx_OpenPort(...) {
//       return GuardBool("Nx_OpenPort", [&] { ... });
//   }
//
// A failed allocation becomes "out of memory" (E_OUTOFMEMORY, ERROR_NOT_ENOUGH_MEMORY), anything
// else an internal error (E_UNEXPECTED, ERROR_INTERNAL_ERROR); both are traced with the entry's
// name and what was caught.
#pragma once

#include "win32.h"

#include <cxxabi.h>

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#ifndef ERROR_INTERNAL_ERROR
#define ERROR_INTERNAL_ERROR 1359L
#endif

namespace EntryGuardDetail {

// Traces what reached the entry and answers its Win32 error. Called inside a handler only.
inline DWORD Fault(const char* entry) noexcept {
    DWORD error = ERROR_INTERNAL_ERROR;
    const char* what = "unknown exception";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        what = "out of memory";
    } catch (const std::exception& caught) {
        what = caught.what();
    } catch (...) {
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s: stopped at the entry: %s\n", entry ? entry : "entry", what);
    OutputDebugStringA(line);
    return error;
}

}  // namespace EntryGuardDetail

// Runs body and answers its result, or failure with the last error set when it throws.
template <typename Result, typename Body>
Result GuardEntry(const char* entry, Result failure, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;  // a thread being cancelled must go on unwinding
    } catch (...) {
        SetLastError(EntryGuardDetail::Fault(entry));
        return failure;
    }
}

// BOOL entries: FALSE with ERROR_NOT_ENOUGH_MEMORY or ERROR_INTERNAL_ERROR as the last error.
template <typename Body>
BOOL GuardBool(const char* entry, Body&& body) {
    return GuardEntry<BOOL>(entry, FALSE, std::forward<Body>(body));
}

// Entries that answer a pointer or handle: null, with the last error set as for GuardBool.
template <typename Pointer, typename Body>
Pointer GuardPointer(const char* entry, Body&& body) {
    return GuardEntry<Pointer>(entry, nullptr, std::forward<Body>(body));
}

// int entries: -1, with the last error set as for GuardBool.
template <typename Body>
int GuardInt(const char* entry, Body&& body) {
    return GuardEntry<int>(entry, -1, std::forward<Body>(body));
}

// Entries that answer a Win32 error code: the code itself (ERROR_NOT_ENOUGH_MEMORY or
// ERROR_INTERNAL_ERROR), also set as the last error.
template <typename Body>
DWORD GuardError(const char* entry, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        const DWORD error = EntryGuardDetail::Fault(entry);
        SetLastError(error);
        return error;
    }
}

// HRESULT entries: E_OUTOFMEMORY for a failed allocation, E_UNEXPECTED for anything else.
template <typename Body>
HRESULT GuardHResult(const char* entry, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return EntryGuardDetail::Fault(entry) == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_UNEXPECTED;
    }
}

// Entries without a result: what is caught is traced and set as the last error.
template <typename Body>
void GuardVoid(const char* entry, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        SetLastError(EntryGuardDetail::Fault(entry));
    }
}
