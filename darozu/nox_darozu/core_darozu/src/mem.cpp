// Memory managers: guarded, aligned blocks over any lower allocator, with counters and deferred
// destruction, and the two-procedure memory interface with the library's default pair.
//
// A block is [gap][header][user data], the user data placed at (or near) the end of the raw
// block that the lower allocator gave, and the header right before it. The header's guards and
// its owner let a free or resize refuse a pointer that is not this manager's, or whose header
// was overwritten.
#include <stdlib.h>
#include <string.h>

#include "mem_internal.h"
#include "nox_darozu.h"

namespace {

// Hands out memory blocks that can be checked and traced back to their manager. nox_MemMgrRealloc
// both allocates and resizes: AllocAligned gets a raw block through a lower procedure and finds
// room for header and data, then the header is written and the manager's counters grow. ReadBlock
// undoes that packing, and free, resize and the size query all depend on it, so the layout must
// change in both places together. A manager's own record and state are placed by the same routine.
// When destruction was deferred, the last free carries it out. The default pair at the end uses
// realloc and free directly, without headers.
#define MEM_REPORT(text) nox_Assert(__LINE__, "nox_mem", (text))

constexpr uint32_t kGuard = nox_MEMMGR_GUARD;
// The largest unit count that fits the header: 25 bits, what remains of 32 after the 7 low bits
// for gap and shift.
constexpr uint32_t kPackedMax = 0x1FFFFFFu;
// A unit of 1 << 10 = 1024 bytes, also the largest alignment that nox_MemMgrRealloc accepts.
constexpr uint32_t kMaxShift = 10;

using BlockHeader = nox_MemMgrBlockHdr_t;

constexpr uint32_t kHeaderAlign = alignof(BlockHeader);
constexpr uint32_t kRecordAlign = alignof(nox_MemMgr_t);

// The pointer is kept as bytes in the header, so it is copied out rather than read through a
// pointer type.
nox_MemMgr_t *OwnerOf(const BlockHeader *h) {
  nox_MemMgr_t *m;
  memcpy(&m, h->owner, sizeof m);
  return m;
}

void SetOwner(BlockHeader *h, nox_MemMgr_t *m) { memcpy(h->owner, &m, sizeof m); }

uint32_t Word(const unsigned char *p) {
  uint32_t w;
  memcpy(&w, p, sizeof w);
  return w;
}

void SetWord(unsigned char *p, uint32_t w) { memcpy(p, &w, sizeof w); }

inline bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Works only for a power of two: for 16 the mask clears the low 4 bits, so 0x1018 becomes 0x1010.
inline uintptr_t AlignDown(uintptr_t v, uint32_t a) { return v & ~static_cast<uintptr_t>(a - 1); }

// Must round exactly as AllocAligned does when it places the header, or the header of a valid
// block would be looked for at the wrong address.
BlockHeader *HeaderOf(const void *p) {
  return reinterpret_cast<BlockHeader *>(
      AlignDown(reinterpret_cast<uintptr_t>(p) - sizeof(BlockHeader), kHeaderAlign));
}

// What a block's header says, once read.
struct BlockInfo {
  BlockHeader *header;
  unsigned char *raw;
  // The size rounded up to whole units, not the one the caller asked for.
  uint32_t size;
  uint32_t shift;
  // From the raw start to the end of the user data: gap, header, padding and data. The manager's
  // total counts this figure.
  uint32_t rawLength;
  nox_MemMgr_t *owner;
  // False when a guard or the stored gap does not agree; raw and rawLength then mean nothing.
  bool intact;
};

__attribute__((always_inline)) inline BlockInfo ReadBlock(const void *p) {
  BlockInfo b{};
  b.header = HeaderOf(p);
  auto *h = reinterpret_cast<unsigned char *>(b.header);
  // Bits 0-1 hold the low bits of the gap, bit 2 says the gap is below 4, bits 3-6 hold the shift
  // and bits 7-31 the size in units of 1 << shift.
  uint32_t packed = b.header->packed;
  // A gap below 4 has no room for a word in front of the header, so the bits hold it entirely; a
  // larger one is in the word just before the header.
  uint32_t gap = (packed & 4) ? (packed & 3) : Word(h - 4);
  // Checks both header guards, the extra guard word that exists only when the gap is 8 or more,
  // and that the stored gap agrees with its two low bits.
  b.intact = b.header->guard == kGuard && b.header->guard2 == kGuard &&
             ((packed & 4) || gap < 8 || Word(h - 8) == kGuard) && ((packed & 4) || (gap & 3) == (packed & 3));
  b.raw = h - gap;
  b.shift = (packed >> 3) & 15;
  // A packed word of 284 gives shift (284 >> 3) & 15 = 3 and 284 >> 7 = 2 units, so 2 << 3 = 16
  // bytes.
  b.size = (packed >> 7) << b.shift;
  b.owner = OwnerOf(b.header);
  b.rawLength = static_cast<uint32_t>(static_cast<const unsigned char *>(p) + b.size - b.raw);
  return b;
}

// The lower procedure of an aligned placement: (its argument, the raw block obtained so far or
// NULL, the size, the mask) gives a raw block or NULL.
typedef void *(*LowerProc_t)(void *arg, void *raw, uint32_t size, uint32_t mask);

struct Placement {
  unsigned char *raw;
  unsigned char *header;
  unsigned char *user;
  uint32_t size;  // N, the raw block's size
};

// Places a header of headerSize bytes (alignment headerAlign) and size bytes of user data
// (alignment userAlign) in a raw block from the lower procedure. For an existing block (user
// given), the procedure gets its raw block and the data follow it. False, with the old block
// untouched, when the procedure fails.
__attribute__((always_inline)) inline bool AllocAligned(LowerProc_t proc, void *arg, uint32_t headerSize, uint32_t headerAlign, const BlockInfo *old,
                  const unsigned char *oldUser, uint32_t size, uint32_t userAlign, Placement *out) {
  if (!IsPowerOfTwo(headerAlign) || !IsPowerOfTwo(userAlign)) {
    MEM_REPORT("s_AllocAligned(): illegal allignment specified!");
    return false;
  }
  // The stricter of the two alignments; the lower procedure gets it as the mask step - 1, but need
  // not honour it, since the loop checks where the block landed.
  uint32_t step = headerAlign > userAlign ? headerAlign : userAlign;
  // Summed in 64 bits, so that a large size is caught by the limit test instead of wrapping to a
  // small request.
  uint64_t n = uint64_t(headerSize) + size;
  // A resize asks once for room that fits the header wherever the block lands, so that no
  // second request can fail after the data moved.
  if (old != nullptr) n += step + headerAlign;
  if (n > 0xFFFFFFFFu) return false;
  // A resize that fits in the present raw block makes no lower call; the data only move within it.
  uint64_t obtained = old != nullptr ? old->rawLength : 0;
  unsigned char *raw = old != nullptr ? old->raw : nullptr;
  // Taken before the raw block can move. The lower procedure keeps the contents at the same
  // offset, so the old data are found at the new raw address plus this.
  uint32_t oldOffset = old != nullptr ? static_cast<uint32_t>(oldUser - old->raw) : 0;
  unsigned char *user = nullptr, *header = nullptr;
  for (;;) {
    if (n > obtained) {
      void *got = proc(arg, raw, static_cast<uint32_t>(n), step - 1);
      if (got == nullptr) return false;
      raw = static_cast<unsigned char *>(got);
      obtained = n;
    }
    // Puts the data as near the end as alignment allows. With a 16-byte header, 64 bytes,
    // alignment 16 and raw at 0x1008, n is 80: user falls to 0x1010 and the header to 0x1000,
    // before raw. The retry asks for 96; at the same address user is 0x1020 and the header 0x1010,
    // which leaves a gap of 8.
    user = reinterpret_cast<unsigned char *>(AlignDown(reinterpret_cast<uintptr_t>(raw) + n - size, userAlign));
    header = reinterpret_cast<unsigned char *>(AlignDown(reinterpret_cast<uintptr_t>(user) - headerSize, headerAlign));
    if (header >= raw) break;
    // The retry grows N by a whole step each time, so the header fits after a few retries
    // whatever the lower allocator gives.
    n = ((n + step - 1) & ~uint64_t(step - 1)) + step;
    if (n > 0xFFFFFFFFu) return false;
  }
  // Old and new positions may overlap, hence memmove, and only the smaller of the two sizes is
  // kept.
  if (old != nullptr && raw + oldOffset != user) {
    uint32_t keep = old->size < size ? old->size : size;
    memmove(user, raw + oldOffset, keep);
  }
  out->raw = raw;
  out->header = header;
  out->user = user;
  out->size = static_cast<uint32_t>(n);
  return true;
}

/* ---- Default methods ---- */

void *s_MemBeginDefault(void *ctx, const nox_MemMethods_t *methods, void *oldRaw, uint32_t size, uint32_t mask) {
  // The earlier raw block is released, not copied: during creation it holds nothing yet.
  if (oldRaw != nullptr && methods->freeProc(ctx, oldRaw) == 0) {
    MEM_REPORT("s_MemBeginDefault(): freeProc() failed!");
    return nullptr;
  }
  return methods->allocProc(ctx, size, mask);
}

// Fills in the state that later calls read; nox_MemMgrCreate reports it if methods ends up
// different from the table it was given.
void s_MemSetupDefault(void *ctx, const nox_MemMethods_t *methods, nox_MemMgrState_t *state) {
  state->methods = methods;
  state->ctx = ctx;
}

void s_MemDoneDefault(void *ctx, void *raw, nox_MemMgrState_t *state) {
  // The state passed in must lie outside raw, which this call frees; nox_MemMgrDestroy passes a
  // copy for that reason.
  if (state->methods->freeProc(ctx, raw) == 0) MEM_REPORT("s_MemDoneDefault(): freeProc() failed!");
}

// The mask is ignored here; AllocAligned makes up for a poorly aligned block by asking for a
// larger one.
void *s_MemMalloc(void *, uint32_t size, uint32_t) { return malloc(size); }
void *s_MemRealloc(void *, void *raw, uint32_t size, uint32_t) { return realloc(raw, size); }
// A result of 0 means failure to all callers of a freeProc, so success must give 1.
int s_MemFreeDefault(void *, void *raw) {
  if (raw == nullptr) return 0;
  free(raw);
  return 1;
}

// Recognized by its address: another table with the same procedures works too, but goes through
// the pointers.
const nox_MemMethods_t s_DefaultMethods = {s_MemBeginDefault, s_MemSetupDefault, s_MemDoneDefault,
                                           s_MemMalloc,       s_MemRealloc,      s_MemFreeDefault};

/* ---- The lower procedures of a manager ---- */

struct BeginArg {
  const nox_MemMethods_t *methods;
  void *ctx;
};

void *s_BeginProc(void *arg, void *raw, uint32_t size, uint32_t mask) {
  auto *a = static_cast<BeginArg *>(arg);
  return a->methods->beginProc(a->ctx, a->methods, raw, size, mask);
}

// Lower procedure for new blocks. On a retry it frees the block that was too small before it asks
// again; no user data are in it yet, so nothing is copied.
void *s_MemAllocProc(void *arg, void *raw, uint32_t size, uint32_t mask) {
  auto *state = static_cast<nox_MemMgrState_t *>(arg);
  const nox_MemMethods_t *m = state->methods;
  // The default table's procedures are the C run time's: called directly, they cost what a
  // malloc costs.
  if (m == &s_DefaultMethods) {
    if (raw != nullptr) free(raw);
    return malloc(size);
  }
  if (m->allocProc == nullptr || m->freeProc == nullptr) {
    MEM_REPORT("s_MemAllocProc(): missing memory methods!");
    return nullptr;
  }
  if (raw != nullptr && m->freeProc(state->ctx, raw) == 0) {
    MEM_REPORT("s_MemAllocProc(): freeProc() failed!");
    return nullptr;
  }
  return m->allocProc(state->ctx, size, mask);
}

struct ResizeArg {
  nox_MemMgrState_t *state;
  // Limits the copy to what the old block holds; brought up to date after each success in case the
  // procedure is called again.
  uint32_t copyLength;  // the old raw length
};

// Lower procedure for resizes, which must keep the contents, unlike s_MemAllocProc.
void *s_MemResizeProc(void *arg, void *raw, uint32_t size, uint32_t mask) {
  auto *a = static_cast<ResizeArg *>(arg);
  const nox_MemMethods_t *m = a->state->methods;
  void *ctx = a->state->ctx;
  if (m->allocProc == nullptr || m->freeProc == nullptr) {
    MEM_REPORT("s_MemResizeProc(): missing memory methods!");
    return nullptr;
  }
  // A missing or failing reallocProc is not the end: allocate, copy and free are tried next. This
  // counts on a failed reallocProc leaving the old block valid, as C's realloc does.
  if (m->reallocProc != nullptr) {
    void *got = m->reallocProc(ctx, raw, size, mask);
    if (got != nullptr) {
      a->copyLength = size;
      return got;
    }
  }
  void *got = m->allocProc(ctx, size, mask);
  if (got == nullptr) return nullptr;
  memcpy(got, raw, a->copyLength < size ? a->copyLength : size);
  if (m->freeProc(ctx, raw) == 0) {
    MEM_REPORT("s_MemResizeProc(): freeProc() failed!");
    // The old block could not be released, so it stays the caller's block and the new one is given
    // back.
    m->freeProc(ctx, got);
    return nullptr;
  }
  a->copyLength = size;
  return got;
}

// Lets a manager serve as a plain memory interface. The cast relies on memMgt standing at the
// start of the manager record, and the size limit keeps the conversion to int32_t from turning
// negative.
void *s_MgrRealloc(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment) {
  if (size > 0x7FFFFFFFu) {
    MEM_REPORT("nox_MemMgrRealloc(): illegal memSize8 passed!");
    return nullptr;
  }
  return nox_MemMgrRealloc(reinterpret_cast<nox_MemMgr_t *>(const_cast<nox_MemMgt_t *>(memMgt)), block,
                           static_cast<int32_t>(size), alignment);
}

int s_MgrFree(const nox_MemMgt_t *memMgt, void *block) {
  return nox_MemMgrFree(reinterpret_cast<nox_MemMgr_t *>(const_cast<nox_MemMgt_t *>(memMgt)), block);
}

/* ---- The library's default memory interface ---- */

void *s_DefaultRealloc(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment);
int s_DefaultFree(const nox_MemMgt_t *memMgt, void *block);

const nox_MemMgt_t s_DefaultMemMgt = {s_DefaultRealloc, s_DefaultFree};

// Compares the procedures, not the address, so a copy of the default pair is accepted as well.
bool IsDefaultPair(const nox_MemMgt_t *m) {
  return m != nullptr && m->reallocProc == s_DefaultRealloc && m->freeProc == s_DefaultFree;
}

void *s_DefaultRealloc(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment) {
  if (!IsDefaultPair(memMgt)) MEM_REPORT("s_DefaultRealloc(): bad memMgt!");
  // Size 0 is refused before realloc sees it, because realloc with size 0 may free the block.
  // Alignment 0 means no demand.
  if (alignment > 8 || size == 0 || size > 0x7FFFFFFFu) return nullptr;
  void *got = realloc(block, size);
  // The caller's old block is still valid after a failed realloc.
  if (got == nullptr) {
    MEM_REPORT("s_DefaultRealloc(): realloc() failed!");
    return nullptr;
  }
  if (alignment != 0 && reinterpret_cast<uintptr_t>(got) % alignment != 0)
    MEM_REPORT("s_DefaultRealloc(): alignment failed!");
  return got;
}

int s_DefaultFree(const nox_MemMgt_t *memMgt, void *block) {
  if (!IsDefaultPair(memMgt)) MEM_REPORT("s_DefaultFree(): bad memMgt!");
  if (block == nullptr) return 0;
  free(block);
  return 1;
}

}  // namespace

