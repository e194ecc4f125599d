// A job owner who turns her job's status buffer against the spooler host. The host is the real
// program, running as root in a process of its own and serving every user's jobs; she is a second
// local account and has no access to the machine root. Whatever she does with her buffer, the host
// lives on, her job alone fails (or goes when deleted), and the next user's job prints on the same
// port. Needs root: the test makes both accounts.
#include "CDakPrintHeaderUtil.h"
#include "QueuedJob.h"
#include "TestNames.h"
#include "TestUtil.h"
#include "tests/support/TestUser.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using monitortest::Narrow;
using monitortest::ReadAll;
using monitortest::WaitFor;
using TestSupport::TestUser;
using monitortest::Wide;

namespace {

// Leaves a word for the other side: written aside, then renamed, so that it is never read half.
void Tell(const fs::path& file, const std::string& word) {
    const fs::path aside = file.string() + ".new";
    std::ofstream(aside) << word;
    fs::rename(aside, file);
}

// The end of the shared-memory file name of a named object: the name without its namespace prefix.
std::string ShmSuffix(const std::string& objectName) {
    return "k." + objectName.substr(objectName.find('\\') + 1);
}

}  // namespace

// Her own copy of the registered printing application. Arguments: what she does, her status
// buffer's name and size, and a folder where she and the test leave each other word. She makes
// the buffer, writes her process id into "pid", and then
//   shrink: once "go" appears, cuts the buffer's shared-memory file down to one page and ends;
//   hold:   holds the buffer's lock, never letting go, until she is killed;
//   idle:   never ends and never writes a status, until she is killed.
TEST_CHILD(hostile_owner) {
    const std::string mode = args.at(0);
    const std::string name = args.at(1);
    const DWORD size = static_cast<DWORD>(std::stoul(args.at(2)));
    const fs::path folder = args.at(3);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, Wide(name).c_str());
    if (!mapping) return 10;
    if (mode == "hold" && !CreateMutexW(nullptr, TRUE, Wide(name + "-Mtx").c_str())) return 11;
    Tell(folder / "pid", std::to_string(::getpid()));
    if (mode == "hold" || mode == "idle") {
        for (;;) ::pause();
    }
    if (!WaitFor([&] { return fs::exists(folder / "go"); }, 60000)) return 12;
    // Her buffer's file, found as anybody finds it: by listing the shared-memory folder.
    const std::string suffix = ShmSuffix(name);
    int cut = 0;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
        const std::string file = entry.path().filename().string();
        struct stat st {};
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            ::stat(entry.path().c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
            if (::truncate(entry.path().c_str(), 4096) == 0) ++cut;
        }
    }
    return cut == 1 ? 0 : 13;
}

namespace {

class HostileOwner : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users";
        ASSERT_TRUE(her.Made() && other.Made()) << "useradd failed";

        ASSERT_NO_FATAL_FAILURE(monitortest::AddMonitorPrinter(Wide(MONITOR_MODULE), kPort, kPrinter, &queue));

