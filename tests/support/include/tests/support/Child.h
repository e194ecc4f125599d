// Lets a test program serve as its own second process. TEST_CHILD(name) defines a function that
// runs, instead of the tests, when the program is started as
//     <program> --test-child name args...
// its result being the program's exit code (127 for a name no TEST_CHILD defines). The program
// takes its main from the library test_child_main, or calls RunTests from a main of its own.
// A child shares the parent's environment, and so its machine root (W32_ROOT).
#pragma once

#include "tests/support/ChildSwitch.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TestSupport {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain main);

// When the program was started as a child, runs it and stores its exit code; false otherwise.
bool RunChild(int argc, char** argv, int& exitCode);

// The child named on the command line, or else the tests: what main does.
int RunTests(int argc, char** argv);

// Path of the running test program, for starting it again.
std::string SelfPath();

// UTF-16 form of a UTF-8 text.
std::u16string Wide(const std::string& text);

// A name that no other object of this test run uses ("stem-pid-n"), for the named objects and
// files that a test shares with its children.
std::string UniqueName(const std::string& stem);

// The command line that starts this program as the child `name` with `args`, each quoted so that
// the child reads it back unchanged.
std::u16string ChildCommandLine(const std::string& name, const std::vector<std::string>& args);

// Starts this program as the child `name` with `args` and the CreateProcessW `flags`, for
// ASSERT_TRUE: a failure says why. The handles in *pi are for EndChild; they are empty when the
// child did not start (EndChild answers 0xDEAD then).
::testing::AssertionResult StartChild(const std::string& name, const std::vector<std::string>& args,
                                      PROCESS_INFORMATION* pi, DWORD flags = 0);

// Waits at most `ms` for the child to end and closes its handles: its exit code, or 0xDEAD
// when it had to be killed.
DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms = 20000);

// A child that is ended (killed if it must be) when it goes out of scope.
class Child {
public:
    Child(const std::string& name, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_process.hProcess != nullptr; }
    // The child's exit code once it ended within the wait, else 0xDEAD (it is killed then).
    DWORD End(DWORD waitMs = 15000);

private:
    PROCESS_INFORMATION m_process{};
};

}  // namespace TestSupport

#define TEST_CHILD(name)                                                                          \
    static int testChild_##name(const std::vector<std::string>& args);                           \
    static const bool testChildRegistered_##name = TestSupport::RegisterChild(#name, testChild_##name); \
    static int testChild_##name([[maybe_unused]] const std::vector<std::string>& args)
