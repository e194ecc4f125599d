/*
 * Checks how a program follows a printer through change notifications: a watch is opened, its
 * handle is signalled when something changes, and the next answer tells what changed and resets
 * the signal. Changes come from this process and from child processes, so the signal has to cross
 * process borders. Next copies each answer into plain values, and WatchRows looks into the
 * spooler's database to see which watches are still recorded. The remaining tests cover the size
 * rules of the printer record, lost changes, a killed watcher and refused arguments.
 */
#include "KernelTestUtil.h"
#include "winspool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using w32test::UniqueName;
using w32test::Wide;

namespace {

// The request of the dialogs' printer watch: printer fields and job fields.
WORD kPrinterFields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_DRIVER_NAME,
                         PRINTER_NOTIFY_FIELD_COMMENT,      PRINTER_NOTIFY_FIELD_LOCATION,
                         PRINTER_NOTIFY_FIELD_DEVMODE,      PRINTER_NOTIFY_FIELD_STATUS,
                         PRINTER_NOTIFY_FIELD_CJOBS};
// Requested together with the printer fields; Next leaves job fields out of its maps.
WORD kJobFields[] = {JOB_NOTIFY_FIELD_USER_NAME, JOB_NOTIFY_FIELD_DEVMODE,  JOB_NOTIFY_FIELD_STATUS,
                     JOB_NOTIFY_FIELD_DOCUMENT,  JOB_NOTIFY_FIELD_PRIORITY, JOB_NOTIFY_FIELD_POSITION,
                     JOB_NOTIFY_FIELD_PAGES_PRINTED};
// Each 7 is the length of the array beside it and has to change with it, as the spooler cannot see
// where an array ends.
PRINTER_NOTIFY_OPTIONS_TYPE kTypes[] = {{PRINTER_NOTIFY_TYPE, 0, 0, 0, 7, kPrinterFields},
                                        {JOB_NOTIFY_TYPE, 0, 0, 0, 7, kJobFields}};
PRINTER_NOTIFY_OPTIONS kRequest = {2, 0, 2, kTypes};
// The same fields with the refresh flag, which asks for all current values instead of just the
// changed ones and ends the discarded state.
PRINTER_NOTIFY_OPTIONS kRefresh = {2, PRINTER_NOTIFY_OPTIONS_REFRESH, 2, kTypes};

// One answer of FindNextPrinterChangeNotification, copied out of the spooler's block.
struct Answer {
    // Number and text fields are kept apart because they arrive in different forms. Reading a
    // field that was not reported through [] gives 0 or an empty text, so tests that expect 0 also
    // look at the flags or the count.
    bool ok = false;
    DWORD change = 0;
    bool hasInfo = false;
    DWORD flags = 0;
    DWORD count = 0;
    std::map<WORD, DWORD> numbers;       // printer fields with a number
    std::map<WORD, std::u16string> texts;  // printer fields with a text
};

// Fetches one answer, which also resets the watch's signal. All values are copied out before the
// block is freed, so the result can be kept.
Answer Next(HANDLE watch, PRINTER_NOTIFY_OPTIONS* request = &kRequest) {
    Answer a;
    LPVOID raw = nullptr;
    a.ok = FindNextPrinterChangeNotification(watch, &a.change, request, &raw) != FALSE;
    auto* info = static_cast<PRINTER_NOTIFY_INFO*>(raw);
    // No block is a valid outcome; hasInfo stays false, so it can be told from a block with no
    // fields.
    if (!info) return a;
    a.hasInfo = true;
    a.flags = info->Flags;
    a.count = info->Count;
    for (DWORD i = 0; i < info->Count; ++i) {
        const PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
        if (d.Type != PRINTER_NOTIFY_TYPE) continue;
        // The data is a union: the job count and the status are stored as numbers, the other
        // fields as a pointer to a buffer. Reading the wrong member would treat a number as an
        // address.
        if (d.Field == PRINTER_NOTIFY_FIELD_CJOBS || d.Field == PRINTER_NOTIFY_FIELD_STATUS)
            a.numbers[d.Field] = d.NotifyData.adwData[0];
        else if (d.NotifyData.Data.pBuf)
            a.texts[d.Field] = static_cast<const WCHAR*>(d.NotifyData.Data.pBuf);
    }
    EXPECT_TRUE(FreePrinterNotifyInfo(info));
    return a;
}

