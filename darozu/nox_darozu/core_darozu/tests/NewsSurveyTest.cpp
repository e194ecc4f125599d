// News surveys: title lines with their substitutions, the consumers' lines section by section, and
// the reference contexts consumers keep across the lines of a survey.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_news.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;
using news_test::Reported;

// A section no module of the library answers.
constexpr uint32_t kFreeSection = 0x5140000u;

struct Survey {
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = {};
  nox_NewsSurveyBroadcast broadcast = {};
  _nox_NewsSurveyState state = {};
  Survey(const nox_NewsSurveySection_t *sections, int count, const char *const *texts) {
    broadcast.line = line;
    nox_NewsSurveyBegin(&state, &broadcast, sections, count, texts);
  }
  ~Survey() { nox_NewsSurveyEnd(&state, &broadcast); }
  // The next line as "number:text", "end" at the end of the survey.
  std::string Next(uint32_t licence = 0) {
    const int number = nox_NewsSurveyNextEx(nullptr, licence, &state, &broadcast, 0);
    return number < 0 ? std::string("end") + (line[0] != '\0' ? " with a line" : "")
                      : std::to_string(number) + ":" + line;
  }
};

TEST(NewsSurvey, TitleLinesAndSubstitutions) {
  const char *const texts[] = {"X", "Y", "<$2>", "two\nlines"};
  struct Case {
    const char *title;
    int substCount;
    const char *first;  // the first title line, or "end" when the title cannot be made
    const char *report;
  } cases[] = {
      {"$1 ${0}", 2, "0:Y X", nullptr},
      {"$2", 2, "end", "Malformed substitution sequence!"},  // the table has texts 0 and 1 only
      {"${1}${0}$1", 2, "0:YXY", nullptr},
      {"$$1", 2, "0:$1", nullptr},                            // "$$" stands for one '$'
      {"cost: $$", 0, "0:cost: $", nullptr},
      {"$x", 2, "end", "Malformed substitution sequence!"},
      {"${1", 2, "end", "Malformed substitution sequence!"},
      {"$2", 3, "end", "Excessive recursion detected!"},       // text 2 names itself
      {"<$3>", 4, "0:<two", nullptr},                          // a text's newline ends the line
      {"", 0, "0: ", nullptr},                                 // an empty line is one blank
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    const nox_NewsSurveySection_t sections[] = {{kFreeSection, c.title}, {0, nullptr}};
    Survey survey(sections, c.substCount, texts);
    std::string first;
    const std::string text = Reported([&] { first = survey.Next(); });
    EXPECT_EQ(first, c.first);
    if (c.report != nullptr) {
      EXPECT_NE(text.find(c.report), std::string::npos) << text;
      EXPECT_NE(text.find("Failure to get next title line!"), std::string::npos) << text;
      EXPECT_EQ(survey.Next(), "end") << "a title that cannot be made finishes the survey";
    }
  }
}

TEST(NewsSurvey, TitlesSpanContinuationEntriesAndIndexLookUp) {
  const nox_NewsSurveySection_t sections[] = {
      {0x5130000u, "A\nB\n"}, {kFreeSection, "C\n"}, {0, "-D"}, {0x5120000u, nullptr}, {0, nullptr}};
  Survey survey(sections, 0, nullptr);
  EXPECT_EQ(survey.Next(), "0:A");
  EXPECT_EQ(survey.Next(), "1:B");
  EXPECT_EQ(survey.Next(), "2: ");  // the final newline leaves an empty last line

  EXPECT_EQ(nox_NewsSurveyIndexByNewsTypeEx(&survey.state, kFreeSection, 0, 0), 1);
  EXPECT_EQ(survey.Next(), "0:C");
  EXPECT_EQ(survey.Next(), "1:-D");  // the type-0 entry goes on with the same title
  EXPECT_EQ(nox_NewsSurveyIndexByNewsTypeEx(&survey.state, 0x5120000u, 2, 0), 3);
  EXPECT_EQ(nox_NewsSurveyIndexByNewsTypeEx(&survey.state, 0x5110000u, 0, 0), -1);
  EXPECT_EQ(nox_NewsSurveyIndexByNewsTypeEx(&survey.state, kFreeSection, 2, 0), -1);
  const std::string text = Reported([&] { EXPECT_EQ(nox_NewsSurveyIndexByNewsTypeEx(&survey.state, 0, 0, 0), -1); });
  EXPECT_NE(text.find("Invalid parameter(s)!"), std::string::npos) << text;
}

