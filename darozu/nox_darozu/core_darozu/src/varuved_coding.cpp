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

// Bytes above 127 are coded as DEL.
inline uint8_t Clamp(uint8_t c) { return c > 127 ? 127 : c; }
inline uint8_t Ch(const char *text, int i) { return Clamp(static_cast<uint8_t>(text[i])); }

inline bool IsControl(uint8_t c) { return c < 32 && c != 0 && c != '\t' && c != '\n'; }

// Eight bytes, the highest first, in one store.
inline void StoreBigEndian64(uint8_t *out, uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  memcpy(out, &word, 8);
}

struct Encoder {
  nox_VaruVedLog_t *log;
  const Tables &t;
  const char *text;
  int length;  // without the terminating NUL, which is coded too
  uint8_t last;
  int state = 0;  // the coder state (CoderState) between two characters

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
  // Up to 8 nibbles, the first highest.
  void PutBits(uint32_t nibbles, unsigned count) {
    acc = acc << (4 * count) | nibbles;
    pending += count;
    if (pending >= 8) Emit();
  }
  void Put(unsigned n) { PutBits(n, 1); }
  void PutWay(const Way &w) { PutBits(w.nibbles, w.count); }

  // A run worth a repeat code starts at i (coded from `from`): the character repeats the previous
  // one and comes at least twice more (three times when it costs one nibble).
  bool RepeatStarts(int i, int from) const {
    if (i >= length) return false;
    const uint8_t c = Ch(text, i);
    const uint8_t previous = i > 0 ? Ch(text, i - 1) : last;
    if (c != previous || i + 1 >= length || Ch(text, i + 1) != c) return false;
    return t.cheapest[from][c] != 1 || (i + 2 < length && Ch(text, i + 2) == c);
  }

  // An escape sequence: control characters and repeat codes. Kept out of the character loop,
  // where it is seldom needed, so that the loop keeps its values in registers.
  __attribute__((noinline)) int Escape(int i) {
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
    PutWay(t.escape[state]);
    for (int k = 0; k < n; ++k) {
      Put(k + 1 == n ? items[k][0] | 8u : items[k][0]);
      if (counts[k] == 2) Put(items[k][1]);
    }
    state = t.escape[state].next;
    return i;
  }

  // Members from the loop's locals and back, around the coder's member functions.
  void Save(uint64_t a, unsigned p, unsigned n, int from, uint8_t previous) {
    acc = a;
    pending = p;
    len = n;
    state = from;
    last = previous;
  }

  // After an escape or a case toggle coded through the member functions: the whole bytes of the
  // nibbles gathered go to the buffer, so that at most one nibble stays behind, as the loop
  // expects.
  void Settle() {
    if (pending >= 2) {
      StoreBigEndian64(log->buf + len, acc << (64 - 4 * pending));
      len += pending >> 1;
      pending &= 1;
      if (len > kBlock + 1) {
        log->len = static_cast<uint16_t>(len);
        log->half = 0;
        WriteBytes(log, kBlock);
        len = log->len;
      }
    }
  }

  // A character not codable from the state: an escape that toggles the case set twice leads to a
  // state that codes every character.
  __attribute__((noinline)) void ToggleTwice() {
    PutWay(t.escape[state]);
    Put(0x2);
    Put(0xA);
    state = t.escape[state].next;
    Settle();
  }

  // Any character at i, the class of what follows being k, through the member functions: bytes
  // above 126, runs, control characters and characters not codable from the state. The index
  // after what was coded.
  __attribute__((noinline)) int General(int i, unsigned k) {
    const uint8_t c = Ch(text, i);
    // Control characters have no way from any state: they are coded in an escape.
    if ((c == last && RepeatStarts(i, state)) || IsControl(c)) {
      i = Escape(i);
      Settle();
      return i;
    }
    unsigned next8 = t.next8[c][k][state];
    if (next8 == Tables::kNone) {
      ToggleTwice();
      next8 = t.next8[c][k][state];
    }
    const uint64_t way = t.byNext[c][state][next8 / 8];
    PutBits(static_cast<uint32_t>(way), static_cast<unsigned>(way >> 32));
    state = static_cast<int>(next8 / 8);
    last = c;
    Settle();
    return i + 1;
  }

  void Run() {
    // The loop keeps the coder's values in locals: the buffer is of bytes, which may alias the
    // members, and the compiler would otherwise store and reload them around every byte stored.
    // Between two characters at most one nibble waits in `a`: the whole bytes go to the buffer
    // after each character in one eight-byte store, without a test (the buffer has room behind
    // its end for it); the bytes after the whole ones are rewritten by the next store.
    const Tables &tables = t;
    const uint8_t *const s = reinterpret_cast<const uint8_t *>(text);
    uint8_t *const buf = log->buf;
    uint64_t a = acc;
    unsigned bits = 4 * pending, n = len;  // bits: the waiting nibble's, 0 or 4
    unsigned from8 = 8 * static_cast<unsigned>(state);  // the state times eight
    unsigned previous = last;
    const uint8_t *q = s;
    const uint8_t *const end = s + length;
    while (q < end) {
      const unsigned c = q[0];
      const unsigned after = q[1];
      const unsigned k = tables.nextClass[after];
      uint64_t row;
      memcpy(&row, tables.next8[c & 127][k], 8);
      const unsigned next8 = static_cast<uint8_t>(row >> from8);
      if (__builtin_expect(c >= 127, 0)) goto general;
      // A run starts only where c equals the character before it and the one after it.
      if (__builtin_expect(c == previous, 0) && after == c) goto general;
      if (__builtin_expect(next8 == Tables::kNone, 0)) goto general;
      {
        // byNext[c][from][next], by its byte offset.
        uint64_t way;
        memcpy(&way, reinterpret_cast<const uint8_t *>(tables.byNext) + c * sizeof tables.byNext[0] + from8 * 8 + next8,
               8);
        const unsigned count = static_cast<unsigned>(way >> 32) * 4;
        a = a << count | static_cast<uint32_t>(way);
        bits += count;
        StoreBigEndian64(buf + n, a << ((0u - bits) & 63));
        n += bits >> 3;
        bits &= 4;
        if (__builtin_expect(n > kBlock + 1, 0)) {
          log->len = static_cast<uint16_t>(n);
          log->half = 0;
          WriteBytes(log, kBlock);
          n = log->len;
        }
        from8 = next8;
        previous = c;
        ++q;
        continue;
      }
    general:
      Save(a, bits / 4, n, static_cast<int>(from8 / 8), static_cast<uint8_t>(previous));
      q = s + General(static_cast<int>(q - s), k);
      a = acc;
      bits = 4 * pending;
      n = len;
      from8 = 8 * static_cast<unsigned>(state);
      previous = last;
    }
    Save(a, bits / 4, n, static_cast<int>(from8 / 8), static_cast<uint8_t>(previous));
    // The terminating NUL, with the record's end after it (runs and control characters stop
    // before it).
    General(length, tables.nextClass[256]);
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
  Encoder e{log, CodingTables(), text, length, log->last};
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
