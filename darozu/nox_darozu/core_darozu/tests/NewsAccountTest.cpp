// News consumer accounts: look-ups, checks, walks over the consumer order (also across a consumer
// that leaves between two steps), the parts of an identity and the quoted identity.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using news_test::Quiet;
using news_test::Reported;

// An account that names an identity without being connected: what the information call splits.
nox_NewsConsumerAccount_s Named(const char *identity) {
  // Clearing comes first, so that the fields not set below hold no stack garbage.
  nox_NewsConsumerAccount_s account;
  _nox_NewsAcctClear(&account);
  std::snprintf(account.name, sizeof account.name, "%s", identity);
  account.system = reinterpret_cast<nox_NewsSystem *>(&account);  // any system: no look-up is made
  account.priority = 7;
  return account;
}

TEST(NewsAccount, InformationSplitsTheIdentity) {
  struct Case {
    const char *identity;
    int result;
    const char *name, *family;
  } cases[] = {
      {"Tasking,NOX/Darozu:Core", 0, "Tasking", "NOX/Darozu:Core"},
      {"main(),NOX Product:Application", 0, "main()", "NOX Product:Application"},
      {"Tasking", -1, "", ""},                // one part
      {"abc,def,ghi", -1, "", ""},            // three parts
      {"abc,de", -2, "", ""},                 // a part of two characters
      {"abc, def", -2, "", ""},               // a part that begins with a blank
      {"abc,def\x01x", -2, "", ""},           // a control character
      {"", -1, "", ""},                       // no identity
  };
  // -1 means the identity does not have exactly two parts, -2 that one of its parts is malformed.
  // The "stale" texts show that a failing call empties both outputs instead of leaving old
  // contents behind.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.identity);
    nox_NewsConsumerAccount_s account = Named(c.identity);
    nox::NewsConsumerInfo_t info;
    std::strcpy(info.name, "stale");
    std::strcpy(info.family, "stale");
    EXPECT_EQ(nox_NewsConsumerInfoEx(&account, &info), c.result);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_STREQ(info.family, c.family);
    if (c.result == 0) {
      EXPECT_EQ(info.priority, 7);
    }
  }
  // The identity is a good one here, so -3 can only come from the incomplete address parameters.
  nox_NewsConsumerAccount_s account = Named("Tasking,NOX/Darozu:Core");
  nox::NewsConsumerInfo_t info;
  char buffer[8];
  info.addrBuf = buffer;  // a buffer without its size
  const std::string text = Reported([&] { EXPECT_EQ(nox_NewsConsumerInfoEx(&account, &info), -3); });
  EXPECT_NE(text.find("nox_NewsConsumerInfoEx(): addressInfo.buff* parameters do!"), std::string::npos) << text;
  EXPECT_EQ(nox_NewsConsumerInfoEx(&account, nullptr), -1);
}

TEST(NewsAccount, QuotedIdentities) {
  // 63 characters are the most that fit: with two quotes and the terminator they fill the 66-byte
  // buffer below exactly. Both strings must outlive the table, which keeps only their c_str()
  // pointers.
  const std::string longest(63, 'n');
  const std::string tooLong(64, 'n');
  struct Case {
    const char *identity;
    std::string quoted;
  } cases[] = {
      {"a,b", "\"a,b\""},
      {longest.c_str(), "\"" + longest + "\""},
      {tooLong.c_str(), "<BAD ACCT!>"},
      {"", "<BAD ACCT!>"},
      {nullptr, "<BAD ACCT!>"},
  };
  for (const Case &c : cases) {
    char buffer[66];
    // The function returns the buffer it was given, also when it writes the <BAD ACCT!> text for
    // an empty, null or overlong identity.
    EXPECT_EQ(_nox_NewsAcctQuoteName(c.identity, buffer), buffer);
    EXPECT_EQ(std::string(buffer), c.quoted);
  }
}

// The identities of a walk that belong to this test's consumers (family "Minor" or "UPDL...").
std::vector<std::string> Walk(uint32_t flag) {
  std::vector<std::string> seen;
  nox_NewsConsumerAccount_s account;
  // A cleared account has no position yet, so the first step yields the first consumer going
  // forwards, or the last one going backwards.
  _nox_NewsAcctClear(&account);
  // The bound keeps a walk that runs in circles from hanging the test.
  for (int step = 0; step < 200; ++step) {
    const int result = nox_NewsConsumerAccountEx(nullptr, nullptr, flag, &account);
    if (result != 0) {
      // A proper end is result 1 with an emptied name. Anything else puts a marker into the list,
      // which makes the caller's comparison fail.
      if (result != 1 || account.name[0] != '\0') seen.push_back("<bad end>");
      break;
    }
    const std::string name = account.name;
    // Other consumers may be connected as well, so they are filtered out. The comma in the pattern
    // ties the match to the start of the family.
    if (name.find(",Minor") != std::string::npos || name.find(",UPDL") != std::string::npos) seen.push_back(name);
  }
  return seen;
}

std::string Joined(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names) all += n + ";";
  return all;
}

