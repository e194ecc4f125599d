// A job owner who turns her job's status buffer against the spooler host. The host is the real
// program, running as root in a process of its own and serving every user's jobs; she is a second
// local account and has no access to the machine root. Whatever she does with her buffer (cut its
// file, write over the words of its lock's page, hold it, flood its event), the host lives on, her
// job alone fails (or goes when deleted), and the next user's job prints on the same port. Nor can
// she take the names of another user's job. Needs root: the test makes the accounts.
#include "CDakPrintHeaderUtil.h"
#include "QueuedJob.h"
#include "TestNames.h"
#include "TestUtil.h"
#include "tests/support/SmallShm.h"
#include "tests/support/TestUser.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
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

// The end of the file name of a named object: the name without its namespace prefix.
std::string ShmSuffix(const std::string& objectName) {
    return "k." + objectName.substr(objectName.find('\\') + 1);
}

// The file of one of the calling user's named objects, found as any process of hers finds it: in
// her object folder, which the process that started her told her.
std::string OwnObjectFile(const std::string& objectName) {
    const char* base = std::getenv("W32_OBJECTS");
    return base ? std::string(base) + "/" + std::to_string(::geteuid()) + "/" + ShmSuffix(objectName) : "";
}

// Her object folder's lock file, which her processes and root's, acting for her, take while they
// make, open or remove her objects.
std::string OwnFolderLock() {
    const char* base = std::getenv("W32_OBJECTS");
    return base ? std::string(base) + "/" + std::to_string(::geteuid()) + "/.lock" : "";
}

// The words at the start of an object's page, as any owner who looks at them finds them laid out.
struct Page {
    uint32_t magic, kind;
    uint64_t order;
    uint32_t seq, sleepers;
    struct {
        uint32_t word, tid;
        int32_t pid;
        uint32_t reserved;
        uint64_t start;
    } lock;
    uint32_t manualReset, signalled;
    int32_t count, maximum;
    uint64_t ownerToken;
    int32_t ownerPid, ownerTid;
    uint64_t ownerStart, ownerThreadStart;
    uint32_t recursion, abandoned;
};

// The page of words of one of her objects, mapped as she can map it; null when it cannot be.
Page* OwnPage(const std::string& objectName) {
    const int fd = ::open(OwnObjectFile(objectName).c_str(), O_RDWR);
    if (fd < 0) return nullptr;
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return page == MAP_FAILED ? nullptr : static_cast<Page*>(page);
}

// Writes over the words that name who holds a lock and who owns a mutex: a thread that is alive
// for ever (init's), under a token nobody has.
void ClaimForInit(Page* st) {
    __atomic_store_n(&st->ownerToken, 0x5eed5eed5eed5eedull, __ATOMIC_RELAXED);
    __atomic_store_n(&st->ownerPid, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&st->ownerTid, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&st->ownerStart, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&st->ownerThreadStart, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&st->lock.tid, 0x41414141u, __ATOMIC_RELAXED);
    __atomic_store_n(&st->lock.pid, 0x41414141, __ATOMIC_RELAXED);
    __atomic_store_n(&st->lock.start, 0x4141414141414141ull, __ATOMIC_RELAXED);
}

}  // namespace

