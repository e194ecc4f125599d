// The job road against a real printer (ippeveprinter on loopback): a job file is validated,
// printed and followed to its end while its states go into the status buffer that the port
// monitor reads, and the ways a print ends early (the printer cancels the job, the user
// deletes the Windows job, the printer refuses the job) are reported as the port expects.
#include "PrintDocument.h"

#include "../JobTestSpool.h"
#include "monitor/CQMXPrintHeader.h"
#include "monitor/CSharedBuffer.h"
#include "tests/support/BusyFront.h"
#include "tests/support/IppEvePrinter.h"
#include "monitor/JobStatusMessage.h"
#include "QTInitializator.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using IPP::Client::AttributeMap;
using jobtest::UniqueName;
using jobtest::Wide;
using jobtest::WindowsJob;
using TestSupport::BusyFront;
using TestSupport::IppEvePrinter;

namespace {

// IPP job-state values. The same list has 3 for pending and 9 for completed, which the tests below
// pass to JobStateText as bare numbers.
constexpr int JobProcessing = 5;
constexpr int JobCanceled = 7;
// printer-state is a separate IPP list with its own numbering: 4 here, while a job-state of 4
// means pending-held, so the two kinds of constant cannot be exchanged.
constexpr int PrinterProcessing = 4;

// Polls a condition every 50 ms until it holds or the limit passes.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    // The steady clock keeps the limit right even if the system time is set while a test waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero. A slow condition is not interrupted: the wait can overrun the limit by one call of it
    // plus one pause.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The application's logger, collecting every line it is given.
class CollectingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        // Prints log from the test's thread and from a second one in the two-job test, while
        // helper threads poll the lines for the job id, so both ends take the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(message.getText());
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The result is a copy, so callers can search it without the lock while logging goes on.
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TestApp : public Poco::Util::Application {
public:
    TestApp() : m_channel(new CollectingChannel)
    {
        // Poco keeps loggers by name for the whole process. A name used again would return the
        // logger of an earlier test, so each application asks for a name of its own.
        Poco::Logger& logger = Poco::Logger::get(UniqueName("JobRoad"));
        logger.setChannel(m_channel);
        // Lets information and more severe messages through and drops debug and trace, so a line
        // the tests look for has to be logged at information level or above.
        logger.setLevel(Poco::Message::PRIO_INFORMATION);
        setLogger(logger);
    }
    std::vector<std::string> Lines() const { return m_channel->Lines(); }
    bool Logged(const std::string& line) const
    {
        // Held in a variable because each call of Lines() returns a new vector, and begin and end
        // must come from the same one. The comparison is with whole lines, not parts of them.
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The IPP job id that "Printing job #%d" names; 0 before it is logged.
    int PrintedJobId() const
    {
        const std::regex printing("Printing job #([0-9]+)");
        for (const std::string& line : Lines()) {
            std::smatch match;
            // regex_match wants the entire line to fit: "Printing job #12" gives 12, while a
            // longer line that contains it is passed over. The first match wins, so after two
            // prints this still names the first one logged.
            if (std::regex_match(line, match, printing)) {
                return std::stoi(match[1]);
            }
        }
        return 0;
    }

private:
    // Takes over the reference that the new channel starts with; the logger holds one of its own
    // through setChannel.
    Poco::AutoPtr<CollectingChannel> m_channel;
};

// The port monitor's side of the status buffer: wakes on its event and collects each status
// of its own job, as the port would show it (repeats of the same text are shown once).
class StatusReader {
public:
    explicit StatusReader(const std::string& jobId)
        : m_name(UniqueName("Global\\QMXStatus")),
          m_wideName(Wide(m_name)),
          m_jobId(Wide(jobId)),
          m_buffer(m_wideName.c_str(), nullptr, CSharedBuffer::kDefaultSize),
          m_thread([this] { Run(); })
    {
    }
    ~StatusReader()
    {
        // The order matters: the flag ends the loop in Run, which looks at it at least every 50 ms
        // or so, and the join then keeps the buffer, the mutex and the list alive until the thread
        // has left them.
        m_stop = true;
        m_thread.join();
    }

    const std::string& Name() const { return m_name; }
    std::vector<std::string> Statuses() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    // Looks at the latest status only. With "a" then "b" collected, Shown("a") waits out its limit
    // and returns false, so this suits texts that stay, such as a final state, and not ones that
    // pass quickly.
    bool Shown(const std::string& status, std::chrono::milliseconds limit = 10s) const
    {
        return Eventually(
            [&] {
                const std::vector<std::string> statuses = Statuses();
                return !statuses.empty() && statuses.back() == status;
            },
            limit);
    }

private:
    void Run()
    {
        while (!m_stop) {
            // The wait is bounded so that the loop returns to m_stop even when no status ever
            // comes.
            if (!m_buffer.GetEvent() || WaitForSingleObject(m_buffer.GetEvent(), 50) != WAIT_OBJECT_0) {
                continue;
            }
            const BYTE* bytes = m_buffer.Snapshot();
            // A null snapshot is passed on with length 0, so the size of the buffer is never
            // paired with a missing pointer.
            const JobStatusMessage message = JobStatusMessage::Read(bytes, bytes ? m_buffer.GetSize() : 0);
            // Messages for other jobs are dropped here, before they can count as a repeat or
            // become the latest status.
            if (!message.IsStatusOf(m_jobId)) {
                continue;
            }
            // The message holds UTF-16, while the tests compare with UTF-8 strings from StatusText
            // and JobStateText.
            const std::string status =
                QString::fromUtf16(message.status.data(), static_cast<int>(message.status.size())).toStdString();
            std::lock_guard<std::mutex> lock(m_mutex);
            // Drops a text only when it equals the one just before it: A, A, B, A is kept as A, B,
            // A.
            if (m_statuses.empty() || m_statuses.back() != status) {
                m_statuses.push_back(status);
            }
        }
    }

    std::string m_name;
    std::u16string m_wideName;
    std::u16string m_jobId;
    // Opened under m_wideName, which is itself made from m_name. Members are initialized in the
    // order they are declared, so these must stay in this order.
    CSharedBuffer m_buffer;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    std::atomic<bool> m_stop{false};
    // Declared last on purpose: the thread starts running as it is constructed, and Run uses the
    // buffer, the mutex, the list and the stop flag, which must all exist by then.
    std::thread m_thread;
};

// An abort source that never aborts and keeps what it is told.
class RecordingAbort : public IPPAbort {
public:
    bool IsAborted() override { return false; }
    bool Report(const std::string& status) override
    {
        m_reports.push_back(status);
        return false;
    }
    // Has no lock: every print or wait gets its own object, and the tests read the list only after
    // that call has returned.
    std::vector<std::string> m_reports;
};

// A PostScript job file as the port monitor writes it: the job header, then the document.
std::string JobFileBytes(const std::u16string& copies)
{
    CQMXPrintHeader header;
    header.SetValue(u"%%QMXCopyCount", copies.c_str());
    header.SetValue(u"%%QMXFile", u"C:\\Users\\user\\AppData\\Local\\Temp\\QMX_Printing\\job.qmx");
    // Write is called twice: the first call, without a buffer, gives the size to allocate, and the
    // second fills the string.
    std::string bytes(header.Write(nullptr, 0), '\0');
    header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    // Drops the last of the bytes counted by Write, so that the document text follows the header
    // directly.
    bytes.pop_back();
    bytes += "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n";
    // Pads the file with harmless drawing lines. Each is 43 bytes long, so the loop stops between
    // 6000 and 6042 bytes, before the closing lines are added.
    while (bytes.size() < 6000) {
        bytes += "newpath 72 72 moveto 540 720 lineto stroke\n";
    }
    return bytes + "showpage\n%%EOF\n";
}

class JobRoadPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / UniqueName("qmxroad");
        std::filesystem::create_directories(m_folder);
        // The Qt application of the run draws off screen: the test network has no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Must follow the setenv above, because Qt chooses its platform plugin when the
        // application object is created.
        m_qt = std::make_unique<QTInitializator>("QMXPrint");
        m_app = new TestApp;
    }
    void TearDown() override
    {
        // The logs are printed first, while the application and the printer that hold them still
        // exist.
        if (HasFailure()) {
            for (const std::string& line : m_app->Lines()) {
                std::cerr << "log: " << line << "\n";
            }
            if (m_printer) {
                std::cerr << "printer log:\n" << m_printer->Log() << "\n";
            }
        }
        // Drops the fixture's reference, which destroys the application. Poco allows one
        // Application instance at a time, so the next test's SetUp depends on this.
        m_app = nullptr;
        m_qt.reset();
        m_printer.reset();
        std::filesystem::remove_all(m_folder);
    }

