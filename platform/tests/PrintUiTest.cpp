/*
 * Runs the queue viewer program through a shell and checks its exit code and its text. One test
 * fills a printer's queue through the spooler calls in this process and expects the separate
 * viewer process to list it; the other gives the viewer names and switches it must turn down. The
 * tests are built only when W32PRINTUI_PATH names the program.
 */
#include "KernelTestUtil.h"
#include "winspool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#ifdef W32PRINTUI_PATH

using w32test::UniqueName;
using w32test::Wide;

namespace {

struct ViewerRun {
    // Stays -1 when the pipe cannot be opened or the viewer's shell does not exit normally, so it
    // matches none of the codes expected below.
    int exitCode = -1;
    std::string output;  // standard output and error
};

// Runs the queue viewer with the arguments (a shell command line) and collects what it says.
ViewerRun RunViewer(const std::string& arguments) {
    ViewerRun run;
    // The program's path is quoted here, but the arguments go to the shell as they are, so callers
    // quote names with spaces themselves.
    std::string command = std::string("\"") + W32PRINTUI_PATH + "\" " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) run.output.append(block, n);
    // pclose waits for the command and returns a wait status, from which the exit code has to be
    // extracted.
    int status = ::pclose(pipe);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST(PrintUiTest, ListsTheQueueOfThePrinter) {
    const std::string name = UniqueName("Queue Viewer");
    const std::u16string wide = Wide(name);
    ASSERT_TRUE(W32SpoolAddPrinter(wide.c_str(), u"P:", u"D"));
    DWORD first = W32SpoolAddJob(wide.c_str(), u"Annual report", u"alice");
    DWORD second = W32SpoolAddJob(wide.c_str(), u"Letter", u"bob");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    HANDLE printer = nullptr;
    // OpenPrinterW takes a writable name, hence the copy of the constant string.
    std::u16string open = wide;
    ASSERT_TRUE(OpenPrinterW(open.data(), &printer, nullptr));
    // Pausing only the second job makes the two rows differ: its status column reads Paused, while
    // the first job's stays empty.
    ASSERT_TRUE(SetJobW(printer, second, 0, nullptr, JOB_CONTROL_PAUSE));
    ClosePrinter(printer);

    ViewerRun run = RunViewer("/o /n \"" + name + "\"");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string expected = "Printer: " + name + "\n" + "Id\tDocument\tOwner\tStatus\tPages\n" +
                                 std::to_string(first) + "\tAnnual report\talice\t\t0\n" + std::to_string(second) +
                                 "\tLetter\tbob\tPaused\t0\n" + "2 document(s) in queue\n";
    EXPECT_EQ(run.output, expected);
}

// Code 1 answers a well-formed request whose printer is not found, the empty name included; code 2
// answers a command line with a switch missing or unknown.
TEST(PrintUiTest, RefusesUnknownPrintersAndBadArguments) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string says;
    } cases[] = {
        {"/o /n \"" + UniqueName("Nobody") + "\"", 1, "no printer named"},
        {"/o /n \",XcvMonitor Local Port\"", 1, "no printer named"},
        {"/o /n \"\"", 1, "no printer named"},
        {"/o", 2, "usage"},
        {"/n Printer", 2, "usage"},
        {"/o /n Printer /x", 2, "usage"},
    };
    for (const Case& c : cases) {
        ViewerRun run = RunViewer(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
    }
}

}  // namespace

#endif
