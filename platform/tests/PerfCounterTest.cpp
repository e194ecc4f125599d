// The performance counter: nanoseconds of the monotonic clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "profileapi.h"
#include "win32.h"

TEST(PerfCounter, CountsNanosecondsForwards) {
    LARGE_INTEGER frequency{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    // Read after the first count, while the closing clock read follows the second, so only the
    // short gap before this line can make the count exceed elapsed; the extra millisecond allows
    // for it.
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(b.QuadPart - a.QuadPart, 20000000LL);
    EXPECT_LE(b.QuadPart - a.QuadPart, elapsed + 1000000LL);
    LONGLONG last = 0;
    for (int i = 0; i < 100000; ++i) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Equal readings pass, as two calls may fall on the same nanosecond; only a step back
        // fails.
        ASSERT_GE(now.QuadPart, last);
        last = now.QuadPart;
    }
    // Cleared so that the code read below must come from the failing call.
    SetLastError(0);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}
