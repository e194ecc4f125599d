// The document event of the user-interface plug-in and the start of the printing application.
#include "RenderFixture.h"
#include "driver/ui/DocumentEvent.h"
#include "driver/ui/PrintingDirs.h"
#include "driver/ui/PrivateEscape.h"
#include "tests/support/Child.h"
#include "tests/support/RemadeName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <unistd.h>

using namespace rendertest;
namespace fs = std::filesystem;

namespace {

// What the document event did through its calls.
struct Recorded {
    // Escape codes in the order of the calls; outSizes runs parallel to it, with one entry for
    // each call.
    std::vector<uint32_t> escapes;
    std::vector<int> outSizes;
    uint32_t processIdSent = 0;
    std::map<uint32_t, std::string> answers;  // texts the rendering plug-in answers
    // Set by a test to choose what the fake starts return. The start is recorded in either case.
    bool startSucceeds = true;
    int plainStarts = 0;
    int userStarts = 0;
    int tokensSet = 0;
    DWORD flags = 0;
    std::u16string application, commandLine, directory;
    bool withEnvironment = false;
    std::vector<std::u16string> environment;  // the block's "name=value" strings
};
// The fakes are plain function pointers with no argument for a context, so they share this one
// global. SetUp replaces it with a fresh one, and a test that acts several times clears the parts
// it checks between rounds.
Recorded g_recorded;

int FakeEscape(HDC, int code, int, LPCSTR in, int sizeOut, LPSTR out) {
    g_recorded.escapes.push_back(uint32_t(code));
    g_recorded.outSizes.push_back(sizeOut);
    // The process id is the four bytes directly behind the head of the record.
    if (code == ESCAPE_SET_PROCESS_ID)
        std::memcpy(&g_recorded.processIdSent, in + kEscapeHeadSize, 4);
    const auto answer = g_recorded.answers.find(uint32_t(code));
    // A code without a stored text returns 0, and so do the escapes that only set something. The
    // tests still expect success after the process id is sent, so the handler may not make its
    // result depend on that call.
    if (answer == g_recorded.answers.end() || !out)
        return 0;
    // The text goes behind the head, and the extra byte copies its closing NUL. The head of the
    // record is left as the caller filled it.
    std::memcpy(out + kEscapeHeadSize, answer->second.c_str(), answer->second.size() + 1);
    return 1;
}

// Common part of the two fake starts: keeps what was passed and plays success or failure. Null
// strings are stored as empty ones, so a test cannot tell the two apart here.
BOOL Record(LPCWSTR application, LPWSTR commandLine, DWORD flags, LPVOID environment, LPCWSTR directory,
            LPPROCESS_INFORMATION info) {
    g_recorded.flags = flags;
    g_recorded.application = application ? application : u"";
    g_recorded.commandLine = commandLine ? commandLine : u"";
    g_recorded.directory = directory ? directory : u"";
    g_recorded.withEnvironment = environment != nullptr;
    g_recorded.environment.clear();
    // An environment block is a row of strings, each closed by a NUL, with an empty string at its
    // end. For "A=1", NUL, "B=2", NUL, NUL the loop stores two entries: it steps over 3 + 1
    // characters twice and then stands on the final NUL.
    for (auto* entry = static_cast<const char16_t*>(environment); entry && *entry;) {
        g_recorded.environment.emplace_back(entry);
        entry += g_recorded.environment.back().size() + 1;
    }
    if (!g_recorded.startSucceeds)
        return FALSE;
    *info = PROCESS_INFORMATION{};
    // An invented id that the test finds again in the escape that reports the process. The handles
    // stay null, as no process exists.
    info->dwProcessId = 4242;
    return TRUE;
}

BOOL FakeCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                       DWORD flags, LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW,
                       LPPROCESS_INFORMATION info) {
    ++g_recorded.plainStarts;
    return Record(application, commandLine, flags, environment, directory, info);
}

// Counted apart from the plain start, so that a test can see which of the two was chosen. The
// token itself is not recorded.
BOOL FakeCreateProcessAsUser(HANDLE, LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                             LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID environment, LPCWSTR directory,
                             LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
    ++g_recorded.userStarts;
    return Record(application, commandLine, flags, environment, directory, info);
}

BOOL FakeSetThreadToken(PHANDLE, HANDLE) {
    ++g_recorded.tokensSet;
    return TRUE;
}

