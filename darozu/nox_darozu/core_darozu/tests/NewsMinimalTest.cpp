// News consumers: connection with identity, priority and subscriptions, delivery in priority
// order (descending for the stop and shut-down news), broadcast rules, the consumer walk and the
// start/stop protocol that carries the library's start and shutdown.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;

// Delivery log that Record appends to and news_order compares as one whole string. It has to be
// cleared before a step whose order is judged on its own, or earlier entries would still stand in
// front.
std::string g_order;

// The context is the consumer's label, so one procedure serves all five connections and the log
// shows who was called. The low byte of the type is written in hex: 0x2000005 delivered to "beta"
// adds "beta:5 ". The answer 0 matters too: non-zero answers would change the broadcast's result
// and the start/stop protocol.
int32_t Record(void *context, uint32_t newsType, const void *) {
  char entry[64];
  std::snprintf(entry, sizeof entry, "%s:%x ", static_cast<const char *>(context), newsType & 0xFFu);
  g_order += entry;
  return 0;
}

// Category 1's types, then a group of category 2 opened by its whole-category entry.
const uint32_t kStartStop[] = {0x1000001u, 0x1000004u, 0x1000005u, 0x2000000u, 0x2000005u, 0};

// Runs in a process of its own because it starts and shuts down the library. The steps build on
// each other: subscriptions and the licence from one step are used by the next. The returned count
// becomes the exit code that the parent test expects to be 0.
TEST_CHILD(news_order) {
  Faults f;
  nox::NewsConsumerObj beta, alpha, late, early, quiet;
  uint32_t licence = 0;
  // Beta and Alpha will share priority 240 and are connected in reverse alphabetical order, so
  // only a tie-break by name can put alpha first.
  const nox_NewsConsumer_t names[] = {{"Beta", "Minor"}, {"Alpha", "Minor"}, {"Late", "Test:Core"},
                                      {"Early", "Test:Core"}, {"Quiet", "Test:Core"}};
  const nox_NewsAddress_t addresses[] = {{Record, const_cast<char *>("beta")}, {Record, const_cast<char *>("alpha")},
                                         {Record, const_cast<char *>("late")}, {Record, const_cast<char *>("early")},
                                         {Record, const_cast<char *>("quiet")}};
  // The type list ends with 0 and the table with an entry of null names. The identity must be the
  // one beta connects with, since that connection is asked for the licence used in all later
  // broadcasts.
  const nox_NewsBroadcasterDef_t sends[] = {{"Beta", "Minor", {0x1000000u, 0x2000000u, 0}}, {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  f.Check(beta.Connect(&names[0], &addresses[0], 240, kStartStop, &licence) == 0 && licence != 0, "beta");
  f.Check(alpha.Connect(&names[1], &addresses[1], 240, kStartStop, nullptr) == 0, "alpha");
  f.Check(late.Connect(&names[2], &addresses[2], 19, kStartStop, nullptr) == 0, "late");
  f.Check(early.Connect(&names[3], &addresses[3], 1, kStartStop, nullptr) == 0, "early");
  // Leaves quiet out of the category 2 reports and the stop news, so its absence from the log
  // shows that subscriptions are respected.
  const uint32_t onlyStart[] = {0x1000001u, 0};
  f.Check(quiet.Connect(&names[4], &addresses[4], 100, onlyStart, nullptr) == 0, "quiet");
  // The priority differs from beta's and no types are given, so the refusal rests on the identity
  // alone.
  nox::NewsConsumerObj twin;
  f.Check(twin.Connect(&names[0], &addresses[0], 3, nullptr, nullptr) != 0, "an identity connects once");
  const nox_NewsConsumer_t tooShort = {"ab", "Minor"};
  f.Check(twin.Connect(&tooShort, &addresses[0], 3, nullptr, nullptr) != 0, "names of 3..31 characters");

  nox_DarozuInit_t init{};
  // The consumers are already connected, so the start news reaches them during this call. Later
  // phases leave no entry, because kStartStop does not list 0x1000002 or 0x1000003.
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  f.Check(g_order == "early:1 late:1 quiet:1 alpha:1 beta:1 ", "start news ascending: " + g_order);

  // A plain report in ascending order to the subscribers of its type only.
  g_order.clear();
  int data = 0;
  // The sender is a subscriber as well and receives its own report. The result is 0 because Record
  // answers 0 for all of them.
  f.Check(beta.BroadcastReportEx(licence, 0x2000005u, &data, 0) == 0, "report");
  f.Check(g_order == "early:5 late:5 alpha:5 beta:5 ", "report order: " + g_order);
  f.Check(nox_NewsBroadcastReportEx(nullptr, 0, 0x2000005u, &data, 0) == -1, "licence 0");
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence + 100, 0x2000005u, &data, 0) == -1, "unknown licence");
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x2000005u, nullptr, 0) == -1, "a report needs data");
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x1000001u, &data, 0) == -1, "start news takes none");
  testing::internal::CaptureStderr();
  // With null data the call passes the rule checked just before, so this refusal comes from the
  // start having already been broadcast by the init.
  f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x1000001u, nullptr, 0) == -1, "started once");
  f.Check(testing::internal::GetCapturedStderr().find("Wrong time for startup/shutdown report!") != std::string::npos,
          "told so");

  // Subscriptions change what arrives.
  g_order.clear();
  f.Check(alpha.Unsubscribe(0x2000005u) == 0, "unsubscribe");
  // At priority 100 quiet now belongs between late (19) and beta (240), while alpha drops out.
  f.Check(quiet.Subscribe(0x2000000u, 1) == 0, "a whole category");
  beta.BroadcastReportEx(licence, 0x2000005u, &data, 0);
  f.Check(g_order == "early:5 late:5 quiet:5 beta:5 ", "after subscription changes: " + g_order);

  // The consumer walk: ascending priority, then identity text ("name,family").
  nox_NewsConsumerAccount_s account;
  // The account is the cursor of the walk: cleared, it starts at the beginning, and each
  // successful call moves it to the next consumer. It must not be reset inside the loop.
  _nox_NewsAcctClear(&account);
  std::string walk;
  while (nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_NEXT_ACCOUNT, &account) == 0) {
    nox::NewsConsumerInfo_t info;
    if (nox_NewsConsumerInfoEx(&account, &info) != 0) break;
    // The prefix test skips the library's own consumers, whose number is of no concern here.
    if (std::string(info.family).rfind("NOX/Darozu", 0) == 0) continue;
    walk += std::string(info.name) + "#" + std::to_string(info.priority) + " ";
  }
  f.Check(walk == "Early#1 Late#19 Quiet#100 Alpha#240 Beta#240 ", "walk: " + walk);
  uint8_t priority = 0;
  f.Check(late.Info(&priority) == 0 && priority == 19, "own info");

  // Stop and shut down: descending; the consumer that takes neither leaves first.
  g_order.clear();
  nox_DarozuExit_t options = {1, 0};
  // All four answer 0 to the stop news, which disconnects them at once. That is why no ":5 "
  // entries follow, although they subscribed to the shut-down news too.
  _nox_DarozuExit(&options);
  f.Check(g_order == "beta:4 alpha:4 late:4 early:4 ", "stop news descending: " + g_order);
  f.Check(quiet.Check(nullptr) != 0 && alpha.Check(nullptr) != 0, "disconnected by the protocol");
  f.Check(_nox_InternalModules()[0] == nullptr, "modules destroyed after the last consumer left");
  return f.count;
}

TEST(NewsMinimal, PriorityOrderSubscriptionsAndTheStartStopProtocol) {
  TestSupport::Child child("news_order", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

TEST(NewsMinimal, AccountClear) {
  nox_NewsConsumerAccount_s account;
  // The non-zero fill makes a field that the clear leaves untouched show up in the checks.
  std::memset(&account, 0x5A, sizeof account);
  _nox_NewsAcctClear(&account);
  EXPECT_EQ(account.name[0], '\0');
  EXPECT_EQ(account.record, nullptr);
  EXPECT_EQ(account.priority, 0);
  _nox_NewsAcctClear(nullptr);
}

}  // namespace
