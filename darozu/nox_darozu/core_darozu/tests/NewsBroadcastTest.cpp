// News broadcasts: licences only for registered broadcasters, external survey categories, the
// groups of a type list, and walks that stay sound while delivery procedures connect and
// disconnect consumers around them.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "ChildBound.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;
using news_test::Has;
using news_test::Quiet;
using news_test::Reported;

std::string g_seen;

int32_t Seen(void *context, uint32_t newsType, const void *) {
  g_seen += static_cast<const char *>(context);
  g_seen += ":" + std::to_string(newsType & 0xFFu) + " ";
  return 0;
}

bool Init() {
  nox_DarozuInit_t init{};
  return _nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0;
}

void Exit() {
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
}

TEST_CHILD(news_licences) {
  Faults f;
  f.Check(Init(), "init");
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  const uint32_t none[] = {0x1000004u, 0};
  int result = 0;

  // An identity that is not registered gets no licence and no connection.
  nox::NewsConsumerObj stranger;
  const nox_NewsConsumer_t strangerName = {"Stranger", "Minor"};
  uint32_t licence = 0;
  std::string text = Reported([&] { return stranger.Connect(&strangerName, &quiet, 0, none, &licence); }, &result);
  f.Check(result == -1 && licence == 0, "unregistered connect refused");
  f.Check(Has(text, "Basic News: \"Stranger,Minor\" not allowed to broadcast!"), "refusal: " + text);
  f.Check(stranger.Check(nullptr) != 0, "nothing left connected");
  f.Check(stranger.Connect(&strangerName, &quiet, 0, none, nullptr) == 0, "the same identity without a licence");
  stranger.Disconnect(0);

  // A registered one gets a licence for its types only.
  const nox_NewsBroadcasterDef_t sends[] = {{"Sender", "Minor", {0x3000002u, 0x4000000u, 0}},
                                            {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  nox::NewsConsumerObj sender, taker;
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"}, takerName = {"Taker", "Minor"};
  f.Check(sender.Connect(&senderName, &quiet, 0, none, &licence) == 0 && licence != 0, "licence granted");
  const nox_NewsAddress_t seen = {Seen, const_cast<char *>("t")};
  const uint32_t reports[] = {0x3000000u, 0x3000001u, 0x3000002u, 0x4000000u, 0};
  f.Check(taker.Connect(&takerName, &seen, 0, reports, nullptr) == 0, "taker");
  const int value = 0;
  struct Case {
    uint32_t licence;
    uint32_t type;
    const void *data;
    int result;
    const char *seen;
  } cases[] = {
      {licence, 0x3000002u, &value, 0, "t:2 "},   // a permitted report
      {licence, 0x4000009u, &value, 0, "t:9 "},   // any report of a permitted category
      {licence, 0x3000001u, &value, -1, ""},      // another report of the category
      {0, 0x3000002u, &value, -1, ""},            // no licence
      {licence + 1, 0x3000002u, &value, -1, ""},  // a licence no one holds
      {licence, 0x3000002u, nullptr, -1, ""},     // a report needs data
  };
  for (const Case &c : cases) {
    g_seen.clear();
    result = nox_NewsBroadcastReportEx(nullptr, c.licence, c.type, c.data, 0);
    f.Check(result == c.result && g_seen == c.seen,
            "broadcast " + std::to_string(c.type) + " gave " + std::to_string(result) + " " + g_seen);
  }
  // The default broadcaster of the application may send the start/stop news.
  nox::NewsConsumerObj main;
  const nox_NewsConsumer_t mainName = {"main()", "NOX Product:Application"};
  uint32_t mainLicence = 0;
  f.Check(main.Connect(&mainName, &quiet, 0, none, &mainLicence) == 0 && mainLicence != 0 && mainLicence != licence,
          "main() licence");
  f.Check(nox_NewsBroadcastReportEx(nullptr, mainLicence, 0x3000002u, &value, 0) == -1, "main() sends no reports");

  // The licence goes with the connection; a new connection gets a new one.
  f.Check(sender.Disconnect(0) == 0, "sender leaves");
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x3000002u, &value, 0) == -1, "old licence void");
  uint32_t again = 0;
  f.Check(sender.Connect(&senderName, &quiet, 0, none, &again) == 0 && again != 0 && again != licence, "new licence");
  f.Check(nox_NewsBroadcastReportEx(nullptr, again, 0x3000002u, &value, 0) == 0, "new licence serves");
  Exit();
  return f.count;
}

