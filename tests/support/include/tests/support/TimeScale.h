// How much longer than normal the time limits of tests are. A limit in a test bounds a wait for a
// condition that normally comes at once; under the sanitizers everything runs several times
// slower, so their build sets W32_TEST_TIME_SCALE in the tests' environment and limits taken
// through Scaled() grow by it. Without it (any normal run) the scale is 1.
#pragma once

#include <chrono>
#include <cstdlib>

namespace TestSupport {

inline int TimeScale() {
    static const int scale = [] {
        const char* text = std::getenv("W32_TEST_TIME_SCALE");
        const long n = text ? std::strtol(text, nullptr, 10) : 1;
        return n < 1 ? 1 : n > 100 ? 100 : static_cast<int>(n);
    }();
    return scale;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit) {
    return limit * TimeScale();
}

// A count of tries (each a fixed pause apart) or a limit in milliseconds.
inline int Scaled(int limit) {
    return limit * TimeScale();
}

}  // namespace TestSupport
