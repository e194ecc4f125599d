// CPU information and affinity masks, not built yet: empty answers and refusals (pending.h).
#include "nox_darozu.h"
#include "pending.h"

int nox_CPUID(nox_CPUID_t * /*record*/) {
  NOX_NOT_AVAILABLE();
  return -1;
}

uint64_t nox_CPUGetInfo(unsigned /*index*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint64_t nox_CPUsGetAllowedMask(void) {
  NOX_NOT_AVAILABLE();
  return 0;
}

uint64_t nox_CPUsGetAllowedMaskEx(int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_CPUsSetAllowedMask(uint64_t /*mask*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}

int nox_CPUsSetAllowedMaskEx(uint64_t /*mask*/, int /*flags*/) {
  NOX_NOT_AVAILABLE();
  return 0;
}
