#include "JobTestChild.h"

#include <cstring>
#include <map>

#include <unistd.h>

namespace jobtest {

namespace {

const char* const kChildSwitch = "--job-test-child";

std::map<std::string, ChildMain>& Children()
{
    static std::map<std::string, ChildMain> children;
    return children;
}

std::string SelfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::u16string Wide(const std::string& text)
{
    std::u16string wide;
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size > 0) {
        wide.resize(static_cast<size_t>(size));
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
        wide.pop_back();
    }
    return wide;
}

}  // namespace

bool RegisterChild(const char* name, ChildMain main)
{
    Children()[name] = main;
    return true;
}

bool RunChild(int argc, char** argv, int& exitCode)
{
    if (argc < 3 || std::strcmp(argv[1], kChildSwitch) != 0) {
        return false;
    }
    const auto child = Children().find(argv[2]);
    exitCode = child == Children().end() ? 127 : child->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

Child::Child(const std::string& name, const std::vector<std::string>& args)
{
    std::string line = "\"" + SelfPath() + "\" " + kChildSwitch + " " + name;
    for (const std::string& arg : args) {
        line += " \"" + arg + "\"";
    }
    std::u16string commandLine = Wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
}

Child::~Child()
{
    End(0);
}

DWORD Child::End(DWORD waitMs)
{
    if (!m_process) {
        return 0xDEAD;
    }
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(m_process, waitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(m_process, &code);
    } else {
        TerminateProcess(m_process, 0xDEAD);
        WaitForSingleObject(m_process, 5000);
    }
    CloseHandle(m_process);
    m_process = nullptr;
    return code;
}

}  // namespace jobtest
