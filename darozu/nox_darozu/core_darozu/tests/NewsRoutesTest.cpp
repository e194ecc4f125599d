// News routes: how a type decodes to its route bits, how external survey sections shift the
// later categories, and how subscriptions and broadcasts apply them.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "news_routes.h"
#include "nox_darozu.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;

using namespace _nox::news;

// A category owns the routes from its own offset up to the next one: category 1 has 2 to 6, five
// routes for the five start/stop news. Categories 6 to 8 start out empty, with equal offsets,
// until sections are added. The loop includes kCategories because the final offset closes the last
// category.
TEST(NewsRoutes, FixedCategoriesStartWhereTheirPredecessorsEnd) {
  const RouteTable table;
  const uint32_t offsets[] = {0, 2, 7, 21, 33, 43, 63, 63, 63, 63, 63};
  for (uint32_t c = 0; c <= kCategories; ++c) EXPECT_EQ(table.offset[c], offsets[c]) << c;
  EXPECT_EQ(table.Total(), kFixedRoutes);
}

TEST(NewsRoutes, Decoding) {
  const RouteTable table;
  // Expected routes are half-open, first up to but not including end. A numbered report n lands on
  // offset + n - 1: 0x200000E is category 2, n = 14, so 7 + 14 - 1 = 20. In category 5 the section
  // in bits 16 and up takes the place of n: 0x5147FFF has section 0x14 = 20, so 43 + 20 - 1 = 62.
  struct Case {
    uint32_t type;
    Decoded result;
    uint32_t category, first, end;
  } cases[] = {
      {0x0000001u, Decoded::kOk, 1, 2, 7},            // a bare category number is the whole category
      {0x1000000u, Decoded::kOk, 1, 2, 7},
      {0x1000001u, Decoded::kOk, 1, 2, 3},
      {0x1000005u, Decoded::kOk, 1, 6, 7},
      {0x1000006u, Decoded::kBadRoute, 0, 0, 0},      // one past the last start/stop news
      {0x200000Eu, Decoded::kOk, 2, 20, 21},
      {0x200000Fu, Decoded::kBadRoute, 0, 0, 0},
      {0x4000000u, Decoded::kOk, 4, 33, 43},
      {0x5010000u, Decoded::kOk, 5, 43, 44},          // survey categories route by section
      {0x5147FFFu, Decoded::kOk, 5, 62, 63},          // the line index does not count
      {0x5150000u, Decoded::kBadRoute, 0, 0, 0},
      {0x5000001u, Decoded::kOk, 5, 43, 63},          // no section: the whole category
      {0x6000000u, Decoded::kBadRoute, 0, 0, 0},      // no sections yet
      {0x9000000u, Decoded::kBadRoute, 0, 0, 0},
      {0x0000000u, Decoded::kBadCategory, 0, 0, 0},   // internal
      {0x0000002u, Decoded::kOk, 2, 7, 21},
      {0x0000001u | 0x100u, Decoded::kBadCategory, 0, 0, 0},  // 0x101: category 0
      {0xA000001u, Decoded::kBadCategory, 0, 0, 0},
      {0x0000010u, Decoded::kBadCategory, 0, 0, 0},
  };
  for (const Case &c : cases) {
    Route route = {0, 0, 0};
    const Decoded got = table.Decode(c.type, &route);
    EXPECT_EQ(got, c.result) << std::hex << c.type;
    // The route is compared for accepted types alone; the zeros in the refused rows are fillers,
    // not a promise about what Decode leaves behind.
    if (got == Decoded::kOk && c.result == Decoded::kOk) {
      EXPECT_EQ(route.category, c.category) << std::hex << c.type;
      EXPECT_EQ(route.first, c.first) << std::hex << c.type;
      EXPECT_EQ(route.end, c.end) << std::hex << c.type;
    }
  }
}

