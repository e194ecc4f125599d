// Starting the printing application from the job header, and its status on the port.
#include "monitor/CSharedBuffer.h"
#include "DocPort.h"
#include "QueuedJob.h"
#include "monitor/FileReadyEvent.h"
#include "monitor/JobStatusMessage.h"
#include "monitor/QuotedArg.h"
#include "tests/support/OwnTempFolder.h"
#include "TestNames.h"
#include "tests/support/Child.h"
#include "tests/support/HardArguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The first call returns the UTF-8 length and the second fills a string of that size. Empty text
// gives a length of zero, so the second call is skipped and the result is empty.
std::string Narrow(const std::u16string& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Splits by the platform's own rules, so the expectations rest on what a started program would
// see. The strings are copied before LocalFree releases argv. If the split fails, count stays 0
// and the result is empty.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::u16string> args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    return args;
}

TEST(MakeQuotedArgSafe, KeepsEachArgumentWhole) {
    struct Case {
        std::u16string in, out;
    };
    // An argument that does not open with a quote is left alone. In a quoted one, inner quotes
    // become apostrophes, a missing closing quote is added, and backslashes just before the
    // closing quote are doubled. Otherwise the last backslash of "C:\Temp\QMX_Printing\" would
    // escape that quote and the argument would run on into the next one.
    const Case cases[] = {
        {u"/ps", u"/ps"},
        {u"plain\"inner\"", u"plain\"inner\""},
        {u"\"\"", u"\"\""},
        {u"\"", u"\"\""},
        {u"\"a\"b\"", u"\"a'b\""},
        {u"\"open", u"\"open\""},
        {u"\"C:\\Temp\\QMX_Printing\\\"", u"\"C:\\Temp\\QMX_Printing\\\\\""},
        {u"\"name\\\" /clean=/ \"", u"\"name\\' /clean=/ \""},
        {u"\"tail\\\\\"", u"\"tail\\\\\\\\\""},
    };
    for (const Case& c : cases) {
        std::u16string arg = c.in;
        // The call changes arg in place as well as returning it; the split below relies on the
        // changed text.
        EXPECT_EQ(MakeQuotedArgSafe(arg), c.out) << Narrow(c.in);
        if (!c.in.empty() && c.in[0] == u'"') {
            // Two parts are the program name and one argument. An empty pair of quotes still
            // counts as an argument, while an inner quote left as it was could make more.
            EXPECT_EQ(SplitCommandLine(u"app " + arg).size(), 2u) << Narrow(c.in);
        }
    }
}

// The plug-ins make their narrow arguments safe by the same rule; split back, each reads as its
// text with apostrophes for double quotes and every backslash kept.
TEST(MakeQuotedArgSafe, NarrowArgumentsReadBackWhole) {
    struct Case {
        std::string in;
        std::u16string reads;
    };
    // Just the outermost quotes delimit, so "x" "y" reads as the single argument x' 'y. In "a\"b"
    // the backslash stays single, because the quote after it has turned into an apostrophe.
    const Case cases[] = {
        {"\"C:\\Temp\\\"", u"C:\\Temp\\"},
        {"\"a\\\"b\"", u"a\\'b"},
        {"\"two\\\\\"", u"two\\\\"},
        {"\"x\" \"y\"", u"x' 'y"},
        {"\"\"", u""},
    };
    for (const Case& c : cases) {
        std::string arg = c.in;
        MakeQuotedArgSafe(arg);
        std::u16string wide = TestSupport::Wide(c.in);
        EXPECT_EQ(TestSupport::Wide(arg), MakeQuotedArgSafe(wide)) << c.in;
        // The trailing word shows that the quoted argument really closes: with an escaped closing
        // quote, next would be swallowed and the split would give two parts instead of three.
        const auto split = SplitCommandLine(u"app " + wide + u" next");
        ASSERT_EQ(split.size(), 3u) << c.in;
        EXPECT_EQ(split[1], c.reads) << c.in;
        EXPECT_EQ(split[2], u"next") << c.in;
    }
}

