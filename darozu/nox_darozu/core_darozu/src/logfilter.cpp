// The per-module log filter: a default minimum level, filters for exact module names and filters
// for module-name prefixes ("abcd*"), changed at run time by diagnostics command news, frozen when
// the library stops. A lookup for a module without filters takes no lock: two mask tables rule
// most names out.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <new>

#include "nox_newsreports.h"
#include "nox_task.h"
#include "report.h"

namespace {

// Answers, for a module name, the lowest level at which its records pass. s_LogFilterLevel builds
// the single LogJudge on first use and asks Level, which tests a mask bit and only then locks and
// searches the exact names, then the wildcards. Changes come the other way: Deliver receives news,
// checks the command's words and hands them to Command, which calls Add, Remove or Reset. The
// trees and the mask tables must agree, so a stored filter needs its bit set. Stop first freezes
// and empties the filter, later destroys it; from then on lookups get g_lastDefault.
constexpr char kUnit[] = "nox_misc";
constexpr int kOmit = 10;  // a filter level that lets no record through
// "abcd*" is accepted and "abc*" refused. MaskBit looks at the second character, so a prefix this
// long has the same bit as the names that begin with it.
constexpr int kMinWildcardPrefix = 4;

// A filter node: the tree node, then its name (the module's, or the wildcard's prefix), its level
// and the prefix length; the text follows in the same malloc block.
struct FilterNode {
  // Must stay the first member: AsFilter and the Find methods cast a tree node pointer straight to
  // FilterNode.
  _nox_BSTNode node;
  // In a stored node this points just behind the struct; in a search probe it points at the
  // caller's text.
  const char *name;
  int32_t level;
  uint32_t prefixLength;  // wildcards; probes of a wildcard lookup carry the name's length
};

const FilterNode *AsFilter(const _nox_BSTNode *node) { return reinterpret_cast<const FilterNode *>(node); }

// Exact names are case-sensitive, unlike the command words and level names, which are compared
// without case.
int CompareNames(const _nox_BSTNode *a, const _nox_BSTNode *b) { return strcmp(AsFilter(a)->name, AsFilter(b)->name); }

// Wildcards compare over the shorter of the two prefixes, so that a prefix and any text that
// begins with it, or that begins it, are the same entry.
int ComparePrefixes(const _nox_BSTNode *a, const _nox_BSTNode *b) {
  const FilterNode *x = AsFilter(a);
  const FilterNode *y = AsFilter(b);
  // "nox_" against "nox_misc" compares 4 characters and is equal. Such a relation orders the tree
  // only while no stored prefix begins another, which Add maintains by refusing or removing the
  // overlapping ones.
  return strncmp(x->name, y->name, x->prefixLength < y->prefixLength ? x->prefixLength : y->prefixLength);
}

// Copies the text and ends it itself, so the caller may pass a pattern and stop before its star.
// Gives NULL when malloc fails; otherwise one free releases both node and text.
FilterNode *NewNode(const char *text, size_t length) {
  FilterNode *node = static_cast<FilterNode *>(malloc(sizeof(FilterNode) + length + 1));
  if (node == nullptr) return nullptr;
  nox_BSTNodeInit(&node->node, 0);
  char *copy = reinterpret_cast<char *>(node + 1);
  memcpy(copy, text, length);
  copy[length] = 0;
  node->name = copy;
  node->level = 0;
  node->prefixLength = static_cast<uint32_t>(length);
  return node;
}

// Picks one of 32 bits from the second character: in "nox_misc" it is 'o', 111 & 31 = 15, so bit
// 15. An empty name takes bit 0 without a read past its end. Different names can share a bit, so a
// set bit means "look in the trees", while a clear one means there is no filter.
uint32_t MaskBit(const char *name) { return 1u << (name[0] == 0 ? 0 : (static_cast<unsigned char>(name[1]) & 31)); }

// A module name or a wildcard "prefix*": the wildcard's prefix length, 0 for a module name, -1 for
// an invalid pattern.
int PatternKind(const char *pattern) {
  // First bytes above 127 are refused, which is why wildMask_ needs only 128 entries.
  if (pattern == nullptr || pattern[0] == 0 || static_cast<unsigned char>(pattern[0]) > 127) return -1;
  const char *star = strchr(pattern, '*');
  if (star == nullptr) return 0;
  // The star must be the last character: "abcd*" gives 4, while "abcd*e" and "ab*" give -1.
  if (star[1] != 0 || star - pattern < kMinWildcardPrefix) return -1;
  return static_cast<int>(star - pattern);
}

bool IsDefaultWord(const char *word) { return strcasecmp(word, "default") == 0 || strcasecmp(word, "defaults") == 0; }

// A level word: a number, a level name with or without its prefix, sys-evt / sys_event, or omit;
// -1 when it is none of these or above 10.
int LevelWord(const char *word) {
  if (word == nullptr || word[0] == 0) return -1;
  int value = -1;
  // A sign does not count as a digit, so "-1" goes to the name comparison and matches nothing
  // there.
  if (word[0] >= '0' && word[0] <= '9') {
    char *end = nullptr;
    long number = strtol(word, &end, 10);
    // Trailing text such as "3x" leaves *end non-zero and is refused. The range test comes before
    // the cast, so a huge number cannot wrap into a valid level.
    if (*end == 0 && number <= 0x7FFFFFFFL) value = static_cast<int>(number);
  } else {
    int size = 0, prefixLength = 0;
    const char *names = _nox_LogLvlEnumStrParams(&size, &prefixLength);
    int index = 0;
    // The names lie one after another, each with its own terminator, and an empty one ends the
    // list; the position in the list is the level.
    for (const char *name = names; *name; name += strlen(name) + 1, ++index) {
      if (strcasecmp(word, name) == 0 || strcasecmp(word, name + prefixLength) == 0) {
        value = index;
        break;
      }
    }
    if (value < 0) {
      if (strncasecmp(word, "sys", 3) == 0 && (word[3] == '-' || word[3] == '_') &&
          (strcasecmp(word + 4, "evt") == 0 || strcasecmp(word + 4, "event") == 0))
        value = nox_LVL_SYS_EVT;
      else if (strcasecmp(word, "omit") == 0)
        value = kOmit;
    }
  }
  return value > kOmit ? -1 : value;
}

}  // namespace