TEST(NewsSurvey, InvalidCallsAreRefused) {
  const nox_NewsSurveySection_t sections[] = {{kFreeSection, "T"}, {0, nullptr}};
  Survey survey(sections, 0, nullptr);
  survey.broadcast.argCount = 2;
  survey.broadcast.args[2] = 7;  // the word after the last argument must be 0
  const std::string text = Reported([&] { EXPECT_EQ(survey.Next(), "end"); });
  EXPECT_NE(text.find("Invalid survey parameter(s)!"), std::string::npos) << text;
  survey.broadcast.args[2] = 0;
  EXPECT_EQ(survey.Next(), "0:T");
  EXPECT_EQ(nox_NewsSurveyNextEx(nullptr, 0, &survey.state, &survey.broadcast, 1), -1) << "flags";
}

TEST(NewsSurvey, RefConIdsAndFlags) {
  struct Case {
    uint32_t id, flags;
    int result;
    uint32_t normalisedId, normalisedFlags;
    const char *report;
  } cases[] = {
      {0x5020000u, 0, 0, 0x5000000u, 1, nullptr},   // a full type with line 0: create
      {0x5020003u, 0, 0, 0x5000000u, 2, nullptr},   // with another line: keep
      {0x0502u, 0, 0, 0x5000000u, 3, nullptr},      // category << 8 | section
      {0x0005u, 0, 0, 0x5000000u, 3, nullptr},      // a bare category
      {0x0502u, 4, 0, 0x5020000u, 7, nullptr},      // per section keeps the section
      {0x5020003u, 5, 0, 0x5020000u, 5, nullptr},
      {0x5020000u, 2, 0, 0x5000000u, 2, nullptr},
      {0x0005u, 4, -1, 0, 0, "Invalid flags!"},      // no section to keep
      {0x0502u, 9, -1, 0, 0, "Invalid flags!"},
      {0x5000001u, 0, -1, 0, 0, "Bad news!"},        // a full type without a section
  };
  for (const Case &c : cases) {
    uint32_t id = c.id, flags = c.flags;
    int result = 0;
    const std::string text = Reported([&] { result = _nox_SurveyRefConNormalize(&id, &flags); });
    EXPECT_EQ(result, c.result) << std::hex << c.id << " " << c.flags;
    if (c.result == 0) {
      EXPECT_EQ(id, c.normalisedId) << std::hex << c.id << " " << c.flags;
      EXPECT_EQ(flags, c.normalisedFlags) << std::hex << c.id << " " << c.flags;
    } else {
      EXPECT_NE(text.find(c.report), std::string::npos) << text;
    }
  }
}

int g_constructed = 0;
int g_destroyed = 0;
void CountConstruct(void *, void *block) {
  ++g_constructed;
  *static_cast<int *>(block) = g_constructed;
}
void CountDestroy(void *, void *) { ++g_destroyed; }

TEST(NewsSurvey, RefConsAreFoundReplacedOrKeptAndEndWithTheSurvey) {
  const nox_NewsSurveySection_t sections[] = {{kFreeSection, "T"}, {0, nullptr}};
  g_constructed = g_destroyed = 0;
  {
    Survey survey(sections, 0, nullptr);
    void *tree = survey.broadcast.refCons;
    ASSERT_NE(tree, nullptr);
    nox_SurveyRefConSpec_t refCon = {{sizeof(int), CountConstruct, CountDestroy, nullptr}, const_cast<char *>("state"),
                                   kFreeSection, 1, 1, 0};
    int *first = static_cast<int *>(nox_NewsSurveyRefConAttach(tree, &refCon));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(nox_NewsSurveyRefConAttach(tree, &refCon), first) << "create and keep finds the one there";
    refCon.id = 0x5130000u;  // the same category: the same ref-con
    EXPECT_EQ(nox_NewsSurveyRefConAttach(tree, &refCon), first);
    refCon.perSection = 1;  // its own per section
    int *own = static_cast<int *>(nox_NewsSurveyRefConAttach(tree, &refCon));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, first);
    refCon.perSection = 0;
    refCon.keep = 0;  // create without keep replaces the one there
    int *fresh = static_cast<int *>(nox_NewsSurveyRefConAttach(tree, &refCon));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(*fresh, 3);
    EXPECT_EQ(g_destroyed, 1);
    refCon.create = 0;
    refCon.keep = 1;
    refCon.name = const_cast<char *>("other");  // keep alone finds nothing, quietly
    std::string text = Reported([&] { EXPECT_EQ(nox_NewsSurveyRefConAttach(tree, &refCon), nullptr); });
    EXPECT_EQ(text, "");
    refCon.keep = 0;  // neither: a type with line index 0 makes it anew
    refCon.name = const_cast<char *>("state");
    EXPECT_NE(nox_NewsSurveyRefConAttach(tree, &refCon), nullptr);
    EXPECT_EQ(g_destroyed, 2);
    refCon.id = 0x5130001u;  // another line index keeps it
    EXPECT_NE(nox_NewsSurveyRefConAttach(tree, &refCon), nullptr);
    EXPECT_EQ(g_destroyed, 2);
    refCon.data.destroy = nullptr;
    text = Reported([&] { EXPECT_EQ(nox_NewsSurveyRefConAttach(tree, &refCon), nullptr); });
    EXPECT_NE(text.find("Bad parameter(s)!"), std::string::npos) << text;

    // The look-up for a class made from (name, id) alone.
    _EnumAcct *walker = nox::SurveyRefConCache<_EnumAcct>::Lookup(tree, "walker", 5, 3);
    ASSERT_NE(walker, nullptr);
    EXPECT_EQ(walker->account.name[0], '\0');
    EXPECT_EQ(nox::SurveyRefConCache<_EnumAcct>::Lookup(tree, "walker", 0x0501, 2), walker);
  }
  EXPECT_EQ(g_destroyed, g_constructed) << "the survey's end destroys every ref-con";
}

