// Packed text coding of the Varu-Ved log: the second-generation encoder used by the writer, and
// the decoders of both generations used by the reader. Codes are 4-bit nibbles, the earlier one in
// the high half of a byte.
#include <string.h>

#include <initializer_list>

#include "nox_misc.h"
#include "nox_report.h"
#include "varuved_internal.h"

namespace nox_varuved {
namespace {

constexpr char kUnit[] = "varuved_coding";

// Faults of the data (not of the tables) are reported at most once a minute each: a damaged or
// hostile file must not flood the reports.
constexpr unsigned kDataFaultPeriodMs = 60000;
nox_MinPeriodic_t g_reservedPeriod;
nox_MinPeriodic_t g_repeatPeriod;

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

/* ---- Second-generation decoder ----------------------------------------------------------- */

// The reader's cursor and the decoder state held in locals while a record is decoded: the
// caller's buffer is of char, which may alias the log object, and the compiler would otherwise
// reload every field after every character stored.
struct Cursor {
  nox_VaruVedLog_t *log;
  unsigned len, mark, half;

  explicit Cursor(nox_VaruVedLog_t *l) : log(l) { Load(); }
  void Load() {
    len = log->len;
    mark = log->mark;
    half = log->half;
  }
  void Store() const {
    log->len = static_cast<uint16_t>(len);
    log->half = static_cast<uint8_t>(half);
  }
  int Next() {
    if (half) {
      half = 0;
      return log->buf[len - 1] & 15;
    }
    if (len < mark) {
      half = 1;
      return log->buf[len++] >> 4;
    }
    Store();
    const int x = NextNibbleRefilling(log);
    Load();
    return x;
  }
};

namespace {

// Whole-byte decoding: for every state of the decoder and every byte, the characters its two
// nibbles deliver and the state after them. A byte with an escape item other than a case toggle,
// that ends a record (delivers NUL) or holds a code the nibble decoder would report is marked
// slow and left to the nibble decoder, so that both give the same result.
struct ByteStep {
  uint8_t c[2];
  uint8_t count;  // characters delivered
};
// State: the context (kPrimary, kSecondary, kEscape), the row (0..4), the case set and the home
// row.
constexpr int kStates = 3 * 5 * 2 * 2;
static_assert(kPrimary == 0 && kSecondary == 1 && kEscape == 2, "a state holds the context as 0, 1, 2");
inline int StateOf(int context, int row, int upper, int home) {
  return ((context * 5 + row) * 2 + upper) * 2 + (home == 3 ? 1 : 0);
}

// The steps of ByteTables packed in a word: the characters (all below 128) in bits 0..6 and
// 8..14, kSlowBit, their count in bits 16..17 and from bit 18 on the offset of the next state's
// 256 words, so that one shift gives it.
constexpr uint32_t kSlowBit = 1u << 7;
struct ByteTables {
  uint32_t step[2][kStates * 256];  // [variant A, B]
};

// One nibble as DecodeSecond's primary and secondary branches take it; false where the byte must
// be left to the nibble decoder.
bool StepNibble(const uint8_t (&rows)[2][10][16], int &context, int &row, int &upper, int &home, int x,
                ByteStep &out) {
  if (context == kEscape) {
    if ((x & 7) != 2) return false;
    upper ^= 1;
    if ((x & 8) != 0) {
      context = kPrimary;
      row = home;
    }
    return true;
  }
  const bool secondary = context == kSecondary;
  const uint8_t e = rows[upper][secondary ? row + 5 : row][x];
  if (e < 0x80) {
    if (e == 0) return false;
    out.c[out.count++] = e;
    row = home;
    if (secondary && (x & 8) != 0) context = kPrimary;
    return true;
  }
  int target = (e >> 4) & 7;
  if (target > 4) target = 0;
  const int kind = e & 15;
  if (!secondary) {
    switch (kind) {
      case 0: row = target; return true;
      case 1:
        home ^= 3;
        row = target;
        return true;
      case 2:
        context = kSecondary;
        row = target;
        return true;
      case 3: context = kEscape; return true;
      default: return false;  // a code to report
    }
  }
  switch (kind) {
    case 0: row = target; return true;
    case 2:
      context = kPrimary;
      row = home;
      return true;
    case 3: context = kEscape; return true;
    case 4:
      upper ^= 1;
      row = home;
      return true;
    default: return false;
  }
}

const ByteTables &ByteDecoding(const Tables &t) {
  static ByteTables tables;
  static const bool built = [&t] {
    ByteTables *b = &tables;
    for (int variant = 0; variant < 2; ++variant)
      for (int context = 0; context < 3; ++context)
        for (int row0 = 0; row0 < 5; ++row0)
          for (int upper0 = 0; upper0 < 2; ++upper0)
            for (int home0 : {0, 3})
              for (int byte = 0; byte < 256; ++byte) {
                ByteStep out{{0, 0}, 0};
                int c = context, row = row0, upper = upper0, home = home0;
                const bool fast = StepNibble(t.rows[variant], c, row, upper, home, byte >> 4, out) &&
                                  StepNibble(t.rows[variant], c, row, upper, home, byte & 15, out);
                uint32_t word = kSlowBit;
                if (fast) {
                  const uint32_t next = static_cast<uint32_t>(StateOf(c, row, upper, home));
                  word = out.c[0] | static_cast<uint32_t>(out.c[1]) << 8 | static_cast<uint32_t>(out.count) << 16 |
                         next << 26;
                }
                b->step[variant][StateOf(context, row0, upper0, home0) * 256 + byte] = word;
              }
    return true;
  }();
  (void)built;
  return tables;
}

}  // namespace

int DecodeSecond(nox_VaruVedLog_t *log, char *buffer, int size) {
  if (log->status < 0) return log->status;
  const Tables &t = CodingTables();
  const bool variantB = (log->hdr[0] & 3) == 1;
  const auto &rows = t.rows[variantB ? 1 : 0];
  Cursor in(log);
  uint8_t last = log->last, repeat = log->repeat, context = log->context, upper = log->upper & 1, home = log->home;
  if (home != 0 && home != 3) home = 0;
  int n = 0;
  bool recordEnd = false;
  bool dataEnd = false;
  auto deliver = [&](uint8_t c) {
    buffer[n++] = static_cast<char>(c);
    last = c;
    if (c == 0) recordEnd = true;
  };
  auto repeats = [&] {
    while (repeat > 0 && n < size && !recordEnd) {
      --repeat;
      deliver(last);
    }
  };
  repeats();
  int row = home;
  const uint32_t *const steps = ByteDecoding(t).step[variantB ? 1 : 0];
  while (!recordEnd && n < size) {
    if (!in.half && repeat == 0 && context <= kEscape && row <= 4 && n + 2 <= size && in.len < in.mark) {
      int state = StateOf(context, row, upper, home == 3 ? 3 : 0);
      const uint8_t *from = log->buf + in.len;
      const uint8_t *const end = log->buf + in.mark;
      char *out = buffer + n;
      char *const outEnd = buffer + size - 1;  // room for two characters below it
      unsigned offset = static_cast<unsigned>(state) << 8;
      while (from < end && out < outEnd) {
        const uint32_t word = steps[offset + *from];
        if (word & kSlowBit) break;
        out[0] = static_cast<char>(word);
        out[1] = static_cast<char>(word >> 8);
        out += (word >> 16) & 3;
        ++from;
        offset = word >> 18;
      }
      state = static_cast<int>(offset >> 8);
      in.len = static_cast<unsigned>(from - log->buf);
      if (out != buffer + n) last = static_cast<uint8_t>(out[-1]);
      n = static_cast<int>(out - buffer);
      home = (state & 1) ? 3 : 0;
      upper = static_cast<uint8_t>((state >> 1) & 1);
      row = (state >> 2) % 5;
      context = static_cast<uint8_t>(state / 20);
      if (n >= size) break;
    }
    const int x = in.Next();
    if (x < 0) {
      dataEnd = true;
      break;
    }
    if (context == kEscape) {
      const bool closing = (x & 8) != 0;
      const int kind = x & 7;
      if (kind <= 1) {
        const int f = in.Next();
        if (f < 0) {
          dataEnd = true;
          break;
        }
        const uint8_t c = static_cast<uint8_t>(kind * 16 + f);
        if (c == 0) {
          dataEnd = true;
          break;
        }
        deliver(c);
      } else if (kind == 2) {
        upper ^= 1;
      } else if (kind <= 5) {
        repeat = static_cast<uint8_t>(kind - 1);
      } else {
        if (kind == 7)
          nox_AssertSometimes(&g_reservedPeriod, kDataFaultPeriodMs, nox_LVL_FATAL, __LINE__, kUnit, "Reserved opcode!");
        const int f = in.Next();
        if (f < 0) {
          dataEnd = true;
          break;
        }
        repeat = static_cast<uint8_t>(kind == 6 ? 4 + f : 5 + f);
      }
      repeats();
      if (closing) {
        context = kPrimary;
        row = home;
      }
      continue;
    }
    const bool secondary = context == kSecondary;
    const uint8_t e = rows[upper][secondary ? row + 5 : row][x];
    if (e < 0x80) {
      deliver(e);
      row = home;
      if (secondary && (x & 8) != 0) context = kPrimary;
      continue;
    }
    int target = (e >> 4) & 7;
    if (target > 4) target = 0;
    int kind = e & 15;
    if (!secondary) {
      if (kind > 3) {
        nox_Assert(__LINE__, kUnit, "Bad opcode in the primary rows!");
        kind = 2;
      }
      switch (kind) {
        case 0: row = target; break;
        case 1:
          home ^= 3;
          row = target;
          break;
        case 2:
          context = kSecondary;
          row = target;
          break;
        default: context = kEscape; break;
      }
    } else {
      if (kind == 1 || kind > 4) {
        nox_Assert(__LINE__, kUnit, "Bad opcode in the secondary rows!");
        kind = 4;
      }
      switch (kind) {
        case 0: row = target; break;
        case 2:
          context = kPrimary;
          row = home;
          break;
        case 3: context = kEscape; break;
        default:
          upper ^= 1;
          row = home;
          break;
      }
    }
  }
  in.Store();
  log->last = last;
  log->repeat = repeat;
  log->context = context;
  log->upper = upper;
  log->home = home;
  if (log->status < 0) return log->status;
  if (dataEnd) {
    log->eod = 1;
    if (n < size) buffer[n] = 0;
    return n;
  }
  if (recordEnd && (log->hdr[0] & 3) == 2) {
    if (log->repeat != 0)
      nox_AssertSometimes(&g_repeatPeriod, kDataFaultPeriodMs, nox_LVL_FATAL, __LINE__, kUnit,
                          "Repeat pending at the end of a record!");
    log->repeat = 0;
    log->home = 0;
    log->upper = 0;
    log->context = kPrimary;
  }
  return n;
}

/* ---- First-generation decoder ------------------------------------------------------------ */

int DecodeFirst(nox_VaruVedLog_t *log, char *buffer, int size) {
  if (log->status < 0) return log->status;
  const Tables &t = CodingTables();
  int n = 0;
  bool recordEnd = false;
  bool dataEnd = false;
  auto copies = [&] {
    while (log->copies > 0 && n < size && !recordEnd) {
      --log->copies;
      buffer[n++] = static_cast<char>(log->last);
      if (log->last == 0) recordEnd = true;
    }
  };
  auto deliver = [&](uint8_t c) {
    if (log->caseFlip) {
      if (IsLetter(c)) c ^= 0x20;
      log->caseFlip = 0;
    }
    log->last = c;
    log->copies = static_cast<uint8_t>(1 + log->repeat);
    log->repeat = 0;
    copies();
  };
  copies();
  while (!recordEnd && n < size) {
    const uint8_t upper = log->upper & 1;
    if (log->context == kEscape) {
      const int x = NextNibble(log);
      if (x < 0) {
        dataEnd = true;
        break;
      }
      if ((x & 7) == 1) {
        deliver(' ');
      } else {
        const int f = NextNibble(log);
        if (f < 0) {
          dataEnd = true;
          break;
        }
        const int unit = (x & 7) * 16 + f;
        if (unit == 0) {
          deliver(0);
        } else if (unit <= 7) {
          log->repeat = static_cast<uint8_t>(unit);
        } else if (unit == 8) {
          log->caseFlip = 1;
        } else if (unit == 11 || unit == 12) {
          log->upper = unit == 12 ? 1 : 0;
        } else if (unit == 14 || unit == 15) {
          const int g = NextNibble(log);
          if (g < 0) {
            dataEnd = true;
            break;
          }
          const int c = (unit & 1) * 16 + g;
          deliver(static_cast<uint8_t>(c == 0 ? 127 : c));
        } else if (unit == 127) {
          dataEnd = true;
          break;
        } else {
          deliver(static_cast<uint8_t>(unit));
        }
      }
      if (x & 8) {
        log->context = kPrimary;
        log->digit = log->returnDigit;
      }
      continue;
    }
    if (log->digit) {
      const int x = NextNibble(log);
      if (x < 0) {
        dataEnd = true;
        break;
      }
      if (x < 14) {
        deliver(static_cast<uint8_t>(t.digits[x]));
      } else if (x == 14) {
        log->context = kEscape;
        log->returnDigit = 1;
      } else {
        log->digit = 0;
      }
      continue;
    }
    if (log->half) {
      // The low nibble of the byte before the cursor is the next code.
      const int x = NextNibble(log);
      if (x < 14) {
        deliver(static_cast<uint8_t>(t.first[upper][x]));
      } else if (x == 14) {
        const int b = NextByte(log);
        if (b < 0) {
          dataEnd = true;
          break;
        }
        if (b < 0xE0) {
          log->half = 1;
          deliver(static_cast<uint8_t>(t.second[upper][b >> 4]));
        } else if (b < 0xF0) {
          deliver(static_cast<uint8_t>(t.third[upper][b & 15]));
        } else {
          log->digit = 1;  // its low nibble is the first digit code
          log->half = 1;
        }
      } else {
        const int b = PeekByte(log);
        if (b == 0xF9) {
          NextByte(log);
          ++log->repeat;
          deliver(' ');
        } else if (b >= 0xF0) {
          NextByte(log);
          log->half = 1;  // its low nibble starts the escape
          log->context = kEscape;
          log->returnDigit = 0;
        } else {
          deliver(' ');
        }
      }
      continue;
    }
    const int b = NextByte(log);
    if (b < 0) {
      dataEnd = true;
      break;
    }
    if (b <= 0xDF) {
      log->half = 1;
      deliver(static_cast<uint8_t>(t.first[upper][b >> 4]));
    } else if (b <= 0xED) {
      deliver(static_cast<uint8_t>(t.second[upper][b & 15]));
    } else if (b == 0xEE) {
      const int b2 = NextByte(log);
      if (b2 < 0) {
        dataEnd = true;
        break;
      }
      log->half = 1;
      deliver(static_cast<uint8_t>(t.third[upper][b2 >> 4]));
    } else if (b == 0xEF) {
      log->digit = 1;
    } else if (b <= 0xFE) {
      log->half = 1;
      deliver(' ');
    } else {
      const int b2 = PeekByte(log);
      if (b2 >= 0x90 && b2 <= 0x9F) {
        NextByte(log);
        log->half = 1;
        ++log->repeat;
        deliver(' ');
      } else {
        log->context = kEscape;
        log->returnDigit = 0;
      }
    }
  }
  if (log->status < 0) return log->status;
  if (dataEnd) {
    log->eod = 1;
    if (n < size) buffer[n] = 0;
    return n;
  }
  return n;
}

}  // namespace nox_varuved
