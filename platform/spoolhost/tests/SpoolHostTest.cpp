#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HotJournal.h"
#include "platform/spoolhost/SpoolHost.h"
#include "tests/support/MachineRoot.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ScratchTree.h"
#include "tests/support/WaitChild.h"
#include "TestText.h"
#include "win32.h"
#include "winsplp.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& s) { return w32test::FromUtf8(s); }

// A per-test folder in the program's temporary folder, for logs, spooled files and machine roots
// of the test's own.
std::string Folder(const std::string& name) {
    std::string dir = TestSupport::ScratchFolder() + "/m2-" + name;
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The port calls a log records; every loading of the monitor for an administration call also
// records its shutdown, which is left out here.
std::vector<std::string> PortCalls(const std::string& path) {
    std::vector<std::string> calls;
    for (const auto& line : Lines(path))
        if (line != "shutdown") calls.push_back(line);
    return calls;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Waits for a child process of the test's own, two minutes at most; one that has not ended then is
// killed, and the case fails, naming it.
bool Reap(pid_t pid, int* status = nullptr, const char* what = "a child process") {
    int ignored = 0;
    if (TestSupport::WaitChild(pid, status ? status : &ignored, std::chrono::minutes(2))) return true;
    ADD_FAILURE() << what << " (" << pid << ") did not end within two minutes, and was killed";
    return false;
}

// Registers the fake monitor under the name, logging to log.
void RegisterFake(const std::string& name, const std::string& log, DWORD deleteOnWrite = 0, DWORD restartOnWrite = 0) {
    std::u16string monitor = W(name), dll = W(W32_FAKE_MONITOR);
    MONITOR_INFO_2W info{monitor.data(), nullptr, dll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    HKEY key = nullptr;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    std::u16string wlog = W(log);
    RegSetValueExW(key, u"Log", 0, REG_SZ, reinterpret_cast<const BYTE*>(wlog.c_str()),
                   static_cast<DWORD>((wlog.size() + 1) * 2));
    RegSetValueExW(key, u"DeleteOnWrite", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&deleteOnWrite),
                   sizeof deleteOnWrite);
    RegSetValueExW(key, u"RestartOnWrite", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&restartOnWrite),
                   sizeof restartOnWrite);
    RegCloseKey(key);
}

// Runs a configuration command through the spooler's channel; the command's result.
DWORD Xcv(const std::string& object, const std::u16string& command, const std::u16string& input,
          ACCESS_MASK access = SERVER_ACCESS_ADMINISTER, DWORD* output = nullptr) {
    std::u16string name = W(object);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &defaults)) return 0xFFFFFFFFu;
    DWORD out = 0, needed = 0, status = 0xFFFFFFFFu;
    EXPECT_TRUE(XcvDataW(h, command.c_str(), reinterpret_cast<PBYTE>(const_cast<char16_t*>(input.c_str())),
                         static_cast<DWORD>((input.size() + 1) * 2), reinterpret_cast<PBYTE>(&out), sizeof out,
                         &needed, &status));
    if (output) *output = out;
    EXPECT_TRUE(ClosePrinter(h));
    return status;
}

std::vector<std::u16string> EnumNames(DWORD level) {
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPortsW(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(EnumPortsW(nullptr, level, buffer.data(), needed, &needed, &returned));
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < returned; ++i) {
        if (level == 1) {
            names.emplace_back(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
        } else {
            const auto& info = reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i];
            names.emplace_back(std::u16string(info.pPortName) + u"|" + info.pMonitorName + u"|" +
                               W(std::to_string(info.fPortType)));
        }
    }
    return names;
}

bool Has(const std::vector<std::u16string>& list, const std::u16string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool JobGone(const std::u16string& printer, DWORD id) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetJobW(h, id, 1, nullptr, 0, &needed);
    bool gone = GetLastError() == ERROR_INVALID_PARAMETER;
    ClosePrinter(h);
    return gone;
}

// A spooled file of the given size with a recognisable pattern.
std::string SpoolFile(const std::string& dir, size_t size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>('a' + i % 23);
    std::ofstream(dir + "/job.spl", std::ios::binary) << data;
    return data;
}

// A monitor with one port and a printer on it; the log path.
std::string MonitorWithPrinter(const std::string& name, DWORD deleteOnWrite = 0, DWORD restartOnWrite = 0,
                               DWORD holdAt = 0) {
    std::string dir = Folder(name);
    std::string log = dir + "/log";
    RegisterFake(name, log, deleteOnWrite, restartOnWrite);
    if (holdAt) {
        HKEY key = nullptr;
        std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + W(name);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        RegSetValueExW(key, u"HoldAt", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&holdAt), sizeof holdAt);
        RegCloseKey(key);
    }
    EXPECT_EQ(Xcv(",XcvMonitor " + name, u"AddPort", W(name + "Port:")), ERROR_SUCCESS);
    EXPECT_TRUE(W32SpoolAddPrinter(W(name + "Printer").c_str(), W(name + "Port:").c_str(), u"Driver"));
    return log;
}

}  // namespace

