// Lets the app test program serve as its own second process, for the tests in which another
// process (the port monitor, the user at the Windows queue) acts while QMXPrint waits.
// JOB_TEST_CHILD(name) defines a function that runs when the program is started as
// "<program> --job-test-child name args...".
#pragma once

#include "win32.h"

#include <string>
#include <vector>

namespace jobtest {

using ChildMain = int (*)(const std::vector<std::string>& args);
bool RegisterChild(const char* name, ChildMain main);

// When the program was started as a child, runs it and stores its exit code; false otherwise.
bool RunChild(int argc, char** argv, int& exitCode);

// This program started as the child `name` with `args`. The child shares the machine root.
// Ending it is bounded: a child still running after the wait is killed.
class Child {
public:
    Child(const std::string& name, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_process != nullptr; }
    // The child's exit code once it ended within the wait, else 0xDEAD (it is killed then).
    DWORD End(DWORD waitMs = 15000);

private:
    HANDLE m_process = nullptr;
};

}  // namespace jobtest

#define JOB_TEST_CHILD(name)                                                                       \
    static int jobTestChild_##name(const std::vector<std::string>& args);                          \
    static const bool jobTestChildRegistered_##name = jobtest::RegisterChild(#name, jobTestChild_##name); \
    static int jobTestChild_##name([[maybe_unused]] const std::vector<std::string>& args)
