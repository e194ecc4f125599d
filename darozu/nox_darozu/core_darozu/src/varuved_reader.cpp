// The Varu-Ved log reader: opens a log file or a packed text in memory, checks its header,
// refills the block buffer (undoing the mask) and returns the records one by one; plain records
// here, packed ones through the decoders. Also the unpacking of packed texts held in memory.
#include <string.h>

#include <stdlib.h>

#include "nox_report.h"
#include "nox_sem.h"
#include "varuved_internal.h"

using namespace nox_varuved;

namespace {

constexpr char kUnit[] = "varuved_reader";
constexpr int kEndOfData = -99;

// A reader of a file takes its bytes 256 at a time; the stream's buffer behind it is made large so
// that the file is read in few calls to the system. The buffer lives in the reader's own block,
// right after the log object, and goes with it.
constexpr size_t kFileBufferSize = 64 * 1024;
// The log must stay the first member: nox_VaruVedLogOpen hands out a pointer to it and casts that
// pointer back to reach fileBuffer.
struct FileReader {
  nox_VaruVedLog_t log;
  char fileBuffer[kFileBufferSize];
};

int32_t ReadProc(void *source, void *buffer, int32_t n) {
  FILE *file = static_cast<FILE *>(source);
  if (file == nullptr) return -1;
  if (buffer != nullptr && n > 0) return static_cast<int32_t>(fread(buffer, 1, static_cast<size_t>(n), file));
  return n;
}

// A memory source delivers a made-up header first, then its bytes.
int32_t MemoryProc(void *source, void *buffer, int32_t n) {
  // nox_VaruVedLogClose calls this with a null buffer and its close code as n; the code comes
  // straight back and pos does not move.
  if (buffer == nullptr || n <= 0) return n;
  nox_VaruVedLogMemSource_t *memory = static_cast<nox_VaruVedLogMemSource_t *>(source);
  uint8_t *out = static_cast<uint8_t *>(buffer);
  // Any other format, 0 included, becomes 6, so a memory source goes to one of the decoders and
  // never to PlainRead.
  const uint8_t format =
      memory->format == 1 || memory->format == 2 || memory->format == 5 || memory->format == 6 ? memory->format : 6;
  uint8_t header[NOX_TELOG_HEADER_SIZE] = {0};
  memcpy(header, NOX_TELOG_MAGIC, 8);
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(NOX_TELOG_SIGNATURE >> (8 * i));
  header[12] = format;
  // A negative pos counts the header bytes still due: -NOX_TELOG_HEADER_SIZE selects header[0] and
  // -1 the last one. From 0 on it indexes the data, so one call can deliver both parts.
  int32_t done = 0;
  while (memory->pos < 0 && done < n) out[done++] = header[memory->pos++ + NOX_TELOG_HEADER_SIZE];
  if (memory->pos < memory->size && done < n) {
    const int32_t avail = memory->size - memory->pos;
    const int32_t take = n - done < avail ? n - done : avail;
    const uint8_t *from = static_cast<const uint8_t *>(memory->data) + memory->pos;
    if (memory->swapNibbles) {
      for (int32_t i = 0; i < take; ++i) out[done + i] = static_cast<uint8_t>((from[i] << 4) | (from[i] >> 4));
    } else {
      memcpy(out + done, from, static_cast<size_t>(take));
    }
    memory->pos += take;
    done += take;
  }
  return done;
}

bool HeaderValid(const uint8_t *h) {
  if (memcmp(h, NOX_TELOG_MAGIC, 8) != 0) return false;
  uint32_t signature = 0;
  for (int i = 0; i < 4; ++i) signature |= static_cast<uint32_t>(h[8 + i]) << (8 * i);
  if (signature != NOX_TELOG_SIGNATURE) return false;
  const uint8_t format = h[12];
  // Accepts 0, 1, 2, 5 and 6: for 5, both 5 >> 2 and 5 & 3 are 1, while 3 and 4 fail on their low
  // two bits.
  const bool formatOk = format == 0 || ((format >> 2 == 0 || format >> 2 == 1) && ((format & 3) == 1 || (format & 3) == 2));
  return formatOk && h[13] == 0 && h[15] == 0 && h[14] < 2;
}

// Refills the buffer from the source: the count read, 0 when unread bytes remain at the end of
// the data, kEndOfData when none remain, -1 on failure.
int Refill(nox_VaruVedLog_t *log) {
  // Drops the first block once the cursor is past it: a full buffer read to its end goes from len
  // and mark 262 to 6, leaving room for 256 bytes. Both callers refill only when len has reached
  // mark, so a full buffer is shifted before room is computed.
  if (log->len >= kBlock) {
    memmove(log->buf, log->buf + kBlock, static_cast<size_t>(log->mark - kBlock));
    log->len = static_cast<uint16_t>(log->len - kBlock);
    log->mark = static_cast<uint16_t>(log->mark - kBlock);
  }
  const int room = kBufSize - log->mark;
  if (room <= 0) {
    nox_Assert(__LINE__, kUnit, "Buffer is already full!");
    return -1;
  }
  int32_t count = 0;
  if (!log->eod) {
    count = log->io(log->source, log->buf + log->mark, room);
    if (count < 0 || count > room) {
      log->status = -1;
      return -1;
    }
  }
  // Only the new bytes are unmasked, so none is flipped twice. The index can stand for the body
  // offset because the buffer shifts by 256, a multiple of 4: body byte 262 lands at index 6, and
  // & 3 gives 2 for both. With mask 0x5A3C96E1, index 0 takes 0xE1.
  if (log->mask != 0) {
    for (int i = log->mark; i < log->mark + count; ++i) log->buf[i] ^= static_cast<uint8_t>(log->mask >> (8 * (i & 3)));
  }
  log->total += static_cast<uint32_t>(count);
  log->mark = static_cast<uint16_t>(log->mark + count);
  if (count == 0) {
    log->eod = 1;
    return log->len < log->mark ? 0 : kEndOfData;
  }
  return count;
}

// Makes a byte available at the cursor; false at the end of the data or on failure.
bool Available(nox_VaruVedLog_t *log) {
  if (log->len < log->mark) return true;
  if (log->status < 0) return false;
  const int result = Refill(log);
  return result >= 0 && log->len < log->mark;
}

// A form feed ends the record and is consumed but not stored; the count includes the terminator.
// "ab" and a form feed give 3 with size 8. With size 2 they give 2 and no terminator, and the next
// call starts at the form feed and returns an empty record.
int PlainRead(nox_VaruVedLog_t *log, char *buffer, int size) {
  int n = 0;
  int code = 0;
  bool nulStored = false;
  while (n < size) {
    if (log->len >= log->mark) {
      const int refill = Refill(log);
      if (refill < 0) {
        if (refill != kEndOfData) code = -1;
        break;
      }
      if (log->len >= log->mark) break;
    }
    const uint8_t b = log->buf[log->len++];
    if (b == '\f') break;
    buffer[n++] = static_cast<char>(b);
    if (b == 0) {
      nulStored = true;
      break;
    }
  }
  if (code != 0) {
    log->status = code;
    return code;
  }
  if (n < size && !nulStored) buffer[n++] = 0;
  return n;
}

}  // namespace

