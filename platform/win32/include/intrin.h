// The processor's CPUID instruction and time-stamp counter, through the compiler's intrinsics.
// With the processor override of a test child (W32_CPU_COUNT, see sysinfoapi.h), CPUID answers as
// a processor without hyper-threading whose package holds that many logical processors, so that
// what a caller works out from CPUID agrees with the processors it is shown.
#pragma once

#include "w32types.h"

#include <cpuid.h>
#include <x86intrin.h>

// The C library's header makes __cpuid a macro of its own; here it is the function below.
#undef __cpuid

W32_BEGIN_DECLS

// Applies the processor override to the registers of one CPUID answer (no change without it).
void WINAPI W32CpuidAdjust(int registers[4], int leaf, int subleaf);

W32_END_DECLS

// CPUID of leaf and subleaf with the override applied: registers EAX, EBX, ECX, EDX in that
// order. (The compiler's own __cpuidex, which this header makes visible too, executes CPUID as it
// is, without the override.)
static inline void W32Cpuidex(int registers[4], int leaf, int subleaf) {
    __cpuidex(registers, leaf, subleaf);
    W32CpuidAdjust(registers, leaf, subleaf);
}

static inline void __cpuid(int registers[4], int leaf) { W32Cpuidex(registers, leaf, 0); }