// Offsets are running sums, so adding sections to one category shifts those after it. A route
// number decoded before such a change may mean something else afterwards, which is why sections
// must be settled before routes are stored.
TEST(NewsRoutes, ExternalSurveySectionsMoveTheLaterCategories) {
  RouteTable table;
  EXPECT_FALSE(table.AddSections(5, 3));
  EXPECT_FALSE(table.AddSections(9, 3));
  // A refused call does not use up the category's single configuration: the next call for category
  // 7 succeeds.
  EXPECT_FALSE(table.AddSections(7, 0));
  ASSERT_TRUE(table.AddSections(7, 4));
  EXPECT_FALSE(table.AddSections(7, 1)) << "a category is configured once";
  EXPECT_EQ(table.offset[7], 63u);
  EXPECT_EQ(table.offset[8], 67u);
  Route route;
  // Section 4 is the last of the four: 63 + 4 - 1 = 66. Section 5 would be 67, where category 8
  // begins, and is refused.
  ASSERT_EQ(table.Decode(0x7040000u, &route), Decoded::kOk);
  EXPECT_EQ(route.first, 66u);
  EXPECT_EQ(table.Decode(0x7050000u, &route), Decoded::kBadRoute);
  ASSERT_TRUE(table.AddSections(6, 28));  // 63 + 4 + 28 = 95: the last bit
  // The 28 sections of category 6 go in front of category 7, moving its start from 63 to 91 and
  // its section 4 from 66 to 94.
  EXPECT_EQ(table.offset[7], 91u);
  ASSERT_EQ(table.Decode(0x7040000u, &route), Decoded::kOk);
  EXPECT_EQ(route.first, 94u);
  EXPECT_FALSE(table.AddSections(8, 1)) << "96 routes would overflow the set";
  // The refused call must leave the table as it was.
  EXPECT_EQ(table.Total(), 95u);
}

// SetRange takes a half-open range and counts bits from the lowest of each 32-bit word. Routes 30
// to 65 therefore fill the top two bits of word 0, all of word 1 and the low two bits of word 2.
TEST(NewsRoutes, RouteSetWords) {
  RouteSet set;
  EXPECT_TRUE(set.Empty());
  set.SetRange(30, 66);
  EXPECT_EQ(set.words[0], 0xC0000000u);
  EXPECT_EQ(set.words[1], 0xFFFFFFFFu);
  EXPECT_EQ(set.words[2], 0x3u);
  RouteSet part;
  // Removing 31 to 64 cuts inside the first and last words, so one bit must survive at either end.
  part.SetRange(31, 65);
  set.Remove(part);
  EXPECT_TRUE(set.Test(30) && set.Test(65) && !set.Test(31) && !set.Test(64));
}

// Log of the two child tests below; their deliveries helper clears it before each broadcast.
std::string g_seen;

// Writes the label from the context and the low byte of the type in decimal, so 0x300000C to "t"
// reads "t:12 ".
int32_t Seen(void *context, uint32_t newsType, const void *) {
  g_seen += static_cast<const char *>(context);
  g_seen += ":" + std::to_string(newsType & 0xFFu) + " ";
  return 0;
}

// Allows "Sender,Minor" to broadcast categories 3 and 4. Both child tests register this table
// before the sender connects and asks for its licence.
const nox_NewsBroadcasterDef_t kSenderSends[] = {{"Sender", "Minor", {0x3000000u, 0x4000000u, 0}},
                                                  {nullptr, nullptr, {0}}};

