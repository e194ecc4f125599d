// The ties of a print to its Windows job: the job watch, the file-ready wait, the status records
// the port monitor shows, and the failure report that waits for the user to cancel.
#include "JobStatus.h"

#include "monitor/CSharedBuffer.h"
#include "monitor/FileReadyEvent.h"
#include "monitor/JobStatusMessage.h"
#include "tests/support/Child.h"
#include "JobTestSpool.h"
#include "QTInitializator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using TestSupport::Child;
using jobtest::UniqueName;
using jobtest::Wide;
using jobtest::WindowsJob;

const char* const kFailure = "Failed to print, please cancel";

// The status buffer as QMXPrint holds it for a whole run (create form, 4096 bytes).
class StatusBuffer {
public:
    StatusBuffer()
        : m_name(UniqueName("Global\\QMXStatus")),
          m_wideName(Wide(m_name)),
          m_buffer(m_wideName.c_str(), nullptr, CSharedBuffer::kDefaultSize)
    {
    }

    const std::string& Name() const { return m_name; }
    CSharedBuffer& Buffer() { return m_buffer; }

    // The record now in the buffer (up to its NUL); empty when the buffer is all zero.
    // Anything but zeros after the record fails the test.
    std::string Record()
    {
        const BYTE* bytes = m_buffer.Snapshot();
        if (!bytes) {
            ADD_FAILURE() << "no buffer";
            return std::string();
        }
        const std::string all(reinterpret_cast<const char*>(bytes), m_buffer.GetSize());
        const std::string record = all.substr(0, all.find('\0'));
        EXPECT_EQ(all.find_first_not_of('\0', record.size()), std::string::npos) << "bytes after the record";
        return record;
    }

    // Whether a write set the event since the last call.
    bool Signalled() { return WaitForSingleObject(m_buffer.GetEvent(), 0) == WAIT_OBJECT_0; }

private:
    std::string m_name;
    std::u16string m_wideName;
    CSharedBuffer m_buffer;
};

// Deletes the Windows job after a time limit, so that a wait which the other process fails to
// end still ends (and the test fails instead of hanging).
class Watchdog {
public:
    Watchdog(const WindowsJob& job, std::chrono::seconds limit)
        : m_thread([this, &job, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_stop.wait_for(lock, limit, [this] { return m_done; })) {
                  m_fired = true;
                  job.Control(JOB_CONTROL_DELETE);
              }
          })
    {
    }
    ~Watchdog() { Stop(); }

    // True when it had to delete the job.
    bool Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_stop.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

JobStatusSettings Settings(const WindowsJob& job, const std::string& statusBuffer, const std::string& fileReady)
{
    return {{"JobID", job.IdText()},
            {"Printer", job.Printer()},
            {"EvtStatusReady", statusBuffer},
            {"EvtFileReady", fileReady}};
}

// The port monitor's side: sets the file-ready event after a pause.
TEST_CHILD(SetFileReady)
{
    Sleep(static_cast<DWORD>(std::stoul(args.at(1))));
    const std::u16string name = Wide(args.at(0));
    HANDLE event = CreateFileReadyEvent(name.c_str());
    if (!event) {
        return 1;
    }
    const BOOL set = SetEvent(event);
    CloseHandle(event);
    return set ? 0 : 2;
}

// The user's side: deletes the Windows job at the queue after a pause.
TEST_CHILD(DeleteJob)
{
    Sleep(static_cast<DWORD>(std::stoul(args.at(2))));
    return WindowsJob::Control(args.at(0), static_cast<DWORD>(std::stoul(args.at(1))), JOB_CONTROL_DELETE) ? 0 : 1;
}

// The port monitor and the user together: wakes on the status buffer's event, reads the record
// the port shows, and deletes the job once it asks the user to cancel. Exits 0 when it read
// the failure record of its job, 1 when it read something else, 2 when no record came.
TEST_CHILD(CancelOnFailure)
{
    const std::u16string name = Wide(args.at(0));
    const std::string printer = args.at(1);
    const std::string jobId = args.at(2);
    CSharedBuffer buffer(name.c_str());
    int result = 2;
    if (buffer.GetEvent() && WaitForSingleObject(buffer.GetEvent(), 10000) == WAIT_OBJECT_0) {
        const BYTE* bytes = buffer.Snapshot();
        const JobStatusMessage message = JobStatusMessage::Read(bytes, bytes ? buffer.GetSize() : 0);
        result = message.IsStatusOf(Wide(jobId)) && message.status == Wide(kFailure) ? 0 : 1;
    }
    WindowsJob::Control(printer, static_cast<DWORD>(std::stoul(jobId)), JOB_CONTROL_DELETE);
    return result;
}

