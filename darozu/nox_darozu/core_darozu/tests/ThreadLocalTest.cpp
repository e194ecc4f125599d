// Thread-local objects and data blocks, the task's global word and the system slots' wrappers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "nox_task.h"
#include "win32.h"

namespace {

// Checks per-thread storage by handing the library a pair of callbacks that count into a Counts
// passed as their context, so a test can tell exactly when a block was built and torn down. Keys
// are plain integers, mostly function addresses made by Key, and a block is then looked up or
// destroyed by its key alone. The counters are atomic because blocks may be built in two tasks at
// once and released by the thread that joins them. Further tests cover attached objects, the
// system slots, bit scans and the time stamp, and share no state with these.
struct Counts {
  std::atomic<int> made{0};
  std::atomic<int> freed{0};
};

// Marks just the first 4 bytes, so a block spec that uses this callback must have a size of at
// least 4; the smallest one here is exactly 4.
void Fill(void *context, void *data) {
  ++static_cast<Counts *>(context)->made;
  std::memset(data, 0xA5, 4);
}
void Drop(void *context, void *) { ++static_cast<Counts *>(context)->freed; }

void KeyA() {}
void KeyB() {}

// The address serves purely as a number that is the same wherever it is taken; the function behind
// it is not called.
uintptr_t Key(void (*f)()) { return reinterpret_cast<uintptr_t>(f); }

TEST(ThreadLocal, BlocksOfBothSizesLiveUntilDestroyedAndADuplicateKeyIsRefused) {
  // Each round reuses the same key, so it depends on the round before having destroyed its block:
  // a leftover would make the create give null.
  for (uint32_t size : {8u, 9u, 64u}) {
    SCOPED_TRACE(size);
    Counts counts;
    const nox_DataSpec_t desc = {size, Fill, Drop, &counts};
    auto *block = static_cast<unsigned char *>(nox_ThreadLocalCreate(Key(KeyA), &desc));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(counts.made, 1);
    EXPECT_EQ(block[0], 0xA5);
    // Replaces the 0xA5 mark, so that the later look at the last byte can tell this block's kept
    // contents from a freshly filled one.
    std::memset(block, 0x11, size);
    EXPECT_EQ(nox_ThreadLocalLookup(Key(KeyA)), block);

    // The refused block is built and torn down once; the first one stays.
    Counts refused;
    const nox_DataSpec_t again = {size, Fill, Drop, &refused};
    EXPECT_EQ(nox_ThreadLocalCreate(Key(KeyA), &again), nullptr);
    EXPECT_EQ(refused.made, 1);
    EXPECT_EQ(refused.freed, 1);
    EXPECT_EQ(nox_ThreadLocalLookup(Key(KeyA)), block);
    // The last byte is index 7, 8 or 63 for the three sizes, so the whole requested length has to
    // be usable and untouched by the refused create.
    EXPECT_EQ(block[size - 1], 0x11);

    EXPECT_EQ(nox_ThreadLocalDestroy(Key(KeyA)), 1);
    EXPECT_EQ(counts.freed, 1);
    EXPECT_EQ(nox_ThreadLocalLookup(Key(KeyA)), nullptr);
    // Destroying a key that holds nothing counts as success. The result 0 is for an object of
    // another kind under the key, as a later test shows.
    EXPECT_EQ(nox_ThreadLocalDestroy(Key(KeyA)), 1) << "nothing under the key";
  }
}

TEST(ThreadLocal, KeysWithTheSameLow32BitsAreDifferentKeys) {
  // The keys differ in bits 40 and above, which a 32-bit uintptr_t cannot hold.
  if (sizeof(uintptr_t) < 8) GTEST_SKIP();
  const uintptr_t low = 0x12345678u;
  // These are 0x12345678, 0x10012345678 and 0x300012345678. A table that cut keys to 32 bits would
  // see one key three times and refuse the second create.
  const uintptr_t keys[] = {low, low | (uintptr_t{1} << 40), low | (uintptr_t{3} << 44)};
  Counts counts;
  const nox_DataSpec_t desc = {4, Fill, Drop, &counts};
  void *blocks[3];
  for (int i = 0; i < 3; ++i) {
    blocks[i] = nox_ThreadLocalCreate(keys[i], &desc);
    ASSERT_NE(blocks[i], nullptr) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nox_ThreadLocalLookup(keys[i]), blocks[i]) << i;
  EXPECT_NE(blocks[0], blocks[1]);
  // The middle key goes first, to show that a removal leaves the other two keys with equal low
  // bits in place.
  EXPECT_EQ(nox_ThreadLocalDestroy(keys[1]), 1);
  EXPECT_EQ(nox_ThreadLocalLookup(keys[1]), nullptr);
  EXPECT_EQ(nox_ThreadLocalLookup(keys[0]), blocks[0]);
  EXPECT_EQ(nox_ThreadLocalLookup(keys[2]), blocks[2]);
  EXPECT_EQ(nox_ThreadLocalDestroy(keys[0]), 1);
  EXPECT_EQ(nox_ThreadLocalDestroy(keys[2]), 1);
  EXPECT_EQ(counts.freed, 3);
}

TEST(ThreadLocal, EachTaskHasItsOwnBlockAndItsEndFreesIt) {
  // Static storage lets the lambda below use it without a capture, which it could not have as a
  // plain function pointer. The counts are set back to zero because a static outlives one run of
  // the test.
  static Counts counts;
  counts.made = 0;
  counts.freed = 0;
  struct Seen {
    void *block = nullptr;
    uint32_t *global = nullptr;
    // Starts at a value other than 0, so that reading 0 later proves the task stored it from a
    // fresh global word.
    uint32_t globalFirst = 99;
    bool sameGlobal = false;
  };
  auto body = +[](void *arg) {
    auto *seen = static_cast<Seen *>(arg);
    const nox_DataSpec_t desc = {16, Fill, Drop, &counts};
    seen->block = nox_ThreadLocalCreate(Key(KeyB), &desc);
    seen->global = nox_TaskGlobal();
    // Read before the 5 is written, since the test wants the value a new task finds.
    seen->globalFirst = *seen->global;
    *seen->global = 5;
    seen->sameGlobal = nox_TaskGlobal() == seen->global;
    // Both tasks hold their blocks at the same time, so that no address is used twice.
    static std::atomic<int> arrived{0};
    // The first task makes the count odd and waits; the second makes it even and lets both go.
    // Testing for an even count instead of 2 keeps this working when the test is repeated in one
    // process and the count goes on to 3 and 4.
    arrived.fetch_add(1);
    while (arrived.load() % 2 != 0) Sleep(1);
  };
  Seen one, two;
  const nox_TaskCreateParams_t p1 = {body, &one, 1, 0, 0, "tl1"};
  const nox_TaskCreateParams_t p2 = {body, &two, 1, 0, 0, "tl2"};
  nox_Task_t *t1 = nox_TaskCreate(&p1);
  nox_Task_t *t2 = nox_TaskCreate(&p2);
  ASSERT_NE(t1, NOX_TASK_NONE);
  ASSERT_NE(t2, NOX_TASK_NONE);
  // The join frees each record from this thread: its blocks are detached by force and destroyed.
  EXPECT_EQ(nox_TaskJoin(t1, nullptr), 0);
  // Both tasks write through pointers into this stack frame, so their results may be read only
  // after both joins.
  EXPECT_EQ(nox_TaskJoin(t2, nullptr), 0);
  EXPECT_NE(one.block, nullptr);
  EXPECT_NE(two.block, nullptr);
  EXPECT_NE(one.block, two.block);
  EXPECT_EQ(counts.made, 2);
  EXPECT_EQ(counts.freed, 2);
  EXPECT_EQ(one.globalFirst, 0u);
  EXPECT_TRUE(one.sameGlobal);
  EXPECT_NE(one.global, two.global);
  EXPECT_EQ(nox_ThreadLocalLookup(Key(KeyB)), nullptr) << "not this thread's";
}

TEST(ThreadLocal, ObjectsAttachDetachAndCopiesAreDetached) {
  void (*key)() = +[] {};
  {
    nox::ThreadLocal object(Key(key));
    EXPECT_TRUE(object.IsAttached());
    EXPECT_EQ(nox::ThreadLocal::Lookup(Key(key)), &object);
    // Copying does not register the copy under the key: the lookup still gives the original.
    nox::ThreadLocal copy(object);
    EXPECT_FALSE(copy.IsAttached());
    EXPECT_EQ(nox::ThreadLocal::Lookup(Key(key)), &object);

    // Another kind of object under the key is no data block.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_ThreadLocalLookup(Key(key)), nullptr);
    EXPECT_EQ(nox_ThreadLocalDestroy(Key(key)), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Not a thread-local data block!"), std::string::npos) << err;
    EXPECT_EQ(nox::ThreadLocal::Lookup(Key(key)), &object);

    // Only the owning thread may detach it.
    int result = 0;
    testing::internal::CaptureStderr();
    // The result starts at 0, which is also what an object that is already detached gives, so the
    // -1 expected below must come from the refusal. A successful detach gives 1.
    std::thread([&] { result = _nox_ThreadLocalDetach(&object); }).join();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("Tried to disconnect from different thread!"), std::string::npos) << err;
    EXPECT_TRUE(object.IsAttached());

    EXPECT_EQ(_nox_ThreadLocalDetach(&object), 1);
    EXPECT_FALSE(object.IsAttached());
    EXPECT_EQ(nox::ThreadLocal::Lookup(Key(key)), nullptr);
    EXPECT_EQ(_nox_ThreadLocalDetach(&object), 0);
  }
  // A second object under a taken key stays detached and says so.
  nox::ThreadLocal first(Key(key));
  testing::internal::CaptureStderr();
  nox::ThreadLocal second(Key(key));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(second.IsAttached());
  EXPECT_NE(err.find("ThreadLocal c'tor failed!"), std::string::npos) << err;
}

TEST(ThreadLocal, SystemSlotWrappers) {
  uint32_t slot = nox_TlsCreate();
  ASSERT_NE(slot, 0xFFFFFFFFu);
  int value = 0;
  EXPECT_EQ(nox_TlsGet(slot), nullptr);
  EXPECT_NE(nox_TlsSet(slot, &value), 0);
  EXPECT_EQ(nox_TlsGet(slot), &value);
  // Starts non-null, so that null afterwards shows that the other thread read its own empty slot.
  void *elsewhere = &value;
  std::thread([&] { elsewhere = nox_TlsGet(slot); }).join();
  EXPECT_EQ(elsewhere, nullptr);
  EXPECT_NE(nox_TlsDelete(slot), 0);
  testing::internal::CaptureStderr();
  // The slot number is stale from here on, and each of the three calls must fail and report code
  // 87, the system's invalid-parameter error.
  EXPECT_EQ(nox_TlsGet(slot), nullptr);
  EXPECT_EQ(nox_TlsSet(slot, &value), 0);
  EXPECT_EQ(nox_TlsDelete(slot), 0);
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *prefix : {"TlsGetValue:code 87:", "TlsSetValue:code 87:", "TlsFree:code 87:"})
    EXPECT_NE(err.find(prefix), std::string::npos) << prefix << "\n" << err;
}