// Her own copy of the registered printing application. Arguments: what she does, her status
// buffer's name and size, and a folder where she and the test leave each other word. She makes
// the buffer, writes her process id into "pid", and then
//   shrink:  once "go" appears, cuts the buffer's file down to one page and ends;
//   hold:    holds the buffer's lock, never letting go, until she is killed;
//   idle:    never ends and never writes a status, until she is killed;
//   owner:   writes over the owner words of the buffer's lock, naming a thread that never ends;
//   garbage: writes garbage over the lock word of the buffer's lock;
//   rewrite: waits until the host holds the buffer's lock and then writes over the words that
//            record who holds it, setting the buffer's event now and then to make the host take it;
//   flood:   sets the buffer's event as fast as she can, until she is killed;
//   lockswap: puts the file named in "victim" (somebody else's, open to all) in place of her
//            object folder's lock file, as a second name of it, until she is killed;
//   folderhold: holds her object folder's lock for 20 seconds or until "go" appears, then lets
//            go and leaves "released", and lives until she is killed;
//   plain:   (another user's application) lives until "go" appears, then ends;
//   fill:    in place of a buffer, fills the test's own small /dev/shm with the file named, and
//            keeps it until she is killed;
//   bare:    (another user's application) makes nothing, and lives until "go" appears.
TEST_CHILD(hostile_owner) {
    const std::string mode = args.at(0);
    const std::string name = args.at(1);
    const DWORD size = static_cast<DWORD>(std::stoul(args.at(2)));
    const fs::path folder = args.at(3);
    if (mode == "fill" || mode == "bare") {
        if (mode == "fill" && !TestSupport::FillSmallShm(name)) return 16;
        Tell(folder / "pid", std::to_string(::getpid()));
        if (mode == "fill") {
            for (;;) ::pause();
        }
        return WaitFor([&] { return fs::exists(folder / "go"); }, 60000) ? 0 : 12;
    }
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, Wide(name).c_str());
    if (!mapping) return 10;
    HANDLE lock = nullptr;
    if (mode != "shrink" && mode != "idle") {
        lock = CreateMutexW(nullptr, mode == "hold", Wide(name + "-Mtx").c_str());
        if (!lock) return 11;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, Wide(name + "-Evt").c_str());
    if (!event) return 14;
    Page* page = nullptr;
    if (mode == "owner" || mode == "garbage" || mode == "rewrite") {
        page = OwnPage(name + "-Mtx");
        if (!page) return 15;
    }
    if (mode == "lockswap") {
        std::string victim;
        std::getline(std::ifstream(folder / "victim"), victim);
        const std::string lock = OwnFolderLock();
        if (victim.empty() || ::unlink(lock.c_str()) != 0 || ::link(victim.c_str(), lock.c_str()) != 0) return 16;
    }
    int folderLock = -1;
    if (mode == "folderhold") {
        folderLock = ::open(OwnFolderLock().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (folderLock < 0 || ::flock(folderLock, LOCK_EX) != 0) return 17;
    }
    if (mode == "owner") ClaimForInit(page);
    if (mode == "garbage") __atomic_store_n(&page->lock.word, 0xfffffff7u, __ATOMIC_RELAXED);
    Tell(folder / "pid", std::to_string(::getpid()));
    if (mode == "rewrite") {
        for (unsigned long spin = 0;; ++spin) {
            const int32_t owner = __atomic_load_n(&page->ownerPid, __ATOMIC_RELAXED);
            if (owner != 0 && owner != ::getpid() && owner != 1) {
                ClaimForInit(page);
            } else if (spin % 100000 == 0) {
                SetEvent(event);
            }
        }
    }
    if (mode == "flood") {
        for (;;) SetEvent(event);
    }
    if (mode == "folderhold") {
        WaitFor([&] { return fs::exists(folder / "go"); }, 20000);
        ::close(folderLock);
        Tell(folder / "released", "released");
    }
    if (mode == "hold" || mode == "idle" || mode == "owner" || mode == "garbage" || mode == "lockswap" ||
        mode == "folderhold") {
        for (;;) ::pause();
    }
    if (mode == "plain") return WaitFor([&] { return fs::exists(folder / "go"); }, 60000) ? 0 : 12;
    if (!WaitFor([&] { return fs::exists(folder / "go"); }, 60000)) return 12;
    return ::truncate(OwnObjectFile(name).c_str(), 4096) == 0 ? 0 : 13;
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
        // Her word with the test goes through a folder of hers outside the machine root; the
        // other user's, through one of his.
        for (auto [folder, user] : {std::pair{&control, &her}, std::pair{&otherControl, &other}}) {
            char words[] = "/tmp/w32hostile.XXXXXX";
            ASSERT_NE(::mkdtemp(words), nullptr);
            *folder = words;
            ASSERT_EQ(::chown(words, user->Uid(), user->Gid()), 0);
        }

        ASSERT_TRUE(StartHost());
    }

    bool StartHost() {
        const std::string spoold = W32_SPOOLD;
        char* argv[] = {const_cast<char*>(spoold.c_str()), nullptr};
        return ::posix_spawn(&host, spoold.c_str(), nullptr, nullptr, argv, environ) == 0;
    }

    void TearDown() override {
        EndApp(&herApp);
        EndApp(&otherApp);
        if (host > 0) {
            ::kill(host, SIGTERM);
            if (!WaitFor([&] { return ::waitpid(host, nullptr, WNOHANG) == host; })) {
                ::kill(host, SIGKILL);
                ::waitpid(host, nullptr, 0);
            }
        }
        if (queue) ClosePrinter(queue);
        for (HANDLE extra : herQueues) ClosePrinter(extra);
        std::error_code ignored;
        for (const fs::path& folder : {control, otherControl, scratch, herWork, otherWork}) {
            if (!folder.empty()) fs::remove_all(folder, ignored);
        }
        if (!victim.empty()) fs::remove(victim, ignored);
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

    // Starts a copy of the application as the user, as the system starts a process for a user,
    // and waits until it tells its process id.
    ::testing::AssertionResult StartApp(const TestUser& user, const fs::path& words, const std::string& mode,
                                        const std::string& buffer, DWORD size, PROCESS_INFORMATION* app) {
        HANDLE token = nullptr;
        if (!W32OpenUserToken(user.Name().c_str(), TOKEN_ALL_ACCESS, &token)) {
            return ::testing::AssertionFailure() << "no token for " << user.Login();
        }
        std::u16string line = Wide("\"" + TestSupport::SelfPath() + "\" " + TestSupport::kChildSwitch +
                                   " hostile_owner " + mode + " \"" + buffer + "\" " + std::to_string(size) + " \"" +
                                   words.string() + "\"");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const BOOL started = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                                  nullptr, &startup, app);
        CloseHandle(token);
        if (!started) return ::testing::AssertionFailure() << "the application did not start: " << GetLastError();
        const auto told = [&] {
            return fs::exists(words / "pid") || WaitForSingleObject(app->hProcess, 0) == WAIT_OBJECT_0;
        };
        if (!WaitFor(told)) {
            return ::testing::AssertionFailure() << "the application did not start";
        }
        if (!fs::exists(words / "pid")) {
            DWORD code = 0;
            GetExitCodeProcess(app->hProcess, &code);
            return ::testing::AssertionFailure() << "the application ended at its start with " << code;
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StartHerApp(const std::string& mode, const std::string& buffer, DWORD size) {
        fs::remove(control / "pid");
        fs::remove(control / "go");
        auto started = StartApp(her, control, mode, buffer, size, &herApp);
        return started;
    }

    static void EndApp(PROCESS_INFORMATION* app) {
        if (!app->hProcess) return;
        TerminateProcess(app->hProcess, 9);
        TestSupport::EndChild(*app);
        *app = PROCESS_INFORMATION{};
    }

    // Her job: it joins her running application and names her buffer as its status buffer, and
    // its file-ready event when asked to; its job file is `file` in her working folder.
    std::string HerJob(const std::string& buffer, DWORD size, const std::string& file = "job.qmx",
                       bool fileReady = false) {
        CDakPrintHeaderUtil header;
        header.SetFile(Wide((herWork / file).string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", herApp.dwProcessId);
        header.SetValue(u"%%QMXEvtStatusReady", Wide(buffer).c_str());
        if (fileReady) header.SetValue(u"%%QMXEvtFileReady", Wide(buffer + "-Rdy").c_str());
        header.SetValue(u"%%QMXStatusSize", Wide(std::to_string(size)).c_str());
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        return bytes + "%!PS\nshowpage\n";
    }

    DWORD Submit(const TestUser& user, const std::string& bytes, const std::u16string& printer = kPrinter) {
        static int count = 0;
        const fs::path spooled = scratch / ("job" + std::to_string(++count) + ".spl");
        std::ofstream(spooled, std::ios::binary) << bytes;
        return W32SpoolSubmitJob(printer.c_str(), u"Document", user.Name().c_str(), Wide(spooled.string()).c_str());
    }

    // The job's status word and text, in `on` (the fixture's queue when null); false once it has
    // left the queue.
    bool Job(DWORD id, DWORD* status = nullptr, std::u16string* text = nullptr, HANDLE on = nullptr) {
        std::vector<BYTE> buffer;
        if (!monitortest::ReadJob1(on ? on : queue, id, &buffer)) return false;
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

    // Whether the host has the file at `path` open.
    bool HostOpens(const fs::path& path) {
        std::error_code none;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(host) + "/fd", none)) {
            std::error_code gone;
            if (fs::read_symlink(entry.path(), gone) == path) return true;
        }
        return false;
    }

    // The lock file of her object folder, as root finds it.
    fs::path HerFolderLock() const {
        // The machine root's object folders are made with the first object of any of its users.
        if (HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, u"hostile-probe")) CloseHandle(probe);
        std::error_code none;
        const fs::path base = fs::read_symlink(fs::path(std::getenv("W32_ROOT")) / "objects", none);
        return base.empty() ? fs::path() : base / std::to_string(her.Uid()) / ".lock";
    }

    // Another user's job that names a status buffer and a file-ready event, which his application
    // makes: the host makes and opens his objects, prints the job, and lets it go once his
    // application ends.
    void ExpectHisJobWithNamedObjectsPrints(const std::string& buffer) {
        fs::remove(otherControl / "pid");
        fs::remove(otherControl / "go");
        ASSERT_TRUE(StartApp(other, otherControl, "plain", buffer, 4096, &otherApp));
        CDakPrintHeaderUtil header;
        const fs::path file = otherWork / "job.qmx";
        fs::remove(file);
        header.SetFile(Wide(file.string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", otherApp.dwProcessId);
        header.SetValue(u"%%QMXEvtStatusReady", Wide(buffer).c_str());
        header.SetValue(u"%%QMXEvtFileReady", Wide(buffer + "-Rdy").c_str());
        header.SetValue(u"%%QMXStatusSize", u"4096");
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        bytes += "%!PS\nshowpage\n";
        const DWORD id = Submit(other, bytes);
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(WaitFor([&] { return ReadAll(file) == bytes; })) << "his job was not printed";
        Tell(otherControl / "go", "go");
        DWORD status = 0;
        std::u16string text;
        EXPECT_TRUE(WaitFor([&] { return !Job(id, &status, &text) || (status & JOB_STATUS_ERROR); }));
        EXPECT_FALSE(Job(id, &status, &text)) << "his job stayed: " << Narrow(text);
        EXPECT_EQ(TestSupport::EndChild(otherApp), 0u);
        otherApp = PROCESS_INFORMATION{};
    }

    // Another user's job prints on the port after hers.
    void ExpectTheNextJobPrints() {
        CDakPrintHeaderUtil header;
        const fs::path file = otherWork / "next.qmx";
        fs::remove(file);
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

    // Her job ends in error, saying what was wrong with her status buffer, the host lives on, and
    // the next user's job prints once her application is gone.
    void ExpectHerJobFailsAlone(DWORD id) {
        DWORD status = 0;
        std::u16string text;
        const bool settled =
            WaitFor([&] { return !HostAlive() || (Job(id, &status, &text) && (status & JOB_STATUS_ERROR)); }, 30000);
        ASSERT_TRUE(HostAlive()) << "the spooler host died: " << hostEnd;
        ASSERT_TRUE(settled) << "her job did not end in error: status " << status;
        EXPECT_NE(Narrow(text).find("status buffer"), std::string::npos) << Narrow(text);
        EXPECT_TRUE(WaitFor([&] { return Job(id, &status) && !(status & JOB_STATUS_PRINTING); }));
        EndApp(&herApp);
        ASSERT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
        EXPECT_TRUE(WaitFor([&] { return !Job(id); }));
        ExpectTheNextJobPrints();
        EXPECT_TRUE(HostAlive()) << hostEnd;
    }

    // The CPU time the host has used so far, in seconds.
    double HostCpuSeconds() {
        std::ifstream stat("/proc/" + std::to_string(host) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        if (end == std::string::npos) return -1;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Fields 3 onwards: utime and stime are the 14th and 15th.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) user = std::stoull(field);
            if (n == 15) system = std::stoull(field);
        }
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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
    PROCESS_INFORMATION herApp{};
    PROCESS_INFORMATION otherApp{};
    fs::path otherControl;
    std::vector<HANDLE> herQueues;  // printers of hers besides the fixture's
    fs::path victim;                // a file of somebody else's she links in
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

// She writes over the words of her buffer lock's page, as any owner of an object can: the words
// that name its owner, the lock word itself, and the words that record who holds it while the
// host holds it. Each time, the host lives on and her job alone fails, saying why.
TEST_F(HostileOwner, WordsWrittenOverInHerLockFailHerJobAlone) {
    struct Case {
        const char* mode;
        DWORD size;
    } cases[] = {
        {"owner", 4096},
        {"garbage", 4096},
        // A large buffer, so that the host holds her lock while it copies it.
        {"rewrite", 16u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(herWork / "job.qmx");
        const std::string buffer = BufferName();
        ASSERT_TRUE(StartHerApp(c.mode, buffer, c.size));
        const DWORD id = Submit(her, HerJob(buffer, c.size));
        ASSERT_NE(id, 0u);
        ExpectHerJobFailsAlone(id);
    }
}

// She sets her buffer's event as fast as she can for ten seconds: the host reads her status at
// a bounded rate and uses well under half a core meanwhile.
TEST_F(HostileOwner, HerEventSetWithoutPauseCostsTheHostABoundedShare) {
    const std::string buffer = BufferName();
    ASSERT_TRUE(StartHerApp("flood", buffer, 4096));
    const DWORD id = Submit(her, HerJob(buffer, 4096));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return HostMaps(ShmSuffix(buffer + "-Evt"), 1); })) << "the port never opened her event";
    const double before = HostCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = HostCpuSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(HostAlive()) << hostEnd;
    EXPECT_LT(used, wall / 2) << "the host used " << used << " s of CPU in " << wall << " s";
    EndApp(&herApp);
    EXPECT_TRUE(WaitFor([&] { return !Job(id); })) << "her job did not end with her application";
    ExpectTheNextJobPrints();
}

// She puts another user's file, or root's, that is open to all in place of her object folder's
// lock file, as a second name of it. The host, making her status buffer's objects for her job,
// refuses that lock: her job alone fails, and the file keeps its owner and mode.
TEST_F(HostileOwner, AFileLinkedInAsHerFoldersLockIsLeftAlone) {
    const fs::path lock = HerFolderLock();
    ASSERT_FALSE(lock.empty());
    for (bool rootsFile : {false, true}) {
        SCOPED_TRACE(rootsFile ? "root's file" : "another user's file");
        // Beside the object folders: a second name stays on the file's own file system.
        victim = lock.parent_path().parent_path().parent_path() / TestSupport::UniqueName("w32victim");
        const int fd = ::open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << victim;
        ::close(fd);
        const uid_t owner = rootsFile ? 0 : other.Uid();
        ASSERT_EQ(::chown(victim.c_str(), owner, rootsFile ? 0 : other.Gid()), 0);
        ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
        Tell(control / "victim", victim.string());

        fs::remove(herWork / "job.qmx");
        const std::string buffer = BufferName();
        ASSERT_TRUE(StartHerApp("lockswap", buffer, 4096));
        const DWORD id = Submit(her, HerJob(buffer, 4096));
        ASSERT_NE(id, 0u);
        ExpectHerJobFailsAlone(id);
        EndApp(&herApp);
        struct stat st {};
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner) << "the host gave her a file it did not make";
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        // Her folder put right: her next object makes her a lock file of her own.
        fs::remove(lock);
        fs::remove(victim);
    }
}

// She holds her object folder's lock for 20 seconds while the host waits on it for her jobs on
// five ports of hers. Another user's job on another port, whose status buffer and file-ready
// event the host makes and opens, prints before she lets go: she holds up her own objects alone.
TEST_F(HostileOwner, HerHeldFolderLockHoldsUpNoOtherUsersJob) {
    const fs::path lock = HerFolderLock();
    ASSERT_FALSE(lock.empty());
    std::vector<std::u16string> printers;
    for (int i = 1; i <= 5; ++i) {
        printers.push_back(u"HostileHer" + Wide(std::to_string(i)));
        const std::u16string port = printers.back() + u":";
        HANDLE q = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            monitortest::AddMonitorPrinter(Wide(MONITOR_MODULE), port.c_str(), printers.back().c_str(), &q));
        herQueues.push_back(q);
    }
    const std::string buffer = BufferName();
    ASSERT_TRUE(StartHerApp("folderhold", buffer, 4096));
    std::vector<DWORD> ids;
    for (size_t i = 0; i < printers.size(); ++i) {
        fs::remove(herWork / ("job" + std::to_string(i) + ".qmx"));
        ids.push_back(Submit(her, HerJob(buffer, 4096, "job" + std::to_string(i) + ".qmx", true), printers[i]));
        ASSERT_NE(ids.back(), 0u);
    }
    ASSERT_TRUE(WaitFor([&] { return HostOpens(lock); })) << "the host never waited on her lock";

    ASSERT_NO_FATAL_FAILURE(ExpectHisJobWithNamedObjectsPrints(BufferName()));
    EXPECT_FALSE(fs::exists(control / "released")) << "his job waited until she let go of her lock";

    Tell(control / "go", "go");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(control / "released"); }));
    // Her jobs go with the queues: some may have failed, some may wait on her application.
    for (size_t i = 0; i < ids.size(); ++i) SetJobW(herQueues[i], ids[i], 0, nullptr, JOB_CONTROL_DELETE);
    EndApp(&herApp);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(WaitFor([&] { return !Job(ids[i], nullptr, nullptr, herQueues[i]); }));
    }
    EXPECT_TRUE(HostAlive()) << hostEnd;
}

