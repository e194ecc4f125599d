// The fast file reader: large files read from start to end with overlapped (and, when asked,
// unbuffered) input. Each stream has two 256 KiB buffers; while the caller consumes one, the
// next read fills the other. Closed streams keep their buffers and their reads so that a new
// stream over data just read starts without reading it again. Also the small nox_FileStm_t
// handle holder.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fileapi.h"
#include "handleapi.h"
#include "memoryapi.h"
#include "synchapi.h"
#include "w32types.h"

#include "nox_fileutil.h"
#include "nox_report.h"
#include "nox_sem.h"

namespace {

const char kUnit[] = "fileutil";

constexpr uint32_t kBufferSize = 0x40000;
// A read from the cache lands at the same place in a page as its file offset: the kernel copies
// a cached page into a buffer that starts some way ahead in its page measurably slower (about a
// tenth when 1 KiB ahead), and reads of maxRead bytes come to every such place in turn. Each
// allocation has room for that shift.
constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kAllocationSize = kBufferSize + kPageSize;
// Written into a buffer before a read at every progress step; file data overwrites it.
constexpr uint32_t kMarkLow = 0x591AF20Du;
constexpr uint32_t kMarkHigh = 0x836CE794u;

_nox_FastFileReadProc_t s_ReadProc = ReadFile;

struct Slot {
  OVERLAPPED ov;
  uint8_t *allocation;
  uint8_t *buffer;  // kBufferSize bytes inside the allocation
  uint32_t request;  // bytes asked of the read, then the bytes it brought
  uint32_t valid;    // payload bytes
  uint32_t skip;     // bytes before the payload in the buffer
};

uint64_t OffsetOf(const Slot &slot) { return (uint64_t(slot.ov.OffsetHigh) << 32) | slot.ov.Offset; }

void SetOffset(Slot &slot, uint64_t offset) {
  slot.ov.Offset = static_cast<DWORD>(offset);
  slot.ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
}

// File range of a slot's payload.
uint64_t PayloadStart(const Slot &slot) { return OffsetOf(slot) + slot.skip; }
uint64_t PayloadEnd(const Slot &slot) { return PayloadStart(slot) + slot.valid; }

bool PowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

struct nox_FastFileReader_s {
  HANDLE file;
  uint64_t size;
  uint32_t sectorSize;
  nox_FastFileStream_t *closed;
  nox_FastFileStream_t *open;
  uint8_t failed;
  uint8_t unbuffered;
  uint8_t ownedByStream;
  uint8_t destroyWhenIdle;
  uint32_t maxRead;
  nox_Sem_t progressSem;
  uint32_t progressStep;
};

struct nox_FastFileStream_s {
  nox_FastFileStream_t *next;
  nox_FastFileReader_t *reader;
  Slot slots[2];
  uint64_t left;
  uint64_t nextPos;
  uint64_t end;
  uint8_t *markStart;
  uint8_t *markEnd;
  uint64_t markBase;
  uint8_t *current;
  uint8_t *cursor;
  uint32_t remaining;
  uint64_t pos;
  uint8_t slot;      // the slot the caller consumes; the other is the one in flight
  uint8_t flip;
  uint8_t kept;
  uint8_t inFlight;
  uint8_t loaded;    // the caller's slot holds the payload of a completed read
};

namespace {

// Waits for the read in flight, if any; false when there was none or it failed.
bool Drain(nox_FastFileStream_t *stream, DWORD *count) {
  *count = 0;
  if (!stream->inFlight) return false;
  stream->inFlight = 0;
  return GetOverlappedResult(stream->reader->file, &stream->slots[stream->slot ^ 1].ov, count, TRUE) != FALSE;
}

void FreeStream(nox_FastFileStream_t *stream) {
  DWORD ignored;
  Drain(stream, &ignored);
  for (Slot &slot : stream->slots) {
    if (slot.allocation != nullptr) VirtualFree(slot.allocation, 0, MEM_RELEASE);
    if (slot.ov.hEvent != nullptr) CloseHandle(slot.ov.hEvent);
  }
  std::free(stream);
}

// Writes the progress marks into a slot about to be read into, and points the stream's progress
// region at it.
void MarkProgress(nox_FastFileStream_t *stream, Slot &slot) {
  nox_FastFileReader_t *reader = stream->reader;
  const uint32_t step = reader->progressStep;
  if (!PowerOfTwo(step)) {
    nox_Assert(__LINE__, kUnit, "s_MarkProgress(): invalid progressIncrement!");
    return;
  }
  if (reader->progressSem == nullptr) {
    nox_Assert(__LINE__, kUnit, "s_MarkProgress(): progress not initialized!");
    return;
  }
  uint8_t *const buffer = slot.buffer;
  // Requests are whole sectors, so the last mark always lies inside the buffer.
  const uint32_t lastAt = (slot.request & ~3u) - 8;
  uint8_t *const last = buffer + lastAt;
  auto mark = [](uint8_t *at) {
    const uint8_t bytes[8] = {uint8_t(kMarkLow), uint8_t(kMarkLow >> 8), uint8_t(kMarkLow >> 16),
                              uint8_t(kMarkLow >> 24), uint8_t(kMarkHigh), uint8_t(kMarkHigh >> 8),
                              uint8_t(kMarkHigh >> 16), uint8_t(kMarkHigh >> 24)};
    std::memcpy(at, bytes, sizeof bytes);
  };
  if (step / 2 <= lastAt) {
    for (uint32_t at = step / 2; at <= lastAt; at += step) mark(buffer + at);
  } else {
    mark(last);
  }
  nox_SemTake(reader->progressSem);
  stream->markStart = buffer;
  stream->markEnd = last;
  stream->markBase = OffsetOf(slot);
  nox_SemGive(reader->progressSem);
}

// Issues the next read into the slot that is not the caller's. The first read of a range starts
// at the sector holding its start; each later one where the one before it ended.
void IssueRead(nox_FastFileStream_t *stream, bool first) {
  nox_FastFileReader_t *reader = stream->reader;
  const Slot &previous = stream->slots[stream->slot];
  Slot &slot = stream->slots[stream->slot ^ 1];
  const uint32_t n = stream->left < reader->maxRead ? static_cast<uint32_t>(stream->left) : reader->maxRead;
  uint64_t offset;
  if (first) {
    slot.skip = static_cast<uint32_t>(stream->nextPos % reader->sectorSize);
    offset = stream->nextPos - slot.skip;
  } else {
    slot.skip = 0;
    offset = OffsetOf(previous) + previous.request;
  }
  SetOffset(slot, offset);
  // Unbuffered reads go straight to the disk and keep the buffer's own alignment.
  slot.buffer = slot.allocation + (reader->unbuffered ? 0 : offset % kPageSize);
  slot.request = (n + slot.skip + reader->sectorSize - 1) / reader->sectorSize * reader->sectorSize;
  slot.valid = slot.request - slot.skip < stream->left ? slot.request - slot.skip : static_cast<uint32_t>(stream->left);
  if (reader->progressStep != 0) MarkProgress(stream, slot);
  if (s_ReadProc(reader->file, slot.buffer, slot.request, nullptr, &slot.ov) || GetLastError() == ERROR_IO_PENDING) {
    stream->inFlight = 1;
  } else {
    stream->inFlight = 0;
    reader->failed = 1;
  }
}

void FlipEndian32(uint8_t *payload, uint32_t size) {
  if (size % 4 != 0) nox_Assert(__LINE__, kUnit, "s_FlipEndian32(): size of block must be divisible by 4!");
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word;
    std::memcpy(&word, payload + i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(payload + i, &word, 4);
  }
}

// Positions a stream at the start of a range [start, end). Its slots and the read in flight stay
// as they are: the caller decides whether they are kept or a first read is issued.
void SetRange(nox_FastFileStream_t *stream, uint64_t start, uint64_t end, uint32_t flip) {
  stream->pos = stream->nextPos = stream->markBase = start;
  stream->left = end - start;
  stream->end = end;
  stream->flip = flip != 0;
  stream->current = stream->cursor = nullptr;
  stream->remaining = 0;
  stream->kept = 0;
}

// A stream of the reader's own with two buffers and their events; NULL when memory is short.
nox_FastFileStream_t *NewStream(nox_FastFileReader_t *reader) {
  auto *stream = static_cast<nox_FastFileStream_t *>(std::calloc(1, sizeof(nox_FastFileStream_t)));
  if (stream == nullptr) return nullptr;
  stream->reader = reader;
  stream->slot = 1;
  for (Slot &slot : stream->slots) {
    slot.allocation = static_cast<uint8_t *>(VirtualAlloc(nullptr, kAllocationSize, MEM_COMMIT, PAGE_READWRITE));
    slot.buffer = slot.allocation;
    slot.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (slot.allocation == nullptr || slot.ov.hEvent == nullptr) {
      FreeStream(stream);
      return nullptr;
    }
  }
  return stream;
}

// Starts a stream over [start, end) afresh: waits for its read in flight, then issues the first
// read of the range.
void Restart(nox_FastFileStream_t *stream, uint64_t start, uint64_t end, uint32_t flip) {
  DWORD ignored;
  Drain(stream, &ignored);
  SetRange(stream, start, end, flip);
  stream->loaded = 0;
  IssueRead(stream, true);
}

// A closed stream that already holds or is reading the range's start, taken off the closed list
// and set up for the range; else the oldest closed stream drained for recycling (unless it is
// also the newest and still reading); else NULL.
nox_FastFileStream_t *TakeClosed(nox_FastFileReader_t *reader, uint64_t start, uint64_t end, uint32_t flip,
                                 bool *reused) {
  *reused = false;
  nox_FastFileStream_t **link = &reader->closed;
  for (nox_FastFileStream_t *c = reader->closed; c != nullptr; link = &c->next, c = c->next) {
    Slot &mine = c->slots[c->slot];
    Slot &flying = c->slots[c->slot ^ 1];
    if (c->loaded && PayloadStart(mine) <= start && start < PayloadEnd(mine) &&
        (PayloadEnd(mine) >= end || c->end >= end) && (c->flip != 0) == (flip != 0) && !(flip && mine.skip != 0)) {
      const uint64_t payloadEnd = PayloadEnd(mine);
      mine.skip = static_cast<uint32_t>(start - OffsetOf(mine));
      mine.valid = static_cast<uint32_t>(payloadEnd - start);
      if (mine.valid == 0) nox_Assert(__LINE__, kUnit, "nox_FastFileReaderAddStream(): bad buffer size for resend!");
      *link = c->next;
      SetRange(c, start, end, flip);
      c->kept = 1;
      *reused = true;
      return c;
    }
    if (c->inFlight && PayloadStart(flying) <= start && start < PayloadEnd(flying)) {
      const uint64_t payloadEnd = PayloadEnd(flying);
      flying.skip = static_cast<uint32_t>(start - OffsetOf(flying));
      flying.valid = static_cast<uint32_t>(payloadEnd - start);
      *link = c->next;
      SetRange(c, start, end, flip);
      c->loaded = 0;
      *reused = true;
      return c;
    }
    if (c->next == nullptr) {
      if (c == reader->closed && c->inFlight) return nullptr;
      *link = nullptr;
      DWORD ignored;
      Drain(c, &ignored);
      c->loaded = 0;
      return c;
    }
  }
  return nullptr;
}

bool Unlink(nox_FastFileStream_t **list, nox_FastFileStream_t *stream) {
  for (nox_FastFileStream_t **link = list; *link != nullptr; link = &(*link)->next) {
    if (*link == stream) {
      *link = stream->next;
      stream->next = nullptr;
      return true;
    }
  }
  return false;
}

}  // namespace

_nox_FastFileReadProc_t _nox_FastFileSetReadProc(_nox_FastFileReadProc_t proc) {
  const _nox_FastFileReadProc_t previous = s_ReadProc;
  s_ReadProc = proc != nullptr ? proc : ReadFile;
  return previous;
}

nox_FastFileReader_t *nox_FastFileReaderCreate(const char *path, uint32_t flags) {
  if (path == nullptr || *path == '\0') {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderCreate(): invalid filename!");
    return nullptr;
  }
  if (flags > 31) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderCreate(): invalid flags!");
    return nullptr;
  }
  auto *reader = static_cast<nox_FastFileReader_t *>(std::calloc(1, sizeof(nox_FastFileReader_t)));
  if (reader == nullptr) return nullptr;
  DWORD mode = FILE_FLAG_SEQUENTIAL_SCAN;
  if (flags & NOX_FASTFILE_NO_BUFFERING) {
    mode |= FILE_FLAG_NO_BUFFERING;
    reader->unbuffered = 1;
  }
  if (flags & NOX_FASTFILE_OVERLAPPED) mode |= FILE_FLAG_OVERLAPPED;
  reader->file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, mode, nullptr);
  if (reader->file == INVALID_HANDLE_VALUE) {
    std::free(reader);
    return nullptr;
  }
  bool ok = true;
  // A size whose low word is all ones is a size like any other when no error came with it.
  DWORD high = 0;
  const DWORD low = GetFileSize(reader->file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) ok = false;
  reader->size = (uint64_t(high) << 32) | low;
  // No drives here: the sector size is asked for the file itself.
  DWORD perCluster, sector = 0, freeClusters, clusters;
  if (ok && !GetDiskFreeSpaceA(path, &perCluster, &sector, &freeClusters, &clusters)) ok = false;
  // Two sectors must leave room for a payload in a buffer.
  if (ok && (!PowerOfTwo(sector) || sector > kBufferSize / 4)) ok = false;
  reader->sectorSize = sector;
  reader->maxRead = kBufferSize - 2 * sector;
  if (ok && NOX_FASTFILE_PROGRESS(flags) != 0) {
    reader->progressStep = 512u << NOX_FASTFILE_PROGRESS(flags);
    reader->progressSem = nox_SemMCreate();
    if (reader->progressSem == nullptr) ok = false;
  }
  if (!ok) {
    nox_FastFileReaderDestroy(reader);
    return nullptr;
  }
  return reader;
}