TEST(NewsBroadcast, LicencesOnlyForRegisteredBroadcasters) {
  TestSupport::Child child("news_licences", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(darozu_test::ChildHangGuardMs()), 0u);
}

TEST_CHILD(news_registrations) {
  Faults f;
  int result = 0;
  // External survey categories: refused rows end the call.
  struct Case {
    std::vector<nox_NewsSurveyCatDef_t> rows;
    int result;
    const char *report;
  } cases[] = {
      {{{5, 4}, {0, 0}}, -1, "s_ConfigureClientSurveyCat(): bad input parameter!"},
      {{{6, 0}, {0, 0}}, -1, "s_ConfigureClientSurveyCat(): bad input parameter!"},
      {{{6, 4}, {0, 1}}, -1, "Bad terminator"},  // and category 6 stays without sections
      {{{0x6000000u, 4}, {0, 0}}, 0, ""},
      {{{6, 2}, {0, 0}}, -1, "s_ConfigureClientSurveyCat(): duplicate config call!"},
      {{{8, 29}, {0, 0}}, -1, "s_ConfigureClientSurveyCat(): section-count overflow!"},
      {{{8, 28}, {0, 0}}, 0, ""},
  };
  for (const Case &c : cases) {
    std::string text = Reported([&] { return _nox_NewsExternalFundamentalsConfig(c.rows.data(), nullptr); }, &result);
    f.Check(result == c.result && Has(text, c.report),
            "categories " + std::to_string(c.rows[0].category) + ": " + std::to_string(result) + " " + text);
  }
  // Category 6 now has sections 1..4; a consumer of category 8 makes category 7 too late.
  nox::NewsConsumerObj taker;
  const nox_NewsConsumer_t takerName = {"Taker", "Minor"};
  const nox_NewsAddress_t seen = {Seen, const_cast<char *>("t")};
  const uint32_t sections[] = {0x6000000u, 0x6040000u, 0x8000000u, 0x8010000u, 0};
  f.Check(taker.Connect(&takerName, &seen, 0, sections, nullptr) == 0, "survey sections taken");
  const nox_NewsSurveyCatDef_t late[] = {{7, 1}, {0, 0}};
  std::string text = Reported([&] { return _nox_NewsExternalFundamentalsConfig(late, nullptr); }, &result);
  f.Check(result == -1 && Has(text, "Too late to configure external survey 7 (after survey 8 accessed)"),
          "too late: " + text);

  // Registrations: bad rows, and a table of 17 entries of which the defaults take five.
  const nox_NewsBroadcasterDef_t badName[] = {{"ab", "Minor", {0x3000000u, 0}}, {nullptr, nullptr, {0}}};
  text = Reported([&] { return _nox_NewsExternalFundamentalsConfig(nullptr, badName); }, &result);
  f.Check(result == -1 && Has(text, "Bad broadcaster name \"ab,Minor\"!"), "bad name: " + text);
  const nox_NewsBroadcasterDef_t badType[] = {{"Typist", "Minor", {0x300000Du, 0}}, {nullptr, nullptr, {0}}};
  text = Reported([&] { return _nox_NewsExternalFundamentalsConfig(nullptr, badType); }, &result);
  f.Check(result == -1 && Has(text, "Bad report route!"), "bad type: " + text);
  std::vector<std::string> names;
  for (int i = 0; i < 13; ++i) names.push_back("Sender" + std::to_string(i));
  std::vector<nox_NewsBroadcasterDef_t> rows;
  for (const std::string &name : names) rows.push_back({name.c_str(), "Minor", {0x6010000u, 0}});
  rows.push_back({nullptr, nullptr, {0}});
  text = Reported([&] { return _nox_NewsExternalFundamentalsConfig(nullptr, rows.data()); }, &result);
  f.Check(result == -1 && Has(text, "s_AddBroadcasters(): can't add any more!"), "full table: " + text);
  // The twelve that fitted are registered; the thirteenth is not.
  f.Check(Init(), "init");
  nox::NewsConsumerObj last, over;
  const nox_NewsConsumer_t lastName = {"Sender11", "Minor"}, overName = {"Sender12", "Minor"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  uint32_t licence = 0, none = 0;
  f.Check(last.Connect(&lastName, &quiet, 0, nullptr, &licence) == 0 && licence != 0, "the twelfth registered");
  Reported([&] { return over.Connect(&overName, &quiet, 0, nullptr, &none); }, &result);
  f.Check(result == -1 && none == 0, "the thirteenth not");
  // A section of an external category travels its own route.
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = "";
  nox_NewsSurveyBroadcast survey{};
  survey.line = line;
  g_seen.clear();
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x6010000u, &survey, 0) == 0 && g_seen == "t:0 ",
          "external section: " + g_seen);
  Exit();
  return f.count;
}

