// The line buffer: printf output collected in a fixed buffer and handed out line by line. Output
// that does not fit is not lost: the consumer asks the producer to print everything again, and
// the buffer skips what it already handed out (`produced` bytes) and keeps the next part.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nox_report.h"
#include "nox_strings.h"
#include "nox_util.h"

namespace {

#define UTIL_ASSERT(message) nox_Assert(__LINE__, "nox_util", (message))

// Record and buffer together take this much when neither is given.
constexpr int kDefaultBlock = 4064;
constexpr int kMinimumCapacity = 16;
constexpr uint32_t kOwnRecord = 1;
constexpr uint32_t kOwnBuffer = 2;

bool Usable(const nox_PrintfBuf_t *record) {
  return record != nullptr && record->text != nullptr && record->textSize > 0 &&
         (record->ownFlags & ~(kOwnRecord | kOwnBuffer)) == 0 && record->produced >= 0;
}

// Distance of two places of one buffer; the line buffer's sizes are 32-bit.
int32_t Distance(const char *from, const char *to) {
  ptrdiff_t d = to - from;
  if (d > INT32_MAX || d < INT32_MIN) {
    nox_Assert(__LINE__, "nox_util", "nox_PtrDiff2i32(): overflow");
    return d > 0 ? INT32_MAX : INT32_MIN;
  }
  return static_cast<int32_t>(d);
}

// The end of the text that can be handed out from p: the first line feed or NUL, or the end.
const char *ScanLine(const char *p, const char *end) {
  while (p < end && *p != '\0' && *p != '\n') ++p;
  return p;
}

}  // namespace

nox_PrintfBuf_t *nox_PrintfBufCreate(nox_PrintfBuf_t *record, char *buffer, int capacity) {
  if (capacity == 0)
    capacity = record != nullptr ? kDefaultBlock : kDefaultBlock - static_cast<int>(sizeof(nox_PrintfBuf_t));
  if (capacity < kMinimumCapacity) {
    UTIL_ASSERT("nox_PrintfBufCreate(): buffer too small!");
    return nullptr;
  }
  size_t recordBytes = record == nullptr ? sizeof(nox_PrintfBuf_t) : 0;
  size_t bufferBytes = buffer == nullptr ? static_cast<size_t>(capacity) : 0;
  uint32_t own = (record == nullptr ? kOwnRecord : 0) | (buffer == nullptr ? kOwnBuffer : 0);
  if (own != 0) {
    // One block: the record first (when it is ours), then the buffer (when it is ours).
    char *block = static_cast<char *>(std::malloc(recordBytes + bufferBytes));
    if (block == nullptr) {
      UTIL_ASSERT("nox_PrintfBufCreate(): nox_Malloc() failed!");
      return nullptr;
    }
    if (record == nullptr) record = reinterpret_cast<nox_PrintfBuf_t *>(block);
    if (buffer == nullptr) buffer = block + recordBytes;
  }
  std::memset(record, 0, sizeof *record);
  record->text = buffer;
  record->textSize = capacity - 1;
  record->ownFlags = own;
  nox_PrintfBufReset(record);
  if (!nox_PrintfBufVerifyContext(record)) UTIL_ASSERT("");
  return record;
}

void nox_PrintfBufDestroy(nox_PrintfBuf_t *record) {
  if (record == nullptr) return;
  void *block = nullptr;
  if (record->ownFlags & kOwnRecord)
    block = record;
  else if (record->ownFlags & kOwnBuffer)
    block = record->text;
  if (record->ownFlags & ~(kOwnRecord | kOwnBuffer)) UTIL_ASSERT("nox_PrintfBufDestroy(): bad context state!");
  std::memset(record, 0, sizeof *record);
  std::free(block);
}

void nox_PrintfBufReset(nox_PrintfBuf_t *record) {
  if (!Usable(record)) {
    UTIL_ASSERT("nox_PrintfBufReset(): bad context!");
    return;
  }
  record->readPos = record->textEnd = record->text;
  record->produced = 0;
  record->text[0] = '\0';
  record->text[record->textSize] = '\0';
}

int nox_PrintfBufVerifyContext(const nox_PrintfBuf_t *record) { return Usable(record) ? 1 : 0; }

