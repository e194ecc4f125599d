// Polling an object that is signalled and stays so: every wait with a zero or short timeout
// answers WAIT_OBJECT_0, however many threads and processes look at the object at the same time
// (and so hold its state lock now and then while another one looks).
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using w32test::UniqueName;
using w32test::Wide;

namespace {

enum class Kind { ManualEvent, Semaphore, OwnMutex };
enum class Call { Single, Any, All };

struct Row {
    Kind kind;
    Call call;
    DWORD ms;
};

// Every row of the table, for private and named objects alike.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Kind kind : {Kind::ManualEvent, Kind::Semaphore, Kind::OwnMutex})
        for (Call call : {Call::Single, Call::Any, Call::All})
            for (DWORD ms : {DWORD{0}, DWORD{1}}) rows.push_back({kind, call, ms});
    return rows;
}

std::string Describe(const Row& r) {
    const char* kind = r.kind == Kind::ManualEvent ? "signalled manual-reset event"
                       : r.kind == Kind::Semaphore ? "semaphore with a large count"
                                                   : "mutex the polling thread owns";
    const char* call = r.call == Call::Single ? "WaitForSingleObject"
                       : r.call == Call::Any  ? "WaitForMultipleObjects(any)"
                                              : "WaitForMultipleObjects(all)";
    return std::string(kind) + ", " + call + ", " + std::to_string(r.ms) + " ms";
}

// Polls of each thread on each row: enough for the threads to meet at the state lock often.
constexpr int kPolls = 1500;
// The semaphore's count: more than all polls of a row can take.
constexpr LONG kSemaphoreCount = 1 << 30;

DWORD Poll(Call call, HANDLE h, DWORD ms) {
    switch (call) {
        case Call::Single:
            return WaitForSingleObject(h, ms);
        case Call::Any:
            return WaitForMultipleObjects(1, &h, FALSE, ms);
        case Call::All:
            return WaitForMultipleObjects(1, &h, TRUE, ms);
    }
    return WAIT_FAILED;
}

// What one poller saw on one row: the answers that were not WAIT_OBJECT_0 (for the mutex another
// poller owns, that were not WAIT_TIMEOUT), and the first of them with its last error.
struct Tally {
    uint32_t wrong = 0;
    uint32_t first = 0;
    uint32_t error = 0;
    void See(DWORD got, DWORD expected) {
        if (got == expected) return;
        if (wrong++ == 0) {
            first = got;
            error = GetLastError();
        }
    }
};

std::string Says(const Tally& t) {
    return std::to_string(t.wrong) + " wrong answers, the first " + std::to_string(t.first) + " (last error " +
           std::to_string(t.error) + ")";
}

// One poller's work on a row. `own` is the object it polls (for mutexes, its own mutex, which it
// takes first and gives back after each poll that took it again); `other` is another poller's
// mutex, looked at between polls so that the two meet at each mutex's lock.
Tally PollRow(const Row& row, HANDLE own, HANDLE other) {
    Tally t;
    for (int i = 0; i < kPolls; ++i) {
        const DWORD got = Poll(row.call, own, row.ms);
        t.See(got, WAIT_OBJECT_0);
        if (row.kind == Kind::OwnMutex) {
            if (got == WAIT_OBJECT_0) ReleaseMutex(own);
            t.See(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
        }
    }
    return t;
}

// Makes an object of the kind, signalled (a mutex free); a null name makes a private one.
HANDLE MakeObject(Kind kind, const std::u16string* name) {
    const LPCWSTR n = name ? name->c_str() : nullptr;
    switch (kind) {
        case Kind::ManualEvent:
            return CreateEventW(nullptr, TRUE, TRUE, n);
        case Kind::Semaphore:
            return CreateSemaphoreW(nullptr, kSemaphoreCount, kSemaphoreCount, n);
        case Kind::OwnMutex:
            return CreateMutexW(nullptr, FALSE, n);
    }
    return nullptr;
}

HANDLE OpenObject(Kind kind, const std::u16string& name) {
    switch (kind) {
        case Kind::ManualEvent:
            return OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        case Kind::Semaphore:
            return OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str());
        case Kind::OwnMutex:
            return OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    }
    return nullptr;
}