// One taker changes its subscriptions step by step, and a broadcast after each change shows which
// routes are really set. The steps share the taker's state, so their order matters.
TEST_CHILD(news_routes_subscriptions) {
  Faults f;
  nox_DarozuInit_t init{};
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj sender, taker;
  uint32_t licence = 0;
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, kSenderSends) == 0, "registered");
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"}, takerName = {"Taker", "Minor"};
  const nox_NewsAddress_t senderAddress = {Seen, const_cast<char *>("s")};
  const nox_NewsAddress_t takerAddress = {Seen, const_cast<char *>("t")};
  // Holds the stop news alone, so the sender is not on the routes of its own reports and "s" stays
  // out of the compared logs.
  const uint32_t none[] = {0x1000004u, 0};
  f.Check(sender.Connect(&senderName, &senderAddress, 0, none, &licence) == 0 && licence != 0, "sender");
  // A whole-category entry followed by reports of the same category subscribes just to those
  // reports, which is why 0x3000003 does not arrive below.
  const uint32_t reports[] = {0x3000000u, 0x3000001u, 0x3000002u, 0};
  f.Check(taker.Connect(&takerName, &takerAddress, 0, reports, nullptr) == 0, "taker");
  const int value = 0;
  // Returns a copy of what one broadcast delivered. The broadcast's own result is dropped, so an
  // empty string means no delivery, whether or not the call failed.
  auto deliveries = [&](uint32_t type) {
    g_seen.clear();
    sender.BroadcastReportEx(licence, type, &value, 0);
    return g_seen;
  };
  f.Check(deliveries(0x3000002u) == "t:2 ", "subscribed report");
  f.Check(deliveries(0x3000003u).empty(), "another report of the category");

  // A type in both lists: removed unless the removals go first.
  const uint32_t three[] = {0x3000003u, 0};
  // The subscription change must stand left of the && so that it is in force when the broadcast
  // runs. With flag 0 the removal has the last word; with flag 2 the addition does.
  f.Check(taker.Subscribe(three, three, 0) == 0 && deliveries(0x3000003u).empty(), "add then remove");
  f.Check(taker.Subscribe(three, three, 2) == 0 && deliveries(0x3000003u) == "t:3 ", "remove then add");
  f.Check(taker.Subscribe(nullptr, nullptr, 0) == -1, "two empty lists");
  f.Check(taker.Subscribe(three, nullptr, 1) == -1, "unknown flag");

  // A bad type refuses the whole change and leaves the routes as they were.
  const uint32_t mixed[] = {0x3000004u, 0x300000Du, 0};
  testing::internal::CaptureStderr();
  const int bad = taker.Subscribe(mixed, nullptr, 0);
  const std::string reported = testing::internal::GetCapturedStderr();
  f.Check(bad == -1 && reported.find("Bad report route!") != std::string::npos, "bad route: " + reported);
  f.Check(deliveries(0x3000004u).empty(), "nothing of a refused change");
  // 0x101 has nothing in its category bits and is too large to be a bare category number, so it
  // counts as category 0.
  const uint32_t internal[] = {0x0000001u | 0x100u, 0};
  testing::internal::CaptureStderr();
  f.Check(taker.Subscribe(internal, nullptr, 0) == -1, "internal category refused");
  f.Check(testing::internal::GetCapturedStderr().find("Bad news category/report!") != std::string::npos,
          "bad category report");

  // A whole category covers every report of it; a broadcast on no route fails.
  f.Check(taker.Subscribe(0x3000000u, 1) == 0 && deliveries(0x300000Cu) == "t:12 ", "whole category");
  testing::internal::CaptureStderr();
  // A type that decodes to no route gives -1, unlike a valid report without subscribers. The
  // capture just keeps the expected message out of the test output.
  f.Check(sender.BroadcastReportEx(licence, 0x300000Du, &value, 0) == -1, "broadcast past the sections");
  testing::internal::GetCapturedStderr();
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  return f.count;
}