// The watches the spooler keeps for a printer, read from its database file.
int WatchRows(const std::string& printer) {
    // Returns the number of recorded watches, or -1 when the database cannot be read, so a failure
    // is not mistaken for "no watches".
    const std::string path = w32test::MachineRoot() + "/spool/spooler.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it still has to be closed.
        sqlite3_close(db);
        return -1;
    }
    // Waits up to 5 seconds for a lock, as the spooler may be writing to the same file.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM watchers w JOIN printers p ON p.id = w.printer WHERE p.name = ?",
                           -1, &s, nullptr) == SQLITE_OK) {
        const std::u16string name = Wide(printer);
        // SQLite takes the length in bytes, not characters. The name goes out of scope before the
        // statement is finalized, so SQLite is told to make its own copy.
        sqlite3_bind_text16(s, 1, name.data(), static_cast<int>(name.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW) rows = sqlite3_column_int(s, 0);
    }
    // Finalized before closing, since a connection with an open statement does not close. A null
    // statement, left by a failed prepare, is accepted.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// Runs in a child process; the exit code tells the parent whether the job was queued.
TEST_CHILD(notify_add_job) {
    std::u16string printer = Wide(args.at(0));
    return W32SpoolAddJob(printer.c_str(), u"From a child", nullptr) != 0 ? 0 : 1;
}

TEST_CHILD(notify_remove_job) { return W32SpoolRemoveJob(static_cast<DWORD>(std::atol(args.at(0).c_str()))) ? 0 : 1; }

// Watches the printer, tells the parent through the event, and waits to be killed.
TEST_CHILD(notify_watch) {
    std::u16string printer = Wide(args.at(0)), ready = Wide(args.at(1));
    HANDLE h = nullptr;
    if (!OpenPrinterW(printer.data(), &h, nullptr)) return 1;
    // Every failure has its own exit code. The event is set only after the watch exists, so the
    // parent can rely on it being there.
    if (FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_PRINTER, 0, &kRequest) == INVALID_HANDLE_VALUE) return 2;
    HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    if (!readyEvent || !SetEvent(readyEvent)) return 3;
    // Keeps the process and its watch alive long enough for the parent to kill it; it ends by
    // itself if that never happens.
    Sleep(60000);
    return 0;
}

// Gives each test a printer of its own, so that job counts start at 0. Watches opened through
// Watch are closed in TearDown, before the printer handle they were made from.
class SpoolNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = UniqueName("Watched");
        ASSERT_TRUE(W32SpoolAddPrinter(Wide(name_).c_str(), u"WatchPort:", u"Watch Driver"));
        std::u16string wide = Wide(name_);
        ASSERT_TRUE(OpenPrinterW(wide.data(), &printer_, nullptr));
    }
    void TearDown() override {
        for (HANDLE w : watches_) FindClosePrinterChangeNotification(w);
        ClosePrinter(printer_);
    }

    // Only a valid handle is remembered for TearDown. A test that closes its watch itself must not
    // open it here, or it would be closed twice.
    HANDLE Watch() {
        HANDLE w = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_PRINTER, 0, &kRequest);
        EXPECT_NE(w, INVALID_HANDLE_VALUE) << GetLastError();
        if (w != INVALID_HANDLE_VALUE) watches_.push_back(w);
        return w;
    }
    DWORD AddJob() { return W32SpoolAddJob(Wide(name_).c_str(), u"Doc", nullptr); }
    // Waits for the child to end and returns its exit code, so its change to the queue is complete
    // when this returns.
    int RunChild(const std::string& child, const std::vector<std::string>& args) {
        PROCESS_INFORMATION pi;
        EXPECT_TRUE(TestSupport::StartChild(child, args, &pi));
        return static_cast<int>(TestSupport::EndChild(pi));
    }

    std::string name_;
    HANDLE printer_ = nullptr;
    std::vector<HANDLE> watches_;
};

