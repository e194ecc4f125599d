// Critical sections, the narrow names of kernel objects, interlocked operations, LocalAlloc and
// SignalObjectAndWait.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using w32test::UniqueName;
using w32test::Wide;

namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

TEST(CriticalSection, HolderEntersAgainOthersWaitUntilTheLastLeave) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    EXPECT_EQ(cs.RecursionCount, 3);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();

    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        EnterCriticalSection(&cs);
        entered = true;
        LeaveCriticalSection(&cs);
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(entered);
    LeaveCriticalSection(&cs);
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(cs.OwningThread, 0u);
    // A leave by a thread that does not hold it changes nothing.
    EnterCriticalSection(&cs);
    std::thread([&] { LeaveCriticalSection(&cs); }).join();
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SixteenThreadsKeepACountExact) {
    for (DWORD spin : {0u, 4000u}) {
        SCOPED_TRACE(spin);
        CRITICAL_SECTION cs;
        ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, spin));
        long counter = 0;
        std::vector<std::thread> pool;
        for (int i = 0; i < kThreads; ++i)
            pool.emplace_back([&] {
                for (int r = 0; r < 5000; ++r) {
                    EnterCriticalSection(&cs);
                    EnterCriticalSection(&cs);
                    long seen = counter;
                    if (r % 128 == 0) std::this_thread::yield();
                    counter = seen + 1;
                    LeaveCriticalSection(&cs);
                    LeaveCriticalSection(&cs);
                }
            });
        for (auto& t : pool) t.join();
        EXPECT_EQ(counter, long{kThreads} * 5000);
        DeleteCriticalSection(&cs);
    }
}

TEST(SyncAnsi, NarrowNamesAreTheWideNames) {
    // UTF-8 on one side, UTF-16 on the other: the same object.
    const std::string stem = UniqueName("ansi-\xC3\xA9t\xC3\xA9");
    struct Case {
        const char* kind;
        HANDLE (*narrow)(const char*);
        HANDLE (*wide)(const std::u16string&);
    } cases[] = {
        {"event", [](const char* n) { return CreateEventA(nullptr, TRUE, FALSE, n); },
         [](const std::u16string& n) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, n.c_str()); }},
        {"mutex", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); },
         [](const std::u16string& n) { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, n.c_str()); }},
        {"semaphore", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 5, n); },
         [](const std::u16string& n) { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, n.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = stem + "-" + c.kind;
        HANDLE a = c.narrow(name.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
        HANDLE w = c.wide(Wide(name));
        ASSERT_NE(w, nullptr) << GetLastError();
        // A second narrow create finds it.
        HANDLE again = c.narrow(name.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        CloseHandle(again);
        CloseHandle(w);
        CloseHandle(a);
    }
    // A signal through the narrow handle is seen through the wide one.
    const std::string name = stem + "-signal";
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + name).c_str());
    HANDLE w = OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_OBJECT_0);
    CloseHandle(w);
    CloseHandle(a);
}

TEST(SyncAnsi, UnnamedAndBadNames) {
    HANDLE unnamed[] = {CreateEventA(nullptr, FALSE, TRUE, nullptr), CreateMutexA(nullptr, TRUE, ""),
                        CreateSemaphoreA(nullptr, 1, 1, nullptr)};
    for (HANDLE h : unnamed) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "bad-\xC3"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "a\\b"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_PATHNAME));
}

TEST(Interlocked, OperationsAnswerAsDocumented) {
    LONG volatile v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 4), 5);  // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 5), 5);
    EXPECT_EQ(v, 7);

    int a = 0, b = 0;
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, nullptr), &b);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
    EXPECT_EQ(p, &a);
}

TEST(Interlocked, SixteenThreadsLoseNoUpdate) {
    LONG volatile count = 0, added = 0;
    std::vector<std::thread> pool;
    for (int i = 0; i < kThreads; ++i)
        pool.emplace_back([&] {
            for (int r = 0; r < 10000; ++r) {
                InterlockedIncrement(&count);
                InterlockedExchangeAdd(&added, 3);
                // A compare-exchange loop, as callers build their own operations.
                LONG seen;
                do {
                    seen = count;
                } while (InterlockedCompareExchange(&count, seen - 1, seen) != seen);
            }
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(added, 3 * kThreads * 10000);
}

TEST(LocalMemory, FixedBlocksZeroedOnRequest) {
    auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 4096));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    std::memset(zeroed, 0xAB, 4096);
    EXPECT_EQ(LocalFree(zeroed), nullptr);
    HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(LocalFree(empty), nullptr);
    EXPECT_EQ(LocalAlloc(0x0002 /* movable */, 16), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_T(-1) / 2), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(SignalObjectAndWait, ReleasesThenWaits) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The mutex is let go of even when the wait times out.
    EXPECT_EQ(SignalObjectAndWait(mutex, event, 20, FALSE), WAIT_TIMEOUT);
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(mutex);
    }).join();
    // A set that comes between the release and the wait is not lost.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    SetEvent(event);
    EXPECT_EQ(SignalObjectAndWait(mutex, event, 0, FALSE), WAIT_OBJECT_0);
    // Signalling an event or a semaphore, and a signal that fails.
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    EXPECT_EQ(SignalObjectAndWait(other, other, 0, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(SignalObjectAndWait(sem, sem, 0, FALSE), WAIT_OBJECT_0);
    EXPECT_EQ(SignalObjectAndWait(mutex, event, 0, FALSE), WAIT_FAILED);  // not held
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    EXPECT_EQ(SignalObjectAndWait(nullptr, event, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    for (HANDLE h : {mutex, event, other, sem}) CloseHandle(h);
}

}  // namespace
