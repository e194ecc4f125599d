// The core's general helpers (unit nox_misc): the MRG32k3a random generator, number and text
// conversions, byte swaps, whole-file locks, the prefix-strings tables of compile-time facts and
// client information, enumeration name lists and the obsolete print entry points.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/file.h>

#include "int_darozu.h"
#include "nox_strings.h"
#include "nox_task.h"

// Fact lookups run through Search, which walks a table's rows and yields a Found pointing into it;
// Assemble turns that into text for the compile-time queries, while the client information calls
// use the row directly. Client information can change while it is read, so readers compare the
// table and a change count before and after, and the writer raises that count around its store.
// Enumeration lists are names packed one after another and ended by an empty name. Random state
// belongs to the caller, and the old print calls share one worker.
#define UTIL_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

/* ---- Random ----------------------------------------------------------------------------- */

constexpr double kM1 = 4294967087.0;
constexpr double kM2 = 4294944443.0;
constexpr double kNorm = 1.0 / (kM1 + 1.0);

// Brings p into the range from 0 up to, but not including, m. trunc rounds toward zero, so a
// negative p leaves a negative remainder: -5 with m 3 becomes -2, then 1. The products passed in
// stay below 2 to the 53rd, so a double holds them exactly.
double Reduce(double p, double m) {
  p -= std::trunc(p / m) * m;
  if (p < 0) p += m;
  return p;
}

/* ---- Prefix-strings tables -------------------------------------------------------------- */

struct Found {
  const char *separator;
  const char *prefix;
  const nox_PrefixStrings_t *row;
};

