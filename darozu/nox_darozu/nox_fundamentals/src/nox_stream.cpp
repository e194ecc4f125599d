// The stream manager: construction and destruction of stream records over a procedure table,
// conversions (direction, unit size, rewind and recall), positions counted in units of 2^u bits,
// marks, whole-byte reads and writes on memory buffers, the one-block memory table and the
// default memory methods.
//
// Clients take bytes at `cur` and bits through `unitBuf`/`bitsLeft` without calling in; the
// manager is entered only when a buffer runs out or the position changes.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>

#include "nox_stream_internal.h"

using namespace nox_stream;

// Together these flags fill the low byte of the record's flags, and the two commands lie above bit
// 15. Storing a combined value in the 16-bit `flags` field therefore drops the commands, so a
// rewind or recall cannot linger in the record.
static_assert((nox_STREAM_UNIT_SIZE_LOG_MASK | nox_STREAM_WRITE | nox_STREAM_ONE_PASS | nox_STREAM_QUIET |
               nox_STREAM_ALLOCATED | nox_STREAM_EOF | nox_STREAM_ERROR) == 0xFFu &&
                  ((nox_STREAM_REWIND | nox_STREAM_RECALL) & 0xFFFFu) == 0,
              "nox_StreamMgr: Stream flags compiled incorrectly!");

namespace {

// Either bit stops the whole-byte reads and writes before they start. Rewind, recall and mark
// seeks clear both by passing this as the mask with neither bit in the new flags.
constexpr uint32_t kEndFlags = nox_STREAM_EOF | nox_STREAM_ERROR;
constexpr uint32_t kCommands = nox_STREAM_REWIND | nox_STREAM_RECALL;

// Blocks that nox_StreamConstruct allocated for the buffers of a record that the caller owns: the
// record is not the block then, and the destructor finds the block here.
std::mutex g_bufferBlocksLock;
// Keyed by the record's address, so a record must be destroyed at the address where it was
// constructed. An entry lives from nox_StreamConstruct to the nox_StreamDestruct that takes it
// out.
std::unordered_map<const nox_Stream_t *, void *> g_bufferBlocks;

void RememberBufferBlock(const nox_Stream_t *s, void *block) {
  std::lock_guard<std::mutex> hold(g_bufferBlocksLock);
  g_bufferBlocks[s] = block;
}

// Looks up and removes in one hold of the lock, so a block is handed out once. Null means the
// record itself is the start of the allocated block.
void *TakeBufferBlock(const nox_Stream_t *s) {
  std::lock_guard<std::mutex> hold(g_bufferBlocksLock);
  auto it = g_bufferBlocks.find(s);
  if (it == g_bufferBlocks.end()) return nullptr;
  void *block = it->second;
  g_bufferBlocks.erase(it);
  return block;
}

// For example 5 becomes 8 and 8 stays 8. Callers pass positive 32-bit signed sizes, so the
// addition does not wrap.
uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// The one-block memory table: reading past the block is the end, writing past it an error.
int32_t s_1BlockNextReadBuff(void *, nox_Stream_t *s) { return nox_StreamError(s, nox_STREAM_EOF); }
// Both procedures return the -1 of nox_StreamError, which GetNextBuff takes as "no next buffer".
int32_t s_1BlockNextWriteBuff(void *, nox_Stream_t *s) { return nox_StreamError(s, nox_STREAM_ERROR); }

// Byte transfers and seeks use the default methods. The two next-buffer entries refuse, so the
// block set at construction is the only buffer such a stream ever walks through.
const nox_StreamProcs_t s_Procs1Block = {
    1,
    static_cast<int32_t>(sizeof(nox_Stream_t)),
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nox_StreamDefaultReadMem,
    nox_StreamDefaultWriteMem,
    s_1BlockNextReadBuff,
    s_1BlockNextWriteBuff,
    nox_StreamDefaultPosition,
    nullptr,
    nullptr,
};

// The two methods belong together: the free method relies on the distance byte that the realloc
// method stores in front of the block.
const nox_MemMgt_t s_DefaultMemMgt = {nox_StreamDefaultReallocMem, nox_StreamDefaultFreeMem};

// The unit before `cur` (read) or at `cur` (write) back into `unitBuf`, for a stream that stands
// inside a unit after its pointers were set from outside.
void ReloadUnit(nox_Stream_t *s) {
  uint32_t n = UnitBytes(s);
  int bits = UnitBits(s);
  // With no bits left or a whole unit left the stream stands on a unit boundary, and there is no
  // half-used unit to bring back.
  if (s->bitsLeft <= 0 || s->bitsLeft >= bits || s->cur == nullptr || s->curStart == nullptr) return;
  if (Writing(s)) {
    // A writer keeps its bits right-aligned in `unitBuf`. With 16-bit units, 6 bits left and a
    // stored unit of 0xABCD, the shift by 6 gives 0x2AF, the 10 bits written so far.
    if (s->cur + n <= s->curEnd) s->unitBuf = LoadUnit(s->cur, n) >> s->bitsLeft;
  } else if (s->cur - n >= s->curStart) {
    // A reader's `cur` has already moved past the unit it is taking bits from, so the unit lies n
    // bytes back.
    s->unitBuf = LoadUnit(s->cur - n, n);
  }
}

// Puts back the buffer pointers and unit of an earlier copy of the record.
void RestorePlace(nox_Stream_t *s, const nox_Stream_t &before) {
  // The flags are left out on purpose of the caller's result: an end or error flag raised since
  // the copy stays set after the place is put back.
  s->cur = before.cur;
  s->curEnd = before.curEnd;
  s->curStart = before.curStart;
  s->prevBuf = before.prevBuf;
  s->accessCount = before.accessCount;
  s->unitBuf = before.unitBuf;
  s->bitsLeft = before.bitsLeft;
}

}  // namespace

// Position in units of 2^u bits, where `base` is the byte count before the current buffer. A
// reader's `cur` is past its open unit and a writer's is at it, so a writer adds one unit before
// the bits left are taken off. With 32-bit units and 5 bits left, a reader at offset 8 gives 64 -
// 5 = 59 bits, and a writer at offset 4 gives 32 + 32 - 5 = 59 too.
uint32_t nox_stream::PositionUnits(const nox_Stream_t *s, uint32_t base, int u) {
  uint32_t bytes = base + CurOffset(s);
  uint32_t w = Writing(s) ? static_cast<uint32_t>(UnitBits(s)) : 0u;
  uint32_t left = s->bitsLeft > 0 ? static_cast<uint32_t>(s->bitsLeft) : 0u;
  // Shifting `left` down before subtracting rounds a partly used unit up: at offset 8 with 5 bits
  // left, 59 bits count as 8 bytes.
  if (u <= 3) return (bytes << (3 - u)) + (w >> u) - (left >> u);
  uint32_t per = 1u << (u - 3);
  uint32_t bitsPer = 1u << u;
  // Bytes that do not fill a unit count as a whole one: 10 bytes in 32-bit units are (10 + 3) / 4
  // = 3.
  return (bytes + per - 1) / per + (w + bitsPer - 1) / bitsPer - (left >> u);
}