const nox_MemMgt_t *nox_internal::DefaultMemMgt() { return &s_DefaultMemMgt; }

void *nox_MemMgtAlloc(const nox_MemMgt_t *memMgt, uint32_t size, uint32_t alignment) {
  if (memMgt == nullptr || memMgt->reallocProc == nullptr) {
    MEM_REPORT("nox_MemMgtAlloc(): NULL pointer!");
    return nullptr;
  }
  // An allocation is a resize of no block, so an interface needs only two procedures.
  return memMgt->reallocProc(memMgt, nullptr, size, alignment);
}

int nox_MemMgtFree(const nox_MemMgt_t *memMgt, void *block) {
  // A NULL block is reported here, whereas nox_MemMgrFree returns 0 for it without a report.
  if (memMgt == nullptr || memMgt->freeProc == nullptr || block == nullptr) {
    MEM_REPORT("nox_MemMgtFree(): NULL pointer!");
    return 0;
  }
  return memMgt->freeProc(memMgt, block);
}

nox_MemMgr_t *nox_MemMgrCreate(const nox_MemMethods_t *methods, void *ctx, nox_MemMgr_t **out) {
  // Cleared first, so that each failure below leaves the caller's variable NULL.
  if (out != nullptr) *out = nullptr;
  if (methods == nullptr) methods = &s_DefaultMethods;
  if (methods->beginProc == nullptr) {
    MEM_REPORT("nox_MemMgrCreate(): beginProc is NULL!");
    return nullptr;
  }
  if (methods->setupProc == nullptr) {
    MEM_REPORT("nox_MemMgrCreate(): setupProc is NULL!");
    return nullptr;
  }
  BeginArg arg{methods, ctx};
  Placement p{};
  // The manager record takes the header's place and its state the user data's, so one raw block
  // holds both. It gets no guards, and ReadBlock must not be used on it.
  if (!AllocAligned(s_BeginProc, &arg, sizeof(nox_MemMgr_t), kRecordAlign, nullptr, nullptr,
                    sizeof(nox_MemMgrState_t), alignof(nox_MemMgrState_t), &p))
    return nullptr;
  auto *state = reinterpret_cast<nox_MemMgrState_t *>(p.user);
  memset(state, 0, sizeof *state);
  methods->setupProc(ctx, methods, state);
  if (state->methods != methods) MEM_REPORT("nox_MemMgrCreate(): initProc changed memMethods!");
  auto *m = reinterpret_cast<nox_MemMgr_t *>(p.header);
  m->memMgt.reallocProc = s_MgrRealloc;
  m->memMgt.freeProc = s_MgrFree;
  m->state = state;
  m->raw = p.raw;
  m->destroyDeferred = 0;
  // The variable's address is kept and written again on destruction, so the variable must live as
  // long as the manager.
  m->creatorVar = out;
  m->blockCount = 0;
  m->totalMemSize8 = 0;
  if (out != nullptr) *out = m;
  return m;
}