TEST_F(SpoolNotifyTest, PrinterInfoLevelTwoNegotiatesItsSizeAndCountsTheQueue) {
    ASSERT_NE(AddJob(), 0u);
    ASSERT_NE(AddJob(), 0u);
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(printer_, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // More than the bare record, because the texts follow it in the same buffer.
    ASSERT_GT(needed, sizeof(PRINTER_INFO_2W));
    std::vector<uint64_t> storage(needed / 8 + 1);
    auto* bytes = reinterpret_cast<BYTE*>(storage.data());
    DWORD again = 0;
    // One byte too few must fail and report the same size as before, not the missing part.
    EXPECT_FALSE(GetPrinterW(printer_, 2, bytes, needed - 1, &again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(GetPrinterW(printer_, 2, bytes, needed, &again));
    const auto& info = *reinterpret_cast<const PRINTER_INFO_2W*>(bytes);
    EXPECT_EQ(std::u16string(info.pPrinterName), Wide(name_));
    EXPECT_EQ(std::u16string(info.pPortName), u"WatchPort:");
    EXPECT_EQ(std::u16string(info.pDriverName), u"Watch Driver");
    EXPECT_EQ(info.cJobs, 2u);
    EXPECT_EQ(info.Status, 0u);
    EXPECT_EQ(info.pDevMode, nullptr);
    // The texts have to lie behind the record and within the reported size; a pointer elsewhere
    // would not survive a copy or the end of the call.
    for (LPCWSTR text : {info.pPrinterName, info.pPortName, info.pDriverName, info.pDatatype}) {
        auto* at = reinterpret_cast<const BYTE*>(text);
        EXPECT_TRUE(at >= bytes + sizeof info && at < bytes + needed) << "a text outside the buffer";
    }

    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    // Each case has a single wrong argument: a server handle, an unsupported level, or no place
    // for the size. The expected error shows which one was noticed.
    struct Refused {
        HANDLE handle;
        DWORD level;
        LPDWORD needed;
        DWORD error;
    } cases[] = {{server, 2, &needed, ERROR_INVALID_HANDLE},
                 {printer_, 1, &needed, ERROR_INVALID_LEVEL},
                 {printer_, 2, nullptr, ERROR_INVALID_PARAMETER}};
    for (const Refused& c : cases) {
        EXPECT_FALSE(GetPrinterW(c.handle, c.level, bytes, needed, c.needed));
        EXPECT_EQ(GetLastError(), c.error);
    }
    ClosePrinter(server);
}

TEST_F(SpoolNotifyTest, JobsAddedAndRemovedByAnotherProcessSignalTheWatchWithTheNewCount) {
    HANDLE w = Watch();
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // A new watch starts unsignalled; adding the printer in SetUp does not count as a change.
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_TIMEOUT);

    // The change is made by another process, so the signal cannot come from state held in this
    // one.
    ASSERT_EQ(RunChild("notify_add_job", {name_}), 0);
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    Answer added = Next(w);
    ASSERT_TRUE(added.ok);
    EXPECT_EQ(added.flags, 0u);
    EXPECT_EQ(added.numbers[PRINTER_NOTIFY_FIELD_CJOBS], 1u);
    EXPECT_TRUE(added.change & PRINTER_CHANGE_SET_PRINTER);
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_TIMEOUT) << "reset by the answer";

    DWORD mine = AddJob();
    ASSERT_NE(mine, 0u);
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    // One job from the child and one from here make 2. Removing the second from a child brings the
    // count back to 1.
    EXPECT_EQ(Next(w).numbers[PRINTER_NOTIFY_FIELD_CJOBS], 2u);

    ASSERT_EQ(RunChild("notify_remove_job", {std::to_string(mine)}), 0);
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Next(w).numbers[PRINTER_NOTIFY_FIELD_CJOBS], 1u);

    // A job's own change wakes the watch too, but the job count stays out of the answer.
    HANDLE queue = nullptr;
    std::u16string wide = Wide(name_);
    ASSERT_TRUE(OpenPrinterW(wide.data(), &queue, nullptr));
    DWORD other = AddJob();
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    // Takes the answer for the added job, so that only the pause is left to report.
    Next(w);
    ASSERT_TRUE(SetJobW(queue, other, 0, nullptr, JOB_CONTROL_PAUSE));
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    Answer set = Next(w);
    EXPECT_TRUE(set.hasInfo);
    // Nothing that was asked for about the printer has changed, so the block is there but empty.
    EXPECT_EQ(set.count, 0u);
    ClosePrinter(queue);

    // The owner's own signal: wakes the wait, reports nothing.
    ASSERT_TRUE(SetEvent(w));
    // The watch handle can be set like an ordinary event. The answer then succeeds with no change
    // flags and no fields, so a caller can wake its own waiting thread this way.
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    Answer own = Next(w);
    EXPECT_TRUE(own.ok);
    EXPECT_EQ(own.change, 0u);
    EXPECT_EQ(own.count, 0u);
}