class LogJudge : public nox::NewsConsumerObj {
 public:
  LogJudge();
  ~LogJudge() override;

  int Level(const char *name);
  int Command(int wordCount, const char *const *words);
  int Survey(uint32_t newsType, void *data);
  void Stop(bool shutDown);

  // The mutex and the two trees.
  class Safe : public nox::tasksafe::Base {
   public:
    Safe();
    ~Safe() override;
    int32_t defaultLevel;
    _nox_BSTRoot modules;
    // Applied to the name's hash both on insert and on lookup. The two must use the same value, or
    // stored modules are no longer found.
    uint32_t moduleKeyMask;
    _nox_BSTRoot wildcards;
    uint32_t wildcardKeyMask;
  };

 private:
  static int32_t Deliver(void *context, uint32_t newsType, const void *data);
  int Add(const char *pattern, int level);
  int Remove(const char *pattern);
  int Reset(int level);
  FilterNode *FindModule(const char *name);
  FilterNode *FindWildcard(const char *text, uint32_t length);
  void RecomputeMasks(unsigned char c);

  // Indexed by a name's first byte, with the bit from MaskBit; covers module filters and wildcards
  // together, so one test can rule out both trees.
  uint32_t anyMask_[256];
  // The same for wildcards alone; it spares a name that has no exact filter the second tree
  // search.
  uint32_t wildMask_[128];
  Safe safe_;
  const char *levelNames_;
  uint32_t prefixLength_;

 public:
  // Set once by Stop and not cleared again; Command refuses everything from then on, while Level
  // and Survey go on answering.
  bool frozen_ = false;
};

