// Packed text decoding of the Varu-Ved log for the reader: the second-generation decoder (whole
// bytes through a table, single nibbles at the edges) and the first-generation decoder. Codes are
// 4-bit nibbles, the earlier one in the high half of a byte.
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

inline bool IsLetter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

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
// nibbles deliver and the state after them. A byte with an escape item other than a case toggle
// or a code the nibble decoder would report is marked slow and left to the nibble decoder, so
// that both give the same result. A byte whose first or second nibble delivers NUL ends the
// record there.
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

// How a byte (or a single nibble) ends the fast loop.
enum : uint8_t {
  kGo = 0,        // it does not
  kSlow = 1,      // left to the nibble decoder; `next` then holds the entry's own row
  kEndFirst = 2,  // its first nibble delivers the record's NUL; the second one is the next record's
  kEndSecond = 3  // its second nibble delivers the record's NUL
};

// One entry of ByteTables: the characters a byte delivers in one state and the row of entries of
// the state after it. The fast loop only chases `next` from entry to entry, so that the latency
// between two bytes is that of one load; the characters are stored beside it.
struct alignas(16) ByteStep16 {
  const ByteStep16 *next;
  char c[2];
  uint8_t count;  // characters delivered
  uint8_t stop;   // kGo, kSlow, kEndFirst, kEndSecond
};
static_assert(sizeof(ByteStep16) == 16, "the fast loop scales the byte by 16");
// The tables of one variant of the rows.
struct ByteTables {
  ByteStep16 step[kStates * 256];
  // The same for one nibble, taken where a call starts in the low half of a byte.
  ByteStep16 nibble[kStates * 16];
};

// One nibble as DecodeSecond's primary and secondary branches take it: kGo, kSlow where the byte
// must be left to the nibble decoder, kEndFirst where the nibble delivers NUL.
uint8_t StepNibble(const uint8_t (&rows)[2][10][16], int &context, int &row, int &upper, int &home, int x,
                   ByteStep &out) {
  if (context == kEscape) {
    if ((x & 7) != 2) return kSlow;
    upper ^= 1;
    if ((x & 8) != 0) {
      context = kPrimary;
      row = home;
    }
    return kGo;
  }
  const bool secondary = context == kSecondary;
  const uint8_t e = rows[upper][secondary ? row + 5 : row][x];
  if (e < 0x80) {
    out.c[out.count++] = e;
    row = home;
    if (secondary && (x & 8) != 0) context = kPrimary;
    return e == 0 ? kEndFirst : kGo;
  }
  int target = (e >> 4) & 7;
  if (target > 4) target = 0;
  const int kind = e & 15;
  if (!secondary) {
    switch (kind) {
      case 0: row = target; return kGo;
      case 1:
        home ^= 3;
        row = target;
        return kGo;
      case 2:
        context = kSecondary;
        row = target;
        return kGo;
      case 3: context = kEscape; return kGo;
      default: return kSlow;  // a code to report
    }
  }
  switch (kind) {
    case 0: row = target; return kGo;
    case 2:
      context = kPrimary;
      row = home;
      return kGo;
    case 3: context = kEscape; return kGo;
    case 4:
      upper ^= 1;
      row = home;
      return kGo;
    default: return kSlow;
  }
}

void BuildByteTables(const uint8_t (&rows)[2][10][16], ByteTables &b) {
  for (int context = 0; context < 3; ++context)
    for (int row0 = 0; row0 < 5; ++row0)
      for (int upper0 = 0; upper0 < 2; ++upper0)
        for (int home0 : {0, 3}) {
          const int state = StateOf(context, row0, upper0, home0);
          ByteStep16 *const rowSteps = &b.step[state * 256];
          auto fill = [&](ByteStep16 &step, int nibbles, int value) {
            ByteStep out{{0, 0}, 0};
            int c = context, row = row0, upper = upper0, home = home0;
            uint8_t stop = kGo;
            for (int i = nibbles - 1; i >= 0 && stop == kGo; --i) {
              stop = StepNibble(rows, c, row, upper, home, (value >> (4 * i)) & 15, out);
              if (stop == kEndFirst && i == 0 && nibbles == 2) stop = kEndSecond;
            }
            step.stop = stop;
            step.next = stop == kSlow ? rowSteps : &b.step[StateOf(c, row, upper, home) * 256];
            step.c[0] = static_cast<char>(out.c[0]);
            step.c[1] = static_cast<char>(out.c[1]);
            step.count = out.count;
          };
          for (int byte = 0; byte < 256; ++byte) fill(rowSteps[byte], 2, byte);
          for (int x = 0; x < 16; ++x) fill(b.nibble[state * 16 + x], 1, x);
        }
}

// The byte tables of variant A or B, each built when first needed (variant B serves only format 5).
const ByteTables &ByteDecoding(const Tables &t, bool variantB) {
  static ByteTables tables[2];
  if (variantB) {
    static const bool builtB = (BuildByteTables(t.rows[1], tables[1]), true);
    (void)builtB;
    return tables[1];
  }
  static const bool builtA = (BuildByteTables(t.rows[0], tables[0]), true);
  (void)builtA;
  return tables[0];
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
  const ByteTables &byteTables = ByteDecoding(t, variantB);
  const ByteStep16 *const steps = byteTables.step;
  const ByteStep16 *const nibbleSteps = byteTables.nibble;
  while (!recordEnd && n < size) {
    if (repeat == 0 && context <= kEscape && row <= 4 && n + 2 <= size) {
      int index = StateOf(context, row, upper, home == 3 ? 3 : 0);
      const ByteStep16 *state = steps + index * 256;
      char *out = buffer + n;
      uint8_t stop = kGo;
      if (in.half) {
        const ByteStep16 &step = nibbleSteps[index * 16 + (log->buf[in.len - 1] & 15)];
        stop = step.stop;
        if (stop != kSlow) {
          memcpy(out, step.c, 2);
          out += step.count;
          state = step.next;
          in.half = 0;
        }
      }
      if (stop == kGo) {
        const uint8_t *from = log->buf + in.len;
        const uint8_t *const end = log->buf + in.mark;
        char *const outEnd = buffer + size - 1;  // room for two characters below it
        while (from < end && out < outEnd) {
          const ByteStep16 &step = state[*from];
          // The next row is loaded through the row and the byte's offset in the address itself,
          // not through the entry's address computed first: one load between two bytes, not an
          // addition and a load. The empty statement only hides that both addresses are equal.
          size_t offset = *from * sizeof(ByteStep16);
          asm("" : "+r"(offset));
          const ByteStep16 *const next =
              reinterpret_cast<const ByteStep16 *>(reinterpret_cast<const char *>(state) + offset)->next;
          if (step.stop != kGo) {
            stop = step.stop;
            if (stop != kSlow) {
              memcpy(out, step.c, 2);
              out += step.count;
              state = step.next;
              ++from;
              in.half = stop == kEndFirst;
            }
            break;
          }
          memcpy(out, step.c, 2);
          out += step.count;
          ++from;
          state = next;
        }
        in.len = static_cast<unsigned>(from - log->buf);
      }
      index = static_cast<int>(state - steps) >> 8;
      if (out != buffer + n) last = static_cast<uint8_t>(out[-1]);
      n = static_cast<int>(out - buffer);
      home = (index & 1) ? 3 : 0;
      upper = static_cast<uint8_t>((index >> 1) & 1);
      row = (index >> 2) % 5;
      context = static_cast<uint8_t>(index / 20);
      if (stop == kEndFirst || stop == kEndSecond) {
        recordEnd = true;
        break;
      }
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
