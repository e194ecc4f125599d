#include "internal.h"
#include "own_files.h"
#include "registry_hive.h"
#include "winreg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

ino_t Inode(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

}  // namespace

// Writers in other processes commit to a database while its files are loosened and replaced over
// and over, as a starting host replaces an older version's files: every commit is in the database
// afterwards. A writer that began on the old files before the new one was in place is copied over;
// one that begins later finds its file replaced and writes to the new one.
TEST(OwnFiles, ADatabaseReplacedUnderItsWritersKeepsEveryCommit) {
    const std::string dir = w32::MachineRoot() + "/own-files";
    ASSERT_EQ(w32::own::PrivateFolder(dir), ERROR_SUCCESS);
    const std::string path = dir + "/hive.db";
    {
        std::shared_ptr<w32::Hive> hive;
        ASSERT_EQ(w32::Hive::Open(path, true, false, &hive), ERROR_SUCCESS);
    }
    constexpr int kWriters = 3;
    constexpr DWORD kCommits = 150;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A hive of the machine's: the writer replaces loose files itself when it opens them.
            std::shared_ptr<w32::Hive> hive;
            if (w32::Hive::Open(path, false, true, &hive) != ERROR_SUCCESS) ::_exit(10);
            const auto commit = [&](DWORD i) {
                const std::u16string name = w32::FromUtf8("w" + std::to_string(w) + "-" + std::to_string(i));
                const auto* data = reinterpret_cast<const BYTE*>(&i);
                w32::Hive::Transaction t(*hive, true);
                return t.Begin() == ERROR_SUCCESS &&
                       hive->SetValue(w32::Hive::kRootKey, name, REG_DWORD, data, sizeof i) == ERROR_SUCCESS &&
                       t.Commit() == ERROR_SUCCESS;
            };
            for (DWORD i = 0; i < kCommits; ++i) {
                if (!commit(i)) ::_exit(11);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    int replaced = 0;
    std::vector<int> codes(writers.size(), -1);
    for (size_t ended = 0; ended < writers.size();) {
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
        const ino_t before = Inode(path);
        EXPECT_EQ(w32::own::PrivateDatabase(path), ERROR_SUCCESS);
        if (Inode(path) != before) ++replaced;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (size_t i = 0; i < writers.size(); ++i) {
            int status = 0;
            if (codes[i] == -1 && ::waitpid(writers[i], &status, WNOHANG) == writers[i]) {
                codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                ++ended;
            }
        }
    }
    for (int code : codes) EXPECT_EQ(code, 0);
    EXPECT_GT(replaced, 2) << "the files were not replaced while the writers wrote";

    std::shared_ptr<w32::Hive> hive;
    ASSERT_EQ(w32::Hive::Open(path, false, false, &hive), ERROR_SUCCESS);
    w32::Hive::Transaction t(*hive, false);
    ASSERT_EQ(t.Begin(), ERROR_SUCCESS);
    w32::Hive::Info info;
    ASSERT_EQ(hive->QueryInfo(w32::Hive::kRootKey, &info), ERROR_SUCCESS);
    EXPECT_EQ(info.values, kWriters * kCommits) << "commits were lost";
    t.Commit();
    struct stat sb {};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 077, 0u);
}

// A folder of the machine root's owner is closed to others where it is; a link is never followed
// and another user's folder never taken, and neither is changed.
TEST(OwnFiles, AFolderIsClosedInPlaceButNeverThroughALinkOrFromAnotherUser) {
    const std::string base = w32::MachineRoot() + "/own-folders";
    fs::create_directories(base);
    const std::string target = base + "/target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> make;
        DWORD error;
        mode_t mode;  // of the folder afterwards (the target's, for a link)
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) { return true; }, ERROR_SUCCESS, 0700},
        {"open to others",
         [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 && ::chmod(p.c_str(), 0755) == 0; },
         ERROR_SUCCESS, 0700},
        {"a link", [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }, ERROR_ACCESS_DENIED,
         0755},
        {"another user's",
         [](const std::string& p) {
             return ::mkdir(p.c_str(), 0755) == 0 && ::chmod(p.c_str(), 0755) == 0 &&
                    ::chown(p.c_str(), 65534, 65534) == 0;
         },
         ERROR_ACCESS_DENIED, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;
        const std::string path = base + "/" + c.what;
        ASSERT_TRUE(c.make(path));
        EXPECT_EQ(w32::own::PrivateFolder(path), c.error);
        struct stat sb {};
        ASSERT_EQ(::stat(path.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 07777, c.mode);
    }
    fs::remove_all(base);
}