TEST(BitScans, NearestSetBitAtWordEdges) {
  // Bits are numbered from the most significant bit of the first word: 0x80000000 is bit 0,
  // 0x00000001 is bit 31, 0x00010000 is bit 15, and 0x40000000 in the third word is 64 + 1 = 65.
  const uint32_t one[] = {0x80000000u};
  const uint32_t two[] = {0x00000001u, 0x80000000u};
  const uint32_t three[] = {0x00010000u, 0, 0x40000000u};
  const uint32_t ends[] = {0x80000000u, 0, 0, 0x00000001u};
  // A left scan goes towards lower numbers and a right scan towards higher ones, and the starting
  // bit itself counts. From 64 leftwards in three, the empty middle word is crossed to reach 15.
  // Each case has a set bit in its direction.
  struct Case {
    const uint32_t *words;
    bool left;
    int32_t from;
    int expected;
  } cases[] = {
      {one, false, 0, 0},   {one, true, 31, 0},    {two, false, 0, 31},    {two, false, 31, 31},
      {two, false, 32, 32}, {two, true, 40, 32},   {two, true, 31, 31},    {two, true, 32, 32},
      {three, false, 16, 65}, {three, false, 15, 15},
      {three, false, 17, 65}, {three, true, 64, 15}, {three, true, 65, 65}, {three, true, 95, 65},
      {ends, false, 1, 127},  {ends, true, 126, 0},  {ends, true, 127, 127}, {ends, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + (c.left ? " left" : " right"));
    EXPECT_EQ(c.left ? nox_sb_left_(c.words, c.from) : nox_sb_right_(c.words, c.from), c.expected);
  }
}

TEST(BitScans, TimeStampDoesNotDecrease) {
  uint64_t previous = nox_GetTime();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = nox_GetTime();
    // Two readings in a row may be equal, so the test asks for no decrease and not for growth.
    EXPECT_GE(now, previous);
    previous = now;
  }
  EXPECT_NE(previous, 0u);
}

}  // namespace