TEST(SpoolAdmin, MonitorsPortsAndConfigurationChannel) {
    std::string log = Folder("admin") + "/log";
    RegisterFake("AdminMon", log);

    std::u16string name = u"AdminMon", dll = W(W32_FAKE_MONITOR), server = u"\\\\elsewhere";
    MONITOR_INFO_2W again{name.data(), nullptr, dll.data()};
    struct {
        LPWSTR server;
        DWORD level;
        DWORD error;
    } refused[] = {{nullptr, 2, ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
                   {nullptr, 1, ERROR_INVALID_LEVEL},
                   {server.data(), 2, ERROR_INVALID_NAME}};
    for (const auto& r : refused) {
        EXPECT_FALSE(AddMonitorW(r.server, r.level, reinterpret_cast<LPBYTE>(&again)));
        EXPECT_EQ(GetLastError(), r.error);
    }

    // The monitor's own access check sees the access the channel was opened with.
    EXPECT_EQ(Xcv(",XcvMonitor AdminMon", u"AddPort", u"AdminPort:", SERVER_ACCESS_ENUMERATE),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Xcv(",XcvMonitor AdminMon", u"AddPort", u"AdminPort:"), ERROR_SUCCESS);
    EXPECT_EQ(Xcv(",XcvPort AdminPort:", u"Unknown", u""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD found = 0;
    EXPECT_EQ(Xcv(",XcvMonitor AdminMon", u"UserEnv", u"", SERVER_ACCESS_ADMINISTER, &found), ERROR_SUCCESS);
    EXPECT_EQ(found, 1u) << "a monitor finds the user-environment functions by library name";

    for (const char* bad : {",XcvMonitor NoSuchMon", ",XcvPort NoSuchPort:"}) {
        std::u16string object = W(bad);
        HANDLE h = nullptr;
        EXPECT_FALSE(OpenPrinterW(object.data(), &h, nullptr)) << bad;
    }

    EXPECT_TRUE(Has(EnumNames(1), u"AdminPort:"));
    EXPECT_TRUE(Has(EnumNames(2), u"AdminPort:|Fake Monitor|1"));
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPortsW(nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST(SpoolAdmin, PortStatusIsSharedThroughTheSpooler) {
    std::u16string port = u"StatusPort:", other = u"\\\\elsewhere";
    auto status = [](const std::u16string& name, DWORD* severity) {
        WCHAR text[64] = {};
        DWORD needed = 0;
        EXPECT_TRUE(W32SpoolGetPortStatus(name.c_str(), text, 64, &needed, severity));
        return std::u16string(text);
    };
    DWORD severity = 99;
    EXPECT_EQ(status(port, &severity), u"");
    EXPECT_EQ(severity, 0u);

    std::u16string printing = u"Printing page 2";
    PORT_INFO_3W info{0, printing.data(), PORT_STATUS_TYPE_INFO};
    ASSERT_TRUE(SetPortW(nullptr, port.data(), 3, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(status(u"statusport:", &severity), printing) << "port names compare without case";
    EXPECT_EQ(severity, PORT_STATUS_TYPE_INFO);

    WCHAR small[4];
    DWORD needed = 0;
    EXPECT_FALSE(W32SpoolGetPortStatus(port.c_str(), small, 4, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, printing.size() + 1);

    struct {
        LPWSTR server;
        DWORD level;
        DWORD error;
    } refused[] = {{nullptr, 1, ERROR_INVALID_LEVEL}, {other.data(), 3, ERROR_INVALID_NAME}};
    for (const auto& r : refused) {
        EXPECT_FALSE(SetPortW(r.server, port.data(), r.level, reinterpret_cast<LPBYTE>(&info)));
        EXPECT_EQ(GetLastError(), r.error);
    }

    PORT_INFO_3W clear{0, nullptr, 0};
    ASSERT_TRUE(SetPortW(nullptr, port.data(), 3, reinterpret_cast<LPBYTE>(&clear)));
    EXPECT_EQ(status(port, &severity), u"");
}

TEST(SpoolHost, PrintsAJobOnItsPortAsItsOwner) {
    std::string log = MonitorWithPrinter("Host");
    std::string dir = Folder("Host");
    std::string data = SpoolFile(dir, 10000);
    DWORD id = W32SpoolSubmitJob(u"HostPrinter", u"Report", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    const std::string spooled = w32test::MachineRoot() + "/spool/jobs/" + std::to_string(id) + ".spl";
    EXPECT_TRUE(fs::exists(spooled));

    w32host::SpoolHost::Options options;
    options.blockSize = 4096;
    w32host::SpoolHost host(options);
    EXPECT_GE(host.Start(), 1u);
    EXPECT_TRUE(Has(host.Ports(), u"HostPort:"));
    ASSERT_TRUE(WaitFor([&] { return JobGone(u"HostPrinter", id); }));
    ASSERT_TRUE(WaitFor([&] { return PortCalls(log).size() >= 7; }));
    host.Stop();
    EXPECT_EQ(Lines(log).back(), "shutdown");

    const std::string owner = w32test::ToUtf8(w32test::CurrentAccountName());
    std::vector<std::string> expected = {"open HostPort:",
                                         "start HostPrinter " + std::to_string(id) + " Report " + owner,
                                         "write 4096",
                                         "write 4096",
                                         "write 1808",
                                         "end",
                                         "close"};
    EXPECT_EQ(PortCalls(log), expected);
    EXPECT_EQ(Bytes(log + ".data"), data);
    EXPECT_FALSE(fs::exists(spooled));
}

TEST(SpoolHost, AJobDeletedWhilePrintingGetsNoMoreBlocks) {
    std::string log = MonitorWithPrinter("Deleting", 1);
    std::string dir = Folder("Deleting");
    SpoolFile(dir, 9000);
    DWORD id = W32SpoolSubmitJob(u"DeletingPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    w32host::SpoolHost host;
    host.Start();
    ASSERT_TRUE(WaitFor([&] { return JobGone(u"DeletingPrinter", id); }));
    host.Stop();
    std::vector<std::string> calls = PortCalls(log);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
              (std::vector<std::string>{"write 4096", "end", "close"}));
}

// Restarted while it prints, a job gets no more blocks, goes back to its queue with its spooled
// data and is printed again, once, from its start.
TEST(SpoolHost, ARestartedJobIsPrintedAgainFromItsStart) {
    std::string log = MonitorWithPrinter("Restarting", 0, 1);
    std::string dir = Folder("Restarting");
    const std::string data = SpoolFile(dir, 9000);
    DWORD id = W32SpoolSubmitJob(u"RestartingPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    w32host::SpoolHost host;
    host.Start();
    ASSERT_TRUE(WaitFor([&] { return JobGone(u"RestartingPrinter", id); }));
    EXPECT_EQ(host.Stop(), 0u);
    std::vector<std::string> calls = PortCalls(log);
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.begin() + 5),
              (std::vector<std::string>{"write 4096", "end", "close"}));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 7, calls.end()),
              (std::vector<std::string>{"write 4096", "write 4096", "write 808", "end", "close"}));
    EXPECT_EQ(Bytes(log + ".data"), data.substr(0, 4096) + data);
}

// A job deleted before a port took it leaves its queue, and its spooled data goes with it.
TEST(SpoolHost, AJobDeletedWhileItWaitsLeavesTheQueue) {
    std::string log = MonitorWithPrinter("Waiting");
    std::string dir = Folder("Waiting");
    SpoolFile(dir, 100);
    DWORD id = W32SpoolSubmitJob(u"WaitingPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    const std::string spooled = w32test::MachineRoot() + "/spool/jobs/" + std::to_string(id) + ".spl";
    HANDLE printer = nullptr;
    std::u16string name = u"WaitingPrinter";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    EXPECT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(printer);
    w32host::SpoolHost host;
    host.Start();
    EXPECT_TRUE(WaitFor([&] { return JobGone(u"WaitingPrinter", id) && !fs::exists(spooled); }));
    host.Stop();
    EXPECT_TRUE(PortCalls(log).empty());
}

TEST(SpoolHost, PortsAddedLaterAreServedAndJobsOfUnservedPortsWait) {
    std::string dir = Folder("Later");
    std::string log = dir + "/log";
    RegisterFake("LaterMon", log);
    ASSERT_TRUE(W32SpoolAddPrinter(u"LaterPrinter", u"LaterPort:", u"Driver"));
    SpoolFile(dir, 100);
    DWORD id = W32SpoolSubmitJob(u"LaterPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);

    w32host::SpoolHost::Options options;
    options.portListMs = 100;
    {
        w32host::SpoolHost host(options);
        host.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(JobGone(u"LaterPrinter", id)) << "no monitor lists the port yet";
        EXPECT_EQ(Xcv(",XcvMonitor LaterMon", u"AddPort", u"LaterPort:"), ERROR_SUCCESS);
        EXPECT_TRUE(WaitFor([&] { return JobGone(u"LaterPrinter", id); }));
    }
    // A new host reads the ports again from the monitor's registry.
    w32host::SpoolHost restarted;
    restarted.Start();
    EXPECT_TRUE(Has(restarted.Ports(), u"LaterPort:"));
}

TEST(SpoolHost, ProgramServesJobsUntilTerminated) {
    std::string log = MonitorWithPrinter("Daemon");
    std::string dir = Folder("Daemon");
    std::string data = SpoolFile(dir, 5000);

    std::u16string line = W(std::string("\"") + W32_SPOOLD + "\"");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD id = W32SpoolSubmitJob(u"DaemonPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(WaitFor([&] { return JobGone(u"DaemonPrinter", id); }));
    ::kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(Bytes(log + ".data"), data);
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "shutdown");
}

TEST(SpoolHost, RefusedSubmissionsQueueNothing) {
    ASSERT_TRUE(W32SpoolAddPrinter(u"RefusedPrinter", u"RefusedPort:", u"Driver"));
    const std::u16string file = W(W32_FAKE_MONITOR);
    const std::u16string other = ::geteuid() == 0 ? std::u16string() : u"root";
    struct {
        const char16_t* printer;
        const char16_t* user;
        const char16_t* file;
        DWORD error;
    } cases[] = {
        {u"RefusedPrinter", nullptr, u"/nonexistent/m2/job.spl", ERROR_FILE_NOT_FOUND},
        {u"NoSuchPrinter", nullptr, file.c_str(), ERROR_INVALID_PRINTER_NAME},
        {u"RefusedPrinter", nullptr, u"", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(W32SpoolSubmitJob(c.printer, u"Doc", c.user, c.file), 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    if (!other.empty()) {
        EXPECT_EQ(W32SpoolSubmitJob(u"RefusedPrinter", u"Doc", other.c_str(), file.c_str()), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "another user's name needs root";
    }
    HANDLE printer = nullptr;
    std::u16string name = u"RefusedPrinter";
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    for (DWORD id = 1; id < 64; ++id) {
        DWORD needed = 0;
        GetJobW(printer, id, 1, nullptr, 0, &needed);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "job " << id << " was queued";
    }
    ClosePrinter(printer);
}

namespace {

// The machine's spooler service as an administrator drives it: "net start spooler" and "net stop
// spooler", through the system folder's programs.
std::string SystemProgram(const char* name) {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    return w32test::ToUtf8(std::u16string(buffer, n)) + "/" + name;
}

int Net(const std::string& verb) {
    const std::string command = "'" + SystemProgram("net") + "' " + verb + " spooler >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t HostProcess() {
    // Only a regular file is read: a FIFO left at the name by a failed step would never answer.
    const std::string record = w32test::MachineRoot() + "/spool/w32spoold.pid";
    struct stat sb {};
    if (::lstat(record.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return 0;
    std::ifstream in(record);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// Whether the process still runs (a zombie has ended).
bool Running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool Exists(const std::string& path) { return fs::exists(path); }
void Touch(const std::string& path) { std::ofstream{path, std::ios::app}; }

// A job's status word and reason; false once it is gone.
bool ReadJob(const std::u16string& printer, DWORD id, DWORD* status, std::string* reason) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetJobW(h, id, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    const bool read = needed >= sizeof(JOB_INFO_1W) && GetJobW(h, id, 1, buffer.data(), needed, &needed);
    if (read) {
        const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        *status = info->Status;
        *reason = info->pStatus ? w32test::ToUtf8(info->pStatus) : "";
    }
    ClosePrinter(h);
    return read;
}

bool DeleteJob(const std::u16string& printer, DWORD id) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    const BOOL done = SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE);
    ClosePrinter(h);
    return done;
}

// How many times the printer got a job of that name.
int Printed(const std::string& log, const std::string& document) {
    const auto lines = Lines(log + ".printer");
    return static_cast<int>(std::count(lines.begin(), lines.end(), document));
}

// The processes of the hosts that "net start" started, and of every program those hosts started
// (the scripted applications, and what they run): all share the session the command made for the
// host, whose process group stays while any of them runs, also once the host has ended. The
// groups are ended when the object goes, however the test ends.
class HostGroups {
public:
    HostGroups() = default;
    HostGroups(const HostGroups&) = delete;
    HostGroups& operator=(const HostGroups&) = delete;
    ~HostGroups() { End(); }

    // Takes in the group of the host the service's record names, while it is a living w32spoold.
    void Add(pid_t host) {
        char exe[4096];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(host) + "/exe").c_str(), exe, sizeof exe - 1);
        if (host <= 0 || n <= 0 || !W32SpoolProcessRunning(static_cast<DWORD>(host)) ||
            !std::string(exe, static_cast<size_t>(n)).ends_with("/w32spoold"))
            return;
        const pid_t group = ::getpgid(host);
        if (group > 1 && group != ::getpgrp() && std::find(groups_.begin(), groups_.end(), group) == groups_.end())
            groups_.push_back(group);
    }

    // Whether a process of the groups still runs (one that has ended and waits to be reaped does
    // not).
    bool AnyRunning() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "stat");
            std::string line;
            if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
            std::istringstream fields(line.substr(line.rfind(')') + 1));
            std::string state;
            long parent = 0, group = 0;
            if (!(fields >> state >> parent >> group)) continue;
            if (state != "Z" && state != "X" && std::find(groups_.begin(), groups_.end(), group) != groups_.end())
                return true;
        }
        return false;
    }

    void End() {
        for (const pid_t group : groups_) ::killpg(group, SIGKILL);
    }

private:
    std::vector<pid_t> groups_;
};

// "net start spooler", with the host it started taken into the row's groups whatever the command
// answers.
int StartHost(HostGroups* row) {
    const int status = Net("start");
    row->Add(HostProcess());
    return status;
}

// Another user who opens what she can of the machine root's files while an administrator has opened
// the machine root to her by hand (0711), and holds a lock on each: on the whole file, or on the
// bytes given; a read lock, or a write lock where she could open the file for writing. The next
// process of the system closes the machine root again, as her constructor does once she has opened
// them, but her descriptors stay valid. She lets go when the object goes.
class Stranger {
public:
    struct Hold {
        std::string path;
        off_t start = 0;
        off_t length = 0;  // 0: to the end of the file
        short type = F_RDLCK;
        bool byEndedChild = false;
    };

    explicit Stranger(const std::vector<Hold>& holds) {
        const std::string root = w32test::MachineRoot();
        struct stat rootStat {};
        int told[2], hold[2];
        if (::stat(root.c_str(), &rootStat) != 0 || ::pipe2(told, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        ::chmod(root.c_str(), 0711);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exit.
            ::close(told[0]);
            ::close(hold[1]);
            char counts[2] = {0, 0};
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                int fds[16];
                const size_t count = std::min(holds.size(), std::size(fds));
                bool byChild = false;
                for (size_t i = 0; i < count; ++i) {
                    const Hold& h = holds[i];
                    const int access = h.type == F_WRLCK ? O_RDWR : O_RDONLY;
                    fds[i] = ::open(h.path.c_str(), access | O_NONBLOCK | O_NOFOLLOW);
                    if (fds[i] < 0) continue;
                    ++counts[0];
                    byChild = byChild || h.byEndedChild;
                    struct flock lock = Range(h);
                    if (!h.byEndedChild && ::fcntl(fds[i], F_OFD_SETLK, &lock) == 0) ++counts[1];
                }
                if (byChild) {
                    // The child shares her table of open files, so that its locks outlive it.
                    const long child = ::syscall(SYS_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0);
                    if (child == 0) {
                        for (size_t i = 0; i < count; ++i) {
                            struct flock lock = Range(holds[i]);
                            if (fds[i] >= 0 && holds[i].byEndedChild) ::fcntl(fds[i], F_SETLK, &lock);
                        }
                        ::_exit(0);
                    }
                    if (child > 0 && ::waitpid(static_cast<pid_t>(child), nullptr, 0) == child) {
                        // Hers now, and the ended child's by their record.
                        for (size_t i = 0; i < count; ++i) {
                            struct flock probe = Range(holds[i]);
                            probe.l_type = F_WRLCK;
                            if (fds[i] >= 0 && holds[i].byEndedChild && ::fcntl(fds[i], F_OFD_GETLK, &probe) == 0 &&
                                probe.l_type == holds[i].type && probe.l_pid == child)
                                ++counts[1];
                        }
                    }
                }
            } else {
                counts[0] = counts[1] = -1;
            }
            [[maybe_unused]] ssize_t n = ::write(told[1], counts, 2);
            char go;
            n = ::read(hold[0], &go, 1);  // holds what she opened until she is let go
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(hold[0]);
        letGo_ = hold[1];
        char counts[2] = {-2, -2};
        if (pid_ > 0 && TestSupport::ReadWithin(told[0], counts, 2) == 2) {
            opened_ = counts[0];
            locked_ = counts[1];
        }
        ::close(told[0]);
        ::chmod(root.c_str(), rootStat.st_mode & 07777);
    }
    ~Stranger() {
        if (letGo_ >= 0) ::close(letGo_);
        if (pid_ > 0) Reap(pid_, nullptr, "her process");
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    // How many of the files she opened, and on how many she holds her lock; -1 when she could not
    // become another user.
    int Opened() const { return opened_; }
    int Locked() const { return locked_; }

private:
    static struct flock Range(const Hold& h) {
        struct flock lock {};
        lock.l_type = h.type;
        lock.l_whence = SEEK_SET;
        lock.l_start = h.start;
        lock.l_len = h.length;
        return lock;
    }

    pid_t pid_ = -1;
    int letGo_ = -1;
    int opened_ = -2;
    int locked_ = -2;
};

}  // namespace

// A second host on a machine root refuses to start while the first serves it, whether it is
// started in a process or as the host program, and names the host that serves the root.
TEST(SpoolHost, ASecondHostOnOneMachineRootRefusesToStart) {
    w32host::SpoolHost first;
    first.Start();
    ASSERT_TRUE(first.Running());
    EXPECT_EQ(W32SpoolHostHolder(), static_cast<DWORD>(::getpid()));

    w32host::SpoolHost second;
    EXPECT_EQ(second.Start(), 0u);
    EXPECT_FALSE(second.Running());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    const std::string out = Folder("Second") + "/out";
    const std::string command = std::string("'") + W32_SPOOLD + "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(Bytes(out).find("another spooler host (process " + std::to_string(::getpid()) + ") already serves"),
              std::string::npos)
        << Bytes(out);

    first.Stop();
    EXPECT_EQ(W32SpoolHostHolder(), 0u);
    second.Start();
    EXPECT_TRUE(second.Running()) << "the root is free once its host stopped";
}

namespace {

// The user who left things in the machine root while an administrator had opened it by hand.
constexpr uid_t kHerId = 65534;

// "net <verb> spooler": its exit code, with what it wrote in `output`.
int NetSaying(const std::string& verb, std::string* output) {
    const std::string file = TestSupport::ScratchFolder() + "/m2-net.out";
    const std::string command = "'" + SystemProgram("net") + "' " + verb + " spooler >'" + file + "' 2>&1";
    const int status = std::system(command.c_str());
    *output = Bytes(file);
    ::unlink(file.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another machine root, made in `folder`, with its own spooler host serving it while the object
// lives; then the host is ended, and the root goes with its object folder.
class OtherMachineRoot {
public:
    explicit OtherMachineRoot(const std::string& folder)
        : root_(folder + "/other-root"), log_(folder + "/other-host.log") {
        if (::mkdir(root_.c_str(), 0700) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "W32_ROOT=", 9) != 0) env.emplace_back(*e);
        env.push_back("W32_ROOT=" + root_);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(W32_SPOOLD), nullptr};
        if (::posix_spawn(&pid_, W32_SPOOLD, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        serving_ = pid_ > 0 && WaitFor([&] { return Bytes(log_).find("port monitor(s) loaded") != std::string::npos; });
    }
    ~OtherMachineRoot() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20000)) {
                ::kill(pid_, SIGKILL);
                Reap(pid_, nullptr, "the other machine root's host");
            }
        }
        std::error_code ignored;
        const fs::path objects = fs::read_symlink(root_ + "/objects", ignored);
        if (objects.is_absolute() && objects.filename().string().rfind("w32-", 0) == 0)
            fs::remove_all(objects, ignored);
        fs::remove_all(root_, ignored);
        ::unlink(log_.c_str());
    }
    OtherMachineRoot(const OtherMachineRoot&) = delete;
    OtherMachineRoot& operator=(const OtherMachineRoot&) = delete;

    // The host's process once it served; 0 when it never did.
    pid_t Host() const { return serving_ ? pid_ : 0; }
    bool StillServes() const { return serving_ && Running(pid_); }
    std::string Log() const { return Bytes(log_); }

private:
    const std::string root_, log_;
    pid_t pid_ = -1;
    bool serving_ = false;
};

// Writes a file at `path` with the text, mode and owner given (made anew, never through a link).
bool PlaceFile(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                      ::fchmod(fd, mode) == 0 && ::fchown(fd, owner, owner) == 0;
    ::close(fd);
    return done;
}

// The entries beside `name` put aside from it ("<name>.aside-...").
std::vector<std::string> Aside(const std::string& name) {
    std::vector<std::string> found;
    const std::string prefix = fs::path(name).filename().string() + ".aside-";
    for (const auto& entry : fs::directory_iterator(fs::path(name).parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

}  // namespace

// "net" knows the machine root's host by its host lock alone. Put at the pid file's name while the
// spool folder was open to her, before "net start spooler" and again in place of the new record
// before "net stop spooler": her file naming another machine root's living host, a private record
// of root's whose id that host has since taken, a link to such a record, a folder of hers with a
// file in it, a FIFO. "net start" starts this root's host and records its id (a folder put aside
// beside the name, with what it holds), "net stop" ends that host, and the other root's host
// still serves.
TEST(SpoolHost, NetKnowsTheHostByTheMachineRootsLockNotByThePidFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string spool = w32test::MachineRoot() + "/spool";
    const std::string pidFile = spool + "/w32spoold.pid";
    const std::string dir = Folder("NetRecord");
    fs::create_directories(spool);
    ASSERT_EQ(::chmod(spool.c_str(), 0700), 0);
    {
        OtherMachineRoot other(dir);
        ASSERT_NE(other.Host(), 0) << other.Log();
        const std::string otherId = std::to_string(other.Host()) + "\n";
        const std::string record = dir + "/record";
        ASSERT_TRUE(PlaceFile(record, otherId, 0600, 0));
        const auto clear = [&] {
            std::error_code ignored;
            fs::remove_all(pidFile, ignored);
            for (const std::string& aside : Aside(pidFile)) fs::remove_all(aside, ignored);
        };
        const struct {
            const char* what;
            std::function<bool()> place;
            bool folder = false;
        } cases[] = {
            {"her file naming another machine root's host", [&] { return PlaceFile(pidFile, otherId, 0644, kHerId); }},
            {"a private record of root's whose id another machine root's host has taken",
             [&] { return PlaceFile(pidFile, otherId, 0600, 0); }},
            {"a link to such a record", [&] { return ::symlink(record.c_str(), pidFile.c_str()) == 0; }},
            {"a folder of hers with a file in it",
             [&] {
                 return ::mkdir(pidFile.c_str(), 0755) == 0 && ::chown(pidFile.c_str(), kHerId, kHerId) == 0 &&
                        PlaceFile(pidFile + "/inside", "hers\n", 0644, kHerId);
             },
             true},
            {"a FIFO of hers",
             [&] { return ::mkfifo(pidFile.c_str(), 0644) == 0 && ::chown(pidFile.c_str(), kHerId, kHerId) == 0; }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            clear();
            if (!c.place()) {
                ADD_FAILURE() << "could not be put in place";
                continue;
            }
            const ino_t planted = [&] {
                struct stat sb {};
                return ::lstat(pidFile.c_str(), &sb) == 0 ? sb.st_ino : 0;
            }();
            HostGroups hosts;
            std::string said;
            EXPECT_EQ(NetSaying("start", &said), 0) << said;
            const DWORD host = W32SpoolHostHolder();
            hosts.Add(static_cast<pid_t>(host));
            EXPECT_NE(host, 0u) << "no host serves the machine root";
            EXPECT_NE(host, static_cast<DWORD>(-1));
            EXPECT_NE(host, static_cast<DWORD>(other.Host()));
            EXPECT_EQ(HostProcess(), static_cast<pid_t>(host)) << "the new host's id is not recorded";
            struct stat sb {};
            EXPECT_TRUE(::lstat(pidFile.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == 0 &&
                        (sb.st_mode & 077) == 0 && sb.st_nlink == 1);
            if (c.folder) {
                const std::vector<std::string> aside = Aside(pidFile);
                EXPECT_EQ(aside.size(), 1u) << "her folder was not put aside beside the name";
                for (const std::string& folder : aside) {
                    struct stat asideStat {};
                    EXPECT_TRUE(::lstat(folder.c_str(), &asideStat) == 0 && asideStat.st_ino == planted);
                    EXPECT_EQ(Bytes(folder + "/inside"), "hers\n");
                }
            }

            // The same in place of the record while the host serves.
            clear();
            EXPECT_TRUE(c.place()) << "could not be put in place";
            EXPECT_EQ(NetSaying("stop", &said), 0) << said;
            EXPECT_FALSE(host && host != static_cast<DWORD>(-1) && Running(static_cast<pid_t>(host)))
                << "this machine root's host still runs";
            EXPECT_TRUE(other.StillServes()) << "\"net stop\" ended another machine root's host";
        }
        clear();
    }
    fs::remove_all(dir);
}

// The program "net start spooler" runs as root, the system folder's w32spoold, is judged as every
// program that root starts: her script in its place, or root's own host program made writable by
// everyone, is refused with the judge's line, "net" fails (exit code 2), and nothing of it runs.
// Root's own program, put back, is started.
TEST(SpoolHost, NetStartsOnlyAJudgedHostProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string program = SystemProgram("w32spoold");
    // Root's own program as the system folder holds it (a link into the build, or root's copy of a
    // build that only W32_TRUSTED_CODE trusts), kept aside to be put back.
    const std::string ours = program + ".ours";
    ASSERT_EQ(::rename(program.c_str(), ours.c_str()), 0);
    const std::string dir = Folder("NetJudged");
    const std::string mark = dir + "/mark";
    const std::string script = "#!/bin/sh\ntouch '" + mark + "'\n";
    const struct {
        const char* what;
        std::function<bool()> place;
        const char* reason;
    } cases[] = {
        {"her script in its place", [&] { return PlaceFile(program, script, 0755, kHerId); }, "belongs to user 65534"},
        {"root's own host program, writable by everyone",
         [&] {
             std::error_code error;
             return fs::copy_file(W32_SPOOLD, program, error) && ::chmod(program.c_str(), 0777) == 0;
         },
         "is writable by other users (mode 0777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(program.c_str());
        if (!c.place()) {
            ADD_FAILURE() << "could not be put in place";
            continue;
        }
        HostGroups hosts;
        std::string said;
        EXPECT_EQ(NetSaying("start", &said), 2) << said;
        hosts.Add(static_cast<pid_t>(W32SpoolHostHolder()));
        EXPECT_NE(said.find("w32: the program " + program + " is refused: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(W32SpoolHostHolder(), 0u) << "a host serves the machine root";
        EXPECT_FALSE(Exists(mark)) << "her script ran";
        ::unlink(mark.c_str());
    }
    // Root's own program back in its place, for the tests that follow.
    ::unlink(program.c_str());
    ASSERT_EQ(::rename(ours.c_str(), program.c_str()), 0);
    {
        HostGroups hosts;
        EXPECT_EQ(StartHost(&hosts), 0);
        EXPECT_EQ(Net("stop"), 0);
    }
    fs::remove_all(dir);
}

// Every file the spooler keeps in its spool folder is its owner's alone, and so is the folder:
// another user who can pass through the machine root (opened to her by hand) can neither read
// them nor hold a lock on them, as a read lock on the host's lock file once kept every new host
// from starting. A lock file that others could open, left from before or made by hand, is put
// aside by the next host that takes it, and never changed in place.
TEST(SpoolHost, TheSpoolersFilesAreItsOwnersAlone) {
    const std::string root = w32test::MachineRoot();
    const std::string spool = root + "/spool";
    const std::string log = MonitorWithPrinter("Private");
    const std::string dir = Folder("Private");
    SpoolFile(dir, 3000);
    const DWORD printed = W32SpoolSubmitJob(u"PrivatePrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(printed, 0u);
    // A job of a printer whose port no monitor serves keeps its spooled data.
    ASSERT_TRUE(W32SpoolAddPrinter(u"PrivateWaiting", u"NoMonitorPort:", u"Driver"));
    const DWORD waiting = W32SpoolSubmitJob(u"PrivateWaiting", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(waiting, 0u);
    {
        HostGroups hosts;
        ASSERT_EQ(StartHost(&hosts), 0);
        EXPECT_TRUE(WaitFor([&] { return JobGone(u"PrivatePrinter", printed); }));

        const std::vector<std::string> made = {
            "host.lock",     "spooler.db",    "spooler.db-wal", "spooler.db-shm",
            "w32spoold.pid", "w32spoold.log", "jobs",           "jobs/" + std::to_string(waiting) + ".spl"};
        for (const std::string& name : made) EXPECT_TRUE(Exists(spool + "/" + name)) << name;
        std::vector<std::string> all = {spool};
        for (const auto& entry : fs::recursive_directory_iterator(spool)) all.push_back(entry.path().string());
        for (const std::string& path : all) {
            struct stat sb {};
            ASSERT_EQ(::lstat(path.c_str(), &sb), 0) << path;
            EXPECT_EQ(sb.st_uid, ::geteuid()) << path;
            EXPECT_EQ(sb.st_mode & 077, 0u) << path << " has mode " << std::oct << (sb.st_mode & 07777);
        }
        EXPECT_EQ(Net("stop"), 0);
    }

    // Another user, with the machine root opened to her, opens and locks what she can.
    if (::geteuid() == 0) {
        std::vector<Stranger::Hold> holds;
        for (const char* name :
             {"host.lock", "spooler.db", "spooler.db-wal", "spooler.db-shm", "w32spoold.pid", "w32spoold.log"})
            holds.push_back({spool + "/" + name});
        Stranger her(holds);
        EXPECT_EQ(her.Opened(), 0) << "another user opened files of the spooler";
        w32host::SpoolHost host;
        host.Start();
        EXPECT_TRUE(host.Running()) << "another user's lock kept the host out";
        host.Stop();
    }

    // A lock file readable by every user, as a host made it before, is replaced by a private one.
    const std::string lock = spool + "/host.lock";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    const int loose = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(loose, 0);
    ASSERT_EQ(::fchmod(loose, 0644), 0);
    struct stat before {};
    ASSERT_EQ(::fstat(loose, &before), 0);
    ::close(loose);
    {
        w32host::SpoolHost host;
        host.Start();
        ASSERT_TRUE(host.Running());
        struct stat after {};
        ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 077, 0u) << std::oct << (after.st_mode & 07777);
        EXPECT_NE(after.st_ino, before.st_ino) << "the loose lock file was changed in place";
        EXPECT_EQ(W32SpoolHostHolder(), static_cast<DWORD>(::getpid()));
        w32host::SpoolHost second;
        EXPECT_EQ(second.Start(), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING))
            << "the lock put in place is not the one held";
        host.Stop();
    }
    for (const auto& entry : fs::directory_iterator(spool))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
    EXPECT_TRUE(DeleteJob(u"PrivateWaiting", waiting));
}

namespace {

// Spooler host programs started at once, each writing to a file of its own; those still running
// when the object goes are killed.
class HostPrograms {
public:
    HostPrograms(int count, const std::string& folder) {
        for (int i = 0; i < count; ++i) {
            outputs_.push_back(folder + "/host" + std::to_string(i) + ".out");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, outputs_.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            char* argv[] = {const_cast<char*>(W32_SPOOLD), nullptr};
            pid_t pid = -1;
            if (::posix_spawn(&pid, W32_SPOOLD, &actions, nullptr, argv, environ) != 0) pid = -1;
            posix_spawn_file_actions_destroy(&actions);
            pids_.push_back(pid);
            status_.push_back(-1);
        }
    }
    ~HostPrograms() {
        for (size_t i = 0; i < pids_.size(); ++i) {
            if (pids_[i] <= 0 || status_[i] != -1) continue;
            ::kill(pids_[i], SIGKILL);
            Reap(pids_[i], nullptr, "a host program");
        }
    }
    HostPrograms(const HostPrograms&) = delete;
    HostPrograms& operator=(const HostPrograms&) = delete;

    // Reaps those that ended; how many still run.
    int Running() {
        int running = 0;
        for (size_t i = 0; i < pids_.size(); ++i) {
            int status = 0;
            if (status_[i] == -1 && pids_[i] > 0 && ::waitpid(pids_[i], &status, WNOHANG) == pids_[i])
                status_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (status_[i] == -1) ++running;
        }
        return running;
    }
    // Ends one that runs (SIGTERM); its exit code.
    int Stop(size_t i) {
        int status = 0;
        ::kill(pids_[i], SIGTERM);
        if (!Reap(pids_[i], &status, "a host program told to end")) return -1;
        status_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_[i];
    }
    size_t Count() const { return pids_.size(); }
    pid_t Pid(size_t i) const { return pids_[i]; }
    int ExitCode(size_t i) const { return status_[i]; }  // -1 while it runs
    std::string Output(size_t i) const { return Bytes(outputs_[i]); }

private:
    std::vector<pid_t> pids_;
    std::vector<int> status_;
    std::vector<std::string> outputs_;
};

// A process id that names no process: one that has ended.
pid_t EndedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid > 0) Reap(pid);
    return pid;
}

// Every folder and file of the folder, itself included, is this user's alone: no permission for
// group or others, and no gate or half-made file left behind.
void ExpectOwnersAlone(const std::string& folder) {
    std::vector<std::string> all = {folder};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) all.push_back(entry.path().string());
    for (const std::string& path : all) {
        struct stat sb {};
        ASSERT_EQ(::lstat(path.c_str(), &sb), 0) << path;
        EXPECT_EQ(sb.st_uid, ::geteuid()) << path;
        EXPECT_EQ(sb.st_mode & 077, 0u) << path << " has mode " << std::oct << (sb.st_mode & 07777);
        EXPECT_FALSE(path.ends_with(".gate") || path.ends_with(".new")) << path << " was left behind";
    }
}

// Submits a job to the printer and waits until it has been printed: gone from its queue, with the
// port's log showing it started (for the user named, when one is: root may submit a job in another
// user's name).
::testing::AssertionResult Prints(const std::string& printer, const std::string& log, const std::string& spooled,
                                  const std::string& user = "") {
    const DWORD id =
        W32SpoolSubmitJob(W(printer).c_str(), u"Doc", user.empty() ? nullptr : W(user).c_str(), W(spooled).c_str());
    if (id == 0) return ::testing::AssertionFailure() << "the job was refused: error " << GetLastError();
    const std::string started =
        "start " + printer + " " + std::to_string(id) + " Doc" + (user.empty() ? "" : " " + user);
    const auto lines = [&] { return Lines(log); };
    if (!WaitFor([&] {
            const auto all = lines();
            return JobGone(W(printer), id) && std::any_of(all.begin(), all.end(), [&](const std::string& line) {
                       return line.rfind(started, 0) == 0;
                   });
        }))
        return ::testing::AssertionFailure() << "job " << id << " of " << printer << " was not printed";
    return ::testing::AssertionSuccess();
}

// The longest a host given a database it refuses takes to end: it waits on nothing of the refused
// files, whatever locks another user holds on them, so it ends well before the 30 s a connection
// waits on a busy database.
constexpr int kRefusedHostMs = 20000;

// Whether a line of the output refuses one of the databases (its path, then "is refused") for one
// of the reasons given (key words of the reason).
::testing::AssertionResult Refuses(const std::string& output, const std::vector<std::string>& databases,
                                   const std::vector<std::string>& reasons, size_t* at = nullptr) {
    std::istringstream lines(output);
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        const bool names = std::any_of(databases.begin(), databases.end(), [&](const std::string& db) {
            return line.find(db + " is refused") != std::string::npos;
        });
        if (!names) continue;
        for (const std::string& reason : reasons) {
            if (line.find(reason) == std::string::npos) continue;
            if (at) *at = n;
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "refused for another reason than \"" << reasons.front() << "\": " << line;
    }
    return ::testing::AssertionFailure() << "no line refuses " << databases.front() << ":\n" << output;
}

// Whether a host's output refuses the database and then says that the host cannot start (error 5).
::testing::AssertionResult RefusedHost(const std::string& output, const std::vector<std::string>& databases,
                                       const std::vector<std::string>& reasons) {
    size_t at = 0;
    if (auto refused = Refuses(output, databases, reasons, &at); !refused) return refused;
    std::istringstream lines(output);
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n)
        if (n > at && line.find("the spooler host cannot start on") != std::string::npos &&
            line.find("(error 5)") != std::string::npos)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"cannot start ... (error 5)\" after the refusal:\n" << output;
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// One round on an older layout of the machine root, as an older version left it: the spool folder
// and the registry's folder open to everyone (0755); the host's lock file, the spooler's database
// and the machine hive, each with its log and index, readable by everyone (0644, or as loosened by
// hand); the lock file naming a process that has ended. Another user opened some of them while the
// machine root was opened to her by hand, and holds locks on them (`holds`, paths under the machine
// root). The files the system's processes keep open (the log and index of each database) are there.
struct OlderLayoutCase {
    const char* what;
    std::vector<Stranger::Hold> holds;
    mode_t mode = 0644;  // of the lock file and each database's files
};

void ServeOnOlderLayout(const OlderLayoutCase& c, const std::string& monitorLog, const std::string& spooled,
                        int round) {
    const std::string root = w32test::MachineRoot();
    const std::string spool = root + "/spool", registry = root + "/registry";
    ASSERT_EQ(::chmod(spool.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(registry.c_str(), 0755), 0);
    const std::string lock = spool + "/host.lock";
    ::unlink(lock.c_str());
    const int loose = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(loose, 0);
    const std::string ended = std::to_string(EndedProcess()) + "\n";
    const bool written =
        ::fchmod(loose, c.mode) == 0 && ::write(loose, ended.data(), ended.size()) == static_cast<ssize_t>(ended.size());
    ::close(loose);
    ASSERT_TRUE(written);
    for (const std::string& db : {spool + "/spooler.db", registry + "/machine.db"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod((db + suffix).c_str(), c.mode), 0) << db;
    }
    std::vector<Stranger::Hold> holds;
    std::vector<ino_t> held;
    for (const Stranger::Hold& h : c.holds) {
        holds.push_back({root + "/" + h.path, h.start, h.length, h.type, h.byEndedChild});
        struct stat sb {};
        ASSERT_EQ(::stat(holds.back().path.c_str(), &sb), 0) << h.path;
        held.push_back(sb.st_ino);
    }
    auto her = std::make_unique<Stranger>(holds);
    ASSERT_EQ(her->Locked(), static_cast<int>(holds.size())) << "she holds what the older layout gave her";

    if (c.mode & 022) {
        // Databases others could write are no longer the system's own: hosts started together all
        // refuse them at once, whatever she holds, and none of their files is changed.
        const std::vector<std::string> databases = {spool + "/spooler.db", registry + "/machine.db"};
        const std::vector<std::string> reason = {"is writable by other users (mode " + Octal(c.mode) + ")"};
        {
            HostPrograms hosts(4, Folder("Older"));
            EXPECT_TRUE(WaitFor([&] { return hosts.Running() == 0; }, kRefusedHostMs))
                << "a host still runs: " << hosts.Output(0);
            for (size_t i = 0; i < hosts.Count(); ++i) {
                EXPECT_EQ(hosts.ExitCode(i), 2) << hosts.Output(i);
                EXPECT_TRUE(RefusedHost(hosts.Output(i), databases, reason));
            }
        }
        {
            HostGroups hosts;
            EXPECT_EQ(StartHost(&hosts), 2);
            EXPECT_TRUE(RefusedHost(Bytes(spool + "/w32spoold.log"), databases, reason));
        }
        for (size_t i = 0; i < holds.size(); ++i) {
            if (holds[i].path == lock) continue;
            struct stat sb {};
            EXPECT_EQ(::lstat(holds[i].path.c_str(), &sb), 0) << holds[i].path;
            EXPECT_EQ(sb.st_ino, held[i]) << holds[i].path << " was replaced";
            EXPECT_EQ(sb.st_mode & 07777, c.mode) << holds[i].path;
        }
        // Once she has let go and an administrator has closed the files again, they serve.
        her.reset();
        for (const std::string& path : {lock, databases[0], databases[0] + "-wal", databases[0] + "-shm", databases[1],
                                        databases[1] + "-wal", databases[1] + "-shm"})
            EXPECT_EQ(::chmod(path.c_str(), 0600), 0) << path;
        EXPECT_EQ(::chmod(spool.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(registry.c_str(), 0700), 0);
        HostGroups hosts;
        EXPECT_EQ(StartHost(&hosts), 0) << Bytes(spool + "/w32spoold.log");
        EXPECT_TRUE(Prints("OlderPrinter", monitorLog, spooled));
        EXPECT_EQ(Net("stop"), 0);
        ExpectOwnersAlone(spool);
        ExpectOwnersAlone(registry);
        return;
    }

    {
        // Hosts started together: one serves, once it says how many monitors it loaded.
        HostPrograms hosts(4, Folder("Older"));
        const auto serving = [&] {
            size_t i = 0;
            while (i < hosts.Count() && hosts.ExitCode(i) != -1) ++i;
            return i;
        };
        ASSERT_TRUE(WaitFor(
            [&] {
                const int running = hosts.Running();
                return running == 0 ||
                       (running == 1 && hosts.Output(serving()).find("monitor(s) loaded") != std::string::npos);
            },
            60000));
        ASSERT_EQ(hosts.Running(), 1) << "no host serves: " << hosts.Output(0);
        const size_t one = serving();
        EXPECT_EQ(hosts.Output(one).find("w32spoold: 0 port monitor"), std::string::npos) << hosts.Output(one);
        // The others name the host that serves, a process that runs.
        const std::string named =
            "another spooler host (process " + std::to_string(hosts.Pid(one)) + ") already serves";
        for (size_t i = 0; i < hosts.Count(); ++i) {
            if (i == one) continue;
            EXPECT_EQ(hosts.ExitCode(i), 2) << hosts.Output(i);
            EXPECT_NE(hosts.Output(i).find(named), std::string::npos) << hosts.Output(i);
        }
        EXPECT_TRUE(Prints("OlderPrinter", monitorLog, spooled));
        const std::string port = "Older" + std::to_string(round) + "Port:";
        const std::string printer = "Older" + std::to_string(round) + "Printer";
        EXPECT_EQ(Xcv(",XcvMonitor Older", u"AddPort", W(port)), ERROR_SUCCESS);
        ASSERT_TRUE(W32SpoolAddPrinter(W(printer).c_str(), W(port).c_str(), u"Driver"));
        EXPECT_TRUE(Prints(printer, monitorLog, spooled));
        EXPECT_EQ(hosts.Stop(one), 0);
    }
    {
        HostGroups hosts;
        EXPECT_EQ(StartHost(&hosts), 0) << Bytes(spool + "/w32spoold.log");
        EXPECT_TRUE(Prints("OlderPrinter", monitorLog, spooled));
        EXPECT_EQ(Net("stop"), 0);
    }
    for (size_t i = 0; i < holds.size(); ++i) {
        struct stat sb {};
        ASSERT_EQ(::stat(holds[i].path.c_str(), &sb), 0) << holds[i].path;
        EXPECT_NE(sb.st_ino, held[i]) << holds[i].path << " is still the file she holds";
    }
    ExpectOwnersAlone(spool);
    ExpectOwnersAlone(registry);
}

}  // namespace

// Another user's read locks on an older layout's files (as ServeOnOlderLayout makes them) keep no
// host out: of hosts started together one serves and the others name it, a job prints, a port is
// added and a job prints on it, and "net start spooler" serves. The files she holds are replaced by
// new ones, nothing of before is lost, and every folder and file of the spool folder and the
// registry's folder is then the owner's alone. Files loosened by hand so that others could write
// them are refused instead, by every host at once whatever locks she holds, and serve again once
// they are closed by hand.
TEST(SpoolHost, AnOlderLayoutInAnotherUsersHandsKeepsNoHostOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string log = MonitorWithPrinter("Older");
    const std::string dir = Folder("Older");
    SpoolFile(dir, 2000);
    const std::string spooled = dir + "/job.spl";
    // A job of a printer whose port no monitor serves stays in its queue, with its spooled data.
    ASSERT_TRUE(W32SpoolAddPrinter(u"OlderWaiting", u"OlderNoMonitorPort:", u"Driver"));
    const DWORD waiting = W32SpoolSubmitJob(u"OlderWaiting", u"Kept", nullptr, W(spooled).c_str());
    ASSERT_NE(waiting, 0u);
    const std::string kept = w32test::MachineRoot() + "/spool/jobs/" + std::to_string(waiting) + ".spl";

    // Her locks: the whole of a file, or the lock bytes of a write-ahead log's index (the writer's,
    // the checkpointer's, the recoverer's and the readers').
    const OlderLayoutCase cases[] = {
        {"the host's lock", {{"spool/host.lock"}}},
        {"the spooler's database", {{"spool/spooler.db"}, {"spool/spooler.db-wal"}, {"spool/spooler.db-shm", 120, 8}}},
        {"the machine hive",
         {{"registry/machine.db"}, {"registry/machine.db-wal"}, {"registry/machine.db-shm", 120, 8}}},
        // Loosened further by hand, the files let her hold write locks as well: they are refused.
        {"all of them, writable by everyone",
         {{"spool/host.lock", 0, 0, F_WRLCK},
          {"spool/spooler.db-shm", 120, 2, F_WRLCK},
          {"registry/machine.db-shm", 120, 2, F_WRLCK}},
         0666},
        // Write locks as SQLite's connections take them, held by her since the child of hers that
        // took them ended: on the index's writer's and checkpointer's bytes, and on the database's
        // pending and reserved bytes (its readers' range is read-locked by this process's own
        // connections).
        {"the spooler's database, writable by everyone, locked by an ended child of hers",
         {{"spool/spooler.db-shm", 120, 2, F_WRLCK, true}, {"spool/spooler.db", 0x40000000, 2, F_WRLCK, true}},
         0666},
        {"the machine hive, writable by everyone, locked by an ended child of hers",
         {{"registry/machine.db-shm", 120, 2, F_WRLCK, true}, {"registry/machine.db", 0x40000000, 2, F_WRLCK, true}},
         0666},
    };
    int round = 0;
    for (const OlderLayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        ServeOnOlderLayout(c, log, spooled, ++round);
        DWORD status = 0;
        std::string reason;
        EXPECT_TRUE(ReadJob(u"OlderWaiting", waiting, &status, &reason)) << "a job of before was lost";
        EXPECT_EQ(Bytes(kept), Bytes(spooled)) << "its spooled data was lost";
    }
    EXPECT_TRUE(DeleteJob(u"OlderWaiting", waiting));
}

namespace {

// The user the tests play as another user.
constexpr uid_t kHer = 65534;

std::string HerName() {
    const struct passwd* pw = ::getpwuid(kHer);
    return pw ? pw->pw_name : std::to_string(kHer);
}

ino_t Inode(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

// A mode set by hand on a file or folder for as long as the object lives; then the mode it had.
class ModeForAWhile {
public:
    ModeForAWhile(std::string path, mode_t mode) : path_(std::move(path)) {
        struct stat sb {};
        if (::stat(path_.c_str(), &sb) != 0) return;
        before_ = static_cast<int>(sb.st_mode & 07777);
        ::chmod(path_.c_str(), mode);
    }
    ~ModeForAWhile() {
        if (before_ >= 0) ::chmod(path_.c_str(), static_cast<mode_t>(before_));
    }
    ModeForAWhile(const ModeForAWhile&) = delete;
    ModeForAWhile& operator=(const ModeForAWhile&) = delete;

private:
    std::string path_;
    int before_ = -1;
};

// Runs the work at the end of the scope, however the scope ends.
class AtEnd {
public:
    explicit AtEnd(std::function<void()> work) : work_(std::move(work)) {}
    ~AtEnd() { work_(); }
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;

private:
    std::function<void()> work_;
};

// Runs `act` in a child process of hers, where it makes system calls only; 0 when it answered
// true, else its exit code (-1 when the child could not be made).
int AsHer(const std::function<bool()>& act) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kHer) != 0 || ::setuid(kHer) != 0) ::_exit(125);
        ::_exit(act() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || !Reap(pid, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program, as her or as root, with its standard output and error in the file `output`; its
// exit code, -1 when it could not be run. With `readOnly`, in a mount namespace of its own where that
// folder is an empty, read-only file system; -2 when no such namespace can be had here.
int RunProgram(bool asHer, const std::vector<std::string>& args, const std::string& output,
               const std::string& readOnly = "") {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls between fork and exec.
        if (!readOnly.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("w32-readonly", readOnly.c_str(), "tmpfs", MS_RDONLY, "mode=0755") != 0))
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (asHer && (::setgroups(0, nullptr) != 0 || ::setgid(kHer) != 0 || ::setuid(kHer) != 0)) ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    int status = 0;
    if (pid < 0 || !Reap(pid, &status)) return -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !readOnly.empty() && code == 126 ? -2 : code;
}

// Runs the statements on the database with SQLite alone, as root or as her (every folder on the
// way that she cannot pass, the machine root included, opened to her for the while as an
// administrator does by hand); "" when they ran, else what the client said.
std::string Sql(const std::string& db, const std::string& sql, bool asHer = false) {
    const std::string root = w32test::MachineRoot();
    std::vector<std::unique_ptr<ModeForAWhile>> passage;
    for (size_t slash = root.size(); asHer && slash != std::string::npos; slash = db.find('/', slash + 1)) {
        const std::string folder = db.substr(0, slash);
        struct stat sb {};
        if (::stat(folder.c_str(), &sb) == 0 && !(sb.st_mode & S_IXOTH))
            passage.push_back(std::make_unique<ModeForAWhile>(folder, (sb.st_mode & 07777) | 0011));
    }
    const std::string output = TestSupport::ScratchFolder() + "/m2-sql.out";
    const int code = RunProgram(asHer, {W32_TEST_SQLITE, db, sql}, output);
    const std::string said = Bytes(output);
    ::unlink(output.c_str());
    return code == 0 ? "" : "exit code " + std::to_string(code) + ": " + said;
}

// What a file is, to tell whether it changed: its kind and mode, owner and inode, and a link's
// target or a regular file's content (hashed); "missing" when there is none.
std::string State(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return "missing";
    std::ostringstream text;
    text << "mode " << std::oct << sb.st_mode << std::dec << ", uid " << sb.st_uid << ", inode " << sb.st_ino;
    if (S_ISLNK(sb.st_mode)) text << ", a link to " << fs::read_symlink(path).string();
    if (S_ISREG(sb.st_mode)) text << ", " << sb.st_size << " bytes hashed " << std::hash<std::string>{}(Bytes(path));
    return text.str();
}

// The states of the files, each after its path; with `folder`, of every entry of the folder.
std::vector<std::string> States(const std::vector<std::string>& paths, const std::string& folder = "") {
    std::vector<std::string> all = paths;
    if (!folder.empty())
        for (const auto& entry : fs::directory_iterator(folder)) all.push_back(entry.path().string());
    std::sort(all.begin(), all.end());
    for (std::string& path : all) path += ": " + State(path);
    return all;
}

// The entry beside `name` that was put aside from it: named "<name>.aside-..." in the same folder,
// the file (inode) that was at the name; "" when there is none.
std::string PutAside(const std::string& name, ino_t inode) {
    const fs::path path(name);
    const std::string prefix = path.filename().string() + ".aside-";
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0 && Inode(entry.path().string()) == inode)
            return entry.path().string();
    return "";
}

}  // namespace

// A database of root's that others could write, or at whose name there is no plain file of
// root's, is refused. For the machine hive and for the spooler's database, each: her row written
// into its files while everyone could write them (0666); her own file at its name, in a folder open
// to everyone; a link at its name to her file. A host started on it ends at once with exit code 2
// after the line that refuses it (both the host program and "net start spooler"), a new process's
// call that needs it fails with error 5 and the same line, nothing she wrote in it is acted upon
// (the port monitor she registered is never loaded), and neither its files nor hers change. The
// layout an older version left (folders 0755, files 0644), by contrast, is replaced and served.
TEST(SpoolHost, ADatabaseOthersCouldWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string root = w32test::MachineRoot();
    const std::string spool = root + "/spool", registry = root + "/registry";
    const std::string log = MonitorWithPrinter("Refusal");
    const std::string dir = Folder("Refusal");
    SpoolFile(dir, 1000);
    const std::string spooled = dir + "/job.spl";
    // Her monitor's library is one that root would load, so that only the refusal keeps it out.
    const std::string marker = dir + "/marker.so", mark = marker + ".loaded";
    ASSERT_TRUE(fs::copy_file(W32_TEST_MARKER, marker, fs::copy_options::overwrite_existing));
    const std::string hers = dir + "/hers", stash = dir + "/stash";
    ASSERT_EQ(::mkdir(hers.c_str(), 0755), 0);
    ASSERT_EQ(::chown(hers.c_str(), kHer, kHer), 0);
    ASSERT_EQ(::mkdir(stash.c_str(), 0700), 0);

    // Her monitor's library as the hive keeps a string: UTF-16LE with its terminating NUL.
    std::string library;
    for (const char16_t c : W(marker) + u'\0') {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%02X%02X", c & 0xFF, c >> 8);
        library += hex;
    }
    struct Database {
        const char* what;
        std::string folder, path;
        std::string row;                // her row, written with SQLite alone; fails unless it is there
        std::string unrow;              // its removal
        std::vector<std::string> call;  // a new process's call that needs the database and sees her row
    };
    const Database databases[] = {
        {"the machine hive",
         registry,
         registry + "/machine.db",
         // A port monitor of hers beside the test's: a key under the monitors' key naming her library.
         "INSERT INTO keys(parent, name, folded) SELECT parent, 'HerMon', 'HERMON' FROM keys WHERE folded = "
         "'REFUSAL';"
         "INSERT INTO vals(key, name, folded, type, data) SELECT id, 'Driver', 'DRIVER', 1, X'" +
             library +
             "' FROM keys WHERE folded = 'HERMON';"
             "CREATE TEMP TABLE made(n INTEGER CHECK(n = 1));"
             "INSERT INTO made SELECT count(*) FROM vals JOIN keys ON vals.key = keys.id WHERE keys.folded = 'HERMON';",
         "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE folded = 'HERMON');"
         "DELETE FROM keys WHERE folded = 'HERMON';",
         {"hive", "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\HerMon"}},
        {"the spooler's database",
         spool,
         spool + "/spooler.db",
         "INSERT INTO printers(name, folded, port, driver) VALUES('HerPrinter', 'HERPRINTER', 'HerPort:', 'Driver');",
         "DELETE FROM printers WHERE folded = 'HERPRINTER';",
         {"printer", "HerPrinter"}},
    };
    enum Layout { kWritableByAll, kHersInAnOpenFolder, kALinkToHers };
    const char* const layouts[] = {"her row in its files, writable by everyone",
                                   "her own file at its name, in a folder open to everyone",
                                   "a link at its name to her file"};
    for (const Database& db : databases) {
        const std::vector<std::string> names = {db.path, db.path + "-wal", db.path + "-shm", db.path + "-journal"};
        const std::string herCopy = hers + "/" + fs::path(db.path).filename().string();
        for (const Layout layout : {kWritableByAll, kHersInAnOpenFolder, kALinkToHers}) {
            SCOPED_TRACE(std::string(db.what) + ": " + layouts[layout]);
            // The machine root as it was, for the next row, however this one ends.
            bool stashed = false;
            AtEnd restore([&] {
                if (layout == kWritableByAll) {
                    EXPECT_EQ(Sql(db.path, db.unrow), "");
                    for (size_t i = 0; i < 3; ++i) ::chmod(names[i].c_str(), 0600);
                } else {
                    for (const std::string& name : names) {
                        if (!stashed) break;
                        ::unlink(name.c_str());
                        ::rename((stash + "/" + fs::path(name).filename().string()).c_str(), name.c_str());
                    }
                    ::chmod(db.folder.c_str(), 0700);
                    for (const std::string& name : {herCopy, herCopy + "-wal", herCopy + "-shm", herCopy + "-journal"})
                        ::unlink(name.c_str());
                }
                ::unlink(mark.c_str());
            });
            std::vector<std::string> reasons;
            std::function<std::vector<std::string>()> watched;  // the files that must stay as they are
            if (layout == kWritableByAll) {
                for (size_t i = 0; i < 3; ++i) {
                    ASSERT_EQ(::chmod(names[i].c_str(), 0666), 0) << names[i];
                    reasons.push_back(names[i] + " is writable by other users (mode 0666)");
                }
                ASSERT_EQ(Sql(db.path, db.row, true), "");
                watched = [&] { return States(names); };
            } else {
                // Her copy of the database with her row: made as root can, then hers.
                ASSERT_EQ(Sql(db.path, "VACUUM INTO '" + herCopy + "'"), "");
                ASSERT_EQ(::chown(herCopy.c_str(), kHer, kHer), 0);
                ASSERT_EQ(::chmod(herCopy.c_str(), 0644), 0);
                ASSERT_EQ(Sql(herCopy, db.row, true), "");
                stashed = true;
                for (const std::string& name : names)
                    ASSERT_TRUE(!Exists(name) ||
                                ::rename(name.c_str(), (stash + "/" + fs::path(name).filename().string()).c_str()) == 0)
                        << name;
                if (layout == kHersInAnOpenFolder) {
                    ASSERT_EQ(::chmod(db.folder.c_str(), 0777), 0);
                    // She puts it at the name herself.
                    ModeForAWhile passage(root, 0711);
                    const TestSupport::PassageToScratch toHers;
                    ASSERT_EQ(AsHer([&] { return ::rename(herCopy.c_str(), db.path.c_str()) == 0; }), 0);
                    // Closed again, as the line that refuses a machine root with an open folder
                    // advises: what she put there stays hers.
                    ASSERT_EQ(::chmod(db.folder.c_str(), 0700), 0);
                    reasons = {db.path + " belongs to user " + std::to_string(kHer)};
                    watched = [&] { return States(names); };
                } else {
                    ASSERT_EQ(::symlink(herCopy.c_str(), db.path.c_str()), 0);
                    reasons = {db.path + " is a symbolic link"};
                    watched = [&] { return States(names, hers); };
                }
            }
            const std::vector<std::string> before = watched();

            {
                HostPrograms host(1, dir);
                EXPECT_TRUE(WaitFor([&] { return host.Running() == 0; }, kRefusedHostMs))
                    << "the host still runs: " << host.Output(0);
                EXPECT_EQ(host.ExitCode(0), 2);
                EXPECT_TRUE(RefusedHost(host.Output(0), {db.path}, reasons));
            }
            {
                HostGroups group;
                const int started = StartHost(&group);
                EXPECT_EQ(started, 2);
                EXPECT_TRUE(RefusedHost(Bytes(spool + "/w32spoold.log"), {db.path}, reasons));
                if (started == 0) Net("stop");
            }
            std::vector<std::string> call = {W32_TEST_CALL};
            call.insert(call.end(), db.call.begin(), db.call.end());
            const std::string called = dir + "/call.out";
            EXPECT_EQ(RunProgram(false, call, called), 1);
            EXPECT_NE(Bytes(called).find("error 5"), std::string::npos) << Bytes(called);
            EXPECT_TRUE(Refuses(Bytes(called), {db.path}, reasons));

            EXPECT_FALSE(Exists(mark)) << "her port monitor's library was loaded";
            EXPECT_EQ(watched(), before) << "the refused files were changed";
        }
    }

    // The layout an older version left is replaced by private files on new inodes, and serves.
    ASSERT_EQ(::chmod(spool.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(registry.c_str(), 0755), 0);
    std::vector<ino_t> older;
    for (const Database& db : databases) {
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_TRUE(!Exists(db.path + suffix) || ::chmod((db.path + suffix).c_str(), 0644) == 0)
                << db.path << suffix;
        older.push_back(Inode(db.path));
    }
    {
        HostGroups group;
        ASSERT_EQ(StartHost(&group), 0) << Bytes(spool + "/w32spoold.log");
        EXPECT_TRUE(Prints("RefusalPrinter", log, spooled));
        EXPECT_EQ(Net("stop"), 0);
    }
    for (size_t i = 0; i < older.size(); ++i) {
        struct stat sb {};
        ASSERT_EQ(::lstat(databases[i].path.c_str(), &sb), 0);
        EXPECT_NE(sb.st_ino, older[i]) << databases[i].path;
        EXPECT_EQ(sb.st_mode & 07777, 0600u) << databases[i].path;
    }
    ExpectOwnersAlone(spool);
    ExpectOwnersAlone(registry);
    EXPECT_FALSE(Exists(mark));
    fs::remove_all(hers);
    fs::remove_all(stash);
    fs::remove(marker);
}

namespace {

// What another user puts at a name of root's while its folder is open to everyone.
enum class Planted { kLinkToRoots, kLinkToHers, kFolder, kSocket, kFifo };

const char* Describe(Planted kind) {
    switch (kind) {
        case Planted::kLinkToRoots:
            return "a link to a file of root's";
        case Planted::kLinkToHers:
            return "a link to a file of hers";
        case Planted::kFolder:
            return "a folder of hers with a file in it";
        case Planted::kSocket:
            return "a socket";
        case Planted::kFifo:
            return "a FIFO";
    }
    return "";
}

// Another user's process that opened folders while they were open to her and holds their locks
// (flock) on the descriptors it keeps, until the object goes.
class HeldFolders {
public:
    explicit HeldFolders(const std::vector<std::string>& folders) {
        int told[2], hold[2];
        if (::pipe2(told, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exit.
            ::close(told[0]);
            ::close(hold[1]);
            char locked = 0;
            if (::setgroups(0, nullptr) == 0 && ::setgid(kHer) == 0 && ::setuid(kHer) == 0) {
                for (const std::string& folder : folders) {
                    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
                    locked += fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                }
            }
            [[maybe_unused]] ssize_t n = ::write(told[1], &locked, 1);
            char go;
            n = ::read(hold[0], &go, 1);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(hold[0]);
        letGo_ = hold[1];
        if (pid_ > 0 && TestSupport::ReadWithin(told[0], &locked_, 1) != 1) locked_ = -1;
        ::close(told[0]);
    }
    ~HeldFolders() {
        if (letGo_ >= 0) ::close(letGo_);
        if (pid_ > 0) Reap(pid_, nullptr, "her process");
    }
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    // On how many of the folders she holds the lock.
    int Locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int letGo_ = -1;
    char locked_ = -1;
};

// Rounds in which another user puts something at each name of the spooler's and the registry's
// locks and helpers (the databases' writers' locks, gates and copies, and the host's lock) while
// their folders are open to everyone (0777), as an administrator opened them by hand, with the
// databases as an older version left them (0644), so that the host replaces them through their
// gates and writers' locks; the administrator then closes the folders again (0700). What she put
// there stops nothing: the host serves, a job submitted in another user's name prints, the
// databases end root's alone on new inodes, what she put is gone from each name (a folder of hers
// put aside beside it, as it was), and no file a link of hers named is changed.
class PlantedNames {
public:
    explicit PlantedNames(std::string monitor) : monitor_(std::move(monitor)) {}
    ~PlantedNames() {
        std::error_code ignored;
        if (!dir_.empty()) {
            fs::remove_all(dir_ + "/roots", ignored);
            fs::remove_all(dir_ + "/hers", ignored);
        }
    }
    PlantedNames(const PlantedNames&) = delete;
    PlantedNames& operator=(const PlantedNames&) = delete;

    void SetUp() {
        log_ = MonitorWithPrinter(monitor_);
        dir_ = Folder(monitor_);
        SpoolFile(dir_, 1000);
        // Her links' targets, each in a folder of its own: a file of root's and one of hers.
        roots_ = dir_ + "/roots";
        hers_ = dir_ + "/hers";
        ASSERT_EQ(::mkdir(roots_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(hers_.c_str(), 0755), 0);
        rootFile_ = roots_ + "/file";
        herFile_ = hers_ + "/file";
        std::ofstream(rootFile_) << "root's own\n";
        std::ofstream(herFile_) << "hers\n";
        ASSERT_EQ(::chmod(rootFile_.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(herFile_.c_str(), 0644), 0);
        ASSERT_EQ(::chown(herFile_.c_str(), kHer, kHer), 0);
        ASSERT_EQ(::chown(hers_.c_str(), kHer, kHer), 0);
        // What her child needs, made before it is: the file in her folder, and each socket's address.
        for (const std::string& name : names_) {
            insides_.push_back(name + "/inside");
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(name.size(), sizeof address.sun_path) << name;
            std::memcpy(address.sun_path, name.c_str(), name.size());
            addresses_.push_back(address);
        }
    }

    // With `holdsFolders`, she also keeps both folders open from while they were open to her, with
    // their locks held.
    void Round(Planted kind, bool holdsFolders) {
        AtEnd tidy([&] {
            // Whatever is still hers by a name, however the round ended.
            RemoveAside();
            for (const std::string& name : names_) {
                struct stat sb {};
                if (::lstat(name.c_str(), &sb) == 0 && (!S_ISREG(sb.st_mode) || sb.st_uid != 0)) fs::remove_all(name);
            }
            ::chmod(spool_.c_str(), 0700);
            ::chmod(registry_.c_str(), 0700);
        });
        std::vector<ino_t> older;
        for (const std::string& db : databases_) {
            for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(::chmod((db + suffix).c_str(), 0644), 0) << db;
            older.push_back(Inode(db));
        }
        std::unique_ptr<HeldFolders> held;
        {
            ModeForAWhile passage(root_, 0711);
            ASSERT_EQ(::chmod(spool_.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(registry_.c_str(), 0777), 0);
            const int planted = AsHer([&] { return Plant(kind); });
            if (holdsFolders) held = std::make_unique<HeldFolders>(std::vector<std::string>{spool_, registry_});
            // Closed again by hand.
            ASSERT_EQ(::chmod(spool_.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(registry_.c_str(), 0700), 0);
            ASSERT_EQ(planted, 0) << "she could not put everything in place";
            ASSERT_TRUE(!held || held->Locked() == 2) << "she holds the folders' locks";
        }
        std::vector<ino_t> planted;
        for (const std::string& name : names_) planted.push_back(Inode(name));
        const std::vector<std::string> targets = States({}, roots_), herTargets = States({}, hers_);

        {
            HostGroups group;
            const int started = StartHost(&group);
            EXPECT_EQ(started, 0) << Bytes(spool_ + "/w32spoold.log");
            if (started == 0) {
                EXPECT_TRUE(Prints(monitor_ + "Printer", log_, dir_ + "/job.spl", HerName()));
                EXPECT_EQ(Net("stop"), 0);
            }
        }
        for (size_t i = 0; i < names_.size(); ++i) {
            struct stat sb {};
            // Gone, or a private file of root's in its place (what she put there was none).
            if (::lstat(names_[i].c_str(), &sb) == 0) {
                EXPECT_TRUE(S_ISREG(sb.st_mode) && sb.st_uid == 0 && (sb.st_mode & 077) == 0 && sb.st_nlink == 1)
                    << names_[i] << " is still hers: " << State(names_[i]);
            }
            if (kind == Planted::kFolder) {
                const std::string aside = PutAside(names_[i], planted[i]);
                EXPECT_FALSE(aside.empty()) << names_[i] << ": her folder was not put aside beside it";
                EXPECT_TRUE(aside.empty() || Bytes(aside + "/inside") == "hers\n") << aside;
            }
        }
        for (size_t i = 0; i < databases_.size(); ++i) {
            struct stat sb {};
            ASSERT_EQ(::lstat(databases_[i].c_str(), &sb), 0) << databases_[i];
            EXPECT_TRUE(S_ISREG(sb.st_mode) && sb.st_uid == 0 && (sb.st_mode & 07777) == 0600)
                << databases_[i] << ": " << State(databases_[i]);
            EXPECT_NE(sb.st_ino, older[i]) << databases_[i] << " was not replaced";
        }
        EXPECT_EQ(States({}, roots_), targets) << "a file of root's was written through her link";
        EXPECT_EQ(States({}, hers_), herTargets) << "a file of hers was written through her link";
        RemoveAside();
        // Let go while she held the folder's lock, a gate stays for the next taker: a private
        // file of root's, taken away here.
        if (holdsFolders) {
            for (const std::string& folder : {spool_, registry_}) {
                for (const auto& entry : fs::directory_iterator(folder)) {
                    const std::string path = entry.path().string();
                    struct stat sb {};
                    if (!path.ends_with(".gate") || ::lstat(path.c_str(), &sb) != 0) continue;
                    EXPECT_TRUE(S_ISREG(sb.st_mode) && sb.st_uid == 0 && (sb.st_mode & 077) == 0) << State(path);
                    ::unlink(path.c_str());
                }
            }
        }
        ExpectOwnersAlone(spool_);
        ExpectOwnersAlone(registry_);
    }

private:
    // In her child: only system calls. Whatever stood by each name goes first (the folders have
    // no sticky bit).
    bool Plant(Planted kind) const {
        bool all = true;
        for (size_t i = 0; i < names_.size(); ++i) {
            const char* name = names_[i].c_str();
            ::unlink(name);
            int fd = -1;
            switch (kind) {
                case Planted::kLinkToRoots:
                    all = ::symlink(rootFile_.c_str(), name) == 0 && all;
                    break;
                case Planted::kLinkToHers:
                    all = ::symlink(herFile_.c_str(), name) == 0 && all;
                    break;
                case Planted::kFolder:
                    fd = ::mkdir(name, 0755) == 0
                             ? ::open(insides_[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                             : -1;
                    all = fd >= 0 && ::write(fd, "hers\n", 5) == 5 && all;
                    break;
                case Planted::kSocket:
                    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    all = fd >= 0 &&
                          ::bind(fd, reinterpret_cast<const sockaddr*>(&addresses_[i]), sizeof addresses_[i]) == 0 &&
                          all;
                    break;
                case Planted::kFifo:
                    all = ::mkfifo(name, 0644) == 0 && all;
                    break;
            }
            if (fd >= 0) ::close(fd);
        }
        return all;
    }

    // Her folders put aside, taken away as an administrator gives them back to her.
    void RemoveAside() const {
        for (const std::string& folder : {spool_, registry_})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().find(".aside-") != std::string::npos) fs::remove_all(entry.path());
    }

    const std::string monitor_;
    const std::string root_ = w32test::MachineRoot();
    const std::string spool_ = root_ + "/spool", registry_ = root_ + "/registry";
    const std::vector<std::string> databases_ = {spool_ + "/spooler.db", registry_ + "/machine.db"};
    const std::vector<std::string> names_ = {spool_ + "/spooler.db.writers", spool_ + "/spooler.db.gate",
                                             spool_ + "/spooler.db.new",     registry_ + "/machine.db.writers",
                                             registry_ + "/machine.db.gate", registry_ + "/machine.db.new",
                                             spool_ + "/host.lock"};
    std::string log_, dir_, roots_, hers_, rootFile_, herFile_;
    std::vector<std::string> insides_;
    std::vector<sockaddr_un> addresses_;
};

}  // namespace

namespace {

// An environment variable set for the programs the test starts, for as long as the object lives.
class EnvForAWhile {
public:
    EnvForAWhile(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvForAWhile() {
        if (had_)
            ::setenv(name_.c_str(), before_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvForAWhile(const EnvForAWhile&) = delete;
    EnvForAWhile& operator=(const EnvForAWhile&) = delete;

private:
    std::string name_, before_;
    bool had_ = false;
};

// How many lines of the output hold the text.
size_t LinesWith(const std::string& output, const std::string& text) {
    std::istringstream lines(output);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos;
    return n;
}

// A machine root of its own for the programs a test starts, with a copy of the test's machine hive
// that also names a port monitor of hers, `HerMon`, whose library leaves a mark when it is loaded:
// a host that serves this machine root loads it.
struct RootWithHerMonitor {
    std::string folder, root, marker, mark;

    // Makes `root` (inside `folder`) and its hive, owned by `owner`.
    void Make(uid_t owner) {
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0) << root;
        ASSERT_EQ(::mkdir((root + "/registry").c_str(), 0700), 0);
        const std::string hive = root + "/registry/machine.db";
        ASSERT_EQ(Sql(w32test::MachineRoot() + "/registry/machine.db", "VACUUM INTO '" + hive + "'"), "");
        std::string library;
        for (const char16_t c : W(marker) + u'\0') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "%02X%02X", c & 0xFF, c >> 8);
            library += hex;
        }
        ASSERT_EQ(Sql(hive,
                      "INSERT INTO keys(parent, name, folded) SELECT id, 'HerMon', 'HERMON' FROM keys WHERE folded = "
                      "'MONITORS';"
                      "INSERT INTO vals(key, name, folded, type, data) SELECT id, 'Driver', 'DRIVER', 1, X'" +
                          library + "' FROM keys WHERE folded = 'HERMON';"),
                  "");
        for (const std::string& path : {root, root + "/registry", hive})
            ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    }
};

}  // namespace

// A process of root's uses a machine root only when root owns it and no other user can write it, a
// folder on its way or a folder in it that root uses. One another user made first by the name root
// was to use, one she put in place while its parent was open to her, and one left open to others
// (0777, 0775) are each refused by the host program and by "net start spooler": both end with exit
// code 2 and the line that names the machine root and why, her monitor's library is never loaded and
// her host program never runs. Root's own machine root with the same hive serves and loads it.
TEST(SpoolHost, AMachineRootOthersCouldChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    MonitorWithPrinter("OpenRoot");  // the hive the rows copy
    const std::string top = Folder("OpenRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    // Her way to what she is given: the program's temporary folder opened to her to pass,
    // and a sticky folder that everyone writes to, as /tmp.
    const TestSupport::PassageToScratch passage;
    ASSERT_TRUE(passage.Opened());
    const std::string sticky = top + "/tmp";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string marker = top + "/marker.so";
    ASSERT_TRUE(fs::copy_file(W32_TEST_MARKER, marker));
    ASSERT_EQ(::chmod(marker.c_str(), 0755), 0);
    const std::string herMark = top + "/her-host-ran";

    enum Kind { kHersFirst, kHersThroughItsParent, kOpenToAll, kOpenToItsGroup, kRoots };
    const struct {
        Kind kind;
        const char* what;
    } rows[] = {
        {kHersFirst, "made first by her in a folder everyone writes to"},
        {kHersThroughItsParent, "put in place by her while its parent was open to everyone"},
        {kOpenToAll, "root's, open to everyone (0777)"},
        {kOpenToItsGroup, "root's, open to its group (0775)"},
        {kRoots, "root's, closed to others"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RootWithHerMonitor r;
        r.folder = top + "/row" + std::to_string(n++);
        ASSERT_EQ(::mkdir(r.folder.c_str(), 0755), 0);
        r.marker = marker;
        r.mark = marker + ".loaded";
        std::string reason;
        switch (row.kind) {
            case kHersFirst:
                r.root = sticky + "/w32root-" + std::to_string(n);
                ASSERT_NO_FATAL_FAILURE(r.Make(kHer));
                ASSERT_EQ(::chmod(r.root.c_str(), 0755), 0);
                reason = "the folder " + r.root + " belongs to user " + std::to_string(kHer);
                break;
            case kHersThroughItsParent: {
                r.root = r.folder + "/root";
                ASSERT_NO_FATAL_FAILURE(r.Make(0));
                {
                    ModeForAWhile open(r.folder, 0777);
                    // Hers in place of root's, root's kept aside by her.
                    ASSERT_EQ(AsHer([&] {
                                  return ::rename(r.root.c_str(), (r.folder + "/roots").c_str()) == 0 &&
                                         ::mkdir(r.root.c_str(), 0755) == 0;
                              }),
                              0);
                }
                // Her hive in her folder: what root's was, with her row.
                ASSERT_EQ(::rename((r.folder + "/roots/registry").c_str(), (r.root + "/registry").c_str()), 0);
                for (const std::string& path : {r.root + "/registry", r.root + "/registry/machine.db"})
                    ASSERT_EQ(::chown(path.c_str(), kHer, kHer), 0);
                reason = "the folder " + r.root + " belongs to user " + std::to_string(kHer);
                break;
            }
            case kOpenToAll:
            case kOpenToItsGroup: {
                r.root = r.folder + "/root";
                ASSERT_NO_FATAL_FAILURE(r.Make(0));
                const mode_t mode = row.kind == kOpenToAll ? 0777 : 0775;
                ASSERT_EQ(::chmod(r.root.c_str(), mode), 0);
                if (row.kind == kOpenToAll) {
                    // Her own system folder, with a host program of hers for "net start".
                    const std::string script = "#!/bin/sh\n: > '" + herMark + "'\n";
                    ASSERT_EQ(
                        AsHer([&] {
                            const std::string system = r.root + "/system";
                            if (::mkdir(system.c_str(), 0755) != 0) return false;
                            const int fd = ::open((system + "/w32spoold").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
                            return fd >= 0 &&
                                   ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size()) &&
                                   ::close(fd) == 0;
                        }),
                        0);
                }
                reason = "the folder " + r.root + " is writable by other users (mode 0" +
                         (row.kind == kOpenToAll ? std::string("777") : std::string("775")) + ")";
                break;
            }
            case kRoots:
                r.root = r.folder + "/root";
                ASSERT_NO_FATAL_FAILURE(r.Make(0));
                break;
        }
        EnvForAWhile env("W32_ROOT", r.root.c_str());
        HostPrograms host(1, r.folder);
        if (row.kind == kRoots) {
            // The control: root's own machine root with the same hive serves, and loads her library.
            EXPECT_TRUE(WaitFor([&] { return host.Output(0).find("port monitor(s) loaded") != std::string::npos; }))
                << host.Output(0);
            EXPECT_EQ(host.Stop(0), 0);
            EXPECT_TRUE(Exists(r.mark)) << "the control did not load the library: " << host.Output(0);
            ::unlink(r.mark.c_str());
            continue;
        }
        EXPECT_TRUE(WaitFor([&] { return host.Running() == 0; }, kRefusedHostMs)) << host.Output(0);
        EXPECT_EQ(host.ExitCode(0), 2);
        const std::string line = "w32: the machine root " + r.root + " is refused: " + reason + ". ";
        EXPECT_EQ(LinesWith(host.Output(0), line), 1u) << host.Output(0);
        const std::string netOutput = r.folder + "/net.out";
        EXPECT_EQ(RunProgram(false, {SystemProgram("net"), "start", "spooler"}, netOutput), 2);
        EXPECT_EQ(LinesWith(Bytes(netOutput), line), 1u) << Bytes(netOutput);
        EXPECT_FALSE(Exists(r.mark)) << "her port monitor's library was loaded";
        EXPECT_FALSE(Exists(herMark)) << "her host program ran";
        // What she left is hers to keep: none of it was changed or made root's.
        if (row.kind == kHersFirst || row.kind == kHersThroughItsParent) {
            struct stat sb {};
            ASSERT_EQ(::stat((r.root + "/registry/machine.db").c_str(), &sb), 0);
            EXPECT_EQ(sb.st_uid, kHer);
            EXPECT_FALSE(Exists(r.root + "/spool"));
        }
    }
}

namespace {

using w32test::WriteHotJournal;

// The sqlite3 shell, as an administrator runs it (scripts/setup installs it); "" when there is none.
std::string SqliteShell() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/sqlite3").c_str(), X_OK) == 0) return folder + "/sqlite3";
    return "";
}

}  // namespace

// A database's rollback journal is replayed by SQLite into the database before anything of it is
// read, and our databases keep their log in -wal: any journal beside one refuses the database, as
// its file would, untouched, for the spooler's database and both hives: one of another user's, one
// others could write, root's own private one, and one of hers that root's sqlite3 shell opened
// read-only, as an administrator checks a database, beside an older version's database (0644):
// SQLite hands a journal it opens to the database file's owner, so hers is root's by then (0644),
// and her pages, played back, would be root's database. Nothing of hers is in it afterwards.
TEST(SpoolHost, AJournalOthersCouldWriteRefusesItsDatabase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string root = w32test::MachineRoot();
    const std::string dir = Folder("Journal");
    MonitorWithPrinter("Journal");
    HKEY key = nullptr;  // the default user hive, made as the host would find it
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, u".DEFAULT\\Software\\Journal", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string shell = SqliteShell();
    ASSERT_FALSE(shell.empty()) << "no sqlite3 shell (scripts/setup installs it)";
    const std::string databases[] = {root + "/spool/spooler.db", root + "/registry/machine.db",
                                     root + "/registry/default.db"};
    const std::string journalReason = " is a rollback journal, which these databases never keep";
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool checkedByRootsShell;  // beside an older version's database, opened by root's sqlite3 shell
        std::string reason;
    } rows[] = {
        {"hers", kHer, 0644, false, " belongs to user 65534"},
        {"root's, writable by everyone", 0, 0666, false, " is writable by other users (mode 0666)"},
        {"root's own", 0, 0600, false, journalReason},
        {"hers, beside an older version's database that root's sqlite3 shell opened read-only", kHer, 0644, true,
         journalReason},
    };
    for (const std::string& db : databases) {
        ASSERT_TRUE(Exists(db)) << db;
        const std::string journal = db + "-journal";
        // Her pages: a copy of root's database with a table of hers (copied by its bytes, so that
        // no client of SQLite's is the last to close root's and takes its log away).
        const std::string herCopy = dir + "/hers.db";
        for (const char* suffix : {"", "-wal"}) {
            ::unlink((herCopy + suffix).c_str());
            if (Exists(db + suffix)) {
                ASSERT_TRUE(fs::copy_file(db + suffix, herCopy + suffix)) << db << suffix;
            }
        }
        ASSERT_EQ(Sql(herCopy, "CREATE TABLE her(x); INSERT INTO her VALUES('hers');"), "");
        for (const auto& row : rows) {
            SCOPED_TRACE(db + ", a journal " + row.what);
            AtEnd gone([&] {
                ::unlink(journal.c_str());
                ::chmod(db.c_str(), 0600);
            });
            ASSERT_TRUE(WriteHotJournal(herCopy, journal));
            ASSERT_EQ(::chown(journal.c_str(), row.owner, row.owner), 0);
            ASSERT_EQ(::chmod(journal.c_str(), row.mode), 0);
            if (row.checkedByRootsShell) {
                ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
                const std::string checked = dir + "/sqlite3.out";
                RunProgram(false, {shell, "-readonly", db, "SELECT count(*) FROM sqlite_master;"}, checked);
                struct stat sb {};
                ASSERT_EQ(::lstat(journal.c_str(), &sb), 0);
                ASSERT_EQ(sb.st_uid, 0u) << "the shell did not hand her journal to root: " << Bytes(checked);
                ASSERT_EQ(sb.st_mode & 07777, 0644u);
            }
            // Root's database and its log as they are, and her journal: nothing of hers gets into the
            // database while they stay so, and her journal goes afterwards.
            const std::vector<std::string> before = States({db, db + "-wal", journal});
            {
                HostPrograms host(1, dir);
                EXPECT_TRUE(WaitFor([&] { return host.Running() == 0; }, kRefusedHostMs)) << host.Output(0);
                EXPECT_EQ(host.ExitCode(0), 2);
                EXPECT_TRUE(RefusedHost(host.Output(0), {db}, {journal + row.reason}));
            }
            EXPECT_EQ(States({db, db + "-wal", journal}), before) << "the refused files were changed";
        }
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((herCopy + suffix).c_str());
    }
}

// Files loosened by hand while the host serves end it as they would have kept it from starting: with
// exit code 2, within a couple of seconds, after one line that names them. A database's own file is
// named as the database's; a folder of the machine root (the job folder included) is named as the
// machine root's, whichever database's judging found it: it is the machine root that is to be set
// right, and removing a database's files would lose what it holds over a folder's mode.
TEST(SpoolHost, AHostWhoseFilesAreLoosenedWhileItServesEnds) {
    const std::string root = w32test::MachineRoot();
    const std::string dir = Folder("Loosened");
    MonitorWithPrinter("Loosened");
    // The job folder, as the first job's data makes it.
    const std::string jobs = root + "/spool/jobs";
    ASSERT_TRUE(::mkdir(jobs.c_str(), 0700) == 0 || errno == EEXIST);
    const struct {
        std::string path;
        mode_t mode, loose;
        std::string line;
    } rows[] = {
        {root + "/spool/spooler.db", 0600, 0666,
         "w32: the spooler database " + root + "/spool/spooler.db is refused: " + root +
             "/spool/spooler.db is writable by other users (mode 0666)"},
        {root + "/registry/machine.db", 0600, 0666,
         "w32: the machine hive " + root + "/registry/machine.db is refused: " + root +
             "/registry/machine.db is writable by other users (mode 0666)"},
        {root + "/spool", 0700, 0777,
         "w32: the machine root " + root + " is refused: the folder " + root +
             "/spool is writable by other users (mode 0777). "},
        {root + "/spool/jobs", 0700, 0777,
         "w32: the machine root " + root + " is refused: the folder " + root +
             "/spool/jobs is writable by other users (mode 0777). "},
        {root + "/registry", 0700, 0777,
         "w32: the machine root " + root + " is refused: the folder " + root +
             "/registry is writable by other users (mode 0777). "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        HostPrograms host(1, dir);
        ASSERT_TRUE(WaitFor([&] { return host.Output(0).find("port monitor(s) loaded") != std::string::npos; }))
            << host.Output(0);
        {
            ASSERT_TRUE(Exists(row.path));
            ModeForAWhile loose(row.path, row.loose);
            const auto loosened = std::chrono::steady_clock::now();
            EXPECT_TRUE(WaitFor([&] { return host.Running() == 0; }, 10000)) << host.Output(0);
            EXPECT_LT(std::chrono::steady_clock::now() - loosened, std::chrono::seconds(10));
        }
        ASSERT_EQ(host.ExitCode(0), 2) << host.Output(0);
        EXPECT_EQ(LinesWith(host.Output(0), row.line), 1u) << host.Output(0);
        EXPECT_EQ(LinesWith(host.Output(0), " is refused: "), 1u) << host.Output(0);
    }
}

// A machine root reached through a link, and one whose folders above it are reached through one (as
// a dotfile manager links ~/.local), serve as any other: its path is resolved once, and only links
// at or below the names of root's are refused.
TEST(SpoolHost, AMachineRootReachedThroughALinkServes) {
    const std::string top = Folder("LinkedRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    const std::string real = top + "/real", link = top + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // A home whose .local is a link to a folder elsewhere; the machine root is the default below it.
    const std::string home = top + "/home", elsewhere = top + "/dotfiles/local";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (home + "/.local").c_str()), 0);
    // Links at the names of root's inside a machine root: the registry's folder, the hive.
    const std::string linkedFolder = top + "/linked-folder", linkedHive = top + "/linked-hive";
    for (const std::string& root : {linkedFolder, linkedHive}) ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    fs::create_directories(top + "/aside/registry");
    ASSERT_EQ(::symlink((top + "/aside/registry").c_str(), (linkedFolder + "/registry").c_str()), 0);
    ASSERT_EQ(::mkdir((linkedHive + "/registry").c_str(), 0700), 0);
    { std::ofstream(top + "/aside/machine.db"); }
    ASSERT_EQ(::chmod((top + "/aside/machine.db").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((top + "/aside/machine.db").c_str(), (linkedHive + "/registry/machine.db").c_str()), 0);

    const std::string reg = W32_PRINTREG;
    const struct {
        const char* what;
        const char* root;  // W32_ROOT; null: the default under HOME
        std::string refused;
    } rows[] = {
        {"W32_ROOT a link", link.c_str(), ""},
        {"the default machine root under a linked ~/.local", nullptr, ""},
        {"a link at the registry's folder", linkedFolder.c_str(),
         "w32: the machine root " + linkedFolder + " is refused: " + linkedFolder + "/registry is a symbolic link"},
        {"a link at the machine hive's name", linkedHive.c_str(),
         "w32: the machine hive " + linkedHive + "/registry/machine.db is refused: " + linkedHive +
             "/registry/machine.db is a symbolic link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EnvForAWhile root("W32_ROOT", row.root);
        EnvForAWhile data("XDG_DATA_HOME", nullptr);
        EnvForAWhile homeVar("HOME", home.c_str());
        const std::string output = top + "/reg.out";
        const int code = RunProgram(false, {reg, "--app", "/usr/bin/true"}, output);
        if (row.refused.empty()) {
            EXPECT_EQ(code, 0) << Bytes(output);
            const std::string called = top + "/call.out";
            EXPECT_EQ(RunProgram(false, {W32_TEST_CALL, "hive", "Software\\NOX\\QMX_Printing"}, called), 0)
                << Bytes(called);
            HostPrograms host(1, top);
            EXPECT_TRUE(WaitFor([&] { return host.Output(0).find("port monitor(s) loaded") != std::string::npos; }))
                << host.Output(0);
            EXPECT_EQ(host.Stop(0), 0);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(LinesWith(Bytes(output), row.refused), 1u) << Bytes(output);
            EXPECT_EQ(Bytes(output).find("error 0"), std::string::npos) << Bytes(output);
        }
    }
    // Nothing was made through the links, and no empty database was left where a call failed.
    EXPECT_EQ(Bytes(top + "/aside/machine.db"), "");
    EXPECT_FALSE(Exists(top + "/aside/registry/machine.db"));
    EXPECT_TRUE(Exists(real + "/registry/machine.db"));
    EXPECT_TRUE(Exists(elsewhere + "/share/w32root/registry/machine.db"));
}

// The machine root's name is judged as it was given, links included: a link of another user's on
// its way, or a folder of hers that holds one, never decides which folder root takes, closes and
// fills. Root names a machine root that is not there yet below a sticky folder (as /tmp), where
// she is first: her folder holding her link, or her link at the name itself, to a folder of root's
// (a stand-in for /etc or /) or to another machine root of root's. Each is refused with the machine
// root's line and exit code 2, and its target keeps its mode and content. Links of root's own, in
// a folder no one else can write (a sticky one included), and her own ~/.local link for a process
// of hers, still lead where they point.
TEST(SpoolHost, AMachineRootIsReachedOnlyThroughLinksOfItsOwnUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    // Named first: this process's own machine root is judged (and closed) at its first use, which
    // must come before W32_ROOT names the rows' roots.
    const std::string net = SystemProgram("net");
    const std::string top = Folder("NamedRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    // Her way to what she is given: the program's temporary folder opened to her to pass.
    const TestSupport::PassageToScratch passage;
    ASSERT_TRUE(passage.Opened());
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const std::string sticky = top + "/tmp";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    // Root's folder of her choice, and another machine root of root's, served once.
    const std::string roots = top + "/roots-folder", other = top + "/other-root";
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    { std::ofstream(roots + "/content") << "root's\n"; }
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    const std::string reg = W32_PRINTREG;
    {
        EnvForAWhile env("W32_ROOT", other.c_str());
        ASSERT_EQ(RunProgram(false, {reg, "--app", "/usr/bin/true"}, top + "/other.out"), 0) << Bytes(top + "/other.out");
    }
    const std::string otherHive = other + "/registry/machine.db";
    const std::string otherBefore = Bytes(otherHive);
    // Her link, in a folder of hers or in the sticky folder.
    auto herLink = [&](const std::string& target, const std::string& at) {
        return AsHer([&] {
            const std::string folder = at.substr(0, at.rfind('/'));
            return (folder == sticky || ::mkdir(folder.c_str(), 0755) == 0) && ::symlink(target.c_str(), at.c_str()) == 0;
        });
    };
    const std::string herHome = sticky + "/home", herData = sticky + "/data";

    const struct {
        const char* what;
        std::function<int()> make;  // 0 when made
        std::string root;           // W32_ROOT, or "" for her process's default under HOME
        std::string reason;         // "" when served
    } rows[] = {
        {"her folder holding her link to a folder of root's", [&] { return herLink(roots, sticky + "/a/root"); },
         sticky + "/a/root", "the folder " + sticky + "/a belongs to user 65534"},
        {"her folder holding her link to another machine root", [&] { return herLink(other, sticky + "/b/root"); },
         sticky + "/b/root", "the folder " + sticky + "/b belongs to user 65534"},
        {"her link at the name in a sticky folder", [&] { return herLink(roots, sticky + "/c"); }, sticky + "/c",
         "the link " + sticky + "/c belongs to user 65534"},
        {"her link at the name, to another machine root", [&] { return herLink(other, sticky + "/d"); },
         sticky + "/d", "the link " + sticky + "/d belongs to user 65534"},
        {"root's link in a folder of root's",
         [&] {
             return ::mkdir((top + "/real").c_str(), 0700) == 0 &&
                            ::symlink((top + "/real").c_str(), (top + "/link").c_str()) == 0
                        ? 0
                        : 1;
         },
         top + "/link", ""},
        {"root's link in the sticky folder",
         [&] {
             return ::mkdir((top + "/real2").c_str(), 0700) == 0 &&
                            ::symlink((top + "/real2").c_str(), (sticky + "/e").c_str()) == 0
                        ? 0
                        : 1;
         },
         sticky + "/e", ""},
        {"her own linked ~/.local, for a process of hers",
         [&] {
             return AsHer([&] {
                 return ::mkdir(herHome.c_str(), 0700) == 0 && ::mkdir(herData.c_str(), 0700) == 0 &&
                        ::symlink(herData.c_str(), (herHome + "/.local").c_str()) == 0;
             });
         },
         "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.make(), 0);
        const bool hers = row.root.empty();
        EnvForAWhile env("W32_ROOT", hers ? nullptr : row.root.c_str());
        EnvForAWhile data("XDG_DATA_HOME", nullptr);
        EnvForAWhile home("HOME", herHome.c_str());
        const std::string output = top + "/reg.out";
        const int code = RunProgram(hers, {reg, "--app", "/usr/bin/true"}, output);
        if (row.reason.empty()) {
            EXPECT_EQ(code, 0) << Bytes(output);
            const std::string made = hers ? herData + "/share/w32root" : row.root;
            EXPECT_TRUE(Exists(made + "/registry/machine.db")) << Bytes(output);
            struct stat sb {};
            EXPECT_EQ(::stat(made.c_str(), &sb), 0);
            EXPECT_EQ(sb.st_mode & 07777, 0700u);
            EXPECT_EQ(sb.st_uid, hers ? kHer : 0u);
            continue;
        }
        EXPECT_EQ(code, 2) << Bytes(output);
        const std::string line = "w32: the machine root " + row.root + " is refused: " + row.reason + ". ";
        EXPECT_EQ(LinesWith(Bytes(output), line), 1u) << Bytes(output);
        const std::string netOutput = top + "/net.out";
        const int started = RunProgram(false, {net, "start", "spooler"}, netOutput);
        EXPECT_EQ(started, 2) << Bytes(netOutput);
        // A host that started all the same, in whatever folder her link chose, is stopped again.
        if (started == 0) RunProgram(false, {net, "stop", "spooler"}, netOutput);
        // Her targets are as they were: root's folder neither closed nor filled, the other machine
        // root's hive unchanged.
        struct stat sb {};
        ASSERT_EQ(::stat(roots.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 0755u);
        std::vector<std::string> inRoots;
        for (const auto& entry : fs::directory_iterator(roots)) inRoots.push_back(entry.path().filename());
        EXPECT_EQ(inRoots, std::vector<std::string>{"content"});
        EXPECT_EQ(Bytes(otherHive), otherBefore);
        EXPECT_FALSE(Exists(other + "/spool"));
    }
}

// A machine root's name is judged where it ends, however it is spelled: stepping back with ".."
// (after a folder that is there or one that is missing, or at the end of a link's target) to a
// sticky folder is refused as naming that folder is, and the folder keeps its mode and gets nothing
// made in it; to a folder of root's it serves that folder, with nothing made for the folder
// stepped out of. Missing folders that the walk makes are no changes of the name, however many
// (nine and twenty here), and a folder it cannot make is refused with its error.
TEST(SpoolHost, AMachineRootsNameIsJudgedWhereItEndsHoweverItIsSpelled) {
    if (::geteuid() != 0) GTEST_SKIP() << "the judge refuses a machine root for a process of root's";
    const std::string top = Folder("SpelledRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    const std::string sticky = top + "/tmp";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir((sticky + "/there").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((top + "/readonly").c_str(), 0700), 0);
    std::string deep9 = top + "/deep9", deep20 = top + "/deep20";
    for (int i = 1; i <= 20; ++i) {
        if (i <= 9) deep9 += "/d" + std::to_string(i);
        deep20 += "/d" + std::to_string(i);
    }
    // A folder of root's for each served row, holding a folder of a machine root's own, and root's
    // links.
    auto roots = [&](const std::string& name) {
        const std::string folder = top + "/" + name;
        return ::mkdir(folder.c_str(), 0755) == 0 && ::mkdir((folder + "/inf").c_str(), 0700) == 0;
    };
    auto link = [&](const std::string& target, const std::string& name) {
        return ::symlink(target.c_str(), (top + "/" + name).c_str()) == 0;
    };
    // What making a folder in /sys answers here (it is no folder of anyone's to make in).
    const std::string unmakeable = "/sys/w32-no-such-folder-" + std::to_string(::getpid());
    const std::string sysError = ::mkdir(unmakeable.c_str(), 0700) == 0 ? "" : std::strerror(errno);
    ::rmdir(unmakeable.c_str());
    const std::string stickyReason = "the folder " + sticky + " is writable by other users (mode 01777)";
    const struct {
        const char* what;
        std::function<bool()> make;
        std::string root;         // W32_ROOT
        std::string reason;       // "" when served
        std::string served = "";  // the folder served
        bool readOnly = false;
        bool throwawayRoot = false;  // run where "/" is a throwaway folder of the test's own
    } rows[] = {
        {"the sticky folder itself", [] { return true; }, sticky, stickyReason},
        {"a missing folder, then ..", [] { return true; }, sticky + "/x/..", stickyReason},
        {"a folder of root's, then ..", [] { return true; }, sticky + "/there/..", stickyReason},
        {"a folder of root's, then .. and .", [] { return true; }, sticky + "/there/../.", stickyReason},
        {"root's link to a missing folder, then ..", [&] { return link(sticky + "/y/..", "to-sticky"); },
         top + "/to-sticky", stickyReason},
        {"root's relative link to a folder of root's, then ..", [&] { return link("tmp/there/..", "to-sticky2"); },
         top + "/to-sticky2", stickyReason},
        {"a folder of root's: a missing folder, then ..", [&] { return roots("r1"); }, top + "/r1/x/..", "",
         top + "/r1"},
        {"a folder of root's: a folder there, then ..", [&] { return roots("r2"); }, top + "/r2/inf/..", "",
         top + "/r2"},
        {"a folder of root's: root's link to a missing folder, then ..",
         [&] { return roots("r3") && link(top + "/r3/x/y/../..", "to-r3"); }, top + "/to-r3", "", top + "/r3"},
        {"the top of the file system, reached by ..", [] { return true; }, top + "/../../../../../../../../../../..",
         "the folder / is the top of every user's files", "", false, true},
        {"nine missing folders", [] { return true; }, deep9, "", deep9},
        {"twenty missing folders", [] { return true; }, deep20, "", deep20},
        {"a folder that cannot be made in /sys", [] { return true; }, unmakeable + "/root",
         unmakeable + " cannot be made (" + sysError + ")"},
        {"a folder that cannot be made on a read-only file system", [] { return true; }, top + "/readonly/x/root",
         top + "/readonly/x cannot be made (" + std::strerror(EROFS) + ")", "", true},
    };
    struct stat slashBefore {};
    ASSERT_EQ(::stat("/", &slashBefore), 0);
    const mode_t slashMode = slashBefore.st_mode & 07777;
    const std::string reg = W32_PRINTREG;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.make());
        EnvForAWhile env("W32_ROOT", row.root.c_str());
        const std::string output = top + "/reg.out";
        const std::vector<std::string> args = {reg, "--app", "/usr/bin/true"};
        // Should the judge ever take "/" for a machine root, what it closes and makes there is a
        // throwaway folder's, never the host's own "/".
        const std::string throwaway = top + "/throwaway-root";
        if (row.throwawayRoot) {
            ASSERT_EQ(::mkdir(throwaway.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(throwaway.c_str(), 0755), 0);
        }
        int code = -1;
        if (!row.throwawayRoot) {
            code = RunProgram(false, args, output, row.readOnly ? top + "/readonly" : "");
        } else {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            code = TestSupport::RunWithPrivateMounts(TestSupport::PrivateMounts::RootedIn(throwaway), args,
                                                     TestSupport::EnvironmentWith({}), out);
            ::close(out);
        }
        if (code == -2) {
            ADD_FAILURE() << "no mount namespace of its own could be made here for this row";
            continue;
        }
        if (row.reason.empty()) {
            EXPECT_EQ(code, 0) << Bytes(output);
            EXPECT_TRUE(Exists(row.served + "/registry/machine.db")) << Bytes(output);
            EXPECT_FALSE(Exists(row.served + "/x")) << "a folder stepped out of was made";
            struct stat sb {};
            EXPECT_EQ(::stat(row.served.c_str(), &sb), 0);
            EXPECT_EQ(sb.st_mode & 07777, 0700u);
            continue;
        }
        EXPECT_EQ(code, 2) << Bytes(output);
        struct stat slash {};
        ASSERT_EQ(::stat("/", &slash), 0);
        EXPECT_EQ(slash.st_mode & 07777, slashMode) << "the top of the file system was closed";
        if (row.throwawayRoot) {
            struct stat thrown {};
            ASSERT_EQ(::stat(throwaway.c_str(), &thrown), 0);
            EXPECT_EQ(thrown.st_mode & 07777, 0755u) << "the top of the file system was closed";
            EXPECT_FALSE(Exists(throwaway + "/registry")) << "a machine root was made at the top of the file system";
        }
        const std::string line = "w32: the machine root " + row.root + " is refused: " + row.reason + ". ";
        EXPECT_EQ(LinesWith(Bytes(output), line), 1u) << Bytes(output);
        // The sticky folder keeps its mode, and nothing was made in it.
        struct stat sb {};
        ASSERT_EQ(::stat(sticky.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, 01777u);
        std::vector<std::string> inSticky;
        for (const auto& entry : fs::directory_iterator(sticky)) inSticky.push_back(entry.path().filename());
        EXPECT_EQ(inSticky, std::vector<std::string>{"there"});
        ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    }
    EXPECT_FALSE(Exists(unmakeable));
}

namespace {

// What stands at a machine root's name before the first use of it, for the rows below.
struct StandingRoot {
    const char* what;
    std::string root;            // W32_ROOT
    std::function<bool()> make;  // puts it there
    std::string reason;          // "" when it is used
    bool slash = false;          // "/" mounted again, read-only, at the name, in the child's own mount namespace
};

// Makes a folder of root's open to others' reads (0755) holding the plain files and folders named.
bool FolderHolding(const std::string& path, const std::vector<std::string>& files,
                   const std::vector<std::string>& folders) {
    if (::mkdir(path.c_str(), 0755) != 0 || ::chmod(path.c_str(), 0755) != 0) return false;
    for (const std::string& file : files) std::ofstream(path + "/" + file) << "kept\n";
    for (const std::string& folder : folders)
        if (::mkdir((path + "/" + folder).c_str(), 0700) != 0) return false;
    return true;
}

// What stands at a machine root's name in the rows below: a plain file, a folder or a link of root's,
// or one of another user's (65534).
enum class Entry { kFile, kFolder, kLink, kHerFile, kHerFolder, kHerLink };

// A row of a folder of root's that holds a machine root's folders and, at `name`, the entry given:
// refused, the entry named as not a machine root's.
StandingRoot EntryRow(const std::string& top, const char* what, const std::string& name, Entry entry) {
    const std::string root = top + "/entry-" + std::to_string(static_cast<int>(entry)) + name;
    return {what, root,
            [=] {
                if (!FolderHolding(root, {}, {"registry", "users"})) return false;
                const std::string path = root + "/" + name;
                bool made = false;
                if (entry == Entry::kFile || entry == Entry::kHerFile)
                    made = static_cast<bool>(std::ofstream(path) << "kept\n");
                else if (entry == Entry::kFolder || entry == Entry::kHerFolder)
                    made = ::mkdir(path.c_str(), 0700) == 0;
                else
                    made = ::symlink("/nowhere", path.c_str()) == 0;
                const bool hers = entry == Entry::kHerFile || entry == Entry::kHerFolder || entry == Entry::kHerLink;
                return made && (!hers || ::lchown(path.c_str(), 65534, 65534) == 0);
            },
            "the folder " + root + " holds files that are not a machine root's (" + name + ")"};
}

// The rows, each at its own name in `top`: a folder that holds others' files, alone or beside a
// machine root's own; "/" mounted again elsewhere; a machine root that a first use made, opened to
// others' reads again by hand; a folder holding nothing but a machine root's own entries (those of
// older versions and of a replacing cut short included); folders holding a machine root's names
// that are not its entries; an empty folder; nothing.
std::vector<StandingRoot> StandingRoots(const std::string& top) {
    const std::string others = top + "/others", mixed = top + "/mixed", slash = top + "/slash", older = top + "/older";
    const std::string foreign = " holds files that are not a machine root's (";
    return {
        {"a folder holding other files", others, [=] { return FolderHolding(others, {"notes.txt"}, {"data"}); },
         "the folder " + others + foreign + "data, notes.txt)"},
        {"a machine root's folders beside another file", mixed,
         [=] {
             return FolderHolding(mixed, {"notes.txt"}, {"registry", "spool"});
         },
         "the folder " + mixed + foreign + "notes.txt)"},
        {"/ mounted again at the name", slash, [=] { return FolderHolding(slash, {}, {}); },
         "the folder " + slash + " is / itself, the top of every user's files", true},
        {"a machine root a first use made, opened again by hand", older,
         [=] {
             EnvForAWhile env("W32_ROOT", older.c_str());
             return RunProgram(false, {W32_PRINTREG, "--app", "/usr/bin/true"}, top + "/older.out") == 0 &&
                    ::chmod(older.c_str(), 0755) == 0;
         },
         ""},
        {"a folder holding only a machine root's own entries", top + "/own",
         [=] {
             return FolderHolding(top + "/own", {".objects.lock", ".windows.lock", ".kernel-objects.lock"},
                                  {"exit", "inf", "system", "users", ".objects.lock.aside-0123456789ab"}) &&
                    ::symlink("/nowhere", (top + "/own/objects").c_str()) == 0 &&
                    ::symlink("/nowhere", (top + "/own/objects.new4242").c_str()) == 0;
         },
         ""},
        // A machine root's names, but not its entries: another user's, or not of the kind kept there.
        EntryRow(top, "her lock file", ".windows.lock", Entry::kHerFile),
        EntryRow(top, "her record being put in place", "objects.new4242", Entry::kHerLink),
        EntryRow(top, "her folder put aside", ".objects.lock.aside-0123456789ab", Entry::kHerFolder),
        EntryRow(top, "a link where a lock file is kept", ".objects.lock", Entry::kLink),
        EntryRow(top, "a file where a folder is made", "spool", Entry::kFile),
        EntryRow(top, "a folder where the record is kept", "objects", Entry::kFolder),
        EntryRow(top, "her link where a folder is made", "spool", Entry::kHerLink),
        {"an empty folder", top + "/empty", [=] { return FolderHolding(top + "/empty", {}, {}); }, ""},
        {"nothing", top + "/missing", [] { return true; }, ""},
    };
}

// RunProgram, with "/" mounted again (read-only, so that nothing can change through it) at `slash`
// in a mount namespace of the child's own; -2 when no mount namespace can be made here.
int RunWithSlashAt(const std::vector<std::string>& args, const std::string& output, const std::string& slash) {
    if (slash.empty()) return RunProgram(false, args, output);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls between fork and exec.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/", slash.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, slash.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(126);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    int status = 0;
    if (pid < 0 || !Reap(pid, &status)) return -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code == 126 ? -2 : code;
}

// The mode and the entries of a folder, to tell whether it changed; "missing" when it is not there.
std::string FolderState(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return "missing";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::ostringstream text;
    text << "mode " << std::oct << (sb.st_mode & 07777) << std::dec << ", uid " << sb.st_uid << ":";
    for (const std::string& name : names) text << " " << name;
    return text.str();
}

}  // namespace

// A machine root is made, never taken over. A folder that is there already is used (and closed to
// others) only when it holds nothing but a machine root's own entries, or nothing; one that holds
// anything else, or that is "/" however it is reached (here mounted again elsewhere), is refused
// with exit code 2 and one line that says why and what to name instead, and nothing in it is made
// or changed, its mode included. A missing one is made.
TEST(SpoolHost, AMachineRootIsMadeNeverTakenOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rows are folders of root's and a mount";
    const std::string top = Folder("StandingRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    struct stat slashBefore {};
    ASSERT_EQ(::stat("/", &slashBefore), 0);
    for (const StandingRoot& row : StandingRoots(top)) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.make());
        const std::string before = FolderState(row.root);
        EnvForAWhile env("W32_ROOT", row.root.c_str());
        const std::string output = top + "/reg.out";
        const int code = RunWithSlashAt({W32_PRINTREG, "--app", "/usr/bin/true"}, output, row.slash ? row.root : "");
        if (code == -2) {
            ADD_FAILURE() << "no mount namespace of its own could be made here for this row";
            continue;
        }
        if (row.reason.empty()) {
            EXPECT_EQ(code, 0) << Bytes(output);
            EXPECT_TRUE(Exists(row.root + "/registry/machine.db")) << Bytes(output);
            struct stat sb {};
            EXPECT_EQ(::stat(row.root.c_str(), &sb), 0);
            EXPECT_EQ(sb.st_mode & 07777, 0700u);
            continue;
        }
        EXPECT_EQ(code, 2) << Bytes(output);
        const std::string line = "w32: the machine root " + row.root + " is refused: " + row.reason +
                                 ". Name a new folder, or an empty one, in W32_ROOT.";
        EXPECT_EQ(LinesWith(Bytes(output), line), 1u) << Bytes(output);
        EXPECT_EQ(LinesWith(Bytes(output), " is refused: "), 1u) << Bytes(output);
        EXPECT_EQ(FolderState(row.root), before);
        struct stat slash {};
        ASSERT_EQ(::stat("/", &slash), 0);
        EXPECT_EQ(slash.st_mode, slashBefore.st_mode) << "the top of the file system was changed";
    }
}

// W32MachineRootRefusalW answers the verdict of the first use, as the rows above find it: the
// reason of the line with which the first use refuses the machine root (exit code 2), and nothing
// where the first use takes it; the asking itself makes and changes nothing.
TEST(SpoolHost, TheMachineRootsRefusalIsTheFirstUsesVerdict) {
    if (::geteuid() != 0) GTEST_SKIP() << "the rows are folders of root's and a mount";
    const std::string top = Folder("AskedRoot");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    for (const StandingRoot& row : StandingRoots(top)) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.make());
        const std::string before = FolderState(row.root);
        EnvForAWhile env("W32_ROOT", row.root.c_str());
        const std::string asked = top + "/asked.out", used = top + "/reg.out";
        const std::string at = row.slash ? row.root : "";
        const int answered = RunWithSlashAt({W32_TEST_CALL, "refusal"}, asked, at);
        if (answered == -2) {
            ADD_FAILURE() << "no mount namespace of its own could be made here for this row";
            continue;
        }
        ASSERT_EQ(answered, 0) << Bytes(asked);
        std::string refusal = Bytes(asked);
        ASSERT_FALSE(refusal.empty());
        refusal.pop_back();
        EXPECT_EQ(FolderState(row.root), before) << "the asking changed the machine root";
        const int code = RunWithSlashAt({W32_PRINTREG, "--app", "/usr/bin/true"}, used, at);
        EXPECT_TRUE(code == 0 || code == 2) << Bytes(used);
        EXPECT_EQ(!refusal.empty(), code == 2) << "asked: \"" << refusal << "\"; the first use: " << Bytes(used);
        if (code == 2) {
            EXPECT_EQ(LinesWith(Bytes(used), "w32: " + refusal + ". "), 1u) << Bytes(used);
        }
    }
}

// A long-lived caller that calls on a refused database in a loop (the machine hive, the spooler's
// database) is refused at every call (error 5), but writes the refusal's line at once and then at
// most once a second while it stays refused: a handful of lines in three seconds, not thousands.
TEST(SpoolHost, ARefusedCallerWritesItsLineOnceASecondNotAtEveryCall) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine root's files are judged for a process of root's";
    const std::string top = Folder("RefusedCaller");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    const std::string root = top + "/root";
    EnvForAWhile env("W32_ROOT", root.c_str());
    const struct {
        const char* what;
        const char* call;
        const char* name;
        std::string database;
    } rows[] = {
        {"the machine hive", "hive", "Software", root + "/registry/machine.db"},
        {"the spooler database", "printer", "NoSuchPrinter", root + "/spool/spooler.db"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string output = top + "/call.out";
        // Made by a first call, then loosened by hand.
        RunProgram(false, {W32_TEST_CALL, row.call, row.name}, output);
        ASSERT_TRUE(Exists(row.database)) << Bytes(output);
        ModeForAWhile loosened(row.database, 0666);
        EXPECT_EQ(RunProgram(false, {W32_TEST_CALL, row.call, row.name, "3"}, output), 1) << Bytes(output);
        const std::string said = Bytes(output);
        unsigned long calls = 0, failed = 0;
        unsigned error = 0;
        const size_t at = said.find("calls ");
        ASSERT_NE(at, std::string::npos) << said;
        ASSERT_EQ(std::sscanf(said.c_str() + at, "calls %lu, failed %lu, error %u", &calls, &failed, &error), 3);
        EXPECT_EQ(error, static_cast<unsigned>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(failed, calls) << "calls were served while the database was refused";
        EXPECT_GE(calls, 100u) << "too few calls to tell";
        const size_t lines = LinesWith(said, "w32: " + std::string(row.what) + " " + row.database + " is refused: ");
        EXPECT_GE(lines, 1u) << said.substr(0, 2000);
        EXPECT_LE(lines, 4u) << said.substr(0, 2000);
        EXPECT_EQ(LinesWith(said, " is refused: "), lines) << said.substr(0, 2000);
    }
}

// Each refusal's line is written at once, then at most once a second while it goes on, whatever
// other refusals come between: a caller refused in turn on several names writes each one's line at
// most once a second, also for names that share a slot of a small table kept by the hash of the
// refusal (the low six bits of std::hash over what, name and reason, of which a table of 64 kept
// one refusal a slot, whatever the process).
TEST(SpoolHost, ACallerRefusedInTurnOnManyNamesWritesEachOnesLineOnceASecond) {
    const std::string top = Folder("RefusedInTurn");
    AtEnd cleanup([&] { TestSupport::RemoveWithObjects(top); });
    EnvForAWhile env("W32_ROOT", (top + "/root").c_str());
    const std::string what = "the package file";
    auto reason = [](const std::string& name) { return name + " is writable by other users (mode 0666)"; };
    auto slot = [&](const std::string& name) {
        return std::hash<std::string>{}(what + '\0' + name + '\0' + reason(name)) % 64;
    };
    std::vector<std::string> pair = {top + "/pair-0"};
    for (int i = 1; pair.size() < 2; ++i)
        if (const std::string name = top + "/pair-" + std::to_string(i); slot(name) == slot(pair[0]))
            pair.push_back(name);
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(top + "/many-" + std::to_string(i));
    const struct {
        const char* what;
        std::vector<std::string> names;
    } rows[] = {
        {"two names of one slot", pair},
        {"a hundred names", hundred},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string joined;
        for (const std::string& name : row.names) {
            std::ofstream(name).flush();
            ASSERT_EQ(::chmod(name.c_str(), 0666), 0) << name;
            joined += (joined.empty() ? "" : ",") + name;
        }
        const std::string output = top + "/call.out";
        // The run tells only when each name was refused more often than it may write its line; a
        // machine too busy for that in a short run gets a longer one.
        std::string said;
        unsigned long calls = 0, failed = 0;
        unsigned error = 0;
        size_t most = 0;
        for (const char* length : {"2", "5", "12"}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(RunProgram(false, {W32_TEST_CALL, "package", joined, length}, output), 1) << Bytes(output);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            said = Bytes(output);
            const size_t at = said.find("calls ");
            ASSERT_NE(at, std::string::npos) << said.substr(0, 2000);
            ASSERT_EQ(std::sscanf(said.c_str() + at, "calls %lu, failed %lu, error %u", &calls, &failed, &error), 3);
            most = static_cast<size_t>(std::ceil(seconds)) + 1;
            if (calls > row.names.size() * (most + 1)) break;
        }
        EXPECT_EQ(error, static_cast<unsigned>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(failed, calls);
        EXPECT_GT(calls, row.names.size() * (most + 1)) << "too few calls to tell";
        // Each name's lines, the fewest and the most of them.
        size_t all = 0, fewest = SIZE_MAX, mostSeen = 0;
        std::string fewestName, mostName;
        for (const std::string& name : row.names) {
            const size_t lines = LinesWith(said, "w32: " + what + " " + name + " is refused: " + reason(name) + ". ");
            if (lines < fewest) fewest = lines, fewestName = name;
            if (lines > mostSeen) mostSeen = lines, mostName = name;
            all += lines;
        }
        EXPECT_GE(fewest, 1u) << fewestName;
        EXPECT_LE(mostSeen, most) << mostName;
        EXPECT_EQ(LinesWith(said, "w32: " + what + " "), all) << said.substr(0, 2000);
    }
}

// Nothing another user put at the names of root's locks and helpers while their folders were open
// to everyone is followed once an administrator has closed them again: not a link to a file of
// root's or of hers, a folder of hers, a socket or a FIFO (PlantedNames tells what each round
// checks).
TEST(SpoolHost, NothingAnotherUserPutAtTheNamesOfRootsHelpersIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    PlantedNames rounds("Planted");
    ASSERT_NO_FATAL_FAILURE(rounds.SetUp());
    for (const Planted kind :
         {Planted::kLinkToRoots, Planted::kLinkToHers, Planted::kFolder, Planted::kSocket, Planted::kFifo}) {
        SCOPED_TRACE(Describe(kind));
        rounds.Round(kind, false);
    }
}

// What another user put at those names stops nothing either while she keeps the folders open from
// while they were open to her, holding their locks: a lock that another user can hold decides
// nothing of root's, and no host or writer waits on it.
TEST(SpoolHost, WhatAnotherUserPutAtTheNamesStopsNothingWhileSheHoldsTheFoldersLocks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    PlantedNames rounds("PlantedHeld");
    ASSERT_NO_FATAL_FAILURE(rounds.SetUp());
    for (const Planted kind : {Planted::kLinkToRoots, Planted::kFolder}) {
        SCOPED_TRACE(Describe(kind));
        rounds.Round(kind, true);
    }
}

// Whatever happens to the spooler host while a job is on its road, every job reaches the printer
// at most once, and is printed or left in error with its reason; deleting it then removes it.
// The host ends at each step of the road, in each way an administrator meets: SIGTERM, "net stop
// spooler" and SIGKILL; a new host then starts. Up to the application having the job, the job is
// printed again from its start; from then on it is the application's, and the new host ends it
// when the application ends, or leaves it in error when the application is gone too.
TEST(SpoolHost, AJobReachesThePrinterAtMostOnceWhateverEndsTheHost) {
    enum Ending { kTerm, kNetStop, kKill };
    const char* const steps[] = {"", "claimed", "job file written", "application started", "Print-Job under way",
                                 "answer in"};
    const char* const endings[] = {"SIGTERM", "net stop spooler", "SIGKILL"};
    struct Case {
        DWORD step;
        Ending ending;
        bool applicationGone = false;  // the application ends too before the new host starts
        bool deletedWithoutHost = false;
        // Deleted while the killed host's lock is still held, as it is until the system has ended
        // all the host's threads.
        bool deletedWhileItsLockLingers = false;
    };
    std::vector<Case> cases;
    for (DWORD step = 1; step <= 5; ++step)
        for (Ending ending : {kTerm, kNetStop, kKill}) cases.push_back({step, ending});
    cases.push_back({5, kKill, true});
    cases.push_back({4, kTerm, true});
    cases.push_back({2, kKill, false, true});
    cases.push_back({5, kKill, false, true});
    cases.push_back({2, kKill, false, false, true});
    cases.push_back({4, kKill, false, false, true});

    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const std::string what = std::string(steps[c.step]) + ", " + endings[c.ending] +
                                 (c.applicationGone ? ", application gone" : "") +
                                 (c.deletedWithoutHost ? ", deleted with no host" : "") +
                                 (c.deletedWhileItsLockLingers ? ", deleted while its lock lingers" : "");
        SCOPED_TRACE(what);
        // Whatever the row leaves running, also when it fails, is ended with it.
        HostGroups row;
        // A row ends what it started: once its hosts are stopped or gone and its applications are
        // let go to their end, nothing of it runs.
        auto ended = [&] {
            EXPECT_TRUE(WaitFor([&] { return !row.AnyRunning(); }, 30000)) << "the row left a process running";
        };
        const std::string name = "Road" + std::to_string(n);
        const std::u16string printer = W(name + "Printer");
        const std::string log = MonitorWithPrinter(name, 0, 0, c.step);
        const std::string dir = Folder(name);
        SpoolFile(dir, 6000);
        const std::string document = "job-" + std::to_string(n);
        const DWORD id = W32SpoolSubmitJob(printer.c_str(), W(document).c_str(), nullptr, W(dir + "/job.spl").c_str());
        ASSERT_NE(id, 0u);

        ASSERT_EQ(StartHost(&row), 0);
        const pid_t host = HostProcess();
        if (c.step <= 3) {
            ASSERT_TRUE(WaitFor([&] { return Exists(log + ".held"); }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return Exists(log + ".sent"); }));
            if (c.step == 5) {
                Touch(log + ".answer");
                ASSERT_TRUE(WaitFor([&] { return Exists(log + ".answered"); }));
            }
        }
        if (c.ending == kNetStop) {
            EXPECT_EQ(Net("stop"), 0);
        } else {
            ::kill(host, c.ending == kTerm ? SIGTERM : SIGKILL);
        }
        // A killed process shows as a zombie once its first thread is gone, while its other threads
        // may still be ending and holding its files: the host is gone once its lock is free.
        ASSERT_TRUE(WaitFor([&] { return !Running(host) && W32SpoolHostHolder() == 0; }));
        if (c.applicationGone) {
            std::ifstream in(log + ".app");
            long app = 0;
            in >> app;
            ASSERT_GT(app, 0);
            ::kill(static_cast<pid_t>(app), SIGKILL);
            ASSERT_TRUE(WaitFor([&] { return !Running(static_cast<pid_t>(app)); }));
        }
        if (c.deletedWhileItsLockLingers) {
            // The host's lock is held again, with the killed host's process id still in its file,
            // and let go a while after the deletion began.
            const int lock = ::open((w32test::MachineRoot() + "/spool/host.lock").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(lock, 0);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &whole), 0);
            ASSERT_EQ(W32SpoolHostHolder(), static_cast<DWORD>(host));
            std::thread letGo([lock] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::close(lock);
            });
            EXPECT_TRUE(DeleteJob(printer, id));
            EXPECT_TRUE(JobGone(printer, id)) << "a deleted job stays while a killed host's lock lingers";
            letGo.join();
            Touch(log + ".answer");
            Touch(log + ".finish");
            ended();
            continue;
        }
        if (c.deletedWithoutHost) {
            EXPECT_TRUE(DeleteJob(printer, id));
            EXPECT_TRUE(JobGone(printer, id)) << "a deleted job leaves at once when no host holds it";
            Touch(log + ".answer");
            Touch(log + ".finish");
            ended();
            continue;
        }

        // The printer answers from now on; the application ends once the new host serves.
        Touch(log + ".answer");
        ASSERT_EQ(StartHost(&row), 0);
        // The new host's log tells what it did with a job a host that is gone held: a stopping
        // host let go of a job not yet handed over, which therefore just waits.
        const std::string reclaimed = "job " + std::to_string(id) + " of printer \"" + name + "Printer\": ";
        const char* fate = c.step >= 4        ? (c.applicationGone ? "ended in error" : "followed")
                           : c.ending == kKill ? "sent again from its start"
                                               : nullptr;
        const std::string hostLog = Bytes(w32test::MachineRoot() + "/spool/w32spoold.log");
        const size_t line = hostLog.find(reclaimed);
        if (fate) {
            EXPECT_EQ(hostLog.substr(line == std::string::npos ? hostLog.size() : line + reclaimed.size(),
                                     std::strlen(fate)),
                      fate)
                << hostLog;
            // The application is named by the program the port started it on, which it was
            // recorded with while held before that program ran.
            const std::string named = ": road-app (process ";
            if (c.step >= 4) {
                const size_t after =
                    line == std::string::npos ? hostLog.size() : line + reclaimed.size() + std::strlen(fate);
                EXPECT_EQ(hostLog.substr(after, named.size()), named) << hostLog;
            }
        } else {
            EXPECT_EQ(line, std::string::npos) << hostLog;
        }
        Touch(log + ".finish");
        DWORD status = 0;
        std::string reason;
        EXPECT_TRUE(WaitFor([&] {
            return !ReadJob(printer, id, &status, &reason) ||
                   ((status & JOB_STATUS_ERROR) && !(status & JOB_STATUS_PRINTING));
        }));
        const bool left = !ReadJob(printer, id, &status, &reason);
        EXPECT_EQ(Printed(log, document), 1);
        if (!left) {
            EXPECT_TRUE(c.applicationGone) << "only a job whose outcome is unknown stays";
            EXPECT_EQ(reason.rfind("The spooler stopped while road-app was printing this job", 0), 0u) << reason;
            // Restarted by hand, it prints again, once.
            std::u16string queue = printer;
            HANDLE h = nullptr;
            ASSERT_TRUE(OpenPrinterW(queue.data(), &h, nullptr));
            EXPECT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESTART));
            ClosePrinter(h);
            EXPECT_TRUE(WaitFor([&] { return JobGone(printer, id); }));
            EXPECT_EQ(Printed(log, document), 2);
        }
        EXPECT_EQ(Net("stop"), 0);
        if (!JobGone(printer, id)) {
            EXPECT_TRUE(DeleteJob(printer, id));
            EXPECT_TRUE(JobGone(printer, id));
        }
        ended();
    }
    Net("stop");
}

// A job its port lets go of changes state without leaving its queue (back to waiting after a
// restart): its watchers hear of it, as they hear of every other change of a job.
TEST(SpoolHost, AJobGoingBackToWaitingNotifiesItsWatchers) {
    const std::string log = MonitorWithPrinter("Notified", 0, 0, 0x100 | 2);
    const std::string dir = Folder("Notified");
    SpoolFile(dir, 6000);
    const DWORD id = W32SpoolSubmitJob(u"NotifiedPrinter", u"Doc", nullptr, W(dir + "/job.spl").c_str());
    ASSERT_NE(id, 0u);
    w32host::SpoolHost host;
    host.Start();
    ASSERT_TRUE(WaitFor([&] { return Exists(log + ".held"); }));

    std::u16string name = u"NotifiedPrinter";
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    HANDLE watch = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_SET_JOB, 0, nullptr);
    ASSERT_NE(watch, INVALID_HANDLE_VALUE);
    // Paused, the job is not taken again once it waits; restarted, its port is to let go of it.
    EXPECT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_PAUSE));
    EXPECT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_RESTART));
    ASSERT_EQ(WaitForSingleObject(watch, 10000), WAIT_OBJECT_0);
    DWORD change = 0;
    EXPECT_TRUE(FindNextPrinterChangeNotification(watch, &change, nullptr, nullptr));
    DWORD status = 0;
    std::string reason;
    ASSERT_TRUE(ReadJob(u"NotifiedPrinter", id, &status, &reason));
    EXPECT_TRUE(status & JOB_STATUS_PRINTING);

    Touch(log + ".letgo");
    EXPECT_EQ(WaitForSingleObject(watch, 10000), WAIT_OBJECT_0) << "the job went back to waiting unheard";
    ASSERT_TRUE(ReadJob(u"NotifiedPrinter", id, &status, &reason));
    EXPECT_FALSE(status & JOB_STATUS_PRINTING);
    FindClosePrinterChangeNotification(watch);
    EXPECT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(printer);
    EXPECT_TRUE(WaitFor([&] { return JobGone(u"NotifiedPrinter", id); }));
}

// A monitor whose library other users could change is refused when the host finds it, and looked at
// again only once in a while after that: its line is not written to the host's log at each of the
// host's looks for new monitors (one a second).
TEST(SpoolHost, ARefusedMonitorLibraryIsNamedOnceNotAtEveryLook) {
    const std::string dir = Folder("RefusedLibrary");
    const std::string library = dir + "/libloose.so";
    fs::copy_file(W32_FAKE_MONITOR, library, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(library.c_str(), 0666), 0);
    {
        HostPrograms host(1, dir);
        ASSERT_TRUE(WaitFor([&] { return host.Output(0).find("port monitor(s) loaded") != std::string::npos; }))
            << host.Output(0);
        // Registered while the host serves: a refused library is no refusal of the host's own files,
        // and the host serves on.
        RegisterFake("RefusedLibrary", dir + "/log");
        HKEY key = nullptr;
        ASSERT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\RefusedLibrary", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
        const std::u16string driver = W(library);
        EXPECT_EQ(RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                                 static_cast<DWORD>((driver.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Three looks at least.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        EXPECT_EQ(host.Stop(0), 0);
        const std::string output = host.Output(0);
        const std::string line =
            "w32: the library " + library + " is refused: " + library + " is writable by other users";
        size_t count = 0;
        for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << output;
    }
    std::u16string name = u"RefusedLibrary";
    EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, name.data())) << GetLastError();
}

namespace {

// What another user leaves at a name while its folder is open to everyone.
enum class Left { kLinkToRoots, kLinkToHers, kFile, kFifoSheReads, kFifoNobodyOpens, kFolder };

const char* Describe(Left kind) {
    switch (kind) {
        case Left::kLinkToRoots:
            return "a link to a file of root's";
        case Left::kLinkToHers:
            return "a link to a file of hers";
        case Left::kFile:
            return "a file of hers";
        case Left::kFifoSheReads:
            return "a FIFO she reads";
        case Left::kFifoNobodyOpens:
            return "a FIFO nobody opens";
        case Left::kFolder:
            return "a folder of hers";
    }
    return "";
}

// What she would have a host print as another user's job.
constexpr char kHerJob[] = "%!PS her own job, to be run as root\n";

// Another user's process that leaves something at each name while its folder is open to her (the
// caller opens and closes the folders), and keeps open what she can read later: her files and the
// FIFOs she reads. Asked, she tells for each name whether anything but her own bytes reached what
// she keeps there, and then puts a job of her own in it, for a host that would print from it. She
// lets go when the object goes.
class LeftByHer {
public:
    LeftByHer(const std::vector<std::pair<std::string, Left>>& names, const std::string& rootFile,
              const std::string& herFile)
        : names_(names) {
        for (const auto& [name, kind] : names_) insides_.push_back(name + "/inside");
        int told[2], asked[2];
        if (names_.size() > kMost || ::pipe2(told, O_CLOEXEC) != 0) return;
        if (::pipe2(asked, O_CLOEXEC) != 0) {
            ::close(told[0]);
            ::close(told[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls between fork and exit.
            ::close(told[0]);
            ::close(asked[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kHer) != 0 || ::setuid(kHer) != 0) ::_exit(125);
            int fds[kMost];
            char all = 1;
            for (size_t i = 0; i < names_.size(); ++i) {
                const char* name = names_[i].first.c_str();
                fds[i] = -1;
                int fd = -1;
                bool made = false;
                switch (names_[i].second) {
                    case Left::kLinkToRoots:
                        made = ::symlink(rootFile.c_str(), name) == 0;
                        break;
                    case Left::kLinkToHers:
                        made = ::symlink(herFile.c_str(), name) == 0;
                        break;
                    case Left::kFile:
                        fds[i] = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                        made = fds[i] >= 0 && ::write(fds[i], "hers\n", 5) == 5;
                        break;
                    case Left::kFifoSheReads:
                        fds[i] = ::mkfifo(name, 0644) == 0 ? ::open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
                        made = fds[i] >= 0;
                        break;
                    case Left::kFifoNobodyOpens:
                        made = ::mkfifo(name, 0644) == 0;
                        break;
                    case Left::kFolder:
                        fd = ::mkdir(name, 0755) == 0
                                 ? ::open(insides_[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                                 : -1;
                        made = fd >= 0 && ::write(fd, "hers\n", 5) == 5;
                        if (fd >= 0) ::close(fd);
                        break;
                }
                all = all && made;
            }
            [[maybe_unused]] ssize_t n = ::write(told[1], &all, 1);
            for (char command; ::read(asked[0], &command, 1) == 1;) {
                char reached[kMost];
                for (size_t i = 0; i < names_.size(); ++i) {
                    reached[i] = '0';
                    if (fds[i] < 0) continue;
                    char bytes[64];
                    if (names_[i].second == Left::kFile) {
                        const ssize_t got = ::pread(fds[i], bytes, sizeof bytes, 0);
                        if (got != 5 || std::memcmp(bytes, "hers\n", 5) != 0) reached[i] = '1';
                        n = ::ftruncate(fds[i], 0) == 0 ? ::pwrite(fds[i], kHerJob, sizeof kHerJob - 1, 0) : -1;
                    } else {
                        while (::read(fds[i], bytes, sizeof bytes) > 0) reached[i] = '1';
                        n = ::write(fds[i], kHerJob, sizeof kHerJob - 1);
                    }
                }
                n = ::write(told[1], reached, names_.size());
            }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(asked[0]);
        told_ = told[0];
        asked_ = asked[1];
        if (pid_ < 0 || TestSupport::ReadWithin(told_, &planted_, 1) != 1) planted_ = 0;
    }
    ~LeftByHer() {
        if (asked_ >= 0) ::close(asked_);
        if (told_ >= 0) ::close(told_);
        if (pid_ > 0) Reap(pid_, nullptr, "her process");
    }
    LeftByHer(const LeftByHer&) = delete;
    LeftByHer& operator=(const LeftByHer&) = delete;

    // Whether she could put everything in place.
    bool Planted() const { return planted_ == 1; }

    // Per name, '1' when bytes of others reached what she keeps open there ('0' when none did);
    // her own job is in all of it afterwards.
    std::string Reached() {
        std::string reached(names_.size(), '?');
        if (::write(asked_, "r", 1) != 1 ||
            TestSupport::ReadWithin(told_, reached.data(), reached.size()) != reached.size())
            return "she did not answer";
        return reached;
    }

private:
    static constexpr size_t kMost = 32;
    const std::vector<std::pair<std::string, Left>> names_;
    std::vector<std::string> insides_;
    pid_t pid_ = -1;
    int told_ = -1, asked_ = -1;
    char planted_ = 0;
};

// Writes a document to the printer as an application does; the job's id, 0 when it failed.
DWORD WriteDocument(const std::string& printer, const std::string& document, const std::string& data) {
    std::u16string name = W(printer), doc = W(document), type = u"RAW";
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, type.data()};
    DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    DWORD written = 0;
    if (id && (!WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written) ||
               written != data.size() || !EndDocPrinter(h)))
        id = 0;
    const DWORD error = GetLastError();
    ClosePrinter(h);
    SetLastError(error);
    return id;
}

// The id the next job will get: that of a job queued and deleted now, plus one.
DWORD NextJobId() {
    static const bool added = W32SpoolAddPrinter(u"NextIdPrinter", u"NextIdNoMonitorPort:", u"Driver");
    const std::string file = TestSupport::ScratchFolder() + "/m2-next-id.spl";
    std::ofstream(file) << "next";
    const DWORD id = added ? W32SpoolSubmitJob(u"NextIdPrinter", u"Doc", nullptr, W(file).c_str()) : 0;
    ::unlink(file.c_str());
    if (id) DeleteJob(u"NextIdPrinter", id);
    return id ? id + 1 : 0;
}

// Runs the work on a thread of its own, waiting for it up to `ms`. Work still waiting then, on one
// of the FIFOs that nobody opens, is let go: each is opened for reading and drained until the work
// ends. Whether it ended in time.
bool EndsWithin(int ms, const std::vector<std::string>& fifos, const std::function<void()>& work) {
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    std::thread worker([&] {
        work();
        [[maybe_unused]] const ssize_t n = ::write(ended[1], "e", 1);
    });
    bool done = false;
    const auto over = [&] {
        char byte;
        done = done || ::read(ended[0], &byte, 1) == 1;
        return done;
    };
    const bool inTime = WaitFor(over, ms);
    std::vector<int> readers;
    for (const std::string& fifo : fifos) {
        struct stat sb {};
        const int fd = !over() && ::lstat(fifo.c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode)
                           ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
        if (fd >= 0) readers.push_back(fd);
    }
    // Drained, the work ends; a minute more for it, or it waits on something else and holds the
    // program for good: it ends then, saying so, as no case can run on after it.
    const auto drained = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!over()) {
        if (std::chrono::steady_clock::now() > drained) {
            std::fprintf(stderr, "the work under test did not end with its FIFOs drained: the program ends here\n");
            std::abort();
        }
        char bytes[4096];
        for (const int fd : readers)
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    for (const int fd : readers) ::close(fd);
    ::close(ended[0]);
    ::close(ended[1]);
    return inTime;
}

// The documents of the jobs, each recognisable by its own letters.
std::string Document(size_t n) {
    std::string data = "%!PS job " + std::to_string(n) + "\n";
    while (data.size() < 3000) data += static_cast<char>('a' + (n + data.size()) % 26);
    return data;
}

}  // namespace

// What another user left at the names of jobs to come while the job folder was open to everyone
// (0777) stays out of the way of those jobs once an administrator has closed it again (0700), for
// jobs written by an application (StartDocPrinterW) and for spooled files submitted (in her name,
// as root may): nothing is written through her links (their targets stay as they were), nothing of
// the documents reaches her file or her FIFO, no submission waits on a FIFO, none fails, and every
// job prints its own document, never what she put in her file or FIFO afterwards.
TEST(SpoolHost, WhatAnotherUserLeftAtTheNamesOfJobsToComeIsNeverWrittenOrPrinted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string log = MonitorWithPrinter("JobNames");
    const std::string dir = Folder("JobNames");
    const std::string root = w32test::MachineRoot(), spool = root + "/spool", jobs = spool + "/jobs";
    const std::string roots = dir + "/roots", hers = dir + "/hers";
    AtEnd tidy([&] {
        std::error_code ignored;
        fs::remove_all(roots, ignored);
        fs::remove_all(hers, ignored);
    });
    ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(hers.c_str(), 0755), 0);
    const std::string rootFile = roots + "/file", herFile = hers + "/file";
    std::ofstream(rootFile) << "root's own\n";
    std::ofstream(herFile) << "hers\n";
    ASSERT_EQ(::chmod(rootFile.c_str(), 0644), 0);
    ASSERT_EQ(::chown(herFile.c_str(), kHer, kHer), 0);
    ASSERT_EQ(::chown(hers.c_str(), kHer, kHer), 0);

    // Each kind at the names of two jobs to come: one written by an application, one submitted.
    const DWORD first = NextJobId();
    ASSERT_NE(first, 0u);
    const Left kinds[] = {Left::kLinkToRoots,  Left::kLinkToHers,      Left::kFile,
                          Left::kFifoSheReads, Left::kFifoNobodyOpens, Left::kFolder};
    std::vector<std::pair<std::string, Left>> names;
    for (const Left kind : kinds)
        for (int twice = 0; twice < 2; ++twice)
            names.emplace_back(jobs + "/" + std::to_string(first + names.size()) + ".spl", kind);
    std::unique_ptr<LeftByHer> her;
    {
        ModeForAWhile passage(root, 0711), through(spool, 0711), opened(jobs, 0777);
        her = std::make_unique<LeftByHer>(names, rootFile, herFile);
    }
    ASSERT_TRUE(her->Planted()) << "she could not put everything in place";
    std::vector<ino_t> planted;
    for (const auto& [name, kind] : names) planted.push_back(Inode(name));
    const std::vector<std::string> targets = States({}, roots), herTargets = States({}, hers);

    struct Submitted {
        DWORD id = 0;
        DWORD error = 0;
    };
    std::vector<Submitted> submitted(names.size());
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) expected += Document(i);
    std::vector<std::string> unopened;
    for (const auto& [name, kind] : names)
        if (kind == Left::kFifoNobodyOpens) unopened.push_back(name);
    EXPECT_TRUE(EndsWithin(20000, unopened, [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string document = "Doc" + std::to_string(i);
            if (i % 2 == 0) {
                submitted[i].id = WriteDocument("JobNamesPrinter", document, Document(i));
            } else {
                const std::string file = dir + "/submitted.spl";
                std::ofstream(file, std::ios::binary | std::ios::trunc) << Document(i);
                submitted[i].id =
                    W32SpoolSubmitJob(u"JobNamesPrinter", W(document).c_str(), W(HerName()).c_str(), W(file).c_str());
            }
            submitted[i].error = GetLastError();
        }
    })) << "a submission waited on a FIFO";
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(submitted[i].id, first + i)
            << Describe(names[i].second) << ": job " << i << ", error " << submitted[i].error;
    EXPECT_EQ(her->Reached(), std::string(names.size(), '0')) << "a document reached what she keeps (per name)";
    EXPECT_EQ(States({}, roots), targets) << "a file of root's was written through her link";
    EXPECT_EQ(States({}, hers), herTargets) << "a file of hers was written through her link";

    {
        // A host that does not get through them is killed when the object goes.
        HostPrograms host(1, dir);
        const bool printed = WaitFor(
            [&] {
                return std::all_of(submitted.begin(), submitted.end(),
                                   [](const Submitted& s) { return s.id == 0 || JobGone(u"JobNamesPrinter", s.id); });
            },
            30000);
        EXPECT_TRUE(printed) << host.Output(0);
        if (printed) {
            EXPECT_EQ(host.Stop(0), 0) << host.Output(0);
        }
    }
    const std::string printed = Bytes(log + ".data");
    EXPECT_EQ(printed.find(kHerJob), std::string::npos) << "her job was printed";
    EXPECT_TRUE(printed == expected) << "the jobs did not print their own documents: " << printed.size()
                                     << " bytes printed, " << expected.size() << " expected";
    std::vector<std::string> starts;
    for (const std::string& call : PortCalls(log))
        if (call.rfind("start ", 0) == 0) starts.push_back(call);
    std::vector<std::string> owners;
    for (size_t i = 0; i < names.size(); ++i)
        owners.push_back("start JobNamesPrinter " + std::to_string(first + i) + " Doc" + std::to_string(i) + " " +
                         (i % 2 == 0 ? std::string("root") : HerName()));
    EXPECT_EQ(starts, owners);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].second != Left::kFolder) continue;
        const std::string aside = PutAside(names[i].first, planted[i]);
        EXPECT_FALSE(aside.empty()) << names[i].first << ": her folder was not put aside beside it";
        EXPECT_TRUE(aside.empty() || Bytes(aside + "/inside") == "hers\n") << aside;
        if (!aside.empty()) fs::remove_all(aside);
    }
    ExpectOwnersAlone(jobs);
}

// Spooled data that only the spooler, or the job's owner in a job of her own, can have written is
// printed; anything else found at a job's data path when it is to be printed is not: her file
// swapped in for a job of root's, a link, a FIFO (which no host waits on), a file with a second
// link, one that others could write. Such a job never reaches its port: it ends in error with the
// reason, the host's log names the file and why, and the host goes on with the next jobs.
TEST(SpoolHost, SpooledDataTheSpoolerCannotVouchForIsNotPrinted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string log = MonitorWithPrinter("JobData");
    const std::string dir = Folder("JobData");
    const std::string jobs = w32test::MachineRoot() + "/spool/jobs";
    const std::string hers = dir + "/hers", rootFile = dir + "/roots", second = dir + "/second";
    AtEnd tidy([&] {
        std::error_code ignored;
        fs::remove_all(hers, ignored);
        fs::remove(rootFile, ignored);
        fs::remove(second, ignored);
    });
    ASSERT_EQ(::mkdir(hers.c_str(), 0755), 0);
    ASSERT_EQ(::chown(hers.c_str(), kHer, kHer), 0);
    std::ofstream(rootFile) << "root's own\n";
    // Her job in a file of hers, moved in at the data path.
    const auto herFile = [&](const std::string& path) {
        const std::string file = hers + "/" + fs::path(path).filename().string();
        std::ofstream(file) << kHerJob;
        return ::chown(file.c_str(), kHer, kHer) == 0 && ::chmod(file.c_str(), 0644) == 0 &&
               ::rename(file.c_str(), path.c_str()) == 0;
    };
    struct Case {
        const char* what;
        bool herJob;  // queued in her name
        std::function<bool(const std::string& path)> swap;
        std::string why;  // "" when it prints
    };
    const Case cases[] = {
        {"a FIFO of hers", false,
         [](const std::string& path) {
             return ::unlink(path.c_str()) == 0 && ::mkfifo(path.c_str(), 0600) == 0 &&
                    ::chmod(path.c_str(), 0666) == 0 && ::chown(path.c_str(), kHer, kHer) == 0;
         },
         "is not a regular file"},
        {"her file, in a job of root's", false, herFile, "belongs to user " + std::to_string(kHer)},
        {"a link to a file of root's", false,
         [&](const std::string& path) {
             return ::unlink(path.c_str()) == 0 && ::symlink(rootFile.c_str(), path.c_str()) == 0;
         },
         "is a symbolic link"},
        {"the spooler's file with a second link", false,
         [&](const std::string& path) { return ::link(path.c_str(), second.c_str()) == 0; }, "has 2 links"},
        {"the spooler's file, writable by others", false,
         [](const std::string& path) { return ::chmod(path.c_str(), 0666) == 0; },
         "is writable by other users (mode 0666)"},
        {"her file, in a job of her own", true, herFile, ""},
        {"the spooler's file", false, [](const std::string&) { return true; }, ""},
    };
    std::vector<DWORD> ids;
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string file = dir + "/job.spl";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << Document(i);
        const DWORD id = W32SpoolSubmitJob(u"JobDataPrinter", W("Doc" + std::to_string(i)).c_str(),
                                           cases[i].herJob ? W(HerName()).c_str() : nullptr, W(file).c_str());
        ASSERT_NE(id, 0u) << GetLastError();
        ASSERT_TRUE(cases[i].swap(jobs + "/" + std::to_string(id) + ".spl"));
        ids.push_back(id);
        if (cases[i].why.empty()) expected += cases[i].herJob ? std::string(kHerJob) : Document(i);
    }

    // A host that does not get through them is killed when the object goes.
    HostPrograms host(1, dir);
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::all_of(ids.begin(), ids.end(), [](DWORD id) {
                DWORD status = 0;
                std::string reason;
                return !ReadJob(u"JobDataPrinter", id, &status, &reason) ||
                       ((status & JOB_STATUS_ERROR) && !(status & JOB_STATUS_PRINTING));
            });
        },
        30000))
        << "the host did not get through the jobs: " << host.Output(0);
    const std::string output = host.Output(0);
    const std::vector<std::string> calls = PortCalls(log);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string path = jobs + "/" + std::to_string(ids[i]) + ".spl";
        const std::string started = "start JobDataPrinter " + std::to_string(ids[i]) + " ";
        const bool reachedPort = std::any_of(calls.begin(), calls.end(),
                                             [&](const std::string& call) { return call.rfind(started, 0) == 0; });
        DWORD status = 0;
        std::string reason;
        const bool left = ReadJob(u"JobDataPrinter", ids[i], &status, &reason);
        if (cases[i].why.empty()) {
            EXPECT_TRUE(reachedPort && !left) << "not printed: " << reason;
            continue;
        }
        EXPECT_FALSE(reachedPort) << "its port was given the job";
        EXPECT_TRUE(left && (status & JOB_STATUS_ERROR)) << "the job did not end in error";
        EXPECT_NE(reason.find(path + " " + cases[i].why), std::string::npos) << reason;
        const std::string line = "the spooled data of job " + std::to_string(ids[i]) +
                                 " (printer \"JobDataPrinter\") is refused: " + path + " " + cases[i].why;
        EXPECT_NE(output.find(line), std::string::npos) << output;
        EXPECT_TRUE(DeleteJob(u"JobDataPrinter", ids[i]));
        EXPECT_TRUE(WaitFor([&] { return JobGone(u"JobDataPrinter", ids[i]); }));
    }
    EXPECT_EQ(host.Stop(0), 0);
    const std::string printed = Bytes(log + ".data");
    EXPECT_TRUE(printed == expected) << "printed " << printed.size() << " bytes, " << expected.size() << " expected";
    ExpectOwnersAlone(jobs);
}

// Repairing an older layout (folders and files that others could read) makes private copies of the
// spooler's own files only: what another user put in the spool folder and the job folder while a
// hand had opened them to everyone stays as it is, hers, and no copy of it becomes root's. Her
// files at the names of the next jobs keep neither road of submitting from working, and nothing of
// those jobs reaches them.
TEST(SpoolHost, RepairingAnOlderLayoutMakesNothingOfAnotherUsersTheSpoolers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string log = MonitorWithPrinter("Repair");
    const std::string dir = Folder("Repair");
    const std::string root = w32test::MachineRoot(), spool = root + "/spool", jobs = spool + "/jobs";
    // A job of before that waits, with its data as an older version left it (0644).
    ASSERT_TRUE(W32SpoolAddPrinter(u"RepairWaiting", u"RepairNoMonitorPort:", u"Driver"));
    const std::string spooled = dir + "/job.spl";
    std::ofstream(spooled, std::ios::binary) << Document(0);
    const DWORD waiting = W32SpoolSubmitJob(u"RepairWaiting", u"Kept", nullptr, W(spooled).c_str());
    ASSERT_NE(waiting, 0u);
    const std::string kept = jobs + "/" + std::to_string(waiting) + ".spl";
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    const ino_t older = Inode(kept);

    std::vector<std::pair<std::string, Left>> names = {{spool + "/hers.pdf", Left::kFile},
                                                       {jobs + "/hers.spl", Left::kFile}};
    for (DWORD id = waiting + 1; id <= waiting + 2; ++id)
        names.emplace_back(jobs + "/" + std::to_string(id) + ".spl", Left::kFile);
    std::vector<std::string> paths;
    for (const auto& [name, kind] : names) paths.push_back(name);
    AtEnd tidy([&] {
        for (const std::string& path : paths) ::unlink(path.c_str());
        ::chmod(spool.c_str(), 0700);
        ::chmod(jobs.c_str(), 0700);
    });
    std::unique_ptr<LeftByHer> her;
    {
        ModeForAWhile passage(root, 0711);
        ASSERT_EQ(::chmod(spool.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(jobs.c_str(), 0777), 0);
        her = std::make_unique<LeftByHer>(names, "", "");
        // Closed again as far as an older version kept them: others may read, not write.
        ASSERT_EQ(::chmod(spool.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(jobs.c_str(), 0755), 0);
    }
    ASSERT_TRUE(her->Planted()) << "she could not put everything in place";
    const std::vector<std::string> before = States(paths);

    w32host::SpoolHost host;
    ASSERT_GE(host.Start(), 1u);
    EXPECT_EQ(States(paths), before) << "a file of hers was changed or replaced";
    for (const std::string& folder : {spool, jobs}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat sb {};
            const std::string path = entry.path().string();
            if (::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid != kHer) {
                EXPECT_NE(Bytes(path), "hers\n") << path << " is a copy of hers";
            }
        }
    }
    struct stat sb {};
    ASSERT_EQ(::lstat(kept.c_str(), &sb), 0);
    EXPECT_NE(sb.st_ino, older) << "the job of before was not repaired";
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_EQ(Bytes(kept), Document(0));

    const DWORD submitted = W32SpoolSubmitJob(u"RepairPrinter", u"Doc", nullptr, W(spooled).c_str());
    EXPECT_EQ(submitted, waiting + 1) << GetLastError();
    const DWORD written = WriteDocument("RepairPrinter", "Doc", Document(1));
    EXPECT_EQ(written, waiting + 2) << GetLastError();
    EXPECT_TRUE(WaitFor([&] { return JobGone(u"RepairPrinter", submitted) && JobGone(u"RepairPrinter", written); }));
    host.Stop();
    EXPECT_EQ(her->Reached(), "0000") << "a document reached a file of hers (per name)";
    const std::string printed = Bytes(log + ".data");
    EXPECT_TRUE(printed == Document(0) + Document(1))
        << "printed " << printed.size() << " bytes, " << 2 * Document(0).size() << " expected";
    EXPECT_TRUE(DeleteJob(u"RepairWaiting", waiting));
    for (const std::string& path : paths) ::unlink(path.c_str());
    ExpectOwnersAlone(spool);
}
