// Threads for the support library's tasks: the run time's start and end, suspension, forced
// end, priorities, opening by id, and thread-local slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "win32.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace std::chrono_literals;

// A worker that counts as long as it runs: held, it stops counting.
struct Counter {
    std::atomic<uint64_t> count{0};
    std::atomic<bool> stop{false};
    std::atomic<DWORD> tid{0};
};

DWORD WINAPI Count(LPVOID arg) {
    auto* c = static_cast<Counter*>(arg);
    c->tid = GetCurrentThreadId();
    while (!c->stop.load()) c->count.fetch_add(1);
    return 0;
}

// Whether the counter stands still over a while (a held thread).
bool StandsStill(const Counter& c) {
    const uint64_t before = c.count.load();
    std::this_thread::sleep_for(50ms);
    return c.count.load() == before;
}

// Whether the counter moves on (a running thread), given the time to, however busy the machine.
bool MovesOn(const Counter& c) {
    const uint64_t before = c.count.load();
    for (int i = 0; i < 10000; ++i) {
        if (c.count.load() != before) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

void WaitUntilCounting(const Counter& c) {
    for (int i = 0; i < 2000 && c.count.load() == 0; ++i) std::this_thread::sleep_for(1ms);
}

// Whether this process still has a kernel thread of that id.
bool TaskExists(DWORD tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

int NiceOf(DWORD tid) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : 99;
}

TEST(Threads, BeginthreadexStartsSuspendedAndEndthreadexEndsWithItsCode) {
    struct State {
        std::atomic<int> ran{0};
        std::atomic<int> destroyed{0};
    } state;
    struct Local {
        std::atomic<int>* destroyed;
        ~Local() { destroyed->fetch_add(1); }
    };
    auto body = [](void* arg) -> unsigned {
        auto* s = static_cast<State*>(arg);
        s->ran = 1;
        Local local{&s->destroyed};
        // Straight back to the thread's start: the frames in between are left as they are.
        _endthreadex(42);
    };
    unsigned id = 0;
    const uintptr_t h = _beginthreadex(nullptr, 0, body, &state, CREATE_SUSPENDED, &id);
    ASSERT_NE(h, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(h);
    EXPECT_NE(id, 0u);
    // Held at its start, a second suspension counts too.
    EXPECT_EQ(SuspendThread(thread), 1u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(state.ran.load(), 0);
    EXPECT_EQ(ResumeThread(thread), 2u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(state.ran.load(), 0);
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(state.ran.load(), 1);
    EXPECT_EQ(state.destroyed.load(), 0);
    CloseHandle(thread);

    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Threads, SuspendHoldsARunningThreadUntilEveryResume) {
    Counter c;
    HANDLE h = CreateThread(nullptr, 0, Count, &c, 0, nullptr);
    ASSERT_NE(h, nullptr);
    WaitUntilCounting(c);
    EXPECT_TRUE(MovesOn(c));

    EXPECT_EQ(SuspendThread(h), 0u);
    EXPECT_TRUE(StandsStill(c));
    EXPECT_EQ(SuspendThread(h), 1u);
    EXPECT_EQ(ResumeThread(h), 2u);
    EXPECT_TRUE(StandsStill(c));
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_TRUE(MovesOn(c));
    EXPECT_EQ(ResumeThread(h), 0u);  // not held: nothing to do

    c.stop = true;
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    // An ended thread cannot be held.
    EXPECT_EQ(SuspendThread(h), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(h);
}

TEST(Threads, AThreadHoldsItselfUntilAnotherResumesIt) {
    struct State {
        std::atomic<int> step{0};
    } state;
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            auto* s = static_cast<State*>(arg);
            s->step = 1;
            const DWORD previous = SuspendThread(GetCurrentThread());
            s->step = 2;
            return previous;
        },
        &state, 0, nullptr);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 2000 && state.step.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(state.step.load(), 1);
    EXPECT_EQ(ResumeThread(h), 1u);
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(state.step.load(), 2);
    DWORD code = 99;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(h);
}

TEST(Threads, TerminateEndsAThreadWhereverItIs) {
    // Waiting on an event that nobody sets, holding a kernel mutex: the mutex is abandoned.
    struct State {
        HANDLE never;
        HANDLE mutex;
        std::atomic<int> owning{0};
    } state{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateMutexW(nullptr, FALSE, nullptr)};
    ASSERT_TRUE(state.never && state.mutex);
    DWORD blockedTid = 0;
    HANDLE blocked = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            auto* s = static_cast<State*>(arg);
            WaitForSingleObject(s->mutex, INFINITE);
            s->owning = 1;
            WaitForSingleObject(s->never, INFINITE);
            return 1;
        },
        &state, 0, &blockedTid);
    ASSERT_NE(blocked, nullptr);
    for (int i = 0; i < 2000 && state.owning.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(TerminateThread(blocked, 77));
    // Ended means gone: the kernel thread too, before its handle is signalled.
    EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(TaskExists(blockedTid));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(blocked, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(WaitForSingleObject(state.mutex, 5000), WAIT_ABANDONED);
    ReleaseMutex(state.mutex);

    // A held thread ends too.
    Counter c;
    HANDLE held = CreateThread(nullptr, 0, Count, &c, 0, nullptr);
    ASSERT_NE(held, nullptr);
    WaitUntilCounting(c);
    EXPECT_EQ(SuspendThread(held), 0u);
    EXPECT_TRUE(TerminateThread(held, 5));
    EXPECT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(TaskExists(c.tid.load()));
    EXPECT_TRUE(StandsStill(c));

    // A thread still at its start never runs.
    std::atomic<int> ran{0};
    HANDLE unstarted = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            static_cast<std::atomic<int>*>(arg)->store(1);
            return 0;
        },
        &ran, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(unstarted, nullptr);
    EXPECT_TRUE(TerminateThread(unstarted, 6));
    EXPECT_EQ(WaitForSingleObject(unstarted, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(unstarted), 0u);
    GetExitCodeThread(unstarted, &code);
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(ran.load(), 0);

    // A thread that ends itself.
    HANDLE self = CreateThread(
        nullptr, 0,
        [](LPVOID arg) -> DWORD {
            TerminateThread(GetCurrentThread(), 9);
            static_cast<std::atomic<int>*>(arg)->store(2);
            return 0;
        },
        &ran, 0, nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(WaitForSingleObject(self, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(self, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(ran.load(), 0);

    for (HANDLE h : {blocked, held, unstarted, self, state.never, state.mutex}) CloseHandle(h);
}

// Bodies of threads that own a block only their frames point to, for the leak check below.
struct Owner {
    HANDLE never;
    std::atomic<DWORD> tid{0};
    std::atomic<uint64_t> count{0};
};
constexpr size_t kOwned = 3000;

DWORD WINAPI OwnAndSpin(LPVOID arg) {
    auto* s = static_cast<Owner*>(arg);
    std::string owned(kOwned, 'r');
    s->tid = GetCurrentThreadId();
    for (;;) s->count.fetch_add(static_cast<uint64_t>(owned[s->count.load() % kOwned]));
}

DWORD WINAPI OwnAndWait(LPVOID arg) {
    auto* s = static_cast<Owner*>(arg);
    std::string owned(kOwned, 'w');
    s->tid = GetCurrentThreadId();
    WaitForSingleObject(s->never, INFINITE);
    return static_cast<DWORD>(owned.size());
}

DWORD WINAPI OwnAndEndItself(LPVOID arg) {
    auto* s = static_cast<Owner*>(arg);
    std::string owned(kOwned, 's');
    s->tid = GetCurrentThreadId();
    TerminateThread(GetCurrentThread(), 3);
    return static_cast<DWORD>(owned.size());
}

// What the frames of a thread ended by TerminateThread hold stays allocated, as on Windows, and
// is no leak: the sanitizer build's leak check finds nothing, wherever the thread was stopped.
TEST(Threads, WhatAnEndedThreadsFramesHoldIsNoLeak) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak check is the sanitizer build's";
#endif
    enum class Ending { Ended, HeldThenEnded, EndsItself, OpenedThenEnded };
    const struct {
        const char* place;
        LPTHREAD_START_ROUTINE body;
        Ending ending;
    } cases[] = {
        {"running", OwnAndSpin, Ending::Ended},
        {"held", OwnAndSpin, Ending::HeldThenEnded},
        {"waiting", OwnAndWait, Ending::Ended},
        {"ending itself", OwnAndEndItself, Ending::EndsItself},
        {"started by another library", OwnAndSpin, Ending::OpenedThenEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        Owner owner{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        ASSERT_NE(owner.never, nullptr);
        HANDLE h = nullptr;
        if (c.ending == Ending::OpenedThenEnded) {
            std::thread(c.body, &owner).detach();
        } else {
            h = CreateThread(nullptr, 0, c.body, &owner, 0, nullptr);
            ASSERT_NE(h, nullptr);
        }
        for (int i = 0; i < 10000 && owner.tid.load() == 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_NE(owner.tid.load(), 0u);
        if (c.ending == Ending::OpenedThenEnded) {
            h = OpenThread(THREAD_TERMINATE, FALSE, owner.tid.load());
            ASSERT_NE(h, nullptr);
        }
        if (c.ending == Ending::HeldThenEnded) {
            EXPECT_EQ(SuspendThread(h), 0u);
        }
        if (c.ending == Ending::EndsItself) {
            EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
        } else {
            EXPECT_TRUE(TerminateThread(h, 3));
            EXPECT_FALSE(TaskExists(owner.tid.load()));
        }
        CloseHandle(h);
        CloseHandle(owner.never);
    }
#if defined(__SANITIZE_ADDRESS__)
    // A report names the block of each place (allocated in its body) that it found unreachable.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Threads, PrioritiesAreKeptAndAppliedAsNiceWhereAllowed) {
    Counter c;
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, Count, &c, CREATE_SUSPENDED, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    // From the top down, each step after the first lowers the nice value, which is always allowed;
    // a raise applies only where the process may raise, and succeeds either way.
    const int base = NiceOf(GetCurrentProcessId());
    const struct {
        int priority;
        int niceOffset;
    } levels[] = {{THREAD_PRIORITY_TIME_CRITICAL, -20}, {THREAD_PRIORITY_HIGHEST, -10},
                  {THREAD_PRIORITY_ABOVE_NORMAL, -5},   {THREAD_PRIORITY_NORMAL, 0},
                  {THREAD_PRIORITY_BELOW_NORMAL, 5},    {THREAD_PRIORITY_LOWEST, 10},
                  {THREAD_PRIORITY_IDLE, 19}};
    for (const auto& l : levels) {
        const int before = NiceOf(tid);
        const int expected = std::clamp(base + l.niceOffset, -20, 19);
        EXPECT_TRUE(SetThreadPriority(h, l.priority)) << l.priority;
        EXPECT_EQ(GetThreadPriority(h), l.priority);
        const int now = NiceOf(tid);
        EXPECT_TRUE(now == expected || (expected < before && now == before))
            << l.priority << ": nice " << now << ", before " << before << ", expected " << expected;
    }
    for (int bad : {-16, -3, 3, 14, 16}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(h, bad)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    ResumeThread(h);
    c.stop = true;
    WaitForSingleObject(h, 10000);
    CloseHandle(h);

    // The calling thread through its pseudo handle; a thread it starts is normal again.
    std::thread([] {
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
        HANDLE child = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return static_cast<DWORD>(GetThreadPriority(GetCurrentThread())); },
            nullptr, 0, nullptr);
        WaitForSingleObject(child, 10000);
        DWORD code = 99;
        GetExitCodeThread(child, &code);
        EXPECT_EQ(code, DWORD(THREAD_PRIORITY_NORMAL));
        CloseHandle(child);
    }).join();
}

TEST(Threads, OpenThreadByIdServesThreadsOfEveryOrigin) {
    // A thread of CreateThread: the opened handle waits and reads the exit code like the first.
    HANDLE first = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 12; }, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(first, nullptr);
    DWORD tid = 0;
    {
        // The id of a suspended thread is known from the start.
        HANDLE probe = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, &tid);
        HANDLE opened = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, tid);
        ASSERT_NE(opened, nullptr);
        // Only the rights asked for.
        EXPECT_EQ(ResumeThread(opened), static_cast<DWORD>(-1));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        ResumeThread(probe);
        EXPECT_EQ(WaitForSingleObject(opened, 10000), WAIT_OBJECT_0);
        DWORD code = 99;
        EXPECT_TRUE(GetExitCodeThread(opened, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(opened);
        CloseHandle(probe);
    }
    ResumeThread(first);
    WaitForSingleObject(first, 10000);
    CloseHandle(first);

    // A thread the substitute did not start: held, prioritised, but not waited on.
    Counter c;
    std::thread other([&c] { Count(&c); });
    WaitUntilCounting(c);
    HANDLE h = OpenThread(THREAD_ALL_ACCESS, FALSE, c.tid.load());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(SuspendThread(h), 0u);
    EXPECT_TRUE(StandsStill(c));
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_TRUE(MovesOn(c));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    c.stop = true;
    other.join();
    CloseHandle(h);

    SetLastError(0);
    EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Another process's thread (the parent's) is not opened.
    EXPECT_EQ(OpenThread(THREAD_ALL_ACCESS, FALSE, static_cast<DWORD>(getppid())), nullptr);
}

TEST(Tls, SlotsAreNullInEveryThreadAndKeepEachThreadsValue) {
    const DWORD a = TlsAlloc(), b = TlsAlloc();
    ASSERT_NE(a, TLS_OUT_OF_INDEXES);
    ASSERT_NE(b, TLS_OUT_OF_INDEXES);
    EXPECT_NE(a, b);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(TlsGetValue(a), nullptr);
    // A null value read successfully says so.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    int mine = 1, theirs = 2;
    EXPECT_TRUE(TlsSetValue(a, &mine));
    std::thread([&] {
        EXPECT_EQ(TlsGetValue(a), nullptr);
        EXPECT_TRUE(TlsSetValue(a, &theirs));
        EXPECT_EQ(TlsGetValue(a), &theirs);
        EXPECT_EQ(TlsGetValue(b), nullptr);
    }).join();
    EXPECT_EQ(TlsGetValue(a), &mine);
    EXPECT_EQ(TlsGetValue(b), nullptr);

    EXPECT_TRUE(TlsFree(a));
    EXPECT_EQ(TlsGetValue(a), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(TlsSetValue(a, &mine));
    EXPECT_FALSE(TlsFree(a));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(TlsGetValue(TLS_OUT_OF_INDEXES), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // A slot made again reads null where the freed one held a value.
    const DWORD again = TlsAlloc();
    ASSERT_NE(again, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(TlsGetValue(again), nullptr);
    EXPECT_TRUE(TlsFree(again));
    EXPECT_TRUE(TlsFree(b));
}

}  // namespace
