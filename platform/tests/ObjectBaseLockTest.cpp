// The lock that root and the machine root's owner take in the machine root while they find or
// make its object folder (".objects.lock"), once no sound folder is recorded there (as after a
// restart emptied the shared-memory folder). A file that another user could open, or that she
// holds a lock on that no taker takes, holds nobody up: it is put aside for a new private file.
// Root's own sound file keeps two processes from making object folders at once.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/MachineRoot.h"
#include "tests/support/TestUser.h"

namespace fs = std::filesystem;
using w32test::Wide;

namespace {

// What the maker child answers.
enum MakerExit { kMade = 0, kTimedOut = 1, kNotMade = 2, kNotOpened = 3, kNotOneObject = 4, kNoUser = 5, kNoGo = 6 };

// The object folders made for a machine root: in the parent folder of object folders, named by
// the root's naming hash.
std::vector<std::string> ObjectFoldersOf(const std::string& root) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : root) hash = (hash ^ c) * 1099511628211ull;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "w32-%016llx-", static_cast<unsigned long long>(hash));
    const char* parent = std::getenv("W32_OBJECTS_PARENT");
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(parent && *parent ? parent : "/dev/shm", error)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

std::string RecordOf(const std::string& root) {
    std::error_code error;
    const fs::path objects = fs::read_symlink(fs::path(root) / "objects", error);
    return error ? std::string() : objects.string();
}

// A process of hers that opens the file while the folders above it are opened to her by hand
// (0711), and holds a lock on it (LOCK_SH or LOCK_EX) until she is ended, two minutes at most.
class HerLock {
public:
    HerLock(const TestSupport::TestUser& her, const std::string& file, const std::vector<std::string>& opened,
            int how) {
        std::vector<mode_t> modes;
        for (const std::string& folder : opened) {
            struct stat sb {};
            modes.push_back(::stat(folder.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0700);
            ::chmod(folder.c_str(), 0711);
        }
        int ready[2] = {-1, -1};
        if (::pipe2(ready, O_CLOEXEC) == 0 && ::pipe2(release_, O_CLOEXEC) == 0) {
            pid_ = ::fork();
            if (pid_ == 0) {
                // Only system calls between fork and exit.
                ::close(ready[0]);
                ::close(release_[1]);
                char result = 0;
                int fd = -1;
                if (::setgroups(0, nullptr) != 0 || ::setresgid(her.Gid(), her.Gid(), her.Gid()) != 0 ||
                    ::setresuid(her.Uid(), her.Uid(), her.Uid()) != 0)
                    result = 2;
                else if ((fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) < 0)
                    result = 3;
                else if (::flock(fd, how | LOCK_NB) != 0)
                    result = 4;
                else
                    result = 1;
                if (::write(ready[1], &result, 1) != 1 || result != 1) ::_exit(1);
                pollfd until{release_[0], POLLIN, 0};
                ::poll(&until, 1, 120000);
                ::_exit(0);
            }
            ::close(ready[1]);
            ready[1] = -1;
            char result = 0;
            if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) result_ = result;
        }
        for (int fd : ready) {
            if (fd >= 0) ::close(fd);
        }
        for (size_t i = 0; i < opened.size(); ++i) ::chmod(opened[i].c_str(), modes[i]);
    }
    ~HerLock() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : release_) {
            if (fd >= 0) ::close(fd);
        }
    }
    HerLock(const HerLock&) = delete;
    HerLock& operator=(const HerLock&) = delete;

    // 1 once she holds it; 2 she could not become herself, 3 not open the file, 4 not lock it.
    int Result() const { return result_; }
    bool StillHolds() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    int result_ = 0;
};