// Runs a next-buffer procedure and turns its result into a pointer. The procedure updates the
// record and returns the offset of the first fresh byte from the new `curStart`, or a negative
// value on failure. The pointer is returned but not stored in `cur`; that is left to the caller,
// as is the clean-up after a null.
uint8_t *nox_stream::GetNextBuff(nox_Stream_t *s, int32_t (*proc)(void *, nox_Stream_t *)) {
  // Marks the old buffer as used up to its end before the procedure sees the record.
  s->cur = s->curEnd;
  int32_t r = proc != nullptr ? proc(s->procData, s) : -1;
  uint8_t *next = r < 0 || s->curStart == nullptr ? nullptr : s->curStart + r;
  if (next == nullptr) {
    if ((s->flags & nox_STREAM_QUIET) == 0) STREAM_REPORT("s_GetNextBuff(): nextBufferProc() failed!");
    return nullptr;
  }
  // Only reported; the buffer is still handed out.
  if (s->prevBuf != nullptr && s->prevBuf == s->curStart)
    STREAM_REPORT("s_GetNextBuff(): Previous and current buffers identical!");
  return next;
}

// Stores the new place in the record. It returns false on failure even for a quiet stream,
// although `cur` then points at readable zeros.
bool nox_stream::ReadNextBuff(nox_Stream_t *s) {
  uint8_t *next = GetNextBuff(s, s->procs != nullptr ? s->procs->nextReadBufferProc : nullptr);
  if (next != nullptr) {
    s->cur = next;
    return true;
  }
  if (s->flags & nox_STREAM_QUIET) {
    // A reader goes on taking zero bytes from the record itself.
    s->unitBuf = 0;
    // Just the four pointers' read side is redirected: `cur` and `curEnd` now span `unitBuf`,
    // while `curStart` still names the last real buffer.
    s->cur = reinterpret_cast<uint8_t *>(&s->unitBuf);
    s->curEnd = s->cur + sizeof s->unitBuf;
  } else {
    // Null pointers mark a stream without a buffer. nox_StreamStandardSetPosition tests `curStart`
    // for this and recalls or rewinds before it moves.
    s->cur = nullptr;
    s->curStart = nullptr;
  }
  return false;
}

/* ---- Construction and destruction ---- */

nox_Stream_t *nox_StreamConstruct(const nox_StreamProcs_t *procs, nox_Stream_t *stream, const nox_MemMgt_t *memMgt,
                                  void *origin, void *procData, void *bufferA, void *bufferB, uint32_t bufferSize,
                                  uint32_t flags) {
  // Construction settles the buffer sizes, allocates what the caller did not supply, zeroes the
  // record, runs the optional construct procedure and then fills in the fields still zero. What
  // the procedure set thus wins over the defaults.
  if (procs == nullptr) {
    STREAM_REPORT("nox_StreamConstruct(): NULL methods specified!");
    return nullptr;
  }
  // This flag tells the destructor to free a block, so it may only be set here after a real
  // allocation. A caller's copy is reported and removed.
  if (flags & nox_STREAM_ALLOCATED) {
    STREAM_REPORT("nox_StreamConstruct(): illegal flags specified!");
    flags &= ~nox_STREAM_ALLOCATED;
  }
  auto *a = static_cast<uint8_t *>(bufferA);
  auto *b = static_cast<uint8_t *>(bufferB);
  // Read as signed, so a size above 0x7FFFFFFF turns negative. A negative size allocates no
  // buffers and leaves `curEnd` to the construct procedure.
  int64_t size = static_cast<int32_t>(bufferSize);
  // Size 0 asks for the default size, which makes sense only when the buffers are to be allocated
  // here.
  if (size == 0) {
    if (a != nullptr || b != nullptr) {
      STREAM_REPORT("nox_StreamConstruct(): buffers specified improperly!");
      return nullptr;
    }
    // A negative default is kept as it is and, like a negative argument, means no buffers.
    size = procs->defaultBufSize == 0 ? 4096 : procs->defaultBufSize;
  } else if (a == nullptr && b != nullptr) {
    // One caller block for both buffers.
    size /= 2;
    if (size <= 0) {
      STREAM_REPORT("nox_StreamConstruct(): inadequate buffer size!");
      return nullptr;
    }
    // B takes the lower half and A the upper: for 1024 bytes, B is 0 to 511 and A is 512 to 1023.
    // An odd last byte goes unused.
    a = b + size;
  }
  int64_t recordSize = procs->dataStructSize;
  // A construct procedure may go with a small or unset record size, which is then raised to the
  // base record. Without one, a size too small is refused.
  if (procs->constructProc == nullptr && recordSize < static_cast<int64_t>(sizeof(nox_Stream_t))) {
    STREAM_REPORT("nox_StreamConstruct(): dataStructSize too small!");
    return nullptr;
  }
  if (recordSize < static_cast<int64_t>(sizeof(nox_Stream_t))) recordSize = sizeof(nox_Stream_t);

  // What is missing comes as one block: record, A, B, each starting on a 32-bit word.
  bool needRecord = stream == nullptr;
  // Only a missing A calls for allocation. A caller who gives A without B gets a stream with a
  // single buffer.
  bool needBuffers = size > 0 && a == nullptr;
  uint8_t *block = nullptr;
  if (needRecord || needBuffers) {
    // The sums are 64-bit so that they cannot wrap before the limit test. For a size of 4097 each
    // buffer takes 4100 bytes, and B starts 4100 bytes after A.
    uint64_t recordPart = needRecord ? RoundUp4(static_cast<uint32_t>(recordSize)) : 0;
    uint64_t bufferPart = needBuffers ? RoundUp4(static_cast<uint32_t>(size)) : 0;
    uint64_t total = recordPart + 2 * bufferPart;
    if (total > 0x7FFFFFFFu) {
      STREAM_REPORT("nox_StreamConstruct(): nox_MemMgtAlloc() failed!");
      return nullptr;
    }
    block = static_cast<uint8_t *>(nox_MemMgtAlloc(memMgt, static_cast<uint32_t>(total), 0));
    if (block == nullptr) {
      STREAM_REPORT("nox_StreamConstruct(): nox_MemMgtAlloc() failed!");
      return nullptr;
    }
    if (needRecord) stream = reinterpret_cast<nox_Stream_t *>(block);
    if (needBuffers) {
      a = block + recordPart;
      b = a + bufferPart;
    }
  }
  // The "still zero" tests below depend on this. It clears the record size of the procedure table,
  // so a caller's own record must have that many bytes, and whatever it held before is lost.
  memset(static_cast<void *>(stream), 0, static_cast<size_t>(recordSize));

  nox_Stream_t *made = stream;
  if (procs->constructProc != nullptr)
    made = procs->constructProc(stream, procs, origin, procData, a, b, static_cast<uint32_t>(size), flags);
  if (made == nullptr) {
    // `block` is null when the caller supplied everything, and then there is nothing to give back.
    if (block != nullptr && nox_MemMgtFree(memMgt, block) == 0)
      STREAM_REPORT("nox_StreamConstruct(): nox_MemMgtFree() failed!");
    return nullptr;
  }

  // The construct procedure may install another table, but one with the same construct procedure
  // is expected; a different one is reported and kept.
  if (made->procs == nullptr) {
    made->procs = procs;
  } else if (made->procs->constructProc != procs->constructProc) {
    STREAM_REPORT("nox_StreamConstruct(): constructor specified bad methods!");
  }
  if (made->procData == nullptr && procData != nullptr) made->procData = procData;
  if (made->cur == nullptr) made->cur = made->curStart != nullptr ? made->curStart : a;
  // Assumes that `cur` stands at the start of its buffer. A construct procedure that starts
  // further in has to set `curEnd` itself.
  if (made->curEnd == nullptr && made->cur != nullptr && size > 0) made->curEnd = made->cur + size;
  if (made->flags & nox_STREAM_ALLOCATED) STREAM_REPORT("nox_StreamConstruct(): constructor specified invalid flags!");
  if (made->streamType == 0 && procs->streamType >= 0) made->streamType = static_cast<uint8_t>(procs->streamType);
  // The caller's flags count only if the construct procedure left the field at zero; the two sets
  // are not merged.
  if (made->flags == 0) made->flags = static_cast<uint16_t>(flags);
  if (block != nullptr) {
    // Has to come after the caller's flags are copied: set earlier, it would make the field
    // nonzero and the copy would be skipped.
    made->flags |= nox_STREAM_ALLOCATED;
    if (!needRecord) RememberBufferBlock(made, block);
  }
  // Needs the final flags, since direction and unit size are read from them. A writer starts with
  // a whole unit of room, while a reader starts at 0 and must fetch a unit first.
  if (Writing(made) && made->bitsLeft == 0) made->bitsLeft = static_cast<int8_t>(UnitBits(made));
  if (made->origin == nullptr) made->origin = origin;
  // With no B this stays null. Together with an access count of 0 that tells the default rewind
  // that the current buffer is the first one.
  if (made->prevBuf == nullptr) made->prevBuf = b;
  if (made->curStart == nullptr) made->curStart = a != nullptr ? a : made->cur;
  return made;
}

