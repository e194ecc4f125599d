// The run time's 32-bit time calls and the small-block heap threshold.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "w32crt.h"

namespace {

TEST(CrtTime, NowInSecondsAndMilliseconds) {
  const time_t before = time(nullptr);
  struct __timeb32 now = {};
  _ftime32(&now);
  __time32_t seconds = 0;
  EXPECT_EQ(_time32(&seconds), seconds);
  const time_t after = time(nullptr);
  EXPECT_GE(now.time, static_cast<int32_t>(before));
  EXPECT_LE(now.time, static_cast<int32_t>(after));
  EXPECT_LT(now.millitm, 1000);
  EXPECT_TRUE(now.dstflag == 0 || now.dstflag == 1);
  EXPECT_GE(seconds, static_cast<int32_t>(before));
}

TEST(CrtTime, LocalTimeOfA32BitTime) {
  setenv("TZ", "UTC", 1);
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
  unsetenv("TZ");
  tzset();
}

TEST(CrtTime, NoSmallBlockHeap) {
  EXPECT_EQ(_get_sbh_threshold(), 0u);
  EXPECT_NE(_set_sbh_threshold(0), 0);
  EXPECT_EQ(_set_sbh_threshold(1016), 0);
  EXPECT_EQ(_get_sbh_threshold(), 0u);
}

}  // namespace