// Machine roots of the test's own, in the test program's temporary folder, with no object folder
// recorded yet; removed with their object folders when the test ends.
class ObjectsLock : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = TestSupport::ScratchFolder() + "/" + TestSupport::UniqueName("objects-lock");
        ASSERT_TRUE(fs::create_directory(folder_));
        fs::permissions(folder_, fs::perms::owner_all);
    }
    void TearDown() override {
        // Object folders that a failing process made beside the recorded one go too.
        for (const std::string& root : roots_) {
            std::error_code ignored;
            for (const std::string& folder : ObjectFoldersOf(root)) fs::remove_all(folder, ignored);
        }
        TestSupport::RemoveWithObjects(folder_);
    }

    std::string NewRoot() {
        const std::string root = folder_ + "/" + TestSupport::UniqueName("root");
        fs::create_directory(root);
        fs::permissions(root, fs::perms::owner_all);
        roots_.push_back(root);
        return root;
    }

    // Starts the maker on the root, for the user ("-": as root itself); its exit code, 0xDEAD when
    // it had to be killed after a generous wait.
    static DWORD Make(const std::string& root, const std::string& user) {
        PROCESS_INFORMATION pi{};
        if (!TestSupport::StartChild("objects_lock_make", {root, user, TestSupport::UniqueName("made")}, &pi))
            return 0xDEAD;
        return TestSupport::EndChild(pi, 20000);
    }

    std::string folder_;
    std::vector<std::string> roots_;
};

}  // namespace

// On the machine root args[0], acting for the user args[1] ("-": root itself), makes the named
// event args[2] and opens it with a second handle. With args[3], first says it is ready (the file
// args[3] with its process id added) and waits for the file args[3] to be there, so that several
// makers start together.
TEST_CHILD(objects_lock_make) {
    ::setenv("W32_ROOT", args.at(0).c_str(), 1);
    if (args.size() > 3) {
        const std::string ready = args[3] + "-" + std::to_string(::getpid());
        const int fd = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return kNoGo;
        ::close(fd);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::access(args[3].c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > until) return kNoGo;
            ::sched_yield();
        }
    }
    HANDLE token = nullptr;
    if (args.at(1) != "-" &&
        (!W32OpenUserToken(Wide(args[1]).c_str(), TOKEN_ALL_ACCESS, &token) || !ImpersonateLoggedOnUser(token)))
        return kNoUser;
    const std::u16string name = Wide(args.at(2));
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (!made) {
        std::fprintf(stderr, "CreateEventW: %u\n", static_cast<unsigned>(error));
        return error == ERROR_TIMEOUT ? kTimedOut : kNotMade;
    }
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (!opened) return kNotOpened;
    const bool one = SetEvent(opened) && WaitForSingleObject(made, 0) == WAIT_OBJECT_0;
    CloseHandle(opened);
    CloseHandle(made);
    if (token) {
        RevertToSelf();
        CloseHandle(token);
    }
    return one ? kMade : kNotOneObject;
}

