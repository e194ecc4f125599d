// The news service beside POCO's NotificationCenter (observers filtered by notification class):
// a broadcast to 1, 10 and 100 subscribers against a notification to as many observers (goal at
// most 1.5x the time); 1,000 consumers of which 10 take the news against 1,000 observers of which
// 10 take the class (goal at most 0.3x: the routes skip the others); the publish-to-delivery
// latency to the last of 100 subscribers, median and 99th percentile, while another thread
// connects and disconnects consumers (observers for POCO) (goal at most 1.5x). Both sides run in
// turns over several rounds; each row prints the median ratio with its spread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/NotificationCenter.h>
#include <Poco/Observer.h>

#include "nox_darozu.h"
#include "nox_news.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr uint32_t kType = 0x3000001u;
// Both lists end in 0 and differ only in the second entry, so a consumer given kOther connects
// like the others but doesn't list kType, the one type broadcast here.
const uint32_t kTakes[] = {0x3000000u, kType, 0};
const uint32_t kOther[] = {0x3000000u, 0x3000002u, 0};

std::atomic<uint64_t> g_delivered{0};
// Set just before each broadcast of a latency round and read by Last. The POCO side carries its
// time inside the notification instead.
Clock::time_point g_sent;
// Null except during a latency round, so the handlers shared with the other rows record nothing
// there.
std::vector<double> *g_latencies = nullptr;

int32_t Count(void *, uint32_t, const void *) {
  g_delivered.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t Last(void *, uint32_t, const void *) {
  g_delivered.fetch_add(1, std::memory_order_relaxed);
  if (g_latencies != nullptr) g_latencies->push_back(Seconds(g_sent));
  return 0;
}

// News consumers named C<n> of family "Minor", each taking kType or another report.
struct Consumers {
  std::vector<std::string> names;
  std::vector<std::unique_ptr<nox::NewsConsumerObj>> objects;

  void Add(const std::string &name, bool takes, nox_NewsDeliveryProc proc = Count) {
    names.push_back(name);
    objects.push_back(std::make_unique<nox::NewsConsumerObj>());
    const nox_NewsConsumer_t identity = {names.back().c_str(), "Minor"};
    const nox_NewsAddress_t address = {proc, nullptr};
    // A consumer that failed to connect would shrink the fan-out being timed, so failure ends the
    // whole run rather than skewing a row.
    if (objects.back()->Connect(&identity, &address, 0, takes ? kTakes : kOther, nullptr) != 0) {
      std::fprintf(stderr, "connect %s failed\n", name.c_str());
      std::exit(1);
    }
  }
  // Disconnects every consumer before its object is destroyed, and leaves both vectors empty so
  // that the same Consumers can be filled again, as the churn thread does.
  void Clear() {
    for (auto &object : objects) object->Disconnect(0);
    objects.clear();
    names.clear();
  }
};

class Taken : public Poco::Notification {
 public:
  // Filled in only by the latency round. PocoPerPost leaves it at the clock's epoch, which is
  // harmless because g_latencies is null then.
  Clock::time_point sent;
};
class Other : public Poco::Notification {};

struct Target {
  bool last = false;
  void Handle(Taken *note) {
    g_delivered.fetch_add(1, std::memory_order_relaxed);
    if (last && g_latencies != nullptr) g_latencies->push_back(Seconds(note->sent));
    // Poco::Observer hands the handler its own reference, so each handler must release it, and
    // only after the last use of note. Without this every post would leak a notification.
    note->release();
  }
  void HandleOther(Other *note) { note->release(); }
};

// Observers of Taken (or of Other when not taking).
struct Observers {
  Poco::NotificationCenter center;
  // Observers keep a pointer to their target, so each Target is allocated on its own: its address
  // stays put when the vector grows.
  std::vector<std::unique_ptr<Target>> targets;

  void Add(bool takes, bool last = false) {
    targets.push_back(std::make_unique<Target>());
    targets.back()->last = last;
    if (takes)
      center.addObserver(Poco::Observer<Target, Taken>(*targets.back(), &Target::Handle));
    else
      center.addObserver(Poco::Observer<Target, Other>(*targets.back(), &Target::HandleOther));
  }
};

// Written by the sender's Connect in main and passed with every broadcast, so that connection must
// come first.
uint32_t g_licence = 0;

double NewsPerBroadcast(int rounds) {
  const int value = 0;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) nox_NewsBroadcastReportEx(nullptr, g_licence, kType, &value, 0);
  return Seconds(start) / rounds;
}

double PocoPerPost(Observers &observers, int rounds) {
  const auto start = Clock::now();
  // The centre takes over the new notification's only reference. Its allocation is part of the
  // time measured for POCO.
  for (int i = 0; i < rounds; ++i) observers.center.postNotification(new Taken);
  return Seconds(start) / rounds;
}