bool StartsWith(const char *text, const char *start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

// Whether what is left of a query after a fact's name selects that fact.
bool RestMatches(const char *rest, const char *separator, const char *value) {
  if (*rest == '\0') return true;
  const bool joined = value != nullptr && value[0] == '=';
  if (!joined && std::strcmp(rest, separator) == 0 && (value == nullptr || value[0] != '\0')) return true;
  if (value == nullptr || joined || !StartsWith(rest, separator)) return false;
  const char *x = rest + std::strlen(separator);
  const size_t n = std::strlen(x);
  if (n == 0 || std::strncmp(value, x, n) != 0) return false;
  // The query may give just the start of a value, provided it stops at a boundary. For the value
  // "UNALIGNED_OK" and separator "_", "UNALIGNED" leaves "_OK" and matches, while "UNAL" leaves
  // "IGNED_OK" and does not.
  const char *after = value + n;
  const size_t sepLength = std::strlen(separator);
  return *after == '\0' || *after == '=' || StartsWith(after, separator) ||
         (n > sepLength && std::strcmp(x + n - sepLength, separator) == 0);
}

// Finds the fact a query names, or the k-th defined fact: 0, -2 not found, -3 bad call.
int Search(const nox_PrefixStrings_t *table, const char *query, int k, Found *found) {
  if (table == nullptr || (query == nullptr && k <= 0) || found == nullptr) {
    UTIL_ASSERT("s_GetPrefixStrings(): bad parameter(s)!");
    return -3;
  }
  const char *separator = "";
  const char *prefix = "";
  bool skipping = false;
  int count = 0;
  // A query passes a prefix or separator row only when it begins with the prefix and separator.
  // Facts without a prefix are named by their name alone.
  auto enter = [&]() {
    skipping = query != nullptr && prefix[0] != '\0' &&
               !(StartsWith(query, prefix) && StartsWith(query + std::strlen(prefix), separator));
  };
  for (const nox_PrefixStrings_t *row = table;; ++row) {
    // A row without text changes the separator and keeps the prefix; with both fields null it ends
    // the table, and a search without a match has no other bound.
    if (row->text == nullptr) {
      if (row->second == nullptr) return -2;
      separator = row->second;
      enter();
      continue;
    }
    // A row whose second field equals the separator opens a prefix group instead of stating a
    // fact: under "_", {"CPU", "_"} would be read as the prefix CPU, not as a fact with value "_".
    if (row->second != nullptr && row->text[0] != '\0' && std::strcmp(row->second, separator) == 0) {
      prefix = row->text;
      enter();
      continue;
    }
    if (skipping) continue;
    bool match;
    if (query != nullptr) {
      const char *rest = query + (prefix[0] != '\0' ? std::strlen(prefix) + std::strlen(separator) : 0);
      // A name that merely starts the query is not enough: "nox_CC_GCC_VERSION" meets the row CC
      // first, RestMatches refuses "_GCC_VERSION" against "GCC", and the search goes on to
      // CC_GCC_VERSION.
      match = StartsWith(rest, row->text) && RestMatches(rest + std::strlen(row->text), separator, row->second);
    } else {
      // Undefined facts do not raise count, so k numbers the defined ones from 1.
      match = row->second != nullptr && ++count == k;
    }
    if (match) {
      *found = {separator, prefix, row};
      return 0;
    }
  }
}

// Writes a fact's full text: 0 (defined) or -1 (undefined), or the size needed (negative for an
// undefined fact) when it does not fit.
int Assemble(const Found &found, char *buffer, int size) {
  if (found.row == nullptr || buffer == nullptr || size < 0) {
    UTIL_ASSERT("s_AssemblePrefixStrings(): bad parameter(s)!");
    return -3;
  }
  const char *name = found.row->text;
  const char *value = found.row->second;
  std::string text = found.prefix;
  if (name[0] != '\0') {
    text += found.separator;
    text += name;
  }
  const bool valueEmpty = value == nullptr || value[0] == '\0';
  // No separator precedes an '=' value or follows a name without a value: the table below yields
  // "nox_CPU_INTEL", "nox_PATH_MAX=4096" and "nox_HAS_INLINE". With an empty name it is still
  // added, which turns prefix "_" and separator "DEBUG" into "_DEBUG".
  if (!((valueEmpty && name[0] != '\0') || (value != nullptr && value[0] == '='))) text += found.separator;
  if (value != nullptr) text += value;
  if (size > 0) buffer[0] = '\0';
  const int needed = static_cast<int>(text.size() + 1);
  if (needed > size) return value != nullptr ? needed : -needed;
  std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return value != nullptr ? 0 : -1;
}

// The second macro level lets an argument such as __GNUC__ expand to its number before # turns it
// into text.
#define NOX_STR2(x) #x
#define NOX_STR(x) NOX_STR2(x)

// The facts of this build.
const nox_PrefixStrings_t kCompileTime[] = {
    {nullptr, "_"},
    {"nox", "_"},
    {"CPU", "INTEL"},
    {"CPU", "UNALIGNED_OK"},
    {"ARCH", "64"},
    {"OS", "LINUX"},
    {"OS_WINDOWS_VERSION", nullptr},
    {"LIB", nullptr},
    {"CC", "GCC"},
    {"CC_GCC_VERSION", "=(" NOX_STR(__GNUC__) "." NOX_STR(__GNUC_MINOR__) ")"},
    {"ENDIAN", "LITTLE"},
    {"BSWAP", "FAST"},
    {"HAS_INLINE", ""},
    {"MASM", nullptr},
    {"STRUCT_PACK_MIN", "=1"},
    {"STRUCT_PACK_MAX", "=8"},
    {"TIMER_ASM386", nullptr},
    {"_nox", "_"},
    {"TIMER_INLINE", ""},
    {"UNIX_TIME_QUALITY", "=_nox_UNIX_TIME_QUALITY"},
    {"NOX", "_"},
    {"RUN_64", ""},
    {"SILENT", nullptr},
    {"PRIVATE", nullptr},
    {"_NOX", "_"},
    {"NO_BYTESWAP", nullptr},
    {"nox", "_"},
    {"PATH_MAX", "=4096"},
    {"PATH_SEP", "=/"},
    {"PATHS_CASE_SENSITIVE", "=1"},
    {nullptr, "DEBUG"},
    {"_", "DEBUG"},
#ifdef NDEBUG
    {"", nullptr},
#else
    {"", ""},
#endif
    {"N", "DEBUG"},
    {nullptr, nullptr},
};

/* ---- Client information ----------------------------------------------------------------- */

bool ClientArgsValid(const nox_ClientInfoQuery_t *query, const nox_ClientInfoKey_t *key, char *text) {
  // Accepts tables whose first row sets ':' as the separator, and writes the query, "prefix:name"
  // or the bare name, into text, which must have room for 128 bytes.
  const nox_PrefixStrings_t *table = query->table;
  if (table == nullptr || table[0].text != nullptr || table[0].second == nullptr || std::strcmp(table[0].second, ":") != 0 ||
      key == nullptr || key->prefix == nullptr || key->name == nullptr || key->name[0] == '\0') {
    UTIL_ASSERT("Bad parameter(s)!");
    return false;
  }
  int n = key->prefix[0] != '\0' ? std::snprintf(text, 128, "%s:%s", key->prefix, key->name)
                                 : std::snprintf(text, 128, "%s", key->name);
  if (n < 0 || n > 127) {
    UTIL_ASSERT("Bad parameter(s)!");
    return false;
  }
  return true;
}

uint32_t LoadCount(const uint32_t *count) { return __atomic_load_n(count, __ATOMIC_ACQUIRE); }

/* ---- Enumeration lists ------------------------------------------------------------------ */

int CommonPrefix(const char *list) {
  // For "COLOR_RED" and "COLOR_READY" the shared start is "COLOR_RE", 8 characters, and backing up
  // to the underscore leaves 6. A lone "COLOR_RED" gives 6 as well, and an empty list 0.
  const char *first = list;
  size_t common = std::strlen(first);
  for (const char *name = list; *name; name += std::strlen(name) + 1) {
    size_t i = 0;
    while (i < common && name[i] == first[i]) ++i;
    common = i;
  }
  // Back up to just after an '_' that is followed by at least one more character in every name.
  while (common > 0) {
    if (first[common - 1] == '_') {
      bool longer = true;
      for (const char *name = list; *name; name += std::strlen(name) + 1) longer = longer && std::strlen(name) > common;
      if (longer) break;
    }
    --common;
  }
  return static_cast<int>(common);
}

}  // namespace