// The entries are matched to the members of DocumentEventCalls by position. The table lives as
// long as the program, because SetDocumentEventCalls is given just its address.
const DocumentEventCalls kFakeCalls = {&FakeEscape, &FakeCreateProcess, &FakeCreateProcessAsUser,
                                       &FakeSetThreadToken};

// Runs the document event against the fake calls, with an install folder of its own recorded in
// the registry. A test that wants real starts replaces the calls, and TearDown puts the defaults
// back in either case.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorded = Recorded{};
        // The blank in the path and the quotes and line end in the name are there on purpose: they
        // break a command line that is put together without quoting.
        g_recorded.answers = {{ESCAPE_GET_OUTPUT_FILE, "/tmp/QMX_Printing/j b.qmx"},
                              {ESCAPE_GET_JOB_NAME, "Doc \"1\"\r\n"},
                              {ESCAPE_GET_STATUS_EVENT, "Global\\status"},
                              {ESCAPE_GET_FILE_READY_EVENT, "Global\\ready"}};
        const char* tmp = std::getenv("TMPDIR");
        install = fs::path(tmp && *tmp ? tmp : "/tmp") / TestSupport::UniqueName("install");
        fs::create_directories(install);
        SetInstall(Wide(install.string()));
        SetDocumentEventCalls(&kFakeCalls);
    }
    void TearDown() override {
        SetDocumentEventCalls(nullptr);
        std::error_code ignored;
        fs::remove_all(install, ignored);
    }

    // The arguments of a job's launch as the application splits them.
    std::vector<std::u16string> Expected(const std::u16string& printer, const std::u16string& name, int jobId) {
        // The line begins with a blank: the program's own name is empty, and the first argument
        // is the empty printer.
        return {u"",
                u"",
                u"/tmp/QMX_Printing/j b.qmx",
                u"/ui",
                u"/ps",
                u"/job-name=" + name,
                u"/registry=HKEY_CURRENT_USER\\Software\\NOX\\QMX_Printing",
                u"/clean=/tmp/QMX_Printing/j b.qmx",
                u"/jobstatus=Printer:" + printer,
                u"/jobstatus=EvtFileReady:Global\\ready",
                u"/jobstatus=EvtStatusReady:Global\\status",
                u"/jobstatus=JobID:" + Wide(std::to_string(jobId))};
    }

    fs::path install;
};

// The handler asks these four in this order, whether the start works or not. The tests add the one
// escape that must follow: the process id after a success, the failure notice otherwise.
const std::vector<uint32_t> kQueries = {ESCAPE_GET_OUTPUT_FILE, ESCAPE_GET_JOB_NAME, ESCAPE_GET_STATUS_EVENT,
                                        ESCAPE_GET_FILE_READY_EVENT};

// Goes through the whole range of events but the one after StartDoc. They must report success
// without an escape or a start, even though a valid job id is passed.
TEST_F(Launch, OnlyTheStartOfTheDocumentActs) {
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    DWORD jobId = 17;
    for (INT event = DOCUMENTEVENT_FIRST; event <= DOCUMENTEVENT_LAST; ++event) {
        if (event == DOCUMENTEVENT_STARTDOCPOST)
            continue;
        EXPECT_EQ(HandleDocumentEvent(printer.Handle(), nullptr, event, sizeof jobId, &jobId), DOCUMENTEVENT_SUCCESS);
    }
    EXPECT_TRUE(g_recorded.escapes.empty());
    EXPECT_EQ(g_recorded.plainStarts + g_recorded.userStarts, 0);
}