void nox_FastFileReaderDestroy(nox_FastFileReader_t *reader) {
  if (reader == nullptr) return;
  // Reads still running are stopped where they can be and waited for where not, before their
  // buffers and records go.
  if (reader->file != INVALID_HANDLE_VALUE && reader->file != nullptr) CancelIo(reader->file);
  for (nox_FastFileStream_t *list : {reader->open, reader->closed}) {
    for (nox_FastFileStream_t *s = list; s != nullptr; s = s->next) {
      DWORD ignored;
      Drain(s, &ignored);
    }
  }
  if (reader->file != INVALID_HANDLE_VALUE && reader->file != nullptr) CloseHandle(reader->file);
  for (nox_FastFileStream_t *list : {reader->open, reader->closed}) {
    while (list != nullptr) {
      nox_FastFileStream_t *next = list->next;
      FreeStream(list);
      list = next;
    }
  }
  if (reader->progressSem != nullptr && nox_SemDestroy(reader->progressSem) != 0)
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderDestroy(): cannot destroy the progress semaphore!");
  std::free(reader);
}

void nox_FastFileReaderCancel(nox_FastFileReader_t *reader) {
  if (reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderCancel(): fastFileReader is NULL!");
    return;
  }
  CancelIo(reader->file);
}

uint64_t nox_FastFileReaderGetFileSize(nox_FastFileReader_t *reader) {
  if (reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderGetFileSize(): fastFileReader is NULL!");
    return 0;
  }
  return reader->size;
}

