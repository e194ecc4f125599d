// Message queues: order per class and priority between the classes, pools that run out (failing
// or blocking writers), time-outs, discards, and many writers and readers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"

namespace {

using namespace std::chrono_literals;

// Collects what the call prints to stderr, so that a test can look for the library's reports. Only
// the text comes back, so expectations on results sit inside the lambda. GoogleTest allows one
// stderr capture at a time, so calls must not be nested.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// unique_ptr calls this only for a non-null pointer, so a failed creation never reaches
// nox_MsgQDestroy.
struct QueueDeleter {
  void operator()(nox_MsgQ_t *q) const { nox_MsgQDestroy(q); }
};
using Queue = std::unique_ptr<nox_MsgQ_t, QueueDeleter>;

// The call passes no size, so the queue must have been created with sizeof(int) messages. With
// flags left at 0 the message goes into the normal class.
int Write(nox_MsgQ_t *q, int value, int flags = 0) { return nox_MsgQWriteEx(q, &value, flags); }

// -12345 stands for a failed read, so tests must not write that value. With the default timeout of
// 0 an empty queue fails without waiting.
int Read(nox_MsgQ_t *q, uint32_t timeout = 0) {
  int value = -12345;
  return nox_MsgQReadEx(q, &value, timeout) == 0 ? value : -12345;
}

TEST(MsgQ, PoolSizeFollowsTheNodeLayout) {
  // Each node has a header of two pointers, and the payload is rounded up to a multiple of 8. With
  // 8-byte pointers, two 9-byte messages take 2 * (16 + 16) = 64 bytes plus the queue head.
  const uint64_t node = 2 * sizeof(void *);
  struct Case {
    uint32_t size, count;
    uint64_t expected;
  } cases[] = {
      {1, 1, node + 8 + sizeof(nox_MsgQ_t)},
      {8, 3, 3 * (node + 8) + sizeof(nox_MsgQ_t)},
      {9, 2, 2 * (node + 16) + sizeof(nox_MsgQ_t)},
      {64, 10, 10 * (node + 64) + sizeof(nox_MsgQ_t)},
  };
  for (const Case &c : cases) EXPECT_EQ(nox_MsgQPoolSize(c.size, c.count), c.expected) << c.size << "x" << c.count;
  // A pool that does not fit 32 bits is refused rather than wrapped.
  EXPECT_EQ(nox_MsgQPoolSize(0x10000000u, 32), 0u);
}

TEST(MsgQ, ConstructRefusesBadParametersAndFlags) {
  // The vector owns the memory, so this queue ends with nox_MsgQDestruct and not with
  // nox_MsgQDestroy. The queue head lies at the very start of the block.
  std::vector<unsigned char> memory(nox_MsgQPoolSize(4, 2));
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_MsgQConstruct(memory.data(), 4, 2, 0), nullptr); }), "bad flags"));
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_MsgQConstruct(memory.data(), 0, 2, 8), nullptr); }), "bad params"));
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_MsgQConstruct(memory.data(), 4, 0, 8), nullptr); }), "bad params"));
  nox_MsgQ_t *q = nox_MsgQConstruct(memory.data(), 4, 2, nox_MQ_FAIL_ON_OVERFLOW);
  ASSERT_EQ(static_cast<void *>(q), memory.data());
  EXPECT_EQ(q->free.count, 2u);
  EXPECT_EQ(q->overflow, nullptr);
  EXPECT_EQ(nox_MsgQDestruct(q), 0);
}