TEST_CHILD(news_account_walks) {
  // A failed check is counted and the run goes on; the count becomes the child's result.
  Faults f;
  const nox_NewsAddress_t quiet = {Quiet, nullptr};
  const uint32_t stopNews[] = {0x1000004u, 0x1000005u, 0};
  // Priority 0 asks for the family's default, which the checks below show as 240 for Minor and 150
  // for UPDL:XYZ. They connect in an order unlike the expected one, so a walk in connection order
  // would be noticed.
  struct Member {
    const char *name, *family;
    unsigned priority;
  } members[] = {{"Beta", "Minor", 0}, {"Alpha", "Minor", 0}, {"Zed", "UPDL:XYZ", 0}, {"Early", "Minor", 100}};
  nox::NewsConsumerObj objects[4];
  for (int i = 0; i < 4; ++i) {
    const nox_NewsConsumer_t identity = {members[i].name, members[i].family};
    f.Check(objects[i].Connect(&identity, &quiet, members[i].priority, stopNews, nullptr) == 0, members[i].name);
  }
  // Consumer order: priority, then identity text.
  const std::string ascending = "Early,Minor;Zed,UPDL:XYZ;Alpha,Minor;Beta,Minor;";
  // Early leads with 100, Zed follows with 150, and the two at 240 are sorted by their text, Alpha
  // before Beta.
  f.Check(Joined(Walk(nox_NEWS_NEXT_ACCOUNT)) == ascending, "forwards: " + Joined(Walk(nox_NEWS_NEXT_ACCOUNT)));
  f.Check(Joined(Walk(nox_NEWS_PREV_ACCOUNT)) == "Beta,Minor;Alpha,Minor;Zed,UPDL:XYZ;Early,Minor;",
          "backwards: " + Joined(Walk(nox_NEWS_PREV_ACCOUNT)));

  // Look-ups.
  const nox_NewsConsumer_t alpha = {"Alpha", "Minor"}, nobody = {"Nobody", "Minor"}, bad = {"Al", "Minor"};
  nox_NewsConsumerAccount_s account;
  f.Check(nox_NewsConsumerAccountEx(&alpha, nullptr, 0, &account) == 0 && std::string(account.name) == "Alpha,Minor" &&
              account.priority == 240,
          "look-up of a connected identity");
  // Not finding a well-formed identity gives 1 and empties the name, whereas the malformed "Al",
  // one character too short, gives -1 and a report.
  f.Check(nox_NewsConsumerAccountEx(&nobody, nullptr, 0, &account) == 1 && account.name[0] == '\0', "not connected");
  std::string text = Reported([&] { f.Check(nox_NewsConsumerAccountEx(&bad, nullptr, 0, &account) == -1, "bad"); });
  f.Check(text.find("Basic News System: invalid consumer name(s)!") != std::string::npos, "bad name: " + text);

  // A walk across a consumer that leaves between two steps.
  nox_NewsConsumerAccount_s forwards, backwards;
  // Both accounts are placed on Alpha while it is still connected, so that each direction can be
  // tried from the same vanished position.
  nox_NewsConsumerAccountEx(&alpha, nullptr, 0, &forwards);
  backwards = forwards;
  f.Check(nox_NewsDisconnect(&alpha) == 0, "Alpha leaves");
  // Alpha is gone, yet the step must go on from the place it held in the order, where Beta comes
  // next.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_NEXT_ACCOUNT, &forwards) == 0 &&
              std::string(forwards.name) == "Beta,Minor",
          std::string("next after the vanished one: ") + forwards.name);
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_PREV_ACCOUNT, &backwards) == 0 &&
              std::string(backwards.name) == "Zed,UPDL:XYZ",
          std::string("previous before the vanished one: ") + backwards.name);
  // This account now stands on Zed. With Alpha gone, Beta is its direct successor.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_NEXT_ACCOUNT, &backwards) == 0 &&
              std::string(backwards.name) == "Beta,Minor",
          "and on from there without skipping");
  f.Check(nox_NewsDisconnect(&alpha) == 1, "disconnecting an identity no longer there: not found");
  // The two directions exclude each other, so asking for both is an error and not an end of the
  // walk.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_NEXT_ACCOUNT | nox_NEWS_PREV_ACCOUNT, &forwards) == -1,
          "both directions");

  // Information of a connected consumer with the address of its delivery procedure.
  const nox_NewsConsumer_t zed = {"Zed", "UPDL:XYZ"};
  nox_NewsConsumerAccountEx(&zed, nullptr, 0, &account);
  nox::NewsConsumerInfo_t info;
  char address[64] = "x";
  info.addrBuf = address;
  info.addrSize = sizeof address;
  // Asks for one particular address of the consumer; the call must hand the same index back.
  info.addrIndex = 1;
  f.Check(nox_NewsConsumerInfoEx(&account, &info) == 0 && info.priority == 150 && info.addrIndex == 1 &&
              address[0] != '\0',
          std::string("information with an address: ") + address);

  // After the tear-down the check fails.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_CHECK_ACCOUNT, &account) == 0, "checked");
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_CHECK_ACCOUNT, &account) == -1, "fails after");
  return f.count;
}

// The walks run in a child process because they end by shutting the library down, which would
// affect other tests in this process. A result of 0 means that no check failed.
TEST(NewsAccount, WalksFollowTheConsumerOrder) {
  TestSupport::Child child("news_account_walks", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
