// Packed text coding of the Varu-Ved log: the second-generation encoder used by the writer (the
// decoders are in varuved_decode.cpp). Codes are 4-bit nibbles, the earlier one in
// the high half of a byte.
#include <string.h>

#include <initializer_list>

#include "nox_misc.h"
#include "nox_report.h"
#include "varuved_internal.h"

namespace nox_varuved {
namespace {

constexpr char kUnit[] = "varuved_coding";

/* ---- Encoder ----------------------------------------------------------------------------- */

inline uint8_t Ch(const char *text, int i) {
  const uint8_t c = static_cast<uint8_t>(text[i]);
  return c > 127 ? 127 : c;
}

inline bool IsControl(uint8_t c) { return c < 32 && c != 0 && c != '\t' && c != '\n'; }
inline bool IsLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A character's code and class in one word, for the encoder's loop: the nibbles in bits 0..11
// (the first highest), their count in bits 12..13, and the flags below.
constexpr uint32_t kControlFlag = 1u << 14, kSecondaryFlag = 1u << 15, kShiftedFlag = 1u << 16,
                   kLetterFlag = 1u << 17;

struct CodeWords {
  uint32_t word[2][128];  // [case set][character]
};

const CodeWords &EncodingWords(const Tables &t) {
  static CodeWords words;
  static const bool built = [&t] {
    for (int set = 0; set < 2; ++set)
      for (int c = 0; c < 128; ++c) {
        const Code &k = t.code[set][c];
        uint32_t w = 0;
        for (int n = 0; n < k.count; ++n) w = w << 4 | k.nibbles[n];
        w |= static_cast<uint32_t>(k.count) << 12;
        if (IsControl(static_cast<uint8_t>(c))) w |= kControlFlag;
        if (k.secondary) w |= kSecondaryFlag;
        if (k.shifted) w |= kShiftedFlag;
        if (IsLetter(static_cast<uint8_t>(c))) w |= kLetterFlag;
        words.word[set][c] = w;
      }
    return true;
  }();
  (void)built;
  return words;
}

struct Encoder {
  nox_VaruVedLog_t *log;
  const Tables &t;
  const char *text;
  int length;  // without the terminating NUL, which is coded too
  int set = 0;
  uint8_t last;

  // While a record is coded, its nibbles gather in `acc` (the latest lowest) and reach the buffer
  // four bytes at a time; the buffer's end is kept in `len`. Store() puts what is left into the
  // buffer, which then holds at most one block and two bytes, as after PutNibble.
  unsigned len = 0;
  uint64_t acc = 0;
  unsigned pending = 0;  // nibbles in acc
  void Load() {
    len = log->len;
    acc = 0;
    pending = 0;
    if (log->half) {
      acc = log->buf[len] >> 4;
      pending = 1;
    }
  }
  void Store() {
    while (pending >= 2) {
      log->buf[len++] = static_cast<uint8_t>(acc >> (4 * (pending - 2)));
      pending -= 2;
    }
    if (pending != 0) log->buf[len] = static_cast<uint8_t>((acc & 15) << 4);
    log->len = static_cast<uint16_t>(len);
    log->half = static_cast<uint8_t>(pending);
    pending = 0;
    if (log->len > kBlock + 1) WriteBytes(log, kBlock);
    len = log->len;
  }
  void Emit() {
    const uint32_t word = static_cast<uint32_t>(acc >> (4 * (pending - 8)));
    uint8_t *out = log->buf + len;
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    len += 4;
    pending -= 8;
    if (len > kBlock + 1) {
      log->len = static_cast<uint16_t>(len);
      log->half = 0;
      WriteBytes(log, kBlock);
      len = log->len;
    }
  }
  void Put(unsigned n) {
    acc = acc << 4 | n;
    if (++pending >= 8) Emit();
  }
  // A character's code word; `closing` sets bit 3 of its last nibble.
  void PutWord(uint32_t code, unsigned closing) {
    const unsigned count = (code >> 12) & 3;
    acc = acc << (4 * count) | (code & 0xFFF);
    if (count != 0) acc |= closing;
    pending += count;
    if (pending >= 8) Emit();
  }

  const Code &CodeOf(uint8_t c) const { return t.code[set][c]; }

  // A run worth a repeat code starts at i: the character repeats the previous one and comes at
  // least twice more (three times for a one-nibble code).
  bool RepeatStarts(int i) const {
    if (i >= length) return false;
    const uint8_t c = Ch(text, i);
    const uint8_t previous = i > 0 ? Ch(text, i - 1) : last;
    if (c != previous || i + 1 >= length || Ch(text, i + 1) != c) return false;
    const Code &k = CodeOf(c);
    const bool oneNibble = k.count == 1 && !k.secondary;
    return !oneNibble || (i + 2 < length && Ch(text, i + 2) == c);
  }

