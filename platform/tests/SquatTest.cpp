// Named kernel objects between two local users: each user's names are that user's alone, so a
// name another user made first is not the caller's object at all, and an object whose mode was
// opened up is refused rather than shared. Needs root, to make the second user.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestText.h"
#include "tests/support/TestUser.h"

using w32test::ShmFileOf;
using TestSupport::TestUser;
using w32test::Wide;

namespace {

// Creates (create == true) or opens the named object of a kind; null with the last error set.
HANDLE MakeObject(const std::string& kind, const std::u16string& name, bool create) {
    if (kind == "event")
        return create ? CreateEventW(nullptr, TRUE, FALSE, name.c_str()) : OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (kind == "mutex")
        return create ? CreateMutexW(nullptr, FALSE, name.c_str()) : OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (kind == "semaphore")
        return create ? CreateSemaphoreW(nullptr, 0, 1, name.c_str())
                      : OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    return create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str())
                  : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
}

// Starts this program as the child `child` under the user's token.
bool StartAs(const TestUser& user, const std::string& child, const std::string& kind, const std::string& name,
             const std::string& arg, PROCESS_INFORMATION* pi) {
    HANDLE token = nullptr;
    if (!W32OpenUserToken(user.Name().c_str(), TOKEN_ALL_ACCESS, &token)) return false;
    std::u16string line = Wide("\"" + TestSupport::SelfPath() + "\" " + std::string(TestSupport::kChildSwitch) + " " + child + " " + kind + " \"" + name +
                               "\" " + arg);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    const BOOL started =
        CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi);
    CloseHandle(token);
    return started;
}

const char* const kKinds[] = {"event", "mutex", "semaphore", "mapping"};

}  // namespace

// Makes the object and keeps it until ended, after setting its mode as the argument says ("keep":
// owner-only as made).
TEST_CHILD(squat_hold) {
    HANDLE h = MakeObject(args.at(0), Wide(args.at(1)), true);
    if (!h) return 1;
    if (args.at(2) != "keep") {
        const std::string file = ShmFileOf(args.at(1));
        if (file.empty() || ::chmod(file.c_str(), static_cast<mode_t>(std::stoul(args.at(2), nullptr, 8))) != 0)
            return 2;
    }
    Sleep(30000);
    CloseHandle(h);
    return 0;
}

// Opens the object: exit 0 when it opened, else the error.
TEST_CHILD(squat_open) {
    HANDLE h = MakeObject(args.at(0), Wide(args.at(1)), args.at(2) == "create");
    if (!h) return static_cast<int>(GetLastError());
    CloseHandle(h);
    return 0;
}

// Puts an empty owner-only file ("file") or a link to a file of hers ("link") at the path; exit 0
// when it is there, else the errno.
TEST_CHILD(squat_plant) {
    const std::string path = args.at(1);
    if (args.at(0) == "file") {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    }
    return ::symlink("/dev/null", path.c_str()) == 0 ? 0 : errno;
}

class Squat : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
        if (!user_.Made()) GTEST_SKIP() << "useradd is not available";
    }
    TestUser user_{"w32sq"};
};