TEST(JobStateTextTest, EachStateHasItsStatusKey)
{
    struct Case {
        int state;
        const char* key;
        const char* english;
    } cases[] = {
        {3, "drvJobSubPend", "Job pending"}, {4, "drvJobHold", "Job held"},
        {5, "drvPrint", "Printing"},         {6, "drvPrntStop", "Printer stopped"},
        {7, "drvJobCanel", "Job canceled"},  {8, "drvJobAbort", "Job aborted"},
        {9, "drvPrintEnd", "Printing completed"},
        {2, "", ""}, {10, "", ""}, {0, "", ""}, {-1, "", ""},
    };
    // Without a translation the key itself is the text.
    for (const Case& c : cases) {
        EXPECT_EQ(JobStateText(c.state), c.key) << c.state;
    }
    QTInitializator qt("QMXPrint");
    ASSERT_TRUE(qt.TranslationLoaded());
    for (const Case& c : cases) {
        EXPECT_EQ(JobStateText(c.state), c.english) << c.state;
    }
    EXPECT_EQ(StatusText("drvBusy"), "Printer busy");
}

TEST(ReportJobStatusTest, EveryRecordReplacesTheWholeContent)
{
    StatusBuffer status;
    struct Case {
        const char* jobId;
        std::string text;
        std::string record;
    } cases[] = {
        {"42", "A longer status than the next one", "*JobID:42\n*Status:A longer status than the next one\n"},
        {"42", "Printing", "*JobID:42\n*Status:Printing\n"},
        {"", "Printing", "*JobID:\n*Status:Printing\n"},
        {"7", "Gedruckt \xC3\xA4", "*JobID:7\n*Status:Gedruckt \xC3\xA4\n"},
        {"7", "", "*JobID:7\n*Status:\n"},
        // A record that does not fit leaves an empty buffer, and the reader is still woken.
        {"7", std::string(CSharedBuffer::kDefaultSize, 'x'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_FALSE(ReportJobStatus(c.jobId, status.Name(), c.text));
        EXPECT_TRUE(status.Signalled());
        EXPECT_EQ(status.Record(), c.record);
    }
}

TEST(ReportJobStatusTest, ReportWithoutBufferIsLost)
{
    StatusBuffer status;
    ReportJobStatus("1", status.Name(), "Printing");
    ASSERT_TRUE(status.Signalled());

    const std::string missing = UniqueName("Global\\NoSuchBuffer");
    for (const std::string& name : {std::string(), missing}) {
        EXPECT_FALSE(ReportJobStatus("1", name, "Job canceled"));
    }
    // Nothing was made under the unknown name, and the held buffer kept its record.
    const std::u16string wideMissing = Wide(missing);
    EXPECT_EQ(CSharedBuffer(wideMissing.c_str()).GetSize(), 0u);
    EXPECT_FALSE(status.Signalled());
    EXPECT_EQ(status.Record(), "*JobID:1\n*Status:Printing\n");
}

TEST(TestWindowsJobTest, DeletedRestartedAndUnreadableJobs)
{
    const WindowsJob paused;
    const WindowsJob deleting;
    const WindowsJob restarted;
    const WindowsJob removed;
    const WindowsJob running;
    ASSERT_TRUE(paused.Valid() && deleting.Valid() && restarted.Valid() && removed.Valid() && running.Valid());
    ASSERT_TRUE(paused.Control(JOB_CONTROL_PAUSE));
    ASSERT_TRUE(deleting.Control(JOB_CONTROL_DELETE));
    ASSERT_TRUE(restarted.Control(JOB_CONTROL_RESTART));
    ASSERT_TRUE(removed.Control(JOB_CONTROL_DELETE));
    ASSERT_TRUE(W32SpoolRemoveJob(removed.Id()));

    struct Case {
        const WindowsJob& printer;
        std::string jobId;
        int state;
    } cases[] = {
        {running, running.IdText(), 0},
        {paused, paused.IdText(), 0},
        {deleting, deleting.IdText(), 1},
        {restarted, restarted.IdText(), 1},
        {removed, removed.IdText(), 2},
        // a job of another printer is not in this printer's queue
        {paused, running.IdText(), 2},
        {running, "", 2},
        {running, "0", 2},
        {running, "-" + running.IdText(), 2},
        {running, running.IdText() + "x", 2},
        {running, "job", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("job id \"" + c.jobId + "\"");
        std::u16string name = Wide(c.printer.Printer());
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
        EXPECT_EQ(TestWindowsJob(c.jobId, printer), c.state);
        ClosePrinter(printer);
    }
}

// The job's status text changed (as its port does) while the job is tested: the record grows or
// shrinks between measuring it and reading it, which says nothing of the job.
TEST(TestWindowsJobTest, AJobWhoseRecordChangesMeanwhileGoesOn)
{
    const WindowsJob job;
    ASSERT_TRUE(job.Valid());
    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };
    std::thread port([&] {
        std::u16string name = Wide(job.Printer());
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, nullptr)) {
            return;
        }
        std::u16string texts[] = { u"Printing", u"Printing page 2 of 2, two-sided on the long edge" };
        for (int i = 0; !stop; ++i) {
            JOB_INFO_1W info {};
            info.Priority = DEF_PRIORITY;
            info.Position = JOB_POSITION_UNSPECIFIED;
            info.pStatus = texts[i % 2].data();
            if (SetJobW(printer, job.Id(), 1, reinterpret_cast<LPBYTE>(&info), 0)) {
                ++changes;
            }
        }
        ClosePrinter(printer);
    });

    std::u16string name = Wide(job.Printer());
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    IPPJobAbort abort(job.Printer(), job.IdText(), "");
    int notGoingOn = 0;
    int aborted = 0;
    int tests = 0;
    // Enough tests, while the text keeps changing, that some of them fall between two changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((tests < 2000 || changes < 200) && std::chrono::steady_clock::now() < until) {
        notGoingOn += TestWindowsJob(job.IdText(), printer) != 0;
        aborted += abort.IsAborted();
        ++tests;
    }
    stop = true;
    port.join();
    ClosePrinter(printer);
    EXPECT_GE(changes, 200);
    EXPECT_EQ(notGoingOn, 0) << "of " << tests << " tests, " << changes << " changes";
    EXPECT_EQ(aborted, 0) << "of " << tests << " tests, " << changes << " changes";
}