// The name of a row's object (for mutexes, poller `index`'s).
std::u16string ObjectName(const std::string& base, size_t row, size_t index) {
    return Wide(base + "-" + std::to_string(row) + "-" + std::to_string(index));
}

// A start line for the pollers of this process: each row's polls begin together.
class StartLine {
public:
    explicit StartLine(int parties) : parties_(parties) {}
    void Arrive() {
        const int round = round_.load();
        if (arrived_.fetch_add(1) + 1 == parties_) {
            arrived_ = 0;
            round_.fetch_add(1);
            return;
        }
        while (round_.load() == round) std::this_thread::yield();
    }

private:
    const int parties_;
    std::atomic<int> arrived_{0};
    std::atomic<int> round_{0};
};

// Two processes meet before each row: each gives its own semaphore and takes the other's.
bool Meet(HANDLE mine, HANDLE theirs) {
    return ReleaseSemaphore(mine, 1, nullptr) && WaitForSingleObject(theirs, 20000) == WAIT_OBJECT_0;
}

// The polls of one process across processes: every named row, poller `index` (0 the test, 1 the
// child), its tallies written to `report` (two words a row: wrong answers, the first one). 0 when
// it could poll every row, else the step that failed.
int PollAcross(const std::string& base, size_t index, HANDLE mine, HANDLE theirs, uint32_t* report) {
    const std::vector<Row> rows = Rows();
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const size_t objectOf = row.kind == Kind::OwnMutex ? index : 0;
        HANDLE own = OpenObject(row.kind, ObjectName(base, r, objectOf));
        HANDLE other = row.kind == Kind::OwnMutex ? OpenObject(row.kind, ObjectName(base, r, 1 - index)) : nullptr;
        if (!own || (row.kind == Kind::OwnMutex && !other)) return 1;
        if (row.kind == Kind::OwnMutex && WaitForSingleObject(own, 20000) != WAIT_OBJECT_0) return 2;
        if (!Meet(mine, theirs)) return 3;
        const Tally t = PollRow(row, own, other);
        report[2 * r] = t.wrong;
        report[2 * r + 1] = t.first;
        if (!Meet(mine, theirs)) return 4;
        if (row.kind == Kind::OwnMutex) ReleaseMutex(own);
        CloseHandle(own);
        if (other) CloseHandle(other);
    }
    return 0;
}

// The second poller across processes: args are the objects' base name, the two processes'
// semaphores (its own first) and the report mapping. Exit code 0 when it could poll every row.
TEST_CHILD(sync_poll_rows) {
    HANDLE mine = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(args.at(1)).c_str());
    HANDLE theirs = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, Wide(args.at(2)).c_str());
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(args.at(3)).c_str());
    if (!mine || !theirs || !mapping) return 10;
    auto* report = static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!report) return 11;
    const int failed = PollAcross(args.at(0), 1, mine, theirs, report);
    UnmapViewOfFile(report);
    for (HANDLE h : {mine, theirs, mapping}) CloseHandle(h);
    return failed;
}

}  // namespace