    // The fixture owns the printer and the returned reference is good until TearDown. A second
    // call in the same test would replace the printer and leave the first reference dangling.
    IppEvePrinter& StartPrinter(std::chrono::milliseconds processing)
    {
        IppEvePrinter::Options options;
        options.processing = processing;
        m_printer = std::make_unique<IppEvePrinter>(options);
        return *m_printer;
    }

    std::string WriteJobFile(const std::string& bytes)
    {
        const std::filesystem::path path = m_folder / (UniqueName("job") + ".qmx");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is handed out. Binary mode keeps the bytes as given, which the
        // comparisons with the printer's copy rely on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    static AttributeMap PostScriptJob()
    {
        // The user name sent here is what the first test expects back as
        // job-originating-user-name. The format is the one entry that a test replaces, to have the
        // job refused.
        return {{"document-format", Value("application/postscript")},
                {"job-name", Value("Road test")},
                {"requesting-user-name", Value(GetProcessUserName())}};
    }

    int JobState(int jobId) const
    {
        // Asks the printer itself, even in tests whose print goes through a BusyFront. These polls
        // are therefore neither turned away nor counted among the front's statuses.
        const IPP::Client::Printer printer(m_printer->Uri(), false, "", "");
        return printer.GetJob(jobId).GetAttributes({"job-state"}).at("job-state").ToInt();
    }

    std::filesystem::path m_folder;
    std::unique_ptr<QTInitializator> m_qt;
    Poco::AutoPtr<TestApp> m_app;
    std::unique_ptr<IppEvePrinter> m_printer;
};

TEST_F(JobRoadPeer, DocumentIsValidatedPrintedAndFollowedToItsEnd)
{
    IppEvePrinter& ipp = StartPrinter(2s);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());

