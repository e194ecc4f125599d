// The Varu-Ved log object and what its writer, reader and coders share inside the library.
#pragma once

#include <stdint.h>

#include "nox_sem.h"
#include "nox_varuved.h"

namespace nox_varuved {

constexpr int kBufSize = 262;      // one 256-byte block and 6 spare bytes
constexpr int kBlock = 256;
// The writer's buffer: the encoder stores eight bytes at a time at up to kBlock + 1.
constexpr int kBufRoom = kBlock + 1 + 8;
static_assert(kBufRoom >= kBufSize, "the writer's buffer holds the reader's");
constexpr uint16_t kNoMark = 261;  // writer: no end mark pending
constexpr int kPathMax = 260;

// Coder contexts.
enum : uint8_t { kPrimary = 0, kSecondary = 1, kEscape = 2 };

}  // namespace nox_varuved

struct nox_VaruVedLog_s {
  uint8_t buf[nox_varuved::kBufRoom];
  uint16_t len;   // writer: bytes held; reader: read cursor
  uint8_t half;   // writer: buf[len] holds only its high nibble; reader: the low nibble before the cursor is unread
  uint8_t last;   // last character written or delivered
  uint16_t mark;  // writer: where the pending end mark starts (kNoMark: none); reader: valid bytes in buf
  uint8_t markHalf;
  uint8_t markLast;
  uint8_t upper;  // the case set a decoder is in
  // Coder state.
  uint8_t context;  // kPrimary, kSecondary or kEscape
  uint8_t returnDigit;  // first generation: the escape returns to digit mode
  uint8_t repeat;   // second generation: copies of `last` still to deliver; first: the repeat count
  uint8_t home;     // home row, 0 or 3
  uint8_t caseFlip; // first generation: flip the case of the next letter
  uint8_t digit;    // first generation: digit mode
  uint8_t copies;   // first generation: copies of `last` still to deliver
  uint8_t use;      // bit 0: a BeginIO bracket is open; bit 1: a call is working on the log
  uint8_t eod;      // reader: the end of the data was reached
  uint8_t writer;   // 1: made by nox_VaruVedLogCreateEx
  uint8_t started;  // writer: a file with its header was made
  void *source;     // the FILE, or the nox_VaruVedLogMemSource_t
  nox_VaruVedLogIOProc_t io;
  char *path;
  uint32_t flags;
  int32_t status;   // 0 usable; negative once failed, for good
  uint32_t total;   // body bytes committed (writer) or delivered into buf (reader)
  uint32_t maxSize;
  uint8_t hdr[4];   // header bytes 12..15
  uint32_t mask;
  nox_Sem_t sem;
  // Writer: the file it made last (device and inode; both 0 before the first), the only file it
  // ever writes into, whatever name another process's rotation has given it since.
  uint64_t fileDevice;
  uint64_t fileInode;
};

namespace nox_varuved {

// Builds the coding tables once per process; 0, or -1 when they cannot be used.
int TablesReady();
// The 32-bit mask of a mask selector: 0 for 0; for 1 the setting NOX_VARUVED_MASK (8 hex
// digits, read once) or 0x5A3C96E1.
uint32_t MaskOf(int selector);

// Writer: stores one nibble at the end of the buffer, writing a block when the buffer is full
// and `blocks` is set.
void PutNibble(nox_VaruVedLog_t *log, unsigned nibble, bool blocks);
// Writer: writes n bytes (1..256) from the front of the buffer, committing them when it may.
void WriteBytes(nox_VaruVedLog_t *log, int n);
// Packed append of one record (format 6): the text's length plus one, or -1.
int PackedAppend(nox_VaruVedLog_t *log, const char *text);

// Reader: the next nibble or byte of the body, or -1 at the end of the data (status tells a
// failure from the end).
int NextNibbleRefilling(nox_VaruVedLog_t *log);
inline int NextNibble(nox_VaruVedLog_t *log) {
  if (log->half) {
    log->half = 0;
    return log->buf[log->len - 1] & 15;
  }
  if (log->len < log->mark) {
    log->half = 1;
    return log->buf[log->len++] >> 4;
  }
  return NextNibbleRefilling(log);
}
int NextByte(nox_VaruVedLog_t *log);
int PeekByte(nox_VaruVedLog_t *log);
// Decoders: (log, buffer, size) -> count stored, or the negative status.
int DecodeSecond(nox_VaruVedLog_t *log, char *buffer, int size);
int DecodeFirst(nox_VaruVedLog_t *log, char *buffer, int size);

}  // namespace nox_varuved

namespace nox_varuved {

// The encoder's view of the decoder between two characters: primary or secondary context, home
// row 0 or 3 and the case set, with the row back at the home row. State 0 is where every record
// starts.
constexpr int kCoderStates = 8;
inline int CoderState(int context, int home, int upper) { return context * 4 + (home == 3 ? 2 : 0) + upper; }

// One way to code a character from a coder state: its nibbles (the first highest, at most 8),
// their count and the coder state after it.
struct Way {
  uint32_t nibbles;
  uint8_t count;
  uint8_t next;
};

// A way in one word, for the encoder's loop: the nibbles in bits 0-31 and their count from bit 32.
inline uint64_t WayWord(const Way &w) { return w.nibbles | static_cast<uint64_t>(w.count) << 32; }

struct Tables {
  // Second generation: [variant A, B][case set][row][column].
  uint8_t rows[2][2][10][16];
  // Encoding: how a character is coded from a coder state: by the way to the next state that
  // next8[character][class of the character after it][state] gives, times eight (kNone: no way;
  // control characters other than tab, newline and NUL have none, they are coded by escape), taken
  // from byNext[character][state][next state]. nextClass is by byte (those above 127 count as
  // DEL), and nextClass[256] is the class at the record's end.
  // Characters of a class cost the same from every state, so the encoder's look-ahead takes the
  // same way for all of them. The state is the last index: the encoder's loop, where each
  // character's state hangs on the one before, reads the eight next states of a character and
  // class in one word beforehand and takes its byte by a shift: no load waits on the state.
  static constexpr int kClasses = 64;
  static constexpr uint8_t kNone = 0xFF;
  uint8_t nextClass[257];
  alignas(64) uint8_t next8[128][kClasses][kCoderStates];
  alignas(64) uint64_t byNext[128][kCoderStates][kCoderStates];
  // The shortest way's count (32 when there is none).
  uint8_t cheapest[kCoderStates][128];
  // From each state, the nibbles entering escape mode; `next` is the state its last item leads to.
  Way escape[kCoderStates];
  // First generation: [case set][code], the three tables; the digit table.
  char first[2][16], second[2][16], third[2][16], digits[16];
};

// The tables; valid once TablesReady() answered 0.
const Tables &CodingTables();

}  // namespace nox_varuved

#include <stdio.h>

namespace nox_varuved {

// Opens a log file by path for the writer or the reader.
FILE *OpenFile(const char *path, const char *mode);
// Marks the start and end of a call on a log: -1 when the log is busy (another call, or a
// bracket of another thread is waited for through the semaphore).
int BeginUse(nox_VaruVedLog_t *log);
void EndUse(nox_VaruVedLog_t *log);
// Frees a log object and its path copy.
void Free(nox_VaruVedLog_t *log);

}  // namespace nox_varuved