// She puts an empty file of hers, or a link, under each name of another user's job where names
// of a machine root could once be computed (the shared-memory folder), and tries the same in his
// object folder. His job still makes its names and prints.
TEST_F(HostileOwner, AnotherUsersNamesCannotBeTaken) {
    const std::string root = std::getenv("W32_ROOT");
    uint64_t hash = 1469598103934665603ull;  // the machine root's naming hash (internal.h)
    for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "w32-%016llx-", static_cast<unsigned long long>(hash));
    // The machine root's object folder, as root finds it (empty where there is none).
    std::error_code none;
    const std::string base = fs::read_symlink(root + "/objects", none).string();
    for (const char* suffix : {"", "-Mtx", "-Evt", "-Rdy"}) {
        for (bool link : {false, true}) {
            SCOPED_TRACE(std::string("his buffer") + suffix + (link ? ", a link" : ", an empty file"));
            const std::string buffer = BufferName();
            const std::string name = ShmSuffix(buffer + suffix);
            std::vector<std::string> places = {"/dev/shm/" + std::string(prefix) + name};
            if (!base.empty()) places.push_back(base + "/" + std::to_string(other.Uid()) + "/" + name);
            for (const std::string& place : places) {
                const pid_t squatter = ::fork();
                if (squatter == 0) {
                    if (::setgroups(0, nullptr) != 0 || ::setresgid(her.Gid(), her.Gid(), her.Gid()) != 0 ||
                        ::setresuid(her.Uid(), her.Uid(), her.Uid()) != 0)
                        ::_exit(2);
                    const int fd = link ? -1 : ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    const bool put = link ? ::symlink("/dev/null", place.c_str()) == 0 : fd >= 0;
                    ::_exit(put ? 0 : 1);
                }
                int how = 0;
                ASSERT_EQ(::waitpid(squatter, &how, 0), squatter);
                ASSERT_TRUE(WIFEXITED(how));
                // In his object folder she can put nothing at all.
                if (!base.empty() && place.rfind(base, 0) == 0) {
                    EXPECT_EQ(WEXITSTATUS(how), 1) << "she put something in " << place;
                }
            }

            ASSERT_NO_FATAL_FAILURE(ExpectHisJobWithNamedObjectsPrints(buffer));
            ::unlink(("/dev/shm/" + std::string(prefix) + name).c_str());
        }
    }
    EXPECT_TRUE(HostAlive()) << hostEnd;
}