    const std::string bytes = JobFileBytes(u"3");
    const std::string path = WriteJobFile(bytes);
    // Starts at 1 while the file's header says 3, so the 3 copies found at the printer show that
    // ApplyHeaderCopies replaced this value. It must run before PrintDocument, which receives the
    // map.
    AttributeMap jobAttributes = {{"copies", Value(1)}};
    ASSERT_TRUE(ApplyHeaderCopies(path, jobAttributes));

    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    // The test reports the first status itself, before the print, which is why it is expected at
    // the front of the list below.
    abort.Report(StatusText("drvPrint"));
    ASSERT_TRUE(PrintDocument(&printer, *m_app, ipp.Uri(), path, PostScriptJob(), jobAttributes, abort));

    // The port showed the print from its start to its end, and nothing else.
    ASSERT_TRUE(monitor.Shown(JobStateText(9)));
    // Read only after the final state was shown, so the list is complete up to that point and
    // front() has an element to return.
    const std::vector<std::string> shown = monitor.Statuses();
    EXPECT_EQ(shown.front(), StatusText("drvPrint"));
    for (const std::string& status : shown) {
        // State 3 may appear but is not required; a text outside these three fails the test.
        EXPECT_TRUE(status == StatusText("drvPrint") || status == JobStateText(3) || status == JobStateText(9))
            << status;
    }

