// The run time's 32-bit time calls and the small-block heap threshold.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include <optional>

#include "w32crt.h"
#include "tests/support/ScopedSettings.h"

namespace {

TEST(CrtTime, NowInSecondsAndMilliseconds) {
  const time_t before = time(nullptr);
  struct __timeb32 now = {};
  _ftime32(&now);
  __time32_t seconds = 0;
  EXPECT_EQ(_time32(&seconds), seconds);
  // time() reads the kernel's coarse clock, which may lag the precise one that _ftime32 reads by a
  // tick: the bound after the calls is taken from the precise clock.
  struct timespec precise = {};
  clock_gettime(CLOCK_REALTIME, &precise);
  const time_t after = precise.tv_sec;
  EXPECT_GE(now.time, static_cast<int32_t>(before));
  EXPECT_LE(now.time, static_cast<int32_t>(after));
  EXPECT_LT(now.millitm, 1000);
  EXPECT_TRUE(now.dstflag == 0 || now.dstflag == 1);
  EXPECT_GE(seconds, static_cast<int32_t>(before));
}

TEST(CrtTime, LocalTimeOfA32BitTime) {
  std::optional<TestSupport::ScopedVariable> zone(std::in_place, "TZ", "UTC");
  tzset();
  const __time32_t t = 86400 + 3600 + 61;  // 2 Jan 1970 01:01:01
  struct tm local;
  ASSERT_EQ(_localtime32_s(&local, &t), 0);
  EXPECT_EQ(local.tm_year, 70);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 1);
  EXPECT_EQ(local.tm_min, 1);
  EXPECT_EQ(local.tm_sec, 1);
  const __time32_t negative = -1;
  EXPECT_EQ(_localtime32_s(&local, &negative), EINVAL);
  EXPECT_EQ(local.tm_year, -1);
  EXPECT_EQ(_localtime32_s(&local, nullptr), EINVAL);
  EXPECT_EQ(_localtime32_s(nullptr, &t), EINVAL);
  zone.reset();
  tzset();
}

TEST(CrtTime, NoSmallBlockHeap) {
  EXPECT_EQ(_get_sbh_threshold(), 0u);
  EXPECT_NE(_set_sbh_threshold(0), 0);
  EXPECT_EQ(_set_sbh_threshold(1016), 0);
  EXPECT_EQ(_get_sbh_threshold(), 0u);
}

}  // namespace

namespace {

// The compiler knows strftime as the C library's, without "%#c".
#pragma GCC diagnostic ignored "-Wformat"

TEST(CrtTime, LongDateInFixedEnglish) {
  struct tm t = {};
  t.tm_year = 95;
  t.tm_mon = 2;
  t.tm_mday = 4;
  t.tm_wday = 6;
  t.tm_hour = 12;
  t.tm_min = 1;
  t.tm_sec = 9;
  char text[80];
  ASSERT_GT(strftime(text, sizeof text, "%#c", &t), 0u);
  EXPECT_STREQ(text, "Saturday, March 4, 1995, 12:01:09");
  ASSERT_GT(strftime(text, sizeof text, "[%#c] %Y %%#c", &t), 0u);
  EXPECT_STREQ(text, "[Saturday, March 4, 1995, 12:01:09] 1995 %#c");
  ASSERT_GT(strftime(text, sizeof text, "%Y-%m-%d", &t), 0u);
  EXPECT_STREQ(text, "1995-03-04") << "other formats are the C library's";
  EXPECT_EQ(strftime(text, 10, "%#c", &t), 0u) << "too long for the buffer";
}

}  // namespace