TEST_F(SpoolNotifyTest, DiscardedChangesComeBackOnlyWithARefresh) {
    HANDLE w = Watch();
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // The loop includes the limit itself, so it adds one change more than the watch keeps while no
    // answer is fetched. With a limit of N that makes N + 1 jobs.
    for (DWORD i = 0; i <= W32_PRINTER_NOTIFY_MAX_PENDING; ++i) ASSERT_NE(AddJob(), 0u);
    const DWORD jobs = W32_PRINTER_NOTIFY_MAX_PENDING + 1;

    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    Answer lost = Next(w);
    EXPECT_EQ(lost.flags, PRINTER_NOTIFY_INFO_DISCARDED);
    EXPECT_EQ(lost.count, 0u);
    // Not signalled again, and still discarded, until the refresh.
    ASSERT_NE(AddJob(), 0u);
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_TIMEOUT);
    // Fetching an answer without the refresh does not clear the discarded state, however often it
    // is repeated.
    EXPECT_EQ(Next(w).flags, PRINTER_NOTIFY_INFO_DISCARDED);

    Answer all = Next(w, &kRefresh);
    EXPECT_EQ(all.flags, 0u);
    // The job added while changes were discarded is counted too: the refresh reads the current
    // state and does not replay the lost changes.
    EXPECT_EQ(all.numbers[PRINTER_NOTIFY_FIELD_CJOBS], jobs + 1);
    EXPECT_EQ(all.numbers[PRINTER_NOTIFY_FIELD_STATUS], 0u);
    EXPECT_EQ(all.texts[PRINTER_NOTIFY_FIELD_PRINTER_NAME], Wide(name_));
    EXPECT_EQ(all.texts[PRINTER_NOTIFY_FIELD_DRIVER_NAME], u"Watch Driver");

    // After the refresh the watch works as before: the next change signals it and arrives with its
    // new count, one higher than the refresh gave.
    ASSERT_NE(AddJob(), 0u);
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    Answer after = Next(w);
    EXPECT_EQ(after.flags, 0u);
    EXPECT_EQ(after.numbers[PRINTER_NOTIFY_FIELD_CJOBS], jobs + 2);
}

TEST_F(SpoolNotifyTest, ClosingAWatchNobodyWaitsOnForgetsIt) {
    // Opened directly and not through Watch, because the test closes the handle itself and
    // TearDown would close it again.
    HANDLE w = FindFirstPrinterChangeNotification(printer_, PRINTER_CHANGE_PRINTER, 0, &kRequest);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    // The printer's name is unique, so this watch is the only one recorded for it.
    EXPECT_EQ(WatchRows(name_), 1);
    EXPECT_TRUE(FindClosePrinterChangeNotification(w));
    EXPECT_EQ(WatchRows(name_), 0);
    // A closed handle is refused by the notification call and by the wait alike, and later changes
    // to the queue still succeed.
    EXPECT_FALSE(FindClosePrinterChangeNotification(w));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_FAILED);
    EXPECT_NE(AddJob(), 0u);
}