    const int jobId = m_app->PrintedJobId();
    // Stops here on 0, since the log lines and the queries below are built from this id.
    ASSERT_GT(jobId, 0);
    EXPECT_TRUE(m_app->Logged("Job validation passed (" + ipp.Uri() + ")"));
    EXPECT_TRUE(m_app->Logged("Job #" + std::to_string(jobId) + ": Processing completed"));
    EXPECT_TRUE(m_app->Logged("Printer (" + ipp.Uri() + "): Printer ready for the next job"));

    // The printer has the whole file, header included, with the header's copy count and the
    // process's user.
    EXPECT_EQ(ipp.KeptDocumentBytes(jobId), bytes);
    const AttributeMap printed = printer.GetJob(jobId).GetAttributes({});
    EXPECT_EQ(printed.at("job-state").ToInt(), 9);
    EXPECT_EQ(printed.at("copies").ToInt(), 3);
    EXPECT_EQ(printed.at("job-originating-user-name").ToString(), GetProcessUserName());
    // followed by its state alone: this printer, like many, leaves out the sheet count
    EXPECT_EQ(printed.count("job-media-sheets-completed"), 0u);
    // The Windows job is left to the port monitor.
    EXPECT_FALSE(abort.IsAborted());
}

TEST_F(JobRoadPeer, JobCanceledOnThePrinterIsReportedAsFailed)
{
    IppEvePrinter& ipp = StartPrinter(4s);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());
    const JobStatusSettings settings = {
        {"JobID", windowsJob.IdText()}, {"Printer", windowsJob.Printer()}, {"EvtStatusReady", monitor.Name()}};

    // Someone at the printer cancels the job while it is printed.
    std::atomic<bool> canceled{false};
    std::thread operatorAtPrinter([&] {
        int jobId = 0;
        // The id is assigned inside the first condition, and the second is reached only when the
        // first held, so JobState is not asked about job 0. Waiting for the processing state makes
        // the cancel hit a job being printed, not one still pending.
        if (Eventually([&] { return (jobId = m_app->PrintedJobId()) > 0; }, 15s) &&
            Eventually([&] { return JobState(jobId) == JobProcessing; }, 10s)) {
            IPP::Client::Printer(ipp.Uri(), false, "", "").GetJob(jobId).Cancel();
            // Set only once Cancel has returned, so a print that failed for another reason is not
            // taken for a canceled one.
            canceled = true;
        }
    });
    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    const bool printed = PrintDocument(&printer, *m_app, ipp.Uri(), WriteJobFile(JobFileBytes(u"1")),
                                       PostScriptJob(), {}, abort);
    // Joined before the next ASSERT, because a failing ASSERT returns from the test and destroying
    // a thread that is still joinable ends the process.
    operatorAtPrinter.join();
    ASSERT_TRUE(canceled);
    EXPECT_FALSE(printed);
    EXPECT_TRUE(monitor.Shown(JobStateText(JobCanceled)));
    const int jobId = m_app->PrintedJobId();
    EXPECT_TRUE(m_app->Logged("Job #" + std::to_string(jobId) + ": " + JobStateText(JobCanceled)));

    // The failure stays on the port until the user cancels the Windows job.
    std::atomic<bool> sawFailure{false};
    std::thread user([&] {
        // The job is deleted whether or not the text was seen within 10 s; otherwise
        // ReportPrintFailure, running on the test's thread, would go on waiting for the deletion.
        sawFailure = monitor.Shown("Failed to print, please cancel", 10s);
        windowsJob.Control(JOB_CONTROL_DELETE);
    });
    EXPECT_TRUE(ReportPrintFailure(settings));
    user.join();
    EXPECT_TRUE(sawFailure);
}