// Finishes the stream, wipes the base record and frees the block if construction made one, so
// `memMgt` must match the one used there. Returns 1 on success, and 0 for a null stream, a null
// result of the destruct procedure or a failed free.
int nox_StreamDestruct(nox_Stream_t *stream, const nox_MemMgt_t *memMgt, uint32_t freeFlags) {
  if (freeFlags & 0xFFu) STREAM_REPORT("nox_StreamDestruct(): freeFlags invalid!");
  if (stream == nullptr) return 0;
  const nox_StreamProcs_t *procs = stream->procs;
  void *result = stream;
  if (procs != nullptr && procs->destructProc != nullptr) {
    // A destruct procedure replaces the draining and flushing below, so pending output is then its
    // own concern.
    result = procs->destructProc(stream->procData, stream, freeFlags);
  } else if (!Writing(stream)) {
    if ((stream->flags & nox_STREAM_ONE_PASS) && procs != nullptr && procs->nextReadBufferProc != nullptr) {
      // Drain what the source still holds; it cannot be read again anyway.
      stream->flags |= nox_STREAM_QUIET;
      // Ends when an end flag is raised or the procedure supplies no further buffer.
      while ((stream->flags & kEndFlags) == 0 && ReadNextBuff(stream)) {
      }
    }
  } else {
    nox_StreamWriteFlushUnitBuffer(stream);
    if (stream->cur != nullptr && stream->curStart != nullptr && stream->cur > stream->curStart) {
      int32_t r = procs != nullptr && procs->nextWriteBufferProc != nullptr
                      ? procs->nextWriteBufferProc(stream->procData, stream)
                      : -1;
      if (r < 0 && (stream->flags & nox_STREAM_QUIET) == 0)
        STREAM_REPORT("nox_StreamDestruct(): flush write buffer failed!");
    }
  }
  // Must be read before the record is wiped. The address of the record remains good as a key into
  // the block table afterwards.
  bool allocated = (stream->flags & nox_STREAM_ALLOCATED) != 0;
  memset(static_cast<void *>(stream), 0, sizeof(nox_Stream_t));
  int ok = result != nullptr ? 1 : 0;
  if (allocated) {
    void *block = TakeBufferBlock(stream);
    if (nox_MemMgtFree(memMgt, block != nullptr ? block : stream) == 0) ok = 0;
  }
  return ok;
}

/* ---- Conversions ---- */

int nox_StreamConvert(nox_Stream_t *stream, int type, uint32_t flags, uint32_t mask, void *arg) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamConvert(): invalid argument(s)!");
    return 0;
  }
  // A conversion may switch direction or buffer, after which the pending bits in `unitBuf` could
  // no longer be stored in their place.
  nox_StreamWriteFlushUnitBuffer(stream);
  // The upper half is open to callers at all times, so commands get through with a mask that names
  // only ordinary flags.
  mask |= 0xFFFF0000u;
  // Flags outside the mask are reported and then ignored, and a type of 256 or more becomes -1,
  // which keeps the present type. The conversion itself still goes ahead.
  if (type >= 256 || (flags & ~mask) != 0) {
    STREAM_REPORT("nox_StreamConvert(): invalid argument(s)!");
    if (type >= 256) type = -1;
  }
  // Masked bits come from the caller and the rest from the record. With flags 0 and a mask of the
  // two end flags, a writer in error loses the error bit and stays a writer.
  uint32_t effective = (flags & mask) | (stream->flags & ~mask);
  auto proc = stream->procs != nullptr && stream->procs->convertProc != nullptr ? stream->procs->convertProc
                                                                                : nox_StreamDefaultConvert;
  int r = proc(stream->procData, stream, type, effective, arg);
  // On failure the type and flags are not stored here. On success the 16-bit cast drops the
  // command bits.
  if (r != 0) {
    if (type >= 0) stream->streamType = static_cast<uint8_t>(type);
    stream->flags = static_cast<uint16_t>(effective);
  }
  return r;
}