/* ---- Surveys of consumers (each run in a child: the news system must be running) ------------- */

// A consumer that gives the lines of its list and answers -1 past them.
struct LineConsumer {
  std::vector<std::string> lines;
  std::vector<int> asked;  // the line indexes it was asked for
  static int32_t Deliver(void *context, uint32_t type, const void *data) {
    auto *self = static_cast<LineConsumer *>(context);
    if ((type >> 24) != 5) return 0;
    const int index = static_cast<int>(type & 0x7FFFu);
    self->asked.push_back(index);
    auto *broadcast = static_cast<const nox_NewsSurveyBroadcast *>(data);
    if (index >= static_cast<int>(self->lines.size())) return -1;
    std::snprintf(broadcast->line, NOX_NEWS_SURVEY_LINE_SIZE, "%s", self->lines[index].c_str());
    return index;
  }
};

struct Running {
  nox::NewsConsumerObj runner;
  uint32_t licence = 0;
  Faults *f;
  explicit Running(Faults *faults) : f(faults) {
    nox_DarozuInit_t init{};
    init.noBackgroundBoot = 1;
    f->Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
    // A registered broadcaster of every diagnostics survey.
    const nox_NewsConsumer_t me = {"Diagnostics", "UPDL:DLC"};
    const nox_NewsAddress_t quiet = {[](void *, uint32_t, const void *) -> int32_t { return 0; }, nullptr};
    f->Check(runner.Connect(&me, &quiet, 0, nullptr, &licence) == 0 && licence != 0, "runner with a licence");
  }
};

struct Connected {
  nox::NewsConsumerObj object;
  Connected(const char *name, LineConsumer *consumer, const uint32_t *types, Faults *f) {
    const nox_NewsConsumer_t identity = {name, "Minor"};
    const nox_NewsSubscriber_t entries[] = {{0x1000000u, nullptr, LineConsumer::Deliver, consumer},
                                            {0x5000000u, types, LineConsumer::Deliver, consumer}};
    f->Check(object.Connect(&identity, entries, 2, 0, nullptr, 0, nullptr) == 0, std::string("connect ") + name);
  }
};

TEST_CHILD(news_survey_lines) {
  Faults f;
  Running running(&f);
  const uint32_t types[] = {kFreeSection, 0x5010000u, 0};
  LineConsumer alpha, beta, gamma;
  alpha.lines = {};  // passes its turn
  beta.lines = {"b0", "b1"};
  gamma.lines = {"g0"};
  Connected a("Alpha", &alpha, types, &f), b("Beta", &beta, types, &f), g("Gamma", &gamma, types, &f);

  const nox_NewsSurveySection_t sections[] = {{kFreeSection, "Title\n"}, {0x5010000u, nullptr}, {0, nullptr}};
  Survey survey(sections, 0, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < 40; ++i) {
    std::string line = survey.Next(running.licence);
    got.push_back(line);
    if (line.rfind("end", 0) == 0) break;
  }
  std::string all;
  for (const std::string &line : got) all += "[" + line + "]";
  // The two title lines, then the consumers in order, each resumed at the line after its last and
  // numbered after the title; Alpha passes its turn at once and Beta begins at line 0. Section 1
  // then takes one line of each consumer.
  const std::string want = "[0:Title][1: ][2:b0][3:b1][2:g0]";
  f.Check(all.rfind(want, 0) == 0, "section lines: " + all);
  f.Check(alpha.asked.size() >= 1 && alpha.asked[0] == 0, "Alpha asked for its line 0");
  int betaZero = 0;
  for (int index : beta.asked) betaZero += index == 0 ? 1 : 0;
  f.Check(betaZero == 2, "Beta asked for line 0 once per section: " + std::to_string(betaZero));
  size_t b0 = 0, g0 = 0;
  for (const std::string &line : got) {
    if (line.find(":b0") != std::string::npos) ++b0;
    if (line.find(":g0") != std::string::npos) ++g0;
  }
  f.Check(b0 == 2 && g0 == 2, "one line of each consumer in section 1: " + all);
  f.Check(got.back() == "end", "the survey ends with an empty line: " + all);
  f.Check(survey.Next(running.licence) == "end" && survey.Next(running.licence) == "end", "and stays ended");
  return f.count;
}