/* ---- Random ----------------------------------------------------------------------------- */

nox_Random_t *nox_Random_Start(nox_Random_t *state) {
  if (state == nullptr) return nullptr;
  *state = {2187256175.0, 4011282313.0, 1886427290.0, 2688508246.0, 1372509769.0, 1587703230.0};
  return state;
}

// Both recurrences advance by one step, dropping their oldest value. The state is changed without
// a lock, so threads that share one must take turns.
double nox_Random_Unit(nox_Random_t *state) {
  double p1 = Reduce(1403580.0 * state->s11 - 810728.0 * state->s10, kM1);
  state->s10 = state->s11;
  state->s11 = state->s12;
  state->s12 = p1;
  double p2 = Reduce(527612.0 * state->s22 - 1370589.0 * state->s20, kM2);
  state->s20 = state->s21;
  state->s21 = state->s22;
  state->s22 = p2;
  // p1 equal to p2 takes the second branch and gives kM1 / (kM1 + 1), so the result lies strictly
  // between 0 and 1.
  return p1 > p2 ? (p1 - p2) * kNorm : (p1 - p2 + kM1) * kNorm;
}

uint32_t nox_Random_Scaled(nox_Random_t *state, uint32_t n) {
  return static_cast<uint32_t>(std::trunc(static_cast<double>(n) * nox_Random_Unit(state) + 0.5));
}

