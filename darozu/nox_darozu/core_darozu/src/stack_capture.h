// The capture library libnoxdbg.so, beside the library itself: the two procedures the stack and
// address texts are delegated to, bound while the tasking state exists.
#pragma once

#include <stdint.h>

#include "nox_export.h"

// Its procedures as called: (the calling thread's register context or NULL, its thread handle,
// frame array, maximum frames, frames to skip) and (code address, text buffer, buffer size).
typedef void (*nox_GetStackProc_t)(const void *context, void *thread, void **frames, int maxFrames, int skip);
typedef void (*nox_AddrToBufProc_t)(const void *address, char *buffer, int size);

namespace _nox {

// Loads libnoxdbg.so from the folder of libnox_darozu.so (and nowhere else) and binds its two
// procedures; without it both stay NULL. Unbind clears them and lets the library go.
NOX_API void BindCaptureLibrary();
NOX_API void UnbindCaptureLibrary();
// True while the procedures are bound.
NOX_API bool CaptureLibraryBound();

// Reads one byte at an address without faulting: false when the address cannot be read.
bool ProbeByte(const void *address, uint8_t *value);

}  // namespace _nox
