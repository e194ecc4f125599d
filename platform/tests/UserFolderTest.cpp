// The folders root finds and makes for a user while acting for her: her special folders in her
// home, and her temporary folder in the machine root. Her folders hold what she chose to put
// there, so root goes only through real folders of hers (or root's), never through a link, and
// what it makes there is hers.
#include "KernelTestUtil.h"
#include "tests/support/TestUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shlobj.h"
#include "userenv.h"

namespace fs = std::filesystem;

namespace {

// Starts a process of the user's own (her ids, nothing of root's) that runs `step` on `folder`, a
// descriptor opened while still root: she reaches the folder as root handed it to her.
pid_t StartAs(const TestSupport::TestUser& user, int folder, const std::function<int(int)>& step) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.Gid(), user.Gid(), user.Gid()) != 0 ||
            ::setresuid(user.Uid(), user.Uid(), user.Uid()) != 0)
            ::_exit(2);
        ::_exit(step(folder));
    }
    return pid;
}

int Wait(pid_t pid) {
    int how = 0;
    return pid > 0 && ::waitpid(pid, &how, 0) == pid && WIFEXITED(how) ? WEXITSTATUS(how) : -1;
}

// Every entry below `folder` (itself left out) that belongs to root.
std::vector<std::string> RootsIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == 0) found.push_back(it->path());
    }
    return found;
}

// A new folder of root's in the temporary folder; empty when it could not be made.
std::string TempFolder(const std::string& stem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

bool IsEmpty(const std::string& folder) {
    std::error_code error;
    return fs::is_empty(folder, error) && !error;
}

// Her home, in a folder of the test's own, beside a folder of another user's that she may enter
// but not write.
class HerHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the users";
        ASSERT_TRUE(her_.Made() && other_.Made()) << "useradd failed";
        tmp_ = TempFolder("w32-shellfolder");
        ASSERT_FALSE(tmp_.empty());
        home_ = tmp_ + "/her";
        elsewhere_ = tmp_ + "/other";
        ASSERT_TRUE(MakeFolder(home_, her_.Uid(), 0700));
        ASSERT_TRUE(MakeFolder(elsewhere_, other_.Uid(), 0755));
        const std::string move = "usermod -d " + home_ + " " + her_.Login() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(move.c_str()), 0) << move;
        ASSERT_TRUE(W32OpenUserToken(her_.Name().c_str(), TOKEN_ALL_ACCESS, &token_));
    }
    void TearDown() override {
        if (token_) CloseHandle(token_);
        if (!tmp_.empty()) fs::remove_all(tmp_);
    }

    static bool MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
        return ::mkdir(path.c_str(), mode) == 0 && ::chown(path.c_str(), owner, owner) == 0 &&
               ::chmod(path.c_str(), mode) == 0;
    }
    bool Link(const std::string& target, const std::string& path) const {
        return ::symlink(target.c_str(), path.c_str()) == 0 && ::lchown(path.c_str(), her_.Uid(), her_.Gid()) == 0;
    }

    // The folder root answers for her: through her token, or on a thread acting as her.
    HRESULT FolderFor(int csidl, bool impersonating, std::string* path) const {
        WCHAR buffer[MAX_PATH] = {};
        HRESULT hr = E_FAIL;
        if (impersonating) {
            EXPECT_TRUE(ImpersonateLoggedOnUser(token_));
            hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
            RevertToSelf();
        } else {
            hr = SHGetFolderPathW(nullptr, csidl, token_, SHGFP_TYPE_CURRENT, buffer);
        }
        *path = w32test::ToUtf8(buffer);
        return hr;
    }

    TestSupport::TestUser her_{"w32sh"};
    TestSupport::TestUser other_{"w32so"};
    HANDLE token_ = nullptr;
    std::string tmp_;
    std::string home_;
    std::string elsewhere_;
};

// What she put on the way decides: her own folders lead to a folder made for her (hers, 0700, each
// missing one on the way too); a link anywhere, even to a folder of her own, or a folder of a third
// user's, fails the call with access denied, and nothing is made where it led.
TEST_F(HerHome, RootMakesHerFolderOnlyThroughRealFoldersOfHersOrRoots) {
    const std::string local = home_ + "/.local";
    const std::string share = local + "/share";
    const std::string mine = home_ + "/mine";
    struct Case {
        const char* what;
        std::function<bool()> put;
        HRESULT result;
        std::string untouched;  // a folder that must stay empty
        bool madeLocal = false;
    } cases[] = {
        {"nothing there yet", [] { return true; }, S_OK, "", true},
        {"her own .local", [&] { return MakeFolder(local, her_.Uid(), 0755); }, S_OK, ""},
        {"root's own .local", [&] { return MakeFolder(local, 0, 0755); }, S_OK, ""},
        {".local a link to another user's folder", [&] { return Link(elsewhere_, local); }, E_ACCESSDENIED, elsewhere_},
        {"share a link to another user's folder",
         [&] { return MakeFolder(local, her_.Uid(), 0700) && Link(elsewhere_, share); }, E_ACCESSDENIED, elsewhere_},
        {".local a link to a folder of her own",
         [&] { return MakeFolder(mine, her_.Uid(), 0700) && Link("mine", local); }, E_ACCESSDENIED, mine},
        {".local a folder of another user's", [&] { return MakeFolder(local, other_.Uid(), 0777); }, E_ACCESSDENIED,
         local},
        {"share a file",
         [&] { return MakeFolder(local, her_.Uid(), 0700) && ::close(::creat(share.c_str(), 0600)) == 0; },
         HRESULT_FROM_WIN32(ERROR_DIRECTORY), ""},
    };
    for (bool impersonating : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (impersonating ? ", acting as her" : ", with her token"));
            fs::remove_all(local);
            fs::remove_all(mine);
            ASSERT_TRUE(c.put());

            std::string path;
            const HRESULT hr = FolderFor(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, impersonating, &path);
            EXPECT_EQ(hr, c.result) << std::hex << hr;
            if (!c.untouched.empty()) {
                EXPECT_TRUE(IsEmpty(c.untouched)) << "root made something in " << c.untouched;
            }
            EXPECT_TRUE(IsEmpty(elsewhere_));
            if (c.result != S_OK) continue;
            EXPECT_EQ(path, share);
            // The folders made here; a .local that was there already keeps its owner and mode.
            for (const std::string& made : c.madeLocal ? std::vector{local, share} : std::vector{share}) {
                struct stat st {};
                EXPECT_EQ(::lstat(made.c_str(), &st), 0) << made;
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
                EXPECT_EQ(st.st_uid, her_.Uid()) << made;
                EXPECT_EQ(st.st_gid, her_.Gid()) << made;
                EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
            }
        }
    }
}

