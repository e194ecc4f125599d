/*
 * Exercises events, mutexes, semaphores and waitable timers through their Win32 calls, checking
 * what a wait returns, what it takes from the object and which last error a refused call leaves.
 * Threads of the test process play owners and waiters, while the TEST_CHILD bodies run in
 * processes that the tests start by name. Parent and child share nothing but object names passed
 * as arguments, and the child answers through events and its exit code. Waits carry a time limit,
 * so a lost signal ends in a failed expectation and not in a hang. The last error has to be read
 * straight after the call under test, before another call can replace it.
 */
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using w32test::UniqueName;
using w32test::Wide;

namespace {

// Runs `fn` on another thread and waits for it.
void OnOtherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

// Polls (bounded) until `done` holds.
bool Eventually(const std::function<bool()>& done, int ms = 5000) {
    // Counts just the sleep asked for, not the time that passed, so `ms` is a lower bound: the
    // default 5000 gives up to 1000 sleeps of 5 ms.
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so a condition that came true during it is not reported
    // as a timeout.
    return done();
}

}  // namespace

// The child half of EventSetInOneProcessWakesTheOther. It opens the events and never creates them,
// so the parent has to create both before starting it. The exit code tells the step that failed: 1
// for opening, 2 for a ping that did not come.
TEST_CHILD(sync_pingpong) {
    HANDLE ping = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(args.at(0)).c_str());
    HANDLE pong = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(args.at(1)).c_str());
    if (!ping || !pong) return 1;
    if (WaitForSingleObject(ping, 20000) != WAIT_OBJECT_0) return 2;
    SetEvent(pong);
    CloseHandle(ping);
    CloseHandle(pong);
    return 0;
}

// Takes two named mutexes, reports it, and stays until it is killed.
TEST_CHILD(sync_holdmutexes) {
    // Neither mutex is asked for at creation; ownership comes from the waits below, so it makes no
    // difference whether the name existed already.
    HANDLE a = CreateMutexW(nullptr, FALSE, Wide(args.at(0)).c_str());
    HANDLE b = CreateMutexW(nullptr, FALSE, Wide(args.at(1)).c_str());
    HANDLE held = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(args.at(2)).c_str());
    if (!a || !b || !held) return 1;
    if (WaitForSingleObject(a, 20000) != WAIT_OBJECT_0 || WaitForSingleObject(b, 20000) != WAIT_OBJECT_0) return 2;
    // Set after both mutexes are owned, because the parent takes this signal as leave to test them
    // and then kill the process.
    SetEvent(held);
    // Long enough for the parent to kill the process meanwhile. An exit code of 3 would mean that
    // the kill never came.
    Sleep(30000);
    return 3;
}

// args: "event" or "timer", and a name. Takes the name as that kind of object: exits with 200
// when that gave a handle, else with the last error.
TEST_CHILD(sync_take_as) {
    const std::u16string name = Wide(args.at(1));
    // The two kinds differ: opening an event needs an existing one, while creating a timer also
    // succeeds on a free name. A 200 for "timer" therefore proves something only while the parent
    // holds the name.
    HANDLE h = args.at(0) == "event" ? OpenEventW(SYNCHRONIZE, FALSE, name.c_str())
                                     : CreateWaitableTimerW(nullptr, TRUE, name.c_str());
    // The error travels as the exit code, so it must be small and differ from 200;
    // ERROR_INVALID_HANDLE, for one, is 6.
    if (!h) return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 200;
}

TEST(Sync, EventResetModes) {
    struct Case {
        BOOL manual;
        BOOL initial;
    } cases[] = {{FALSE, FALSE}, {FALSE, TRUE}, {TRUE, FALSE}, {TRUE, TRUE}};
    // Waits with a timeout of 0 read the state without blocking, though on an auto-reset event
    // such a read also clears it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        HANDLE ev = CreateEventW(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(ev, nullptr);
        // For the auto-reset event that starts set, this wait uses up the initial signal, so the
        // SetEvent below has to signal it anew. The manual event that starts set is still set
        // there, and setting it again must succeed too.
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(SetEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
        // An auto-reset event is consumed by the wait that saw it; a manual one stays set.
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Clears the manual event. The auto-reset one was already cleared by a wait, and resetting
        // it again still counts as success.
        EXPECT_TRUE(ResetEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 10), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(ev));
    }
}