void nox_Random_Save(const nox_Random_t *state, uint32_t words[6]) {
  const double values[6] = {state->s10, state->s11, state->s12, state->s20, state->s21, state->s22};
  for (int i = 0; i < 6; ++i) {
    // A value with a fraction is reported but still written, truncated. The bytes are swapped here
    // and swapped back by nox_Random_Load, so the two must change together.
    uint32_t word = static_cast<uint32_t>(values[i]);
    if (static_cast<double>(word) != values[i]) UTIL_ASSERT("this double can not be converted");
    words[i] = _byteswap_ulong(word);
  }
}

void nox_Random_Load(nox_Random_t *state, const uint32_t words[6]) {
  double *values[6] = {&state->s10, &state->s11, &state->s12, &state->s20, &state->s21, &state->s22};
  for (int i = 0; i < 6; ++i) *values[i] = static_cast<double>(_byteswap_ulong(words[i]));
}

/* ---- Conversions ------------------------------------------------------------------------ */

int nox_AsciiTou32(const char *text, uint32_t *value) {
  uint32_t v = 0;
  const char *p = text;
  while (*p >= '0' && *p <= '9') {
    unsigned digit = static_cast<unsigned>(*p - '0');
    // 4294967295 is 429496729 * 10 + 5, so "4294967295" passes and "4294967296" stops at its last
    // digit. p then rests on a digit instead of the end, and the test below treats overflow like a
    // stray character.
    if (v > 429496729u || (v == 429496729u && digit > 5)) break;
    v = v * 10 + digit;
    ++p;
  }
  if (*p != '\0') {
    *value = 0;
    return 0;
  }
  *value = v;
  return 1;
}