// Allocates when pointer is NULL, otherwise resizes; memMgr may then be NULL, as the header names
// the owner. Everything is checked before the lower allocator is called, so a refused request
// leaves the old block as it was.
void *nox_MemMgrRealloc(nox_MemMgr_t *memMgr, void *pointer, int32_t memSize8, uint32_t alignment) {
  BlockInfo old{};
  if (pointer != nullptr) {
    old = ReadBlock(pointer);
    if (memMgr != nullptr && old.owner != memMgr) MEM_REPORT("nox_MemMgrRealloc(): invalid memory manager specified!");
    if (!old.intact) {
      MEM_REPORT("nox_MemMgr: memory corruption detected!");
      return nullptr;  // the header cannot be trusted to say where the block is
    }
    if (memMgr == nullptr) memMgr = old.owner;
    // The alignment kept is the stored unit, which for a very large block can be greater than the
    // one first asked for.
    if (alignment == 0) alignment = 1u << old.shift;
  } else if (alignment == 0) {
    alignment = 4;
  }
  if (memMgr == nullptr || (pointer != nullptr && memMgr != old.owner)) {
    MEM_REPORT("nox_MemMgrRealloc(): invalid memory manager!");
    return nullptr;  // another manager's block: not ours to move or count
  }
  if (!IsPowerOfTwo(alignment) || alignment > 1024) {
    MEM_REPORT("nox_MemMgrRealloc(): illegal alignment passed!");
    return nullptr;
  }
  if (memSize8 < 0) {
    MEM_REPORT("nox_MemMgrRealloc(): illegal memSize8 passed!");
    return nullptr;
  }
  // Rounds up to whole units: 10 bytes with alignment 4 become 12, which gives shift 2 and packed
  // 3.
  uint64_t size = (uint64_t(memSize8) + alignment - 1) & ~uint64_t(alignment - 1);
  uint32_t shift = static_cast<uint32_t>(__builtin_ctz(alignment));
  uint64_t packed = size >> shift;
  // Doubles the unit until the count fits 25 bits. For 0x10000000 bytes with alignment 4 the count
  // is 0x4000000; two halvings give 0x1000000 and shift 4, so the block is then aligned to 16.
  while (packed > kPackedMax) {
    packed = (packed + 1) >> 1;
    ++shift;
  }
  if (shift > kMaxShift) {
    MEM_REPORT("nox_MemMgrRealloc(): can't pack memSize8 with alignment!");
    return nullptr;
  }
  size = packed << shift;
  alignment = 1u << shift;
  // Tested again after rounding: 0x7FFFFFFF with alignment 4 rounds up to 0x80000000 and is
  // refused.
  if (size > 0x7FFFFFFFu) {
    MEM_REPORT("nox_MemMgrRealloc(): illegal memSize8 passed!");
    return nullptr;
  }
  // After a deferred destroy only new blocks are refused; those still in use can be resized until
  // they are freed.
  if (pointer == nullptr && memMgr->destroyDeferred) {
    MEM_REPORT("nox_MemMgrRealloc(): nox_MemMgrDestroy was called!");
    return nullptr;
  }
  Placement p{};
  ResizeArg resize{memMgr->state, old.rawLength};
  bool placed = pointer == nullptr
                    ? AllocAligned(s_MemAllocProc, memMgr->state, sizeof(BlockHeader), kHeaderAlign, nullptr, nullptr,
                                   static_cast<uint32_t>(size), alignment, &p)
                    : AllocAligned(s_MemResizeProc, &resize, sizeof(BlockHeader), kHeaderAlign, &old,
                                   static_cast<const unsigned char *>(pointer), static_cast<uint32_t>(size), alignment, &p);
  if (!placed) return nullptr;
  uint32_t gap = static_cast<uint32_t>(p.header - p.raw);
  // Ends with the user data, not with the raw block obtained, so that ReadBlock finds the same
  // figure at free time and the total returns to zero.
  uint32_t rawLength = static_cast<uint32_t>(p.user + size - p.raw);
  uint64_t total = uint64_t(memMgr->totalMemSize8) + rawLength - (pointer != nullptr ? old.rawLength : 0);
  // Only a new block can still be undone at this point. A resize has already moved the data, so
  // its block is kept and the total stops at the maximum.
  if (total > 0xFFFFFFFFu || (pointer == nullptr && memMgr->blockCount == 0xFFFFFFFFu)) {
    // The counters would wrap: give the new raw block back rather than count wrongly.
    if (pointer == nullptr) {
      MEM_REPORT("nox_MemMgrRealloc(): memory-manager counters would overflow!");
      memMgr->state->methods->freeProc(memMgr->state->ctx, p.raw);
      return nullptr;
    }
    MEM_REPORT("nox_MemMgrRealloc(): memory-manager counters would overflow!");
    total = 0xFFFFFFFFu;
  }
  // These words lie in the gap, so each is written only if there is room. With a gap of 8, the
  // word before the header holds 8 and the one before that the guard.
  if (gap >= 4) SetWord(p.header - 4, gap);
  if (gap >= 8) SetWord(p.header - 8, kGuard);
  auto *h = reinterpret_cast<BlockHeader *>(p.header);
  h->guard = kGuard;
  // For a gap of 8 and 64 bytes aligned to 16: no gap bits, shift 4 << 3 = 32 and 4 units << 7 =
  // 512, together 544.
  h->packed = (gap & 3) | (gap < 4 ? 4u : 0u) | (shift << 3) | (static_cast<uint32_t>(packed) << 7);
  SetOwner(h, memMgr);
  h->guard2 = kGuard;
  // Reads the header back the way a later free will, so that a mismatch between writing and
  // reading shows at once.
  BlockInfo check = ReadBlock(p.user);
  if (!check.intact) MEM_REPORT("nox_MemMgr: memory corruption detected!");
  if (check.raw != p.raw) MEM_REPORT("nox_MemMgrRealloc(): block header error!");
  if (pointer == nullptr) ++memMgr->blockCount;
  memMgr->totalMemSize8 = static_cast<uint32_t>(total);
  return p.user;
}