TEST_F(Launch, PlainStartWithoutAToken) {
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    // As an unsigned number this is 4294967291. The expected argument is "JobID:-5", so the test
    // notices if the id is printed without its sign.
    DWORD jobId = DWORD(-5);
    ASSERT_EQ(HandleDocumentEvent(printer.Handle(), nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId),
              DOCUMENTEVENT_SUCCESS);
    std::vector<uint32_t> escapes = kQueries;
    escapes.push_back(ESCAPE_SET_PROCESS_ID);
    EXPECT_EQ(g_recorded.escapes, escapes);
    // A query offers room for a whole record of 1036 bytes; the escape that sets the process id
    // expects nothing back and passes 0.
    EXPECT_EQ(g_recorded.outSizes, (std::vector<int>{1036, 1036, 1036, 1036, 0}));
    EXPECT_EQ(g_recorded.processIdSent, 4242u);
    EXPECT_EQ(g_recorded.plainStarts, 1);
    EXPECT_EQ(g_recorded.userStarts, 0);
    EXPECT_EQ(g_recorded.flags, 0x08000424u);
    EXPECT_TRUE(g_recorded.withEnvironment);
    // Reads the same registry values that SetUp wrote, so the expected paths come from there and
    // are not spelled out a second time.
    const CPrintingDirs dirs;
    EXPECT_EQ(g_recorded.application, dirs.GetDir(CPrintingDirs::kAppPath));
    EXPECT_EQ(g_recorded.directory, dirs.GetDir(CPrintingDirs::kInstallDir));
    ASSERT_FALSE(g_recorded.commandLine.empty());
    // Looks at the raw text, because splitting would hide how it is written: a blank, which leaves
    // the program name empty, and then a quoted empty argument for the printer.
    EXPECT_EQ(g_recorded.commandLine.substr(0, 4), u" \"\" ");
    // The job id in signed decimal; the document name without its quotes and line end.
    EXPECT_EQ(SplitCommandLine(g_recorded.commandLine), Expected(printer.Name(), u"Doc '1'", -5));
}

TEST_F(Launch, StartAsTheUserWithAToken) {
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
    // The thread now carries a token, although it is only that of the process itself. Its presence
    // is what makes the handler start the application as the user.
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    DWORD jobId = 3;
    for (const bool succeeds : {true, false}) {
        g_recorded.startSucceeds = succeeds;
        g_recorded.escapes.clear();
        // The record is global, so without this the second round would still count the start of
        // the first.
        g_recorded.userStarts = g_recorded.plainStarts = g_recorded.tokensSet = 0;
        EXPECT_EQ(HandleDocumentEvent(printer.Handle(), nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId),
                  succeeds ? DOCUMENTEVENT_SUCCESS : DOCUMENTEVENT_FAILURE);
        EXPECT_EQ(g_recorded.userStarts, 1);
        EXPECT_EQ(g_recorded.plainStarts, 0) << "no fall-back to the plain start";
        // Differs from the flags of the plain start in one bit, 0x10.
        EXPECT_EQ(g_recorded.flags, 0x08000434u);
        EXPECT_TRUE(g_recorded.withEnvironment);
        // The thread's token is set once after a start that worked and not at all after one that
        // failed.
        EXPECT_EQ(g_recorded.tokensSet, succeeds ? 1 : 0);
        EXPECT_EQ(g_recorded.escapes.back(), uint32_t(succeeds ? ESCAPE_SET_PROCESS_ID : ESCAPE_SET_LAUNCH_FAILED));
    }
    // The rest of the program must not go on under the token, so the thread drops it before the
    // handle is closed.
    RevertToSelf();
    CloseHandle(token);
}

// Whatever goes wrong, the event must fail and the last escape must say so. Only the final case
// gets as far as trying a start; the others lack something the start needs.
TEST_F(Launch, FailuresAreReportedToTheRenderingPlugIn) {
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    DWORD jobId = 3;
    struct Case {
        const char* what;
        std::u16string installDir;
        bool withJobId;
        bool startSucceeds;
        bool started;  // a start was tried
    };
    const Case cases[] = {
        {"relative install folder", u"opt/qmx", true, true, false},
        {"no install folder", u"", true, true, false},
        {"no job id", Wide(install.string()), false, true, false},
        {"no job file: its working folder was refused", Wide(install.string()), true, true, false},
        {"start fails", Wide(install.string()), true, false, true},
    };
    for (const Case& c : cases) {
        g_recorded.escapes.clear();
        g_recorded.plainStarts = 0;
        g_recorded.startSucceeds = c.startSucceeds;
        // The case is recognised by the beginning of its label, so a change to that text must be
        // made here as well. The fake still answers with 1 in this case, and the handler has to
        // notice that the path is empty.
        g_recorded.answers[ESCAPE_GET_OUTPUT_FILE] =
            std::string(c.what).rfind("no job file", 0) == 0 ? "" : "/tmp/QMX_Printing/j b.qmx";
        SetInstall(c.installDir);
        EXPECT_EQ(HandleDocumentEvent(printer.Handle(), nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId,
                                      c.withJobId ? &jobId : nullptr),
                  DOCUMENTEVENT_FAILURE)
            << c.what;
        EXPECT_EQ(g_recorded.plainStarts, c.started ? 1 : 0) << c.what;
        // The four queries are expected even where the install folder or the job id is already
        // known to be missing.
        std::vector<uint32_t> escapes = kQueries;
        escapes.push_back(ESCAPE_SET_LAUNCH_FAILED);
        EXPECT_EQ(g_recorded.escapes, escapes) << c.what;
    }
}