namespace nox_varuved {

int NextNibbleRefilling(nox_VaruVedLog_t *log) {
  if (!Available(log)) return -1;
  log->half = 1;
  return log->buf[log->len++] >> 4;
}

// Clearing half drops an unread low nibble, so that reading resumes on a whole byte.
int NextByte(nox_VaruVedLog_t *log) {
  log->half = 0;
  if (!Available(log)) return -1;
  return log->buf[log->len++];
}

int PeekByte(nox_VaruVedLog_t *log) {
  if (!Available(log)) return -1;
  return log->buf[log->len];
}

}  // namespace nox_varuved

// Returns a reader placed after the header, or null. A memory source is not copied: the log keeps
// the caller's struct and moves its pos, so the struct and its data must outlive the log.
nox_VaruVedLog_t *nox_VaruVedLogOpen(const void *pathOrSource, uint32_t flags) {
  if ((flags & ~(NOX_TELOG_OPEN_AS_NEEDED | NOX_TELOG_MEMORY_SOURCE)) != 0) {
    nox_Assert(__LINE__, kUnit, "nox_VaruVedLogOpen(): bad flag(s) specified!");
    return nullptr;
  }
  if (TablesReady() != 0 || pathOrSource == nullptr) return nullptr;
  const bool memory = (flags & NOX_TELOG_MEMORY_SOURCE) != 0;
  nox_VaruVedLog_t *log =
      static_cast<nox_VaruVedLog_t *>(malloc(memory ? sizeof(nox_VaruVedLog_t) : sizeof(FileReader)));
  if (log == nullptr) return nullptr;
  memset(log, 0, sizeof *log);
  // Stays -1 until the header has passed, so a failed step below ends in the close at the bottom,
  // which releases what was obtained so far.
  log->status = -1;
  log->flags = flags;
  bool opened = false;
  if (memory) {
    nox_VaruVedLogMemSource_t *source =
        static_cast<nox_VaruVedLogMemSource_t *>(const_cast<void *>(pathOrSource));
    if (source->data != nullptr && source->size >= 1) {
      source->pos = -NOX_TELOG_HEADER_SIZE;
      log->source = source;
      log->io = MemoryProc;
      opened = true;
    }
  } else {
    const char *path = static_cast<const char *>(pathOrSource);
    if (path[0] != 0 && (log->path = strdup(path)) != nullptr) {
      FILE *file = OpenFile(path, "rb");
      log->source = file;
      log->io = ReadProc;
      opened = file != nullptr;
      // The C library requires setvbuf before the first read of the stream.
      if (opened) setvbuf(file, reinterpret_cast<FileReader *>(log)->fileBuffer, _IOFBF, kFileBufferSize);
    }
  }
  if (opened) {
    uint8_t header[NOX_TELOG_HEADER_SIZE];
    int got = 0;
    while (got < NOX_TELOG_HEADER_SIZE) {
      const int32_t n = log->io(log->source, header + got, NOX_TELOG_HEADER_SIZE - got);
      if (n <= 0) break;
      got += n;
    }
    if (got == NOX_TELOG_HEADER_SIZE && HeaderValid(header)) {
      log->upper = memory || (header[12] >> 2) == 0 ? 1 : 0;
      memcpy(log->hdr, header + 12, 4);
      log->mask = memory ? 0 : MaskOf(header[14]);
      log->status = 0;
    }
  }
  if (log->status != 0) {
    nox_VaruVedLogClose(log, -1);
    return nullptr;
  }
  return log;
}