namespace {

template <typename T>
int AsciiToSigned(const char *text, T *value, uint32_t limit) {
  const bool negative = *text == '-';
  uint32_t magnitude = 0;
  if (!nox_AsciiTou32(text + (negative ? 1 : 0), &magnitude)) return 0;
  // The negative side reaches one further: with limit 127, "-128" passes and "128" does not. On
  // failure value stays as it was.
  if (magnitude > (negative ? limit + 1u : limit)) return 0;
  *value = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
  return 1;
}

template <typename T>
int AsciiToRadix(const char *text, T *value, unsigned radix) {
  const T maximum = static_cast<T>(~T(0));
  T v = 0;
  const char *p = text;
  // most and last split the maximum so that overflow is caught before it happens: for 32 bits and
  // radix 10 they are 429496729 and 5. Radix 0 would divide by zero here; with it, the digit >=
  // radix test refuses each digit.
  const T most = radix != 0 ? maximum / radix : 0;
  const T last = radix != 0 ? maximum - most * radix : 0;
  for (; *p != '\0'; ++p) {
    if (*p > '9' && *p < 'A') break;  // ':' to '@' end a number
    unsigned digit = *p <= '9' ? static_cast<unsigned>(*p) - 48u : static_cast<unsigned>(nox_ToUpper(*p)) - 55u;
    if (digit >= radix) break;
    if (v > most || (v == most && digit > last)) break;
    v = v * radix + digit;
  }
  if (*p != '\0') {
    *value = 0;
    return 0;
  }
  *value = v;
  return 1;
}

template <typename T>
int ToAscii(T value, char *buffer, int size, int bits) {
  if (buffer == nullptr || size <= 0 || bits < 1 || bits > 5) return 0;
  int n = 0;
  const T mask = static_cast<T>((1u << bits) - 1);
  while (value != 0) {
    if (n + 1 >= size) return 0;
    unsigned digit = static_cast<unsigned>(value & mask);
    buffer[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value = static_cast<T>(value >> bits);
  }
  buffer[n] = '\0';
  // Digits were produced lowest first: 0x1F with 4 bits gives "F1", reversed to "1F". A value of 0
  // has produced none and leaves an empty text.
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(buffer[i], buffer[j]);
  return 1;
}

}  // namespace

int nox_AsciiToi32(const char *text, int32_t *value) { return AsciiToSigned(text, value, 0x7FFFFFFFu); }
int nox_AsciiToi16(const char *text, int16_t *value) { return AsciiToSigned(text, value, 32767u); }
int nox_AsciiToi8(const char *text, int8_t *value) { return AsciiToSigned(text, value, 127u); }
int nox_AsciiTou32r(const char *text, uint32_t *value, unsigned radix) { return AsciiToRadix(text, value, radix); }
int nox_AsciiTou64r(const char *text, uint64_t *value, unsigned radix) { return AsciiToRadix(text, value, radix); }
int nox_u32toAscii(uint32_t value, char *buffer, int size, int bitsPerDigit) {
  return ToAscii(value, buffer, size, bitsPerDigit);
}
int nox_u64toAscii(uint64_t value, char *buffer, int size, int bitsPerDigit) {
  return ToAscii(value, buffer, size, bitsPerDigit);
}

// Rounds the base-2 logarithm down: for 9 the powers 1, 2, 4 and 8 count to 4, giving 3; 0 gives
// -1.
int nox_MaxLog2(uint32_t value) {
  int count = 0;
  uint64_t power = 1;
  while (power <= value && count < 32) {
    power <<= 1;
    ++count;
  }
  return count - 1;
}

uint16_t _byteswap_ushort(uint16_t value) { return __builtin_bswap16(value); }
uint32_t _byteswap_ulong(uint32_t value) { return __builtin_bswap32(value); }
uint64_t _byteswap_uint64(uint64_t value) { return __builtin_bswap64(value); }

// The operations are flock(2)'s own: 1 shared, 2 exclusive, 4 do not wait, 8 unlock.
int nox_flock(int fd, int operation) {
  switch (operation) {
    case LOCK_SH: case LOCK_EX: case LOCK_SH | LOCK_NB: case LOCK_EX | LOCK_NB: case LOCK_UN:
      return flock(fd, operation) == 0 ? 0 : -1;
    default:
      errno = EINVAL;
      return -1;
  }
}

int nox_fflush(FILE *stream) { return std::fflush(stream); }

int nox_IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int s_CmpStructKeyNodes(const void *a, const void *b) {
  struct Key {
    uint32_t tag;
    char name[1];
  };
  // The node is followed directly in memory by a pointer to its key, which + 1 reaches by stepping
  // over the node. Keys are ordered by name alone; tag plays no part.
  const Key *ka = *reinterpret_cast<const Key *const *>(static_cast<const _nox_BSTNode *>(a) + 1);
  const Key *kb = *reinterpret_cast<const Key *const *>(static_cast<const _nox_BSTNode *>(b) + 1);
  return std::strcmp(ka->name, kb->name);
}

/* ---- Compile-time facts ----------------------------------------------------------------- */

int nox_CompileTimeQuery(const nox_PrefixStrings_t *table, const char *name, char *buffer, int size) {
  if (name == nullptr) {
    UTIL_ASSERT("s_GetPrefixStrings(): bad parameter(s)!");
    return -3;
  }
  Found found{};
  int result = Search(table != nullptr ? table : kCompileTime, name, 0, &found);
  return result != 0 ? result : Assemble(found, buffer, size);
}

int nox_CompileTimeTableGetNext(const nox_PrefixStrings_t *table, int index, char *buffer, int size) {
  Found found{};
  // index counts from 0 and Search from 1. Going up from 0 until -2 comes back visits the defined
  // facts in table order.
  int result = Search(table != nullptr ? table : kCompileTime, nullptr, index + 1, &found);
  return result != 0 ? result : Assemble(found, buffer, size);
}

int nox_PrintCompileTimeQuery(const nox_PrefixStrings_t *table, const char *format, const char *name) {
  char text[64];
  int result = nox_CompileTimeQuery(table, name, text, sizeof text);
  if (result != 0) return result;
  bool conversion = false;
  for (const char *p = format; p != nullptr && *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    conversion = true;
    break;
  }
  if (conversion) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_PRINT, format, text);
#pragma GCC diagnostic pop
  } else {
    if (format != nullptr) _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_PRINT, "%s", format);
    _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_PRINT, "%s", text);
  }
  return 0;
}

