// Block-heap raw blocks beside malloc/free of the same size: 1M random operations with up to
// 20,000 blocks live, blocks of 256, 1024 and 4096 bytes. Both sides run in turns over several
// rounds (a fresh heap each round); each row prints the median time ratio with its spread.
// Goal: at most malloc's time. Times are the processor time of the benchmark's thread.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <random>
#include <vector>

#include "nox_darozu.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

double Run(nox_BlockHeap_t *heap, uint32_t blockSize) {
  auto allocRaw = heap ? reinterpret_cast<nox_BlockHeapAllocRawBlock_t>(nox_BlockHeapQuery(heap, 2)) : nullptr;
  auto freeRaw = heap ? reinterpret_cast<nox_BlockHeapFreeRawBlock_t>(nox_BlockHeapQuery(heap, 3)) : nullptr;
  std::mt19937 rng(11);
  const uint32_t slots = 20000;
  std::vector<void *> p(slots, nullptr);
  auto t0 = BenchRounds::ThreadCpuClock::now();
  for (int i = 0; i < 1000000; ++i) {
    uint32_t slot = rng() % slots;
    if (p[slot] != nullptr) {
      if (heap) freeRaw(heap, p[slot]);
      else free(p[slot]);
      p[slot] = nullptr;
    } else {
      p[slot] = heap ? allocRaw(heap) : malloc(blockSize);
      *static_cast<char *>(p[slot]) = 1;
    }
  }
  double seconds = std::chrono::duration<double>(BenchRounds::ThreadCpuClock::now() - t0).count();
  for (void *b : p)
    if (b != nullptr) {
      if (heap) freeRaw(heap, b);
      else free(b);
    }
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  for (uint32_t block : {256u, 1024u, 4096u}) {
    auto ours = [block] {
      nox_BlockHeapParams_t params{nullptr, block, 0, 0, 4, 0, 0};
      nox_BlockHeap_t *heap = nox_BlockHeapCreate(&params);
      double seconds = Run(heap, block);
      nox_BlockHeapDestroy(heap, 0);
      return seconds;
    };
    BenchRounds::Row("raw blocks of " + std::to_string(block) + " bytes (block heap / malloc)", ours,
                     [block] { return Run(nullptr, block); }, "ms", 1e3, BenchRounds::AtMost(1.0));
  }
  return 0;
}