// Works in two stages: a change of direction at the current place, then a rewind or recall if one
// is asked for. The new flags come as an argument while the record still holds the old ones, so
// the two can be compared.
int nox_StreamDefaultConvert(void *, nox_Stream_t *stream, int, uint32_t flags, void *) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamDefaultConvert(): invalid argument(s)!");
    return 0;
  }
  uint32_t newLog = flags & nox_STREAM_UNIT_SIZE_LOG_MASK;
  // Without a command the unit size cannot change; refuse before touching the direction, so the
  // record stays in the state its flags describe.
  if ((flags & kCommands) == 0 && newLog != UnitLog(stream)) return 0;

  if ((flags & nox_STREAM_WRITE) != (stream->flags & nox_STREAM_WRITE)) {
    uint32_t n = UnitBytes(stream);
    int bits = UnitBits(stream);
    int b = stream->bitsLeft;
    bool toWrite = (flags & nox_STREAM_WRITE) != 0;
    if (UnitLog(stream) == 3) STREAM_REPORT("nox_StreamDefaultConvert(): bad UnitSizeLog!");
    if (toWrite) {
      // Bits left mean that the reader's `cur` is one unit ahead of the place a writer needs. With
      // 16-bit units, offset 4 and 6 bits left, `cur` goes to 2, and the position is 26 bits
      // before (32 - 6) and after (16 + 16 - 6).
      if (b != 0) {
        if (stream->cur == nullptr || stream->curStart == nullptr || stream->cur - n < stream->curStart)
          STREAM_REPORT("nox_StreamDefaultConvert(): unexpected bufffer position!");
        else
          stream->cur -= n;
      } else {
        // At a unit boundary the writer starts on the following unit with all its bits free.
        b = bits;
      }
    } else {
      // On a boundary past the buffer start, the writer steps back one unit and calls it fully
      // read. The load below moves `cur` forward again, so the position is unchanged. At the
      // buffer start there is no earlier unit, and the first one is loaded as wholly unread.
      if (b == bits && stream->cur != nullptr && stream->curStart != nullptr && stream->cur > stream->curStart) {
        if (stream->cur - n < stream->curStart) {
          STREAM_REPORT("nox_StreamDefaultConvert(): invalid current buffer!");
        } else {
          stream->cur -= n;
          b = 0;
        }
      }
      if (stream->cur == nullptr || stream->cur >= stream->curEnd)
        STREAM_REPORT("nox_StreamDefaultConvert(): nox_StreamWriteFlushUnitBuffer() assumption failed!");
    }
    bool unitThere = stream->cur != nullptr && stream->cur + n <= stream->curEnd;
    // A unit that would run over the end of the buffer is not loaded; zero stands in for it.
    stream->unitBuf = unitThere ? LoadUnit(stream->cur, n) : 0;
    stream->bitsLeft = static_cast<int8_t>(b);
    if (toWrite) {
      // The bits before the position become the writer's right-aligned bits. The test also avoids
      // shifting a 32-bit value by 32, which C++ leaves undefined.
      if (b < bits) stream->unitBuf >>= b;
    } else if (unitThere) {
      stream->cur += n;
    }
    // Set here and not left to nox_StreamConvert, because a command below may still fail. The
    // pointers are already those of the new direction, and the flag has to agree with them.
    stream->flags = static_cast<uint16_t>((stream->flags & ~nox_STREAM_WRITE) | (flags & nox_STREAM_WRITE));
  }

  if ((flags & kCommands) == 0) return 1;

  if (stream->curStart == nullptr) return 0;  // no buffer whose length a new one could take
  // The buffer switched to is given the length of the current one, so this default suits streams
  // whose buffers are equally long.
  uint32_t len = static_cast<uint32_t>(stream->curEnd - stream->curStart);
  uint8_t *buffer = nullptr;
  uint32_t access = 0;
  if (flags & nox_STREAM_REWIND) {
    // If nothing came before the current buffer, it is the first one. Otherwise `origin` is taken
    // as the address of the first buffer; a stream whose origin is something else needs its own
    // convert procedure.
    buffer = stream->prevBuf == nullptr && stream->accessCount == 0 ? stream->curStart
                                                                      : static_cast<uint8_t *>(stream->origin);
  } else if (stream->accessCount >= len) {
    // Going back one buffer lowers the count of bytes before it by one length: 8192 with a length
    // of 4096 becomes 4096. The test above keeps the subtraction from wrapping.
    buffer = stream->prevBuf;
    access = stream->accessCount - len;
  }
  if (buffer == nullptr || len == 0) return 0;
  stream->cur = stream->curStart = buffer;
  stream->curEnd = buffer + len;
  // The previous buffer has become the current one, so a second recall in a row is refused.
  stream->prevBuf = nullptr;
  stream->accessCount = access;
  // The old unit no longer applies, so the stream starts on a boundary, counted in the new unit
  // size that a command is allowed to bring in.
  stream->bitsLeft = static_cast<int8_t>((flags & nox_STREAM_WRITE) ? 8 << newLog : 0);
  return 1;
}

/* ---- Positions ---- */

uint32_t nox_StreamRelPosUnitBitsToAbsBytes(nox_Stream_t *stream, uint32_t byteBase, int32_t offset, int unitLog,
                                            uint32_t *bitRemainder) {
  if (stream == nullptr || unitLog < 0 || unitLog > 6) {
    STREAM_REPORT("nox_StreamRelPosUnitBitsToAbsBytes(): bad parameter(s)!");
    return 0;
  }
  // Negating as unsigned also copes with the lowest 32-bit value, which has no positive signed
  // counterpart.
  uint32_t m = offset < 0 ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
  uint32_t d = UnitsToBytes(m, unitLog);
  uint32_t r = BitRemainder(m, unitLog);
  uint32_t p = PositionUnits(stream, byteBase, 3);
  if (offset < 0) {
    // Going back by a broken number of bytes needs one byte more and a forward remainder. For -11
    // bits, d is 1 and r is 3, so p drops by 2 and the remainder becomes 5: -16 + 5 = -11.
    p -= d;
    if (r != 0) {
      p -= 1;
      r = 8 - r;
    }
  } else {
    p += d;
  }
  if (bitRemainder != nullptr) *bitRemainder = r;
  return p;
}