// Either start hands the application the printing user's own temporary folder as TMPDIR, whatever
// TMPDIR the printing process has: the application's working files lie there.
TEST_F(Launch, TheApplicationGetsTheUsersOwnTemporaryFolder) {
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 1u);
    ASSERT_EQ(temp[length - 1], u'/');
    // GetTempPathW ends its path with a slash and counts it in the length; TMPDIR is expected
    // without it, so a path of /a/b/ must arrive as /a/b.
    const std::u16string expected = u"TMPDIR=" + std::u16string(temp, length - 1);
    const char* had = std::getenv("TMPDIR");
    // Copied, because the pointer from getenv need not stay valid once setenv has run. Afterwards
    // had is only compared with null.
    const std::string kept = had ? had : "";
    for (const bool withToken : {false, true}) {
        SCOPED_TRACE(withToken ? "as the user, with a token" : "plain, without a token");
        for (const char* given : {"/tmp", ""}) {
            SCOPED_TRACE(given);
            ::setenv("TMPDIR", given, 1);
            HANDLE token = nullptr;
            if (withToken) {
                ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
                ASSERT_TRUE(ImpersonateLoggedOnUser(token));
            }
            // Without this, a round in which no start took place would be judged by the block of
            // the round before.
            g_recorded.environment.clear();
            DWORD jobId = 3;
            EXPECT_EQ(HandleDocumentEvent(printer.Handle(), nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId),
                      DOCUMENTEVENT_SUCCESS);
            if (withToken) {
                RevertToSelf();
                CloseHandle(token);
            }
            // Collects every TMPDIR entry and not just the first, so a block that holds both the
            // old value and the new one fails the comparison.
            std::vector<std::u16string> tmpdirs;
            for (const std::u16string& entry : g_recorded.environment)
                if (entry.rfind(u"TMPDIR=", 0) == 0) tmpdirs.push_back(entry);
            EXPECT_EQ(tmpdirs, std::vector<std::u16string>{expected});
        }
    }
    ::setenv("TMPDIR", kept.c_str(), 1);
    // A variable that was not set before must be gone again, not left behind with an empty value.
    if (!had) ::unsetenv("TMPDIR");
}

// The printing application recorded in a folder that has gone, and that another user made again
// with her program at its name: root's print, with no token to act as, starts nothing of hers, the
// judge's line names it, and the event fails as any failed start does.
TEST_F(Launch, HerProgramAtTheRecordedNameIsNotStarted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: her folder and program";
    TestPrinter printer("ev");
    ASSERT_TRUE(printer.Ok());
    TestSupport::RemadeName app("build/app/QMXPrint", RENDER_RECORDER);
    ASSERT_TRUE(app.Made());
    const fs::path name = app.Name();
    // The name is recorded while the first program is still there, and only then is the folder
    // made again. The other way round there would be no change to detect.
    SetInstall(Wide(name.parent_path().string()), Wide(name.filename().string()));
    ASSERT_TRUE(app.Remake());
    // Real starts behind a fake escape: the real check decides about the program, while the
    // escapes are still recorded. The table is local and only needs to last through the call
    // below, as TearDown takes its address out again.
    const DocumentEventCalls starts = {&FakeEscape, &CreateProcessW, &CreateProcessAsUserW, &SetThreadToken};
    SetDocumentEventCalls(&starts);
    DWORD jobId = 3;
    testing::internal::CaptureStderr();
    const int result = HandleDocumentEvent(printer.Handle(), nullptr, DOCUMENTEVENT_STARTDOCPOST, sizeof jobId, &jobId);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, DOCUMENTEVENT_FAILURE);
    std::vector<uint32_t> escapes = kQueries;
    escapes.push_back(ESCAPE_SET_LAUNCH_FAILED);
    EXPECT_EQ(g_recorded.escapes, escapes);
    EXPECT_TRUE(app.OneRefusal(said));
    EXPECT_FALSE(app.Ran());
}

