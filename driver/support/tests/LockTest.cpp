#include "driver/support/AutoMutex.h"
#include "driver/support/RegistryKey.h"
#include "driver/support/Syncher.h"
#include "driver/support/SyncherLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs fn on a thread of its own and tells whether it ended within the time; a thread that did
// not is left behind, so that a broken lock fails the test instead of hanging it.
template <class Fn>
bool EndsWithin(std::chrono::milliseconds limit, Fn fn) {
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        worker.detach();
        return false;
    }
    worker.join();
    return true;
}

// Runs fn on a thread of its own and tells whether it ended before progress stopped: false once
// the count has not moved for the whole stall time. On a busy machine a first-come, first-served
// lock hands over only as fast as the next thread is scheduled, so a bound on the whole run would
// fail a slow but sound lock; a lock that deadlocks stops the count.
template <class Fn>
bool EndsWhileMoving(const std::atomic<long>& progress, std::chrono::milliseconds stall, Fn fn) {
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    std::thread worker(std::move(task));
    long seen = progress.load();
    while (done.wait_for(stall) != std::future_status::ready) {
        const long now = progress.load();
        if (now == seen) {
            worker.detach();
            return false;
        }
        seen = now;
    }
    worker.join();
    return true;
}

std::u16string UniqueName(const char* stem) {
    static int counter = 0;
    std::string name = std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return std::u16string(name.begin(), name.end());
}

// Whether another thread can take the named mutex right now (it gives it back at once).
bool FreeForOthers(const std::u16string& name) {
    bool free = false;
    std::thread probe([&] {
        HANDLE h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
        if (!h) return;
        const DWORD r = WaitForSingleObject(h, 0);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
            free = true;
            ReleaseMutex(h);
        }
        CloseHandle(h);
    });
    probe.join();
    return free;
}

TEST(AutoMutexTest, OutermostUnlockReleases) {
    struct Case {
        int locks;
        int unlocks;
        bool freeAfter;
    };
    const Case cases[] = {{1, 1, true}, {2, 1, false}, {2, 2, true}, {3, 2, false}, {3, 3, true}, {1, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locks << " locks, " << c.unlocks << " unlocks");
        const std::u16string name = UniqueName("automutex");
        AutoMutex mutex(name.c_str());
        EXPECT_EQ(mutex.CreatedNew(), 1u);
        for (int i = 0; i < c.locks; ++i) mutex.Lock();
        EXPECT_TRUE(mutex.IsOwnedByCaller());
        EXPECT_FALSE(FreeForOthers(name));
        for (int i = 0; i < c.unlocks; ++i) mutex.Unlock();
        EXPECT_EQ(FreeForOthers(name), c.freeAfter);
        EXPECT_EQ(mutex.IsOwnedByCaller(), !c.freeAfter);
    }
}

TEST(AutoMutexTest, SecondInstanceOfNameSharesTheMutex) {
    const std::u16string name = UniqueName("shared");
    AutoMutex first(name.c_str());
    AutoMutex second(name.c_str());
    EXPECT_EQ(first.CreatedNew(), 1u);
    EXPECT_EQ(second.CreatedNew(), 0u);

    first.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        second.Lock();
        taken = true;
        second.Unlock();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken);
    first.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(AutoMutexTest, UnlockByAnotherThreadIsIgnored) {
    const std::u16string name = UniqueName("stranger");
    AutoMutex mutex(name.c_str());
    mutex.Lock();
    std::thread([&] { mutex.Unlock(); }).join();
    EXPECT_TRUE(mutex.IsOwnedByCaller());
    EXPECT_FALSE(FreeForOthers(name));
    mutex.Unlock();
    EXPECT_TRUE(FreeForOthers(name));
}

TEST(AutoMutexTest, OwnerThatEndedWithoutUnlockHandsItOver) {
    // Named mutexes live in shared memory, unnamed ones in the process: both hand over.
    const std::u16string name = UniqueName("abandoned");
    for (const WCHAR* mutexName : {name.c_str(), static_cast<const WCHAR*>(nullptr)}) {
        SCOPED_TRACE(mutexName ? "named" : "unnamed");
        AutoMutex mutex(mutexName);
        std::thread([&] { mutex.Lock(); }).join();
        EXPECT_TRUE(EndsWithin(5s, [&] {
            mutex.Lock();
            mutex.Unlock();
        }));
    }
}