int32_t nox_StreamDefaultPosition(void *, nox_Stream_t *stream, int absolute, int32_t offset, int unitLog) {
  if (stream == nullptr || unitLog < 0 || unitLog > 6) {
    STREAM_REPORT("nox_StreamDefaultPosition(): bad parameter(s)!");
    return -1;
  }
  nox_StreamWriteFlushUnitBuffer(stream);
  int32_t target = offset;
  if (absolute) {
    if (offset < 0) {
      STREAM_REPORT("s_SeekEOS(): SEEK END OF STREAM NOT YET IMPLEMENTED!");
      return -1;
    }
  } else {
    int32_t p = static_cast<int32_t>(PositionUnits(stream, stream->accessCount, unitLog)) + offset;
    // An offset of 0 is a query, which is how nox_StreamGetPosition works. A target before the
    // start is returned as the negative number it is, without moving: from 10, an offset of -12
    // gives -2.
    if (offset == 0 || p < 0) return p;
    target = p;
  }
  // `accessCount` is the number of bytes before the current buffer, so it gives the buffer's own
  // position once converted to the caller's units.
  return nox_StreamStandardSetPosition(stream, static_cast<int32_t>(BytesToUnits(stream->accessCount, unitLog)),
                                       target, unitLog);
}

// Moves to `target` in three steps: go back if the target precedes the buffer, walk forward until
// a buffer holds it, then set `cur` and the open unit. `bufferStart` is the position of
// `curStart`, or negative if the caller does not know it. Returns the target, or a negative value
// on failure.
int32_t nox_StreamStandardSetPosition(nox_Stream_t *stream, int32_t bufferStart, int32_t target, int unitLog) {
  if (stream == nullptr || unitLog < 0 || unitLog > 6) {
    STREAM_REPORT("nox_StreamStandardSetPosition(): bad parameter(s)!");
    return -1;
  }
  nox_StreamWriteFlushUnitBuffer(stream);
  int32_t t = target;
  if (t < 0) {
    // The stream stays where it stood.
    STREAM_REPORT("nox_StreamStandardSetPosition(): end-of-stream seek not implemented!");
    return t;
  }
  const int u = unitLog;
  const bool writing = Writing(stream);
  const int bits = UnitBits(stream);
  const uint32_t n = UnitBytes(stream);
  int64_t bp = bufferStart;
  if (bp < 0) {
    uint8_t *cur = stream->cur;
    int8_t left = stream->bitsLeft;
    // Asks for the position as if the stream stood at the buffer's start, then puts the real place
    // back. `bitsLeft` has to show an empty unit meanwhile, or the flush inside the position call
    // would store a writer's pending bits at the buffer's start.
    stream->cur = stream->curStart;
    stream->bitsLeft = static_cast<int8_t>(writing ? bits : 0);
    bp = nox_StreamGetPosition(stream, u);
    stream->cur = cur;
    stream->bitsLeft = left;
  }
  if (stream->curStart == nullptr || t < bp) {
    // Recalling the previous buffer is tried before a full rewind. Target 0 skips it, since the
    // rewind leads there directly.
    if (t != 0 && nox_StreamRecallBuffer(stream, 0) != 0) bp = nox_StreamGetPosition(stream, u);
    if (stream->curStart == nullptr || t < bp) {
      if (nox_StreamRewind(stream) == 0) {
        STREAM_REPORT("nox_StreamStandardSetPosition(): nox_StreamRewind() failed!");
        return -1;
      }
      bp = 0;
    }
  }

  // Walk forward buffer by buffer; running out of buffers is expected here, not reported.
  auto proc = stream->procs == nullptr ? nullptr
              : writing                ? stream->procs->nextWriteBufferProc
                                       : stream->procs->nextReadBufferProc;
  // Keeps the caller's setting so that it can be put back after the walk.
  uint16_t quiet = stream->flags & nox_STREAM_QUIET;
  stream->flags |= nox_STREAM_QUIET;
  // Until a buffer change succeeds the current buffer is still good: a target beyond the stream
  // then leaves the stream where it stood instead of without a buffer.
  const nox_Stream_t before = *stream;
  bool changed = false;
  bool remembered = false;
  uint8_t *remStart = nullptr;
  uint8_t *remEnd = nullptr;
  uint32_t remAccess = 0;
  for (;;) {
    // `bp` and `e` are the positions of the start and end of the current buffer, in the caller's
    // units.
    int64_t e = bp + BytesToUnits(static_cast<uint32_t>(stream->curEnd - stream->curStart), u);
    if (t < e) break;
    // The target is exactly the buffer's end. It may be the start of the next buffer or the end of
    // the stream, and only asking for the next buffer tells which, so this one is remembered. In a
    // single 4096-byte block, byte 4096 ends up at `curEnd`, while 5000 fails.
    if (t == e) {
      remembered = true;
      remStart = stream->curStart;
      remEnd = stream->curEnd;
      remAccess = stream->accessCount;
    }
    uint8_t *next = GetNextBuff(stream, proc);
    stream->cur = next;
    if (next == nullptr) {
      stream->curStart = nullptr;
      if (t != e) {
        if (!changed) RestorePlace(stream, before);
        t = -1;
        break;
      }
      // The failed procedure may have moved the old buffer, or its tail, to `prevBuf`. The
      // remembered start, the access count and `bp` then advance by the same distance, so that
      // they still describe one place.
      if (stream->prevBuf != nullptr && stream->prevBuf >= remStart && stream->prevBuf < remEnd) {
        uint32_t d = static_cast<uint32_t>(stream->prevBuf - remStart);
        remStart = stream->prevBuf;
        remAccess += d;
        bp += BytesToUnits(d, u);
      } else if (!writing && (stream->flags & nox_STREAM_ONE_PASS)) {
        // The old data is not found in `prevBuf`, and a one-pass source cannot supply it again, so
        // the end position is given up.
        remembered = false;
      }
      if (remembered) {
        stream->curStart = stream->cur = remStart;
        stream->prevBuf = nullptr;
        stream->curEnd = remEnd;
        stream->accessCount = remAccess;
      } else {
        t = -1;
      }
      break;
    }
    changed = true;
    bp = e;
    // A new buffer may begin with bytes from before `e`, the fresh ones starting d bytes in. Its
    // start is then at e - d: with e = 4096 and d = 512 bytes, at 3584.
    uint32_t d = static_cast<uint32_t>(stream->cur - stream->curStart);
    if (d != 0) {
      if (d % n != 0) STREAM_REPORT("nox_StreamStandardSetPosition(): unaligned stream offset!");
      bp -= BytesToUnits(d, u);
    }
    if (stream->cur >= stream->curEnd) {
      // A buffer without data is the end of the stream: stop here rather than ask again.
      if (t > bp + BytesToUnits(static_cast<uint32_t>(stream->curEnd - stream->curStart), u)) t = -1;
      break;
    }
  }
  // Restores the quiet bit alone, so that an end flag raised during the walk is kept.
  stream->flags = static_cast<uint16_t>((stream->flags & ~nox_STREAM_QUIET) | quiet);
  if (t < 0) return t;

  int64_t r = t - bp;
  uint32_t o = r == 0 ? 0 : UnitsToBytes(static_cast<uint32_t>(r), u);
  stream->cur = stream->curStart + o;
  // Standing at the very end is accepted only with the end flag set and on a unit boundary. Other
  // places outside the data are reported, not refused.
  if (!(stream->cur < stream->curEnd ||
        (stream->cur == stream->curEnd && (stream->flags & nox_STREAM_EOF) && o % n == 0)))
    STREAM_REPORT("nox_StreamStandardSetPosition(): invalid position!");
  // If the caller's units are smaller than the stream's, the target may fall inside a stream unit,
  // and `cur` goes back to the start of it. With 32-bit units and byte 6 as the target, 2 bytes
  // are inside, so `cur` and `o` go to 4 and r becomes 6 - 4 = 2.
  if (u < static_cast<int>(UnitLog(stream)) + 3) {
    uint32_t inside = o % n;
    stream->cur -= inside;
    o -= inside;
  }
  if (o != 0) {
    r -= BytesToUnits(o, u);
    if (r < 0) STREAM_REPORT("nox_StreamStandardSetPosition(): bad position logic!");
  }
  if (r > 0) {
    // The target lies inside the unit at `cur`: take the unit in with the bits before the
    // target counted as read (or written).
    int64_t bitOffset = r << u;
    if (bitOffset >= bits) {
      STREAM_REPORT("nox_StreamStandardSetPosition(): invalid bitsLeft calculated!");
      bitOffset = bits - 1;
    }
    // Continuing with r = 2 bytes: the bit offset is 2 << 3 = 16, which leaves 32 - 16 = 16 bits
    // of the unit.
    int left = bits - static_cast<int>(bitOffset);
    uint32_t unit = stream->cur + n <= stream->curEnd ? LoadUnit(stream->cur, n) : 0;
    stream->bitsLeft = static_cast<int8_t>(left);
    if (writing) {
      stream->unitBuf = static_cast<uint32_t>(static_cast<uint64_t>(unit) >> left);
    } else {
      stream->unitBuf = unit;
      stream->cur += n;
    }
  } else {
    // On a boundary no unit is open: a reader fetches the next one, and a writer has the whole
    // unit free.
    stream->bitsLeft = static_cast<int8_t>(writing ? bits : 0);
    if (writing) stream->unitBuf = 0;
  }
  return t;
}

