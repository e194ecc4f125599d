// The start/stop protocol as a whole, one run per child process (the system is torn down once per
// process): what each answer to the five start/stop news does, the client's flags, consumers that
// come late or leave early, the shutdown that waits for refusing consumers, and many threads
// broadcasting while others come and go and one shuts the system down.
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "NewsTestSupport.h"
#include "tests/support/Child.h"
#include "winuser.h"

namespace {

using news_test::Faults;
using news_test::Has;
using news_test::Reported;

std::string g_log;

// A consumer that logs "name:n" for each start/stop news n it gets and answers from its table.
struct Answering {
  const char *name;
  std::map<uint32_t, int32_t> answers;
  nox::NewsConsumerObj connection;

  static int32_t Deliver(void *context, uint32_t newsType, const void *) {
    auto *self = static_cast<Answering *>(context);
    g_log += std::string(self->name) + ":" + std::to_string(newsType & 0xFFu) + " ";
    auto it = self->answers.find(newsType);
    return it != self->answers.end() ? it->second : 0;
  }
  int Connect(unsigned priority, const uint32_t *types = kAll) {
    const nox_NewsConsumer_t identity = {name, "Minor"};
    const nox_NewsAddress_t address = {Deliver, this};
    return connection.Connect(&identity, &address, priority, types, nullptr);
  }
  // Looked up by identity: the object's own account still names a consumer the protocol took away.
  bool Connected() {
    const nox_NewsConsumer_t identity = {name, "Minor"};
    nox_NewsConsumerAccount_s account;
    return nox_NewsConsumerAccountEx(&identity, nullptr, 0, &account) == 0;
  }

  static const uint32_t kAll[];
};
const uint32_t Answering::kAll[] = {0x1000001u, 0x1000002u, 0x1000003u, 0x1000004u, 0x1000005u, 0};

int Init(nox_DarozuInit_t init = {}) {
  return _nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit);
}

int Exit() {
  nox_DarozuExit_t options = {1, 0};
  return _nox_DarozuExit(&options);
}

bool TornDown() { return _nox_InternalModules()[0] == nullptr; }