int nox_VaruVedLogReadString(nox_VaruVedLog_t *log, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    nox_Assert(__LINE__, kUnit, "Bad caller!");
    return -1;
  }
  buffer[0] = 0;
  if (log == nullptr || log->writer || log->status != 0) return -1;
  if (log->eod) return 0;
  if (BeginUse(log) != 0) return -1;
  int result;
  // hdr[0] is the format: 0 is plain, 1 and 2 go to DecodeFirst, 5 and 6 to DecodeSecond. Each
  // branch must fall through to EndUse.
  if (log->hdr[0] == 0) {
    result = PlainRead(log, buffer, size);
  } else if ((log->hdr[0] >> 2) == 0) {
    result = DecodeFirst(log, buffer, size);
  } else {
    result = DecodeSecond(log, buffer, size);
  }
  EndUse(log);
  return result;
}

// Returns -1 if the stream fails to close, else a negative status, else the caller's code. A
// writer's log is refused with -1 and stays open.
int nox_VaruVedLogClose(nox_VaruVedLog_t *log, int code) {
  if (log == nullptr) return code;
  if (log->writer) return -1;
  int closed = 0;
  if (log->source != nullptr) {
    if (log->flags & NOX_TELOG_MEMORY_SOURCE) {
      log->io(log->source, nullptr, code);
    } else if (fclose(static_cast<FILE *>(log->source)) != 0) {
      closed = -1;
    }
  }
  // Read before Free releases the object. The stream had to be closed first as well, since its
  // buffer lies in the same block.
  const int status = log->status;
  Free(log);
  return closed != 0 ? closed : status < 0 ? status : code;
}

/* ---- Packed texts in memory ---------------------------------------------------------------- */

