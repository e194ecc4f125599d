// The simulation query (from the client information, else from a discovery consumer, warning at
// most once a minute that the caller missed the header) and the mixing of extra colorants into
// C, M and Y. The query keeps its answers for the process, so each case runs in a child.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_darozu.h"
#include "nox_misc.h"
#include "nox_news.h"
#include "nox_util.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;

uint32_t Pixel(const uint8_t (&pixel)[8]) {
  uint32_t word;
  std::memcpy(&word, pixel, sizeof word);
  return word;
}

TEST(Colorants, RecipesAddTheirSharesAndSaturate) {
  struct Case {
    const char *what;
    uint32_t recipes[5];
    uint8_t pixel[8];
    uint8_t mixed[4];
  } cases[] = {
      {"empty table", {0}, {7, 10, 20, 30, 200, 200, 200, 200}, {7, 10, 20, 30}},
      // (129 * 100) / 256 = 50 for the share 128.
      {"one recipe", {0x8000FF00u, 0}, {1, 0, 0, 0, 100, 0, 0, 0}, {1, 100, 0, 50}},
      {"saturates", {0xFFFFFF00u, 0}, {0, 250, 10, 0, 255, 0, 0, 0}, {0, 255, 255, 255}},
      {"no amount, no change", {0xFFFFFF00u, 0}, {0, 1, 2, 3, 0, 9, 9, 9}, {0, 1, 2, 3}},
      {"byte 0 of a recipe unused", {0x000000FFu, 0}, {0, 1, 2, 3, 100, 0, 0, 0}, {0, 1, 2, 3}},
      // Recipe 1 acts on extra colorant 1 only: (256 * 64) / 256 = 64 and (2 * 64) / 256 = 0.
      {"second colorant", {0x0000FF00u, 0x0001FF00u, 0}, {0, 0, 0, 0, 0, 64, 0, 0}, {0, 64, 0, 0}},
      {"four recipes", {0x00000100u, 0x00000100u, 0x00000100u, 0x00000100u, 0}, {0, 0, 0, 0, 255, 255, 255, 255},
       {0, 4, 0, 0}},
  };
  for (const Case &c : cases) {
    uint8_t pixel[8];
    std::memcpy(pixel, c.pixel, sizeof pixel);
    EXPECT_EQ(nox_RunAddColorantsToCmy(c.recipes, pixel), Pixel({c.mixed[0], c.mixed[1], c.mixed[2], c.mixed[3], 0, 0, 0, 0}))
        << c.what;
    EXPECT_EQ(std::memcmp(pixel, c.pixel, sizeof pixel), 0) << c.what << ": the caller's pixel is not changed";
  }
}

TEST(Colorants, ALongerTableStopsAtTheFourthRecipe) {
  // A table without its end mark within the pixel's four colorants: nothing beyond is read.
  const uint32_t recipes[4] = {0x00000100u, 0x00000100u, 0x00000100u, 0x00000100u};
  uint8_t pixel[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(nox_RunAddColorantsToCmy(recipes, pixel), Pixel({0, 4, 0, 0, 0, 0, 0, 0}));
}

int32_t AnswerWithFlag(void *context, uint32_t newsType, const void *data) {
  if (newsType != 0x2000002u || data == nullptr) return 0;
  const auto *report = static_cast<const nox_NewsDiscoveryReport_t *>(data);
  if (report->wordCount != 2 || report->words[0] != _nox_StringSigValue("UPDL") ||
      report->words[1] != _nox_StringSigValue("isSimulation"))
    return 0;
  const uintptr_t flag = reinterpret_cast<uintptr_t>(context);
  std::memcpy(report->answer, &flag, sizeof flag);
  return sizeof flag;
}

int Start() {
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  return _nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit);
}

// args: the client information's word ("-" for none), "flag" when a discovery consumer answers
// with a flag holding 1, and the answer expected.
TEST_CHILD(simulation_answer) {
  Faults f;
  f.Check(Start() == 0, "init");
  const std::string word = args.at(0);
  static int32_t flag = 1;
  nox::NewsConsumerObj consumer;
  if (args.at(1) == "flag") {
    static const nox_NewsConsumer_t me = {"Simulator", "NOX/Tests"};
    static const uint32_t discovery[] = {0x2000002u, 0};
    const nox_NewsSubscriber_t entry = {0x2000000u, discovery, AnswerWithFlag, &flag};
    f.Check(consumer.Connect(&me, &entry, 1, 20, nullptr, 0, nullptr) == 0, "consumer connected");
  }
  static nox_PrefixStrings_t rows[] = {{nullptr, ":"}, {"UPDL", ":"}, {"isSimulation", nullptr}, {nullptr, nullptr}};
  static std::string kept;
  if (word != "-") {
    kept = word;
    rows[2].second = kept.c_str();
    nox_PrefixStrings_t *table = rows;
    f.Check(nox_DarozuParamInstall(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, sizeof table) > 0, "table installed");
  }
  testing::internal::CaptureStderr();
  const int first = isSimulation();
  const int second = isSimulation();
  const std::string out = testing::internal::GetCapturedStderr();
  const int expected = std::atoi(args.at(2).c_str());
  f.Check(first == expected && second == expected,
          "answers " + std::to_string(first) + " and " + std::to_string(second));
  const std::string warning = "isSimulation(): Caller didn't include header file: ";
  // Two calls from two places: only the first is named (an alert may show that report again).
  std::vector<std::string> callers;
  for (size_t at = out.find(warning); at != std::string::npos; at = out.find(warning, at + 1)) {
    const size_t from = at + warning.size();
    callers.push_back(out.substr(from, out.find(" (line", from) - from));
  }
  bool one = !callers.empty();
  for (const std::string &caller : callers) one = one && caller == callers[0];
  f.Check(one, "one warning in: " + out);
  return f.count;
}

TEST(Simulation, AnswerFromTheClientInformationOrADiscoveryConsumer) {
  struct Case {
    const char *word;
    const char *consumer;
    const char *expected;
  } cases[] = {
      {"yes", "-", "1"},    {"YES", "flag", "1"}, {"no", "flag", "0"},  // the client information decides
      {"maybe", "flag", "0"},                                            // a word that is not boolean: no
      {"-", "flag", "1"},                                                // without it the discovery decides
      {"-", "-", "0"},                                                   // and without an answer: no
  };
  for (const Case &c : cases) {
    TestSupport::Child child("simulation_answer", {c.word, c.consumer, c.expected});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(30000), 0u) << c.word << " " << c.consumer;
  }
}

// A revised client information is seen by the next call.
TEST_CHILD(simulation_revised) {
  Faults f;
  f.Check(Start() == 0, "init");
  static nox_PrefixStrings_t rows[] = {{nullptr, ":"}, {"UPDL", ":"}, {"isSimulation", "on"}, {nullptr, nullptr}};
  nox_PrefixStrings_t *table = rows;
  f.Check(nox_DarozuParamInstall(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, sizeof table) > 0, "table installed");
  testing::internal::CaptureStderr();
  f.Check(isSimulation() == 1, "on");
  const nox_ClientInfoKey_t key = {"UPDL", "isSimulation"};
  const char *words[] = {"off", "true", "clr", "1"};
  const int expected[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    f.Check(nox_ClientInfoRevise(nullptr, &key, words[i]) == 0, "revised");
    f.Check(isSimulation() == expected[i], words[i]);
  }
  testing::internal::GetCapturedStderr();
  return f.count;
}

TEST(Simulation, ARevisedAnswerIsSeen) {
  TestSupport::Child child("simulation_revised", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(30000), 0u);
}

}  // namespace