nox_FastFileStream_t *nox_FastFileReaderAddStream(nox_FastFileReader_t *reader, const nox_FastFileStreamSpec_t *desc) {
  if (reader == nullptr) return nullptr;
  uint64_t start = 0;
  uint64_t length = reader->size;
  uint32_t flip = 0;
  if (desc != nullptr) {
    start = (uint64_t(desc->startHigh) << 32) | desc->startLow;
    length = (uint64_t(desc->lengthHigh) << 32) | desc->lengthLow;
    flip = desc->flip;
  }
  if (length == 0 || start >= reader->size) return nullptr;
  const uint64_t end = length > reader->size - start ? reader->size : start + length;

  bool reused = false;
  nox_FastFileStream_t *stream = TakeClosed(reader, start, end, flip, &reused);
  if (!reused) {
    if (stream == nullptr) {
      stream = NewStream(reader);
      if (stream == nullptr) return nullptr;
    }
    Restart(stream, start, end, flip);
  }
  stream->next = reader->open;
  reader->open = stream;
  return stream;
}

int nox_FastFileReaderCloseStream(nox_FastFileStream_t *stream) {
  if (stream == nullptr || stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "Not Fast File!");
    return -1;
  }
  nox_FastFileReader_t *reader = stream->reader;
  if (!Unlink(&reader->open, stream)) return -1;
  stream->next = reader->closed;
  reader->closed = stream;
  if (reader->destroyWhenIdle && reader->open == nullptr) nox_FastFileReaderDestroy(reader);
  return 0;
}

