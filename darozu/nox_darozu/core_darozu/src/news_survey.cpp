// News surveys: text lines collected from the news consumers, one line per call, section by
// section. Each section first gives the lines of its title, with substitutions, then asks the
// subscribed consumers in consumer order, resuming at the consumer that answered last. Consumers
// keep state across the lines of a survey in reference contexts (ref-cons) attached to the survey;
// those of section broadcasts run without a survey live per section in the module cache.
#include <cstring>
#include <new>

#include "news_system.h"
#include "nox_news.h"

#define SURVEY_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace news = _nox::news;

namespace {

constexpr int kMaxSections = 256;
constexpr int kMaxTitleLines = 127;
constexpr int kMaxNesting = 9;
constexpr uint32_t kNextConsumer = 0x7FFFu;
constexpr uint32_t kLineMask = 0x7FFFu;
constexpr uint32_t kOneLineEachSection = 0x5010000u;

/* ---- Ref-con trees ------------------------------------------------------------------------ */

nox_SurveyRefCon *RefConOf(_nox_BSTNode *node) {
  return static_cast<nox_SurveyRefCon *>(static_cast<nox::BSTNode *>(node));
}

int CreateRefConTree(_nox_BSTRoot *root) { return nox_BSTCreate(root, nox_SurveyRefCon::Compare, 0); }

// Detaches and destroys every ref-con of a tree, first to last.
void DestroyRefCons(_nox_BSTRoot *root) {
  while (_nox_BSTNode *node = nox_BSTNodeRoot(root, NOX_BST_FIRST)) {
    if (nox_BSTNodeRemove(root, node) != 0) {
      SURVEY_ASSERT("Detach failed!");
      return;
    }
    delete RefConOf(node);
  }
}

/* ---- The module cache: the ref-cons of stateless section broadcasts, per section ----------- */

class GModRefConsNode : public nox::BSTNode {
 public:
  explicit GModRefConsNode(uint32_t section) : section_(section), refCons() {
    if (CreateRefConTree(&refCons) != 0) throw -1;
  }
  ~GModRefConsNode() {
    if (!IsFree()) SURVEY_ASSERT("GModRefConsNode active!");
    DestroyRefCons(&refCons);
    nox_BSTDestroy(&refCons, NOX_BST_FORCE);
  }
  GModRefConsNode(const GModRefConsNode &) = delete;
  GModRefConsNode &operator=(const GModRefConsNode &) = delete;

  uint32_t section_;
  _nox_BSTRoot refCons;
};

class GModRefConsRoot : public nox::tasksafe::_BSTRoot {
 public:
  GModRefConsRoot() : nox::tasksafe::_BSTRoot(nullptr, 0) {}
  ~GModRefConsRoot() override {
    while (nox::BSTNode *node = First()) Release(static_cast<GModRefConsNode *>(node));
  }

  // The node of a section type, made when missing; NULL when it cannot be.
  GModRefConsNode *Lookup(uint32_t type) {
    const uint32_t section = type & ~0xFFFFu;
    Guard guard(this);
    nox::BSTNode *found = Find(section);
    if (found != nullptr) return static_cast<GModRefConsNode *>(found);
    GModRefConsNode *node = nullptr;
    try {
      node = new GModRefConsNode(section);
    } catch (...) {
      SURVEY_ASSERT("");
      return nullptr;
    }
    if (Insert(node, section) != 0) {
      SURVEY_ASSERT("");
      delete node;
      return nullptr;
    }
    return node;
  }

  // Takes a node out of the cache and destroys it with its ref-cons.
  void Release(GModRefConsNode *node) {
    {
      Guard guard(this);
      if (Remove(node) == nullptr) SURVEY_ASSERT("");
    }
    delete node;
  }

