// Helpers of the kernel-object, mapping and process tests: unique object names and starting
// this test program as a child process.
#pragma once

#include "child.h"
#include "TestText.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace w32test {

inline std::u16string Wide(const std::string& s) { return w32test::FromUtf8(s); }

// A name that no other object of this test run uses.
inline std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Starts this program as the child `name` with `args`, each quoted on the command line.
inline PROCESS_INFORMATION StartChild(const std::string& name, const std::vector<std::string>& args,
                                      DWORD flags = 0) {
    std::string line = "\"" + SelfPath() + "\" --w32-child " + name;
    for (const auto& a : args) line += " \"" + a + "\"";
    std::u16string wide = Wide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
        << "error " << GetLastError();
    return pi;
}

// Waits (bounded) for a child to end, closes its handles and gives its exit code; a child that
// does not end in time is killed and gives 0xDEAD.
inline DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms = 20000) {
    DWORD waited = WaitForSingleObject(pi.hProcess, ms);
    DWORD code = 0xDEAD;
    if (waited == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

}  // namespace w32test
