// The substitute's kernel objects against what the standard library gives for the same work,
// each pair alternated over rounds and compared by the median of the per-round ratios (lowest
// and highest round beside it):
//   thread       CreateThread + WaitForSingleObject + CloseHandle against std::thread + join
//                (goal <= 1.5x), and the same started suspended and resumed (goal <= 2x);
//   event        an unnamed event made, set, waited on and closed against a mutex, a condition
//                variable and a flag on the stack (goal <= 10x);
//   pingpong     two unnamed auto-reset events passing the turn between two threads against
//                std::mutex + std::condition_variable (goal: at least 0.8x their rate);
//   named        two named auto-reset events passing the turn between two processes against two
//                pipes doing the same (no goal against the pipes: the rate is compared with that
//                of earlier builds, which it must not fall below).
#include "win32.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "BenchAbout.h"
#include "BenchCommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs ours and theirs in turn, kRounds times each after one warm-up of both, and prints the
// median per-call times and the median ratio ours/theirs with its lowest and highest round.
// `calls` is the number of calls each side makes per round.
void Compare(const char* what, const char* ours, const char* theirs, long calls, const std::function<void()>& oursRound,
             const std::function<void()>& theirsRound, const char* goal, bool rate = false) {
    oursRound();
    theirsRound();
    std::vector<double> a, b, ratios;
    for (int round = 0; round < kRounds; ++round) {
        a.push_back(Seconds(oursRound));
        b.push_back(Seconds(theirsRound));
        ratios.push_back(rate ? b.back() / a.back() : a.back() / b.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ma = median(a), mb = median(b);
    std::printf("%s:\n", what);
    if (rate) {
        std::printf("  %-44s %10.0f/s\n  %-44s %10.0f/s\n", ours, calls / ma, theirs, calls / mb);
        std::printf("  rate ratio %.2fx (lowest %.2fx, highest %.2fx over %d rounds; goal %s)\n", median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    kRounds, goal);
    } else {
        std::printf("  %-44s %10.3f us each\n  %-44s %10.3f us each\n", ours, ma * 1e6 / calls, theirs,
                    mb * 1e6 / calls);
        std::printf("  ratio %.2fx (lowest %.2fx, highest %.2fx over %d rounds; goal %s)\n", median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    kRounds, goal);
    }
}

DWORD WINAPI Nothing(LPVOID) { return 0; }

void Threads(bool suspended) {
    constexpr long kStarts = 2000;
    Compare(suspended ? "thread started suspended, resumed, waited for and closed" : "thread started, waited for and closed",
            suspended ? "CreateThread(SUSPENDED) + ResumeThread + wait" : "CreateThread + WaitForSingleObject + Close",
            "std::thread + join", kStarts,
            [suspended] {
                for (long i = 0; i < kStarts; ++i) {
                    HANDLE t = CreateThread(nullptr, 0, Nothing, nullptr, suspended ? CREATE_SUSPENDED : 0, nullptr);
                    if (suspended) ResumeThread(t);
                    WaitForSingleObject(t, INFINITE);
                    CloseHandle(t);
                }
            },
            [] {
                for (long i = 0; i < kStarts; ++i) std::thread([] {}).join();
            },
            suspended ? "<= 2x" : "<= 1.5x");
}

void Events() {
    constexpr long kCalls = 200000;
    Compare("an unnamed event made, set, waited on and closed", "CreateEvent + SetEvent + Wait + CloseHandle",
            "mutex + condition variable + flag", kCalls,
            [] {
                for (long i = 0; i < kCalls; ++i) {
                    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                    SetEvent(e);
                    WaitForSingleObject(e, INFINITE);
                    CloseHandle(e);
                }
            },
            [] {
                for (long i = 0; i < kCalls; ++i) {
                    std::mutex lock;
                    std::condition_variable changed;
                    bool flag = false;
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        flag = true;
                    }
                    changed.notify_one();
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return flag; });
                }
            },
            "<= 10x");
}

void PingPong() {
    constexpr long kTrips = 50000;
    Compare("ping-pong between two threads", "two unnamed auto-reset events", "std::mutex + std::condition_variable",
            kTrips,
            [] {
                HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                std::thread other([&] {
                    for (long i = 0; i < kTrips; ++i) {
                        WaitForSingleObject(ping, INFINITE);
                        SetEvent(pong);
                    }
                });
                for (long i = 0; i < kTrips; ++i) {
                    SetEvent(ping);
                    WaitForSingleObject(pong, INFINITE);
                }
                other.join();
                CloseHandle(ping);
                CloseHandle(pong);
            },
            [] {
                std::mutex lock;
                std::condition_variable changed;
                int turn = 0;  // 1: the other side's turn
                std::thread other([&] {
                    for (long i = 0; i < kTrips; ++i) {
                        std::unique_lock<std::mutex> hold(lock);
                        changed.wait(hold, [&] { return turn == 1; });
                        turn = 0;
                        changed.notify_all();
                    }
                });
                for (long i = 0; i < kTrips; ++i) {
                    std::unique_lock<std::mutex> hold(lock);
                    turn = 1;
                    changed.notify_all();
                    changed.wait(hold, [&] { return turn == 0; });
                }
                other.join();
            },
            ">= 0.8x", true);
}

void NamedPingPong() {
    constexpr long kTrips = 20000;
    static int round = 0;
    Compare("ping-pong between two processes", "two named auto-reset events", "two pipes", kTrips,
            [] {
                const std::string stem = "w32bench-" + std::to_string(::getpid()) + "-" + std::to_string(++round);
                const std::u16string ping(stem.begin(), stem.end());
                const std::u16string pong = ping + u"-pong";
                HANDLE a = CreateEventW(nullptr, FALSE, FALSE, ping.c_str());
                HANDLE b = CreateEventW(nullptr, FALSE, FALSE, pong.c_str());
                const pid_t child = ::fork();
                if (child == 0) {
                    HANDLE ca = OpenEventW(EVENT_ALL_ACCESS, FALSE, ping.c_str());
                    HANDLE cb = OpenEventW(EVENT_ALL_ACCESS, FALSE, pong.c_str());
                    for (long i = 0; i < kTrips; ++i) {
                        WaitForSingleObject(ca, INFINITE);
                        SetEvent(cb);
                    }
                    ::_exit(0);
                }
                for (long i = 0; i < kTrips; ++i) {
                    SetEvent(a);
                    WaitForSingleObject(b, INFINITE);
                }
                ::waitpid(child, nullptr, 0);
                CloseHandle(a);
                CloseHandle(b);
            },
            [] {
                int there[2], back[2];
                if (::pipe(there) != 0 || ::pipe(back) != 0) return;
                const pid_t child = ::fork();
                char byte = 0;
                if (child == 0) {
                    for (long i = 0; i < kTrips; ++i)
                        if (::read(there[0], &byte, 1) != 1 || ::write(back[1], &byte, 1) != 1) break;
                    ::_exit(0);
                }
                for (long i = 0; i < kTrips; ++i)
                    if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) break;
                ::waitpid(child, nullptr, 0);
                for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
            },
            "not below earlier builds", true);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int code = BenchCommandLine::Check(argc, argv, kBenchAbout, {"thread", "event", "pingpong", "named"}); code >= 0)
        return code;
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "thread") {
        Threads(false);
        Threads(true);
    }
    if (only.empty() || only == "event") Events();
    if (only.empty() || only == "pingpong") PingPong();
    if (only.empty() || only == "named") NamedPingPong();
    return 0;
}
