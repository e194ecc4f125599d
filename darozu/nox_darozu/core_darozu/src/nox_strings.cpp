// Unit nox_strings: classification, the two mapping tables and the copies through them, the line
// wrapper, string arrays, the tokenisers and the in-place rotation.
#include "nox_strings.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "nox_report.h"

namespace {

// Handles text as raw bytes under ASCII-only rules. Both mapping copies go through TableCopy,
// which makes sure the shared tables exist before it reads them. A string array is set up by
// nox_StringArrayInit, filled by nox_StringArrayCopyList and taken down by nox_StringArrayFree;
// its flags and used count record what has to be freed. The tokenisers and the rotation change the
// caller's buffer in place, and a tokeniser's position lives in the caller's cursor.
constexpr const char kUnit[] = "nox_strings";

void Report(int line, const char *message) { nox_Assert(line, kUnit, message); }

// Both tables are indexed by the unsigned byte value; entry 0 is 0.
unsigned char s_upCase[256];
unsigned char s_simplify[256];
uint32_t s_tablesBuilt;
bool s_started;
std::once_flag s_tablesOnce;
std::mutex s_startLock;

constexpr unsigned char kSubstitute = 0x1A;

// Each byte is upper-cased first and s_simplify is derived from that result, so simplified text is
// upper-case too. 'a' becomes 'A' in both tables; 0xE9 stays as it is in s_upCase but turns into
// kSubstitute in s_simplify.
void BuildTables() {
  for (int b = 255; b >= 1; --b) {
    int u = (b >= 'a' && b <= 'z') ? b - ('a' - 'A') : b;
    s_upCase[b] = static_cast<unsigned char>(u);
    bool keep = u < 0x7F && (u >= 0x20 || u == '\t' || u == '\n' || u == '\r');
    s_simplify[b] = keep ? static_cast<unsigned char>(u) : kSubstitute;
  }
  s_upCase[0] = 0;
  s_simplify[0] = 0;
  s_tablesBuilt = 1;
}

// Until the library frame starts the Strings module, the first copy builds the tables.
void EnsureTables() { std::call_once(s_tablesOnce, BuildTables); }

// Returns 1 if the whole text and its terminator fit, otherwise 0. With bad parameters dst stays
// untouched. With size 4, "abcdef" through s_upCase leaves "ABC" and returns 0, while "abc" fits
// exactly and returns 1.
int TableCopy(const unsigned char *table, char *dst, const char *src, unsigned size, int line,
              const char *badMessage) {
  EnsureTables();
  if (dst == nullptr || src == nullptr || size == 0) {
    Report(line, badMessage);
    return 0;
  }
  unsigned i = 0;
  for (;;) {
    dst[i] = static_cast<char>(table[static_cast<unsigned char>(src[i])]);
    if (src[i] == 0 || i + 1 == size) break;
    ++i;
  }
  if (src[i] == 0 && i + 1 < size) {
    std::memset(dst + i + 1, 0, size - i - 1);
    return 1;
  }
  dst[size - 1] = 0;
  return src[i] == 0 ? 1 : 0;
}

bool IsAsciiPunct(unsigned char c) { return c > 0x20 && c < 0x7F && !((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')); }
bool IsAsciiWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Membership of a byte in a delimiter set, one bit per byte value.
struct ByteSet {
  // The top two bits of a byte pick the word and the low six the bit: 'a' (97) is bit 33 of word
  // 1. Byte 0 ends the set text, so it never becomes a member.
  uint64_t bits[4] = {};
  explicit ByteSet(const char *set) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(set); *p; ++p)
      bits[*p >> 6] |= uint64_t{1} << (*p & 63);
  }
  bool Has(char c) const {
    unsigned char b = static_cast<unsigned char>(c);
    return (bits[b >> 6] >> (b & 63)) & 1;
  }
};

}  // namespace

bool nox_IsDigit(char c) { return c >= '0' && c <= '9'; }
bool nox_IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool nox_IsLower(char c) { return c >= 'a' && c <= 'z'; }
char nox_ToUpper(char c) { return nox_IsLower(c) ? static_cast<char>(c - 32) : c; }
char nox_ToLower(char c) { return nox_IsUpper(c) ? static_cast<char>(c + 32) : c; }
// Control characters and the terminator count as space too, so a loop that skips spaces needs its
// own test for the end of the text.
bool nox_IsSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

int _nox_StringsSysStartStop(int phase) {
  if (phase == 0) return 0;
  std::lock_guard<std::mutex> hold(s_startLock);
  if (s_started) {
    Report(__LINE__, "_nox_StringsSysStartStop(0): called twice!");
    BuildTables();
  }
  s_started = true;
  EnsureTables();
  return 0;
}

int nox_StrNUpCaseCopy(char *dst, const char *src, unsigned size) {
  return TableCopy(s_upCase, dst, src, size, __LINE__, "nox_StrNUpCaseCopy(): bad parameter(s)!");
}

int nox_StrNSimplifyCopy(char *dst, const char *src, unsigned size) {
  return TableCopy(s_simplify, dst, src, size, __LINE__, "nox_StrNSimplifyCopy(): bad parameter(s)!");
}

// Copies one line of at most size - 1 characters and returns where the next one starts, or null
// when the text is used up, so a caller loops until null. With size 9, "hello world" breaks at
// offset 5: line gets "hello" and the result points at "world".
const char *nox_StringLineWrap(const char *text, char *line, unsigned size) {
  if (text == nullptr || line == nullptr || size < 2) {
    Report(__LINE__, "nox_StringLineWrap(): bad parameter(s)!");
    if (line != nullptr && size != 0) line[0] = 0;
    return nullptr;
  }
  const unsigned room = size - 1;
  // Break candidates as positions in the line (equal to offsets in text): the preferred one
  // after '-' or '/' or before white space, the fallback one after other punctuation.
  unsigned preferred = UINT_MAX, fallback = UINT_MAX;
  unsigned i = 0;
  for (;;) {
    const char c = text[i];
    line[i] = c;
    if (c == 0) return nullptr;
    if (c == '\n') {
      line[i] = 0;
      return text[i + 1] ? text + i + 1 : nullptr;
    }
    ++i;
    if (c == '-' || c == '/')
      preferred = i;
    else if (c != '_' && IsAsciiPunct(static_cast<unsigned char>(c)))
      fallback = i;
    if (IsAsciiWhite(static_cast<unsigned char>(text[i]))) preferred = i;
    if (i == room) break;
  }
  if (text[i] == 0) {
    line[i] = 0;
    return nullptr;
  }
  // Candidates are recorded after ++i and are therefore at least 1, so each cut takes some text
  // and the caller's loop moves on. Without a candidate, a long word is split at the full width.
  unsigned cut = preferred != UINT_MAX ? preferred : fallback != UINT_MAX ? fallback : i;
  line[cut] = 0;
  const char *rest = text + cut;
  while (*rest == ' ') ++rest;
  return *rest ? rest : nullptr;
}

// Sets up one of three layouts: fixed-size strings in one block, fixed-size strings allocated
// entry by entry (STRING_ARRAY_SPARSE), or variable-sized ones with stringSize 0, which must be
// sparse. Returns 0, or -1 on failure.
int nox_StringArrayInit(nox_StringArray_t *array, unsigned count, unsigned stringSize, char **strings,
                        char *stringCharsMem, unsigned flags) {
  if (array == nullptr) return -1;
  array->strings = strings;
  array->stringCharsMem = stringCharsMem;
  array->count = count;
  array->stringSize = static_cast<uint16_t>(stringSize);
  const unsigned callerFlags = STRING_ARRAY_UPCASE | STRING_ARRAY_PRESET | STRING_ARRAY_SPARSE;
  if (count == 0 || stringSize > 0xFFFF || flags > 0xFFFF || (flags & ~callerFlags) != 0 ||
      ((flags & STRING_ARRAY_PRESET) && (flags & STRING_ARRAY_SPARSE)))
    return -1;

  const bool sparse = (flags & STRING_ARRAY_SPARSE) != 0;
  bool failed = false;
  if (stringSize > 0) {
    if (!sparse) {
      if (stringCharsMem == nullptr) {
        array->stringCharsMem = static_cast<char *>(std::malloc(size_t{count} * stringSize));
        if (array->stringCharsMem == nullptr) {
          Report(__LINE__, "nox_StringArrayInit(): nox_Malloc() failed!");
          failed = true;
        } else {
          flags |= STRING_ARRAY_OWNS_CHARS;
        }
      }
    } else if (stringCharsMem != nullptr) {
      failed = true;
    }
  } else if (!sparse || stringCharsMem != nullptr) {
    Report(__LINE__,
           "nox_StringArrayInit(): can't specify stringCharsMem or !STRING_ARRAY_SPARSE for "
           "variable-sized strings!");
    failed = true;
  }
  if (failed) {
    array->flags = static_cast<uint16_t>(flags);
    return -1;
  }

  if (strings == nullptr) {
    array->strings = static_cast<char **>(std::malloc(size_t{count} * sizeof(char *)));
    if (array->strings == nullptr) {
      Report(__LINE__, "nox_StringArrayInit(): nox_Malloc() failed!");
      // The flags must be in place before the free call, which uses them to decide whether the
      // character block is ours to release.
      array->flags = static_cast<uint16_t>(flags);
      array->used = 0;
      nox_StringArrayFree(array);
      return -1;
    }
    flags |= STRING_ARRAY_OWNS_POINTERS;
  }
  for (unsigned i = 0; i < count; ++i) array->strings[i] = nullptr;
  array->used = 0;
  if (flags & STRING_ARRAY_PRESET) {
    for (unsigned i = 0; i < count; ++i) {
      array->strings[i] = array->stringCharsMem + size_t{i} * stringSize;
      array->strings[i][0] = 0;
    }
    array->used = count;
  }
  array->flags = static_cast<uint16_t>(flags);
  return 0;
}

// Fills entries from first on until n texts are copied, list has a null, or the array ends; a
// negative n leaves just the last two stops. Returns the number copied. If memory fails after two
// copies the result is -2; if it fails on the first, it is STRING_ARRAY_NO_MEMORY.
int nox_StringArrayCopyList(nox_StringArray_t *array, unsigned first, const char **list, int n) {
  if (array == nullptr || array->strings == nullptr || first >= array->count || list == nullptr)
    return STRING_ARRAY_BAD_ARGS;
  const bool variable = array->stringSize == 0;
  int copied = 0;
  for (int i = 0; i != n && list[i] != nullptr; ++i) {
    const unsigned e = first + static_cast<unsigned>(i);
    char *&entry = array->strings[e];
    unsigned size = array->stringSize;
    if (variable) {
      size_t length = std::strlen(list[i]);
      if (length >= UINT_MAX) return copied ? -copied : STRING_ARRAY_NO_MEMORY;
      size = static_cast<unsigned>(length + 1);
      // The old allocation was sized for the old text, so it is replaced; used goes down here and
      // up again below.
      if (entry != nullptr) {
        std::free(entry);
        entry = nullptr;
        --array->used;
      }
    }
    if (entry == nullptr) {
      if (array->stringCharsMem != nullptr) {
        entry = array->stringCharsMem + size_t{e} * array->stringSize;
      } else {
        entry = static_cast<char *>(std::malloc(size));
        if (entry == nullptr) return copied ? -copied : STRING_ARRAY_NO_MEMORY;
      }
      ++array->used;
    }
    int fitted = (array->flags & STRING_ARRAY_UPCASE) ? nox_StrNUpCaseCopy(entry, list[i], size)
                                                      : nox_StrNCopy(entry, list[i], size);
    if (!fitted) Report(__LINE__, "nox_StringArrayCopyList(): invalid string length!");
    ++copied;
    if (e + 1 == array->count) break;
  }
  return copied;
}

namespace {

// The entry must not be null. Without a shared block it is an allocation of its own and is freed;
// a slot in a block just loses its pointer.
void ClearEntry(nox_StringArray_t *array, unsigned index, bool zeroFirst) {
  char *&entry = array->strings[index];
  if (zeroFirst) entry[0] = 0;
  if (array->stringCharsMem == nullptr) std::free(entry);
  entry = nullptr;
  --array->used;
}

}  // namespace

int nox_StringArrayClearEntry(nox_StringArray_t *array, unsigned index) {
  if (array == nullptr || array->strings == nullptr || index >= array->count) return -1;
  if (array->strings[index] == nullptr) return 0;
  ClearEntry(array, index, false);
  return 0;
}

int nox_StringArrayEmpty(nox_StringArray_t *array) {
  if (array == nullptr) return -1;
  if (array->strings == nullptr) {
    Report(__LINE__, "nox_StringArrayEmpty(): struct problem!");
    return -1;
  }
  // ClearEntry lowers used, so the target is taken beforehand. The result is how many used entries
  // were not found: used 3 with two non-null pointers gives 1.
  const unsigned toClear = array->used;
  unsigned cleared = 0;
  for (unsigned i = 0; i < array->count && cleared < toClear; ++i) {
    if (array->strings[i] == nullptr) continue;
    ClearEntry(array, i, true);
    ++cleared;
  }
  const int missing = static_cast<int>(toClear - cleared);
  if (missing != 0) Report(__LINE__, "nox_StringArrayEmpty(): struct problem!");
  return missing;
}

void nox_StringArrayFree(nox_StringArray_t *array) {
  if (array == nullptr) return;
  if (array->strings != nullptr) {
    for (unsigned i = 0; i < array->count; ++i)
      if (array->strings[i] != nullptr) ClearEntry(array, i, true);
    if (array->flags & STRING_ARRAY_OWNS_POINTERS) std::free(array->strings);
  }
  if (array->flags & STRING_ARRAY_OWNS_CHARS) std::free(array->stringCharsMem);
  // The zeroed struct has no pointers and no ownership flags, so freeing it again does nothing.
  std::memset(array, 0, sizeof *array);
}

// A non-null *cursor wins over text, so it has to be null for the first call. The delimiter that
// ends a token is overwritten with 0, and runs of delimiters are skipped: "a,,b" split at ','
// gives "a", then "b", after which the cursor is null.
char *nox_StrNTok_R(char *text, unsigned n, const char *delims, char **cursor) {
  if (cursor == nullptr || n == 0 || delims == nullptr || (text == nullptr && *cursor == nullptr))
    return nullptr;
  char *s = *cursor != nullptr ? *cursor : text;
  // The bound counts from text; without text (a later call) there is none.
  size_t left = SIZE_MAX;
  if (text != nullptr && s >= text) {
    size_t offset = static_cast<size_t>(s - text);
    if (offset > n) return nullptr;
    left = n - offset;
  } else if (text != nullptr) {
    left = n;
  }
  const ByteSet set(delims);
  while (left > 0 && *s != 0 && set.Has(*s)) {
    ++s;
    --left;
  }
  if (*s == 0 || left == 0) return nullptr;
  char *token = s;
  while (*s != 0 && left > 0) {
    if (set.Has(*s)) {
      *s = 0;
      *cursor = s + 1;
      return token;
    }
    ++s;
    --left;
  }
  *cursor = nullptr;
  return token;
}

char *nox_StrTok_R(char *text, const char *delims, char **cursor) {
  return nox_StrNTok_R(text, 0xFFFFFFFFu, delims, cursor);
}

// Rotates left by k, or right when k is negative; k may run from -length to length - 1. "abcde"
// with 2 gives "cdeab", with -1 "eabcd". A length of 0 is refused.
char *nox_StringRotate(char *buffer, unsigned length, int k) {
  int64_t shift = k;
  if (shift < 0) shift += length;
  if (buffer == nullptr || shift < 0 || shift >= static_cast<int64_t>(length)) {
    Report(__LINE__, "Invalid parameter(s)!");
    return nullptr;
  }
  if (shift == 0) return buffer;
  // Each cycle of the permutation i <- i + shift (mod length) is walked once; there are
  // gcd(length, shift) of them.
  size_t a = length, b = static_cast<size_t>(shift);
  // Euclid's algorithm leaves the gcd in a: length 6 and shift 4 go (6, 4), (4, 2), (2, 0), so
  // there are two cycles, 0-4-2 and 1-5-3.
  while (b != 0) {
    size_t t = a % b;
    a = b;
    b = t;
  }
  const size_t cycles = a, step = static_cast<size_t>(shift);
  for (size_t start = 0; start < cycles; ++start) {
    char held = buffer[start];
    size_t j = start;
    for (;;) {
      size_t next = j + step;
      // j and step are both below length, so one subtraction is enough.
      if (next >= length) next -= length;
      if (next == start) break;
      buffer[j] = buffer[next];
      j = next;
    }
    buffer[j] = held;
  }
  return buffer;
}