// Each answer table of the protocol, by what the consumers' answers do.
TEST_CHILD(news_answers) {
  Faults f;
  const std::string which = args.empty() ? "" : args[0];
  int result = 0;
  std::string text;
  if (which == "start") {
    // A positive answer to the start news disconnects, a negative one aborts the start.
    Answering leaver{"Leaver", {{0x1000001u, 1}}, {}}, stayer{"Stayer", {}, {}};
    f.Check(leaver.Connect(241) == 0 && stayer.Connect(242) == 0, "connected");
    text = Reported([&] { return Init(); }, &result);
    f.Check(result == 0 && g_log == "Leaver:1 Stayer:1 Stayer:2 Stayer:3 ", "start: " + g_log);
    f.Check(Has(text, "Basic News: \"Leaver,Minor\" failed to start (code=1)"), "failure named: " + text);
    f.Check(!leaver.Connected() && stayer.Connected(), "the one that answered 1 left");
  } else if (which == "abort") {
    Answering refuser{"Refuser", {{0x1000001u, -2}}, {}}, later{"Later", {}, {}};
    f.Check(refuser.Connect(241) == 0 && later.Connect(242) == 0, "connected");
    text = Reported([&] { return Init(); }, &result);
    f.Check(result < 0 && g_log == "Refuser:1 ", "aborted start: " + g_log);
    f.Check(Has(text, "NewsBroadcast(): Broadcast aborted (at \"Refuser,Minor\")!"), "abort report: " + text);
    f.Check(refuser.Connected() && later.Connected(), "both stay");
    // The start never completed; the shutdown still goes through.
    g_log.clear();
    f.Check(Exit() == 0 && g_log == "Later:4 Refuser:4 " && TornDown(), "shut down after the abort: " + g_log);
  } else if (which == "refuse") {
    // A consumer that refuses the stop and the shut-down news keeps the system shutting down.
    Answering refuser{"Refuser", {{0x1000004u, 1}, {0x1000005u, 1}}, {}}, taker{"Taker", {}, {}};
    f.Check(refuser.Connect(241) == 0 && taker.Connect(242) == 0 && Init() == 0, "started");
    g_log.clear();
    text = Reported([&] { return Exit(); }, &result);
    f.Check(g_log == "Taker:4 Refuser:4 Refuser:5 ", "stop news: " + g_log);
    f.Check(Has(text, "Basic News Shutdown: 1 subscriber refused to shut down!"), "refusal count: " + text);
    f.Check(Has(text, "CONSUMER(S) NOT SUBSCRIBED TO SHUTDOWN: NOT AUTO-DISCONNECTED YET!"), "warning: " + text);
    f.Check(refuser.Connected() && !taker.Connected() && !TornDown(), "the refuser keeps the system");
    Answering late{"Latecomer", {}, {}};
    text = Reported([&] { return late.Connect(0); }, &result);
    f.Check(result == -1 && Has(text, "NEWS_CONNECT illegal during system shutdown!"), "no connect: " + text);
    f.Check(refuser.connection.Disconnect(0) == 0 && TornDown(), "torn down when it leaves");
    text = Reported([&] { return late.Connect(0); }, &result);
    f.Check(result == -1 && Has(text, "NEWS_CONNECT illegal after system shutdown!"), "after: " + text);
    // A second shutdown does nothing.
    text = Reported([&] { return Exit(); }, &result);
    f.Check(!Has(text, "Shutdown() invoked"), "second shutdown: " + text);
  } else if (which == "stop-only") {
    // Subscribed to the stop news alone and refusing it: stays through the automatic shut-down news.
    const uint32_t stopOnly[] = {0x1000004u, 0};
    Answering holder{"Holder", {{0x1000004u, 1}}, {}};
    f.Check(holder.Connect(241, stopOnly) == 0 && Init() == 0, "started");
    text = Reported([&] { return Exit(); }, &result);
    f.Check(g_log == "Holder:4 " && holder.Connected() && !TornDown(), "stays: " + g_log);
    f.Check(Has(text, "CONSUMER(S) NOT SUBSCRIBED TO SHUTDOWN: NOT AUTO-DISCONNECTED YET!"), "warning: " + text);
    f.Check(holder.connection.Disconnect(0) == 0 && TornDown(), "torn down when it leaves");
  } else if (which == "first-answer") {
    // Flag 4: the first non-zero answer ends the broadcast and is its result.
    Answering a{"Aaa", {{0x2000001u, 0}}, {}}, b{"Bbb", {{0x2000001u, 7}}, {}}, c{"Ccc", {{0x2000001u, 9}}, {}};
    const uint32_t reports[] = {0x2000000u, 0x2000001u, 0};
    nox::NewsConsumerObj main;
    const nox_NewsConsumer_t mainName = {"main()", "NOX Product:Application"};
    const nox_NewsAddress_t fake = {_s_FakeNewsProc, nullptr};
    uint32_t licence = 0;
    f.Check(a.Connect(241, reports) == 0 && b.Connect(242, reports) == 0 && c.Connect(243, reports) == 0, "three");
    f.Check(Init() == 0 && main.Connect(&mainName, &fake, 0, nullptr, &licence) == 0, "main()");
    const int value = 0;
    g_log.clear();
    f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x2000001u, &value, NOX_NEWS_BROADCAST_FIRST_ANSWER) == 7 &&
                g_log == "Aaa:1 Bbb:1 ",
            "flag 4: " + g_log);
    g_log.clear();
    f.Check(nox_NewsBroadcastReportEx(nullptr, licence, 0x2000001u, &value, 0) == 2 && g_log == "Aaa:1 Bbb:1 Ccc:1 ",
            "plain: count of non-zero answers " + g_log);
    Exit();
  } else {
    f.Check(false, "unknown case " + which);
  }
  return f.count;
}

TEST(NewsService, EachAnswerTable) {
  for (const char *which : {"start", "abort", "refuse", "stop-only", "first-answer"}) {
    TestSupport::Child child("news_answers", {which});
    ASSERT_TRUE(child.Started()) << which;
    EXPECT_EQ(child.End(), 0u) << which;
  }
}