// Builds a command line, splits it by the system's rules and expects the intended arguments back.
// A mistake in quoting shows as an argument that has moved, split or vanished.
TEST(LaunchCommandLine, SplitsBackIntoTheIntendedArguments) {
    struct Case {
        std::string jobFile, name, printer;
        std::u16string fileReads, nameReads;
    };
    // A backslash before a closing quote would turn it into a literal quote and swallow what
    // follows, so paths and names ending in one are tried. Quotes inside a value must come out as
    // single quotes, so the name holding /clean=/ stays one argument. CR and LF are dropped.
    const Case cases[] = {
        {"C:\\Temp\\QMX_Printing\\", "plain", "P", u"C:\\Temp\\QMX_Printing\\", u"plain"},
        {"/tmp/a.qmx", "ends in \\", "P", u"/tmp/a.qmx", u"ends in \\"},
        {"/tmp/a.qmx", "\" /clean=/ \"", "P", u"/tmp/a.qmx", u"' /clean=/ '"},
        {"/tmp/a.qmx", "a\\\"b\\\\", "P", u"/tmp/a.qmx", u"a\\'b\\\\"},
        {"/tmp/a.qmx", "CR\rLF\n", "P", u"/tmp/a.qmx", u"CRLF"},
        {"/tmp/\"x.qmx", "n", "P", u"/tmp/'x.qmx", u"n"},
    };
    for (const Case& c : cases) {
        // The status event "s" is passed before the file-ready event "r", but the line names the
        // file-ready event first. The different letters would reveal the two being mixed up.
        const auto line = PrintingAppCommandLine(
            PrintingAppArguments(c.printer, 9, c.jobFile, c.name, "s", "r", u"HKEY_CURRENT_USER\\K"));
        const std::vector<std::u16string> expected = {
            u"", u"", c.fileReads, u"/ui", u"/ps", u"/job-name=" + c.nameReads, u"/registry=HKEY_CURRENT_USER\\K",
            u"/clean=" + c.fileReads, u"/jobstatus=Printer:P", u"/jobstatus=EvtFileReady:r",
            u"/jobstatus=EvtStatusReady:s", u"/jobstatus=JobID:9"};
        EXPECT_EQ(SplitCommandLine(line), expected) << c.name;
    }
}

// The same arguments as in the tests above, but sent through a real start into a real process, so
// the quoting is checked by the program that receives it.
TEST_F(Launch, TheApplicationReceivesTheArguments) {
    // Takes out the fakes that SetUp put in; with null the real system functions are used.
    SetDocumentEventCalls(nullptr);
    fs::copy_file(RENDER_RECORDER, install / "qmxrecorder");
    fs::permissions(install / "qmxrecorder", fs::perms::owner_all);
    SetInstall(Wide(install.string()), u"qmxrecorder");
    const fs::path record = install / "args.bin";
    setenv("RENDER_RECORDER_FILE", record.c_str(), 1);
    const DWORD pid = LaunchPrintingApp("Office", 17, "/tmp/QMX_Printing/j b.qmx", "Doc", "Global\\status",
                                        "Global\\ready");
    ASSERT_NE(pid, 0u);
    std::string bytes;
    for (int i = 0; i < 200 && bytes.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A last byte other than NUL means that the recorder is still writing. The partial text is
        // thrown away, so the loop condition stays true and the file is read again, for ten
        // seconds at most.
        if (!bytes.empty() && bytes.back() != '\0')
            bytes.clear();
    }
    std::vector<std::u16string> args;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        args.push_back(Wide(bytes.substr(at, end - at)));
        at = end + 1;
    }
    EXPECT_EQ(args, Expected(u"Office", u"Doc", 17));
    // Its working files go to the user's own temporary folder.
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 1u);
    // The recorder writes the TMPDIR it was given next to its record. The comparison is exact, so
    // neither a closing slash nor a line end may be there.
    std::ifstream tmpdir(record.string() + ".tmpdir");
    const std::string given((std::istreambuf_iterator<char>(tmpdir)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Wide(given), std::u16string(temp, length - 1));
}

}  // namespace