TEST(BuildCommandLine, JoinsTheHeadersArguments) {
    struct Case {
        const char* what;
        std::vector<std::u16string> args;
        const WCHAR* jobIdKey;
        bool ok;
        std::u16string application, line;
    };
    // The job id goes into the argument named by the key, and there into the first %s alone: with
    // job 17, JobID:%s%s%n becomes JobID:17%s%n. Without a key a %s stays as written, and argument
    // 0, the application, is never filled in. An argument that is itself a header key, such as
    // %%QMXLaunchDir, is replaced by that key's value.
    const std::vector<Case> cases = {
        {"as written",
         {u"/opt/qmx/QMXPrint", u"\"\"", u"\"/tmp/QMX_Printing/a.qmx\"", u"\"/clean=%s\"", u"/ps"},
         nullptr,
         true,
         u"/opt/qmx/QMXPrint",
         u"/opt/qmx/QMXPrint \"\" \"/tmp/QMX_Printing/a.qmx\" \"/clean=%s\" /ps"},
        {"job id",
         {u"app", u"\"/jobstatus=JobID:%s%s%n\"", u"/ps"},
         u"%%QMXArg1",
         true,
         u"app",
         u"app \"/jobstatus=JobID:17%s%n\" /ps"},
        {"job id names the application", {u"app%s", u"/ps"}, u"%%QMXArg0", true, u"app%s", u"app%s /ps"},
        {"key value", {u"app", u"%%QMXLaunchDir"}, nullptr, true, u"app", u"app /opt/qmx"},
        {"no arguments", {}, nullptr, false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDakPrintHeaderUtil header;
        for (const auto& arg : c.args) ASSERT_TRUE(header.AddArg(arg.c_str()));
        header.SetLaunchDir(u"/opt/qmx");
        if (c.jobIdKey) header.SetJobId(c.jobIdKey);
        std::u16string application, line;
        EXPECT_EQ(DocFilePort::BuildCommandLine(header, 17, &application, &line), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(Narrow(application), Narrow(c.application));
        EXPECT_EQ(Narrow(line), Narrow(c.line));
    }

    // An argument count beyond the arguments held starts nothing.
    CDakPrintHeaderUtil header;
    header.AddArg(u"app");
    // The count now says two while one argument is held.
    header.IncrementArgc();
    std::u16string application, line;
    EXPECT_FALSE(DocFilePort::BuildCommandLine(header, 17, &application, &line));
}

// Stands in for QMXPrint: records its arguments, waits for the job file, then reports statuses:
// one of its job, one of another job, and an empty one.
TEST_CHILD(qmxapp) {
    // These are the arguments that Job() adds after the child's name, in order: job status, shared
    // buffer name, ready event name, path of the record, and port name. Exit codes 2 and 3 tell a
    // wrong count from a job file that was never announced.
    if (args.size() != 5) return 2;
    // The temporary stream closes at the end of the statement, so the record is complete on disk
    // before the wait begins, even if that wait then fails.
    std::ofstream(args[3]) << args[0] << "\n" << args[1] << "\n" << args[2] << "\n";
    HANDLE ready = CreateFileReadyEvent(monitortest::Wide(args[2]).c_str());
    if (!ready || WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) return 3;
    CloseHandle(ready);
    // Takes what follows the first colon, so /jobstatus=JobID:17 gives 17.
    const std::string jobId = args[0].substr(args[0].find(':') + 1);
    // The size must agree with the %%QMXStatusSize value that Job() puts in the header.
    CSharedBuffer buffer(monitortest::Wide(args[1]).c_str(), nullptr, 2048);
    const std::string records[] = {
        JobStatusMessage::Format(jobId, "Printing"),
        JobStatusMessage::Format(std::to_string(std::stoul(jobId) + 1), "Another job"),
        JobStatusMessage::Format(jobId, ""),
    };
    // Each record is given time to be read before the next replaces it; the first one is
    // awaited on the port itself.
    const std::u16string port = monitortest::Wide(args[4]);
    for (const std::string& record : records) {
        buffer.Write(record.data(), static_cast<DWORD>(record.size()));
        // The loop polls for the first record alone, at most 500 times 20 ms, about ten seconds.
        // For the other records the condition is false at once, and they get just the fixed pause
        // below.
        for (int i = 0; i < 500 && record == records[0]; ++i) {
            WCHAR text[64] = {};
            DWORD needed = 0, severity = 0;
            if (W32SpoolGetPortStatus(port.c_str(), text, 64, &needed, &severity) &&
                std::u16string(text) == u"Printing") {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}

// The first argument is the path to record to; the hard arguments follow it.
TEST_CHILD(record_arguments) {
    return TestSupport::RecordArguments(args);
}

class LaunchAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps printer and port names apart between test processes, and the
        // counter keeps them apart between tests in one process.
        static int count = 0;
        const std::string stem = "launch-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        // The owner's temporary folder, with a fresh working folder for each test.
        temp = TestSupport::OwnTempFolder();
        // Must come before the removal below: with an empty path, that would act on a QMX_Printing
        // folder in the current directory.
        ASSERT_FALSE(temp.empty());
        fs::remove_all(temp / "QMX_Printing");
        fs::create_directories(temp / "QMX_Printing");
        printer = monitortest::Wide("Printer " + stem);
        port = monitortest::Wide("Port" + stem + ":");
        ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), port.c_str(), u"Driver"));
        jobId = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
        ASSERT_NE(jobId, 0u);
        ASSERT_TRUE(OpenPrinterW(printer.data(), &queue, nullptr));
        char self[4096];
        // readlink does not terminate the text, so the string is built from the returned length.
        // The test program's own path is needed because it is started again as the application.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        program = fs::path(std::string(self, static_cast<size_t>(n)));
    }
    void TearDown() override {
        // A test that stops at a failed assertion may still be impersonating, so the identity is
        // restored before anything is cleaned up.
        RevertToSelf();
        // TearDown also runs when SetUp stopped early, in which case queue is still null.
        if (queue) ClosePrinter(queue);
        std::error_code ignored;
        fs::remove_all(temp, ignored);
    }

    // Stores the folder and the file name as separate values. A later call overwrites them, which
    // lets one test register different applications in turn.
    void RegisterApp(const fs::path& app) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, DocFilePort::kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::u16string dir = monitortest::Wide(app.parent_path().string());
        const std::u16string name = monitortest::Wide(app.filename().string());
        // The size is in bytes and includes the terminator: an 8-character name takes (8 + 1) * 2
        // = 18 bytes.
        RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, u"QMX_Printing_App", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    void ImpersonateSelf() {
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &token));
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
        // The thread goes on impersonating after the handle is closed, until RevertToSelf.
        CloseHandle(token);
    }

    // A job whose header starts this test program as the application.
    std::string Job() {
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide((temp / "QMX_Printing" / "job.qmx").string()).c_str());
        header.SetProcessWait(true);
        header.SetLaunchDir(monitortest::Wide(temp.string()).c_str());
        statusName = monitortest::UniqueName("status");
        readyName = monitortest::UniqueName("ready");
        header.AddArg(monitortest::Wide(program.string()).c_str());
        header.AddArg(u"--test-child");
        header.AddArg(u"qmxapp");
        header.AddArg(u"\"/jobstatus=JobID:%s\"");
        // Arguments count from 0 with the program itself, so the job status is number 3. Adding an
        // argument ahead of it means changing this key too.
        header.SetJobId(u"%%QMXArg3");
        header.AddArg(monitortest::Wide("\"" + statusName + "\"").c_str());
        header.AddArg(monitortest::Wide("\"" + readyName + "\"").c_str());
        header.AddArg(monitortest::Wide("\"" + (temp / "args.txt").string() + "\"").c_str());
        header.AddArg((u"\"" + port + u"\"").c_str());
        // The same two names travel as quoted arguments for the application and as plain header
        // values for the port, so both sides open the same buffer and event.
        header.SetValue(u"%%QMXEvtStatusReady", monitortest::Wide(statusName).c_str());
        header.SetValue(u"%%QMXStatusSize", u"2048");
        header.SetValue(u"%%QMXEvtFileReady", monitortest::Wide(readyName).c_str());
        // Called without a buffer, Write returns the size needed. The last byte it counts is
        // dropped further down, so that the PostScript follows the header directly.
        const DWORD size = header.Write(nullptr, 0);
        std::string bytes(size, '\0');
        header.Write(bytes.data(), size);
        bytes.pop_back();
        return bytes + "%!PS\nshowpage\n";
    }

    BOOL Write(DocFilePort& docPort, const std::string& bytes) {
        DWORD written = 0;
        return docPort.WritePort(reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                                 static_cast<DWORD>(bytes.size()), &written);
    }

    std::u16string PortStatus() {
        WCHAR text[256] = {};
        DWORD needed = 0, severity = 0;
        // The question mark keeps a failed query distinct from a status that is empty.
        if (!W32SpoolGetPortStatus(port.c_str(), text, 256, &needed, &severity)) return u"?";
        return text;
    }

    bool JobDeleting() {
        std::vector<BYTE> buffer;
        // A job that can no longer be read counts as deleted.
        if (!monitortest::ReadJob1(queue, jobId, &buffer)) return true;
        return (reinterpret_cast<JOB_INFO_1W*>(buffer.data())->Status & JOB_STATUS_DELETING) != 0;
    }

    fs::path temp, program;
    std::u16string printer, port;
    std::string statusName, readyName;
    DWORD jobId = 0;
    HANDLE queue = nullptr;
};