TEST(NewsRoutes, SubscriptionsFollowTheRoutes) {
  TestSupport::Child child("news_routes_subscriptions", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// Each category has its own delivery address; updates change routes and addresses together.
TEST_CHILD(news_routes_addresses) {
  Faults f;
  nox_DarozuInit_t init{};
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj sender, taker;
  uint32_t licence = 0;
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, kSenderSends) == 0, "registered");
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"}, takerName = {"Taker", "Minor"};
  const nox_NewsAddress_t senderAddress = {Seen, const_cast<char *>("s")};
  const uint32_t stopOnly[] = {0x1000004u, 0};
  f.Check(sender.Connect(&senderName, &senderAddress, 0, stopOnly, &licence) == 0, "sender");
  const uint32_t reportOne[] = {0x3000001u, 0};
  // The first entry names its reports; the second has a null list and a bare category number,
  // which takes in all of category 4. The different contexts "a" and "b" show which address a
  // delivery used.
  const nox_NewsSubscriber_t entries[] = {{0x3000000u, reportOne, Seen, const_cast<char *>("a")},
                                          {4u, nullptr, Seen, const_cast<char *>("b")}};
  f.Check(taker.Connect(&takerName, entries, 2, 0, nullptr, 0, nullptr) == 0, "two categories");
  const int value = 0;
  auto deliveries = [&](uint32_t type) {
    g_seen.clear();
    sender.BroadcastReportEx(licence, type, &value, 0);
    return g_seen;
  };
  f.Check(deliveries(0x3000001u) == "a:1 " && deliveries(0x4000002u) == "b:2 ", "one address per category");

  // A copy of the connection's account, which the calls below use to say whose addresses and
  // routes to change.
  nox_NewsConsumerAccount_s account = *taker;
  nox_NewsAddress_t old = {nullptr, nullptr};
  const nox_NewsAddress_t replacement = {Seen, const_cast<char *>("c")};
  // Hands back the former address while setting the new one, so a caller can restore it later.
  f.Check(nox_NewsAddressChangeEx(&account, 0x4000000u, &replacement, &old) == 0, "address change");
  f.Check(old.proc == Seen && std::string(static_cast<const char *>(old.context)) == "b", "old address");
  f.Check(deliveries(0x4000002u) == "c:2 " && deliveries(0x3000001u) == "a:1 ", "only that category moved");
  f.Check(deliveries(0x3000002u).empty(), "routes unchanged");
  testing::internal::CaptureStderr();
  f.Check(nox_NewsAddressChangeEx(&account, 0x0000100u, nullptr, &old) == -1, "category 0");
  f.Check(testing::internal::GetCapturedStderr().find("Basic News: bad newsCategory!") != std::string::npos,
          "bad category report");
  // With neither a new address nor a place for the old one the call is refused, even though the
  // category is valid.
  f.Check(nox_NewsAddressChangeEx(&account, 0x4000000u, nullptr, nullptr) == -1, "nothing to do");

  const uint32_t reportFive[] = {0x3000005u, 0};
  const nox_NewsSubscriber_t more = {0x3000000u, reportFive, Seen, const_cast<char *>("d")};
  // The final 1 adds the listed routes. The address belongs to the category, not to the report, so
  // report 1, subscribed earlier through "a", now goes to "d" as well.
  f.Check(nox_NewsSubscriberUpdateEx(&account, &more, 1, 1) == 0, "update adds");
  f.Check(deliveries(0x3000005u) == "d:5 " && deliveries(0x3000001u) == "d:1 ", "new route and address");
  // For a removal the address is not needed: the null procedure is reported and ignored, the route
  // for report 5 goes, and "d" stays in place for report 1.
  const nox_NewsSubscriber_t less = {0x3000000u, reportFive, nullptr, nullptr};
  testing::internal::CaptureStderr();
  f.Check(nox_NewsSubscriberUpdateEx(&account, &less, 1, 0) == 0, "update removes");
  f.Check(testing::internal::GetCapturedStderr().find("Basic News: empty address ignored.") != std::string::npos,
          "empty address report");
  f.Check(deliveries(0x3000005u).empty() && deliveries(0x3000001u) == "d:1 ", "route removed, address kept");
  const nox_NewsSubscriber_t wrong = {0x0000100u, reportFive, Seen, nullptr};
  testing::internal::CaptureStderr();
  f.Check(nox_NewsSubscriberUpdateEx(&account, &wrong, 1, 1) == -1, "entry of category 0");
  testing::internal::GetCapturedStderr();

  // The first entry must say where news goes.
  nox::NewsConsumerObj nowhere;
  const nox_NewsConsumer_t nowhereName = {"Nowhere", "Minor"};
  const nox_NewsSubscriber_t empty = {0x3000000u, reportOne, nullptr, nullptr};
  testing::internal::CaptureStderr();
  f.Check(nowhere.Connect(&nowhereName, &empty, 1, 0, nullptr, 0, nullptr) == -1, "no procedure");
  f.Check(testing::internal::GetCapturedStderr().find("bad deliveryAddresses!") != std::string::npos,
          "no procedure report");
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  return f.count;
}

// The child's exit code is the count its body returns, so a failed check there fails this test.
TEST(NewsRoutes, DeliveryAddressesPerCategory) {
  TestSupport::Child child("news_routes_addresses", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
