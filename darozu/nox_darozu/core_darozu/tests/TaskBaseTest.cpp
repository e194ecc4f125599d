// The services of the tasking unit that need no task record: sleeping, thread and process ids, the
// per-thread report text and the texts of system error codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "nox_task.h"
#include "win32.h"

namespace {

// Calls the services directly and compares returned pointers as well as texts, because the pointer
// tells whether an answer lies in the thread's own area, in the caller's buffer or is the caller's
// prefix itself. Short-lived second threads, joined before the test goes on, show that the report
// text, the last error and the thread id belong to one thread. Error texts are matched at their
// start, up to the colon, since the wording after it comes from the system.
TEST(TaskBase, AssertStrKeepsAtMost255CharactersInOneAreaPerThread) {
  std::string long300(300, 'x');
  // Index 254 is the last of 255 kept characters, so the mark shows that the cut falls right
  // behind it.
  long300[254] = 'E';
  const char *text = nox_AssertStr("%s", long300.c_str());
  EXPECT_EQ(std::strlen(text), 255u);
  EXPECT_EQ(text[254], 'E');

  const char *again = nox_AssertStr("%d-%s", 42, "ok");
  EXPECT_EQ(again, text) << "the thread's one area, no allocation";
  EXPECT_STREQ(again, "42-ok");

  // Another thread's text neither moves nor overwrites this thread's.
  const char *other = nullptr;
  std::string otherText;
  std::thread([&] {
    other = nox_AssertStr("thread %s", "two");
    // Copied while the thread still runs; after the join the pointer is only compared, not read.
    otherText = other;
  }).join();
  EXPECT_NE(other, text);
  EXPECT_EQ(otherText, "thread two");
  EXPECT_STREQ(text, "42-ok");

  EXPECT_STREQ(nox_AssertStr("%s", ""), "");
}

TEST(TaskBase, OsErrTextExWritesPrefixCodeAndTheSystemsTextWithoutItsLineEnd) {
  char buffer[100];
  const char *text = nox_OsErrTextEx(5, "P", buffer, sizeof buffer);
  ASSERT_EQ(text, buffer);
  std::string s(text);
  EXPECT_EQ(s.rfind("Pcode 5:", 0), 0u) << s;
  EXPECT_EQ(s.find('\r'), std::string::npos) << s;
  EXPECT_EQ(s.find('\n'), std::string::npos) << s;
#if __has_include("winbase.h")
  EXPECT_GT(s.size(), std::strlen("Pcode 5:")) << "the system's text follows the colon";
#endif
}

TEST(TaskBase, OsErrTextExAnswersThePrefixWhenTheFirstPartDoesNotFit) {
  // The first part needs the prefix length plus 7 for "code 5:" plus 1 for the NUL: "abc" needs 3
  // + 7 + 1 = 11.
  struct Case {
    const char *prefix;
    int size;
    bool fits;
  } cases[] = {
      {"0123456789", 8, false}, {"abc", 10, false},  // "abccode 5:" is 10 characters: no room for the NUL
      {"abc", 11, true},        {"", 8, true},       // "code 5:" and its NUL
      {"", 7, false},
  };
  for (const Case &c : cases) {
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    const char *text = nox_OsErrTextEx(5, c.prefix, buffer, c.size);
    std::string expected = std::string(c.prefix) + "code 5:";
    SCOPED_TRACE(std::string(c.prefix) + " in " + std::to_string(c.size));
    if (c.fits) {
      ASSERT_EQ(text, buffer);
      EXPECT_EQ(std::string(text).rfind(expected, 0), 0u) << text;
      EXPECT_LT(std::strlen(text), static_cast<size_t>(c.size));
    } else {
      // Compares addresses, not characters: the caller's own prefix pointer comes back.
      EXPECT_EQ(text, c.prefix);
    }
  }
}

TEST(TaskBase, OsErrTextExPrintsTheCodeAsASigned32BitNumber) {
  char buffer[200];
  // 0x80070005 is 2147942405 unsigned; less 2^32 that is -2147024891.
  std::string s = nox_OsErrTextEx(0x80070005u, "", buffer, sizeof buffer);
  EXPECT_EQ(s.rfind("code -2147024891:", 0), 0u) << s;
}

TEST(TaskBase, OsErrTextTakesTheThreadsLastError) {
  char buffer[100];
  SetLastError(2);
  std::string s = nox_OsErrText("open: ", sizeof buffer, buffer);
  EXPECT_EQ(s.rfind("open: code 2:", 0), 0u) << s;
  std::thread([] {
    char own[100];
    SetLastError(5);
    std::string t = nox_OsErrText("", sizeof own, own);
    EXPECT_EQ(t.rfind("code 5:", 0), 0u) << t;
  }).join();
}

TEST(TaskBase, IdsAreTheSystemsAndDifferPerThread) {
  EXPECT_EQ(nox_GetCurrentProcessID(), GetCurrentProcessId());
  uint32_t mine = nox_GetCurrentThreadID();
  EXPECT_EQ(mine, GetCurrentThreadId());
  EXPECT_NE(mine, 0u);
  uint32_t other = 0;
  // The calling thread is still alive here, so the system cannot give its id to the new one.
  std::thread([&] { other = nox_GetCurrentThreadID(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(TaskBase, SleepWaitsAtLeastAsLongAsAsked) {
  auto start = std::chrono::steady_clock::now();
  nox_TaskSleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  nox_TaskSleep(0);  // yields and returns
}

}  // namespace
