// The processor's time stamp and the scans for the nearest set bit of a bit array whose bit 0 is
// the most significant bit of word 0.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <time.h>
#endif

#include "nox_task.h"

uint64_t nox_GetTime(void) {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

// The caller guarantees a set bit in the scan's direction; nothing bounds the walk.
int nox_sb_left_(const uint32_t *words, int32_t i) {
  int32_t index = i >> 5;
  // Bit i and the bits with smaller numbers: the (i mod 32) + 1 most significant bits.
  uint32_t word = words[index] & (0xFFFFFFFFu << (31 - (i & 31)));
  while (word == 0) word = words[--index];
  return index * 32 + 31 - __builtin_ctz(word);
}

int nox_sb_right_(const uint32_t *words, int32_t i) {
  int32_t index = i >> 5;
  // Bit i and the bits with larger numbers: the 32 - (i mod 32) least significant bits.
  uint32_t word = words[index] & (0xFFFFFFFFu >> (i & 31));
  while (word == 0) word = words[++index];
  return index * 32 + __builtin_clz(word);
}