TEST_F(JobRoadPeer, WindowsJobDeletedWhilePrintingCancelsTheIppJob)
{
    IppEvePrinter& ipp = StartPrinter(4s);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());

    std::thread user([&] {
        // If no job id is logged in time the Windows job is left alone, so the print runs on and
        // the expectation that it failed reports the problem.
        if (Eventually([&] { return m_app->PrintedJobId() > 0; }, 15s)) {
            windowsJob.Control(JOB_CONTROL_DELETE);
        }
    });
    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    const auto start = std::chrono::steady_clock::now();
    const bool printed = PrintDocument(&printer, *m_app, ipp.Uri(), WriteJobFile(JobFileBytes(u"1")),
                                       PostScriptJob(), {}, abort);
    user.join();
    EXPECT_FALSE(printed);
    // noticed within about a second, long before the printer would have finished
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const int jobId = m_app->PrintedJobId();
    ASSERT_GT(jobId, 0);
    // Polled, because the printer may still be winding the job down when PrintDocument returns.
    EXPECT_TRUE(Eventually([&] { return JobState(jobId) == JobCanceled; }, 10s));
    const std::vector<std::string> shown = monitor.Statuses();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), JobStateText(9)), 0);

    // A job the user deleted is not reported as failed.
    const JobStatusSettings settings = {
        {"JobID", windowsJob.IdText()}, {"Printer", windowsJob.Printer()}, {"EvtStatusReady", monitor.Name()}};
    EXPECT_TRUE(ReportPrintFailure(settings));
    // Time for the reader to collect a status that is not expected; without it the comparison
    // could pass simply by being early.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(monitor.Statuses(), shown);
}

TEST_F(JobRoadPeer, NothingIsSentWhenTheJobCannotBePrinted)
{
    IppEvePrinter& ipp = StartPrinter(0ms);
    // A path inside the test's own folder that is never written, so opening it fails.
    const std::string missing = (m_folder / "missing.qmx").string();
    const std::string jobFile = WriteJobFile(JobFileBytes(u"1"));
    AttributeMap unknownFormat = PostScriptJob();
    unknownFormat["document-format"] = Value("application/x-unknown");

    // Every way the print fails leaves its cause.
    struct Case {
        const char* what;
        // False passes a null printer to PrintDocument.
        bool withPrinter;
        AttributeMap operationAttributes;
        std::string path;
        // Left empty when no log line is expected, which skips that check.
        std::string logged;
        std::string cause;  // its start
    } cases[] = {
        {"format refused", true, unknownFormat, jobFile, "Unable to validate job (" + ipp.Uri() + ")",
         "Validate-Job: the printer does not support some of the job's options "
         "(client-error-attributes-or-values-not-supported); the printer says: \"Unsupported document-format"},
        {"document missing", true, PostScriptJob(), missing, "can't open document (" + missing + ")",
         "the document " + missing + " cannot be opened"},
        {"no printer handle", false, PostScriptJob(), jobFile, "", "no printer to print on"},
    };
    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingAbort abort;
        std::string cause;
        EXPECT_FALSE(PrintDocument(c.withPrinter ? &printer : nullptr, *m_app, ipp.Uri(), c.path,
                                   c.operationAttributes, {}, abort, &cause));
        if (!c.logged.empty()) {
            EXPECT_TRUE(m_app->Logged(c.logged));
        }
        // Compares the start only. An empty expected cause would match anything here, so the next
        // line also requires that both are empty or neither is.
        EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
        EXPECT_EQ(cause.empty(), c.cause.empty()) << cause;
        EXPECT_TRUE(abort.m_reports.empty());
    }
    // Checked after the loop because the log gathers the lines of all three cases: one print among
    // them would show up here.
    EXPECT_EQ(m_app->PrintedJobId(), 0);
    EXPECT_EQ(ipp.Log().find("Print-Job"), std::string::npos);
}

