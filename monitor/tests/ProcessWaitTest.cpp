// A header that asks the port to wait on a running process: the port joins only the job owner's
// registered printing application, and lets go when the job is deleted or the host stops.
#include "CDakPrintHeaderUtil.h"
#include "DocPort.h"
#include "tests/support/OwnTempFolder.h"
#include "TestNames.h"
#include "tests/support/TestUser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs for the milliseconds given, as a printing application that does not end by itself.
TEST_CHILD(idle_app) {
    Sleep(static_cast<DWORD>(std::stoul(args.at(0))));
    return 0;
}

namespace {

std::string SelfPath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

using TestSupport::TestUser;

class ProcessWait : public ::testing::Test {
protected:
    void SetUp() override {
        static int count = 0;
        const std::string stem = "wait-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        temp = TestSupport::OwnTempFolder();
        ASSERT_FALSE(temp.empty());
        fs::remove_all(temp / "QMX_Printing");
        fs::create_directories(temp / "QMX_Printing");
        printer = monitortest::Wide("Printer " + stem);
        ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"CorvaniMobile:", u"Driver"));
        ASSERT_TRUE(OpenPrinterW(printer.data(), &queue, nullptr));
        // The registered printing application is this program.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, DocFilePort::kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const fs::path app = SelfPath();
        const std::u16string dir = monitortest::Wide(app.parent_path().string());
        const std::u16string name = monitortest::Wide(app.filename().string());
        RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR)));
        RegSetValueExW(key, u"QMX_Printing_App", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    void TearDown() override {
        if (queue) ClosePrinter(queue);
        std::error_code ignored;
        fs::remove_all(temp / "QMX_Printing", ignored);
    }

    // A job whose header asks to wait on the process.
    std::string Job(const std::string& file, DWORD processId) {
        CDakPrintHeaderUtil header;
        header.SetFile(monitortest::Wide((temp / "QMX_Printing" / file).string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", processId);
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        return bytes + "%!PS\nshowpage\n";
    }

    // Runs one job to its end of document on a thread of its own; the future ends with it.
    std::future<BOOL> RunJob(DocFilePort& port, DWORD jobId, const std::string& bytes) {
        EXPECT_TRUE(port.StartDoc(printer.c_str(), jobId, 1, nullptr));
        DWORD written = 0;
        EXPECT_TRUE(port.WritePort(reinterpret_cast<LPBYTE>(const_cast<char*>(bytes.data())),
                                   static_cast<DWORD>(bytes.size()), &written));
        return std::async(std::launch::async, [&port] { return port.EndDoc(); });
    }

    fs::path temp;
    std::u16string printer;
    HANDLE queue = nullptr;
};

// Processes that are not the owner's registered application are not waited on: the end of
// document returns at once.
TEST_F(ProcessWait, OnlyTheOwnersRegisteredApplicationIsJoined) {
    PROCESS_INFORMATION other{};
    std::u16string sleeper = u"/bin/sleep 30";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, sleeper.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &other));

    TestUser user{"w32pw"};
    PROCESS_INFORMATION foreign{};
    if (user.Made()) {
        HANDLE token = nullptr;
        ASSERT_TRUE(W32OpenUserToken(user.Name().c_str(), TOKEN_ALL_ACCESS, &token));
        std::u16string line = monitortest::Wide("\"" + SelfPath() + "\" " + std::string(TestSupport::kChildSwitch) + " idle_app 30000");
        ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &si, &foreign));
        CloseHandle(token);
    }
    struct Case {
        const char* what;
        DWORD pid;
    } cases[] = {
        {"the first process of the system", 1},
        {"another program of the owner", other.dwProcessId},
        {"the application run by another user", foreign.dwProcessId},
    };
    for (const auto& c : cases) {
        if (c.pid == 0) continue;
        SCOPED_TRACE(c.what);
        const DWORD jobId = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
        DocFilePort port(u"CorvaniMobile:");
        auto ended = RunJob(port, jobId, Job(std::to_string(c.pid) + ".qmx", c.pid));
        EXPECT_EQ(ended.wait_for(3s), std::future_status::ready);
        ended.wait();
    }
    TerminateProcess(other.hProcess, 0);
    TestSupport::EndChild(other);
    if (foreign.hProcess) {
        TerminateProcess(foreign.hProcess, 0);
        TestSupport::EndChild(foreign);
    }
}

// The owner's application is joined and holds the port, until the job is deleted.
TEST_F(ProcessWait, DeletingTheJobReleasesThePort) {
    PROCESS_INFORMATION app{};
    ASSERT_TRUE(TestSupport::StartChild("idle_app", {"30000"}, &app));
    const DWORD jobId = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
    DocFilePort port(u"CorvaniMobile:");
    auto ended = RunJob(port, jobId, Job("joined.qmx", app.dwProcessId));
    EXPECT_EQ(ended.wait_for(1s), std::future_status::timeout);
    ASSERT_TRUE(SetJobW(queue, jobId, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(ended.wait_for(3s), std::future_status::ready);
    ended.wait();
    TerminateProcess(app.hProcess, 0);
    TestSupport::EndChild(app);
}

}  // namespace
