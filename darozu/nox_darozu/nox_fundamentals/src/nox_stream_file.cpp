// The stdio stream: a file read through a C library FILE into two buffers of one size used in
// turn, so that a short step back is served from the previous buffer without touching the file.
// The FILE's own buffering is switched off for files opened here: the stream buffers already.
#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "nox_stream_internal.h"
#include "nox_task.h"

using namespace nox_stream;

namespace {

constexpr int64_t kMinBufferSize = 272;
constexpr int64_t kLargestClass = 16252928;  // 16·2^15·31, the largest size the class bits hold
constexpr int64_t kMaxBufferSize = 16515072;
constexpr uint16_t kEndFlags = nox_STREAM_EOF | nox_STREAM_ERROR;
constexpr uint32_t kOpenBits = nox_STREAM_FILE_READ | nox_STREAM_FILE_UPDATE | nox_STREAM_FILE_CREATE;

void *const kForgetName = reinterpret_cast<void *>(intptr_t{-1});

// The effective buffer size kept in bits 8-15 of the flags: 16·2^e·(16 + m).
uint32_t BufferSize(const nox_Stream_t *s) {
  uint32_t e = (s->flags >> 8) & 0xFu;
  uint32_t m = (s->flags >> 12) & 0xFu;
  return (16u << e) * (16u + m);
}

FILE *FileOf(const nox_Stream_t *s) { return static_cast<FILE *>(s->origin); }

// The buffer pairs of streams that gave them up after a seek, kept for a rewind to read into.
// Made on first use and never destroyed, like the manager's own side tables.
using PairTable = std::unordered_map<const nox_Stream_t *, std::pair<uint8_t *, uint8_t *>>;
std::mutex g_droppedLock;
PairTable &Dropped() {
  static PairTable *table = new PairTable;
  return *table;
}

std::pair<uint8_t *, uint8_t *> TakeDropped(const nox_Stream_t *s) {
  std::lock_guard<std::mutex> hold(g_droppedLock);
  auto &table = Dropped();
  auto it = table.find(s);
  if (it == table.end()) return {nullptr, nullptr};
  auto pair = it->second;
  table.erase(it);
  return pair;
}

// Streams whose previous buffer a large read went past: its bytes are only in the file until a
// step back needs them. An entry holds while the stream keeps that previous buffer and buffer start.
struct Skipped {
  const uint8_t *prevBuf;
  uint32_t accessCount;
};
std::mutex g_skippedLock;
std::unordered_map<const nox_Stream_t *, Skipped> &SkippedTable() {
  static auto *table = new std::unordered_map<const nox_Stream_t *, Skipped>;
  return *table;
}

void ForgetSkipped(const nox_Stream_t *s) {
  std::lock_guard<std::mutex> hold(g_skippedLock);
  SkippedTable().erase(s);
}

// Reads the previous buffer from the file if a large read left it behind, and puts the file back
// after the current buffer's data; false when the file failed.
bool FillSkipped(nox_Stream_t *s, uint32_t size) {
  {
    std::lock_guard<std::mutex> hold(g_skippedLock);
    auto &table = SkippedTable();
    auto it = table.find(s);
    if (it == table.end()) return true;
    const Skipped skipped = it->second;
    table.erase(it);
    if (skipped.prevBuf != s->prevBuf || skipped.accessCount != s->accessCount) return true;
  }
  FILE *file = FileOf(s);
  if (file == nullptr || s->curStart == nullptr || s->accessCount < size) return false;
  const long after = static_cast<long>(s->accessCount) + static_cast<long>(s->curEnd - s->curStart);
  return fseek(file, static_cast<long>(s->accessCount - size), SEEK_SET) == 0 &&
         fread(s->prevBuf, 1, size, file) == size && fseek(file, after, SEEK_SET) == 0;
}

// Gives up both buffers after the file was positioned outside them; reads then go to the FILE.
int32_t DropBuffers(nox_Stream_t *s) {
  if (s->curStart != nullptr) {
    std::lock_guard<std::mutex> hold(g_droppedLock);
    Dropped()[s] = {s->curStart, s->prevBuf};
  }
  s->prevBuf = s->curStart = s->curEnd = s->cur = nullptr;
  s->bitsLeft = 0;
  long at = ftell(FileOf(s));
  if (at < 0 || at > 0xFFFFFFFFL) return -1;
  s->accessCount = static_cast<uint32_t>(at);
  return 0;
}

// Closes a FILE the stream owns and, for a one-pass stream that knows its path, removes the file.
void *CloseFile(void *procData, nox_Stream_t *s, bool mayRemove) {
  TakeDropped(s);
  ForgetSkipped(s);
  if (procData == nullptr) return s;  // the FILE belongs to the caller
  void *result = s;
  if (s->origin != nullptr) {
    if (fclose(FileOf(s)) != 0) {
      STREAM_REPORT("s_FILEStdIODestruct(): fclose() failed!");
      result = nullptr;
    }
    s->origin = nullptr;
  }
  if (mayRemove && procData != kForgetName && !Writing(s) && (s->flags & nox_STREAM_ONE_PASS) != 0 &&
      remove(static_cast<const char *>(procData)) != 0) {
    STREAM_REPORT("s_FILEStdIODestruct(): remove() failed!");
    result = nullptr;
  }
  return result;
}

nox_Stream_t *s_FILEStdIOConstruct(nox_Stream_t *s, const nox_StreamProcs_t *, void *origin, void *procData,
                                   void *bufferA, void *, uint32_t bufferSize, uint32_t flags) {
  int64_t size = static_cast<int32_t>(bufferSize);
  if (size <= 0) STREAM_REPORT("s_FILEStdIOConstruct(): invalid buffer size!");
  if (size > kLargestClass) {
    if (size > kMaxBufferSize) {
      STREAM_REPORT("s_FILEStdIOConstruct(): buffer size too large!");
      return nullptr;
    }
    size = kLargestClass;
  }
  if (size < kMinBufferSize) {
    STREAM_REPORT("s_FILEStdIOConstruct(): buffer size too small!");
    return nullptr;
  }
  if (bufferA == nullptr) {
    STREAM_REPORT("s_FILEStdIOConstruct(): no buffer!");
    return nullptr;
  }

  uint32_t open = flags & kOpenBits;
  if ((open & (nox_STREAM_FILE_READ | nox_STREAM_FILE_UPDATE)) == 0)
    open |= (flags & nox_STREAM_WRITE) ? nox_STREAM_FILE_UPDATE : nox_STREAM_FILE_READ;
  const char *first = nullptr;
  const char *second = nullptr;
  switch (open) {
    case nox_STREAM_FILE_READ:
      first = "rb";
      break;
    case nox_STREAM_FILE_UPDATE:
    case nox_STREAM_FILE_READ | nox_STREAM_FILE_UPDATE:
      first = "r+b";
      break;
    case nox_STREAM_FILE_READ | nox_STREAM_FILE_CREATE:
      first = "rb";
      second = "w+b";
      break;
    case nox_STREAM_FILE_UPDATE | nox_STREAM_FILE_CREATE:
      first = "r+b";
      second = "wb";
      break;
    case kOpenBits:
      first = "r+b";
      second = "w+b";
      break;
    default:
      STREAM_REPORT("s_FILEStdIOConstruct(): invalid I/O flags!");
      return nullptr;
  }

  auto *file = static_cast<FILE *>(origin);
  if (file == nullptr) {
    if (procData == nullptr) {
      STREAM_REPORT("s_FILEStdIOConstruct(): neither FILE nor filename!");
      return nullptr;
    }
    const char *path = static_cast<const char *>(procData);
    file = fopen(path, first);
    if (file == nullptr && second != nullptr) file = fopen(path, second);
    if (file == nullptr) return nullptr;
    if ((flags & nox_STREAM_FILE_STDIO_BUFFERED) == 0) setbuf(file, nullptr);
    // A FILE that has been positioned once knows its offset: the position checks before each
    // read then cost no system call.
    fseek(file, 0, SEEK_SET);
  }
  // A forgotten name: the file is closed at the end but never removed.
  s->procData = (flags & nox_STREAM_FILE_FORGET_NAME) ? kForgetName : procData;
  s->origin = file;

  // The size class: the size rounded down to a multiple of 16·2^e, where 256·2^e <= size.
  uint32_t e = 0;
  while (e < 15 && (int64_t{256} << (e + 1)) <= size) ++e;
  uint32_t step = 16u << e;
  uint32_t m = static_cast<uint32_t>((size - (int64_t{256} << e)) / step);
  uint32_t effective = step * (16 + m);
  if (m > 15 || size - effective >= step) STREAM_REPORT("s_FILEStdIOConstruct(): bad sizing logic!");
  s->flags = static_cast<uint16_t>((flags & 0xFFu) | (e << 8) | ((m & 0xFu) << 12));
  if (s->flags == 0) STREAM_REPORT("s_FILEStdIOConstruct(): bad flags!");

  auto *a = static_cast<uint8_t *>(bufferA);
  size_t got = fread(a, 1, effective, file);
  s->cur = a;
  s->curEnd = a + got;
  if (ferror(file)) {
    // A stream that never came to be leaves its file where it is, one-pass or not.
    CloseFile(s->procData, s, false);
    return nullptr;
  }
  return s;
}

void *s_FILEStdIODestruct(void *procData, nox_Stream_t *s, uint32_t) { return CloseFile(procData, s, true); }

int32_t s_FILEStdIONextBuff(void *, nox_Stream_t *s) {
  if (s->curStart == nullptr || s->prevBuf == nullptr || s->cur == nullptr || s->origin == nullptr)
    return nox_StreamError(s, nox_STREAM_EOF);
  const uint32_t size = BufferSize(s);
  uint32_t filled = static_cast<uint32_t>(s->curEnd - s->curStart);
  uint32_t want;
  if (filled < size) {
    // Top up the buffer that the last read left short.
    s->cur = s->curEnd;
    want = size - filled;
  } else {
    if (uint64_t{s->accessCount} + filled > 0xFFFFFFFFu) STREAM_REPORT("nox_size_t2u32(): overflow");
    s->accessCount += filled;
    uint8_t *other = s->prevBuf;
    s->prevBuf = s->curStart;
    s->curStart = s->cur = other;
    want = filled;
  }
  FILE *file = FileOf(s);
  uint64_t expected = uint64_t{s->accessCount} + static_cast<uint64_t>(s->cur - s->curStart);
  long actual = ftell(file);
  if (actual < 0 || static_cast<uint64_t>(actual) != expected)
    STREAM_REPORT(nox_AssertStr("FILEStdIO: iThought=%lu, actual=%lu", static_cast<unsigned long>(expected),
                                static_cast<unsigned long>(actual)));
  size_t got = fread(s->cur, 1, want, file);
  s->curEnd = s->cur + got;
  if (got < want) nox_StreamError(s, ferror(file) ? nox_STREAM_ERROR : nox_STREAM_EOF);
  if (got == 0) {
    // A byte reader finds a zero byte after the data.
    uint8_t *limit = s->curStart + size;
    for (uint8_t *p = s->cur; p < s->cur + 4 && p < limit; ++p) *p = 0;
    s->cur = s->curEnd;
  }
  return static_cast<int32_t>(s->cur - s->curStart);
}

// A read of more than a buffer, the current buffer drained and either full or empty: the bytes
// go straight from the FILE into the caller's memory. The other buffer stays the previous one,
// filled from the file only when a step back needs it; the current buffer is left empty at the
// new position and the next buffer change tops it up. False when the stream is not in that state.
bool ReadPastBuffers(nox_Stream_t *s, uint8_t *out, int32_t want, int32_t &done) {
  const uint32_t size = BufferSize(s);
  uint8_t *current = s->curStart;
  uint8_t *other = s->prevBuf;
  if (current == nullptr || other == nullptr || s->origin == nullptr || s->cur != s->curEnd ||
      (s->flags & kEndFlags) != 0)
    return false;
  const uint32_t filled = static_cast<uint32_t>(s->curEnd - current);
  if ((filled != 0 && filled != size) || uint64_t{s->accessCount} + filled + static_cast<uint32_t>(want) > 0xFFFFFFFFu)
    return false;
  FILE *file = FileOf(s);
  const uint32_t start = s->accessCount + filled;
  size_t got = fread(out, 1, static_cast<size_t>(want), file);
  if (got >= size) {
    s->cur = s->curEnd = current;
    s->accessCount = start + static_cast<uint32_t>(got);
    std::lock_guard<std::mutex> hold(g_skippedLock);
    SkippedTable()[s] = {other, s->accessCount};
  } else {
    // Less than a buffer came: the state a buffer change reading short would leave, into the
    // empty current buffer or, after a full one, into the other.
    uint8_t *into = filled == 0 ? current : other;
    memcpy(into, out, got);
    if (filled != 0) {
      s->prevBuf = current;
      s->curStart = other;
      s->accessCount = start;
    }
    s->cur = s->curEnd = into + got;
    if (got == 0) memset(into, 0, 4);  // a byte reader finds a zero byte after the data
  }
  done += static_cast<int32_t>(got);
  if (got < static_cast<size_t>(want)) nox_StreamError(s, ferror(file) ? nox_STREAM_ERROR : nox_STREAM_EOF);
  return true;
}

int32_t s_FILEStdIORead(void *, void *destination, int32_t count, nox_Stream_t *s) {
  LeaveZeroBytes(s);
  auto *out = static_cast<uint8_t *>(destination);
  int32_t done = 0;
  while (done < count) {
    if (s->cur == nullptr) {
      // No buffers since a seek outside them: straight from the FILE.
      if (s->origin == nullptr) break;
      FILE *file = FileOf(s);
      size_t want = static_cast<size_t>(count - done);
      size_t got = fread(out + done, 1, want, file);
      s->accessCount += static_cast<uint32_t>(got);
      done += static_cast<int32_t>(got);
      if (got < want) nox_StreamError(s, ferror(file) ? nox_STREAM_ERROR : nox_STREAM_EOF);
      break;
    }
    if (s->cur < s->curEnd) {
      uint32_t avail = static_cast<uint32_t>(s->curEnd - s->cur);
      uint32_t take = static_cast<uint32_t>(count - done) < avail ? static_cast<uint32_t>(count - done) : avail;
      memcpy(out + done, s->cur, take);
      s->cur += take;
      done += static_cast<int32_t>(take);
      continue;
    }
    if (static_cast<uint32_t>(count - done) > BufferSize(s) && ReadPastBuffers(s, out + done, count - done, done))
      continue;
    if (!ReadNextBuff(s) || s->cur >= s->curEnd) break;
  }
  return done;
}

int s_FILEStdIOConvert(void *procData, nox_Stream_t *s, int type, uint32_t flags, void *arg) {
  if ((flags ^ s->flags) & nox_STREAM_WRITE) {
    uint32_t turn = (s->flags & ~nox_STREAM_WRITE & 0xFFFFu) | (flags & nox_STREAM_WRITE);
    if (nox_StreamDefaultConvert(procData, s, type, turn, arg) == 0) return 0;
  }
  const uint32_t size = BufferSize(s);
  FILE *file = FileOf(s);
  if (flags & nox_STREAM_REWIND) {
    // Back to the file's first bytes, read again into the current buffer (or into the pair the
    // stream gave up at a seek outside its buffers).
    uint8_t *buffer = s->curStart;
    uint8_t *other = s->prevBuf;
    auto dropped = TakeDropped(s);
    if (buffer == nullptr) {
      buffer = dropped.first;
      other = dropped.second;
    }
    if (buffer == nullptr || file == nullptr || fseek(file, 0, SEEK_SET) != 0) return 0;
    size_t got = fread(buffer, 1, size, file);
    if (ferror(file)) return 0;
    s->cur = s->curStart = buffer;
    s->curEnd = buffer + got;
    s->prevBuf = other;
    s->accessCount = 0;
    s->bitsLeft = static_cast<int8_t>((flags & nox_STREAM_WRITE) ? 8 << (flags & nox_STREAM_UNIT_SIZE_LOG_MASK) : 0);
    return 1;
  }
  if ((flags & nox_STREAM_RECALL) == 0) return nox_StreamDefaultConvert(procData, s, type, flags, arg);
  if (!FillSkipped(s, size)) return 0;

  uint8_t *pairCurrent = s->curStart;
  uint8_t *pairPrevious = s->prevBuf;
  uint8_t *curEnd = s->curEnd;
  if (s->accessCount != 0 && s->cur != nullptr && s->curStart != nullptr) s->curEnd = s->curStart + size;
  if (nox_StreamDefaultConvert(procData, s, type, flags, arg) == 0) {
    s->curEnd = curEnd;
    return 0;
  }
  if (pairCurrent == nullptr || pairPrevious == nullptr || s->curStart == nullptr) return 1;
  s->prevBuf = s->curStart == pairPrevious ? pairCurrent : pairPrevious;
  if (file == nullptr) return 0;
  if (s->accessCount >= size) {
    if (fseek(file, static_cast<long>(s->accessCount - size), SEEK_SET) != 0 ||
        fread(s->prevBuf, 1, size, file) != size)
      return 0;
  }
  long after = static_cast<long>(s->accessCount) + static_cast<long>(s->curEnd - s->cur);
  return fseek(file, after, SEEK_SET) == 0 ? 1 : 0;
}

int32_t s_FILEStdIOPosition(void *, nox_Stream_t *s, int absolute, int32_t offset, int u) {
  LeaveZeroBytes(s);
  const int bits = UnitBits(s);
  if (s->bitsLeft % bits != 0) STREAM_REPORT("s_FILEStdIOPosition(): BIT STREAMS UNIMPLEMENTED!");
  FILE *file = FileOf(s);
  if (file == nullptr) return -1;
  if (absolute && offset < 0) {
    if (u < 3) STREAM_REPORT("s_FILEStdIOPosition(): BIT SEEKS FROM EOF UNIMPLEMENTED!");
    uint32_t back = UnitsToBytes(static_cast<uint32_t>(-1 - static_cast<int64_t>(offset)), u);
    if (fseek(file, -static_cast<long>(back), SEEK_END) != 0 || DropBuffers(s) != 0) return -1;
    s->flags &= static_cast<uint16_t>(~nox_STREAM_EOF);
    return static_cast<int32_t>(PositionUnits(s, s->accessCount, u));
  }

  int64_t target;
  uint32_t remainder;
  if (absolute) {
    target = UnitsToBytes(static_cast<uint32_t>(offset), u);
    remainder = BitRemainder(static_cast<uint32_t>(offset), u);
  } else {
    uint32_t m = offset < 0 ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
    int64_t here = PositionUnits(s, s->accessCount, 3);
    remainder = BitRemainder(m, u);
    if (offset < 0) {
      target = here - UnitsToBytes(m, u);
      if (remainder != 0) {
        target -= 1;
        remainder = 8 - remainder;
      }
    } else {
      target = here + UnitsToBytes(m, u);
    }
    if (target < 0) return -1;  // before the file's start: the stream stays
  }

  const uint32_t size = BufferSize(s);
  const int64_t b = s->accessCount;
  const int64_t p = b >= size ? b - size : 0;
  if (s->prevBuf != nullptr && b != 0 && p <= target && target < b) {
    if (nox_StreamRecallBuffer(s, static_cast<uint32_t>(target - p)) == 0) return -1;
  } else if (s->curStart != nullptr && b <= target && target <= b + (s->curEnd - s->curStart)) {
    // Inside the data at hand. A target in the buffer's room beyond its data would be lost at
    // the next top-up, so it is served by the file.
    s->cur = s->curStart + (target - b);
  } else {
    if (remainder != 0) STREAM_REPORT("s_FILEStdIOPosition(): BIT SEEKS OUTSIDE BUFFERS UNIMPLEMENTED!");
    if (target > 0x7FFFFFFF || fseek(file, static_cast<long>(target), SEEK_SET) != 0 || DropBuffers(s) != 0)
      return -1;
  }
  if (remainder != 0) STREAM_REPORT("s_FILEStdIOPosition(): BIT OFFSETS NOT YET SUPPORTED!");
  s->bitsLeft = static_cast<int8_t>(Writing(s) ? bits : 0);
  if (absolute || offset != 0) s->flags &= static_cast<uint16_t>(~nox_STREAM_EOF);
  return static_cast<int32_t>(PositionUnits(s, s->accessCount, u));
}

int32_t s_FILEStdIONextWriteBuff(void *, nox_Stream_t *s) { return nox_StreamError(s, nox_STREAM_ERROR); }

const nox_StreamProcs_t s_ProcsFILEStdIO = {
    2,
    static_cast<int32_t>(sizeof(nox_Stream_t)),
    32768,
    s_FILEStdIOConstruct,
    nullptr,
    s_FILEStdIODestruct,
    s_FILEStdIOConvert,
    nullptr,
    s_FILEStdIORead,
    nullptr,
    s_FILEStdIONextBuff,
    s_FILEStdIONextWriteBuff,
    s_FILEStdIOPosition,
    nullptr,
    nullptr,
};

}  // namespace

const nox_StreamProcs_t *nox_StreamProcsFILEStdIO(void) { return &s_ProcsFILEStdIO; }