nox_FastFileStream_t *nox_FastFileReaderCreateWithStream(const char *path, uint32_t flags,
                                                         const nox_FastFileStreamSpec_t *desc) {
  nox_FastFileReader_t *reader = nox_FastFileReaderCreate(path, flags);
  if (reader == nullptr) return nullptr;
  nox_FastFileStream_t *stream = nox_FastFileReaderAddStream(reader, desc);
  if (stream == nullptr) {
    nox_FastFileReaderDestroy(reader);
    return nullptr;
  }
  reader->ownedByStream = 1;
  return stream;
}

int nox_FastFileReaderDestroyWithStream(nox_FastFileStream_t *stream) {
  if (stream == nullptr) return -1;
  if (stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderDestroyWithStream(): stream has no reader!");
    return -1;
  }
  nox_FastFileReader_t *reader = stream->reader;
  if (!reader->ownedByStream) return -1;
  reader->ownedByStream = 0;
  reader->destroyWhenIdle = 1;
  return nox_FastFileReaderCloseStream(stream);
}

nox_FastFileReader_t *nox_FastFileReaderFromStream(nox_FastFileStream_t *stream) {
  if (stream == nullptr || stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReaderFromStream(): stream has no reader!");
    return nullptr;
  }
  return stream->reader;
}