TEST(Sync, AutoResetWakesOneWaiterManualResetWakesAll) {
    for (BOOL manual : {FALSE, TRUE}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        HANDLE ev = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                // A wait that times out is not counted, so a thread that was never woken leaves
                // the total short.
                if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0) ++woken;
            });
        // Gives the three threads time to block, so that SetEvent meets waiting threads and not
        // threads that arrive later.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SetEvent(ev);
        int expected = manual ? 3 : 1;
        EXPECT_TRUE(Eventually([&] { return woken == expected; }));
        // Eventually returns as soon as the count is reached. This pause gives a wrongly woken
        // extra thread time to show, which would raise the auto-reset count from 1 to 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(woken, expected);
        if (!manual) {
            SetEvent(ev);
            // Setting an event that is already set adds nothing, so two sets in a row could free a
            // single thread. Seeing the second thread wake before the third set keeps the signals
            // apart.
            EXPECT_TRUE(Eventually([&] { return woken == 2; }));
            SetEvent(ev);
        }
        // The last thread may add to the count some time after the last SetEvent, so the total is
        // final only once the threads are joined.
        for (auto& t : waiters) t.join();
        EXPECT_EQ(woken, 3);
        CloseHandle(ev);
    }
}

TEST(Sync, MutexIsReentrantForItsOwnerOnly) {
    // Created with this thread as its first owner, so the wait below is a second acquisition and
    // two releases are due.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owned twice now
    // Ownership belongs to a thread, so the refusals have to be provoked from another one; here a
    // wait would simply acquire the mutex once more.
    OnOtherThread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    });
    // Takes the ownership count from 2 to 1. The mutex is still held, which the other thread sees
    // as a timeout.
    EXPECT_TRUE(ReleaseMutex(m));
    OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT); });
    EXPECT_TRUE(ReleaseMutex(m));
    // The count is back at 0, so even the former owner is refused a release beyond its
    // acquisitions.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    OnOtherThread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        // Released before the thread ends, since ending as the owner would leave the mutex
        // abandoned.
        EXPECT_TRUE(ReleaseMutex(m));
    });
    CloseHandle(m);
}

