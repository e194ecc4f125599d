/*
 * Exercises the spooler calls end to end: printers and jobs are made with the W32Spool functions,
 * then read, changed and removed through handles from OpenPrinterW. The Spool fixture gives a test
 * its own printer and an open handle to it, and the id from AddJob is what links a job's creation
 * to later reads and writes. Reads go through ReadJob, which asks for the size first and then
 * fills a JobRecord whose texts live in the same buffer. The TEST_CHILD bodies run in processes of
 * their own and report by exit code, which the last two tests compare with what the queue should
 * hold.
 */
#include "KernelTestUtil.h"
#include "tests/support/MachineRoot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; the concurrency test walks it to build
// the environment its children get.
extern char** environ;

using w32test::UniqueName;
using w32test::Wide;

namespace {

// A job's record as GetJobW gives it, read as the system's callers do: the size first, then the
// record into a buffer of that size.
struct JobRecord {
    // The texts of a record point into this block, so a pointer taken from One() or Two() dies
    // when the record is read into again or destroyed.
    std::vector<uint64_t> storage;  // aligned for the record
    // The byte count GetJobW asked for, not the rounded-up length of storage. It stays 0 in a
    // fresh record when the size query goes wrong, which StatusOf relies on.
    DWORD size = 0;

    BYTE* Bytes() { return reinterpret_cast<BYTE*>(storage.data()); }
    // Needs a ReadJob that succeeded at level 1, as Two() needs one at level 2. Nothing checks the
    // level, and a record not yet read has no storage to refer to.
    const JOB_INFO_1W& One() const { return *reinterpret_cast<const JOB_INFO_1W*>(storage.data()); }
    const JOB_INFO_2W& Two() const { return *reinterpret_cast<const JOB_INFO_2W*>(storage.data()); }
    // Whether a text of the record lies inside its buffer.
    bool Holds(LPCWSTR text) const {
        auto* begin = reinterpret_cast<const BYTE*>(storage.data());
        auto* at = reinterpret_cast<const BYTE*>(text);
        // A whole character has to fit at the start of the text: with a size of 100, offset 98
        // passes and offset 99 fails. A null text fails the first comparison.
        return at >= begin && at + sizeof(WCHAR) <= begin + size;
    }
};

// Stands for a size query that succeeded without a buffer.
const DWORD kQueryDidNotFail = 0xFFFF;

// The record, or the error of the first failing call.
DWORD ReadJob(HANDLE printer, DWORD id, DWORD level, JobRecord* record) {
    DWORD needed = 0;
    // A query without a buffer is expected to fail. If it succeeds, the last error says nothing
    // about this call, so the caller gets a value of its own that matches none of the errors
    // tested for.
    if (GetJobW(printer, id, level, nullptr, 0, &needed)) return kQueryDidNotFail;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return GetLastError();
    // Rounds up to whole 8-byte words: 100 bytes take 13 words (104 bytes), and 104 bytes take 14.
    // The assign also zeroes whatever an earlier read left in the record.
    record->storage.assign(needed / 8 + 1, 0);
    record->size = needed;
    // Passes the size the spooler named rather than the larger storage, so the record has to fit
    // its own answer. Should the job's texts grow between the two calls, this one fails and the
    // caller gets the error.
    if (!GetJobW(printer, id, level, record->Bytes(), needed, &needed)) return GetLastError();
    return ERROR_SUCCESS;
}

// A null text turns into a visible marker, so an unexpected null fails a comparison instead of
// crashing, and two null texts compare equal.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : u"<null>"; }

DWORD StatusOf(HANDLE printer, DWORD id) {
    JobRecord r;
    EXPECT_EQ(ReadJob(printer, id, 1, &r), ERROR_SUCCESS);
    // Without a size there is no record to look into, so an all-ones word is returned, which
    // equals none of the statuses the tests expect.
    return r.size ? r.One().Status : 0xFFFFFFFFu;
}

// Every test has a printer of its own, opened with no defaults as the system's callers do.
class Spool : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = Wide(UniqueName(std::string("Printer-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        ASSERT_TRUE(W32SpoolAddPrinter(name_.c_str(), u"QMX1:", u"Test Driver")) << GetLastError();
        // OpenPrinterW takes a writable string, hence data() and not c_str(). A failed assertion
        // here skips the test body but not TearDown, which is why TearDown checks the handle for
        // null.
        ASSERT_TRUE(OpenPrinterW(name_.data(), &printer_, nullptr)) << GetLastError();
    }
    void TearDown() override {
        if (printer_) ClosePrinter(printer_);
    }

    DWORD AddJob(LPCWSTR document = u"Document", LPCWSTR user = u"alice") {
        // The job is queued by printer name, not through printer_. A failure is recorded but does
        // not stop the test, which then carries on with id 0.
        DWORD id = W32SpoolAddJob(name_.c_str(), document, user);
        EXPECT_NE(id, 0u) << GetLastError();
        return id;
    }

    std::u16string name_;
    HANDLE printer_ = nullptr;
};

TEST_F(Spool, OpenPrinterFindsPrintersInAnyCaseAndRefusesUnknownOnes) {
    // The printer is opened by the folded spelling, yet the job read through that handle must
    // report name_, so the name comes from the stored printer and not from the caller's text.
    std::u16string upper = w32test::FoldCase(name_);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(upper.data(), &h, &defaults));
    DWORD id = AddJob();
    JobRecord r;
    ASSERT_EQ(ReadJob(h, id, 1, &r), ERROR_SUCCESS);
    EXPECT_EQ(Text(r.One().pPrinterName), name_);  // the name as it was made
    EXPECT_TRUE(ClosePrinter(h));

    std::u16string unknown = name_ + u"-missing";
    // Starts from a non-null value so that the null check below proves the failed open itself
    // cleared the handle.
    h = reinterpret_cast<HANDLE>(0x1);
    EXPECT_FALSE(OpenPrinterW(unknown.data(), &h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(h, nullptr);
}

TEST_F(Spool, TheServerHandleHoldsNoQueue) {
    std::u16string empty;
    // A null name and an empty one must both open the server. The job asked for exists on the
    // fixture's printer, so the error can only be about the handle.
    for (LPWSTR name : {static_cast<LPWSTR>(nullptr), empty.data()}) {
        HANDLE server = nullptr;
        ASSERT_TRUE(OpenPrinterW(name, &server, nullptr));
        DWORD needed = 0;
        EXPECT_FALSE(GetJobW(server, AddJob(), 1, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_TRUE(ClosePrinter(server));
    }
}

TEST_F(Spool, ClosePrinterTakesOnlyOpenPrinterHandles) {
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name_.data(), &h, nullptr));
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A live handle of another kind must be told apart by its type. Closing whatever it is given
    // would destroy the event, and the SetEvent below would then fail.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ClosePrinter(event));
    EXPECT_TRUE(SetEvent(event)) << "the event must survive";
    CloseHandle(event);
}

TEST_F(Spool, GetJobGivesBothLevels) {
    // The spooler stamps jobs from the system clock; time() reads a coarser clock, which may
    // still show the second before, so the bounds are read from the spooler's own clock.
    const auto Now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    time_t before = Now();
    DWORD id = AddJob(u"Report \u00e9t\u00e9.pdf", u"alice");
    time_t after = Now();

    JobRecord one;
    ASSERT_EQ(ReadJob(printer_, id, 1, &one), ERROR_SUCCESS);
    const JOB_INFO_1W& j1 = one.One();
    EXPECT_EQ(j1.JobId, id);
    EXPECT_EQ(Text(j1.pPrinterName), name_);
    EXPECT_EQ(Text(j1.pUserName), u"alice");
    EXPECT_EQ(Text(j1.pDocument), u"Report \u00e9t\u00e9.pdf");
    EXPECT_EQ(Text(j1.pDatatype), u"RAW");
    // Only the leading backslashes are compared, because the machine name after them differs from
    // host to host.
    EXPECT_EQ(Text(j1.pMachineName).substr(0, 2), u"\\\\");
    EXPECT_EQ(j1.pStatus, nullptr);
    EXPECT_EQ(j1.Status, 0u);
    EXPECT_EQ(j1.Priority, DEF_PRIORITY);
    EXPECT_EQ(j1.Position, 1u);
    // Each text must lie in the caller's buffer, so that the record lives exactly as long as that
    // buffer and there is nothing else to free.
    for (LPCWSTR t : {j1.pPrinterName, j1.pMachineName, j1.pUserName, j1.pDocument, j1.pDatatype})
        EXPECT_TRUE(one.Holds(t));

    // The submission time is UTC, within the seconds around the submission.
    struct tm tm {};
    // SYSTEMTIME holds the full year and counts months from 1, while struct tm counts years from
    // 1900 and months from 0: March 2024 becomes 124 and 2.
    tm.tm_year = j1.Submitted.wYear - 1900;
    tm.tm_mon = j1.Submitted.wMonth - 1;
    tm.tm_mday = j1.Submitted.wDay;
    tm.tm_hour = j1.Submitted.wHour;
    tm.tm_min = j1.Submitted.wMinute;
    tm.tm_sec = j1.Submitted.wSecond;
    // timegm takes the fields as UTC; mktime would apply the local zone and shift the result by
    // its offset. The bounds below are inclusive because all three times are whole seconds and are
    // often equal.
    time_t submitted = ::timegm(&tm);
    EXPECT_GE(submitted, before);
    EXPECT_LE(submitted, after);

    JobRecord two;
    ASSERT_EQ(ReadJob(printer_, id, 2, &two), ERROR_SUCCESS);
    const JOB_INFO_2W& j2 = two.Two();
    EXPECT_EQ(j2.JobId, id);
    EXPECT_EQ(Text(j2.pPrinterName), name_);
    EXPECT_EQ(Text(j2.pDocument), Text(j1.pDocument));
    EXPECT_EQ(Text(j2.pNotifyName), u"alice");
    EXPECT_EQ(Text(j2.pDriverName), u"Test Driver");
    EXPECT_EQ(Text(j2.pPrintProcessor), u"WinPrint");
    EXPECT_EQ(j2.pDevMode, nullptr);
    EXPECT_EQ(j2.pStatus, nullptr);
    EXPECT_EQ(j2.Status, 0u);
    EXPECT_EQ(j2.Position, 1u);
    // Compares the milliseconds too, which the check above leaves out. Both levels must give the
    // one stored time, not the time of each read.
    EXPECT_EQ(std::memcmp(&j2.Submitted, &j1.Submitted, sizeof(SYSTEMTIME)), 0);
    EXPECT_TRUE(two.Holds(j2.pDriverName));
}

TEST_F(Spool, AJobWithoutUserIsTheCallers) {
    DWORD id = AddJob(u"Document", nullptr);
    JobRecord r;
    ASSERT_EQ(ReadJob(printer_, id, 1, &r), ERROR_SUCCESS);
    // The expected name follows the effective user id, the identity the process acts under, not
    // the real one.
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(Text(r.One().pUserName), Wide(pw->pw_name));
}

TEST_F(Spool, GetJobNegotiatesTheSize) {
    DWORD id = AddJob(u"A document name long enough to matter");
    for (DWORD level : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        DWORD needed = 0;
        ASSERT_FALSE(GetJobW(printer_, id, level, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        // The texts follow the structure in the same buffer, so the size must exceed that of the
        // bare structure.
        EXPECT_GT(needed, level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W));

        // One byte short: nothing is written.
        std::vector<BYTE> buffer(needed + 16, 0xAB);
        DWORD again = 0;
        // The buffer is filled with 0xAB and has 16 bytes to spare, so a partial record or a write
        // past the end would show. The refused call must still report the full size, which lets a
        // caller retry without another query.
        EXPECT_FALSE(GetJobW(printer_, id, level, buffer.data(), needed - 1, &again));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(again, needed);
        EXPECT_EQ(buffer, std::vector<BYTE>(needed + 16, 0xAB));

        // Exactly enough: the texts end at the last byte, and nothing past it is touched.
        EXPECT_TRUE(GetJobW(printer_, id, level, buffer.data(), needed, &again)) << GetLastError();
        EXPECT_EQ(again, needed);
        // The last two bytes are the 16-bit terminator of the last text. Both held 0xAB before, so
        // zeros here show that the size has no slack at its end.
        EXPECT_EQ(buffer[needed - 1], 0);
        EXPECT_EQ(buffer[needed - 2], 0);
        EXPECT_EQ(buffer[needed], 0xAB);
    }
}

TEST_F(Spool, GetJobRefusesWhatItCannotAnswer) {
    DWORD id = AddJob();
    std::u16string other = name_ + u"-other";
    ASSERT_TRUE(W32SpoolAddPrinter(other.c_str(), u"", u""));
    // A real id, but in another printer's queue: the lookup has to be bound to the printer of the
    // handle, not just to the id.
    DWORD otherJob = W32SpoolAddJob(other.c_str(), u"Elsewhere", nullptr);
    ASSERT_NE(otherJob, 0u);

    DWORD needed = 0;
    // Each case spoils one argument of a plain size query. A sound query would fail with
    // ERROR_INSUFFICIENT_BUFFER, so these errors also show that the arguments are checked before
    // the size is answered.
    struct Case {
        const char* what;
        HANDLE printer;
        DWORD job;
        DWORD level;
        LPDWORD needed;
        DWORD error;
    } cases[] = {
        {"unknown job", printer_, id + 1000, 1, &needed, ERROR_INVALID_PARAMETER},
        {"job id 0", printer_, 0, 1, &needed, ERROR_INVALID_PARAMETER},
        {"job of another printer", printer_, otherJob, 2, &needed, ERROR_INVALID_PARAMETER},
        {"level 0", printer_, id, 0, &needed, ERROR_INVALID_LEVEL},
        {"level 3", printer_, id, 3, &needed, ERROR_INVALID_LEVEL},
        {"no size", printer_, id, 1, nullptr, ERROR_INVALID_PARAMETER},
        {"null handle", nullptr, id, 1, &needed, ERROR_INVALID_HANDLE},
        {"not a handle", reinterpret_cast<HANDLE>(0x7ffffff2), id, 1, &needed, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that an error left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(GetJobW(c.printer, c.job, c.level, nullptr, 0, c.needed));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Spool, PositionsFollowTheQueueAndIdsAreNeverReused) {
    // Declarators are evaluated from left to right, so a, b and c are in the order of submission.
    DWORD a = AddJob(), b = AddJob(), c = AddJob();
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // Gives 0 for a job that cannot be read, which is no real position, since the queue counts
    // from 1.
    auto position = [&](DWORD id) {
        JobRecord r;
        return ReadJob(printer_, id, 1, &r) == ERROR_SUCCESS ? r.One().Position : 0u;
    };
    EXPECT_EQ(position(a), 1u);
    EXPECT_EQ(position(b), 2u);
    EXPECT_EQ(position(c), 3u);

    ASSERT_TRUE(W32SpoolRemoveJob(c));
    ASSERT_TRUE(W32SpoolRemoveJob(a));
    EXPECT_EQ(position(b), 1u);
    JobRecord gone;
    EXPECT_EQ(ReadJob(printer_, a, 1, &gone), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(W32SpoolRemoveJob(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The newest job was removed above to make this check tell something. With ids 1, 2 and 3 and
    // only 2 left, taking the highest remaining id plus one would hand out 3 again; the new id
    // must be above it.
    EXPECT_GT(AddJob(), c);
}

TEST_F(Spool, CommandsChangeTheStatusWord) {
    struct Case {
        const char* what;
        std::vector<DWORD> commands;
        DWORD status;
    } cases[] = {
        {"delete", {JOB_CONTROL_DELETE}, JOB_STATUS_DELETING},
        {"cancel", {JOB_CONTROL_CANCEL}, JOB_STATUS_DELETING},
        {"restart", {JOB_CONTROL_RESTART}, JOB_STATUS_RESTART},
        {"pause", {JOB_CONTROL_PAUSE}, JOB_STATUS_PAUSED},
        {"pause, resume", {JOB_CONTROL_PAUSE, JOB_CONTROL_RESUME}, 0},
        {"restart, delete", {JOB_CONTROL_RESTART, JOB_CONTROL_DELETE}, JOB_STATUS_RESTART | JOB_STATUS_DELETING},
    };
    // Each case gets a fresh job, so bits set by one cannot leak into the next. The two-command
    // cases show that resume takes back the pause bit, while delete adds its bit beside the one
    // restart set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD id = AddJob();
        for (DWORD command : c.commands) EXPECT_TRUE(SetJobW(printer_, id, 0, nullptr, command)) << GetLastError();
        EXPECT_EQ(StatusOf(printer_, id), c.status);
    }
}

TEST_F(Spool, LevelOneSetsTextsPriorityAndDeviceBitsOnly) {
    DWORD id = AddJob(u"Before");
    // Marks the job as being deleted beforehand, so that the level 1 writes below have a spooler
    // bit they could wrongly clear.
    ASSERT_TRUE(SetJobW(printer_, id, 0, nullptr, JOB_CONTROL_DELETE));

    JOB_INFO_1W set{};
    std::u16string document = u"After", status = u"Paper jam in tray 2";
    set.pDocument = document.data();
    set.pStatus = status.data();
    // A priority has to be filled in even when only the texts matter, because a record with
    // priority 0 is refused.
    set.Priority = 7;
    // The spooler's own bits in the record are not taken: the job stays being deleted and is not
    // made printing.
    set.Status = JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR | JOB_STATUS_PRINTING;
    ASSERT_TRUE(SetJobW(printer_, id, 1, reinterpret_cast<LPBYTE>(&set), 0)) << GetLastError();

    JobRecord r;
    ASSERT_EQ(ReadJob(printer_, id, 1, &r), ERROR_SUCCESS);
    EXPECT_EQ(Text(r.One().pDocument), u"After");
    EXPECT_EQ(Text(r.One().pStatus), status);
    EXPECT_EQ(Text(r.One().pDatatype), u"RAW");  // a null data type leaves it
    EXPECT_EQ(r.One().Priority, 7u);
    EXPECT_EQ(r.One().Status, JOB_STATUS_DELETING | JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR);

    // A null status text clears it; the device bits follow the record.
    set.pStatus = nullptr;
    // Null means different things in the two fields: it removes the status text but keeps the
    // document name. One write with both null shows the difference.
    set.pDocument = nullptr;
    set.Status = 0;
    ASSERT_TRUE(SetJobW(printer_, id, 1, reinterpret_cast<LPBYTE>(&set), 0));
    ASSERT_EQ(ReadJob(printer_, id, 1, &r), ERROR_SUCCESS);
    EXPECT_EQ(r.One().pStatus, nullptr);
    EXPECT_EQ(Text(r.One().pDocument), u"After");
    EXPECT_EQ(r.One().Status, JOB_STATUS_DELETING);
}

// A port refreshes its job by writing back the record it has just read; that must change nothing,
// least of all undo a deletion or restart that arrived meanwhile.
TEST_F(Spool, WritingBackARecordJustReadChangesNothing) {
    // A job in front puts the tested one at position 2, so the record written back carries a
    // position that is not 0. It is the job's own, and so must not be refused as a move.
    AddJob();
    DWORD id = AddJob(u"Second");
    JOB_INFO_1W set{};
    std::u16string status = u"Printing";
    set.pStatus = status.data();
    set.Priority = 3;
    set.Status = JOB_STATUS_OFFLINE;
    // Record and command travel in one call: the offline bit comes from the record and the restart
    // bit from the command.
    ASSERT_TRUE(SetJobW(printer_, id, 1, reinterpret_cast<LPBYTE>(&set), JOB_CONTROL_RESTART));
    ASSERT_TRUE(SetJobW(printer_, id, 0, nullptr, JOB_CONTROL_DELETE));

    JobRecord before;
    ASSERT_EQ(ReadJob(printer_, id, 2, &before), ERROR_SUCCESS);
    JobRecord read;
    ASSERT_EQ(ReadJob(printer_, id, 1, &read), ERROR_SUCCESS);
    // The status word handed back holds the deleting and restart bits along with the offline bit.
    // The spooler must neither refuse the record for them nor lose them.
    ASSERT_TRUE(SetJobW(printer_, id, 1, read.Bytes(), 0)) << GetLastError();

    JobRecord after;
    ASSERT_EQ(ReadJob(printer_, id, 2, &after), ERROR_SUCCESS);
    const JOB_INFO_2W &b = before.Two(), &a = after.Two();
    EXPECT_EQ(a.Status, JOB_STATUS_DELETING | JOB_STATUS_RESTART | JOB_STATUS_OFFLINE);
    EXPECT_EQ(a.Status, b.Status);
    EXPECT_EQ(a.Priority, b.Priority);
    EXPECT_EQ(a.Position, 2u);
    // The two records have buffers of their own, so the contents are compared and not the
    // pointers. Text also lets fields that are null in both match.
    for (auto text : {&JOB_INFO_2W::pDocument, &JOB_INFO_2W::pUserName, &JOB_INFO_2W::pDatatype,
                      &JOB_INFO_2W::pStatus, &JOB_INFO_2W::pMachineName})
        EXPECT_EQ(Text(a.*text), Text(b.*text));
}

TEST_F(Spool, SetJobRefusesBadRequestsWithoutChangingTheJob) {
    DWORD id = AddJob(u"Kept");
    std::u16string other = name_ + u"-other";
    ASSERT_TRUE(W32SpoolAddPrinter(other.c_str(), u"", u""));
    DWORD otherJob = W32SpoolAddJob(other.c_str(), u"Elsewhere", nullptr);
    HANDLE server = nullptr;
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));

    std::u16string changed = u"Changed";
    // Every record carries the new document name, so a refused call that had already written part
    // of it would show up as a document other than "Kept". The record points into changed, which
    // must outlive it.
    auto record = [&](DWORD priority, DWORD position) {
        JOB_INFO_1W r{};
        r.pDocument = changed.data();
        r.Priority = priority;
        r.Position = position;
        return r;
    };
    // Position 0 asks for no move, 1 is where the only job of this printer stands, and 2 is
    // somewhere else. Priorities 0 and 100 are refused, while 1 is taken.
    JOB_INFO_1W good = record(1, 0), priority0 = record(0, 0), priority100 = record(100, 0),
                moved = record(1, 2), own = record(1, 1);
    struct Case {
        const char* what;
        HANDLE printer;
        DWORD job;
        DWORD level;
        JOB_INFO_1W* info;
        DWORD command;
        DWORD error;
    } cases[] = {
        {"level 0 without command", printer_, id, 0, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"unknown command", printer_, id, 0, nullptr, 9, ERROR_INVALID_PARAMETER},
        {"record with unknown command", printer_, id, 1, &good, 9, ERROR_INVALID_PARAMETER},
        {"level 1 without record", printer_, id, 1, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"level 2", printer_, id, 2, &good, 0, ERROR_INVALID_LEVEL},
        {"priority 0", printer_, id, 1, &priority0, 0, ERROR_INVALID_PARAMETER},
        {"priority 100", printer_, id, 1, &priority100, 0, ERROR_INVALID_PARAMETER},
        {"another position", printer_, id, 1, &moved, 0, ERROR_NOT_SUPPORTED},
        {"unknown job", printer_, id + 1000, 0, nullptr, JOB_CONTROL_DELETE, ERROR_INVALID_PARAMETER},
        {"job of another printer", printer_, otherJob, 0, nullptr, JOB_CONTROL_DELETE, ERROR_INVALID_PARAMETER},
        {"server handle", server, id, 0, nullptr, JOB_CONTROL_DELETE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(SetJobW(c.printer, c.job, c.level, reinterpret_cast<LPBYTE>(c.info), c.command));
        EXPECT_EQ(GetLastError(), c.error);
        JobRecord r;
        // Read back through the good handle after every case, so a stray change is pinned to the
        // case that made it.
        ASSERT_EQ(ReadJob(printer_, id, 1, &r), ERROR_SUCCESS);
        EXPECT_EQ(Text(r.One().pDocument), u"Kept");
        EXPECT_EQ(r.One().Status, 0u);
    }
    HANDLE otherPrinter = nullptr;
    ASSERT_TRUE(OpenPrinterW(other.data(), &otherPrinter, nullptr));
    // The delete sent through the wrong printer's handle must not have reached the job in its own
    // queue either.
    EXPECT_EQ(StatusOf(otherPrinter, otherJob), 0u);
    ClosePrinter(otherPrinter);
    // The job's own position is no move.
    EXPECT_TRUE(SetJobW(printer_, id, 1, reinterpret_cast<LPBYTE>(&own), 0)) << GetLastError();
    ClosePrinter(server);
}

TEST_F(Spool, AddingRefusesBadAndTakenNames) {
    // Another spelling of a name already in use must clash, which matches how OpenPrinterW finds
    // printers in any case.
    std::u16string otherCase = w32test::FoldCase(name_);
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {u"", ERROR_INVALID_PRINTER_NAME},
        {u"Left,Right", ERROR_INVALID_PRINTER_NAME},
        {u"\\\\server\\share", ERROR_INVALID_PRINTER_NAME},
        {otherCase, ERROR_PRINTER_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(w32test::ToUtf8(c.name));
        EXPECT_FALSE(W32SpoolAddPrinter(c.name.c_str(), u"", u""));
        EXPECT_EQ(GetLastError(), c.error);
    }
    std::u16string unknown = name_ + u"-missing";
    // An id of 0 is the failure value, so the error has to be read from GetLastError.
    EXPECT_EQ(W32SpoolAddJob(unknown.c_str(), u"Document", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

}  // namespace

// Watches a job the way the printing application does, once it has said it is watching: exits
// with 1 when the job shows being deleted or restarted, 2 when it is gone, 3 when neither happens
// in time, 4 when the printer or its ready event cannot be had.
TEST_CHILD(spool_watch) {
    std::u16string printerName = Wide(args.at(0));
    DWORD id = static_cast<DWORD>(std::stoul(args.at(1)));
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(args.at(2)).c_str());
    HANDLE printer = nullptr;
    if (!ready || !OpenPrinterW(printerName.data(), &printer, nullptr)) return 4;
    JobRecord r;
    // The job must be readable and have no status bits before the child announces itself. Whatever
    // it sees afterwards is then a change made since.
    if (ReadJob(printer, id, 2, &r) != ERROR_SUCCESS || r.Two().Status != 0) return 4;
    SetEvent(ready);
    int result = 3;
    // Polls every 10 ms for up to 20 seconds. The steady clock keeps a change of the system time
    // from stretching or cutting the wait.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        DWORD err = ReadJob(printer, id, 2, &r);
        if (err != ERROR_SUCCESS) {
            // ERROR_INVALID_PARAMETER is what GetJobW gives for a job no longer in the queue. Any
            // other error exits with 5, so that it is not taken for a removal.
            result = err == ERROR_INVALID_PARAMETER ? 2 : 5;
            break;
        }
        if (r.Two().Status & (JOB_STATUS_DELETING | JOB_STATUS_RESTART)) {
            result = 1;
            break;
        }
    }
    ClosePrinter(printer);
    CloseHandle(ready);
    return result;
}

// Adds jobs to a printer, making the printer when no other process has; exits with 0 when every
// job was added with an id above the last.
TEST_CHILD(spool_add) {
    std::u16string printerName = Wide(args.at(0));
    int count = std::stoi(args.at(1));
    // Several children may try to make the printer at the same moment. Finding it already made is
    // no failure, since the jobs can be added all the same.
    if (!W32SpoolAddPrinter(printerName.c_str(), u"", u"") && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) return 2;
    DWORD last = 0;
    for (int i = 0; i < count; ++i) {
        DWORD id = W32SpoolAddJob(printerName.c_str(), u"Concurrent", nullptr);
        // Other processes add jobs in between, so the ids may jump, but within one process they
        // must keep rising.
        if (id == 0 || id <= last) return 1;
        last = id;
    }
    return 0;
}

// Adds one more job to a printer; exits with its position in the queue.
TEST_CHILD(spool_position) {
    std::u16string printerName = Wide(args.at(0));
    HANDLE printer = nullptr;
    if (!OpenPrinterW(printerName.data(), &printer, nullptr)) return 255;
    JobRecord r;
    DWORD id = W32SpoolAddJob(printerName.c_str(), u"Last", nullptr);
    // If adding fails, id is 0, the read is refused and the result is 255, which cannot be
    // mistaken for the position the parent expects.
    int position = ReadJob(printer, id, 1, &r) == ERROR_SUCCESS ? static_cast<int>(r.One().Position) : 255;
    ClosePrinter(printer);
    return position;
}

TEST_F(Spool, AnotherProcessSeesTheJobDeletedRestartedOrGone) {
    struct Case {
        const char* what;
        DWORD command;  // 0: the job is taken out of the queue
        DWORD seen;
    } cases[] = {
        {"delete", JOB_CONTROL_DELETE, 1},
        {"cancel", JOB_CONTROL_CANCEL, 1},
        {"restart", JOB_CONTROL_RESTART, 1},
        {"removed", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD id = AddJob();
        std::string readyName = UniqueName("spool-watching");
        // Made before the child starts, because the child only opens the event and exits with 4 if
        // it is not there. The fresh name for each case keeps an earlier child's signal from
        // ending this wait.
        HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, Wide(readyName).c_str());
        PROCESS_INFORMATION pi;
        ASSERT_TRUE(
            TestSupport::StartChild("spool_watch", {w32test::ToUtf8(name_), std::to_string(id), readyName}, &pi));
        // The job may change only after this signal. A change made sooner could reach the child
        // before its first read, and it would exit with 4 instead of the expected code.
        EXPECT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
        if (c.command) EXPECT_TRUE(SetJobW(printer_, id, 0, nullptr, c.command)) << GetLastError();
        else EXPECT_TRUE(W32SpoolRemoveJob(id)) << GetLastError();
        EXPECT_EQ(TestSupport::EndChild(pi), c.seen);
        CloseHandle(ready);
    }
}

TEST(SpoolProcesses, ProcessesMakingTheDatabaseAndAddingAtOnceLoseNoJob) {
    // A machine root of their own, so that the processes also race to make the database.
    const std::string root = TestSupport::ScratchFolder() + "/" + UniqueName("spool-concurrent");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    std::string block;
    // An environment block is a run of entries, each ended by a zero character, with one more zero
    // closing the whole, as in "W32_ROOT=/x\0A=1\0\0". The zero is added as a char because
    // appending the literal "\0" would add nothing.
    block += "W32_ROOT=" + root + '\0';
    // Leaves out an inherited W32_ROOT, so that the block names the variable once, with the new
    // folder.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "W32_ROOT=", 9) != 0) block += std::string(*e) + '\0';
    block += '\0';
    auto start = [&](const std::string& child, const std::vector<std::string>& args) {
        std::u16string wide = TestSupport::ChildCommandLine(child, args);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // With creation flags of 0, and so without CREATE_UNICODE_ENVIRONMENT, the block is taken
        // as narrow characters, which is why it is a std::string. The command line is passed
        // through data() because CreateProcessW wants a writable buffer.
        EXPECT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &si, &pi))
            << GetLastError();
        return pi;
    };

    const int kProcesses = 4, kJobs = 25;
    std::vector<PROCESS_INFORMATION> children;
    // All children are started before the first is waited for; ending each one inside this loop
    // would run them in turn and leave nothing to race.
    for (int i = 0; i < kProcesses; ++i) children.push_back(start("spool_add", {"Shared", std::to_string(kJobs)}));
    for (auto& pi : children) EXPECT_EQ(TestSupport::EndChild(pi), 0u);
    // Started only after every adding process has ended, so its own job is the last in the queue
    // and its position counts them all: 4 * 25 + 1 = 101. A lost job would make it smaller.
    PROCESS_INFORMATION last = start("spool_position", {"Shared"});
    EXPECT_EQ(TestSupport::EndChild(last), static_cast<DWORD>(kProcesses * kJobs + 1));
}
