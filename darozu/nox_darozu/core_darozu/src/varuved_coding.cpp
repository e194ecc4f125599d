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

struct Encoder {
  nox_VaruVedLog_t *log;
  const Tables &t;
  const char *text;
  int length;  // without the terminating NUL, which is coded too
  int set = 0;
  uint8_t last;

  // The buffer's end is kept here while a record is coded (see Cursor below), and stored back
  // around each block written.
  unsigned len = 0, half = 0;
  void Load() {
    len = log->len;
    half = log->half;
  }
  void Store() const {
    log->len = static_cast<uint16_t>(len);
    log->half = static_cast<uint8_t>(half);
  }
  void Put(unsigned n) {
    if (half) {
      log->buf[len] = static_cast<uint8_t>((log->buf[len] & 0xF0) | n);
      half = 0;
      if (++len > kBlock + 1) {
        Store();
        WriteBytes(log, kBlock);
        Load();
      }
    } else if (len < kBufSize) {
      log->buf[len] = static_cast<uint8_t>(n << 4);
      half = 1;
    }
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

  bool SecondaryRunGoesOn(int i) const {
    if (i > length) return false;
    const uint8_t c = Ch(text, i);
    return !IsControl(c) && CodeOf(c).secondary && !RepeatStarts(i);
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
    bool wordLooked = false;
    int i = 0;
    while (i <= length) {
      const uint8_t c = Ch(text, i);
      if (IsControl(c) || RepeatStarts(i)) {
        i = Escape(i);
        wordLooked = false;
        continue;
      }
      if (CodeOf(c).secondary) {
        Put(0xD);
        do {
          const Code &k = CodeOf(Ch(text, i));
          last = Ch(text, i);
          ++i;
          const bool closing = !SecondaryRunGoesOn(i);
          for (int n = 0; n < k.count; ++n) Put(n + 1 == k.count && closing ? k.nibbles[n] | 8u : k.nibbles[n]);
          if (closing) break;
        } while (true);
        wordLooked = false;
        continue;
      }
      if (IsLetter(c)) {
        if (CodeOf(c).shifted && !wordLooked) {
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
      const Code &k = CodeOf(c);
      for (int n = 0; n < k.count; ++n) Put(k.nibbles[n]);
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
  while (!recordEnd && n < size) {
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