// An administrator opened the machine root to other users (0711) and its lock file to all
// (0644), or closed the file again by hand once she had it open; she holds a lock on it. Root,
// making the object folder of another user, does not wait for her: it puts a new private file in
// place of hers, changes nothing of the file she holds, and the user's objects work.
TEST_F(ObjectsLock, HerLockOnTheMachineRootsLockFileHoldsUpNobody) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users";
    TestSupport::TestUser her{"w32ob"};
    TestSupport::TestUser him{"w32oh"};
    ASSERT_TRUE(her.Made() && him.Made()) << "useradd failed";
    struct Case {
        const char* what;
        int how;
        bool closedAfter;  // the file is made 0600 once she has it open
    } cases[] = {
        {"open to all, her shared lock", LOCK_SH, false},
        {"open to all, her exclusive lock", LOCK_EX, false},
        {"closed by hand once she opened it, her shared lock", LOCK_SH, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = NewRoot();
        const std::string lock = root + "/.objects.lock";
        const int made = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        ASSERT_EQ(::fchmod(made, 0644), 0);
        ::close(made);
        // The object folder recorded before the restart is gone.
        fs::create_directory_symlink(folder_ + "/gone", root + "/objects");

        HerLock held(her, lock, {TestSupport::ScratchFolder(), folder_, root}, c.how);
        ASSERT_EQ(held.Result(), 1) << "she could not hold the lock file";
        ::chmod(root.c_str(), 0711);
        if (c.closedAfter) {
            ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
        }
        const int old = ::open(lock.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(old, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(old, &before), 0);

        const DWORD first = Make(root, him.Login());
        EXPECT_EQ(first, static_cast<DWORD>(kMade)) << "0xdead: waited on her lock";
        EXPECT_TRUE(held.StillHolds()) << "root's call ended only when she let go";

        struct stat now {};
        ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_NE(now.st_ino, before.st_ino) << "the file she holds is still the lock";
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_nlink, 1u);
        struct stat hers {};
        ASSERT_EQ(::fstat(old, &hers), 0);
        EXPECT_EQ(hers.st_mode & 07777, before.st_mode & 07777) << "the file she holds was changed";
        EXPECT_EQ(hers.st_uid, before.st_uid);
        ::close(old);
        EXPECT_EQ(ObjectFoldersOf(root).size(), 1u);
        EXPECT_EQ(ObjectFoldersOf(root), std::vector<std::string>{RecordOf(root)});
        // Objects of the machine root go on working.
        if (first == kMade) {
            EXPECT_EQ(Make(root, him.Login()), static_cast<DWORD>(kMade));
        }
    }
}

// Root's own sound lock file, held by another process of root's, is waited for a while and never
// taken from it: while it is held, nobody makes an object folder (the call fails with
// ERROR_TIMEOUT), and once it is let go the next process makes one, with the same lock file.
TEST_F(ObjectsLock, RootsOwnHeldLockIsWaitedForAndKept) {
    const std::string root = NewRoot();
    const std::string lock = root + "/.objects.lock";
    const int held = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(held, &before), 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(Make(root, "-"), static_cast<DWORD>(kTimedOut)) << "0xdead: waited without a bound";
    EXPECT_EQ(RecordOf(root), "");
    EXPECT_TRUE(ObjectFoldersOf(root).empty()) << "an object folder was made while another process held the lock";
    ::close(held);

    EXPECT_EQ(Make(root, "-"), static_cast<DWORD>(kMade));
    EXPECT_EQ(ObjectFoldersOf(root), std::vector<std::string>{RecordOf(root)});
    struct stat now {};
    ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino) << "root's sound lock file was replaced";
    EXPECT_EQ(now.st_mode & 07777, 0600u);
}

// Processes of root that all find no object folder recorded, let go together, make one between
// them: each waits while another makes it, and then finds it.
TEST_F(ObjectsLock, ProcessesStartingTogetherMakeOneObjectFolder) {
    constexpr int kMakers = 6;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string root = NewRoot();
        const std::string go = folder_ + "/" + TestSupport::UniqueName("go");
        std::vector<PROCESS_INFORMATION> makers(kMakers);
        for (auto& pi : makers) {
            ASSERT_TRUE(TestSupport::StartChild("objects_lock_make",
                                                {root, "-", TestSupport::UniqueName("together"), go}, &pi));
        }
        // They are let go once all are ready, or after half a minute.
        const std::string readyPrefix = fs::path(go).filename().string() + "-";
        for (int i = 0; i < 3000; ++i) {
            int ready = 0;
            for (const auto& e : fs::directory_iterator(folder_))
                ready += e.path().filename().string().rfind(readyPrefix, 0) == 0;
            if (ready == kMakers) break;
            Sleep(10);
        }
        const int fd = ::open(go.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        if (fd >= 0) ::close(fd);
        for (auto& pi : makers) EXPECT_EQ(TestSupport::EndChild(pi, 20000), static_cast<DWORD>(kMade));
        EXPECT_EQ(ObjectFoldersOf(root), std::vector<std::string>{RecordOf(root)});
    }
}