 private:
  struct Guard {
    explicit Guard(GModRefConsRoot *root) : root_(root) {
      if (root_->Take() != 0) SURVEY_ASSERT("");
    }
    ~Guard() {
      if (root_->Give() != 0) SURVEY_ASSERT("");
    }
    GModRefConsRoot *root_;
  };
};

GModRefConsRoot &ModuleRefCons() {
  static GModRefConsRoot cache;
  return cache;
}

// Built during static construction, before any client thread can exist.
[[maybe_unused]] GModRefConsRoot &g_cacheBuiltEarly = ModuleRefCons();

/* ---- Survey state ---------------------------------------------------------------------------- */

int ResetToEntry(_nox_NewsSurveyState *state, int index) {
  if (index < 0 || index >= kMaxSections) {
    SURVEY_ASSERT("Bad arg(s)!");
    return -1;
  }
  _nox_NewsAcctClear(&state->account);
  state->sectionIndex = static_cast<uint8_t>(index);
  state->titleLines = 0;
  state->lineNumber = 0;
  return 0;
}

void Finish(_nox_NewsSurveyState *state) { state->titleLines = -1; }

bool Finished(const _nox_NewsSurveyState *state) { return state->titleLines < 0; }

// Moves to the next entry with a type; title continuations are passed over, and the end of the
// list finishes the survey.
void NextSection(_nox_NewsSurveyState *state) {
  for (int i = state->sectionIndex + 1;; ++i) {
    if (i >= kMaxSections) {
      SURVEY_ASSERT("Overflow: surveyState->sectionList too large!");
      Finish(state);
      return;
    }
    const nox_NewsSurveySection_t &entry = state->sections[i];
    if (entry.type != 0) {
      ResetToEntry(state, i);
      return;
    }
    if (entry.title == nullptr) {
      Finish(state);
      return;
    }
  }
}

/* ---- Title lines ----------------------------------------------------------------------------- */

// Copies one line of a title into the line buffer, skipping the lines before it.
class TitleCursor {
 public:
  enum Step { kGoOn = 0, kLineDone = 1, kFailed = -1 };

  TitleCursor(const _nox_NewsSurveyState *state, char *line, int skip) : state_(state), line_(line), skip_(skip) {}

  // Copies a text, expanding its substitutions.
  Step Copy(const char *text, int depth) {
    if (depth > kMaxNesting) {
      SURVEY_ASSERT("Excessive recursion detected!");
      return kFailed;
    }
    for (const char *p = text; *p != '\0';) {
      if (*p == '$') {
        if (p[1] == '$') {  // "$$": one '$'
          p += 2;
          if (Put('$')) return kLineDone;
          continue;
        }
        int index = -1;
        const char *next = Substitution(p + 1, &index);
        if (next == nullptr) {
          SURVEY_ASSERT("Malformed substitution sequence!");
          return kFailed;
        }
        const Step step = Copy(state_->substTexts[index], depth + 1);
        if (step != kGoOn) return step;
        p = next;
        continue;
      }
      const char c = *p++;
      if (Put(c)) return kLineDone;
      if (c == '\n') {
        if (skip_ == 0) return kLineDone;
        --skip_;
      }
    }
    return kGoOn;
  }

  int Skip() const { return skip_; }
  void End() { line_[used_] = '\0'; }

 private:
  // Puts a character into the wanted line; true when the buffer is then full.
  bool Put(char c) {
    if (skip_ != 0) return false;
    line_[used_++] = c;
    return used_ >= NOX_NEWS_SURVEY_LINE_SIZE - 1;
  }

  // The number after a '$' (n or {n}); the text after the sequence, or NULL when it is malformed
  // or names no text of the table.
  const char *Substitution(const char *p, int *index) const {
    const bool braced = *p == '{';
    if (braced) ++p;
    if (*p < '0' || *p > '9') return nullptr;
    long n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      if (n >= state_->substCount) return nullptr;
    }
    if (braced && *p++ != '}') return nullptr;
    if (state_->substTexts == nullptr || state_->substTexts[n] == nullptr) return nullptr;
    *index = static_cast<int>(n);
    return p;
  }

  const _nox_NewsSurveyState *state_;
  char *line_;
  int skip_;
  size_t used_ = 0;
};

// Title line `number` of the current entry into the line buffer: 0 when produced, the count of
// lines still to skip (positive) when the title has no such line, -1 on failure.
int TitleLine(const _nox_NewsSurveyState *state, char *line, int number) {
  if (state == nullptr || line == nullptr || state->sections == nullptr) {
    SURVEY_ASSERT("Invalid parameter(s)!");
    return -1;
  }
  TitleCursor cursor(state, line, number);
  int i = state->sectionIndex;
  do {
    const TitleCursor::Step step = cursor.Copy(state->sections[i].title, 0);
    if (step == TitleCursor::kFailed) return -1;
    if (step == TitleCursor::kLineDone) break;
    ++i;
  } while (i < kMaxSections && state->sections[i].type == 0 && state->sections[i].title != nullptr);
  cursor.End();
  return cursor.Skip();
}

bool ValidSurvey(const _nox_NewsSurveyState *state, const nox_NewsSurveyBroadcast *broadcast, uint32_t flags) {
  if (state == nullptr || broadcast == nullptr || flags != 0) return false;
  if (state->titleLines > static_cast<int>(state->lineNumber)) return false;
  if (state->sections == nullptr || state->sections[0].type == 0 || state->sections[state->sectionIndex].type == 0)
    return false;
  if (state->substCount != 0 && (state->substTexts == nullptr || state->substCount < 0)) return false;
  if (broadcast->argCount < 0 || broadcast->argCount > 10) return false;
  return broadcast->argCount == 10 || broadcast->args[broadcast->argCount] == 0;
}

}  // namespace