TEST(Sync, MutexOfEndedThreadIsAbandonedOnce) {
    // The same abandonment seen through each way of waiting.
    enum Style { Single, Any, All };
    for (Style style : {Single, Any, All}) {
        SCOPED_TRACE(style);
        HANDLE m = CreateMutexW(nullptr, FALSE, Wide(UniqueName("abandon")).c_str());
        // Signalled from the start only for the wait on all, which then hangs on the mutex alone.
        // For the wait on any it stays unsignalled, so that index 1 is the one possible answer.
        HANDLE other = CreateEventW(nullptr, TRUE, style == All, nullptr);
        // The owner ends while the wait is under way.
        std::atomic<bool> taken{false};
        std::thread owner([&] {
            // The thread ends without a ReleaseMutex, and that is what abandons the mutex.
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
            taken = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        // Without this the main thread could reach the mutex first and take it in the ordinary
        // way.
        ASSERT_TRUE(Eventually([&] { return taken.load(); }));
        HANDLE both[] = {other, m};
        DWORD r = style == Single ? WaitForSingleObject(m, 5000) : WaitForMultipleObjects(2, both, style == All, 5000);
        // The multiple waits add the index of the mutex, which is 1 in `both`, to
        // WAIT_ABANDONED_0. That holds for the wait on all as well, although the event at index 0
        // was plainly signalled.
        EXPECT_EQ(r, style == Single ? WAIT_ABANDONED : WAIT_ABANDONED_0 + 1);
        owner.join();
        // A wait that reports abandonment still hands over ownership, so the release must succeed.
        EXPECT_TRUE(ReleaseMutex(m));
        OnOtherThread([&] {
            // The next owner gets the plain result: the report went to the first wait and is not
            // repeated.
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(m));
        });
        CloseHandle(other);
        CloseHandle(m);
    }
}

TEST(Sync, SemaphoreCountsAndLimits) {
    // Starts with a count of 2 out of at most 3, so two waits pass and the third times out.
    HANDLE s = CreateSemaphoreW(nullptr, 2, 3, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 10), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 0);
    // The count is 1 now, and 1 + 3 would exceed the maximum of 3. The release is refused as a
    // whole, and the next one shows it: the previous count is still 1, and 1 + 2 just fits.
    EXPECT_FALSE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 1);
    // A release has to add at least one.
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Three waits pass and a fourth does not, so the count was exactly at its maximum.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);

    // A negative initial count, an initial count above the maximum, and a maximum of zero.
    struct Bad {
        LONG initial, maximum;
    } bad[] = {{-1, 1}, {2, 1}, {0, 0}};
    for (const Bad& b : bad) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(Sync, NamedObjectsShareOneNamespace) {
    std::string name = UniqueName("ns");
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    ASSERT_NE(ev, nullptr);
    // Creation reports through the last error even on success: this value means a new object,
    // ERROR_ALREADY_EXISTS a handle to an existing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // The prefixes name the same object; a name differing in case is another one.
    for (std::string same : {name, "Global\\" + name, "Local\\" + name, "global\\" + name}) {
        // Asks for the opposite of the first event, auto-reset and set, so a second object or an
        // overwritten state would let the wait below succeed.
        HANDLE again = CreateEventW(nullptr, FALSE, TRUE, Wide(same).c_str());
        ASSERT_NE(again, nullptr) << same;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << same;
        EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT) << "creator's state kept: " << same;
        CloseHandle(again);
    }
    std::string upper = name;
    // Changes nothing but the case, provided the name begins with a lower-case n.
    upper[0] = 'N';
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, Wide(upper).c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(other);

    HANDLE opened = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Wide(name).c_str());
    ASSERT_NE(opened, nullptr);
    // Set through one handle and seen through the other, so both lead to the same event.
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(opened);

    // Another kind of object under a taken name, and names that cannot be.
    struct Case {
        const char* what;
        // Wrapped in a function so that the call runs inside the loop, directly before its last
        // error is read.
        std::function<HANDLE()> make;
        DWORD error;
    } cases[] = {
        {"mutex", [&] { return CreateMutexW(nullptr, FALSE, Wide(name).c_str()); }, ERROR_INVALID_HANDLE},
        {"semaphore", [&] { return OpenSemaphoreW(SYNCHRONIZE, FALSE, Wide(name).c_str()); }, ERROR_INVALID_HANDLE},
        {"mapping",
         [&] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, Wide(name).c_str()); },
         ERROR_INVALID_HANDLE},
        {"missing", [&] { return OpenEventW(SYNCHRONIZE, FALSE, Wide(name + "-none").c_str()); }, ERROR_FILE_NOT_FOUND},
        {"backslash", [&] { return CreateEventW(nullptr, FALSE, FALSE, Wide("Global\\a\\b").c_str()); },
         ERROR_BAD_PATHNAME},
        {"prefix only", [&] { return CreateEventW(nullptr, FALSE, FALSE, u"Local\\"); }, ERROR_INVALID_NAME},
    };
    // `ev` has to stay open until this loop is done, because it keeps the name taken for the rows
    // that try another kind of object.
    for (const Case& c : cases) {
        EXPECT_EQ(c.make(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Slashes and other characters are ordinary in a name.
    HANDLE slashed = CreateMutexW(nullptr, FALSE, Wide(name + "/nox/mutex/1 {x}").c_str());
    EXPECT_NE(slashed, nullptr);
    CloseHandle(slashed);
    CloseHandle(ev);
}

// A waitable timer is a kind of object of its own: no event call takes it, and its name is no
// event's (nor an event's name a timer's), in this process or in another one.
TEST(Sync, TimerIsAKindOfItsOwn) {
    const std::string timerName = UniqueName("kind-timer"), eventName = UniqueName("kind-event");
    const std::u16string t = Wide(timerName), e = Wide(eventName);
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, t.c_str());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, e.c_str());
    ASSERT_NE(timer, nullptr);
    ASSERT_NE(event, nullptr);

    // Whether a call gave a handle; one it gave is closed again, its last error kept.
    auto gave = [](HANDLE h) {
        if (!h) return false;
        // CloseHandle may change the last error, and the loop below still has to see the one left
        // by the call under test.
        const DWORD error = GetLastError();
        CloseHandle(h);
        SetLastError(error);
        return true;
    };
    struct Case {
        const char* what;
        std::function<bool()> call;  // whether it did what was asked
    } cases[] = {
        {"SetEvent on the timer", [&] { return SetEvent(timer) != FALSE; }},
        {"ResetEvent on the timer", [&] { return ResetEvent(timer) != FALSE; }},
        {"SignalObjectAndWait on the timer",
         [&] { return SignalObjectAndWait(timer, event, 0, FALSE) != WAIT_FAILED; }},
        {"OpenEventW on the timer's name", [&] { return gave(OpenEventW(SYNCHRONIZE, FALSE, t.c_str())); }},
        {"CreateEventW on the timer's name", [&] { return gave(CreateEventW(nullptr, TRUE, FALSE, t.c_str())); }},
        {"CreateMutexW on the timer's name", [&] { return gave(CreateMutexW(nullptr, FALSE, t.c_str())); }},
        {"OpenSemaphoreW on the timer's name", [&] { return gave(OpenSemaphoreW(SYNCHRONIZE, FALSE, t.c_str())); }},
        {"CreateFileMappingW on the timer's name",
         [&] { return gave(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, t.c_str())); }},
        {"CreateWaitableTimerW on the event's name",
         [&] { return gave(CreateWaitableTimerW(nullptr, TRUE, e.c_str())); }},
    };
    for (const Case& c : cases) {
        // The rows expect the same error, so without this a call that set none could pass on the
        // value left by the row before.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
    }
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT) << "nothing above signalled the timer";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "nor the event";

    // Another process finds the kind on the object's page.
    struct Across {
        const char* as;
        // A reference to one of the two name strings at the top of the test, which outlive this
        // table.
        const std::string& name;
        DWORD exit;
    } across[] = {
        {"event", timerName, ERROR_INVALID_HANDLE},
        {"timer", eventName, ERROR_INVALID_HANDLE},
        {"timer", timerName, 200},  // the timer itself
    };
    // Both objects are still open here, so their names are taken while the children try them.
    for (const Across& c : across) {
        TestSupport::Child child("sync_take_as", {c.as, c.name});
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.End(), c.exit) << c.as << " " << c.name;
    }

    // A timer's name still opens that timer, which waits as before.
    HANDLE again = CreateWaitableTimerW(nullptr, FALSE, t.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    LARGE_INTEGER due;
    // A negative due time is relative and counted in units of 100 ns: 10 * 10000 units make 10 ms.
    due.QuadPart = -10 * 10000;  // 10 ms from now
    ASSERT_TRUE(SetWaitableTimer(again, &due, 0, nullptr, nullptr, FALSE));
    // The timer was set through `again` and is waited for through `timer`, two handles to one
    // object.
    EXPECT_EQ(WaitForSingleObject(timer, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0) << "a manual-reset timer, as its creator made it";
    for (HANDLE h : {again, timer, event}) CloseHandle(h);
}

TEST(Sync, NamedObjectGoesWithItsLastHandle) {
    std::u16string name = Wide(UniqueName("life"));
    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    HANDLE second = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(second, nullptr);
    // The creator's handle has no special standing: `second` keeps the object, so a third open
    // still finds it, and finds it set.
    CloseHandle(first);
    HANDLE third = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(WaitForSingleObject(third, 0), WAIT_OBJECT_0);
    CloseHandle(second);
    CloseHandle(third);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Created unset, unlike the first event, so any state left over from that one would show in
    // the wait below.
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

// The parameter is the event handle itself and not a pointer to it, so the handle must stay open
// until the thread ends. The exit code 7 tells a seen signal from a timeout, which gives 1.
DWORD WINAPI ThreadWaitingForGo(LPVOID go) {
    return WaitForSingleObject(static_cast<HANDLE>(go), 10000) == WAIT_OBJECT_0 ? 7 : 1;
}

TEST(Sync, WaitAnyAndAllOverEveryKindOfObject) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE mtx = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thr = CreateThread(nullptr, 0, ThreadWaitingForGo, go, 0, nullptr);
    ASSERT_NE(thr, nullptr);
    std::atomic<bool> taken{false};
    // A mutex must be released by the thread that took it, so this thread keeps it until `letGo`
    // is set.
    std::thread holder([&] {
        WaitForSingleObject(mtx, 0);
        taken = true;
        WaitForSingleObject(letGo, 10000);
        ReleaseMutex(mtx);
    });
    ASSERT_TRUE(Eventually([&] { return taken.load(); }));
    HANDLE all[] = {ev, sem, mtx, thr};

    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 50), WAIT_TIMEOUT);
    ReleaseSemaphore(sem, 1, nullptr);
    SetEvent(ev);
    // The lowest signalled index wins and only that object is taken.
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0);
    // The wait before cleared the auto-reset event at index 0, which leaves the semaphore at index
    // 1 as the lowest signalled object.
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0 + 1);

    // Waiting for all takes nothing until everything is signalled.
    SetEvent(ev);
    ReleaseSemaphore(sem, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 50), WAIT_TIMEOUT);
    // Taking the pair at once proves that the timed-out wait left both signals alone. It also uses
    // them up, so they are given again below.
    HANDLE evAndSem[] = {ev, sem};
    EXPECT_EQ(WaitForMultipleObjects(2, evAndSem, TRUE, 0), WAIT_OBJECT_0);
    SetEvent(ev);
    ReleaseSemaphore(sem, 1, nullptr);

    // The delay lets the main thread block first, so that the wait on all is completed by signals
    // arriving while it waits.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(letGo);
        SetEvent(go);
    });
    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 10000), WAIT_OBJECT_0);
    // The wait on all took the event's signal and the semaphore's one count along with the mutex.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mtx));  // the wait made this thread the owner
    DWORD code = 0;
    // A thread handle is signalled once its thread has ended, so the exit code is final by now.
    EXPECT_TRUE(GetExitCodeThread(thr, &code));
    EXPECT_EQ(code, 7u);
    release.join();
    holder.join();
    for (HANDLE h : {ev, sem, mtx, go, letGo, thr}) CloseHandle(h);
}