TEST_F(LaunchAppTest, StartsOnlyTheRegisteredApplicationForAUser) {
    struct Case {
        const char* what;
        bool registered;
        bool impersonating;
    };
    for (const Case& c : {Case{"unregistered application", false, true}, Case{"no user token", true, false}}) {
        SCOPED_TRACE(c.what);
        // The unregistered case names another file in the same folder, so the header's program
        // differs from the registered one by file name alone.
        RegisterApp(c.registered ? program : program.parent_path() / "QMXPrint");
        if (c.impersonating) ImpersonateSelf();
        DocFilePort docPort(port.c_str());
        ASSERT_TRUE(docPort.StartDoc(printer.c_str(), jobId, 1, nullptr));
        ASSERT_TRUE(Write(docPort, Job()));
        EXPECT_EQ(docPort.LaunchApp(), nullptr);
        RevertToSelf();
        // The child writes this file before anything else, so its absence shows that no child got
        // going.
        EXPECT_FALSE(fs::exists(temp / "args.txt"));
    }
}

TEST_F(LaunchAppTest, TheApplicationsStatusShowsOnThePortUntilItEnds) {
    RegisterApp(program);
    ImpersonateSelf();
    DocFilePort docPort(port.c_str());
    ASSERT_TRUE(docPort.StartDoc(printer.c_str(), jobId, 1, nullptr));
    ASSERT_TRUE(Write(docPort, Job()));
    // The header asks to wait for the process, so the record and the statuses can be checked
    // straight after this call.
    EXPECT_TRUE(docPort.EndDoc());
    RevertToSelf();

    std::ifstream in(temp / "args.txt");
    std::string jobArg, statusArg, readyArg;
    std::getline(in, jobArg);
    std::getline(in, statusArg);
    std::getline(in, readyArg);
    EXPECT_EQ(jobArg, "/jobstatus=JobID:" + std::to_string(jobId));
    EXPECT_EQ(statusArg, statusName);
    EXPECT_EQ(readyArg, readyName);
    // The first record's text is still expected here: the second record carries another job's id
    // and the third is empty, and neither may replace it.
    EXPECT_EQ(Narrow(PortStatus()), "Printing");
    EXPECT_TRUE(JobDeleting());
}

