// The descriptor heap (nox_HeapAlloc/nox_HeapFree) beside glibc's malloc/free on the same random
// workloads of 1M operations: small blocks (8 to 64 bytes) and larger ones (64 bytes to 64 KiB),
// each toggling 20,000 (2,000) slots and each with 4,096 blocks live, replaced at random. Both
// sides run in turns over several rounds; each row prints the median time ratio with its spread.
// Also the memory held per live byte after each workload, the overhead per block over 8 to 64
// bytes (in use, and taken from below), and what the heap still holds after freeing all and
// compacting. Goals: time at most 1.5x glibc's; memory at most 1.2x; overhead in use at most
// glibc's; nothing held at the end. Times are the processor time of the benchmark's thread.
#include <malloc.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "nox_darozu.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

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

// `live` blocks allocated first, then each step frees one chosen at random and allocates a new
// one in its place.
std::vector<Op> Replacing(uint32_t seed, int minSize, int maxSize, uint32_t live, size_t steps) {
  std::mt19937 rng(seed);
  auto size = [&] { return minSize + static_cast<int>(rng() % static_cast<uint32_t>(maxSize - minSize + 1)); };
  std::vector<Op> ops;
  ops.reserve(live + 2 * steps);
  for (uint32_t s = 0; s < live; ++s) ops.push_back({s, size()});
  for (size_t i = 0; i < steps; ++i) {
    uint32_t slot = rng() % live;
    ops.push_back({slot, 0});
    ops.push_back({slot, size()});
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

double Seconds(BenchRounds::ThreadCpuClock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t GlibcHeld() {
  struct mallinfo2 mi = mallinfo2();
  return mi.arena + mi.hblkhd;
}

// The live bytes at the end of a workload.
size_t LiveBytes(const std::vector<Op> &ops, uint32_t slots) {
  std::vector<int32_t> sizes(slots, 0);
  for (const Op &op : ops) sizes[op.slot] = op.size;
  size_t live = 0;
  for (int32_t s : sizes) live += static_cast<size_t>(s);
  return live;
}

// Whether the glibc side fills each block it frees as the heap does (0xFD), to show what the
// heap's fill costs apart from its search.
bool g_fillFreed = false;

// One round of glibc: the workload's time; *held (when given) the bytes its arenas grew by.
double GlibcRound(const std::vector<Op> &ops, uint32_t slots, size_t *held) {
  std::vector<int32_t> sizes(g_fillFreed ? slots : 0, 0);
  std::vector<void *> p(slots, nullptr);
  size_t before = GlibcHeld();
  auto t0 = BenchRounds::ThreadCpuClock::now();
  for (const Op &op : ops) {
    if (op.size == 0) {
      if (g_fillFreed) memset(p[op.slot], 0xFD, static_cast<size_t>(sizes[op.slot]));
      free(p[op.slot]);
      p[op.slot] = nullptr;
    } else {
      p[op.slot] = malloc(static_cast<size_t>(op.size));
      if (g_fillFreed) sizes[op.slot] = op.size;
      *static_cast<char *>(p[op.slot]) = 1;
    }
  }
  double seconds = Seconds(BenchRounds::ThreadCpuClock::now() - t0);
  if (held != nullptr) *held = GlibcHeld() - before;
  for (void *b : p) free(b);
  return seconds;
}

// One round of the heap on a fresh heap: the workload's time; *held the bytes it holds from its
// provider at the end (less its own record), *left what it holds after freeing all and compacting.
double NoxRound(const std::vector<Op> &ops, uint32_t slots, size_t *held, size_t *left) {
  std::vector<void *> p(slots, nullptr);
  std::vector<int32_t> sizes(slots, 0);
  Counting provider;
  nox_Heap_t *heap = nullptr;
  nox_HeapCreate(0, 0, &provider.provider, &heap);
  size_t record = provider.held;
  auto t0 = BenchRounds::ThreadCpuClock::now();
  for (const Op &op : ops) {
    if (op.size == 0) {
      nox_HeapFree(heap, p[op.slot], sizes[op.slot]);
      p[op.slot] = nullptr;
    } else {
      p[op.slot] = nox_HeapAlloc(heap, op.size);
      sizes[op.slot] = op.size;
      *static_cast<char *>(p[op.slot]) = 1;
    }
  }
  double seconds = Seconds(BenchRounds::ThreadCpuClock::now() - t0);
  if (held != nullptr) *held = provider.held - record;
  for (uint32_t s = 0; s < slots; ++s)
    if (p[s] != nullptr) nox_HeapFree(heap, p[s], sizes[s]);
  nox_HeapCompact(heap);
  if (left != nullptr) *left = provider.held - record;
  nox_HeapDestroy(heap);
  return seconds;
}

struct Result {
  double timeRatio;
  double glibcPerLive, noxPerLive;
  size_t noxLeft;
};

// What `measure` gives when run in a child process: one forked before any workload ran here, so
// that glibc's arenas start as fresh as the heap does. 0 when the child could not report.
template <class Measure>
size_t InFreshChild(Measure measure) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const size_t value = measure();
    ssize_t written = write(pipeEnds[1], &value, sizeof value);
    _exit(written == sizeof value ? 0 : 1);
  }
  close(pipeEnds[1]);
  size_t value = 0;
  if (child > 0 && read(pipeEnds[0], &value, sizeof value) != sizeof value) value = 0;
  close(pipeEnds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return value;
}

// What glibc's arenas hold at the end of the workload, from a fresh start.
size_t GlibcHeldFresh(const std::vector<Op> &ops, uint32_t slots) {
  return InFreshChild([&] {
    size_t held = 0;
    GlibcRound(ops, slots, &held);
    return held;
  });
}

// glibcHeld: GlibcHeldFresh of the workload, taken before any workload ran in this process.
Result Run(const char *name, const std::vector<Op> &ops, uint32_t slots, size_t glibcHeld, bool showFill = false) {
  Result r{};
  size_t live = LiveBytes(ops, slots), noxHeld = 0;
  NoxRound(ops, slots, &noxHeld, &r.noxLeft);
  r.glibcPerLive = live ? static_cast<double>(glibcHeld) / static_cast<double>(live) : 0;
  r.noxPerLive = live ? static_cast<double>(noxHeld) / static_cast<double>(live) : 0;
  BenchRounds::Rounds rounds = BenchRounds::Compare([&] { return NoxRound(ops, slots, nullptr, nullptr); },
                                                    [&] { return GlibcRound(ops, slots, nullptr); });
  r.timeRatio = BenchRounds::Median(rounds.ratios);
  BenchRounds::Print(std::string("time, ") + name + " (nox / glibc)", rounds, "ms", 1e3, BenchRounds::AtMost(1.5));
  if (showFill) {
    g_fillFreed = true;
    BenchRounds::Print(std::string("  the same, glibc filling freed blocks as the heap does"),
                       BenchRounds::Compare([&] { return NoxRound(ops, slots, nullptr, nullptr); },
                                            [&] { return GlibcRound(ops, slots, nullptr); }),
                       "ms", 1e3);
    g_fillFreed = false;
  }
  printf("  held per live byte: glibc %.3f nox %.3f ratio %.2f (goal <= 1.2) | left after compaction: %zu bytes (goal 0)\n",
         r.glibcPerLive, r.noxPerLive, r.noxPerLive / r.glibcPerLive, r.noxLeft);
  return r;
}

// Bytes in the heap's free blocks: what it holds but has not handed out (the fronts left when
// chunks are aligned, the rest of its last superblock).
size_t NoxFreeBytes(const nox_Heap_t *h) {
  size_t bytes = 0;
  for (const nox_HeapDesc_t *d = h->first; d != nullptr && d != h->tail; d = d->next)
    if ((d->addressState & 3) == nox_HEAP_FREE) bytes += (d->next->addressState & ~uintptr_t(3)) - (d->addressState & ~uintptr_t(3));
  return bytes;
}

// glibc's arenas' growth for `count` blocks of `size` bytes, from a fresh start.
size_t GlibcArenaGrowthFresh(int size, int count) {
  return InFreshChild([&] {
    std::vector<void *> p(static_cast<size_t>(count));
    const size_t before = GlibcHeld();
    for (void *&block : p) block = malloc(static_cast<size_t>(size));
    return GlibcHeld() - before;
  });
}

// The overhead per block of one size, over many blocks, less the size itself, measured two ways
// on both sides: the bytes in use (glibc's in-use chunks; everything the heap holds but its free
// blocks), and the bytes taken from below (glibc's arena growth from a fresh start; what the heap
// holds from its provider).
constexpr int kOverheadBlocks = 20000;

// glibcTaken: the glibc side's bytes taken from below per block, summed over the sizes, measured
// before any workload ran.
void Overhead(double glibcTaken) {
  const int kBlocks = kOverheadBlocks;
  double glibcUse = 0, noxUse = 0, noxTaken = 0;
  std::vector<void *> p(kBlocks);
  for (int size = 8; size <= 64; ++size) {
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kBlocks; ++i) p[i] = malloc(static_cast<size_t>(size));
    glibcUse += static_cast<double>(mallinfo2().uordblks - before) / kBlocks - size;
    for (int i = 0; i < kBlocks; ++i) free(p[i]);
    Counting provider;
    nox_Heap_t *heap = nullptr;
    nox_HeapCreate(0, 0, &provider.provider, &heap);
    size_t base = provider.held;
    for (int i = 0; i < kBlocks; ++i) p[i] = nox_HeapAlloc(heap, size);
    const size_t taken = provider.held - base;
    noxTaken += static_cast<double>(taken) / kBlocks - size;
    noxUse += static_cast<double>(taken - NoxFreeBytes(heap)) / kBlocks - size;
    for (int i = 0; i < kBlocks; ++i) nox_HeapFree(heap, p[i], size);
    nox_HeapDestroy(heap);
  }
  printf("overhead per block in use, averaged over 8..64 bytes: glibc %.2f bytes, nox %.2f bytes, ratio %.2f (goal <= 1) %s\n",
         glibcUse / 57, noxUse / 57, noxUse / glibcUse, noxUse <= glibcUse ? "met" : "MISSED");
  printf("  the same, as bytes taken from below: glibc %.2f bytes, nox %.2f bytes, ratio %.2f\n", glibcTaken / 57, noxTaken / 57,
         noxTaken / glibcTaken);
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const size_t kOps = 1000000;
  const std::vector<Op> loads[4] = {Workload(1, 8, 64, 20000, kOps), Workload(2, 64, 65536, 2000, kOps),
                                    Replacing(3, 8, 64, 4096, kOps / 2), Replacing(4, 64, 65536, 4096, kOps / 2)};
  const uint32_t slots[4] = {20000, 2000, 4096, 4096};
  size_t held[4];
  for (int i = 0; i < 4; ++i) held[i] = GlibcHeldFresh(loads[i], slots[i]);
  double glibcTaken = 0;
  for (int size = 8; size <= 64; ++size)
    glibcTaken += static_cast<double>(GlibcArenaGrowthFresh(size, kOverheadBlocks)) / kOverheadBlocks - size;
  Result small = Run("8..64 bytes", loads[0], slots[0], held[0]);
  Result large = Run("64 bytes..64 KiB", loads[1], slots[1], held[1], true);
  Run("8..64 bytes, 4,096 live, replaced", loads[2], slots[2], held[2]);
  Run("64 B..64 KiB, 4,096 live, replaced", loads[3], slots[3], held[3]);
  Overhead(glibcTaken);
  printf("goals: time ratios %.2f / %.2f (<= 1.5), memory ratios %.2f / %.2f (<= 1.2), left after compaction %zu / %zu "
         "bytes (0)\n",
         small.timeRatio, large.timeRatio, small.noxPerLive / small.glibcPerLive, large.noxPerLive / large.glibcPerLive,
         small.noxLeft, large.noxLeft);
  return 0;
}