TEST(IPPJobAbortTest, AbortsOnlyWhenItCanReadTheWindowsJob)
{
    const WindowsJob running;
    const WindowsJob deleted;
    ASSERT_TRUE(running.Valid() && deleted.Valid());
    ASSERT_TRUE(deleted.Control(JOB_CONTROL_DELETE));

    struct Case {
        std::string printer;
        std::string jobId;
        bool aborted;
    } cases[] = {
        {running.Printer(), running.IdText(), false},
        {deleted.Printer(), deleted.IdText(), true},
        {running.Printer(), "not a number", true},
        // Without a printer handle nothing is ever aborted.
        {"", deleted.IdText(), false},
        {deleted.Printer(), "", false},
        {UniqueName("No Such Printer"), deleted.IdText(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer + " / " + c.jobId);
        IPPJobAbort abort(c.printer, c.jobId, "");
        EXPECT_EQ(abort.IsAborted(), c.aborted);
    }

    StatusBuffer status;
    IPPJobAbort abort(running.Printer(), running.IdText(), status.Name());
    EXPECT_FALSE(abort.Report("Job pending"));
    EXPECT_EQ(status.Record(), "*JobID:" + running.IdText() + "\n*Status:Job pending\n");
}

TEST(WaitForFileReadyTest, AnswersAtOnceWhenThereIsNothingToWaitFor)
{
    const WindowsJob job;
    const WindowsJob deleted;
    ASSERT_TRUE(job.Valid() && deleted.Valid());
    ASSERT_TRUE(deleted.Control(JOB_CONTROL_DELETE));
    const std::string event = UniqueName("Global\\QMXFileReady");
    const std::u16string wideEvent = Wide(event);
    HANDLE held = CreateFileReadyEvent(wideEvent.c_str());
    ASSERT_NE(held, nullptr);

    struct Case {
        const char* what;
        JobStatusSettings settings;
        bool preset;
        bool ready;
    } cases[] = {
        {"no event named", {{"JobID", job.IdText()}, {"Printer", job.Printer()}}, false, true},
        {"nothing named", {}, false, true},
        {"no job id", {{"Printer", job.Printer()}, {"EvtFileReady", event}}, true, false},
        {"no printer", {{"JobID", job.IdText()}, {"EvtFileReady", event}}, true, false},
        {"unknown printer",
         {{"JobID", job.IdText()}, {"Printer", UniqueName("Gone")}, {"EvtFileReady", event}},
         true,
         false},
        {"file ready before the wait", Settings(job, "", event), true, true},
        // The job test comes first: a file that is ready for a deleted job is not printed.
        {"file ready but job deleted", Settings(deleted, "", event), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEvent(held);
        if (c.preset) {
            SetEvent(held);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForFileReady(c.settings), c.ready);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    CloseHandle(held);
}

TEST(WaitForFileReadyTest, EndsWhenAnotherProcessSetsTheEvent)
{
    const WindowsJob job;
    ASSERT_TRUE(job.Valid());
    StatusBuffer status;
    const std::string event = UniqueName("Global\\QMXFileReady");
    const std::u16string wideEvent = Wide(event);
    // held as the port monitor holds it while the port is open
    HANDLE held = CreateFileReadyEvent(wideEvent.c_str());
    ASSERT_NE(held, nullptr);

    Child monitor("SetFileReady", {event, "1500"});
    ASSERT_TRUE(monitor.Started());
    Watchdog watchdog(job, std::chrono::seconds(15));
    EXPECT_TRUE(WaitForFileReady(Settings(job, status.Name(), event)));
    EXPECT_FALSE(watchdog.Stop());
    EXPECT_EQ(monitor.End(), 0u);
    CloseHandle(held);
}

TEST(WaitForFileReadyTest, JobDeletedByAnotherProcessEndsTheWaitWithoutAnyReport)
{
    const WindowsJob job;
    ASSERT_TRUE(job.Valid());
    StatusBuffer status;
    const std::string event = UniqueName("Global\\QMXFileReady");
    const JobStatusSettings settings = Settings(job, status.Name(), event);

    Child user("DeleteJob", {job.Printer(), job.IdText(), "1200"});
    ASSERT_TRUE(user.Started());
    Watchdog watchdog(job, std::chrono::seconds(15));
    EXPECT_FALSE(WaitForFileReady(settings));
    EXPECT_FALSE(watchdog.Stop());
    EXPECT_EQ(user.End(), 0u);

    // A deleted job is not reported as failed: the failure report ends at once and writes
    // nothing, so the port keeps whatever it showed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReportPrintFailure(settings));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(status.Signalled());
    EXPECT_EQ(status.Record(), "");
}

TEST(ReportPrintFailureTest, WithoutJobOrPrinterNothingIsReported)
{
    const WindowsJob job;
    ASSERT_TRUE(job.Valid());
    StatusBuffer status;
    struct Case {
        const char* what;
        JobStatusSettings settings;
    } cases[] = {
        {"no job id", {{"Printer", job.Printer()}, {"EvtStatusReady", status.Name()}}},
        {"no printer", {{"JobID", job.IdText()}, {"EvtStatusReady", status.Name()}}},
        {"no status buffer", {{"JobID", job.IdText()}, {"Printer", job.Printer()}}},
        {"unknown printer",
         {{"JobID", job.IdText()}, {"Printer", UniqueName("Gone")}, {"EvtStatusReady", status.Name()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReportPrintFailure(c.settings));
        EXPECT_FALSE(status.Signalled());
        EXPECT_EQ(status.Record(), "");
    }
}

TEST(ReportPrintFailureTest, WaitsUntilTheUserCancelsTheWindowsJob)
{
    const WindowsJob job;
    ASSERT_TRUE(job.Valid());
    StatusBuffer status;

    Child monitor("CancelOnFailure", {status.Name(), job.Printer(), job.IdText()});
    ASSERT_TRUE(monitor.Started());
    Watchdog watchdog(job, std::chrono::seconds(20));
    EXPECT_TRUE(ReportPrintFailure(Settings(job, status.Name(), "")));
    EXPECT_FALSE(watchdog.Stop());
    EXPECT_EQ(monitor.End(), 0u);
    EXPECT_EQ(status.Record(), "*JobID:" + job.IdText() + "\n*Status:" + kFailure + "\n");
}

}  // namespace
