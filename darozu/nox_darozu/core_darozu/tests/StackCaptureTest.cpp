// Texts of machine state: system error texts, the per-thread report text, the calling thread's
// stack and code addresses named through the capture library (with it and without it), and the
// module file of an address.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "nox_darozu.h"
#include "nox_task.h"
#include "stack_capture.h"
#include "win32.h"

namespace {

TEST(OsErrText, AccessDeniedGivesPrefixCodeAndTheSystemTextWithoutLineEnd) {
  char system[200] = "";
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x400, system, sizeof system, nullptr),
            0u);
  std::string expected = std::string("open: code 5:") + system;
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  char buffer[100];
  SetLastError(ERROR_ACCESS_DENIED);
  const char *text = nox_OsErrText("open: ", sizeof buffer, buffer);
  EXPECT_EQ(text, buffer);
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(std::strpbrk(text, "\r\n"), nullptr);
}

TEST(OsErrText, BufferTooShortForThePrefixGivesThePrefix) {
  const char prefix[] = "0123456789";
  char buffer[8];
  EXPECT_EQ(nox_OsErrTextEx(5, prefix, buffer, sizeof buffer), prefix);
  // Room for the head but not for any system text: it ends after the colon.
  char exact[sizeof "P code 5:"];
  EXPECT_STREQ(nox_OsErrTextEx(5, "P ", exact, sizeof exact), "P code 5:");
}

TEST(AssertStr, LongTextKeepsItsFirst255Characters) {
  const std::string text(300, 'q');
  const char *out = nox_AssertStr("%s!", text.c_str());
  EXPECT_EQ(std::strlen(out), 255u);
  EXPECT_EQ(std::string(out), text.substr(0, 255));
  // An argument that is the previous text itself is formatted from a copy.
  const char *again = nox_AssertStr("<%s>", nox_AssertStr("%s", "abc"));
  EXPECT_STREQ(again, "<abc>");
}

// Puts the capture library's binding back as the test found it.
class StackCapture : public testing::Test {
 protected:
  void SetUp() override {
    // The tasking state binds the library when it starts: started first, so that a test's own
    // unbinding is not undone under it.
    ASSERT_EQ(_nox_DarozuEnsureCoreStarted(), 1);
    wasBound_ = _nox::CaptureLibraryBound();
  }
  void TearDown() override {
    if (wasBound_) _nox::BindCaptureLibrary();
    else _nox::UnbindCaptureLibrary();
  }
  bool wasBound_ = false;
};

__attribute__((noinline)) int CaptureHere(void **frames, int maxFrames, int skip) {
  int result = nox_GetCurrStack(frames, maxFrames, skip);
  asm volatile("" ::: "memory");  // keeps the call from being the last thing done here
  return result;
}

TEST_F(StackCapture, WithoutTheLibraryNothingIsCapturedOrNamed) {
  _nox::UnbindCaptureLibrary();
  void *frames[9] = {&frames, &frames};
  testing::internal::CaptureStderr();
  EXPECT_EQ(CaptureHere(frames, 8, -1), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bad start"), std::string::npos);
  EXPECT_EQ(frames[0], nullptr);
  char text[64] = "stale";
  EXPECT_EQ(nox_AddrToBuf(reinterpret_cast<const void *>(&nox_AssertStr), text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(StackCapture, FramesStartAtTheCallerAndEndWithNull) {
  _nox::BindCaptureLibrary();
  ASSERT_TRUE(_nox::CaptureLibraryBound()) << "libnoxdbg.so beside libnox_darozu.so";
  void *frames[5];
  std::memset(frames, 0xAB, sizeof frames);
  EXPECT_EQ(CaptureHere(frames, 4, 1), 1);
  const uintptr_t here = reinterpret_cast<uintptr_t>(&CaptureHere);
  const uintptr_t first = reinterpret_cast<uintptr_t>(frames[0]);
  EXPECT_GT(first, here);
  EXPECT_LT(first, here + 256) << "the first frame is the return address into the caller";
  int count = 0;
  while (count < 5 && frames[count] != nullptr) ++count;
  EXPECT_EQ(count, 4) << "as many frames as asked for, then NULL";
}

// The library is unbound when the tasking module ends, while other threads may be capturing:
// none of them may find the library gone under it.
TEST_F(StackCapture, UnbindingWhileOtherThreadsCaptureHarmsNone) {
  _nox::BindCaptureLibrary();
  ASSERT_TRUE(_nox::CaptureLibraryBound());
  std::atomic<bool> stop{false};
  std::atomic<int> captures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      void *frames[16];
      char text[128];
      while (!stop) {
        CaptureHere(frames, 15, 1);
        nox_AddrToBuf(reinterpret_cast<const void *>(&nox_AssertStr), text, sizeof text);
        ++captures;
      }
    });
  }
  // Unbound and bound again while the threads go through a few thousand captures.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (captures < 4000 && std::chrono::steady_clock::now() < limit) {
    _nox::UnbindCaptureLibrary();
    _nox::BindCaptureLibrary();
  }
  stop = true;
  for (std::thread &thread : threads) thread.join();
  EXPECT_GE(captures.load(), 4000);
  EXPECT_TRUE(_nox::CaptureLibraryBound());
}