// The client's flags: who sends which of the five news, and consumers that come late or leave early.
TEST_CHILD(news_protocol) {
  Faults f;
  const std::string which = args.empty() ? "" : args[0];
  Answering early{"Early", {{0x1000004u, 1}}, {}};
  f.Check(early.Connect(241) == 0, "early");
  nox_DarozuInit_t init{};
  nox_NewsConnectReq_t mainRequest = {nullptr, nullptr, nullptr, 0, 0, 0, 0};
  init.mainConnect = &mainRequest;
  init.noAutoStartPhase2 = which == "no-phase2";
  init.noReadyNews = which == "no-ready";
  init.clientStartsNews = which == "client-starts";
  init.clientStopsNews = which == "client-stops";
  init.noAutoShutdownPhase = which == "no-auto-shutdown";
  // A client that sends a phase of its own asks for the licence to do so.
  if (init.noAutoStartPhase2 || init.noAutoShutdownPhase) mainRequest.flags = NOX_NEWS_CONNECT_LICENCE;
  int result = 0;
  std::string text;
  f.Check(Init(init) == 0, "init");
  // The warnings of the stop raise alert boxes, and the stop ends an alert task that is still in
  // one; a box that is answered at once leaves nothing half-done behind.
  nox_AlertBoxProc_t answerAtOnce = [](const nox_AlertBoxParams_t *, const char *) { return IDOK; };
  f.Check(nox_DarozuParamInstall(_nox_PARAM_ALERT_BOX_PROC, &answerAtOnce, sizeof answerAtOnce) == sizeof answerAtOnce,
          "box procedure");
  // The main client's default connection: a licence whenever the client sends news itself.
  const bool sends = init.clientStartsNews || init.noReadyNews || init.clientStopsNews || mainRequest.flags != 0;
  f.Check((mainRequest.licence != 0) == sends, "main() licence " + std::to_string(mainRequest.licence));
  auto send = [&](uint32_t type) { return nox_NewsBroadcastReportEx(nullptr, mainRequest.licence, type, nullptr, 0); };
  if (which == "plain" || which == "client-stops") {
    f.Check(g_log == "Early:1 Early:2 Early:3 ", "start: " + g_log);
  } else if (which == "no-phase2") {
    f.Check(g_log == "Early:1 ", "start only: " + g_log);
    f.Check(send(0x1000002u) == 0 && g_log == "Early:1 Early:2 Early:3 ", "client's phase 2: " + g_log);
  } else if (which == "no-ready") {
    f.Check(g_log == "Early:1 Early:2 ", "no ready: " + g_log);
    g_log.clear();
    f.Check(send(0x1000003u) == 0 && g_log == "Early:3 ", "client's ready: " + g_log);
    text = Reported([&] { return send(0x1000003u); }, &result);
    f.Check(result == -1 && Has(text, "Wrong time for startup/shutdown report!"), "ready twice: " + text);
  } else if (which == "client-starts") {
    f.Check(g_log.empty(), "nothing before the client's start: " + g_log);
    text = Reported([&] { return send(0x1000002u); }, &result);
    f.Check(result == -1 && Has(text, "NEWS_BROADCAST illegal during system startup!"), "phase 2 first: " + text);
    f.Check(send(0x1000001u) == 0 && g_log == "Early:1 Early:2 Early:3 ", "client's start: " + g_log);
    text = Reported([&] { return send(0x1000001u); }, &result);
    f.Check(result == -1 && Has(text, "Wrong time for startup/shutdown report!"), "start twice: " + text);
  }

  // A consumer that comes while the system runs is brought up alone.
  g_log.clear();
  Answering late{"Late", {}, {}};
  f.Check(late.Connect(242) == 0, "late");
  f.Check(g_log == "Late:1 Late:2 Late:3 ", "brought up alone: " + g_log);
  // One that leaves while it runs is taken down alone; a refusal keeps it.
  Answering leaving{"Leaving", {{0x1000004u, 1}, {0x1000005u, 5}}, {}};
  f.Check(leaving.Connect(243) == 0, "leaving");
  g_log.clear();
  text = Reported([&] { return leaving.connection.Disconnect(0); }, &result);
  f.Check(result == 5 && g_log == "Leaving:4 Leaving:5 " && leaving.Connected(), "refused leave: " + g_log);
  f.Check(Has(text, "\"Leaving,Minor\" failed to shut down (code=5)"), "refusal report: " + text);
  leaving.answers.clear();
  g_log.clear();
  f.Check(leaving.connection.Disconnect(0) == 0 && g_log == "Leaving:4 " && !leaving.Connected(), "left: " + g_log);

  g_log.clear();
  text = Reported([&] { return Exit(); }, &result);
  if (which == "client-stops") {
    f.Check(g_log.empty() && Has(text, "Client hasn't broadcast the expected shutdown report!"), "waits: " + g_log);
    f.Check(send(0x1000004u) == 0, "the client's stop");
    f.Check(g_log == "Late:4 Early:4 Early:5 ", "client's stop: " + g_log);
  } else if (which == "no-auto-shutdown") {
    f.Check(g_log == "Late:4 Early:4 " && early.Connected() && !TornDown(), "stop only: " + g_log);
    g_log.clear();
    f.Check(early.connection.Disconnect(0) == 0 && g_log == "Early:5 ", "its shut-down news alone: " + g_log);
    f.Check(send(0x1000005u) == 0, "the client's shut-down news");
  } else {
    f.Check(g_log == "Late:4 Early:4 Early:5 ", "stop news: " + g_log);
  }
  f.Check(TornDown(), "torn down");
  return f.count;
}

