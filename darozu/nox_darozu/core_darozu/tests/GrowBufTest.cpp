// GrowBuf: inline storage while the contents fit, heap blocks in steps when they do not, fixed
// sizes that never grow, and a failed allocation that leaves the buffer without storage.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "nox_growbuf.h"
#include "tests/support/Child.h"

namespace {

// These tests drive GrowBuf through its size changes and check after each step where the storage
// lies, how much of it is used and whether the contents survived. Contents are compared by length,
// since the buffer holds counted bytes without a terminator. Running out of memory is tried in a
// child process, because the limit set there would hamper the tests that follow.
std::string Bytes(const char *p, size_t n) { return std::string(p, n); }

TEST(GrowBuf, InlineUntilFullThenHeapWithContentsKept) {
  GrowBuf<256> buffer;
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 256u);
  const std::string first(100, 'a'), more(200, 'b');
  ASSERT_NE(buffer.Set(first.data(), 100), nullptr);
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Used(), 100u);
  // 100 + 200 = 300 bytes exceed the 256 inside the object, so the contents move to a heap block
  // rounded up to 512. A pointer taken from Storage() before such a call is stale afterwards.
  char *added = buffer.Add(more.data(), 200);
  ASSERT_NE(added, nullptr);
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 512u);
  EXPECT_EQ(buffer.Used(), 300u);
  EXPECT_EQ(added, buffer.Storage() + 100);
  EXPECT_EQ(Bytes(buffer.Storage(), 300), first + more);
  // Growing again keeps what is there.
  ASSERT_NE(buffer.Extend(300), nullptr);
  EXPECT_EQ(buffer.Capacity(), 768u);
  EXPECT_EQ(Bytes(buffer.Storage(), 300), first + more);
  buffer.Release();
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 256u);
}

TEST(GrowBuf, SetSizeTakesAFreshRoundedBlock) {
  GrowBuf<256> buffer;
  buffer.Set("keep", 4);
  char *storage = buffer.SetSize(600);
  ASSERT_NE(storage, nullptr);
  EXPECT_FALSE(buffer.IsInline());
  EXPECT_EQ(buffer.Capacity(), 768u);
  EXPECT_EQ(buffer.Used(), 600u);
  EXPECT_EQ(buffer.SetSize(10), storage);  // fits: the block stays
  // SetUsed only raises the used size, so asking for 5 leaves it at 10; SetSize is the call that
  // lowers it.
  EXPECT_EQ(buffer.SetUsed(5), storage);   // smaller: nothing changes
  EXPECT_EQ(buffer.Used(), 10u);
}

TEST(GrowBuf, FixedSizesNeverGrowButTakeNewContents) {
  GrowBuf<320> fixed;
  ASSERT_NE(fixed.Set(std::string(300, 'x').data(), 300), nullptr);
  // 300 + 100 = 400 does not fit in 320, and this size may not grow, so the call gives NULL and
  // keeps the contents.
  EXPECT_EQ(fixed.Extend(100), nullptr);
  EXPECT_EQ(fixed.Used(), 300u);
  EXPECT_FALSE(fixed.Grow(1000));
  EXPECT_TRUE(fixed.IsInline());
  // SetSize may replace the storage even of a fixed size: 1000 rounds up to 1024.
  ASSERT_NE(fixed.SetSize(1000), nullptr);
  EXPECT_EQ(fixed.Capacity(), 1024u);
  GrowBuf<192> small;
  EXPECT_EQ(small.SetUsed(193), nullptr);
  EXPECT_EQ(small.Used(), 0u);

  GrowBuf<1024> file;
  file.Set(std::string(1000, 'f').data(), 1000);
  ASSERT_NE(file.Add("12345678901234567890123456789", 29), nullptr);
  // 1000 + 29 = 1029 passes the inline 1024, and five steps make 1280.
  EXPECT_EQ(file.Capacity(), 1280u);  // steps of 256
}

TEST(GrowBuf, ReleaseOfAnInlineBufferAndNullSources) {
  GrowBuf<256> buffer;
  buffer.Set("abc", 3);
  // With no heap block to give back, Release leaves both the contents and the used size alone.
  buffer.Release();
  EXPECT_TRUE(buffer.IsInline());
  EXPECT_EQ(buffer.Used(), 3u);
  EXPECT_EQ(Bytes(buffer.Storage(), 3), "abc");
  testing::internal::CaptureStderr();
  EXPECT_EQ(buffer.Set(nullptr, 3), nullptr);
  EXPECT_EQ(buffer.Add(nullptr, 3), nullptr);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("GrowBuf::Set(): NULL source!"), std::string::npos) << out;
  EXPECT_NE(out.find("GrowBuf::Add(): NULL source!"), std::string::npos) << out;
  EXPECT_EQ(buffer.Used(), 3u);
}

// With the address space limited, a large block cannot be had.
TEST_CHILD(growbuf_without_memory) {
  rlimit limit{};
  FILE *statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return 10;
  std::fclose(statm);
  // The first number in statm is the process's total size in pages. The limit leaves 64 MiB above
  // that, so the small allocations still work while the 1 GiB requests below must fail.
  limit.rlim_cur = limit.rlim_max = pages * 4096 + (64ul << 20);
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;

  testing::internal::CaptureStderr();
  GrowBuf<256> grown;
  grown.Set("abc", 3);
  // A failed Grow keeps the old storage and contents, unlike a failed Alloc, after which Storage()
  // is NULL and the sizing calls give NULL until Release restores the inline buffer.
  const bool grewNot = !grown.Grow(1u << 30) && grown.IsInline() && grown.Used() == 3;
  GrowBuf<256> buffer;
  const bool allocNot = !buffer.Alloc(1u << 30) && buffer.Storage() == nullptr;
  const bool noStorage = buffer.SetUsed(1) == nullptr && buffer.Extend(1) == nullptr && buffer.SetSize(10) == nullptr;
  buffer.Release();
  const bool back = buffer.IsInline() && buffer.Capacity() == 256 && buffer.SetSize(10) != nullptr;
  const std::string out = testing::internal::GetCapturedStderr();
  // The results were collected first so that the capture is closed before any return; each code
  // from 1 to 6 names one failed check.
  if (!grewNot) return 1;
  if (!allocNot) return 2;
  if (!noStorage) return 3;
  if (!back) return 4;
  if (out.find("nox_ReAlloc() failed!") == std::string::npos) return 5;
  if (out.find("nox_Malloc() failed!") == std::string::npos) return 6;
  return 0;
}

TEST(GrowBuf, FailedAllocationLeavesNoStorageUntilRelease) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not live with a limited address space";
#endif
  TestSupport::Child child("growbuf_without_memory", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