// The row on a full shared-memory folder runs again on a small /dev/shm of its own
// (tests/support/SmallShm.h): the printer, the registered application and the host are made only
// in that run.
class HostileOwnerOnSmallShm : public HostileOwner {
protected:
    void SetUp() override {
        if (TestSupport::InSmallShm()) HostileOwner::SetUp();
    }
    void TearDown() override {
        HostileOwner::TearDown();
        if (!fill.empty()) ::unlink(fill.c_str());
    }

    // His job: it joins his running application and names a status buffer of that size.
    std::string HisJob(const std::string& buffer, DWORD size) {
        CDakPrintHeaderUtil header;
        header.SetFile(Wide((otherWork / "job.qmx").string()).c_str());
        header.SetProcessWait(true);
        header.SetHexValue(u"%%QMXProcessID", otherApp.dwProcessId);
        header.SetValue(u"%%QMXEvtStatusReady", Wide(buffer).c_str());
        header.SetValue(u"%%QMXStatusSize", Wide(std::to_string(size)).c_str());
        std::string bytes(header.Write(nullptr, 0), '\0');
        header.Write(bytes.data(), static_cast<DWORD>(bytes.size()));
        bytes.pop_back();
        return bytes + "%!PS\nshowpage\n";
    }

    std::string fill;
};