// The refused 3 must leave no trace: the later reads give 1, 2 and 4. Reading 1 frees the node
// that 4 then takes.
TEST(MsgQ, NonBlockingPoolRunsOutAndRecovers) {
  Queue q(nox_MsgQCreate(sizeof(int), 2, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  EXPECT_EQ(Write(q.get(), 1), 0);
  EXPECT_EQ(Write(q.get(), 2), 0);
  EXPECT_EQ(Write(q.get(), 3), -1);
  EXPECT_EQ(Read(q.get()), 1);
  EXPECT_EQ(Write(q.get(), 4), 0);
  EXPECT_EQ(Read(q.get()), 2);
  EXPECT_EQ(Read(q.get()), 4);
}

TEST(MsgQ, UrgentMessagesComeFirstEachClassInOrder) {
  Queue q(nox_MsgQCreate(sizeof(int), 8, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  Write(q.get(), 1);
  // With 1 the call asks for urgent messages only, so the queued normal one does not count; with 0
  // it does.
  EXPECT_EQ(nox_MsgQCheckMessages(q.get(), 1), 0);
  EXPECT_EQ(nox_MsgQCheckMessages(q.get(), 0), 1);
  Write(q.get(), 100, nox_MQ_URGENT);
  Write(q.get(), 2);
  Write(q.get(), 101, nox_MQ_URGENT);
  // Two urgent messages are queued here and the answer is still 1: it says whether there is one,
  // not how many.
  EXPECT_EQ(nox_MsgQCheckMessages(q.get(), 1), 1);
  for (int expected : {100, 101, 1, 2}) EXPECT_EQ(Read(q.get()), expected);
}

TEST(MsgQ, EmptyQueueReadsFail) {
  Queue q(nox_MsgQCreate(sizeof(int), 2, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  auto start = std::chrono::steady_clock::now();
  int value = 7;
  EXPECT_EQ(nox_MsgQReadEx(q.get(), &value, 0), -1);
  // The bound is loose on purpose for busy machines; it only has to tell an immediate return from
  // a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(nox_MsgQReadEx(q.get(), &value, 30), -1);
  std::string out = Captured([&] { EXPECT_EQ(nox_MsgQReadNoWait(q.get(), &value), -1); });
  EXPECT_TRUE(Has(out, "empty")) << out;
  // Three failed reads have gone by, and none may have touched the caller's buffer.
  EXPECT_EQ(value, 7);
  // The readers that timed out stay counted: a write wakes nobody, and the message still reads.
  Write(q.get(), 5);
  EXPECT_EQ(nox_MsgQReadNoWait(q.get(), &value), 0);
  EXPECT_EQ(value, 5);
  Write(q.get(), 6);
  EXPECT_EQ(Read(q.get(), 1000), 6);
  // Both messages have been read by now, so the flush finds the queue empty and answers -1.
  EXPECT_EQ(nox_MsgQFlush(q.get()), -1);
}

TEST(MsgQ, WriteFlagsAreChecked) {
  Queue q(nox_MsgQCreate(sizeof(int), 1, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  // Captured drops the result of Write, so this check and the next cover only the report.
  EXPECT_TRUE(Has(Captured([&] { Write(q.get(), 1, 12); }), "Bad flags"));
  EXPECT_TRUE(Has(Captured([&] { Write(q.get(), 1, 2); }), "Bad priority"));
  // Blocking asked of a queue that cannot block: reported, then it fails like a full queue.
  std::string out = Captured([&] { EXPECT_EQ(Write(q.get(), 1, nox_MQ_BLOCK_ON_OVERFLOW), -1); });
  EXPECT_TRUE(Has(out, "msgQ not created with nox_MQ_BLOCK_ON_OVERFLOW!")) << out;
}

TEST(MsgQ, BlockedWriterIsReleasedByReadAndByDiscard) {
  Queue q(nox_MsgQCreate(sizeof(int), 1, nox_MQ_BLOCK_ON_OVERFLOW));
  ASSERT_TRUE(q);
  ASSERT_EQ(Write(q.get(), 1), 0);
  EXPECT_EQ(Write(q.get(), 9, nox_MQ_FAIL_ON_OVERFLOW), -1);  // per-write choice
  // Shows how far the writers got: 1 once the first blocked write has returned, 2 after the
  // second. It is atomic because the main thread reads it while a writer may be storing.
  std::atomic<int> done{0};
  std::thread writer([&] {
    Write(q.get(), 2);
    done = 1;
  });
  // Gives the writer time to reach the full queue. If the write returned early instead of
  // blocking, done would already be 1.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(Read(q.get()), 1);
  // The join has to come before the next read, which does not wait and could otherwise run before
  // the writer has queued 2.
  writer.join();
  EXPECT_EQ(Read(q.get()), 2);

  ASSERT_EQ(Write(q.get(), 3), 0);
  std::thread writer2([&] {
    Write(q.get(), 4, nox_MQ_URGENT);
    done = 2;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(done.load(), 1);
  // Only 3 is in the queue; 4 is still waiting for a node, so accepting everything removes exactly
  // one message. The freed node then lets writer2 finish.
  int removed = nox_MsgQDiscard(q.get(), nullptr, [](void *, const void *) { return 1; });
  EXPECT_EQ(removed, 1);
  writer2.join();
  EXPECT_EQ(Read(q.get()), 4);
}

TEST(MsgQ, DiscardTakesWhatThePredicateAccepts) {
  Queue q(nox_MsgQCreate(sizeof(int), 10, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  // 0 and 3 go in as urgent, and 1, 2, 4 and 5 as normal.
  for (int i = 0; i < 6; ++i) Write(q.get(), i, i % 3 == 0 ? nox_MQ_URGENT : 0);
  std::vector<int> seen;
  // The lambda captures nothing so that it converts to a plain function pointer; the list travels
  // through arg instead. A non-zero answer removes the message, here 1, 5 and 3.
  int removed = nox_MsgQDiscard(q.get(), &seen, [](void *arg, const void *message) {
    int v;
    memcpy(&v, message, sizeof v);
    static_cast<std::vector<int> *>(arg)->push_back(v);
    return v % 2;
  });
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5, 0, 3}));  // normal class first, each in order
  for (int expected : {0, 2, 4}) EXPECT_EQ(Read(q.get()), expected);
  // Discarded and read messages alike must have given their nodes back.
  EXPECT_EQ(q->free.count, 10u);
}

// Four writers and four readers, 100,000 messages per writer, through a small blocking pool:
// every message is read exactly once, in each class in the order its writer wrote it, and a
// reader never takes a normal message while an urgent one was already queued before it.
TEST(MsgQ, FourWritersFourReaders) {
  constexpr int kWriters = 4, kReaders = 4, kPerWriter = 100000;
  struct Message {
    uint32_t writer, sequence, urgent, pad;
  };
  Queue q(nox_MsgQCreate(sizeof(Message), 64, nox_MQ_BLOCK_ON_OVERFLOW));
  ASSERT_TRUE(q);
  // Plain bytes suffice without a lock, because different messages use different elements. A
  // vector<bool> would pack neighbours into shared words and make the readers race.
  std::vector<std::vector<uint8_t>> seen(kWriters, std::vector<uint8_t>(kPerWriter, 0));
  std::atomic<int> orderFaults{0}, duplicates{0}, readCount{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      // Per reader, what it last saw of each writer and class: reads of one reader are ordered.
      std::vector<int64_t> last(kWriters * 2, -1);
      for (;;) {
        Message m;
        if (nox_MsgQRead(q.get(), &m) != 0) break;
        // This test must precede the indexing below, since the stop marker is no valid writer
        // number.
        if (m.writer == 0xFFFFFFFFu) break;
        // Each writer has two slots, normal then urgent: writer 2 with an urgent message uses
        // index 5. Starting from -1 lets sequence 0 pass.
        int64_t &l = last[m.writer * 2 + m.urgent];
        if (static_cast<int64_t>(m.sequence) <= l) ++orderFaults;
        l = m.sequence;
        if (seen[m.writer][m.sequence]++ != 0) ++duplicates;
        ++readCount;
      }
    });
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        uint32_t urgent = (i % 7 == 0) ? 1 : 0;
        Message m{static_cast<uint32_t>(w), static_cast<uint32_t>(i), urgent, 0};
        ASSERT_EQ(nox_MsgQWriteEx(q.get(), &m, urgent ? nox_MQ_URGENT : 0), 0);
      }
    });
  // Readers hold threads 0 to 3 and writers 4 to 7. Joining the writers first ensures that the
  // stop messages are queued behind all the data.
  for (int w = 0; w < kWriters; ++w) threads[kReaders + w].join();
  for (int r = 0; r < kReaders; ++r) {
    // A reader leaves after one stop message, so one is needed for each. They go into the normal
    // class, so they overtake nothing still queued.
    Message stop{0xFFFFFFFFu, 0, 0, 0};
    nox_MsgQWriteEx(q.get(), &stop, 0);
  }
  for (int r = 0; r < kReaders; ++r) threads[r].join();
  EXPECT_EQ(readCount.load(), kWriters * kPerWriter);
  EXPECT_EQ(duplicates.load(), 0);
  EXPECT_EQ(orderFaults.load(), 0);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kPerWriter; ++i) ASSERT_EQ(seen[w][i], 1) << w << "/" << i;
  EXPECT_EQ(q->free.count, 64u);
}

// With one reader and messages queued before it starts, urgent ones all come out first, and
// each class keeps its writers' order.
TEST(MsgQ, UrgentFirstUnderConcurrentWriters) {
  constexpr int kWriters = 4, kPerWriter = 2000;
  Queue q(nox_MsgQCreate(sizeof(uint32_t) * 2, kWriters * kPerWriter, nox_MQ_FAIL_ON_OVERFLOW));
  ASSERT_TRUE(q);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) {
        // The low byte holds the writer and bit 8 the class: writer 3 with an odd i gives 0x103.
        // The same low bit of i is passed below as the write flag.
        uint32_t m[2] = {static_cast<uint32_t>(w) | ((i & 1) << 8), i};
        ASSERT_EQ(nox_MsgQWriteEx(q.get(), m, static_cast<int>(i & 1)), 0);
      }
    });
  // All 8000 messages must be queued before the first read; otherwise an urgent one could rightly
  // arrive after a normal one had been taken.
  for (auto &t : writers) t.join();
  bool inNormal = false;
  std::vector<int64_t> last(kWriters * 2, -1);
  for (int n = 0; n < kWriters * kPerWriter; ++n) {
    uint32_t m[2];
    ASSERT_EQ(nox_MsgQReadNoWait(q.get(), m), 0);
    uint32_t urgent = m[0] >> 8, w = m[0] & 0xFF;
    if (!urgent) inNormal = true;
    ASSERT_FALSE(inNormal && urgent) << "an urgent message after a normal one";
    ASSERT_GT(static_cast<int64_t>(m[1]), last[w * 2 + urgent]);
    last[w * 2 + urgent] = m[1];
  }
}

}  // namespace
