// The news system's states: what each allows, the refusal reports, and accounts that find their
// consumer again after the consumer set changed.
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"

namespace {

using news_test::Faults;
using news_test::Quiet;
using news_test::Reported;

// One child process is driven through the news system's phases in order: connecting before init, a
// refused report, a disconnect and reconnect, init, exit, and finally refused calls. The account
// copy and the licence gained early are used again after the exit, so moving a step changes what
// later ones test. Checks gather in one Faults object, whose count becomes the child's result.
TEST_CHILD(news_state_walk) {
  Faults f;
  const nox_NewsConsumer_t name = {"Stater", "Minor"};
  const nox_NewsAddress_t address = {Quiet, nullptr};
  const uint32_t types[] = {0x1000004u, 0x3000001u, 0};
  nox::NewsConsumerObj first;
  uint32_t licence = 0;
  const nox_NewsBroadcasterDef_t sends[] = {{"Stater", "Minor", {0x3000001u, 0}}, {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  f.Check(first.Connect(&name, &address, 0, types, &licence) == 0 && licence != 0, "connect while starting");
  // Subtracting one takes this connect back out: a count that began at 63 is now 64, and (64 - 1)
  // % 64 gives 63.
  f.Check(((*first).changeCount - 1) % 64 == 63, "the change count starts with its low six bits set");

  // Report news waits for the start.
  const int value = 0;
  int result = 0;
  std::string text = Reported([&] { return first.BroadcastReportEx(licence, 0x3000001u, &value, 0); }, &result);
  f.Check(result == -1 && text.find("Basic News System: NEWS_BROADCAST illegal during system startup!") !=
                              std::string::npos,
          "broadcast before the start: " + text);

  // A copy of an account finds the consumer again after it left and came back.
  nox_NewsConsumerAccount_s copy = *first;
  // The copy must be taken before this call, so that it describes the connection that is about to
  // end.
  f.Check(first.Disconnect(0) == 0, "disconnect");
  nox_NewsConsumerAccount_s probe;
  f.Check(nox_NewsConsumerAccountEx(&name, nullptr, 0, &probe) == 1, "gone");
  nox::NewsConsumerObj again;
  f.Check(again.Connect(&name, &address, 0, types, nullptr) == 0, "reconnect");
  // No name is passed, so the old copy alone has to lead to the new connection. The next check
  // shows their change counts differ, so an equal count is not what matches them.
  f.Check(nox_NewsConsumerAccountEx(nullptr, nullptr, nox_NEWS_CHECK_ACCOUNT, &copy) == 0, "found by identity");
  f.Check((*again).changeCount != copy.changeCount, "every connect and disconnect counts");

  nox_DarozuInit_t init{};
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  f.Check(_nox_InternalModules()[0] == nullptr, "torn down");

  // After the tear-down every call is refused with the same report.
  const nox_NewsConsumer_t late = {"Latecomer", "Minor"};
  nox::NewsConsumerObj latecomer;
  struct Case {
    const char *operation;
    std::function<int()> call;
  } cases[] = {
      {"NEWS_CONNECT", [&] { return latecomer.Connect(&late, &address, 0, types, nullptr); }},
      {"NEWS_SUBSCRIBE", [&] { return nox_NewsSubscribeEx(&copy, types, nullptr, 0); }},
      {"NEWS_DISCONNECT", [&] { return nox_NewsDisconnectEx(&copy, 0); }},
      {"NEWS_BROADCAST", [&] { return nox_NewsBroadcastReportEx(nullptr, licence, 0x3000001u, &value, 0); }},
  };
  // The cases mix a consumer that never connected with an account and a licence from before the
  // exit; each must be refused for the system's state.
  for (const Case &c : cases) {
    text = Reported(c.call, &result);
    f.Check(result == -1 && text.find(std::string("Basic News System: ") + c.operation +
                                      " illegal after system shutdown!") != std::string::npos,
            std::string(c.operation) + ": " + text);
  }
  return f.count;
}

// The walk tears the library down, so it gets its own process. An end value of 0 means no check
// failed.
TEST(NewsState, OperationsFollowTheSystemState) {
  TestSupport::Child child("news_state_walk", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