// Returns 1 only when the block was released. With memMgr NULL the owner comes from the header; if
// one is given, it must be that owner.
int nox_MemMgrFree(nox_MemMgr_t *memMgr, void *pointer) {
  if (pointer == nullptr) return 0;
  BlockInfo b = ReadBlock(pointer);
  if (memMgr != nullptr && b.owner != memMgr) {
    MEM_REPORT("nox_MemMgrFree(): optional memMgr parameter was incorrect!");
    return 0;  // another manager's block
  }
  if (b.owner == nullptr) {
    MEM_REPORT("nox_MemMgrFree(): bad memory manager!");
    return 0;
  }
  if (!b.intact) {
    MEM_REPORT("nox_MemMgr: memory corruption detected!");
    return 0;  // where the raw block starts is not known
  }
  nox_MemMgr_t *m = b.owner;
  const nox_MemMethods_t *methods = m->state->methods;
  if (methods->freeProc == nullptr) {
    MEM_REPORT("nox_MemMgrFree(): freeProc is NULL!");
    return 0;
  }
  // The header is wiped while the block is still ours, so that its guards and owner do not linger
  // in released memory; the copy restores it if freeProc fails and the block stays in use.
  BlockHeader saved = *b.header;
  memset(b.header, 0, sizeof(BlockHeader));
  if (methods == &s_DefaultMethods) {
    free(b.raw);
  } else if (methods->freeProc(m->state->ctx, b.raw) == 0) {
    *b.header = saved;
    MEM_REPORT("nox_MemMgrFree(): freeProc failed!");
    return 0;
  }
  // A count or total too small for this block would wrap below zero, so both are held at 0
  // instead.
  if (m->blockCount == 0 || m->totalMemSize8 < b.rawLength) {
    MEM_REPORT("nox_MemMgrFree(): memory-manager state corrupted!");
    m->blockCount = m->blockCount ? m->blockCount - 1 : 0;
    m->totalMemSize8 = m->totalMemSize8 >= b.rawLength ? m->totalMemSize8 - b.rawLength : 0;
  } else {
    --m->blockCount;
    m->totalMemSize8 -= b.rawLength;
  }
  // The last block of a manager with a deferred destroy takes the manager with it, so m must not
  // be touched afterwards.
  if (m->destroyDeferred && m->blockCount == 0 && nox_MemMgrDestroy(m, 0) == 0)
    MEM_REPORT("nox_MemMgrFree(): deferred-destruction of memory manager failed!");
  return 1;
}

