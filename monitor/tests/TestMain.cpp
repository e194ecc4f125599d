#include "TestChild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <unistd.h>

namespace monitortest {

namespace {

std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool RegisterChild(const char* name, ChildMain fn) {
    Children()[name] = fn;
    return true;
}

std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    return "Global\\" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool StartChild(const std::string& name, const std::vector<std::string>& args, PROCESS_INFORMATION* pi) {
    std::string line = "\"" + SelfPath() + "\" --monitor-child " + name;
    for (const auto& arg : args) line += " \"" + arg + "\"";
    std::u16string wide = Wide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    *pi = PROCESS_INFORMATION{};
    return CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi) != FALSE;
}

DWORD EndChild(PROCESS_INFORMATION& pi, DWORD ms) {
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

}  // namespace monitortest

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--monitor-child") == 0) {
        auto it = monitortest::Children().find(argv[2]);
        if (it == monitortest::Children().end()) return 127;
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