namespace {

// The judge is built here by placement new, so no static destructor runs for it at exit; Stop
// calls the destructor itself.
alignas(LogJudge) unsigned char g_storage[sizeof(LogJudge)];
nox_OneTimeInit_t g_once;
// Set only when the constructor has returned, so NULL means not built or failed. It keeps its
// value after destruction, which is why g_destroyed must be tested first.
LogJudge *g_judge;
volatile bool g_destroyed;
int32_t g_lastDefault = nox_LVL_DEBUG;  // what lookups answer once the filter is gone
thread_local bool t_constructing;        // reports made while the filter is being built

int JudgeRoutine(int) { return 0; }

class SafeLock {
 public:
  // Remembers whether the take succeeded, so that the destructor gives back only a mutex that was
  // really taken.
  explicit SafeLock(LogJudge::Safe &safe) : sem_(safe.Mutex()) { ok_ = sem_ != nullptr && nox_SemTake(sem_) == 0; }
  ~SafeLock() {
    if (ok_) nox_SemGive(sem_);
  }

 private:
  nox_Sem_t sem_;
  bool ok_;
};

}  // namespace

LogJudge::Safe::Safe() : defaultLevel(nox_LVL_DEBUG), modules(), moduleKeyMask(~0u), wildcards(), wildcardKeyMask(0) {
  if (nox_BSTCreate(&modules, CompareNames, 0) != 0 || nox_BSTCreate(&wildcards, ComparePrefixes, 0) != 0) {
    nox_AssertSometimes(nullptr, 0, nox_LVL_ERROR, __LINE__, kUnit, "LogFilterRoot: _Construct() failed!");
    // Leaves the LogJudge constructor too and is caught in s_LogJudge, where g_judge then stays
    // NULL and lookups fall back on g_lastDefault.
    throw -1;
  }
}

LogJudge::Safe::~Safe() {
  for (_nox_BSTRoot *root : {&wildcards, &modules}) {
    // Starts again from the first node each time, since the one just handled is gone; a node must
    // leave the tree before its memory is freed.
    while (_nox_BSTNode *node = nox_BSTNodeRoot(root, NOX_BST_FIRST)) {
      nox_BSTNodeRemove(root, node);
      free(node);
    }
  }
  if (nox_BSTDestroy(&wildcards, NOX_BST_FORCE) != 0) nox_Assert(__LINE__, kUnit, "~BSTRoot(): nox_BSTDestroy() failed!");
  if (nox_BSTDestroy(&modules, NOX_BST_FORCE) != 0) nox_Assert(__LINE__, kUnit, "~BSTRoot(): nox_BSTDestroy() failed!");
}

LogJudge::LogJudge() : anyMask_(), wildMask_(), safe_(), levelNames_(nullptr), prefixLength_(0) {
  int size = 0, prefixLength = 0;
  levelNames_ = _nox_LogLvlEnumStrParams(&size, &prefixLength);
  prefixLength_ = static_cast<uint32_t>(prefixLength);
  static const nox_NewsConsumer_t consumer = {"Noxlog", "NOX/Darozu:Core"};
  static const uint32_t subscriptions[] = {0x1000004, 0x1000005, 0x2000000, 0x2000002, 0x5000000, 0x5070000, 0};
  // The object's address comes back as the context of Deliver, so the judge must not move once
  // connected.
  const nox_NewsAddress_t address = {Deliver, this};
  // A failed Connect is only reported: lookups still work with the default level, but no commands
  // or stop news will arrive.
  if (Connect(&consumer, &address, 8, subscriptions, nullptr) != 0) nox_Assert(__LINE__, kUnit, "LogJudge: Connect() failed!");
}

LogJudge::~LogJudge() = default;

int LogJudge::Level(const char *name) {
  if (name == nullptr) return safe_.defaultLevel;
  const unsigned char c = static_cast<unsigned char>(name[0]);
  const uint32_t bit = MaskBit(name);
  // The common way out: with no filter for these first two characters the answer needs neither the
  // mutex nor a tree search.
  if ((anyMask_[c] & bit) == 0) return safe_.defaultLevel;
  SafeLock lock(safe_);
  const FilterNode *found = FindModule(name);
  // An exact filter wins over a wildcard. The test c < 128 must come before wildMask_ is indexed,
  // as a name may begin with any byte.
  if (found == nullptr && c < 128 && (wildMask_[c] & bit) != 0) found = FindWildcard(name, static_cast<uint32_t>(strlen(name)));
  return found != nullptr ? found->level : safe_.defaultLevel;
}