/* ---- Ref-cons --------------------------------------------------------------------------------- */

int _nox_SurveyRefConNormalize(uint32_t *id, uint32_t *flags) {
  if (id == nullptr || flags == nullptr) {
    SURVEY_ASSERT("");
    return -1;
  }
  uint32_t type;
  bool fullType = false;
  if (*id < 0x100u) {
    type = *id << 24;
  } else if (*id < 0x10000u) {
    type = ((*id >> 8) << 24) | ((*id & 0xFFu) << 16);
  } else {
    type = *id;
    fullType = true;
  }
  const bool hasSection = (type & 0x00FF0000u) != 0;
  if (fullType && !hasSection) {
    SURVEY_ASSERT("Bad news!");
    return -1;
  }
  if ((*flags & 3u) == 0) *flags |= fullType ? ((type & kLineMask) == 0 ? 1u : 2u) : 3u;
  if (*flags > 7u || ((*flags & 4u) && !hasSection)) {
    SURVEY_ASSERT("Invalid flags!");
    return -1;
  }
  *id = (*flags & 4u) ? (type & 0xFFFF0000u) : (type & 0xFF000000u);
  return 0;
}

_EnumAcct::_EnumAcct(const char *text, uint32_t refConId) : nox_SurveyRefCon(text, refConId), account() {
  _nox_NewsAcctClear(&account);
}

_EnumAcct::~_EnumAcct() { _nox_NewsAcctClear(&account); }

void *nox_NewsSurveyRefConAttach(void *refCons, const nox_SurveyRefConSpec_t *desc) {
  if (refCons == nullptr || desc == nullptr || !nox::CDataMgr::SpecValid(&desc->data) || desc->name == nullptr) {
    SURVEY_ASSERT("Bad parameter(s)!");
    return nullptr;
  }
  const uint32_t flags = (desc->create ? 1u : 0u) | (desc->keep ? 2u : 0u) | (desc->perSection ? 4u : 0u);
  _nox::C_RefCon *refCon =
      nox::SurveyRefConCache<_nox::C_RefCon>::Lookup(refCons, desc->data, desc->name, desc->id, flags);
  if (refCon == nullptr) {
    if (flags != 2u) SURVEY_ASSERT("nox_NewsSurveyRefConAttach(): unexpected failure!");
    return nullptr;
  }
  return refCon->mgr.Data();
}

/* ---- Surveys ---------------------------------------------------------------------------------- */

_nox_NewsSurveyState *nox_NewsSurveyBegin(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast,
                                          const nox_NewsSurveySection_t *sections, int32_t substCount,
                                          const char *const *substTexts) {
  if (state == nullptr || broadcast == nullptr) {
    SURVEY_ASSERT("");
    return nullptr;
  }
  std::memset(static_cast<void *>(state), 0, sizeof *state);
  state->sections = sections;
  state->substCount = substCount;
  state->substTexts = substTexts;
  broadcast->refCons = &state->refCons;
  if (CreateRefConTree(&state->refCons) != 0) SURVEY_ASSERT("");
  ResetToEntry(state, 0);
  return state;
}

