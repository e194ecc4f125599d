// Starting programs: the command lines built for them, the interpreter, waiting, not waiting,
// ending them by id, and the codes of processes that end by a fault.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nox_darozu.h"
#include "nox_string.h"
#include "nox_task.h"
#include "win32.h"

namespace {

using _nox::_ProcExec;

// A private folder for the programs and marks of one test, removed at the end.
class ProcessExec : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and dir_ may
    // take it only afterwards.
    char pattern[] = "/tmp/nox-procexec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The environment belongs to the whole test process. Left set, the name would lead a later
    // test's script into a folder that is already removed.
    unsetenv("NOX_TEST_OUT");
    const std::string remove = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = std::system(remove.c_str());
  }

  // A shell script at dir_/relative that writes the command line it was started with (the
  // substitute hands it to a child as W32_COMMAND_LINE, what GetCommandLineW answers) and then
  // one argument a line, to the file NOX_TEST_OUT names.
  std::string EchoScript(const std::string &relative) {
    const std::string path = dir_ + "/" + relative;
    // Cuts at the last slash: "with blank/echo" gives the folder dir_/with blank. The single
    // quotes in the mkdir command then keep blanks, tabs and control characters inside one path.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string mk = "mkdir -p '" + folder + "'";
    EXPECT_EQ(std::system(mk.c_str()), 0);
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is started. The first printf truncates the output file and
    // the loop appends, putting the line break before each argument; a run without arguments
    // therefore leaves exactly one line.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$W32_COMMAND_LINE\" > \"$NOX_TEST_OUT\"\n"
                           "for a in \"$@\"; do printf '\\n%s' \"$a\" >> \"$NOX_TEST_OUT\"; done\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  // What the echo script wrote: the command line, then its arguments.
  std::vector<std::string> Echoed() {
    // If the script never ran there is no file, and the result is an empty list, which matches
    // none of the expected ones.
    std::ifstream in(Out());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string Out() { return dir_ + "/out"; }

  // Absolute and without a trailing slash, so users add "/" themselves.
  std::string dir_;
};

TEST_F(ProcessExec, ShellCommandsGiveTheirExitCodes) {
  // The last command has two blanks inside both kinds of quotes: it gives 0 only if blanks and
  // quotes reach the shell unchanged.
  const struct {
    const char *command;
    int code;
  } cases[] = {{"true", 0}, {"false", 1}, {"exit 3", 3}, {"test \"a  b\" = 'a  b'", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(nox_ShellExecute(c.command), c.code);
  }
}

TEST_F(ProcessExec, CommandLinesBuiltForAProgram) {
  const std::string plain = EchoScript("plain/echo");
  const std::string blank = EchoScript("with blank/echo");
  // A tab or another control character ends an unquoted program name as a blank does.
  const std::string tab = EchoScript("with\ttab/echo");
  // The literal is split after \x1f because a hex escape takes every hex digit that follows, and
  // the "c" of "control" is one.
  const std::string control = EchoScript(std::string("with\x1f") + "control/echo");
  setenv("NOX_TEST_OUT", Out().c_str(), 1);
  const std::string shell = W32_COMMAND_INTERPRETER;
  const struct {
    std::string program;
    const char *line;
    unsigned flags;
    std::vector<std::string> echoed;  // the command line, then the arguments
  } cases[] = {
      {plain, "a \"b c\"", 0, {plain + " a \"b c\"", "a", "b c"}},
      {blank, "x", 0, {"\"" + blank + "\" x", "x"}},
      {tab, "x", 0, {"\"" + tab + "\" x", "x"}},
      {control, "x y", 0, {"\"" + control + "\" x y", "x", "y"}},
      // The program alone: no blank after it.
      {plain, "", 0, {plain}},
      {blank, "", 0, {"\"" + blank + "\""}},
      // The program only as the application: the line's first word stands for it.
      {plain, "first second", _nox::PROCEXEC_NO_PROGRAM_IN_LINE, {"first second", "second"}},
      {blank, "y z", _nox::PROCEXEC_VIA_SHELL, {shell + " /C \"" + blank + "\" y z", "y", "z"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.echoed.front());
    // Removes the previous case's output, so that a program that did not run cannot pass on old
    // lines.
    unlink(Out().c_str());
    nox::_StringAny program(c.program.c_str());
    // Starts with values no case expects, so the zeros checked below must have been written by the
    // call.
    nox::ProcessExecuteResult result = {7, 7};
    nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
    EXPECT_EQ(_ProcExec(&program, nox::_StringAny(c.line), c.flags, &args), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.value, 0);
    EXPECT_EQ(Echoed(), c.echoed);
  }
}

TEST_F(ProcessExec, CallersLineTakenAsItIs) {
  const std::string plain = EchoScript("echo");
  setenv("NOX_TEST_OUT", Out().c_str(), 1);
  std::string line = plain + " 1 2";
  // Without a program the line itself names what to run, and both flag values must give the same
  // result. The braces around the enumerator make both list elements unsigned, as the loop's type
  // deduction needs.
  for (unsigned flags : {0u, unsigned{_nox::PROCEXEC_NO_COPY}}) {
    SCOPED_TRACE(flags);
    unlink(Out().c_str());
    EXPECT_EQ(_ProcExec(nullptr, nox::_StringAny(line.c_str()), flags, nullptr), 0);
    EXPECT_EQ(Echoed(), (std::vector<std::string>{line, "1", "2"}));
  }
}

TEST_F(ProcessExec, InterpreterIsNeverTheOneWindirNames) {
  // A planted interpreter under WINDIR would leave its mark and answer 42.
  const std::string planted = dir_ + "/system32/cmd.exe";
  const std::string mark = dir_ + "/planted-ran";
  const std::string mk = "mkdir -p '" + dir_ + "/system32'";
  ASSERT_EQ(std::system(mk.c_str()), 0);
  std::ofstream(planted) << "#!/bin/sh\ntouch '" << mark << "'\nexit 42\n";
  chmod(planted.c_str(), 0755);
  const char *saved = std::getenv("WINDIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string before = saved != nullptr ? saved : "";
  setenv("WINDIR", dir_.c_str(), 1);
  EXPECT_EQ(nox_ShellExecute("exit 5"), 5);
  unsetenv("WINDIR");
  EXPECT_EQ(nox_ShellExecute("exit 6"), 6) << "no WINDIR is needed either";
  if (saved != nullptr) setenv("WINDIR", before.c_str(), 1);
  EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

TEST_F(ProcessExec, LongCommandLines) {
  // Lines past any fixed buffer reach the shell whole.
  for (size_t length : {319u, 320u, 321u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string word(length, 'q');
    // The shell measures the word itself and reaches "exit 9" only if the length is right. A line
    // cut short would lose the closing quote or the exit, and so give another code.
    const std::string command = "x='" + word + "' && test ${#x} = " + std::to_string(length) + " && exit 9";
    EXPECT_EQ(nox_ShellExecute(command.c_str()), 9);
  }
  // Two folder names of 150 characters take the path past 300 while each stays within the usual
  // 255 limit for a single name.
  const std::string program = EchoScript(std::string(150, 'p') + "/" + std::string(150, 'p') + "/echo");
  setenv("NOX_TEST_OUT", Out().c_str(), 1);
  const std::string argument(400, 'a');
  nox::_StringAny name(program.c_str());
  EXPECT_EQ(_ProcExec(&name, nox::_StringAny(argument.c_str()), 0, nullptr), 0);
  EXPECT_EQ(Echoed(), (std::vector<std::string>{program + " " + argument, argument}));
}

// Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
// has reaped still counts as existing.
bool Gone(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) != 0; }

TEST_F(ProcessExec, StartedWithoutWaitingThenWaitedForOrEnded) {
  const std::string mark = dir_ + "/done";
  uint32_t pid = 0;
  // The delay leaves time to see that the mark is still missing after the call returns.
  const std::string command = "sleep 0.3; touch '" + mark + "'";
  ASSERT_EQ(nox_ShellExecuteEx(command.c_str(), &pid), 0);
  EXPECT_NE(pid, 0u);
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "not waited for";
  EXPECT_EQ(nox_ProcessWait(pid), 0);
  EXPECT_EQ(access(mark.c_str(), F_OK), 0);

  // exec puts sleep in the shell's place under the same id, so ending that id leaves no sleep
  // behind.
  ASSERT_EQ(nox_ShellExecuteEx("exec sleep 30", &pid), 0);
  EXPECT_EQ(nox_ProcessTerminate(pid), 0);
  // Polls for at least 20 seconds, 2000 times 10 ms, and stops as soon as the process is gone.
  for (int i = 0; i < 2000 && !Gone(pid); ++i) usleep(10000);
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ(nox_ProcessTerminate(pid), -1) << "no such process any more";
  EXPECT_EQ(nox_ProcessWait(pid), -1);

  // Without an id word it waits like nox_ShellExecute.
  EXPECT_EQ(nox_ShellExecuteEx("exit 4", nullptr), 4);
}

TEST_F(ProcessExec, ProgramThatCannotStart) {
  nox::_StringAny missing("/nonexistent/program");
  nox::ProcessExecuteResult result = {7, 7};
  nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
  // Even without waiting, a failed start is known at once: status is -1 and value holds the system
  // error instead of an exit code.
  EXPECT_EQ(_ProcExec(&missing, nox::_StringAny("x"), _nox::PROCEXEC_NO_WAIT, &args), -1);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.value, ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessExec, FaultsEndWithExceptionCodes) {
  const struct {
    const char *signal;
    uint32_t code;
    int status;
  } cases[] = {
      {"SEGV", 0xC0000005u, -2},
      {"FPE", 0xC0000094u, -2},
      {"TERM", 128u + SIGTERM, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signal);
    // $$ is the shell's own id, so the shell itself dies by the signal; the ulimit prevents a core
    // file.
    const std::string command = std::string("ulimit -c 0; kill -") + c.signal + " $$";
    nox::ProcessExecuteResult result = {7, 7};
    nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
    // The codes with the top bit set come back as negative ints: 0xC0000005 is -1073741819.
    // SIGTERM gives 128 + 15 = 143 and, unlike the two faults, leaves status at 0.
    EXPECT_EQ(_ProcExec(nullptr, nox::_StringAny(command.c_str()), _nox::PROCEXEC_VIA_SHELL, &args),
              static_cast<int>(c.code));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(static_cast<uint32_t>(result.value), c.code);
  }
}

TEST_F(ProcessExec, DirectoryOfTheProcess) {
  nox::_StringAny directory(dir_.c_str());
  nox::ProcessExecuteArgs args = {nox::ProcessExecuteArgs::kStamp, &directory, nullptr};
  // Both sides use pwd -P, so a symbolic link in the path to the folder does not make them differ.
  const std::string command = "test \"$(pwd -P)\" = \"$(cd '" + dir_ + "' && pwd -P)\"";
  EXPECT_EQ(_ProcExec(nullptr, nox::_StringAny(command.c_str()), _nox::PROCEXEC_VIA_SHELL, &args), 0);
}

TEST_F(ProcessExec, RefusedAndReportedArguments) {
  nox::_StringAny program("/bin/true");
  nox::_StringAny empty("");
  nox::_StringAny quoted("/bin/tr\"ue");
  nox::ProcessExecuteResult result = {7, 7};
  nox::ProcessExecuteArgs noResult = {nox::ProcessExecuteArgs::kStamp, nullptr, nullptr};
  nox::ProcessExecuteArgs withResult = {nox::ProcessExecuteArgs::kStamp, nullptr, &result};
  const struct {
    const char *what;
    const nox::_StringAny *program;
    const char *line;
    unsigned flags;
    nox::ProcessExecuteArgs *args;
  } refused[] = {
      {"nothing to run", nullptr, "", 0, nullptr},
      {"an empty program and line", &empty, "", _nox::PROCEXEC_VIA_SHELL, &withResult},
      {"interpreter without the program in the line", &program, "",
       _nox::PROCEXEC_VIA_SHELL | _nox::PROCEXEC_NO_PROGRAM_IN_LINE, nullptr},
      {"no wait without a result", &program, "", _nox::PROCEXEC_NO_WAIT, &noResult},
      {"no wait with the default record", &program, "", _nox::PROCEXEC_NO_WAIT, nullptr},
      {"a program name that holds a double quote", &quoted, "x", 0, &withResult},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    // Reset for each case, so that a -1 left by an earlier refusal cannot satisfy the status
    // check.
    result = {7, 7};
    testing::internal::CaptureStderr();
    EXPECT_EQ(_ProcExec(c.program, nox::_StringAny(c.line), c.flags, c.args), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid parameter(s)!"), std::string::npos);
    // Only the cases that pass this record have a place where the refusal can be noted.
    if (c.args == &withResult) {
      EXPECT_EQ(result.status, -1);
    }
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_ShellExecute(nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid parameter(s)!"), std::string::npos);

  // Reported, and the call goes on.
  testing::internal::CaptureStderr();
  // The result 2 comes from the command itself, which shows that it ran in spite of the report.
  EXPECT_EQ(_ProcExec(nullptr, nox::_StringAny("exit 2"), _nox::PROCEXEC_VIA_SHELL | _nox::PROCEXEC_WITH_STDIO,
                      nullptr),
            2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PROCEXEC_WITH_STDIO NOT YET IMPLEMENTED"), std::string::npos);
  // A stamp other than kStamp is reported, yet the record is still used: the exit code 3 arrives
  // in its result.
  nox::ProcessExecuteArgs stale = {0x0008000B, nullptr, &result};
  testing::internal::CaptureStderr();
  EXPECT_EQ(_ProcExec(nullptr, nox::_StringAny("exit 3"), _nox::PROCEXEC_VIA_SHELL, &stale), 3);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.value, 3);
}

}  // namespace