/* ---- Marks ---- */

nox_StreamMark_t *nox_StreamDefaultSaveMark(void *, nox_Stream_t *stream, nox_StreamMark_t *mark) {
  if (stream == nullptr || mark == nullptr) {
    STREAM_REPORT("nox_StreamDefaultSaveMark(): bad parameter(s)!");
    return nullptr;
  }
  // A mark has no field for the unit buffer, so pending bits must be in the buffer itself, where a
  // later seek to the mark picks them up.
  nox_StreamWriteFlushUnitBuffer(stream);
  mark->prevBuf = stream->prevBuf;
  // The mark holds plain pointers and no data, so it is good only as long as those buffers still
  // hold the same part of the stream.
  mark->curStart = stream->curStart;
  mark->cur = stream->cur;
  mark->curEnd = stream->curEnd;
  mark->accessCount = stream->accessCount;
  mark->bitsLeft = stream->bitsLeft;
  return mark;
}

int nox_StreamDefaultSeekMark(void *, nox_Stream_t *stream, const nox_StreamMark_t *mark) {
  if (stream == nullptr || mark == nullptr) {
    STREAM_REPORT("nox_StreamDefaultSeekMark(): bad parameter(s)!");
    return 0;
  }
  // Stores the bits pending at the place being left, before the pointers to it are overwritten.
  nox_StreamWriteFlushUnitBuffer(stream);
  stream->prevBuf = mark->prevBuf;
  stream->curStart = mark->curStart;
  stream->cur = mark->cur;
  stream->curEnd = mark->curEnd;
  stream->accessCount = mark->accessCount;
  stream->bitsLeft = static_cast<int8_t>(mark->bitsLeft);
  // A mark keeps no unit buffer: a mark inside a unit takes that unit from the buffer again.
  ReloadUnit(stream);
  // A seek away from the end makes the stream usable again. Type -1 and the narrow mask leave the
  // rest of its state alone, and the result is that of the conversion.
  if (stream->flags & kEndFlags) return nox_StreamConvert(stream, -1, 0, kEndFlags, nullptr);
  return 1;
}

/* ---- Whole bytes on memory buffers ---- */

int32_t nox_StreamDefaultReadMem(void *, void *destination, int32_t count, nox_Stream_t *stream) {
  const nox_StreamProcs_t *procs = stream != nullptr ? stream->procs : nullptr;
  // Whole bytes can start only on a unit boundary or before a wholly unread unit. After a read
  // that took part of a unit, bit readers must finish it before the next memory read.
  if (stream == nullptr || Writing(stream) || procs == nullptr || procs->nextReadBufferProc == nullptr ||
      stream->bitsLeft % UnitBits(stream) != 0 || (count > 0 && destination == nullptr)) {
    STREAM_REPORT("nox_StreamDefaultReadMem(): invalid stream for memory read!");
    if (stream != nullptr && (stream->flags & nox_STREAM_EOF) == 0) stream->flags |= nox_STREAM_ERROR;
    return 0;
  }
  auto *out = static_cast<uint8_t *>(destination);
  int32_t done = 0;
  if (count > 0 && (stream->flags & kEndFlags) == 0) {
    if (stream->bitsLeft != 0) {
      // A whole unread unit waits in unitBuf: all of it in memory order, or, when fewer bytes
      // are asked, whole bytes from its top, as bit readers would have taken them.
      uint32_t n = UnitBytes(stream);
      if (static_cast<uint32_t>(count) >= n) {
        uint32_t v = stream->unitBuf;
        memcpy(out, &v, n);
        done = static_cast<int32_t>(n);
        stream->bitsLeft = 0;
      } else {
        for (; done < count; ++done) {
          // For the 32-bit unit 0x11223344 and a count of 2, the shifts by 24 and 16 give 0x11 and
          // 0x22, and 16 bits stay for later bit reads.
          stream->bitsLeft = static_cast<int8_t>(stream->bitsLeft - 8);
          out[done] = static_cast<uint8_t>(stream->unitBuf >> stream->bitsLeft);
        }
      }
    }
    if (done < count) {
      // The stream goes over to 8-bit units and stays there after the call, since a byte count may
      // leave `cur` off the boundary of a larger unit.
      stream->flags &= static_cast<uint16_t>(~nox_STREAM_UNIT_SIZE_LOG_MASK);
      stream->bitsLeft = 0;
      while (done < count) {
        if (stream->cur == nullptr || stream->cur >= stream->curEnd) {
          // Called directly and not through GetNextBuff, so running out is shown by a short count
          // and a flag, and `cur` is not cleared here.
          int32_t r = procs->nextReadBufferProc(stream->procData, stream);
          if (r < 0 || stream->curStart == nullptr) break;
          stream->cur = stream->curStart + r;
          if (stream->cur >= stream->curEnd) break;  // a buffer without data: nothing more comes
        }
        uint32_t avail = static_cast<uint32_t>(stream->curEnd - stream->cur);
        uint32_t take = static_cast<uint32_t>(count - done) < avail ? static_cast<uint32_t>(count - done) : avail;
        memcpy(out + done, stream->cur, take);
        stream->cur += take;
        done += static_cast<int32_t>(take);
      }
    }
  }
  // A short read without the end flag counts as an error. Asking for 0 bytes raises nothing.
  if (done < count && (stream->flags & nox_STREAM_EOF) == 0) stream->flags |= nox_STREAM_ERROR;
  return done;
}