TEST(NewsBroadcast, ExternalSurveyCategoriesAndTheBroadcasterTable) {
  TestSupport::Child child("news_registrations", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(darozu_test::ChildHangGuardMs()), 0u);
}

// A type list of a subscriber entry: types of its category, whole categories, and whole-category
// entries that open a group of their own reports.
TEST_CHILD(news_type_groups) {
  Faults f;
  f.Check(Init(), "init");
  const nox_NewsBroadcasterDef_t sends[] = {{"Sender", "Minor", {0x3000000u, 0x4000000u, 0x2000005u, 0}},
                                            {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  nox::NewsConsumerObj sender;
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  uint32_t licence = 0;
  f.Check(sender.Connect(&senderName, &quiet, 0, nullptr, &licence) == 0, "sender");
  struct Case {
    const char *name;
    std::vector<uint32_t> list;  // for an entry of category 3
    const char *seen;            // of 0x3000001, 0x3000002, 0x4000001, 0x4000002, 0x2000005
  } cases[] = {
      {"Plain", {0x3000001u, 0}, "x:1 "},
      {"Whole", {0x3000000u, 0}, "x:1 x:2 "},
      {"Other", {0x3000002u, 0x4000000u, 0}, "x:2 x:1 x:2 "},                 // a whole category of its own
      {"Header", {0x3000001u, 0x4000000u, 0x4000002u, 0}, "x:1 x:2 "},       // opens the group of category 4
      {"Strayed", {0x3000001u, 0x4000002u, 0x3000002u, 0}, "x:1 "},          // ends the entry's list
      {"Groups", {0x4000000u, 0x4000001u, 0x2000000u, 0x2000005u, 0}, "x:1 x:5 "},
  };
  const uint32_t types[] = {0x3000001u, 0x3000002u, 0x4000001u, 0x4000002u, 0x2000005u};
  for (const Case &c : cases) {
    nox::NewsConsumerObj taker;
    const nox_NewsConsumer_t name = {c.name, "Minor"};
    const nox_NewsSubscriber_t entry = {0x3000000u, c.list.data(), Seen, const_cast<char *>("x")};
    int result = 0;
    Reported([&] { return taker.Connect(&name, &entry, 1, 0, nullptr, 0, nullptr); }, &result);
    f.Check(result == 0, std::string(c.name) + " connects");
    g_seen.clear();
    const int value = 0;
    for (uint32_t type : types) nox_NewsBroadcastReportEx(nullptr, licence, type, &value, 0);
    f.Check(g_seen == c.seen, std::string(c.name) + ": " + g_seen);
    taker.Disconnect(0);
  }
  Exit();
  return f.count;
}

TEST(NewsBroadcast, TypeListGroups) {
  TestSupport::Child child("news_type_groups", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// Delivery procedures that take consumers out of the walk and put new ones in.
std::vector<nox::NewsConsumerObj *> g_consumers;
std::vector<std::string> g_names;
std::function<void(const std::string &)> g_onDelivery;

int32_t Walker(void *context, uint32_t, const void *) {
  const std::string name = static_cast<const char *>(context);
  g_seen += name + " ";
  if (g_onDelivery) g_onDelivery(name);
  return 0;
}

TEST_CHILD(news_walk_changes) {
  Faults f;
  f.Check(Init(), "init");
  const nox_NewsBroadcasterDef_t sends[] = {{"Sender", "Minor", {0x3000001u, 0}}, {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  nox::NewsConsumerObj sender;
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  uint32_t licence = 0;
  f.Check(sender.Connect(&senderName, &quiet, 0, nullptr, &licence) == 0, "sender");
  const uint32_t report[] = {0x3000000u, 0x3000001u, 0};
  g_names = {"Anna", "Bert", "Cleo", "Dora", "Emil"};
  nox::NewsConsumerObj consumers[5];
  auto connectAll = [&] {
    for (size_t i = 0; i < g_names.size(); ++i) {
      const nox_NewsConsumer_t name = {g_names[i].c_str(), "Minor"};
      const nox_NewsAddress_t address = {Walker, const_cast<char *>(g_names[i].c_str())};
      if (consumers[i].Check(nullptr) != 0) consumers[i].Connect(&name, &address, 0, report, nullptr);
    }
  };
  connectAll();
  const int value = 0;
  auto walk = [&] {
    g_seen.clear();
    nox_NewsBroadcastReportEx(nullptr, licence, 0x3000001u, &value, 0);
    return g_seen;
  };
  f.Check(walk() == "Anna Bert Cleo Dora Emil ", "in order: " + g_seen);

  // Bert takes Cleo (the next) and himself out: the walk goes on with Dora.
  g_onDelivery = [&](const std::string &name) {
    if (name != "Bert") return;
    consumers[2].Disconnect(0);
    consumers[1].Disconnect(0);
  };
  f.Check(walk() == "Anna Bert Dora Emil ", "next and current gone: " + g_seen);
  f.Check(consumers[1].Check(nullptr) != 0 && consumers[2].Check(nullptr) != 0, "both gone");

  // Anna brings Cleo back and unsubscribes Dora: Cleo, now connected, gets it; Dora does not.
  connectAll();
  g_onDelivery = [&](const std::string &name) {
    if (name != "Anna") return;
    consumers[2].Disconnect(0);
    const nox_NewsConsumer_t cleo = {"Cleo", "Minor"};
    const nox_NewsAddress_t address = {Walker, const_cast<char *>("Cleo")};
    consumers[2].Connect(&cleo, &address, 0, report, nullptr);
    consumers[3].Unsubscribe(0x3000001u);
  };
  f.Check(walk() == "Anna Bert Cleo Emil ", "reconnected and unsubscribed: " + g_seen);

  // Emil broadcasts again from inside his own delivery, once.
  g_onDelivery = [&](const std::string &name) {
    static bool nested = false;
    if (name != "Emil" || nested) return;
    nested = true;
    g_seen += "[ ";
    nox_NewsBroadcastReportEx(nullptr, licence, 0x3000001u, &value, 0);
    g_seen += "] ";
  };
  f.Check(walk() == "Anna Bert Cleo Emil [ Anna Bert Cleo Emil ] ", "nested: " + g_seen);

  // What a procedure throws stays in the library: it counts as the answer -1 and the walk goes on.
  g_onDelivery = [](const std::string &name) {
    if (name == "Bert") throw 5;
  };
  int result = 0;
  g_seen.clear();
  const std::string text =
      Reported([&] { return nox_NewsBroadcastReportEx(nullptr, licence, 0x3000001u, &value, 0); }, &result);
  f.Check(result == 1 && g_seen == "Anna Bert Cleo Emil ", "after a throw: " + g_seen);
  f.Check(Has(text, "\"Bert,Minor\" threw from its delivery procedure"), "throw report: " + text);
  g_onDelivery = nullptr;
  Exit();
  return f.count;
}

TEST(NewsBroadcast, WalksStaySoundWhileConsumersComeAndGo) {
  TestSupport::Child child("news_walk_changes", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// Many consumers of which a few take the route: the broadcast reaches exactly those, in order.
TEST_CHILD(news_sparse_route) {
  Faults f;
  f.Check(Init(), "init");
  const nox_NewsBroadcasterDef_t sends[] = {{"Sender", "Minor", {0x4000003u, 0}}, {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  nox::NewsConsumerObj sender;
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"};
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  uint32_t licence = 0;
  f.Check(sender.Connect(&senderName, &quiet, 0, nullptr, &licence) == 0, "sender");
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("C" + std::to_string(1000 + i));
  std::vector<nox::NewsConsumerObj> consumers(names.size());
  const uint32_t taken[] = {0x4000000u, 0x4000003u, 0};
  const uint32_t other[] = {0x4000000u, 0x4000002u, 0};
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) {
    const nox_NewsConsumer_t name = {names[i].c_str(), "UPDL"};
    const nox_NewsAddress_t address = {Walker, const_cast<char *>(names[i].c_str())};
    const bool takes = i % 37 == 5;
    // Priorities from 159 down: the consumer order runs backwards through the names.
    const unsigned priority = 159 - static_cast<unsigned>(i % 20);
    f.Check(consumers[i].Connect(&name, &address, priority, takes ? taken : other, nullptr) == 0, names[i]);
  }
  for (unsigned priority = 140; priority <= 159; ++priority)
    for (size_t i = 0; i < names.size(); ++i)
      if (i % 37 == 5 && 159 - i % 20 == priority) expected += names[i] + " ";
  g_seen.clear();
  const int value = 0;
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x4000003u, &value, 0) == 0 && g_seen == expected,
          "sparse route: " + g_seen);
  Exit();
  return f.count;
}

TEST(NewsBroadcast, ASparseRouteReachesItsConsumersInOrder) {
  TestSupport::Child child("news_sparse_route", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