TEST(Sync, NoWakeUpIsLost) {
    // Two threads hand a token back and forth many times; a lost wake-up stalls the exchange.
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int rounds = 2000;
    std::atomic<int> answered{0};
    std::thread other([&] {
        // `stop` comes first, so it wins if both are signalled; index 1, a ping, is the one result
        // that keeps the loop going.
        HANDLE either[] = {stop, ping};
        while (WaitForMultipleObjects(2, either, FALSE, 5000) == WAIT_OBJECT_0 + 1) {
            // Counted before the answer is sent, so the main thread never holds a pong that is
            // missing from the count.
            ++answered;
            SetEvent(pong);
        }
    });
    int completed = 0;
    for (int i = 0; i < rounds; ++i) {
        SetEvent(ping);
        // Gives up at the first stalled round instead of spending 5 seconds on each of the rest;
        // `completed` then falls short of `rounds`.
        if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) break;
        ++completed;
    }
    // Reached after a stall as well, so the other thread ends and the join returns.
    SetEvent(stop);
    other.join();
    EXPECT_EQ(completed, rounds);
    EXPECT_EQ(answered, rounds);
    for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
}

TEST(Sync, WaitFailures) {
    // The event is named so that it can be opened again with narrower rights, giving several
    // handles to one object.
    std::u16string name = Wide(UniqueName("rights"));
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    HANDLE modifyOnly = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    HANDLE syncOnly = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    HANDLE twin = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffff000));
    // Two different handle values for one event. The wait on all refuses them, so duplicates are
    // judged by object and not by handle, while the wait on any further down accepts them.
    HANDLE pair[] = {ev, twin};

    // In the row with too many handles the count is one above the limit while the array holds two,
    // so the call has to refuse the count before it reads the handles.
    struct Case {
        const char* what;
        std::function<DWORD()> wait;
        DWORD error;
    } cases[] = {
        {"unknown handle", [&] { return WaitForSingleObject(bogus, 0); }, ERROR_INVALID_HANDLE},
        {"not waitable", [&] { return WaitForSingleObject(mapping, 0); }, ERROR_INVALID_HANDLE},
        {"no SYNCHRONIZE right", [&] { return WaitForSingleObject(modifyOnly, 0); }, ERROR_ACCESS_DENIED},
        {"no handles", [&] { return WaitForMultipleObjects(0, pair, FALSE, 0); }, ERROR_INVALID_PARAMETER},
        {"too many handles", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, pair, FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"same object twice, all", [&] { return WaitForMultipleObjects(2, pair, TRUE, 0); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wait(), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The right to set is enough without the right to wait. The event resets manually, so it is
    // still set for the wait on the pair below.
    EXPECT_TRUE(SetEvent(modifyOnly));
    EXPECT_FALSE(SetEvent(syncOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(SetEvent(mapping));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    for (HANDLE h : {ev, modifyOnly, syncOnly, twin, mapping}) CloseHandle(h);
}

TEST(SyncAcrossProcesses, EventSetInOneProcessWakesTheOther) {
    std::string ping = UniqueName("ping"), pong = UniqueName("pong");
    // Both events exist before the child starts, because the child can only open them.
    HANDLE hPing = CreateEventW(nullptr, FALSE, FALSE, Wide(ping).c_str());
    HANDLE hPong = CreateEventW(nullptr, FALSE, FALSE, Wide(pong).c_str());
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("sync_pingpong", {ping, pong}, &pi));
    // May come before the child has opened the event: an auto-reset event stays set until a wait
    // takes the signal.
    SetEvent(hPing);
    EXPECT_EQ(WaitForSingleObject(hPong, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);
    CloseHandle(hPing);
    CloseHandle(hPong);
}

TEST(SyncAcrossProcesses, MutexOfKilledProcessIsAbandoned) {
    std::string a = UniqueName("held-a"), b = UniqueName("held-b"), held = UniqueName("held");
    HANDLE hHeld = CreateEventW(nullptr, FALSE, FALSE, Wide(held).c_str());
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("sync_holdmutexes", {a, b, held}, &pi));
    // From here on the child has created both mutexes and owns them, so opening them by name must
    // work.
    ASSERT_EQ(WaitForSingleObject(hHeld, 20000), WAIT_OBJECT_0);
    HANDLE ma = OpenMutexW(SYNCHRONIZE, FALSE, Wide(a).c_str());
    HANDLE mb = OpenMutexW(SYNCHRONIZE, FALSE, Wide(b).c_str());
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    // While the owner lives, a wait from another process simply times out.
    EXPECT_EQ(WaitForSingleObject(ma, 50), WAIT_TIMEOUT);

    // The process dies while the first wait is under way.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(TerminateProcess(pi.hProcess, 9));
    });
    HANDLE unsignalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event never gets set, so this wait can end only through the mutex at index 1.
    HANDLE pair[] = {unsignalled, mb};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10000), WAIT_ABANDONED_0 + 1);
    killer.join();
    // This mutex was abandoned before the wait on it began, the other one during a wait; both have
    // to report it.
    EXPECT_EQ(WaitForSingleObject(ma, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(ma));
    EXPECT_TRUE(ReleaseMutex(mb));
    // The code given to TerminateProcess, which shows that the child was killed and did not return
    // by itself.
    EXPECT_EQ(TestSupport::EndChild(pi), 9u);

    // The killed process's handles do not keep the names alive.
    for (HANDLE h : {ma, mb, unsignalled, hHeld}) CloseHandle(h);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, Wide(a).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