int32_t nox_StreamDefaultWriteMem(void *, const void *source, int32_t count, nox_Stream_t *stream) {
  const nox_StreamProcs_t *procs = stream != nullptr ? stream->procs : nullptr;
  if (stream == nullptr || !Writing(stream) || procs == nullptr || procs->nextWriteBufferProc == nullptr ||
      stream->bitsLeft % UnitBits(stream) != 0 || (count > 0 && source == nullptr)) {
    STREAM_REPORT("nox_StreamDefaultWriteMem(): invalid stream for memory write!");
    if (stream != nullptr && (stream->flags & nox_STREAM_EOF) == 0) stream->flags |= nox_STREAM_ERROR;
    return 0;
  }
  auto *in = static_cast<const uint8_t *>(source);
  int32_t done = 0;
  bool stopped = false;
  if (count > 0 && (stream->flags & kEndFlags) == 0) {
    // For a writer 0 bits left is a complete unit not yet stored, and a full count is an empty
    // one. Units in between were turned away above.
    if (stream->bitsLeft == 0) {
      // A full unit waits: store it before the bytes.
      uint32_t n = UnitBytes(stream);
      if (stream->cur == nullptr || stream->cur >= stream->curEnd) {
        int32_t r = procs->nextWriteBufferProc(stream->procData, stream);
        if (r < 0 || stream->curStart == nullptr)
          stopped = true;
        else
          stream->cur = stream->curStart + r;
      }
      if (!stopped) {
        StoreUnit(stream->cur, n, stream->unitBuf);
        stream->cur += n;
        // The stored unit is followed by an empty one, so the bits are not written twice if the
        // stream is later flushed.
        stream->bitsLeft = static_cast<int8_t>(UnitBits(stream));
      }
    }
    if (!stopped) {
      // As in the read, the change to byte units outlasts the call. 8 bits left is the mark of an
      // empty unit of that size.
      stream->flags &= static_cast<uint16_t>(~nox_STREAM_UNIT_SIZE_LOG_MASK);
      stream->bitsLeft = 8;
      while (done < count) {
        if (stream->cur == nullptr || stream->cur >= stream->curEnd) {
          int32_t r = procs->nextWriteBufferProc(stream->procData, stream);
          if (r < 0 || stream->curStart == nullptr) break;
          stream->cur = stream->curStart + r;
          // A buffer without room ends the loop instead of asking again without end, and the short
          // count then sets the error flag.
          if (stream->cur >= stream->curEnd) break;
        }
        uint32_t room = static_cast<uint32_t>(stream->curEnd - stream->cur);
        uint32_t take = static_cast<uint32_t>(count - done) < room ? static_cast<uint32_t>(count - done) : room;
        memcpy(stream->cur, in + done, take);
        stream->cur += take;
        done += static_cast<int32_t>(take);
      }
    }
  }
  if (done < count && (stream->flags & nox_STREAM_EOF) == 0) stream->flags |= nox_STREAM_ERROR;
  return done;
}

/* ---- Buffer changes and errors ---- */

void nox_StreamReadNextBuffByStruct(nox_Stream_t *stream) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamReadNextBuffByStruct(): invalid stream!");
    return;
  }
  ReadNextBuff(stream);
}

void nox_StreamWriteNextBuffByStruct(nox_Stream_t *stream) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamWriteNextBuffByStruct(): invalid stream!");
    return;
  }
  uint8_t *next = GetNextBuff(stream, stream->procs != nullptr ? stream->procs->nextWriteBufferProc : nullptr);
  stream->cur = next;
  if (next == nullptr) stream->curStart = nullptr;
}

uint8_t *nox_StreamReadNextBuffByReg(nox_Stream_t *stream) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamReadNextBuffByReg(): invalid stream!");
    return nullptr;
  }
  // The new place is only returned. A caller that keeps its position outside the record must store
  // it in `cur` before it uses other stream functions.
  uint8_t *next = GetNextBuff(stream, stream->procs != nullptr ? stream->procs->nextReadBufferProc : nullptr);
  if (next == nullptr) stream->curStart = nullptr;
  return next;
}

uint8_t *nox_StreamWriteNextBuffByReg(nox_Stream_t *stream) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamWriteNextBuffByReg(): invalid stream!");
    return nullptr;
  }
  uint8_t *next = GetNextBuff(stream, stream->procs != nullptr ? stream->procs->nextWriteBufferProc : nullptr);
  if (next == nullptr) stream->curStart = nullptr;
  return next;
}

int nox_StreamError(nox_Stream_t *stream, uint32_t flagBits) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamError(): invalid stream!");
    return -1;
  }
  // Bits other than the two end flags turn the whole request into a plain error, so an end flag
  // passed along with them is not recorded.
  if (flagBits & ~kEndFlags) flagBits = nox_STREAM_ERROR;
  stream->flags = static_cast<uint16_t>(stream->flags | flagBits);
  if ((stream->flags & nox_STREAM_QUIET) == 0) STREAM_REPORT("nox_StreamError(): Unrecoverable stream error!");
  // The constant result lets a next-buffer procedure return this call directly as its own failure.
  return -1;
}

const nox_StreamProcs_t *nox_StreamProcs1Block(void) { return &s_Procs1Block; }

/* ---- Default memory methods ---- */