const void *nox_FastFileReadStream(nox_FastFileStream_t *stream, const void *previous, uint32_t *count) {
  if (stream == nullptr || stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReadStream(): stream has no reader!");
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  nox_FastFileReader_t *reader = stream->reader;
  if (count != nullptr) *count = 0;
  if (reader->failed) return nullptr;
  if (previous != stream->current) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReadStream(): bad buf!");
    return nullptr;
  }
  Slot *slot;
  uint32_t size;
  if (stream->kept) {
    stream->kept = 0;
    slot = &stream->slots[stream->slot];
    // A range shorter than the kept payload ends inside it; the slot still holds all of it for
    // the next stream that may take it up.
    size = slot->valid < stream->left ? slot->valid : static_cast<uint32_t>(stream->left);
    stream->left -= size;
    stream->pos = stream->nextPos;
    if (!stream->inFlight && stream->left != 0) IssueRead(stream, false);
  } else {
    DWORD arrived = 0;
    const bool done = stream->left != 0 && Drain(stream, &arrived);
    slot = &stream->slots[stream->slot ^ 1];
    if (!done || arrived < uint64_t(slot->skip) + slot->valid) {
      // The end of the range, or of what could be read of it.
      stream->current = stream->cursor = nullptr;
      stream->remaining = 0;
      return nullptr;
    }
    slot->request = arrived;
    stream->pos = OffsetOf(*slot);
    if (stream->left < slot->valid) {
      if (OffsetOf(*slot) + slot->request <= stream->end)
        nox_Assert(__LINE__, kUnit, "nox_FastFileReadStream(): bad logic!");
      slot->valid = static_cast<uint32_t>(stream->left);
    }
    stream->pos += slot->skip;
    if (stream->flip && !reader->failed) FlipEndian32(slot->buffer + slot->skip, slot->valid);
    size = slot->valid;
    stream->left -= size;
    stream->slot ^= 1;
    if (stream->left != 0) IssueRead(stream, false);
  }
  stream->current = stream->cursor = slot->buffer + slot->skip;
  stream->remaining = size;
  stream->loaded = 1;
  if (count != nullptr) {
    *count = size;
  } else {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReadStream(): bytesP is NULL!");
  }
  return stream->current;
}

