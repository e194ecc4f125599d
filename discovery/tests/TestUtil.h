// Helpers of the discovery tests: TXT records built from items, bounded waits, and a fixture
// that ends the program when a test hangs.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace DiscoveryTest {

// A TXT record whose items are the given texts, each after its length byte (at most 255).
inline std::string TXT(std::initializer_list<std::string> items) {
    std::string txt;
    for (const std::string& item : items) {
        txt += static_cast<char>(item.size());
        txt += item;
    }
    return txt;
}

// Polls the condition every 10 ms until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every test of such a fixture has a fixed time to end; a hang (a thread that is never woken,
// a join that never returns) ends the program with SIGALRM instead of blocking the run.
class BoundedTest : public ::testing::Test {
protected:
    static constexpr unsigned kLimitSeconds = 90;
    void SetUp() override { ::alarm(kLimitSeconds); }
    void TearDown() override { ::alarm(0); }
};

} // namespace DiscoveryTest