FilterNode *LogJudge::FindModule(const char *name) {
  FilterNode probe{};
  // The key is the masked hash of the name, formed just as in Add; CompareNames then tells apart
  // names whose hashes collide. The caller holds the lock.
  nox_BSTNodeInit(&probe.node, _nox_SafeStringSigValue(name) & safe_.moduleKeyMask);
  probe.name = name;
  return reinterpret_cast<FilterNode *>(nox_BSTFindNodeEx(&safe_.modules, &probe.node, nullptr));
}

FilterNode *LogJudge::FindWildcard(const char *text, uint32_t length) {
  FilterNode probe{};
  // Probes and stored wildcards all carry key 0, because a hash of a whole name would not match
  // the hash of its prefix; ComparePrefixes alone decides.
  nox_BSTNodeInit(&probe.node, 0);
  probe.name = text;
  // Add and Remove pass the length without the star, and the comparison stops there, so the star
  // in their text is never compared.
  probe.prefixLength = length;
  return reinterpret_cast<FilterNode *>(nox_BSTFindNodeEx(&safe_.wildcards, &probe.node, nullptr));
}

int LogJudge::Add(const char *pattern, int level) {
  const int k = PatternKind(pattern);
  if (k < 0) return -1;
  SafeLock lock(safe_);
  if (k == 0) {
    if (FilterNode *found = FindModule(pattern)) {
      // Level 0 leaves an existing filter's level as it is; a new filter does take 0.
      if (level != 0) found->level = level;
      return 0;
    }
    FilterNode *node = NewNode(pattern, strlen(pattern));
    if (node == nullptr) return -1;
    node->level = level;
    if (nox_BSTNodeInsert(&safe_.modules, &node->node, _nox_SafeStringSigValue(node->name) & safe_.moduleKeyMask) != 0) {
      free(node);
      return -1;
    }
    // The bit is set only once the node is in the tree. Without it Level would answer the default
    // and never reach the new filter.
    anyMask_[static_cast<unsigned char>(pattern[0])] |= MaskBit(pattern);
    return 0;
  }
  // A shorter wildcard already covers the new one; longer ones it covers give way to it.
  while (FilterNode *found = FindWildcard(pattern, static_cast<uint32_t>(k))) {
    if (found->prefixLength == static_cast<uint32_t>(k)) {
      if (level != 0) found->level = level;
      return 0;
    }
    // With "nox_*" stored, adding "nox_mi*" finds length 4 < 6 and is refused.
    if (found->prefixLength < static_cast<uint32_t>(k)) return -1;
    // With "nox_mi*" and "nox_ma*" stored, adding "nox_*" removes one on each pass until the
    // search finds nothing. Their mask bits need no recount: they share the first two characters
    // with the new prefix, which sets the same bit below.
    nox_BSTNodeRemove(&safe_.wildcards, &found->node);
    free(found);
  }
  FilterNode *node = NewNode(pattern, static_cast<size_t>(k));
  if (node == nullptr) return -1;
  node->level = level;
  if (nox_BSTNodeInsert(&safe_.wildcards, &node->node, 0) != 0) {
    free(node);
    return -1;
  }
  const unsigned char c = static_cast<unsigned char>(pattern[0]);
  anyMask_[c] |= MaskBit(pattern);
  wildMask_[c] |= MaskBit(pattern);
  return 0;
}

int LogJudge::Remove(const char *pattern) {
  const int k = PatternKind(pattern);
  if (k < 0) return -1;
  SafeLock lock(safe_);
  FilterNode *found = nullptr;
  _nox_BSTRoot *root = nullptr;
  if (k == 0) {
    found = FindModule(pattern);
    root = &safe_.modules;
  } else {
    found = FindWildcard(pattern, static_cast<uint32_t>(k));
    // The search also returns overlapping prefixes, so the length must match exactly; otherwise
    // removing "nox_mi*" would delete "nox_*".
    if (found != nullptr && found->prefixLength != static_cast<uint32_t>(k)) found = nullptr;
    root = &safe_.wildcards;
  }
  if (found == nullptr) return -1;
  nox_BSTNodeRemove(root, &found->node);
  free(found);
  // The bit cannot simply be cleared, since "abcd" and "abxy" share it and the other filter may
  // remain.
  RecomputeMasks(static_cast<unsigned char>(pattern[0]));
  return 0;
}