/* ---- Client information ----------------------------------------------------------------- */

const char *nox_ClientInfoQuery(nox_ClientInfoQuery_t *query, nox_ClientInfoKey_t *key, nox_ClientInfoCache_t *cache) {
  if (query == nullptr) query = _nox_ClientInfoDefaultQuery();
  if (__atomic_load_n(&query->table, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
  char text[128];
  if (!ClientArgsValid(query, key, text)) return nullptr;
  // The value counts only if the table and the change count are the same before and after the read
  // and the count is even. An odd count means nox_ClientInfoRevise is in the middle of its store,
  // so the loop tries again.
  for (;;) {
    nox_PrefixStrings_t *table = __atomic_load_n(&query->table, __ATOMIC_ACQUIRE);
    const uint32_t count = LoadCount(&query->changeCount);
    if (table == nullptr) return nullptr;
    const char *value = nullptr;
    bool fromCache = false;
    if (cache != nullptr && cache->table == table && cache->prefix != nullptr && cache->name != nullptr &&
        std::strcmp(cache->prefix, key->prefix) == 0 && std::strcmp(cache->name, key->name) == 0) {
      // key takes over the cache's pointers, which lets the pointer test below recognise the cache
      // as this key's when its value is out of date. The caller's key is changed by this.
      key->prefix = cache->prefix;
      key->name = cache->name;
      if (LoadCount(&cache->changeCount) == count) {
        value = cache->value;
        fromCache = true;
      }
    }
    if (!fromCache) {
      Found found{};
      if (Search(table, text, 0, &found) != 0) return nullptr;
      value = found.row->second;
      const bool mine = cache != nullptr && (cache->table == nullptr || (cache->prefix == key->prefix && cache->name == key->name));
      if (mine) {
        _nox_InternalProtect(1);
        const uint32_t old = cache->changeCount;
        __atomic_store_n(&cache->changeCount, ((count / 2) + (old / 2)) ^ 0x80000000u, __ATOMIC_RELEASE);
        if (cache->table == nullptr) {
          cache->prefix = key->prefix;
          cache->name = key->name;
        }
        cache->table = table;
        cache->value = value;
        __atomic_store_n(&cache->changeCount, count, __ATOMIC_RELEASE);
        _nox_InternalProtect(0);
      }
    }
    if (__atomic_load_n(&query->table, __ATOMIC_ACQUIRE) == table && LoadCount(&query->changeCount) == count &&
        (count & 1u) == 0)
      return value;
  }
}

// value is stored as a pointer, not copied, so its text must outlive the table's use of it.
// Returns 0, or -1 for bad arguments or no table, or -2 for an unknown fact.
int nox_ClientInfoRevise(nox_ClientInfoQuery_t *query, const nox_ClientInfoKey_t *key, const char *value) {
  if (query == nullptr) query = _nox_ClientInfoDefaultQuery();
  if (query->table == nullptr) return -1;
  char text[128];
  if (!ClientArgsValid(query, key, text)) return -1;
  for (;;) {
    nox_PrefixStrings_t *table = query->table;
    const uint32_t count = LoadCount(&query->changeCount);
    Found found{};
    if (Search(table, text, 0, &found) != 0) return -2;
    _nox_InternalProtect(1);
    // Search ran before the protected section, so the table and count are checked again; if either
    // moved, found may be out of date and the search is repeated.
    const bool unchanged = query->table == table && query->changeCount == count;
    if (unchanged) {
      // A count of 4 goes to 5 during the store and to 6 after it, so readers can tell a store in
      // progress from a finished one.
      __atomic_add_fetch(&query->changeCount, 1, __ATOMIC_SEQ_CST);
      __atomic_store_n(&const_cast<nox_PrefixStrings_t *>(found.row)->second, value, __ATOMIC_RELEASE);
      __atomic_add_fetch(&query->changeCount, 1, __ATOMIC_SEQ_CST);
    }
    _nox_InternalProtect(0);
    if (unchanged) return 0;
  }
}

/* ---- Enumeration lists ------------------------------------------------------------------ */

int nox_EnumStrFindCommonPrefix(const char *list) {
  if (list == nullptr) {
    UTIL_ASSERT("nox_EnumStrFindCommonPrefix(): Bad enumList!");
    return 0;
  }
  return CommonPrefix(list);
}

int nox_EnumStrParse(const char *text, const char *list, int prefixLength, int ignoreCase) {
  if (text == nullptr || list == nullptr || list[0] == '\0') {
    UTIL_ASSERT("nox_EnumStrParse(): bad parameter(s)!");
    return -1;
  }
  if (prefixLength > CommonPrefix(list)) UTIL_ASSERT("Uncommon prefix!");
  const size_t length = std::strlen(text);
  int index = 0;
  for (const char *name = list; *name; name += std::strlen(name) + 1, ++index) {
    // A text as long as the whole name is compared with the whole name, any other with the part
    // after the prefix. With prefix length 6, "COLOR_RED" matches in full and "RED" matches past
    // the prefix.
    const char *compared = std::strlen(name) == length ? name : name + prefixLength;
    if (nox_StrICmp(compared, text) != 0) continue;
    if (!ignoreCase && std::strcmp(compared, text) != 0) continue;
    return index;
  }
  return -1;
}

// Returns a pointer into list itself, past the prefix, or defaultText if index is out of range or
// the prefix is too long.
const char *nox_EnumStrGet(int index, const char *list, int prefixLength, const char *defaultText) {
  if (list == nullptr || index < 0) return defaultText;
  if (prefixLength > CommonPrefix(list)) {
    UTIL_ASSERT("Bad parameter(s)!");
    return defaultText;
  }
  const char *name = list;
  for (int i = 0; i < index; ++i) {
    if (*name == '\0') return defaultText;
    name += std::strlen(name) + 1;
  }
  return *name != '\0' ? name + prefixLength : defaultText;
}

/* ---- Obsolete print entry points -------------------------------------------------------- */

namespace {

int ObsoletePrint(nox_MinPeriodic_t *period, const char *warning, int level, const char *format, va_list args) {
  nox_AssertSometimes(period, 1800000, 0, __LINE__, __FILE_NAME__, warning);
  int overall = 0;
  uint8_t value = 0;
  // A failed lookup leaves the level at 0. The lower of the two levels decides: 5 and 2 give 2 and
  // the text is passed on, 5 and 4 give 4 and it is dropped.
  if (nox_DarozuParamLookup(nox_DAROZU_MIN_LVL_LOG_OUT_PARAM, &value, 1) == 1) overall = value;
  uint8_t fileMinimum = 0;
  if (nox_DarozuParamLookup(nox_DAROZU_MIN_LVL_LOG_FILE_PARAM, &fileMinimum, 1) == 1 && fileMinimum < overall)
    overall = fileMinimum;
  if (overall > 3) return 0;
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  // The finished text is passed as an argument, so a '%' in it is not read as a conversion;
  // anything past 1023 characters was cut.
  return nox_LvlLog(level, "%s", text);
}

}  // namespace

int nox_Printf(const char *format, ...) {
  static nox_MinPeriodic_t period = {};
  va_list args;
  va_start(args, format);
  int result = ObsoletePrint(&period, "@4:nox_Printf(): Obsolete [use nox_PRINTF() and/or recompile]!", nox_LVL_PRINT,
                             format, args);
  va_end(args);
  return result;
}

int nox_Trace(const char *format, ...) {
  static nox_MinPeriodic_t period = {};
  va_list args;
  va_start(args, format);
  int result = ObsoletePrint(&period, "@5:nox_Trace(): Obsolete [use nox_TRACE() and/or recompile]!", nox_LVL_TRACE,
                             format, args);
  va_end(args);
  return result;
}