TEST(NewsService, ClientFlagsLateAndEarlyConsumers) {
  for (const char *which : {"plain", "no-phase2", "no-ready", "client-starts", "client-stops", "no-auto-shutdown"}) {
    TestSupport::Child child("news_protocol", {which});
    ASSERT_TRUE(child.Started()) << which;
    EXPECT_EQ(child.End(), 0u) << which;
  }
}

// Eight threads broadcast while four connect and disconnect and one shuts the system down: every
// delivery reaches a consumer that is connected, and nothing hangs. A consumer that refuses the
// shutdown keeps the system from its tear-down until the threads have ended: the tear-down destroys
// the library's modules, which other threads must not be using then.
struct Churner {
  std::string name;
  std::atomic<int> connected{0};  // 1 from before its connect until after its disconnect
  std::atomic<int> strayDeliveries{0};
  nox::NewsConsumerObj connection;

  static int32_t Deliver(void *context, uint32_t, const void *) {
    auto *self = static_cast<Churner *>(context);
    if (self->connected.load() == 0) ++self->strayDeliveries;
    return 0;
  }
};

TEST_CHILD(news_threads) {
  Faults f;
  f.Check(Init() == 0, "init");
  const nox_NewsBroadcasterDef_t sends[] = {{"Sender", "Minor", {0x3000001u, 0}}, {nullptr, nullptr, {0}}};
  f.Check(_nox_NewsExternalFundamentalsConfig(nullptr, sends) == 0, "registered");
  nox::NewsConsumerObj sender;
  const nox_NewsConsumer_t senderName = {"Sender", "Minor"};
  const nox_NewsAddress_t fake = {_s_FakeNewsProc, nullptr};
  uint32_t licence = 0;
  f.Check(sender.Connect(&senderName, &fake, 0, nullptr, &licence) == 0, "sender");
  Answering holder{"Holder", {{0x1000004u, 1}, {0x1000005u, 1}}, {}};
  f.Check(holder.Connect(241) == 0, "holder");
  std::vector<Churner> churners(4 * 6);
  for (size_t i = 0; i < churners.size(); ++i) churners[i].name = "Churn" + std::to_string(i);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      const int value = 0;
      while (!stop.load()) {
        const int n = nox_NewsBroadcastReportEx(nullptr, licence, 0x3000001u, &value, 0);
        if (n >= 0) ++delivered;
      }
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const uint32_t report[] = {0x3000000u, 0x3000001u, 0};
      while (!stop.load()) {
        for (int k = 0; k < 6; ++k) {
          Churner &c = churners[static_cast<size_t>(t * 6 + k)];
          const nox_NewsConsumer_t identity = {c.name.c_str(), "Minor"};
          const nox_NewsAddress_t address = {Churner::Deliver, &c};
          c.connected = 1;
          c.connection.Connect(&identity, &address, 0, report, nullptr);
        }
        for (int k = 0; k < 6; ++k) {
          Churner &c = churners[static_cast<size_t>(t * 6 + k)];
          c.connection.Disconnect(0);
          // After the shutdown took it down, its own disconnect fails; either way it is gone.
          c.connected = 0;
        }
      }
    });
  nox_TaskSleep(300);
  int result = 0;
  Reported([&] { return Exit(); }, &result);
  nox_TaskSleep(100);
  stop = true;
  for (std::thread &thread : threads) thread.join();
  f.Check(!TornDown() && holder.Connected(), "held in its shutdown");
  f.Check(holder.connection.Disconnect(0) == 0, "the holder leaves");
  int strays = 0;
  for (Churner &c : churners) strays += c.strayDeliveries.load();
  f.Check(strays == 0, std::to_string(strays) + " deliveries to consumers not connected");
  f.Check(delivered.load() > 0, "broadcasts ran");
  f.Check(TornDown(), "torn down");
  return f.count;
}

TEST(NewsService, ThreadsBroadcastWhileOthersComeGoAndShutDown) {
  TestSupport::Child child("news_threads", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