int nox_VPrintfBuf(nox_PrintfBuf_t *record, const char *format, va_list args) {
  if (!Usable(record) || format == nullptr) {
    UTIL_ASSERT("nox_VPrintfBuf(): Bad parameter(s)!");
    return 0;
  }
  char *text = record->text;
  const bool refill = record->textEnd < text;
  char *place = refill ? text : record->textEnd;
  int32_t room = record->textSize - Distance(text, place);
  int count = 0;
  if (room > 0) {
    // The byte after the room is the buffer's reserved last byte, so a cut output still ends
    // with a NUL.
    int wanted = std::vsnprintf(place, static_cast<size_t>(room) + 1, format, args);
    count = wanted < 0 ? 0 : (wanted > room ? room : wanted);
    if (place[count] != '\0') {
      UTIL_ASSERT("nox_VPrintfBuf(): expected termination!");
      place[count] = '\0';
    }
  }
  if (!refill) {
    record->textEnd += count;
    record->produced += count;
  } else {
    record->textEnd += count;
    int32_t beyond = Distance(text, record->textEnd);
    if (beyond > 0) {
      // Only the part of this call's output beyond what was handed out before is new.
      std::memmove(text, place + count - beyond, static_cast<size_t>(beyond));
      text[beyond] = '\0';
      record->produced += beyond;
    } else {
      text[0] = '\0';
    }
  }
  if (record->textEnd > text + record->textSize) UTIL_ASSERT("nox_VPrintfBuf(): bad buffer-size logic!");
  return count;
}

int nox_FPrintfBuf(nox_PrintfBuf_t *record, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int count = nox_VPrintfBuf(record, format, args);
  va_end(args);
  return count;
}

int nox_PrintfBufReadNextLine(nox_PrintfBuf_t *record, char *destination, int filled, int capacity) {
  if (!Usable(record) || destination == nullptr || filled < 0 || capacity <= 1 || filled > capacity) {
    UTIL_ASSERT("nox_PrintfBufReadNextLine(): bad parameter(s)!");
    return 0;
  }
  int pos = filled;
  for (;;) {
    const char *end = record->textEnd;
    const char *stop = record->readPos < end ? ScanLine(record->readPos, end) : record->readPos;
    if (stop < end && *stop == '\n') {
      int32_t len = Distance(record->readPos, stop);
      if (len < 0 || len > record->textSize) {
        UTIL_ASSERT("Buff-size error!");
        return 0;
      }
      int fits = capacity - pos - 1;
      if (len > fits) len = fits > 0 ? fits : 0;
      if (len > 0) {
        std::memcpy(destination + pos, record->readPos, static_cast<size_t>(len));
        record->readPos += len;
        pos += len;
        destination[pos] = '\0';
      } else if (pos == 0) {
        // An empty line is handed out as one space, so a line never reads as nothing.
        destination[0] = ' ';
        destination[1] = '\0';
        pos = 1;
      }
      if (*record->readPos == '\n') ++record->readPos;
      if (pos <= 0) UTIL_ASSERT("Bad logic!");
      return pos;
    }
    int32_t available = Distance(record->readPos, stop);
    int fits = capacity - pos - 1;
    int take = available < fits ? available : (fits > 0 ? fits : 0);
    if (take > 0) {
      std::memcpy(destination + pos, record->readPos, static_cast<size_t>(take));
      record->readPos += take;
      pos += take;
      destination[pos] = '\0';
    }
    if (pos >= capacity - 1) return capacity - 1;
    if (record->readPos >= end) {
      if (pos < 0) UTIL_ASSERT("Bad result logic!");
      return -pos;
    }
    // A NUL inside the text (a producer printed one) is skipped.
    if (*record->readPos == '\0') ++record->readPos;
  }
}

int nox_PrintfBufBeginRefill(nox_PrintfBuf_t *record) {
  if (!Usable(record)) {
    UTIL_ASSERT("nox_PrintfBufBeginRefill(): bad context!");
    return 0;
  }
  // A pass that produced something without filling the buffer has delivered everything.
  const bool complete = record->produced > 0 && record->textEnd < record->text + record->textSize;
  record->textEnd = record->text - record->produced;
  return complete ? 0 : 1;
}

int nox_PrintfBufEndRefill(nox_PrintfBuf_t *record) {
  if (!Usable(record)) {
    UTIL_ASSERT("nox_PrintfBufEndRefill(): bad context!");
    return 0;
  }
  record->readPos = record->text;
  return record->readPos < record->textEnd ? 1 : 0;
}