// The plug-ins write each argument of the application in quotes: whatever the text holds, the
// application receives it as one argument, with apostrophes for its double quotes.
TEST_F(LaunchAppTest, TheApplicationReceivesEachQuotedArgumentWhole) {
    RegisterApp(program);
    const fs::path record = temp / "arguments";
    // No process wait and no job id are set here, since the test calls LaunchApp itself and waits
    // on the handle it returns.
    CDakPrintHeaderUtil header;
    header.SetFile(monitortest::Wide((temp / "QMX_Printing" / "job.qmx").string()).c_str());
    header.SetLaunchDir(monitortest::Wide(temp.string()).c_str());
    for (const std::string& arg : {program.string(), std::string("--test-child"), std::string("record_arguments"),
                                   "\"" + record.string() + "\""})
        ASSERT_TRUE(header.AddArg(monitortest::Wide(arg).c_str()));
    std::vector<std::string> expected;
    for (const TestSupport::HardArgument& a : TestSupport::kHardArguments) {
        ASSERT_TRUE(header.AddArg(monitortest::Wide("\"" + a.text + "\"").c_str())) << a.what;
        // The expected text follows the quoting rule: say "hi" is to arrive as say 'hi', with
        // everything else unchanged.
        std::string reads = a.text;
        std::replace(reads.begin(), reads.end(), '"', '\'');
        expected.push_back(reads);
    }
    std::string bytes(header.Write(nullptr, 0), '\0');
    header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
    bytes.pop_back();

    ImpersonateSelf();
    DocFilePort docPort(port.c_str());
    ASSERT_TRUE(docPort.StartDoc(printer.c_str(), jobId, 1, nullptr));
    ASSERT_TRUE(Write(docPort, bytes + "%!PS\nshowpage\n"));
    HANDLE app = docPort.LaunchApp();
    RevertToSelf();
    ASSERT_NE(app, nullptr);
    // A child that hangs is ended after 20 seconds. The failure added is not fatal, so the handle
    // is still closed and the record still compared.
    if (WaitForSingleObject(app, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(app, 1);
        ADD_FAILURE() << "the application did not end";
    }
    CloseHandle(app);
    EXPECT_EQ(TestSupport::RecordedArguments(record.string()), expected);
}

}  // namespace