// Rebuilds both table entries for one first character by walking both trees; the caller holds the
// lock. The sums are made in locals and stored at the end, because Level reads the tables without
// the lock.
void LogJudge::RecomputeMasks(unsigned char c) {
  uint32_t wild = 0, any = 0;
  for (_nox_BSTNode *n = nox_BSTNodeRoot(&safe_.wildcards, NOX_BST_FIRST); n; n = nox_BSTNodeNext(n, NOX_BST_NEXT))
    if (static_cast<unsigned char>(AsFilter(n)->name[0]) == c) wild |= MaskBit(AsFilter(n)->name);
  any = wild;
  for (_nox_BSTNode *n = nox_BSTNodeRoot(&safe_.modules, NOX_BST_FIRST); n; n = nox_BSTNodeNext(n, NOX_BST_NEXT))
    if (static_cast<unsigned char>(AsFilter(n)->name[0]) == c) any |= MaskBit(AsFilter(n)->name);
  if (c < 128) wildMask_[c] = wild;
  anyMask_[c] = any;
}

int LogJudge::Reset(int level) {
  // Level 0 means "keep the present default"; Stop relies on this when it drops the filters.
  if (level != 0) safe_.defaultLevel = level;
  g_lastDefault = safe_.defaultLevel;
  // Cleared before the trees are emptied, so that new lookups turn to the default instead of
  // waiting for the lock.
  memset(anyMask_, 0, sizeof anyMask_);
  memset(wildMask_, 0, sizeof wildMask_);
  SafeLock lock(safe_);
  for (_nox_BSTRoot *root : {&safe_.modules, &safe_.wildcards}) {
    while (_nox_BSTNode *node = nox_BSTNodeRoot(root, NOX_BST_FIRST)) {
      nox_BSTNodeRemove(root, node);
      free(node);
    }
  }
  return 0;
}

int LogJudge::Command(int wordCount, const char *const *words) {
  if (frozen_) return -1;
  // Deliver has already checked that there are 4 to 6 words and that none is NULL, so words[3] can
  // be read here.
  const char *verb = words[3];
  const char *pattern = wordCount >= 5 ? words[4] : nullptr;
  const char *levelText = wordCount >= 6 ? words[5] : nullptr;
  if (strcasecmp(verb, "add") == 0) {
    if (wordCount < 5 || wordCount > 6) return -1;
    // "add" without a level silences the module altogether.
    int level = levelText != nullptr ? LevelWord(levelText) : kOmit;
    if (level < 0 || IsDefaultWord(pattern)) return -1;
    return Add(pattern, level);
  }
  if (strcasecmp(verb, "remove") == 0) {
    if (wordCount != 5 || IsDefaultWord(pattern)) return -1;
    return Remove(pattern);
  }
  if (strcasecmp(verb, "reset") == 0) {
    // "reset" alone drops the filters and keeps the default level; "reset default" also sets it to
    // nox_LVL_DEBUG, and a sixth word sets it to that level.
    int level = 0;
    if (wordCount >= 5) {
      if (!IsDefaultWord(pattern)) return -1;
      level = levelText != nullptr ? LevelWord(levelText) : nox_LVL_DEBUG;
    }
    if (level < 0) return -1;
    return Reset(level);
  }
  if (strcasecmp(verb, "log-level") == 0) {
    if (wordCount != 6) return -1;
    int level = LevelWord(levelText);
    if (level < 0) return -1;
    // Unlike Reset, this stores 0 as well, and it leaves the filters in place.
    safe_.defaultLevel = level;
    g_lastDefault = level;
    return 0;
  }
  return -1;
}

