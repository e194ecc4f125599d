// The system's processors, CPUID through the intrinsics, and the processor override that test
// children use.
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "intrin.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

// Runs a child with W32_CPU_COUNT (and W32_CPU_MASK) set; its exit code.
DWORD RunWithCpus(const char* count, const char* mask, const std::string& child, const std::vector<std::string>& args) {
    setenv("W32_CPU_COUNT", count, 1);
    if (mask != nullptr) setenv("W32_CPU_MASK", mask, 1);
    TestSupport::Child c(child, args);
    unsetenv("W32_CPU_COUNT");
    unsetenv("W32_CPU_MASK");
    return c.End();
}

}  // namespace

TEST_CHILD(sysinfo_override) {
    // args: count, expected process mask (hex)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    DWORD count = static_cast<DWORD>(std::stoul(args.at(0)));
    uint64_t expectedProcess = std::stoull(args.at(1), nullptr, 16);
    uint64_t all = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    if (info.dwNumberOfProcessors != count) return 1;
    if (info.dwActiveProcessorMask != all) return 2;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 3;
    if (system != all || process != expectedProcess) return 4;
    int r[4];
    __cpuid(r, 1);
    if (r[3] & (1 << 28)) return 5;  // no hyper-threading shown
    if (((r[1] >> 16) & 0xFF) != static_cast<int>(count & 0xFF)) return 6;
    return 0;
}

// The processors this test program may run on, as it was started (taskset, a container's set of
// processors, or the whole machine): taken before any test changes the affinity.
static const cpu_set_t kStartingSet = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
}();

TEST(SysInfo, ProcessorsAreThoseTheProcessStartedOn) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_NE(info.wProcessorLevel, 0);
    uint64_t starting = 0;
    for (int k = 0; k < 64; ++k)
        if (CPU_ISSET(k, &kStartingSet)) starting |= uint64_t(1) << k;
    EXPECT_EQ(static_cast<uint64_t>(info.dwActiveProcessorMask), starting);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(__builtin_popcountll(starting)));
    EXPECT_GT(info.dwPageSize, 0u);
}

TEST(SysInfo, CpuidThroughTheIntrinsics) {
    int r[4];
    __cpuid(r, 0);
    EXPECT_GE(r[0], 1);  // the highest leaf
    char vendor[13] = {};
    memcpy(vendor, &r[1], 4);
    memcpy(vendor + 4, &r[3], 4);
    memcpy(vendor + 8, &r[2], 4);
    EXPECT_GT(strlen(vendor), 0u);
    unsigned long long a = __rdtsc(), b = __rdtsc();
    EXPECT_GE(b, a);
}

TEST(SysInfo, OverrideInChildren) {
    EXPECT_EQ(RunWithCpus("4", nullptr, "sysinfo_override", {"4", "f"}), 0u);
    EXPECT_EQ(RunWithCpus("40", nullptr, "sysinfo_override", {"40", "ffffffffff"}), 0u);
    EXPECT_EQ(RunWithCpus("64", nullptr, "sysinfo_override", {"64", "ffffffffffffffff"}), 0u);
    EXPECT_EQ(RunWithCpus("8", "f0", "sysinfo_override", {"8", "f0"}), 0u);
    // Out of range: no override at all.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::string real = std::to_string(info.dwNumberOfProcessors);
    char mask[32];
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    snprintf(mask, sizeof mask, "%llx", static_cast<unsigned long long>(process));
    if (info.dwNumberOfProcessors < 64 && system == ((uint64_t(1) << info.dwNumberOfProcessors) - 1)) {
        setenv("W32_CPU_COUNT", "65", 1);
        TestSupport::Child c("sysinfo_override", {real, mask});
        unsetenv("W32_CPU_COUNT");
        DWORD code = c.End();
        EXPECT_TRUE(code == 0u || code == 5u || code == 6u) << code;  // the real machine's answers
    }
}