TEST(AutoMutexTest, UnnamedMutexNestsAndExcludesOtherThreads) {
    AutoMutex mutex;
    mutex.Lock();
    mutex.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.Lock();
        taken = true;
        mutex.Unlock();
    });
    mutex.Unlock();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken) << "released at the inner unlock";
    EXPECT_TRUE(mutex.IsOwnedByCaller());
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(mutex.IsOwnedByCaller());
}

struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() { ++*deaths; }
    int* deaths;
    long value = 0;
};

TEST(SyncherTest, AcquireLocksTheOwnedObject) {
    int deaths = 0;
    {
        Syncher<Counted> syncher(new Counted(&deaths));
        Counted* object = syncher.Acquire();
        ASSERT_NE(object, nullptr);
        // The owner takes it again without waiting; another thread waits for both releases.
        EXPECT_EQ(syncher.Acquire(), object);
        std::atomic<bool> taken{false};
        std::thread other([&] {
            syncher.Acquire();
            taken = true;
            syncher.Release();
        });
        std::this_thread::sleep_for(50ms);
        syncher.Release();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(taken);
        syncher.Release();
        other.join();
        EXPECT_TRUE(taken);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);

    Syncher<Counted> empty;
    EXPECT_EQ(empty.Acquire(), nullptr);
    empty.Release();
}

TEST(SyncherTest, ThreadsUpdateTheObjectOneAtATime) {
    int deaths = 0;
    Syncher<Counted> syncher(new Counted(&deaths));
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Counted* object = syncher.Acquire();
                const long seen = object->value;
                std::this_thread::yield();
                object->value = seen + 1;
                syncher.Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(syncher.Acquire()->value, kThreads * kRounds);
    syncher.Release();
}

TEST(SyncherLockTest, ExcludesAndLeavesTheWordFree) {
    static SyncherLockWord word;
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<long> entries{0};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SyncherLock lock(&word);
                ++entries;
                if (++inside > 1) overlap = true;
                const long seen = counter;
                if (i % 16 == 0) std::this_thread::yield();
                counter = seen + 1;
                --inside;
            }
        });
    }
    ASSERT_TRUE(EndsWhileMoving(entries, 20s, [&] {
        for (auto& t : threads) t.join();
    }));
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(word.load(), nullptr);
}

TEST(SyncherLockTest, EntersInOrderOfArrival) {
    static SyncherLockWord word;
    constexpr int kWaiters = 6;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    {
        SyncherLock holder(&word);
        for (int i = 0; i < kWaiters; ++i) {
            SyncherLock* before = word.load();
            waiters.emplace_back([&, i] {
                SyncherLock lock(&word);
                order.push_back(i);
            });
            // Start the next one only after this one has queued on the word.
            const auto limit = std::chrono::steady_clock::now() + 5s;
            while (word.load() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            EXPECT_NE(word.load(), before) << "waiter " << i << " did not queue";
        }
    }
    ASSERT_TRUE(EndsWithin(10s, [&] {
        for (auto& t : waiters) t.join();
    }));
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(order, expected);
}

// The framework's lock order: a model's Syncher lock may be held while the model-map
// SyncherLock is taken, never the reverse; the registry mutex is taken only by RegistryKey.
// Threads that follow it never deadlock, however they interleave.
TEST(LockOrderTest, ModelLockThenMapLockAndRegistryKeysRunTogether) {
    static SyncherLockWord mapWord;
    int deaths = 0;
    Syncher<Counted> model(new Counted(&deaths));
    long mapLookups = 0;
    std::atomic<int> registryReads{0};
    std::atomic<long> steps{0};
    constexpr int kRounds = 200;

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Counted* object = model.Acquire();
                {
                    SyncherLock map(&mapWord);
                    ++mapLookups;
                }
                ++object->value;
                ++steps;
                model.Release();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                SyncherLock map(&mapWord);
                ++mapLookups;
                ++steps;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 4; ++i) {
                RegistryKey key(HKEY_CURRENT_USER, u"Software");
                ++registryReads;
                ++steps;
                key.Close();
            }
        });
    }
    ASSERT_TRUE(EndsWhileMoving(steps, 20s, [&] {
        for (auto& t : threads) t.join();
    }));
    EXPECT_EQ(mapLookups, 6 * kRounds);
    EXPECT_EQ(model.Acquire()->value, 3 * kRounds);
    model.Release();
    EXPECT_EQ(registryReads, 3 * (kRounds / 4));
}

}  // namespace