// Destroys at once when no blocks are left. Otherwise it returns 0, or with allowDeferral marks
// the manager and returns 1, leaving the work to the last nox_MemMgrFree.
int nox_MemMgrDestroy(nox_MemMgr_t *memMgr, int allowDeferral) {
  if (memMgr == nullptr) return 0;
  if (memMgr->blockCount == 0) {
    if (memMgr->totalMemSize8 != 0) MEM_REPORT("nox_MemMgrDestroy(): totalMemSize8 corrupt!");
    // Cleared only if it still points at this manager, so that a variable since reused for another
    // one keeps its value.
    if (memMgr->creatorVar != nullptr && *memMgr->creatorVar == memMgr) *memMgr->creatorVar = nullptr;
    // Both are read now because the record is zeroed below.
    nox_MemMgrState_t *state = memMgr->state;
    void *raw = memMgr->raw;
    if (state->methods->doneProc == nullptr) {
      MEM_REPORT("nox_MemMgrDestroy(): doneProc is NULL!");
      return 1;
    }
    memset(memMgr, 0, sizeof *memMgr);
    // The state lies in the raw block that doneProc releases, so doneProc gets a copy that
    // outlives it.
    nox_MemMgrState_t copy = *state;
    copy.methods->doneProc(copy.ctx, raw, &copy);
    return 1;
  }
  if (!allowDeferral) {
    MEM_REPORT("nox_MemMgrDestroy(): can't destroy because some memory blocks haven't been freed!");
    return 0;
  }
  if (memMgr->destroyDeferred) MEM_REPORT("nox_MemMgrDestroy(): attempting deferred-destroy more than once!");
  memMgr->destroyDeferred = 1;
  return 1;
}

// Counts gaps, headers and padding along with the data, so it exceeds the sum of the block sizes;
// NULL gives 0xFFFFFFFF.
uint32_t nox_MemMgrTotalUsage8(const nox_MemMgr_t *memMgr) {
  return memMgr != nullptr ? memMgr->totalMemSize8 : 0xFFFFFFFFu;
}

// Gives the rounded size: a block requested with 10 bytes and alignment 4 reports 12. NULL gives
// 0, a header without an owner 0xFFFFFFFF.
uint32_t nox_MemMgrMemBlockSize8(const void *pointer) {
  if (pointer == nullptr) return 0;
  BlockInfo b = ReadBlock(pointer);
  if (b.owner == nullptr) {
    MEM_REPORT("nox_MemMgrMemBlockSize8(): bad memMgr!");
    return 0xFFFFFFFFu;
  }
  if (!b.intact) MEM_REPORT("nox_MemMgr: memory corruption detected!");
  return b.size;
}