// Without CSIDL_FLAG_CREATE nothing is made, and a path through her link is not answered either:
// the caller would go on to use it as root.
TEST_F(HerHome, RootAnswersNoPathThroughHerLink) {
    const std::string config = home_ + "/.config";
    std::string path;
    EXPECT_EQ(FolderFor(CSIDL_APPDATA, false, &path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(Link(elsewhere_, config));
    EXPECT_EQ(FolderFor(CSIDL_APPDATA, false, &path), E_ACCESSDENIED);
    ASSERT_TRUE(fs::remove(config));
    ASSERT_TRUE(MakeFolder(config, her_.Uid(), 0700));
    ASSERT_EQ(FolderFor(CSIDL_APPDATA, true, &path), S_OK);
    EXPECT_EQ(path, config);
}

// While root makes her folder, she keeps renaming what is under its name aside and putting a link
// there. Whatever she wins, nothing of root's stays in her home and nothing is made where her
// link leads.
TEST_F(HerHome, NothingOfRootsStaysInHerHomeWhileSheSwapsTheName) {
    const std::string local = home_ + "/.local";
    ASSERT_TRUE(MakeFolder(local, her_.Uid(), 0700));
    const int folder = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string target = elsewhere_;
    const pid_t swapper = StartAs(her_, folder, [target](int at) {
        for (unsigned i = 0;; ++i) {
            if (::renameat(at, "share", at, ("kept" + std::to_string(i)).c_str()) != 0) ::unlinkat(at, "share", 0);
            if (::symlinkat(target.c_str(), at, "share") == 0) ::unlinkat(at, "share", 0);
        }
        return 0;
    });
    ASSERT_GT(swapper, 0);
    int made = 0;
    for (int i = 0; i < 300; ++i) {
        std::string path;
        if (FolderFor(CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, false, &path) == S_OK) ++made;
    }
    ::kill(swapper, SIGKILL);
    Wait(swapper);
    ::close(folder);
    const std::vector<std::string> roots = RootsIn(home_);
    EXPECT_TRUE(roots.empty()) << roots.size() << " of root's, such as " << roots.front();
    EXPECT_TRUE(IsEmpty(elsewhere_));
    std::printf("%d of 300 calls answered a folder\n", made);
}

// The same with her temporary folder, which root makes in a folder of hers in the machine root.
TEST(UserTempFolder, NothingOfRootsStaysInHerFolderWhileSheSwapsTheName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the user";
    TestSupport::TestUser her{"w32st"};
    ASSERT_TRUE(her.Made()) << "useradd failed";
    HANDLE token = nullptr;
    ASSERT_TRUE(W32OpenUserToken(her.Name().c_str(), TOKEN_ALL_ACCESS, &token));
    auto tempPath = [token] {
        EXPECT_TRUE(ImpersonateLoggedOnUser(token));
        WCHAR buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        RevertToSelf();
        return length;
    };
    ASSERT_NE(tempPath(), 0u) << GetLastError();
    const std::string mine = w32test::MachineRoot() + "/users/" + std::to_string(her.Uid());
    const std::string target = TempFolder("w32-usertemp");
    ASSERT_FALSE(target.empty());
    const int folder = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const pid_t swapper = StartAs(her, folder, [target](int at) {
        for (unsigned i = 0;; ++i) {
            if (::renameat(at, "Temp", at, ("kept" + std::to_string(i)).c_str()) != 0) ::unlinkat(at, "Temp", 0);
            if (::symlinkat(target.c_str(), at, "Temp") == 0) ::unlinkat(at, "Temp", 0);
        }
        return 0;
    });
    ASSERT_GT(swapper, 0);
    int made = 0;
    for (int i = 0; i < 300; ++i) made += tempPath() != 0;
    ::kill(swapper, SIGKILL);
    Wait(swapper);
    ::close(folder);
    const std::vector<std::string> roots = RootsIn(mine);
    EXPECT_TRUE(roots.empty()) << roots.size() << " of root's, such as " << roots.front();
    EXPECT_TRUE(IsEmpty(target));
    std::printf("%d of 300 calls answered a folder\n", made);
    fs::remove_all(mine);
    fs::remove_all(target);
    CloseHandle(token);
}

}  // namespace
