// The descriptor heap (nox_HeapAlloc/nox_HeapFree) beside glibc's malloc/free on the same random
// workloads of 1M operations: small blocks (8 to 64 bytes) and larger ones (64 bytes to 64 KiB).
// Prints the times, the memory held per live byte after each workload, the overhead per block
// over 8 to 64 bytes, what the heap still holds after freeing all and compacting, and the ratios
// against the goals (time at most 1.5x glibc's, small classes 1x; memory at most 1.2x; overhead
// at most glibc's; nothing held at the end).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "nox_darozu.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"

namespace {

struct Op {
  uint32_t slot;
  int32_t size;  // 0: free the slot
};

std::vector<Op> Workload(uint32_t seed, int minSize, int maxSize, uint32_t slots, size_t count) {
  std::mt19937 rng(seed);
  std::vector<bool> used(slots, false);
  std::vector<Op> ops;
  ops.reserve(count);
  while (ops.size() < count) {
    uint32_t slot = rng() % slots;
    if (used[slot]) {
      ops.push_back({slot, 0});
    } else {
      ops.push_back({slot, minSize + static_cast<int>(rng() % static_cast<uint32_t>(maxSize - minSize + 1))});
    }
    used[slot] = !used[slot];
  }
  return ops;
}

struct Counting {
  nox_MemProvider_t provider{&kProcs};
  size_t held = 0;
  std::map<void *, size_t> blocks;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<Counting *>(p);
    void *m = malloc(size);
    self->held += size;
    self->blocks[m] = size;
    return m;
  }
  static int Free(nox_MemProvider_t *p, void *m) {
    auto *self = reinterpret_cast<Counting *>(p);
    self->held -= self->blocks[m];
    self->blocks.erase(m);
    free(m);
    return 1;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t Counting::kProcs = {Counting::Alloc, Counting::Free};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t GlibcHeld() {
  struct mallinfo2 mi = mallinfo2();
  return mi.arena + mi.hblkhd;
}

struct Result {
  double glibcTime, noxTime;
  double glibcPerLive, noxPerLive;
  size_t noxLeft, recordSize;
};

Result Run(const char *name, const std::vector<Op> &ops, uint32_t slots) {
  Result r{};
  std::vector<void *> p(slots, nullptr);
  std::vector<int32_t> sizes(slots, 0);
  size_t before = GlibcHeld();
  auto t0 = std::chrono::steady_clock::now();
  for (const Op &op : ops) {
    if (op.size == 0) {
      free(p[op.slot]);
    } else {
      p[op.slot] = malloc(static_cast<size_t>(op.size));
      *static_cast<char *>(p[op.slot]) = 1;
    }
  }
  r.glibcTime = Seconds(std::chrono::steady_clock::now() - t0);
  size_t live = 0;
  std::vector<bool> isLive(slots, false);
  for (const Op &op : ops) {
    isLive[op.slot] = op.size != 0;
    if (op.size != 0) sizes[op.slot] = op.size;
  }
  for (uint32_t s = 0; s < slots; ++s)
    if (isLive[s]) live += static_cast<size_t>(sizes[s]);
  size_t glibcHeld = GlibcHeld() - before;
  for (uint32_t s = 0; s < slots; ++s)
    if (isLive[s]) free(p[s]);
  r.glibcPerLive = live ? static_cast<double>(glibcHeld) / static_cast<double>(live) : 0;

  Counting provider;
  nox_Heap_t *heap = nullptr;
  nox_HeapCreate(0, 0, &provider.provider, &heap);
  r.recordSize = provider.held;
  t0 = std::chrono::steady_clock::now();
  for (const Op &op : ops) {
    if (op.size == 0) {
      nox_HeapFree(heap, p[op.slot], sizes[op.slot]);
    } else {
      p[op.slot] = nox_HeapAlloc(heap, op.size);
      sizes[op.slot] = op.size;
      *static_cast<char *>(p[op.slot]) = 1;
    }
  }
  r.noxTime = Seconds(std::chrono::steady_clock::now() - t0);
  r.noxPerLive = live ? static_cast<double>(provider.held - r.recordSize) / static_cast<double>(live) : 0;
  for (uint32_t s = 0; s < slots; ++s)
    if (isLive[s]) nox_HeapFree(heap, p[s], sizes[s]);
  nox_HeapCompact(heap);
  r.noxLeft = provider.held - r.recordSize;
  nox_HeapDestroy(heap);
  printf("%-22s glibc %7.3f s  nox %7.3f s  time ratio %.2f | held per live byte: glibc %.3f nox %.3f ratio %.2f | "
         "left after compaction: %zu bytes\n",
         name, r.glibcTime, r.noxTime, r.noxTime / r.glibcTime, r.glibcPerLive, r.noxPerLive,
         r.noxPerLive / r.glibcPerLive, r.noxLeft);
  return r;
}

// Bytes held per block of one size, over many blocks, less the size itself.
void Overhead() {
  const int kBlocks = 20000;
  double glibcSum = 0, noxSum = 0;
  std::vector<void *> p(kBlocks);
  for (int size = 8; size <= 64; ++size) {
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kBlocks; ++i) p[i] = malloc(static_cast<size_t>(size));
    double g = static_cast<double>(mallinfo2().uordblks - before) / kBlocks - size;
    for (int i = 0; i < kBlocks; ++i) free(p[i]);
    Counting provider;
    nox_Heap_t *heap = nullptr;
    nox_HeapCreate(0, 0, &provider.provider, &heap);
    size_t base = provider.held;
    for (int i = 0; i < kBlocks; ++i) p[i] = nox_HeapAlloc(heap, size);
    double n = static_cast<double>(provider.held - base) / kBlocks - size;
    for (int i = 0; i < kBlocks; ++i) nox_HeapFree(heap, p[i], size);
    nox_HeapDestroy(heap);
    glibcSum += g;
    noxSum += n;
  }
  printf("overhead per block, averaged over 8..64 bytes: glibc %.2f bytes, nox %.2f bytes, ratio %.2f (goal <= 1)\n",
         glibcSum / 57, noxSum / 57, noxSum / glibcSum);
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const size_t kOps = 1000000;
  Result small = Run("8..64 bytes", Workload(1, 8, 64, 20000, kOps), 20000);
  Result large = Run("64 bytes..64 KiB", Workload(2, 64, 65536, 2000, kOps), 2000);
  Overhead();
  printf("goals: small-class time ratio %.2f (<= 1.0), general time ratio %.2f (<= 1.5), memory ratios %.2f / %.2f "
         "(<= 1.2), left after compaction %zu / %zu bytes (0)\n",
         small.noxTime / small.glibcTime, large.noxTime / large.glibcTime, small.noxPerLive / small.glibcPerLive,
         large.noxPerLive / large.glibcPerLive, small.noxLeft, large.noxLeft);
  return 0;
}