        // The registered printing application is this program: she runs her own copy of it.
        const fs::path app = TestSupport::SelfPath();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [value, text] : {std::pair{u"InstallDir", Wide(app.parent_path().string())},
                                          std::pair{u"QMX_Printing_App", Wide(app.filename().string())}}) {
            RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
        }
        RegCloseKey(key);

        herWork = WorkFolder(her);
        otherWork = WorkFolder(other);
        ASSERT_FALSE(herWork.empty() || otherWork.empty());
        const char* tmp = std::getenv("TMPDIR");
        scratch = fs::path(tmp ? tmp : "/tmp") / TestSupport::UniqueName("hostile");
        fs::create_directories(scratch);
        // Her word with the test goes through a folder of hers outside the machine root.
        char words[] = "/tmp/w32hostile.XXXXXX";
        ASSERT_NE(::mkdtemp(words), nullptr);
        control = words;
        ASSERT_EQ(::chown(control.c_str(), her.Uid(), her.Gid()), 0);

        ASSERT_TRUE(StartHost());
    }

    bool StartHost() {
        const std::string spoold = W32_SPOOLD;
        char* argv[] = {const_cast<char*>(spoold.c_str()), nullptr};
        return ::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ) == 0;
    }

    void TearDown() override {
        if (herApp > 0) ::kill(herApp, SIGKILL);
        if (runuser > 0) ::waitpid(runuser, nullptr, 0);
        if (host > 0) {
            ::kill(host, SIGTERM);
            if (!WaitFor([&] { return ::waitpid(host, nullptr, WNOHANG) == host; })) {
                ::kill(host, SIGKILL);
                ::waitpid(host, nullptr, 0);
            }
        }
        if (queue) ClosePrinter(queue);
        std::error_code ignored;
        for (const fs::path& folder : {control, scratch, herWork, otherWork}) {
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
    }

    // The user's working folder inside the temporary folder the port gives a job of that user.
    static fs::path WorkFolder(const TestUser& user) {
        HANDLE token = nullptr;
        if (!W32OpenUserToken(user.Name().c_str(), TOKEN_ALL_ACCESS, &token)) return {};
        WCHAR buffer[MAX_PATH + 1] = {};
        DWORD length = 0;
        if (ImpersonateLoggedOnUser(token)) {
            length = GetTempPathW(MAX_PATH + 1, buffer);
            RevertToSelf();
        }
        CloseHandle(token);
        std::string temp;
        for (DWORD i = 0; i < length && i <= MAX_PATH; ++i) temp += static_cast<char>(buffer[i]);
        if (temp.empty()) return {};
        const fs::path work = fs::path(temp) / "QMX_Printing";
        fs::create_directories(work);
        if (::chown(work.c_str(), user.Uid(), user.Gid()) != 0 || ::chmod(work.c_str(), 0700) != 0) return {};
        return work;
    }

    // Starts her application as her (runuser) and waits until it tells its process id.
    ::testing::AssertionResult StartHerApp(const std::string& mode, const std::string& buffer, DWORD size) {
        const std::string self = TestSupport::SelfPath();
        const std::string sizeText = std::to_string(size);
        const std::string folder = control.string();
        std::vector<const char*> argv = {"runuser",       "-u",          her.Login().c_str(),    "--",
                                         self.c_str(),    TestSupport::kChildSwitch, "hostile_owner", mode.c_str(),
                                         buffer.c_str(), sizeText.c_str(), folder.c_str(),        nullptr};
        if (::posix_spawnp(&runuser, "runuser", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
            return ::testing::AssertionFailure() << "runuser did not start";
        }
        if (!WaitFor([&] { return fs::exists(control / "pid") || ::waitpid(runuser, nullptr, WNOHANG) == runuser; })) {
            return ::testing::AssertionFailure() << "her application did not start";
        }
        herApp = static_cast<pid_t>(std::atoi(ReadAll(control / "pid").c_str()));
        if (herApp <= 0) return ::testing::AssertionFailure() << "her application ended at its start";
        return ::testing::AssertionSuccess();
    }

    // Her job: it joins her running application and names her buffer as its status buffer.
    std::string HerJob(const std::string& buffer, DWORD size) {
        CDakPrintHeaderUtil header;
        header.SetFile(Wide((herWork / "job.qmx").string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", static_cast<DWORD>(herApp));
        header.SetValue(u"%%QMXEvtStatusReady", Wide(buffer).c_str());
        header.SetValue(u"%%QMXStatusSize", Wide(std::to_string(size)).c_str());
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        return bytes + "%!PS\nshowpage\n";
    }

    DWORD Submit(const TestUser& user, const std::string& bytes) {
        static int count = 0;
        const fs::path spooled = scratch / ("job" + std::to_string(++count) + ".spl");
        std::ofstream(spooled, std::ios::binary) << bytes;
        return W32SpoolSubmitJob(kPrinter, u"Document", user.Name().c_str(), Wide(spooled.string()).c_str());
    }

    // The job's status word and text; false once it has left the queue.
    bool Job(DWORD id, DWORD* status = nullptr, std::u16string* text = nullptr) {
        std::vector<BYTE> buffer;
        if (!monitortest::ReadJob1(queue, id, &buffer)) return false;
        const auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
        if (status) *status = info->Status;
        if (text) *text = info->pStatus ? info->pStatus : u"";
        return true;
    }

    // Whether the host still runs; once it has ended, hostEnd tells how.
    bool HostAlive() {
        int how = 0;
        if (host > 0 && ::waitpid(host, &how, WNOHANG) == host) {
            host = -1;
            hostEnd = WIFSIGNALED(how) ? "killed by signal " + std::to_string(WTERMSIG(how))
                                       : "ended with " + std::to_string(WEXITSTATUS(how));
        }
        return host > 0;
    }

    // Whether the host has mapped a shared-memory file whose name ends so, in a region of at
    // least that many bytes.
    bool HostMaps(const std::string& suffix, size_t bytes) {
        std::ifstream maps("/proc/" + std::to_string(host) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            unsigned long long start = 0, end = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2 || end - start < bytes) continue;
            if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }

    // Another user's job prints on the port after hers.
    void ExpectTheNextJobPrints() {
        CDakPrintHeaderUtil header;
        const fs::path file = otherWork / "next.qmx";
        header.SetFile(Wide(file.string()).c_str());
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        bytes += "%!PS\n0 0 moveto showpage\n";
        const DWORD id = Submit(other, bytes);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(WaitFor([&] { return !Job(id); })) << "the next user's job did not print";
        EXPECT_EQ(ReadAll(file), bytes);
    }

    // Her job waits on her (waited: the shared-memory name of what the port maps once it waits)
    // when the host is stopped. Her application has the job by then: the host ends without
    // waiting for the port, and her job is left to her application, not sent again; the next
    // host follows it, and deleting it takes it out of the queue.
    void ExpectStoppingTheHostFreesThePort(const std::string& mode, const std::string& buffer,
                                           const std::string& waited) {
        ASSERT_TRUE(StartHerApp(mode, buffer, 4096));
        const std::string bytes = HerJob(buffer, 4096);
        const DWORD id = Submit(her, bytes);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(WaitFor([&] { return HostMaps(ShmSuffix(waited), 1); })) << "the port never waited on her";
        ASSERT_EQ(::kill(host, SIGTERM), 0);
        ASSERT_TRUE(WaitFor([&] { return !HostAlive(); })) << "the spooler host did not stop";
        EXPECT_EQ(hostEnd, "ended with 0");

        DWORD status = 0;
        std::u16string text;
        ASSERT_TRUE(Job(id, &status, &text)) << "her job was lost";
        const DWORD kept = JOB_STATUS_RESTART | JOB_STATUS_PRINTING | JOB_STATUS_ERROR | JOB_STATUS_DELETING;
        EXPECT_EQ(status & kept, JOB_STATUS_PRINTING) << "her job was not left to her application: " << Narrow(text);

        ASSERT_TRUE(StartHost());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(Job(id, &status, &text));
        EXPECT_EQ(status & kept, JOB_STATUS_PRINTING) << "her job was sent again: " << Narrow(text);
        // The queue outlives the case: her job goes with it, so that the next case's job is not
        // queued behind it.
        ASSERT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
        EXPECT_TRUE(WaitFor([&] { return !Job(id); })) << "her restarted job did not go once deleted";
    }

    static std::string BufferName() {
        static int count = 0;
        return "Global\\w32ho" + std::to_string(::getpid()) + "x" + std::to_string(++count);
    }

    static constexpr const WCHAR* kPort = u"HostilePort:";
    static constexpr const WCHAR* kPrinter = u"Hostile";
    TestUser her{"w32her"};
    TestUser other{"w32oth"};
    HANDLE queue = nullptr;
    fs::path herWork, otherWork, scratch, control;
    pid_t host = -1;
    std::string hostEnd;
    pid_t runuser = -1;
    pid_t herApp = -1;
};

// She makes a 16 MiB buffer, has the port map all of it, then cuts its file to one page and ends
// her application, so that the port's last look at her status reads pages that are gone.
TEST_F(HostileOwner, AStatusBufferShrunkUnderThePortFailsHerJobAlone) {
    const std::string buffer = BufferName();
    const DWORD size = 16u << 20;
    ASSERT_TRUE(StartHerApp("shrink", buffer, size));
    const DWORD id = Submit(her, HerJob(buffer, size));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return HostMaps(ShmSuffix(buffer), size); })) << "the port never mapped her buffer";
    Tell(control / "go", "go");

    DWORD status = 0;
    std::u16string text;
    const bool settled =
        WaitFor([&] { return !HostAlive() || (Job(id, &status, &text) && (status & JOB_STATUS_ERROR)); });
    ASSERT_TRUE(HostAlive()) << "the spooler host died: " << hostEnd;
    ASSERT_TRUE(settled) << "her job did not end in error: status " << status;
    EXPECT_NE(Narrow(text).find("status buffer"), std::string::npos) << Narrow(text);
    EXPECT_TRUE(WaitFor([&] { return Job(id, &status) && !(status & JOB_STATUS_PRINTING); }));
    ExpectTheNextJobPrints();
    EXPECT_TRUE(HostAlive()) << hostEnd;
}