const uintptr_t kAssertStr = reinterpret_cast<uintptr_t>(&nox_AssertStr);

// A page within a relative jump of the library's code.
char *PageNearTheLibrary() {
  const long page = 4096;
  for (uintptr_t distance = 64u << 20; distance < (1u << 30); distance += 64u << 20) {
    void *hint = reinterpret_cast<void *>((kAssertStr - distance) & ~static_cast<uintptr_t>(page - 1));
    void *got = mmap(hint, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) continue;
    const intptr_t offset = static_cast<intptr_t>(kAssertStr) - static_cast<intptr_t>(reinterpret_cast<uintptr_t>(got) + 5);
    if (offset > INT32_MIN / 2 && offset < INT32_MAX / 2) return static_cast<char *>(got);
    munmap(got, page);
  }
  return nullptr;
}

TEST_F(StackCapture, AddressesAreNamedByModuleAndSymbol) {
  _nox::BindCaptureLibrary();
  ASSERT_TRUE(_nox::CaptureLibraryBound());
  char thunk[sizeof "libnox_darozu.so:" + 1];
  char *page = PageNearTheLibrary();
  ASSERT_NE(page, nullptr);
  // A jump thunk to nox_AssertStr in memory no module owns.
  page[0] = static_cast<char>(0xE9);
  const int32_t displacement = static_cast<int32_t>(static_cast<intptr_t>(kAssertStr) -
                                                    static_cast<intptr_t>(reinterpret_cast<uintptr_t>(page) + 5));
  std::memcpy(page + 1, &displacement, sizeof displacement);
  char *noAccess = static_cast<char *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(noAccess, MAP_FAILED);
  // Text of the library without a symbol of its own.
  const char *unnamed = nox_DarozuGetBaselineVersion(0);
  ASSERT_NE(unnamed, nullptr);
  auto hex = [](const void *address) {
    char text[32];
    std::snprintf(text, sizeof text, " 0x%0*lx", 8, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    return std::string(text);
  };
  const struct {
    const char *name;
    const void *address;
    std::string expected;
  } cases[] = {
      {"exported function", reinterpret_cast<const void *>(kAssertStr), "libnox_darozu.so:nox_AssertStr"},
      {"jump thunk to it", page, "libnox_darozu.so:nox_AssertStr"},
      {"module without symbol", unnamed, "libnox_darozu.so:" + hex(unnamed)},
      {"unreadable memory", noAccess + 16, "?:" + hex(noAccess + 16)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char text[128];
    EXPECT_EQ(nox_AddrToBuf(c.address, text, sizeof text), 1);
    EXPECT_EQ(std::string(text), c.expected);
  }
  // A buffer too small for the address behind the colon keeps the bare module text.
  EXPECT_EQ(nox_AddrToBuf(unnamed, thunk, sizeof thunk), 1);
  EXPECT_STREQ(thunk, "libnox_darozu.so:");
  munmap(page, 4096);
  munmap(noAccess, 4096);
}

TEST(LookupModuleByAddr, NamesTheFileOfTheModuleHoldingTheAddress) {
  char path[260];
  ASSERT_EQ(nox_LookupModuleByAddr(reinterpret_cast<const void *>(&nox_AssertStr), path, sizeof path), 1);
  const std::string file = path;
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "libnox_darozu.so");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_LookupModuleByAddr(nullptr, path, sizeof path), 0);
  EXPECT_EQ(nox_LookupModuleByAddr(path, nullptr, 10), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_LookupModuleByAddr(): Bad param(s)!"), std::string::npos);
}

}  // namespace