  // Case lock or single shifts for the word starting at i, whose first letter needs the shift.
  bool LockAhead(int i) const {
    int counter = 3;
    for (int j = i; j < length; ++j) {
      const uint8_t c = Ch(text, j);
      if (!IsLetter(c)) continue;
      if (CodeOf(c).shifted) {
        if (--counter == 0) return true;
      } else {
        if (counter > 1) return false;
        ++counter;
      }
    }
    return false;
  }

  // An escape sequence from the primary home row: control characters and repeat codes.
  int Escape(int i) {
    uint8_t items[64][2];
    int counts[64];
    int n = 0;
    while (n < 64) {
      if (i < length && IsControl(Ch(text, i))) {
        const uint8_t c = Ch(text, i++);
        items[n][0] = static_cast<uint8_t>(c >> 4);
        items[n][1] = static_cast<uint8_t>(c & 15);
        counts[n++] = 2;
        last = c;
        continue;
      }
      int copies = 0;
      while (i + copies < length && Ch(text, i + copies) == last) ++copies;
      if (copies < 2) break;
      const int take = copies > 19 ? 19 : copies;
      if (take >= 5) {
        items[n][0] = 6;
        items[n][1] = static_cast<uint8_t>(take - 4);
        counts[n++] = 2;
      } else {
        items[n][0] = static_cast<uint8_t>(take + 1);  // 3, 4, 5: two, three, four copies
        counts[n++] = 1;
      }
      i += take;
    }
    Put(0xF);
    Put(0xF);
    for (int k = 0; k < n; ++k) {
      Put(k + 1 == n ? items[k][0] | 8u : items[k][0]);
      if (counts[k] == 2) Put(items[k][1]);
    }
    return i;
  }

  void Run() {
    const auto &words = EncodingWords(t).word;
    bool wordLooked = false;
    int i = 0;
    while (i <= length) {
      const uint8_t c = Ch(text, i);
      const uint32_t w = words[set][c];
      // `last` is the character before i, so a run can start only where c equals it.
      if ((w & kControlFlag) != 0 || (c == last && RepeatStarts(i))) {
        i = Escape(i);
        wordLooked = false;
        continue;
      }
      if ((w & kSecondaryFlag) != 0) {
        Put(0xD);
        for (;;) {
          const uint8_t here = Ch(text, i);
          const uint32_t code = words[set][here];
          last = here;
          ++i;
          // The run goes on over a secondary character that starts no repeat.
          bool goesOn = false;
          if (i <= length) {
            const uint8_t next = Ch(text, i);
            const uint32_t nextCode = words[set][next];
            goesOn = (nextCode & (kControlFlag | kSecondaryFlag)) == kSecondaryFlag && !(next == last && RepeatStarts(i));
          }
          PutWord(code, goesOn ? 0u : 8u);
          if (!goesOn) break;
        }
        wordLooked = false;
        continue;
      }
      if ((w & kLetterFlag) != 0) {
        if ((w & kShiftedFlag) != 0 && !wordLooked) {
          wordLooked = true;
          if (LockAhead(i)) {
            Put(0xF);
            Put(0xF);
            Put(0xA);  // toggle the case set, last item
            set ^= 1;
          }
        }
      } else {
        wordLooked = false;
      }
      PutWord(words[set][c], 0);
      last = c;
      ++i;
    }
  }
};

}  // namespace

void PutNibble(nox_VaruVedLog_t *log, unsigned nibble, bool blocks) {
  if (log->len >= kBufSize) {
    nox_Assert(__LINE__, kUnit, "Buff ovrflw!");
    log->status = -1;
    return;
  }
  nibble &= 15;
  if (log->half) {
    log->buf[log->len] = static_cast<uint8_t>((log->buf[log->len] & 0xF0) | nibble);
    ++log->len;
    log->half = 0;
    if (blocks && log->len > kBlock + 1) WriteBytes(log, kBlock);
  } else {
    log->buf[log->len] = static_cast<uint8_t>(nibble << 4);
    log->half = 1;
  }
}

int PackedAppend(nox_VaruVedLog_t *log, const char *text) {
  if (log->status < 0) return -1;
  // The new record starts over the previous one's end mark.
  if (log->mark != kNoMark) {
    log->len = log->mark;
    log->half = log->markHalf;
    log->last = log->markLast;
    log->mark = kNoMark;
  }
  const int length = static_cast<int>(strlen(text));
  log->last = length == 0 ? 1 : 0;
  Encoder e{log, CodingTables(), text, length, 0, log->last};
  e.Load();
  e.Run();
  e.Store();
  log->last = e.last;
  // The end mark: an escape holding the control character NUL, the end of the data to a reader.
  log->mark = log->len;
  log->markHalf = log->half;
  log->markLast = log->last;
  for (unsigned n : {0xFu, 0xFu, 0u, 0u}) PutNibble(log, n, false);
  if (log->len > kBlock + 1 && log->mark >= kBlock) WriteBytes(log, kBlock);
  return log->status < 0 ? -1 : length + 1;
}

}  // namespace nox_varuved