// She fills the shared-memory folder. The port, acting for another user, then cannot make his
// job's 64 KiB status buffer: his job fails at once, saying why, instead of running with a buffer
// whose pages reach no one. The host lives on, and once she is gone his next job prints.
TEST_F(HostileOwnerOnSmallShm, AFullSharedMemoryFailsHisJobSayingSo) {
    if (!TestSupport::InSmallShm()) return TestSupport::RerunOnSmallShm(8u << 20);
    fill = "/dev/shm/" + TestSupport::UniqueName("w32fill");
    ASSERT_TRUE(StartHerApp("fill", fill, 0));
    const std::string buffer = BufferName();
    ASSERT_TRUE(StartApp(other, otherControl, "bare", buffer, 0, &otherApp));
    const DWORD id = Submit(other, HisJob(buffer, 64u << 10));
    ASSERT_NE(id, 0u);

    DWORD status = 0;
    std::u16string text;
    const bool settled =
        WaitFor([&] { return !HostAlive() || (Job(id, &status, &text) && (status & JOB_STATUS_ERROR)); }, 30000);
    ASSERT_TRUE(HostAlive()) << "the spooler host died: " << hostEnd;
    ASSERT_TRUE(settled) << "his job did not end in error: status " << status << ", " << Narrow(text);
    EXPECT_NE(Narrow(text).find("status buffer"), std::string::npos) << Narrow(text);
    EXPECT_NE(Narrow(text).find("no room left"), std::string::npos) << Narrow(text);

    EndApp(&herApp);
    ::unlink(fill.c_str());
    Tell(otherControl / "go", "go");
    EXPECT_EQ(TestSupport::EndChild(otherApp), 0u);
    otherApp = PROCESS_INFORMATION{};
    ASSERT_TRUE(SetJobW(queue, id, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_TRUE(WaitFor([&] { return !Job(id); }));
    ExpectTheNextJobPrints();
    EXPECT_TRUE(HostAlive()) << hostEnd;
}

}  // namespace