// A block handed out lies 1 .. alignment bytes after its raw block; the byte before it holds
// that distance minus 1, so a free or resize finds the raw block again.
void *nox_StreamDefaultReallocMem(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment) {
  if (alignment == 0) alignment = 4;
  bool negative = size > 0x7FFFFFFFu;
  // A null manager or an alignment that is no power of two is reported and the work goes on. Only
  // a size too large or an alignment above 256, whose distance would not fit the one stored byte,
  // stops it.
  if (memMgt == nullptr || negative || (alignment & (alignment - 1)) != 0 || alignment > 256) {
    STREAM_REPORT("nox_StreamDefaultReallocMem(): bad parameter(s)!");
    if (negative || alignment > 256) return nullptr;
  }
  uint8_t *raw = nullptr;
  uint32_t oldDistance = 0;
  if (block != nullptr) {
    oldDistance = static_cast<uint32_t>(static_cast<uint8_t *>(block)[-1]) + 1;
    raw = static_cast<uint8_t *>(block) - oldDistance;
  }
  // Room for the data at the old distance as well as at the new one.
  size_t rawSize = static_cast<size_t>(size) + (oldDistance > alignment ? oldDistance : alignment);
  // The raw size is at least 1 even for size 0, so this is never a zero-size realloc. If it fails,
  // the old block is still valid and belongs to the caller.
  auto *got = static_cast<uint8_t *>(realloc(raw, rawSize));
  if (got == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(got);
  // Between 1 and `alignment`, so there is always a byte in front for the distance. A raw address
  // ending in hex 08 with alignment 16 gives 16 - 8 = 8.
  uint32_t distance = static_cast<uint32_t>(alignment - start % alignment);
  // The raw block may have moved to an address with another remainder, which shifts the data
  // within it. The ranges can overlap, hence memmove.
  if (block != nullptr && distance != oldDistance) memmove(got + distance, got + oldDistance, size);
  got[distance - 1] = static_cast<uint8_t>(distance - 1);
  return got + distance;
}

int nox_StreamDefaultFreeMem(const nox_MemMgt_t *memMgt, void *block) {
  if (memMgt == nullptr || block == nullptr) STREAM_REPORT("nox_StreamDefaultFreeMem(): bad parameter(s)!");
  if (block == nullptr) return 0;
  auto *b = static_cast<uint8_t *>(block);
  // Undoes the stored distance: for a distance of 8 the byte holds 7, and b - 1 - 7 is the raw
  // block.
  free(b - 1 - b[-1]);
  return 1;
}

const nox_MemMgt_t *nox_MemMgtGetDefault(void) { return &s_DefaultMemMgt; }

/* ---- The header operations ---- */

int32_t nox_StreamPosition(nox_Stream_t *stream, int absolute, int32_t offset, int unitLog) {
  if (stream == nullptr || unitLog < 0 || unitLog > 6 || stream->procs == nullptr ||
      stream->procs->positionProc == nullptr) {
    STREAM_REPORT("nox_StreamPosition(): bad parameter(s)!");
    return -1;
  }
  return stream->procs->positionProc(stream->procData, stream, absolute, offset, unitLog);
}

int32_t nox_StreamGetPosition(nox_Stream_t *stream, int unitLog) {
  if (stream == nullptr || unitLog < 0 || unitLog > 6 || stream->procs == nullptr ||
      stream->procs->positionProc == nullptr) {
    STREAM_REPORT("nox_StreamGetPosition(): bad parameter(s)!");
    return -1;
  }
  return stream->procs->positionProc(stream->procData, stream, 0, 0, unitLog);
}

int nox_StreamRewind(nox_Stream_t *stream) {
  // One-pass matters only for reading here; a one-pass writer may be rewound.
  if (stream == nullptr || (!Writing(stream) && (stream->flags & nox_STREAM_ONE_PASS))) {
    STREAM_REPORT("nox_StreamRewind(): invalid stream for rewinding!");
    return 0;
  }
  return nox_StreamConvert(stream, -1, nox_STREAM_REWIND, kEndFlags, nullptr);
}

int nox_StreamRecallBuffer(nox_Stream_t *stream, uint32_t byteOffset) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamRecallBuffer(): invalid stream!");
    return 0;
  }
  // Without a previous buffer the call returns before the conversion, so the stream and its end
  // flags stay as they were.
  if (stream->prevBuf == nullptr) return 0;
  if (nox_StreamConvert(stream, -1, nox_STREAM_RECALL, kEndFlags, nullptr) == 0) return 0;
  if (stream->curStart != nullptr && byteOffset <= static_cast<uint32_t>(stream->curEnd - stream->curStart)) {
    stream->cur = stream->curStart + byteOffset;
    return 1;
  }
  // The recall has already happened by now, so this 0 does not mean an unchanged stream: it stands
  // at the end of the recalled buffer.
  stream->cur = stream->curEnd;
  return 0;
}

int32_t nox_StreamReadMem(nox_Stream_t *stream, void *destination, int32_t count) {
  if (stream == nullptr || stream->procs == nullptr || stream->procs->readProc == nullptr ||
      (stream->procs->readProc == nox_StreamDefaultReadMem && stream->procs->nextReadBufferProc == nullptr)) {
    STREAM_REPORT("nox_StreamReadMem(): NULL pointer(s)!");
    return -1;
  }
  // Only reported here; the read procedure is still called and decides for itself, and the default
  // one refuses.
  if (Writing(stream)) STREAM_REPORT("nox_StreamReadMem(): stream not in Read mode!");
  return stream->procs->readProc(stream->procData, destination, count, stream);
}

int nox_StreamWriteFlushUnitBuffer(nox_Stream_t *stream) {
  if (stream == nullptr) {
    STREAM_REPORT("nox_StreamWriteFlushUnitBuffer(): invalid stream!");
    return -1;
  }
  const int bits = UnitBits(stream);
  // Readers, writers with an empty unit and streams of 64-bit units have nothing to store here,
  // which counts as success.
  if (!Writing(stream) || stream->bitsLeft >= bits || UnitLog(stream) == 3) return 0;
  if (stream->cur == nullptr || stream->cur >= stream->curEnd) {
    nox_StreamWriteNextBuffByStruct(stream);
    if (stream->cur == nullptr || stream->cur >= stream->curEnd) return -1;
  }
  // The bits written so far go into the top of the unit; its other bits keep their value and
  // the unit stays open for more.
  const uint32_t n = UnitBytes(stream);
  const int left = stream->bitsLeft < 0 ? 0 : stream->bitsLeft;
  const int k = bits - left;
  // Computed in 64 bits because k can be 32. With 16-bit units and 6 bits left, k is 10, `low` is
  // 0x3FF and the mask is 0xFFC0, so the lowest 6 bits in the buffer survive.
  const uint64_t low = (uint64_t{1} << k) - 1;
  const uint32_t mask = static_cast<uint32_t>(low << left);
  uint32_t unit = LoadUnit(stream->cur, n);
  unit = (unit & ~mask) | static_cast<uint32_t>((stream->unitBuf & low) << left);
  // Neither `cur` nor `bitsLeft` changes, so a repeated flush stores the same bits again. The
  // convert, position and mark functions rely on this when they flush one after another.
  StoreUnit(stream->cur, n, unit);
  return 0;
}