namespace _nox {

// source_ is a member because the log points at it until Close. If opening fails, reader_ stays
// null and reads return -1.
UnpkReader::UnpkReader(const void *data, int size, int format) : reader_(nullptr), result_(0) {
  source_.pos = 0;
  source_.data = data;
  source_.size = size;
  source_.format = static_cast<uint8_t>(format);
  source_.swapNibbles = 0;
  reader_ = nox_VaruVedLogOpen(&source_, NOX_TELOG_MEMORY_SOURCE);
  if (reader_ == nullptr) nox_Assert(__LINE__, kUnit, "UnpkReader: the packed text cannot be opened!");
}

UnpkReader::~UnpkReader() { Close(); }

// Turns the last read's result into the close code: a count becomes 0, no data or no read at all
// becomes 1, a failure stays negative. A second call repeats the first answer, so the destructor
// may follow an explicit Close.
int UnpkReader::Close() {
  if (reader_ == nullptr) return result_;
  const int code = result_ == 0 ? 1 : result_ > 0 ? 0 : result_;
  const int closed = nox_VaruVedLogClose(reader_, code);
  reader_ = nullptr;
  result_ = closed;
  return closed;
}

int UnpkReader::Read(char *buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    nox_Assert(__LINE__, kUnit, "UnpkReader::Read(): bad parameter(s)!");
    return -1;
  }
  result_ = -1;
  if (reader_ != nullptr) result_ = nox_VaruVedLogReadString(reader_, buffer, size);
  // Ends the buffer with NUL even when the record filled it or the read failed; a full buffer can
  // lose its last character here.
  buffer[size - 1] = 0;
  return result_;
}

// Uses up one record and returns its length when text begins with it, else 0: record "abc" against
// "abcdef" gives 3.
int UnpkReader::MatchPrefix(const char *text) {
  char record[128];
  const int count = Read(record, sizeof record);
  if (count <= 0 || text == nullptr) return 0;
  const int n = static_cast<int>(strlen(record));
  // A length of 127 means the record filled the array and may be cut off, so it does not count as
  // a match.
  return n >= 1 && n <= 126 && strncmp(text, record, static_cast<size_t>(n)) == 0 ? n : 0;
}

// Fills the buffers in order, one record each. On -1 those already filled keep their text. With
// fixedLength 0 the list needs count + 1 pointers.
int UnpkReader::ReadList(int count, char **buffers, int fixedLength) {
  if (buffers == nullptr || count <= 0) {
    nox_Assert(__LINE__, kUnit, "Bad parameter(s)!");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (buffers[i] == nullptr) return -1;
    long length = fixedLength;
    if (length == 0) {
      // The buffers lie one after the other: each one ends where the next begins, the last one
      // where the pointer after it in the list points.
      if (buffers[i + 1] == nullptr) return -1;
      length = static_cast<long>(buffers[i + 1] - buffers[i]);
    }
    if (length < 1 || length > 9998) {
      nox_Assert(__LINE__, kUnit, "UnpkReader::ReadList(): bad buffer length!");
      return -1;
    }
    if (Read(buffers[i], static_cast<int>(length)) <= 0) return -1;
  }
  return 0;
}

}  // namespace _nox

// Unpacks the first record and returns its length without the terminator; 0 stands for both a
// failure and an empty text.
int UnpkEnd(char *destination, int size, const void *packed, int packedSize, int format) {
  if (destination == nullptr || size <= 1 || packed == nullptr || packedSize <= 0) {
    nox_Assert(__LINE__, kUnit, "Bad param(s)");
    if (destination != nullptr && size > 0) destination[0] = 0;
    return 0;
  }
  destination[0] = 0;
  int count;
  {
    _nox::UnpkReader reader(packed, packedSize, format);
    count = reader.Read(destination, size);
    if (reader.Close() != 0) nox_AssertWarn(__LINE__, kUnit, "UnpkEnd() failed");
  }
  if (count <= 0) {
    destination[0] = 0;
    return 0;
  }
  // A full destination holds a record that did not fit: Read put the terminator in its last byte.
  if (count >= size) {
    nox_AssertWarn(__LINE__, kUnit, "string truncated");
    destination[size - 1] = 0;
    return size - 1;
  }
  // The count may include the terminator: 6 bytes ending in NUL give 5, while 6 without one give
  // 6.
  return destination[count - 1] == 0 ? count - 1 : count;
}
