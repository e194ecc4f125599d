// The utility unit's small services: keyword lists with abbreviations and the boolean words, the
// string cache, the simulation query and the mixing of extra colorants into C, M and Y.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nox_misc.h"
#include "nox_news.h"
#include "nox_report.h"
#include "nox_stream.h"
#include "nox_task.h"
#include "nox_util.h"

namespace {

#define UTIL_ASSERT(message) nox_Assert(__LINE__, "nox_util", (message))

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const nox_ArgListEntry_t s_BoolArgList[] = {
    {"Y[ES]", 1},    {"N[O]", 0},      {"T[RUE]", 1}, {"F[ALSE]", 0}, {"ON", 1}, {"OFF", 0}, {"ENAB[LE]", 1},
    {"DISAB[LE]", 0}, {"SET", 1},      {"CLEAR", 0},  {"CLR", 0},     {"1", 1},  {"0", 0},   {nullptr, 0}};

// Whether text is pattern with all, some or none of its bracketed tail. A pattern whose "]" is
// not its last character is reported when a text reaches that bracket.
bool PatternMatches(const char *text, const char *pattern) {
  const char *p = pattern;
  const char *t = text;
  bool optional = false;
  for (;;) {
    if (*p == '[' && !optional) {
      optional = true;
      ++p;
      continue;
    }
    if (*t == '\0') return *p == '\0' || optional;
    if (*p == ']') {
      if (!optional || p[1] != '\0') {
        nox_Assert(__LINE__, "nox_util", nox_AssertStr("Bad argList entry '%s'!", pattern));
        return false;
      }
      ++p;
      continue;
    }
    if (*p == '\0' || Upper(*p) != Upper(*t)) return false;
    ++p;
    ++t;
  }
}

/* ---- String cache ------------------------------------------------------------------------- */

// A cached text sits right after its bag node, so the node is found from the text alone.
struct CacheEntry {
  nox_BagNode_t node;
  char text[1];
};
constexpr size_t kTextOffset = offsetof(CacheEntry, text);

const char *TextOf(const void *node) { return static_cast<const char *>(node) + kTextOffset; }

// The key "node" of a caller's text: only its text is ever read.
const void *KeyOf(const char *text) { return text - kTextOffset; }

int s_StringCacheCompare(const void *key, const nox_BagNode_t *node, void *) {
  return std::strcmp(TextOf(key), TextOf(node));
}

void FreeEntry(nox_BagNode_t *node, void *) { std::free(node); }

/* ---- Simulation query --------------------------------------------------------------------- */

// The client information's answer and what was made of it last time.
struct SimulationQuery {
  nox_ClientInfoCache_t result;
  const char *volatile cachedText;
  volatile int cachedValue;
};
SimulationQuery s_SimulationQuery;
nox_MinPeriodic_t s_headerWarningPeriod;
volatile int32_t *s_SimulationFlag;

// 1 or 0 from "UPDL"/"isSimulation", or -1 when the client information has no answer.
int ClientInfoSimulation() {
  SimulationQuery &q = s_SimulationQuery;
  nox_ClientInfoKey_t key = {"UPDL", "isSimulation"};
  const char *text = nox_ClientInfoQuery(nullptr, &key, &q.result);
  if (text == nullptr && (q.result.table == nullptr || q.result.value != nullptr)) return -1;
  const uint32_t before = __atomic_load_n(&q.result.changeCount, __ATOMIC_ACQUIRE);
  int value = -1;
  if (text == q.cachedText && text == q.cachedText) {
    value = q.cachedValue;
    if (__atomic_load_n(&q.result.changeCount, __ATOMIC_ACQUIRE) != before) value = -1;
  }
  if (value == -1) {
    value = (text != nullptr && nox_AsciiToBool(text) == 1) ? 1 : 0;
    if (_nox_InternalProtect(1) != 0) UTIL_ASSERT("");
    q.cachedValue = value;
    q.cachedText = text;
    if (_nox_InternalProtect(0) != 0) UTIL_ASSERT("");
  }
  if (value != 0 && value != 1) UTIL_ASSERT("Unexpected value!");
  return value;
}

}  // namespace

/* ---- Keyword lists ------------------------------------------------------------------------ */

int32_t nox_ArgListFind(const char *text, const nox_ArgListEntry_t *list, int32_t defaultValue) {
  if (text == nullptr || list == nullptr) {
    UTIL_ASSERT("Bad arg(s)!");
    return defaultValue;
  }
  for (const nox_ArgListEntry_t *entry = list; entry->pattern != nullptr; ++entry) {
    const char *pattern = entry->pattern;
    if (pattern[0] == '\0' || pattern[0] == '[') {
      nox_Assert(__LINE__, "nox_util", nox_AssertStr("Bad entry '%s'!", pattern));
      continue;
    }
    if (Upper(pattern[0]) != Upper(text[0])) continue;
    if (PatternMatches(text, pattern)) return entry->value;
  }
  return defaultValue;
}