int nox_FastFileReadBuffer(nox_FastFileStream_t *stream, void *destination, uint32_t count) {
  if (stream == nullptr || stream->reader == nullptr || destination == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileReadBuffer(): bad parameter(s)!");
    return -1;
  }
  auto *out = static_cast<uint8_t *>(destination);
  while (count != 0) {
    if (stream->remaining == 0) {
      uint32_t ignored;
      if (nox_FastFileReadStream(stream, stream->current, &ignored) == nullptr) return -1;
      continue;
    }
    const uint32_t n = count < stream->remaining ? count : stream->remaining;
    std::memcpy(out, stream->cursor, n);
    out += n;
    count -= n;
    stream->cursor += n;
    stream->pos += n;
    stream->remaining -= n;
  }
  return 0;
}

int64_t nox_FastFileSeek(nox_FastFileStream_t *stream, int whence, int64_t offset) {
  if (stream == nullptr || stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileSeek(): stream has no reader!");
    return -1;
  }
  const int64_t end = static_cast<int64_t>(stream->end);
  int64_t target;
  if (whence == 0) {
    target = static_cast<int64_t>(stream->pos) + offset;
  } else {
    target = offset >= 0 ? offset : end + offset + 1;
  }
  if (target < 0 || target > end) return -1;
  const auto to = static_cast<uint64_t>(target);

  if (stream->current == nullptr && to == stream->nextPos && stream->pos == stream->nextPos)
    return static_cast<int64_t>(stream->pos);
  if (stream->current != nullptr) {
    const uint64_t first = stream->pos - static_cast<uint64_t>(stream->cursor - stream->current);
    const uint64_t last = stream->pos + stream->remaining;  // one past the payload
    auto moveInside = [&] {
      stream->cursor = stream->current + (to - first);
      stream->remaining = static_cast<uint32_t>(last - to);
      stream->pos = to;
    };
    if (first <= to && to <= last) {
      moveInside();
      return target;
    }
    if (to > last && to - last < kBufferSize) {
      uint32_t size = 0;
      if (nox_FastFileReadStream(stream, stream->current, &size) == nullptr) return -1;
      // The payload that follows may end before the target: then the stream starts there anew.
      if (to - stream->pos <= size) {
        stream->cursor = stream->current + (to - stream->pos);
        stream->remaining = size - static_cast<uint32_t>(to - stream->pos);
        stream->pos = to;
        return target;
      }
    }
  }
  // Anywhere else the stream starts again at the target. At the end of the range it reads the
  // last byte, so that the position lands on the end and the next read finds nothing.
  if (to == stream->end) {
    if (to == 0) return -1;
    Restart(stream, to - 1, stream->end, stream->flip);
    uint8_t lastByte;
    if (stream->reader->failed || nox_FastFileReadBuffer(stream, &lastByte, 1) != 0) {
      nox_Assert(__LINE__, kUnit, "nox_FastFileSeek(): s_AddStream() failed!");
      stream->reader->failed = 1;
      return -1;
    }
    return static_cast<int64_t>(stream->pos);
  }
  Restart(stream, to, stream->end, stream->flip);
  if (stream->reader->failed) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileSeek(): s_AddStream() failed!");
    return -1;
  }
  return static_cast<int64_t>(stream->pos);
}