// Two jobs sent at once to a printer that takes one at a time: both see it idle and send, one
// is answered server-error-busy, and that one goes again once the printer is ready.
TEST_F(JobRoadPeer, TwoJobsAtOnceOnAPrinterTakingOneAtATimeBothPrint)
{
    IppEvePrinter& ipp = StartPrinter(2s);
    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    const std::string first = WriteJobFile(JobFileBytes(u"1"));
    const std::string second = WriteJobFile(JobFileBytes(u"2"));
    RecordingAbort firstAbort;
    RecordingAbort secondAbort;
    std::string firstCause;
    std::string secondCause;
    // A plain bool is enough: the other thread writes it and it is read only after the join.
    bool secondPrinted = false;
    std::thread other([&] {
        secondPrinted =
            PrintDocument(&printer, *m_app, ipp.Uri(), second, PostScriptJob(), {}, secondAbort, &secondCause);
    });
    const bool firstPrinted =
        PrintDocument(&printer, *m_app, ipp.Uri(), first, PostScriptJob(), {}, firstAbort, &firstCause);
    other.join();
    EXPECT_TRUE(firstPrinted) << firstCause;
    EXPECT_TRUE(secondPrinted) << secondCause;
    // Whichever was refused at first, the printer printed two jobs, each document whole.
    const std::string kept = ipp.KeptDocumentBytes(1) + ipp.KeptDocumentBytes(2);
    // Either order is accepted, since it is open which job gets in first. The differing copy
    // counts make the two files distinct, so one document printed twice would fail. JobFileBytes
    // has to give the same bytes again for the same count.
    EXPECT_TRUE(kept == JobFileBytes(u"1") + JobFileBytes(u"2") || kept == JobFileBytes(u"2") + JobFileBytes(u"1"));
}

TEST_F(JobRoadPeer, BusyPrinterIsReportedOncePerWait)
{
    IppEvePrinter& ipp = StartPrinter(13s);
    const IPP::Client::Printer printer(ipp.Uri(), false, "", "");
    std::istringstream document(JobFileBytes(u"1"));
    // Sent straight through the client, not through PrintDocument, so that the printer is occupied
    // before the wait under test begins.
    printer.PrintJob(&document, PostScriptJob(), {});
    // Without this the wait could find the printer still idle and end with nothing to report.
    ASSERT_TRUE(Eventually(
        [&] { return printer.GetAttributes({"printer-state"}).at("printer-state").ToInt() == PrinterProcessing; },
        5s));

    RecordingAbort abort;
    EXPECT_TRUE(WaitForPrinterReady(abort, *m_app, ipp.Uri(), &printer));
    // Compares the entire list, so a second report during the same wait would fail.
    EXPECT_EQ(abort.m_reports, std::vector<std::string>{StatusText("drvBusy")});
    EXPECT_TRUE(m_app->Logged("Printer (" + ipp.Uri() + "): STATE_PROCESSING"));
    EXPECT_TRUE(m_app->Logged("Printer (" + ipp.Uri() + "): STATE_IDLE"));
}