// Threads of one process poll private and named objects, half of them (for named objects)
// through a handle of their own opened by name.
TEST(SyncPoll, ASignalledObjectAnswersEveryPollOfManyThreads) {
    const std::vector<Row> rows = Rows();
    for (int threads : {2, 8}) {
        for (bool named : {false, true}) {
            const std::string base = UniqueName("poll");
            for (size_t r = 0; r < rows.size(); ++r) {
                const Row& row = rows[r];
                SCOPED_TRACE(Describe(row) + ", " + std::to_string(threads) + " threads, " +
                             (named ? "named" : "private"));
                // One object for the row, or one mutex for each thread.
                std::vector<HANDLE> made;
                std::vector<std::u16string> names;
                for (int i = 0; i < (row.kind == Kind::OwnMutex ? threads : 1); ++i) {
                    names.push_back(ObjectName(base, r, static_cast<size_t>(i)));
                    made.push_back(MakeObject(row.kind, named ? &names.back() : nullptr));
                    ASSERT_NE(made.back(), nullptr);
                }
                StartLine line(threads);
                std::vector<Tally> tallies(static_cast<size_t>(threads));
                std::vector<std::thread> pollers;
                for (int i = 0; i < threads; ++i) {
                    pollers.emplace_back([&, i] {
                        const size_t me = row.kind == Kind::OwnMutex ? static_cast<size_t>(i) : 0;
                        const size_t next = row.kind == Kind::OwnMutex ? static_cast<size_t>((i + 1) % threads) : 0;
                        // Odd threads use handles of their own to named objects.
                        const bool opens = named && i % 2 == 1;
                        HANDLE own = opens ? OpenObject(row.kind, names[me]) : made[me];
                        HANDLE other = row.kind != Kind::OwnMutex ? nullptr
                                       : opens                    ? OpenObject(row.kind, names[next])
                                                                  : made[next];
                        const bool owns =
                            row.kind != Kind::OwnMutex || WaitForSingleObject(own, 20000) == WAIT_OBJECT_0;
                        line.Arrive();
                        if (own && (other || row.kind != Kind::OwnMutex) && owns)
                            tallies[static_cast<size_t>(i)] = PollRow(row, own, other);
                        else
                            tallies[static_cast<size_t>(i)].See(WAIT_FAILED, WAIT_OBJECT_0);
                        // The mutexes stay owned until every poller is done with them.
                        line.Arrive();
                        if (row.kind == Kind::OwnMutex && owns) ReleaseMutex(own);
                        if (opens) {
                            CloseHandle(own);
                            if (other) CloseHandle(other);
                        }
                    });
                }
                for (std::thread& t : pollers) t.join();
                for (int i = 0; i < threads; ++i)
                    EXPECT_EQ(tallies[static_cast<size_t>(i)].wrong, 0u)
                        << "thread " << i << ": " << Says(tallies[static_cast<size_t>(i)]);
                for (HANDLE h : made) CloseHandle(h);
            }
        }
    }
}

// Two processes poll the same named objects, each through its own handles.
TEST(SyncPoll, ASignalledObjectAnswersEveryPollOfTwoProcesses) {
    const std::vector<Row> rows = Rows();
    const std::string base = UniqueName("poll-across");
    std::vector<HANDLE> made;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < (rows[r].kind == Kind::OwnMutex ? 2u : 1u); ++i) {
            const std::u16string name = ObjectName(base, r, i);
            made.push_back(MakeObject(rows[r].kind, &name));
            ASSERT_NE(made.back(), nullptr);
        }
    const std::string ours = UniqueName("poll-ours"), theirs = UniqueName("poll-theirs");
    const std::string reportName = UniqueName("poll-report");
    HANDLE mine = CreateSemaphoreW(nullptr, 0, 1000, Wide(ours).c_str());
    HANDLE child = CreateSemaphoreW(nullptr, 0, 1000, Wide(theirs).c_str());
    const DWORD reportBytes = static_cast<DWORD>(2 * rows.size() * sizeof(uint32_t));
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, reportBytes, Wide(reportName).c_str());
    ASSERT_TRUE(mine && child && mapping);
    auto* report = static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(report, nullptr);
    std::vector<uint32_t> ourReport(2 * rows.size());

    TestSupport::Child poller("sync_poll_rows", {base, theirs, ours, reportName});
    ASSERT_TRUE(poller.Started());
    EXPECT_EQ(PollAcross(base, 0, mine, child, ourReport.data()), 0) << "this process could not poll every row";
    EXPECT_EQ(poller.End(60000), 0u) << "the child could not poll every row";
    for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(ourReport[2 * r], 0u) << Describe(rows[r]) << ": this process saw " << ourReport[2 * r]
                                        << " wrong answers, the first " << ourReport[2 * r + 1];
        EXPECT_EQ(report[2 * r], 0u) << Describe(rows[r]) << ": the child saw " << report[2 * r]
                                     << " wrong answers, the first " << report[2 * r + 1];
    }
    UnmapViewOfFile(report);
    for (HANDLE h : made) CloseHandle(h);
    for (HANDLE h : {mine, child, mapping}) CloseHandle(h);
}