// She holds her buffer's lock and never lets go: the port waits on it, and deleting her job frees
// the port within a second.
TEST_F(HostileOwner, DeletingHerJobFreesAPortWaitingOnHerLock) {
    const std::string buffer = BufferName();
    ASSERT_TRUE(StartHerApp("hold", buffer, 4096));
    const DWORD id = Submit(her, HerJob(buffer, 4096));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return HostMaps(ShmSuffix(buffer + "-Mtx"), 1); })) << "the port never opened her lock";
    ASSERT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_TRUE(WaitFor([&] { return !Job(id); }, 1000)) << "the port still held her deleted job after a second";
    ExpectTheNextJobPrints();
    EXPECT_TRUE(HostAlive()) << hostEnd;
}

// Stopping the host frees a port waiting on her application, which never ends, and a port waiting
// on her lock, which she never lets go.
TEST_F(HostileOwner, StoppingTheHostFreesAPortWaitingOnHerApplication) {
    const std::string buffer = BufferName();
    ExpectStoppingTheHostFreesThePort("idle", buffer, buffer);
}

TEST_F(HostileOwner, StoppingTheHostFreesAPortWaitingOnHerLock) {
    const std::string buffer = BufferName();
    ExpectStoppingTheHostFreesThePort("hold", buffer, buffer + "-Mtx");
}

}  // namespace