int nox_AsciiToBool(const char *text) { return nox_ArgListFind(text, s_BoolArgList, -1); }

/* ---- String cache ------------------------------------------------------------------------- */

void nox_StringCacheInit(nox_StringCache_t *cache) {
  if (cache == nullptr) {
    UTIL_ASSERT("nox_StringCacheInit(): bad parameter(s)!");
    return;
  }
  nox_BagInit(cache, s_StringCacheCompare, nullptr);
}

void nox_StringCacheEmpty(nox_StringCache_t *cache) {
  if (cache == nullptr) {
    UTIL_ASSERT("nox_StringCacheEmpty(): bad parameter(s)!");
    return;
  }
  nox_BagDelete(cache, FreeEntry, nullptr);
}

const char *nox_StringCacheLookup(nox_StringCache_t *cache, const char *text) {
  if (cache == nullptr || text == nullptr) {
    UTIL_ASSERT("nox_StringCacheLookup(): bad parameter(s)!");
    return nullptr;
  }
  if (nox_BagNode_t *hit = nox_BagFind(cache, KeyOf(text))) return TextOf(hit);
  const size_t length = std::strlen(text);
  auto *entry = static_cast<CacheEntry *>(std::malloc(length + kTextOffset + 4));
  if (entry == nullptr) return nullptr;
  std::memset(&entry->node, 0, sizeof entry->node);
  std::memcpy(entry->text, text, length + 1);
  if (nox_BagAdd(cache, &entry->node) != nullptr) {
    UTIL_ASSERT("shouldn't have been here");
    std::free(entry);
    return nullptr;
  }
  return entry->text;
}

void nox_StringCacheDeleteStr(nox_StringCache_t *cache, const char *text) {
  if (cache == nullptr || text == nullptr) {
    UTIL_ASSERT("nox_StringCacheDeleteStr(): bad parameter(s)!");
    return;
  }
  nox_BagNode_t *node = nox_BagRemove(cache, KeyOf(text));
  if (node == nullptr) {
    UTIL_ASSERT("not found");
    return;
  }
  std::free(node);
}

/* ---- Simulation query --------------------------------------------------------------------- */

int isSimulation(void) {
  // Clients normally take this answer from the library's header; arriving here means they did not.
  char caller[200];
  if (nox_AddrToBuf(__builtin_return_address(0), caller, sizeof caller) == 0 || caller[0] == '\0')
    std::snprintf(caller, sizeof caller, "%p", __builtin_return_address(0));
  nox_AssertSometimes(&s_headerWarningPeriod, 60000, 0, __LINE__, "nox_util",
                      nox_AssertStr("@5:isSimulation(): Caller didn't include header file: %s", caller));
  int value = ClientInfoSimulation();
  if (value == 0 || value == 1) return value;
  volatile int32_t *flag = __atomic_load_n(&s_SimulationFlag, __ATOMIC_ACQUIRE);
  if (flag == nullptr) {
    flag = reinterpret_cast<volatile int32_t *>(
        _hack_isBlahBlah(_nox_StringSigValue("UPDL"), _nox_StringSigValue("isSimulation")));
    if (flag == nullptr)
      UTIL_ASSERT("");
    else
      __atomic_store_n(&s_SimulationFlag, flag, __ATOMIC_RELEASE);
  }
  return flag != nullptr ? (*flag != 0 ? 1 : 0) : 0;
}

uintptr_t _hack_isBlahBlah(uint32_t word1, uint32_t word2) {
  // The answer is a pointer: a consumer writes it whole and answers with its size.
  alignas(8) uint32_t words[2] = {word1, word2};
  uintptr_t answer = 0;
  int got = nox_NewsDiscoveryWords(&answer, 2, words);
  return got == static_cast<int>(sizeof answer) ? answer : 0;
}

/* ---- Colorants ---------------------------------------------------------------------------- */

uint32_t nox_RunAddColorantsToCmy(const uint32_t *recipes, uint8_t *pixel) {
  if (recipes == nullptr || pixel == nullptr) {
    UTIL_ASSERT("nox_RunAddColorantsToCmy(): bad parameter(s)!");
    return 0;
  }
  uint8_t mixed[8];
  std::memcpy(mixed, pixel, sizeof mixed);
  // The pixel has room for four extra colorants: a longer table has nothing more to add.
  for (int i = 0; i < 4 && recipes[i] != 0; ++i) {
    const unsigned amount = mixed[4 + i];
    if (amount == 0) continue;
    for (int channel = 1; channel <= 3; ++channel) {
      const unsigned share = (recipes[i] >> (8 * channel)) & 0xFFu;
      if (share == 0) continue;
      const unsigned value = mixed[channel] + ((share + 1) * amount) / 256;
      mixed[channel] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
  }
  uint32_t word;
  std::memcpy(&word, mixed, sizeof word);
  return word;
}