// Takes a copy because it sorts. The index is cut down to a whole number: for 4,000 values, p =
// 0.99 gives 0.99 * 3999 = 3959.01, so element 3959, and p = 0.5 gives element 1999. An empty list
// yields 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  nox_DarozuInit_t init{};
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return 1;
  // The entry names the same consumer and family as senderName below and lists kType; the null
  // entry ends the table.
  const nox_NewsBroadcasterDef_t sends[] = {{"Bench", "Minor", {kType, 0}}, {nullptr, nullptr, {0}}};
  if (_nox_NewsExternalFundamentalsConfig(nullptr, sends) != 0) return 1;
  nox::NewsConsumerObj sender;
  const nox_NewsConsumer_t senderName = {"Bench", "Minor"};
  const nox_NewsAddress_t quiet = {Count, nullptr};
  // The sender itself takes kOther, so it doesn't add one more subscriber to the counts in the
  // rows.
  if (sender.Connect(&senderName, &quiet, 0, kOther, &g_licence) != 0) return 1;

  // 1. Fan-out to 1, 10 and 100 subscribers.
  for (int n : {1, 10, 100}) {
    Consumers consumers;
    Observers observers;
    for (int i = 0; i < n; ++i) {
      consumers.Add("C" + std::to_string(1000 + i), true);
      observers.Add(true);
    }
    // Fewer rounds as the fan-out grows, to keep run lengths closer together: 36,363 for 1
    // subscriber, 20,000 for 10 and 3,636 for 100.
    const int rounds = 400000 / (n + 10);
    BenchRounds::Row("broadcast to " + std::to_string(n) + " subscriber(s), news / poco", [&] { return NewsPerBroadcast(rounds); },
                     [&] { return PocoPerPost(observers, rounds); }, "us", 1e6, BenchRounds::AtMost(1.5));
    consumers.Clear();
  }

  // 2. 1,000 consumers, 10 of them take the news.
  {
    Consumers consumers;
    Observers observers;
    for (int i = 0; i < 1000; ++i) {
      // True for 7, 107 and so on up to 907: ten takers spread evenly among the thousand rather
      // than grouped at the front.
      consumers.Add("C" + std::to_string(1000 + i), i % 100 == 7);
      observers.Add(i % 100 == 7);
    }
    const int rounds = 4000;
    BenchRounds::Row("10 of 1,000 take it, news / poco", [&] { return NewsPerBroadcast(rounds); },
                     [&] { return PocoPerPost(observers, rounds); }, "us", 1e6, BenchRounds::AtMost(0.3));
    consumers.Clear();
  }

  // 3. Latency to the last of 100 subscribers while another thread connects and disconnects.
  {
    Consumers consumers;
    Observers observers;
    for (int i = 0; i < 100; ++i) {
      consumers.Add("C" + std::to_string(1000 + i), true, i == 99 ? Last : Count);
      observers.Add(true, i == 99);
    }
    const int rounds = 4000;
    std::vector<double> newsLatencies, pocoLatencies, newsHigh, pocoHigh;
    // Room for every sample up front, so push_back in a handler doesn't reallocate in the middle
    // of a measurement; clear() keeps the capacity for later rounds.
    newsLatencies.reserve(rounds);
    pocoLatencies.reserve(rounds);
    auto newsRound = [&] {
      std::atomic<bool> stop{false};
      std::thread churn([&] {
        Consumers extra;
        int k = 0;
        while (!stop.load()) {
          // Names cycle through X1000 to X1049 while at most 10 are connected at once, so no two
          // live extras share a name.
          extra.Add("X" + std::to_string(1000 + k++ % 50), false);
          if (extra.objects.size() >= 10) extra.Clear();
        }
        extra.Clear();
      });
      newsLatencies.clear();
      g_latencies = &newsLatencies;
      const int value = 0;
      for (int i = 0; i < rounds; ++i) {
        g_sent = Clock::now();
        nox_NewsBroadcastReportEx(nullptr, g_licence, kType, &value, 0);
      }
      stop = true;
      churn.join();
      g_latencies = nullptr;
      // The tail is kept as a side result, one entry per round, while the median is what the round
      // returns to Compare.
      newsHigh.push_back(Percentile(newsLatencies, 0.99));
      return Percentile(newsLatencies, 0.5);
    };
    auto pocoRound = [&] {
      std::atomic<bool> stop{false};
      std::thread pocoChurn([&] {
        std::vector<std::unique_ptr<Target>> extra;
        while (!stop.load()) {
          extra.push_back(std::make_unique<Target>());
          observers.center.addObserver(Poco::Observer<Target, Other>(*extra.back(), &Target::HandleOther));
          if (extra.size() >= 10) {
            // POCO matches observers by target and method, so a freshly built equal one removes
            // the original. This must precede extra.clear(), or the centre would keep pointers to
            // destroyed targets.
            for (auto &target : extra)
              observers.center.removeObserver(Poco::Observer<Target, Other>(*target, &Target::HandleOther));
            extra.clear();
          }
        }
        for (auto &target : extra)
          observers.center.removeObserver(Poco::Observer<Target, Other>(*target, &Target::HandleOther));
      });
      pocoLatencies.clear();
      g_latencies = &pocoLatencies;
      for (int i = 0; i < rounds; ++i) {
        Poco::AutoPtr<Taken> note(new Taken);
        note->sent = Clock::now();
        observers.center.postNotification(note);
      }
      stop = true;
      pocoChurn.join();
      g_latencies = nullptr;
      pocoHigh.push_back(Percentile(pocoLatencies, 0.99));
      return Percentile(pocoLatencies, 0.5);
    };
    BenchRounds::Print("latency to the last of 100, median, news / poco",
                       BenchRounds::Compare(newsRound, pocoRound, BenchRounds::kRounds, false), "us", 1e6,
                       BenchRounds::AtMost(1.5));
    // Uses the values that the rounds above stored, so it has to follow the Compare call.
    BenchRounds::Print("latency to the last of 100, 99th pct, news / poco", BenchRounds::FromPairs(newsHigh, pocoHigh),
                       "us", 1e6, BenchRounds::AtMost(1.5));
    consumers.Clear();
  }
  // The object lives until main returns, after the library's exit, so it is disconnected
  // explicitly beforehand.
  sender.Disconnect(0);
  nox_DarozuExit_t options = {1, 0};
  _nox_DarozuExit(&options);
  return 0;
}