uint64_t nox_FastFileStreamProgress(nox_FastFileStream_t *stream) {
  if (stream == nullptr || stream->reader == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileStreamProgress(): stream has no reader!");
    return 0;
  }
  nox_FastFileReader_t *reader = stream->reader;
  if (reader->progressSem == nullptr) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileStreamProgress(): progress not enabled!");
    return 0;
  }
  if (!stream->inFlight) return stream->end - stream->left;
  const uint32_t step = reader->progressStep;
  if (!PowerOfTwo(step)) {
    nox_Assert(__LINE__, kUnit, "nox_FastFileStreamProgress(): invalid progressIncrement!");
    return 0;
  }
  nox_SemTake(reader->progressSem);
  const uint64_t base = stream->markBase;
  uint64_t reached = base;
  if (stream->markStart != nullptr && stream->markEnd >= stream->markStart) {
    const uint64_t cap = base + static_cast<uint64_t>(stream->markEnd - stream->markStart) + 8;
    // The read overwrites the marks as it goes; they are read while it does.
    auto overwritten = [](const uint8_t *at) {
      const uint32_t low = __atomic_load_n(reinterpret_cast<const uint32_t *>(at), __ATOMIC_RELAXED);
      const uint32_t high = __atomic_load_n(reinterpret_cast<const uint32_t *>(at + 4), __ATOMIC_RELAXED);
      return low != kMarkLow || high != kMarkHigh;
    };
    const uint8_t *at = stream->markStart + step / 2;
    if (at > stream->markEnd) {
      if (overwritten(stream->markEnd)) reached = cap;
    } else {
      for (; at <= stream->markEnd; at += step) {
        if (!overwritten(at)) continue;
        const uint64_t next = base + static_cast<uint64_t>(at - stream->markStart) + step / 2;
        reached = next < cap ? next : cap;
      }
    }
  }
  nox_SemGive(reader->progressSem);
  return reached;
}

nox_FileStm_t *nox_FileStmAlloc(void *handle) {
  auto *stm = static_cast<nox_FileStm_t *>(std::malloc(sizeof(nox_FileStm_t)));
  if (stm == nullptr) return nullptr;
  stm->handle = handle;
  stm->validity = 0;
  return stm;
}

void *nox_FileStmFree(nox_FileStm_t *stm) {
  if (stm == nullptr || stm->validity != 0) {
    nox_Assert(__LINE__, kUnit, "nox_FileStmFree(): bad fileStm!");
    return nullptr;
  }
  void *handle = stm->handle;
  stm->validity = ~uintptr_t(0);
  std::free(stm);
  return handle;
}

void *nox_FileStmSetHandle(nox_FileStm_t *stm, void *handle) {
  if (stm == nullptr || stm->validity != 0) {
    nox_Assert(__LINE__, kUnit, "nox_FileStmSetHandle(): bad fileStm!");
    return nullptr;
  }
  void *previous = stm->handle;
  stm->handle = handle;
  return previous;
}

void *nox_FileStmGetHandle(nox_FileStm_t *stm) {
  if (stm == nullptr || stm->validity != 0) {
    nox_Assert(__LINE__, kUnit, "nox_FileStmGetHandle(): bad fileStm!");
    return nullptr;
  }
  return stm->handle;
}

int nox_FileStmIsValid(const nox_FileStm_t *stm) { return stm != nullptr && stm->validity == 0 ? 1 : 0; }