int LogJudge::Survey(uint32_t newsType, void *data) {
  NewsReportView view(newsType, data);
  char *line = view.Line();
  if (line == nullptr) {
    nox_Assert(__LINE__, kUnit, "NOX DIAGS DISPATCH: Bad survey.output!");
    return -1;
  }
  if (view.LineIndex() == 0) {
    if (line[0] != 0) {
      // The line already holds text, so it is left alone; the level is written only when the index
      // is 10.
      view.LineIndex() = 9;
      return view.Result();
    }
    view.LineIndex() = 10;
  }
  if (view.LineIndex() == 10) {
    const int level = safe_.defaultLevel;
    const char *name = "???";
    if (level >= 0 && level <= nox_LVL_CRITICAL) {
      name = levelNames_;
      for (int i = 0; i < level; ++i) name += strlen(name) + 1;
    }
    snprintf(line, NOX_NEWS_SURVEY_LINE_SIZE, "NOXLOG_MIN_LVL=%s=%d", name, level);
  }
  return view.Result();
}

void LogJudge::Stop(bool shutDown) {
  if (!frozen_) {
    frozen_ = true;
    // Frees the filters but keeps the default level, which goes on applying until the shutdown.
    Reset(0);
  }
  if (shutDown) {
    // Must be set before g_destroyed, since a lookup reads it as soon as it sees that flag.
    g_lastDefault = safe_.defaultLevel;
    g_destroyed = true;
    // The object lives in static storage, so it is destroyed but not freed; no member may be
    // touched after this.
    this->~LogJudge();
  }
}

int32_t LogJudge::Deliver(void *context, uint32_t newsType, const void *data) {
  LogJudge *judge = static_cast<LogJudge *>(context);
  if (judge == nullptr || g_destroyed) return 0;
  switch (newsType) {
    case 0x1000004:
      s_LogJudgeStop(false);
      return 1;
    case 0x1000005:
      // Has to come first, as the account belongs to the judge that the next call destroys.
      _nox_NewsAcctClear(&judge->account);
      s_LogJudgeStop(true);
      return 0;
    case 0x2000002: {
      const _nox_DiagsCommand_t *command = static_cast<const _nox_DiagsCommand_t *>(data);
      if (command == nullptr || command->result == nullptr || command->wordCount < 4 || command->wordCount > 6) return 0;
      const char *const *w = command->words;
      for (int i = 0; i < command->wordCount; ++i)
        if (w[i] == nullptr) return 0;
      if (strcasecmp(w[0], "utility-nox") != 0 || strcasecmp(w[1], "noxlog") != 0 ||
          (strcasecmp(w[2], "filter") != 0 && strcasecmp(w[2], "filters") != 0))
        return 0;
      *command->result = judge->Command(command->wordCount, w) == 0 ? 0 : -1;
      return 4;
    }
    default:
      // Drops the low 15 bits, so 0x5070000 to 0x5077FFF all go to Survey, which writes its line
      // through the data.
      if ((newsType & 0xFFFF8000u) == 0x5070000u) return judge->Survey(newsType, const_cast<void *>(data));
      return 0;
  }
}

LogJudge *s_LogJudge() {
  if (!g_once.done) {
    intptr_t token = _nox_OneTimeInitBegin(&g_once, JudgeRoutine);
    if (token != 0) {
      int status = -1;
      if (token != -1) {
        // A report made by the constructor asks s_LogFilterLevel for a level; the flag answers it
        // at once instead of entering this initialization again.
        t_constructing = true;
        try {
          g_judge = new (g_storage) LogJudge();
          status = 0;
        } catch (...) {
          status = -1;
        }
        t_constructing = false;
      }
      if (_nox_OneTimeInitEnd(token, status) != 0) nox_Assert(__LINE__, kUnit, "");
    }
  }
  // The address is returned even when construction failed, so callers test g_judge before using
  // it.
  return reinterpret_cast<LogJudge *>(g_storage);
}

int s_LogFilterLevel(const char *moduleTag) {
  if (g_destroyed || t_constructing) return g_lastDefault;
  if (g_judge == nullptr) {
    // Initialization ended without a judge, so it failed; it is not tried again on each lookup.
    if (g_once.done) return g_lastDefault;
    s_LogJudge();
    if (g_judge == nullptr) return g_lastDefault;
  }
  return g_judge->Level(moduleTag);
}

void s_LogJudgeStop(bool shutDown) {
  if (g_destroyed) return;
  // Builds the judge if no lookup has done so yet, so that a stop is recorded even then.
  LogJudge *judge = s_LogJudge();
  if (g_judge == nullptr) return;
  judge->Stop(shutDown);
}
