// The cases of ipp_bench. A file adds a case with
//     IPP_BENCH(Name, "what it times") { ... }
// and main runs every case once (or, given arguments, the cases whose names contain one of
// them), each printing its own lines. Timings are medians over repeated rounds.
//
// A case that needs a fresh process starts ipp_bench again with IPP_BENCH_HELPER naming a
// helper (IPP_BENCH_HELPER(Name) { ... }); that process runs the helper alone and ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Bench {

using Case = void (*)();

inline std::vector<std::pair<std::string, Case>>& Cases()
{
    static std::vector<std::pair<std::string, Case>> cases;
    return cases;
}

inline std::map<std::string, std::string>& Descriptions()
{
    static std::map<std::string, std::string> descriptions;
    return descriptions;
}

inline std::map<std::string, Case>& Helpers()
{
    static std::map<std::string, Case> helpers;
    return helpers;
}

struct Registration {
    Registration(const char* name, const char* description, Case run)
    {
        Cases().emplace_back(name, run);
        Descriptions()[name] = description;
    }
};

struct HelperRegistration {
    HelperRegistration(const char* name, Case run) { Helpers()[name] = run; }
};

// True when this process was started to run one helper, which has then run.
inline bool RunHelperMode(int, char**)
{
    const char* name = std::getenv("IPP_BENCH_HELPER");
    if (!name)
        return false;
    const auto helper = Helpers().find(name);
    if (helper == Helpers().end()) {
        std::fprintf(stderr, "ipp_bench: no helper %s\n", name);
        std::exit(2);
    }
    helper->second();
    return true;
}

// Median seconds of one call of work, over rounds of about roundSeconds each.
inline double SecondsPerCall(const std::function<void()>& work, double roundSeconds = 0.1, int rounds = 9)
{
    using Clock = std::chrono::steady_clock;
    long calls = 1;
    for (;;) { // size a round
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i)
            work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= roundSeconds / 4)
            break;
        calls *= 2;
    }
    calls = std::max(1L, static_cast<long>(calls * 4));
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i)
            work();
        perCall.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

// Median seconds of one call of each of two pieces of work, measured in alternating rounds
// of about roundSeconds each, so that a change of machine load hits both alike.
inline std::pair<double, double> CompareSecondsPerCall(const std::function<void()>& first,
                                                const std::function<void()>& second,
                                                double roundSeconds = 0.05, int rounds = 15)
{
    using Clock = std::chrono::steady_clock;
    auto callsPerRound = [roundSeconds](const std::function<void()>& work) {
        long calls = 1;
        for (;;) {
            const auto start = Clock::now();
            for (long i = 0; i < calls; ++i)
                work();
            if (std::chrono::duration<double>(Clock::now() - start).count() >= roundSeconds / 4)
                return calls * 4;
            calls *= 2;
        }
    };
    const long firstCalls = callsPerRound(first);
    const long secondCalls = callsPerRound(second);
    auto round = [](const std::function<void()>& work, long calls) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i)
            work();
        return std::chrono::duration<double>(Clock::now() - start).count() / calls;
    };
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(round(first, firstCalls));
        b.push_back(round(second, secondCalls));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// "what: ours 12.3 us, libcups 45.6 us, ratio 0.27 (goal <= 0.5: met)"
inline void PrintRatio(const char* what, double ours, double theirs, const char* goalText, bool met)
{
    std::printf("%-40s ours %10.2f us  libcups %10.2f us  ratio %5.2f  (goal %s: %s)\n", what, ours * 1e6,
                theirs * 1e6, ours / theirs, goalText, met ? "met" : "NOT met");
    std::fflush(stdout);
}

} // namespace Bench

#define IPP_BENCH(name, description)                                              \
    static void name();                                                          \
    static const Bench::Registration name##Registration(#name, description, name); \
    static void name()

#define IPP_BENCH_HELPER(name)                                                \
    static void name();                                                       \
    static const Bench::HelperRegistration name##Registration(#name, name);   \
    static void name()