// What another user made under a name, owner-only or opened up to all, is not what the caller
// gets: creating the name makes the caller's own object, and opening it finds none, for every kind
// of object.
TEST_F(Squat, ObjectOfAnotherUserIsNotTheCallers) {
    for (const char* kind : kKinds) {
        for (const char* mode : {"keep", "666"}) {
            SCOPED_TRACE(std::string(kind) + " " + mode);
            const std::string name = w32test::UniqueName(std::string("QMXStatus-") + kind);
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(StartAs(user_, "squat_hold", kind, "Global\\" + name, mode, &pi)) << GetLastError();
            // The squatter is ready once its object carries the mode it chose.
            const mode_t want = std::string(mode) == "keep" ? 0600 : 0666;
            struct stat st {};
            for (int i = 0; i < 400; ++i) {
                const std::string file = ShmFileOf(name);
                if (!file.empty() && ::stat(file.c_str(), &st) == 0 && st.st_uid == user_.Uid() &&
                    (st.st_mode & 0777) == want)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_EQ(st.st_uid, user_.Uid());
            ASSERT_EQ(st.st_mode & 0777, want);

            SetLastError(0);
            HANDLE opened = MakeObject(kind, Wide("Global\\" + name), false);
            EXPECT_EQ(opened, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            if (opened) CloseHandle(opened);
            SetLastError(0);
            HANDLE made = MakeObject(kind, Wide("Global\\" + name), true);
            EXPECT_NE(made, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "not a new object";
            if (made) CloseHandle(made);
            TerminateProcess(pi.hProcess, 0);
            TestSupport::EndChild(pi);
        }
    }
}

// The other side: the user's process opens an object that root made. One that root made for
// itself is not in the user's names at all; one that root made while acting as that user is the
// user's own and opens, unless its mode was opened up to all.
TEST_F(Squat, UserOpensOnlyOwnerOnlyObjects) {
    struct Case {
        bool impersonate;     // root makes the object as the user
        bool loosen;          // then opens its mode to everyone
        DWORD expectedOpen;   // the user's open: 0 or the error
        DWORD expectedCreate; // the user's create
    } cases[] = {
        {false, true, ERROR_FILE_NOT_FOUND, 0},
        {true, true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {true, false, 0, 0},
    };
    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(user_.Name().c_str(), TOKEN_ALL_ACCESS, &token));
    for (const char* kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + (c.impersonate ? " as user" : " as root") + (c.loosen ? " 666" : ""));
            const std::string name = w32test::UniqueName(std::string("QMXEvt-") + kind);
            if (c.impersonate) {
                ASSERT_TRUE(ImpersonateLoggedOnUser(token));
            }
            HANDLE h = MakeObject(kind, Wide("Global\\" + name), true);
            if (c.impersonate) RevertToSelf();
            ASSERT_NE(h, nullptr) << GetLastError();
            if (c.loosen) {
                ASSERT_EQ(::chmod(ShmFileOf(name).c_str(), 0666), 0);
            }
            for (const char* how : {"open", "create"}) {
                PROCESS_INFORMATION pi{};
                ASSERT_TRUE(StartAs(user_, "squat_open", kind, "Global\\" + name, how, &pi)) << GetLastError();
                EXPECT_EQ(TestSupport::EndChild(pi), std::string(how) == "open" ? c.expectedOpen : c.expectedCreate)
                    << how;
            }
            CloseHandle(h);
        }
    }
    CloseHandle(token);
}

// A squatter's file or link under a name where the caller's objects were once looked for (the
// shared-memory folder, under a name made from the machine root's path), and her attempts to
// create files where the caller's objects are now, change nothing: the caller's object is made
// and works.
TEST_F(Squat, AStrangersFileOrLinkCannotTakeAName) {
    // The naming hash of the machine root's path (internal.h), as anybody can compute it.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : w32test::MachineRoot()) hash = (hash ^ c) * 1099511628211ull;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "/dev/shm/w32-%016llx-k.", static_cast<unsigned long long>(hash));
    for (const char* kind : kKinds) {
        for (const char* how : {"file", "link"}) {
            SCOPED_TRACE(std::string(kind) + " " + how);
            const std::string name = w32test::UniqueName(std::string("QMXSquat-") + kind);
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(StartAs(user_, "squat_plant", how, prefix + name, "-", &pi)) << GetLastError();
            ASSERT_EQ(TestSupport::EndChild(pi), 0u);
            SetLastError(0);
            HANDLE h = MakeObject(kind, Wide("Global\\" + name), true);
            EXPECT_NE(h, nullptr) << GetLastError();
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
            const std::string file = ShmFileOf(name);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            // Where the object really is, she can create nothing: not beside it, nor a folder of
            // her own beside root's.
            const std::string folder = file.substr(0, file.rfind('/'));
            for (const std::string& target : {folder + "/k.taken", folder + "/../" + std::to_string(::getuid() + 1)}) {
                ASSERT_TRUE(StartAs(user_, "squat_plant", how, target, "-", &pi)) << GetLastError();
                EXPECT_NE(TestSupport::EndChild(pi), 0u) << target;
            }
            if (h) CloseHandle(h);
            ::unlink((prefix + name).c_str());
        }
    }
}