// A printer shared with other users answers server-error-busy to any request while it serves
// another user's. Each operation of the job is asked again until it goes through, and the job
// prints whole; a Windows job deleted while the printer stays busy ends the wait.
TEST_F(JobRoadPeer, EveryOperationOfAJobAnsweredBusyIsAskedAgain)
{
    IppEvePrinter& ipp = StartPrinter(1s);
    BusyFront front(ipp.Port(), 2);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());
    const std::string bytes = JobFileBytes(u"1");
    // The print talks to the front, while ipp is used below to look at what reached the real
    // printer.
    const IPP::Client::Printer printer(front.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    std::string cause;
    ASSERT_TRUE(PrintDocument(&printer, *m_app, front.Uri(), WriteJobFile(bytes), PostScriptJob(), {}, abort, &cause))
        << cause;
    const int jobId = m_app->PrintedJobId();
    ASSERT_GT(jobId, 0);
    EXPECT_EQ(ipp.KeptDocumentBytes(jobId), bytes);
    EXPECT_TRUE(monitor.Shown(JobStateText(9)));
    // 0 is the IPP status successful-ok: two refusals, then the request goes through.
    const std::vector<std::uint16_t> turnedAwayThenAnswered = { BusyFront::kBusy, BusyFront::kBusy, 0 };
    for (const std::uint16_t operation : { BusyFront::kValidateJob, BusyFront::kGetPrinterAttributes,
             BusyFront::kPrintJob, BusyFront::kGetJobAttributes }) {
        SCOPED_TRACE(operation);
        std::vector<std::uint16_t> statuses = front.StatusesOf(operation);
        // Following a job can ask for its attributes many times, so only the first three answers
        // count. The min matters: a plain resize to 3 would pad a short list with zeros, turning
        // busy, busy into busy, busy, 0 and letting a request that never succeeded pass.
        statuses.resize(std::min<size_t>(statuses.size(), 3));
        EXPECT_EQ(statuses, turnedAwayThenAnswered);
    }
}

TEST_F(JobRoadPeer, ACancelAnsweredBusyIsAskedAgain)
{
    IppEvePrinter& ipp = StartPrinter(6s);
    BusyFront front(ipp.Port(), 0);
    // Only Cancel-Job is turned away, twice; with the 0 above, the other operations go through at
    // once.
    front.SetBusy(BusyFront::kCancelJob, 2);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());
    std::thread user([&] {
        if (Eventually([&] { return m_app->PrintedJobId() > 0; }, 30s)) {
            windowsJob.Control(JOB_CONTROL_DELETE);
        }
    });
    const IPP::Client::Printer printer(front.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    EXPECT_FALSE(
        PrintDocument(&printer, *m_app, front.Uri(), WriteJobFile(JobFileBytes(u"1")), PostScriptJob(), {}, abort));
    user.join();
    const int jobId = m_app->PrintedJobId();
    ASSERT_GT(jobId, 0);
    // The whole list is compared here, so another cancel sent after the accepted one would also
    // fail.
    EXPECT_EQ(front.StatusesOf(BusyFront::kCancelJob),
        (std::vector<std::uint16_t> { BusyFront::kBusy, BusyFront::kBusy, 0 }));
    EXPECT_TRUE(Eventually([&] { return JobState(jobId) == JobCanceled; }, 30s));
}

TEST_F(JobRoadPeer, AWindowsJobDeletedWhileThePrinterStaysBusyEndsTheWait)
{
    IppEvePrinter& ipp = StartPrinter(0ms);
    BusyFront front(ipp.Port(), 0);
    // Far more refusals than the test can use up, so only the deletion of the Windows job can end
    // the wait.
    front.SetBusy(BusyFront::kValidateJob, 1000000);
    const WindowsJob windowsJob;
    ASSERT_TRUE(windowsJob.Valid());
    StatusReader monitor(windowsJob.IdText());
    std::thread user([&] {
        // A second Validate-Job means that the first busy answer has arrived and the print is
        // asking again, so the deletion falls within the wait and not before it.
        if (Eventually([&] { return front.StatusesOf(BusyFront::kValidateJob).size() >= 2; }, 30s)) {
            windowsJob.Control(JOB_CONTROL_DELETE);
        }
    });
    const IPP::Client::Printer printer(front.Uri(), false, "", "");
    IPPJobAbort abort(windowsJob.Printer(), windowsJob.IdText(), monitor.Name());
    std::string cause;
    EXPECT_FALSE(PrintDocument(
        &printer, *m_app, front.Uri(), WriteJobFile(JobFileBytes(u"1")), PostScriptJob(), {}, abort, &cause));
    user.join();
    EXPECT_EQ(cause, "the job was deleted while it waited for the printer");
    EXPECT_TRUE(front.StatusesOf(BusyFront::kPrintJob).empty());
}

}  // namespace