TEST_F(SpoolNotifyTest, AKilledWatcherDoesNotBreakLaterWriters) {
    // A second, living watch on the same printer: it shows that signals still reach others after a
    // watcher has died.
    HANDLE mine = Watch();
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    const std::string ready = UniqueName("watch-ready");
    // A manual-reset event with a unique name, so it stays set even if the child is ready before
    // the wait begins.
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, Wide(ready).c_str());
    ASSERT_NE(readyEvent, nullptr);
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("notify_watch", {name_, ready}, &pi));
    ASSERT_EQ(WaitForSingleObject(readyEvent, 20000), WAIT_OBJECT_0);
    // Makes sure the child's watch was recorded; otherwise the later count of 1 would prove
    // nothing.
    EXPECT_EQ(WatchRows(name_), 2);
    // The child gets no chance to close its watch, so its record stays behind in the database.
    TerminateProcess(pi.hProcess, 9);
    TestSupport::EndChild(pi);
    CloseHandle(readyEvent);

    // Two rounds, so that both the first writer to meet the dead watch and the one after it must
    // succeed and signal the living one.
    for (DWORD expected = 1; expected <= 2; ++expected) {
        ASSERT_NE(AddJob(), 0u) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(mine, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(Next(mine).numbers[PRINTER_NOTIFY_FIELD_CJOBS], expected);
    }
    EXPECT_EQ(WatchRows(name_), 1) << "the dead watch is forgotten";
}

TEST(SpoolNotifyServerTest, TheServerWatchWithoutRequestSignalsButGivesNoInformation) {
    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    HANDLE w = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_PRINTER, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(W32SpoolAddPrinter(Wide(UniqueName("New")).c_str(), u"P:", u"D"));
    ASSERT_EQ(WaitForSingleObject(w, 10000), WAIT_OBJECT_0);
    DWORD change = 0;
    // Starts as a non-null value, so the null expected below must have been stored by the call.
    LPVOID info = reinterpret_cast<LPVOID>(1);
    ASSERT_TRUE(FindNextPrinterChangeNotification(w, &change, nullptr, &info));
    EXPECT_EQ(info, nullptr);
    // The server watch covers all printers, so a new one is reported as added even though no
    // fields were requested.
    EXPECT_TRUE(change & PRINTER_CHANGE_ADD_PRINTER);
    EXPECT_TRUE(FindClosePrinterChangeNotification(w));
    ClosePrinter(server);
}

TEST(SpoolNotifyServerTest, BadHandlesAndRequestsAreRefused) {
    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    // The first request differs from the valid one only in its version. The second announces one
    // type but gives no array to read it from.
    PRINTER_NOTIFY_OPTIONS oldVersion = {1, 0, 2, kTypes};
    PRINTER_NOTIFY_OPTIONS noTypes = {2, 0, 1, nullptr};
    struct Case {
        HANDLE handle;
        DWORD filter;
        PRINTER_NOTIFY_OPTIONS* request;
        DWORD error;
    } cases[] = {{nullptr, PRINTER_CHANGE_PRINTER, nullptr, ERROR_INVALID_HANDLE},
                 {server, 0, nullptr, ERROR_INVALID_PARAMETER},
                 {server, PRINTER_CHANGE_PRINTER, &oldVersion, ERROR_INVALID_PARAMETER},
                 {server, PRINTER_CHANGE_PRINTER, &noTypes, ERROR_INVALID_PARAMETER}};
    // A refused call returns INVALID_HANDLE_VALUE, not null, so there is nothing to close.
    for (const Case& c : cases) {
        EXPECT_EQ(FindFirstPrinterChangeNotification(c.handle, c.filter, 0, c.request), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Only a watch's handle gives answers: neither the printer's nor a plain event's.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Both handles are valid for other calls, which shows that a watch is recognized as such and
    // not just by being an open handle or a waitable object.
    for (HANDLE h : {server, event}) {
        DWORD change = 0;
        EXPECT_FALSE(FindNextPrinterChangeNotification(h, &change, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
    ClosePrinter(server);
}

}  // namespace
