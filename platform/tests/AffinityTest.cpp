// Affinity masks over the scheduler's CPU sets: the process's mask moves every thread, a
// thread's mask stays within the process's, and the override keeps masks without the scheduler.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

uint64_t SchedMask(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0) return 0;
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        if (CPU_ISSET(k, &set)) m |= uint64_t(1) << k;
    return m;
}

}  // namespace

// In a child of its own, so that the test program's threads stay where they are.
TEST_CHILD(affinity_real) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    if (process == 0 || (process & ~system) != 0) return 2;
    if (process != (SchedMask(0) & system)) return 3;
    uint64_t lowest = process & (~process + 1);
    // Another thread of the process, started before the process mask changes.
    std::atomic<pid_t> otherTid{0};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        otherTid = static_cast<pid_t>(gettid());
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (otherTid == 0) std::this_thread::yield();
    if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) return 4;
    if (SchedMask(0) != lowest || SchedMask(otherTid) != lowest) return 5;
    DWORD_PTR now = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &now, &system);
    if (now != lowest) return 6;
    // Back to the whole mask; a thread narrows within it and gets its previous mask back.
    if (!SetProcessAffinityMask(GetCurrentProcess(), process)) return 7;
    if (SchedMask(otherTid) != process) return 8;
    if (SetThreadAffinityMask(GetCurrentThread(), lowest) != process) return 9;
    if (SchedMask(0) != lowest || sched_getcpu() != __builtin_ctzll(lowest)) return 10;
    if (SetThreadAffinityMask(GetCurrentThread(), process) != lowest) return 11;
    stop = true;
    other.join();
    // Refusals.
    SetLastError(0);
    if (SetProcessAffinityMask(GetCurrentProcess(), 0) || GetLastError() != ERROR_INVALID_PARAMETER) return 12;
    if (~system != 0 && (SetProcessAffinityMask(GetCurrentProcess(), ~system) || GetLastError() != ERROR_INVALID_PARAMETER))
        return 13;
    if (SetThreadAffinityMask(GetCurrentThread(), 0) != 0) return 14;
    return 0;
}

// With the override: the masks are kept here, a process mask reaches every thread, and a thread
// may not leave the process's mask.
TEST_CHILD(affinity_override) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    if (process != 0xFF || system != 0xFF) return 2;
    if (SetThreadAffinityMask(GetCurrentThread(), 0x2) != 0xFF) return 3;
    DWORD_PTR other = 0;
    std::thread([&] { other = SetThreadAffinityMask(GetCurrentThread(), 0x4); }).join();
    if (other != 0xFF) return 4;  // another thread still has the process's mask
    if (!SetProcessAffinityMask(GetCurrentProcess(), 0x30)) return 5;
    if (SetThreadAffinityMask(GetCurrentThread(), 0x10) != 0x30) return 6;  // moved by the process mask
    SetLastError(0);
    if (SetThreadAffinityMask(GetCurrentThread(), 0x1) != 0 || GetLastError() != ERROR_INVALID_PARAMETER) return 7;
    if (SetProcessAffinityMask(GetCurrentProcess(), 0x100)) return 8;  // beyond the 8 shown
    if (SchedMask(0) == 0x10 && SchedMask(0) != 0) return 9;  // the scheduler was not asked
    return 0;
}

TEST(Affinity, ProcessAndThreadMasks) {
    TestSupport::Child c("affinity_real", {});
    EXPECT_EQ(c.End(), 0u);
}

TEST(Affinity, OverriddenMasks) {
    setenv("W32_CPU_COUNT", "8", 1);
    TestSupport::Child c("affinity_override", {});
    unsetenv("W32_CPU_COUNT");
    EXPECT_EQ(c.End(), 0u);
}

TEST(Affinity, OtherProcessesAndThreadsAreNotSupported) {
    DWORD_PTR p = 0, s = 0;
    SetLastError(0);
    EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(0x1234), &p, &s));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(SetThreadAffinityMask(reinterpret_cast<HANDLE>(0x1234), 1), 0u);
}