TEST(NewsSurvey, ConsumersGiveTheirLinesInOrder) {
  TestSupport::Child child("news_survey_lines", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// A consumer that keeps a ref-con in the section's cache while it answers.
struct CachingConsumer {
  int answer = -1;
  static int32_t Deliver(void *context, uint32_t type, const void *data) {
    if ((type >> 24) != 5) return 0;
    auto *broadcast = static_cast<const nox_NewsSurveyBroadcast *>(data);
    nox_SurveyRefConSpec_t refCon = {{sizeof(int), CountConstruct, CountDestroy, nullptr}, const_cast<char *>("cache"),
                                   type, 1, 1, 1};
    if (nox_NewsSurveyRefConAttach(broadcast->refCons, &refCon) == nullptr) return -2;
    return static_cast<CachingConsumer *>(context)->answer;
  }
};

TEST_CHILD(news_survey_cache) {
  Faults f;
  Running running(&f);
  CachingConsumer consumer;
  const uint32_t types[] = {kFreeSection, 0};
  const nox_NewsConsumer_t identity = {"Cacher", "Minor"};
  const nox_NewsSubscriber_t entries[] = {{0x1000000u, nullptr, CachingConsumer::Deliver, &consumer},
                                          {0x5000000u, types, CachingConsumer::Deliver, &consumer}};
  nox::NewsConsumerObj object;
  f.Check(object.Connect(&identity, entries, 2, 0, nullptr, 0, nullptr) == 0, "connect");
  g_constructed = g_destroyed = 0;
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = {};
  nox_NewsSurveyBroadcast broadcast = {};
  broadcast.line = line;
  // The broadcasts resume at the consumer: the library's own consumers of the category come first.
  nox::NewsConsumerAccount_t resume = *object;

  // Stopping at the consumer keeps the section's ref-cons for the next broadcast.
  consumer.answer = 0;
  int result = running.runner.BroadcastSurvey(running.licence, kFreeSection, &broadcast, resume);
  f.Check(result == 0 && resume.name[0] != '\0', "stopped at the consumer: " + std::to_string(result));
  f.Check(g_constructed == 1 && g_destroyed == 0, "the ref-con stays while the section is not done");
  consumer.answer = -1;
  resume = *object;
  result = running.runner.BroadcastSurvey(running.licence, kFreeSection, &broadcast, resume);
  f.Check(result >= 1 && resume.name[0] == '\0', "ran to the end: " + std::to_string(result));
  f.Check(g_constructed == 1 && g_destroyed == 1, "the node went with its ref-con at the end: " +
                                                      std::to_string(g_constructed) + "/" +
                                                      std::to_string(g_destroyed));
  // A survey state's tree is not the cache's.
  _nox_NewsSurveyState state = {};
  const nox_NewsSurveySection_t sections[] = {{kFreeSection, nullptr}, {0, nullptr}};
  nox_NewsSurveyBegin(&state, &broadcast, sections, 0, nullptr);
  nox_NewsSurveyBroadcast other = broadcast;
  other.refCons = nullptr;
  f.Check(nox_NewsBroadcastSurveySectionEx(nullptr, running.licence, &state, kFreeSection, &other, &resume, 0) == -1,
          "a broadcast record of another tree is refused");
  f.Check(nox_NewsBroadcastSurveySectionEx(nullptr, 0, &state, kFreeSection, &broadcast, &resume, 0) == -1,
          "no licence");
  nox_NewsSurveyEnd(&state, &broadcast);
  return f.count;
}

TEST(NewsSurvey, SectionCacheNodeGoesWhenItsBroadcastRunsToTheEnd) {
  TestSupport::Child child("news_survey_cache", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
