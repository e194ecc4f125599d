// The memory manager over its default methods beside malloc/free, on random workloads of 1M
// operations (8 to 64 bytes; 64 bytes to 64 KiB). Both sides run in turns over several rounds;
// each row prints the median time ratio with its spread. Goal: at most 1.3x malloc's time. One
// more row, without a goal, has malloc ask for each block's header as well. Times are the
// processor time of the benchmark's thread.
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

// extra: bytes the malloc side asks for beyond each block's size (the manager's header, for the
// row that shows what its header costs apart from its own work).
double Run(bool manager, int minSize, int maxSize, uint32_t slots, uint32_t seed, size_t extra = 0) {
  std::mt19937 rng(seed);
  std::vector<void *> p(slots, nullptr);
  nox_MemMgr_t *m = manager ? nox_MemMgrCreate(nullptr, nullptr, nullptr) : nullptr;
  auto t0 = BenchRounds::ThreadCpuClock::now();
  for (int i = 0; i < 1000000; ++i) {
    uint32_t slot = rng() % slots;
    if (p[slot] != nullptr) {
      if (manager) nox_MemMgrFree(m, p[slot]);
      else free(p[slot]);
      p[slot] = nullptr;
    } else {
      int size = minSize + static_cast<int>(rng() % static_cast<uint32_t>(maxSize - minSize + 1));
      p[slot] = manager ? nox_MemMgrRealloc(m, nullptr, size, 0) : malloc(static_cast<size_t>(size) + extra);
      *static_cast<char *>(p[slot]) = 1;
    }
  }
  double seconds = std::chrono::duration<double>(BenchRounds::ThreadCpuClock::now() - t0).count();
  for (void *b : p)
    if (b != nullptr) {
      if (manager) nox_MemMgrFree(m, b);
      else free(b);
    }
  if (manager) nox_MemMgrDestroy(m, 0);
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  struct {
    const char *name;
    int minSize, maxSize;
    uint32_t slots;
  } loads[] = {{"8..64 bytes", 8, 64, 20000}, {"64 bytes..64 KiB", 64, 65536, 2000}};
  for (auto &l : loads) {
    BenchRounds::Row(std::string(l.name) + " (manager / malloc)", [&] { return Run(true, l.minSize, l.maxSize, l.slots, 7); },
                     [&] { return Run(false, l.minSize, l.maxSize, l.slots, 7); }, "ms", 1e3, BenchRounds::AtMost(1.3));
  }
  // Each block of the manager carries its header: the same row with malloc asked for the header's
  // bytes too, so that both sides hold blocks of the same sizes.
  const size_t header = sizeof(nox_MemMgrBlockHdr_t);
  BenchRounds::Print("8..64 bytes, malloc asked for header + size too",
                     BenchRounds::Compare([&] { return Run(true, 8, 64, 20000, 7); },
                                          [&] { return Run(false, 8, 64, 20000, 7, header); }),
                     "ms", 1e3);
  return 0;
}
