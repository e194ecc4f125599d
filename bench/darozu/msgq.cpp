// Message queues beside POSIX message queues and a std::deque under a std::mutex with
// std::condition_variable: 64-byte messages, 1 to 4 writer/reader pairs on one queue of 10
// messages. The library's queue and each other side run in turns over several rounds; each row
// prints the throughputs and the median ratio with its spread. Goals: at least POSIX's
// throughput, at least 0.8x the deque's.
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"

#include "BenchAbout.h"
#include "BenchCommandLine.h"
#include "BenchRounds.h"

namespace {

constexpr int kCapacity = 10;
constexpr int kPerWriter = 100000;

struct Message {
  char bytes[64];
};

// Messages per second with `pairs` writers and readers over write/read procedures.
double Throughput(int pairs, const std::function<void(const Message &)> &write, const std::function<void(Message &)> &read) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < pairs; ++i) {
    threads.emplace_back([&] {
      Message m{};
      for (int k = 0; k < kPerWriter; ++k) {
        m.bytes[0] = static_cast<char>(k);
        write(m);
      }
    });
    threads.emplace_back([&] {
      Message m;
      for (int k = 0; k < kPerWriter; ++k) read(m);
    });
  }
  for (auto &t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return pairs * double(kPerWriter) / seconds;
}

struct Bounded {
  std::mutex m;
  std::condition_variable notEmpty, notFull;
  std::deque<Message> q;
  void Write(const Message &msg) {
    std::unique_lock<std::mutex> lock(m);
    notFull.wait(lock, [&] { return q.size() < kCapacity; });
    q.push_back(msg);
    notEmpty.notify_one();
  }
  void Read(Message &msg) {
    std::unique_lock<std::mutex> lock(m);
    notEmpty.wait(lock, [&] { return !q.empty(); });
    msg = q.front();
    q.pop_front();
    notFull.notify_one();
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout); code >= 0) return code;
  const std::string name = "/darozu_msgq_bench_" + std::to_string(getpid());
  for (int pairs = 1; pairs <= 4; ++pairs) {
    auto nox = [pairs] {
      nox_MsgQ_t *q = nox_MsgQCreate(sizeof(Message), kCapacity, nox_MQ_BLOCK_ON_OVERFLOW);
      double rate = Throughput(
          pairs, [&](const Message &m) { nox_MsgQWriteEx(q, &m, 0); }, [&](Message &m) { nox_MsgQRead(q, &m); });
      nox_MsgQDestroy(q);
      return rate;
    };
    auto posix = [pairs, &name] {
      mq_attr attr{};
      attr.mq_maxmsg = kCapacity;
      attr.mq_msgsize = sizeof(Message);
      mqd_t mq = mq_open(name.c_str(), O_CREAT | O_RDWR, 0600, &attr);
      if (mq == static_cast<mqd_t>(-1)) return 0.0;
      double rate = Throughput(
          pairs, [&](const Message &m) { mq_send(mq, m.bytes, sizeof m, 0); },
          [&](Message &m) { mq_receive(mq, m.bytes, sizeof m, nullptr); });
      mq_close(mq);
      mq_unlink(name.c_str());
      return rate;
    };
    auto deque = [pairs] {
      Bounded queue;
      return Throughput(
          pairs, [&](const Message &m) { queue.Write(m); }, [&](Message &m) { queue.Read(m); });
    };
    const std::string row = std::to_string(pairs) + " pair(s), msg/s: ";
    BenchRounds::Row(row + "nox / POSIX", nox, posix, "k/s", 1e-3, BenchRounds::AtLeast(1.0));
    BenchRounds::Row(row + "nox / deque", nox, deque, "k/s", 1e-3, BenchRounds::AtLeast(0.8));
  }
  return 0;
}