int nox_NewsSurveyNextEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                         nox_NewsSurveyBroadcast *broadcast, uint32_t flags) {
  if (!ValidSurvey(state, broadcast, flags)) {
    SURVEY_ASSERT("Invalid survey parameter(s)!");
    return -1;
  }
  broadcast->refCons = &state->refCons;
  char *line = broadcast->line;
  for (;;) {
    if (line != nullptr) line[0] = '\0';
    if (Finished(state)) return -1;
    const nox_NewsSurveySection_t &entry = state->sections[state->sectionIndex];

    // The title's lines come before any consumer line of the section.
    if (state->titleLines >= static_cast<int>(state->lineNumber) && entry.title != nullptr) {
      const int missing = state->titleLines < kMaxTitleLines ? TitleLine(state, line, state->titleLines) : -1;
      if (missing < 0) {
        SURVEY_ASSERT("Failure to get next title line!");
        Finish(state);
        continue;
      }
      if (missing == 0) {
        ++state->titleLines;
        const size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
        if (line[0] == '\0') std::strcpy(line, " ");
        return state->lineNumber++;
      }
    }

    // Then the consumers.
    if ((entry.type & 0x00FF0000u) == 0 || (entry.type & kLineMask) != 0) {
      SURVEY_ASSERT("Invalid newsType entry!");
      NextSection(state);
      continue;
    }
    const bool consumerLineGiven = state->lineNumber > static_cast<int>(state->titleLines);
    uint32_t lineIndex = static_cast<uint32_t>(state->lineNumber - state->titleLines) & kLineMask;
    if (state->lineNumber == 0xFFFFu || (entry.type == kOneLineEachSection && consumerLineGiven))
      lineIndex = kNextConsumer;
    const int answer =
        nox_NewsBroadcastSurveySectionEx(system, licence, state, entry.type | lineIndex, broadcast, &state->account, 0);
    if (answer < 0) {
      SURVEY_ASSERT("nox_NewsSurveyNextEx(): survey failed!");
      NextSection(state);
      continue;
    }
    if (line == nullptr || line[0] != '\0') {
      const uint32_t number = static_cast<uint32_t>(state->titleLines) + static_cast<uint32_t>(answer);
      state->lineNumber = (number >= 0xFFFFu || static_cast<uint32_t>(answer) >= kNextConsumer)
                              ? 0xFFFEu
                              : static_cast<uint16_t>(number);
      return state->lineNumber++;
    }
    if (nox_NewsConsumerAccountEx(nullptr, system, nox_NEWS_CHECK_ACCOUNT, &state->account) != 0) {
      NextSection(state);
      continue;
    }
    // The consumer answered without a line: go on with the next one.
    state->lineNumber = 0xFFFFu;
  }
}

_nox_NewsSurveyState *nox_NewsSurveyEnd(_nox_NewsSurveyState *state, nox_NewsSurveyBroadcast *broadcast) {
  if (state == nullptr) {
    SURVEY_ASSERT("");
    return nullptr;
  }
  if (broadcast != nullptr && broadcast->refCons != nullptr) {
    if (broadcast->refCons != &state->refCons) SURVEY_ASSERT("");
    broadcast->refCons = nullptr;
  }
  DestroyRefCons(&state->refCons);
  nox_BSTDestroy(&state->refCons, NOX_BST_FORCE);
  std::memset(static_cast<void *>(&state->refCons), 0, sizeof state->refCons);
  return state;
}

int nox_NewsSurveyIndexByNewsTypeEx(_nox_NewsSurveyState *state, uint32_t sectionType, int first, uint32_t flags) {
  if (state == nullptr || state->sections == nullptr || first < 0 || first >= kMaxSections || sectionType == 0 ||
      flags != 0) {
    SURVEY_ASSERT("Invalid parameter(s)!");
    return -1;
  }
  for (int i = first; i < kMaxSections; ++i) {
    if (state->sections[i].type == sectionType) return ResetToEntry(state, i) == 0 ? i : -1;
    if (i + 1 >= kMaxSections) break;
    const nox_NewsSurveySection_t &next = state->sections[i + 1];
    if (next.type == 0 && next.title == nullptr) return -1;
  }
  SURVEY_ASSERT("overflow!");
  return -1;
}

int nox_NewsBroadcastSurveySectionEx(nox_NewsSystem *system, uint32_t licence, _nox_NewsSurveyState *state,
                                     uint32_t newsType, nox_NewsSurveyBroadcast *broadcast,
                                     nox_NewsConsumerAccount_s *resume, uint32_t flags) {
  if (broadcast == nullptr || resume == nullptr || flags != 0) return -1;
  news::System *locked = news::Lock(system, news::LockOp(news::kOpSurveyBroadcast, 2));
  if (locked == nullptr) return -1;
  news::Route route;
  if (!news::DecodeReported(locked, newsType, &route) || !locked->routes.isSurvey[route.category] ||
      news::Licensed(locked, licence, route) == nullptr)
    return news::Unlock(locked, -1);
  GModRefConsNode *node = nullptr;
  void *refCons;
  if (state != nullptr) {
    refCons = &state->refCons;
  } else {
    node = ModuleRefCons().Lookup(newsType);
    if (node == nullptr) return news::Unlock(locked, -1);
    refCons = broadcast->refCons = &node->refCons;
  }
  if (refCons != broadcast->refCons) return news::Unlock(locked, -1);
  news::UseCategory(route.category);
  // A negative answer passes the turn on (line index cleared); 0 or a positive one stops there.
  const news::BroadcastContext context = {locked, broadcast, true, false};
  uint32_t type = newsType;
  const int result = news::Broadcast(context, &type, route, news::kSurveyActions, resume);
  // A section broadcast without a survey that ran to the end lets its ref-cons go.
  if (node != nullptr && resume->name[0] == '\0') ModuleRefCons().Release(node);
  return news::Unlock(locked, result);
}
