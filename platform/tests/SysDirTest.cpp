// The system folder: where it is, its links to (or copies of) the system programs of the build it
// is placed from, by where that build lies, the library search by bare name (beside the program,
// then the system folder, never the current folder), and the WOW64 calls of a 64-bit system.
#include "KernelTestUtil.h"
#include "tests/support/WaitChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using w32test::ToUtf8;
using w32test::Wide;

namespace {

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    return n > 0 && n < 4096 ? ToUtf8(std::u16string(buffer, n)) : std::string();
}

}  // namespace

// The system folder is the machine root's, holds every system program, and answers its name by
// the buffer rule. What it holds of a build, a link or a copy, is for SystemFolderPlacing below.
TEST(SysDir, TheSystemFolderIsTheMachineRootsAndAnswersByTheBufferRule) {
    const char* root = std::getenv("W32_ROOT");
    ASSERT_NE(root, nullptr);
    const std::string folder = SystemFolder();
    EXPECT_EQ(fs::canonical(folder), fs::canonical(root) / "system");
    for (const char* file : {"rundll32", "net", "taskkill", "cmd", "w32spoold", "libw32.so", "libw32psui.so"})
        EXPECT_EQ(::access((fs::path(folder) / file).c_str(), X_OK), 0) << file;
    // The buffer rule: the size with the terminator when it does not fit, the length when it does.
    const UINT length = static_cast<UINT>(Wide(folder).size());
    WCHAR small[4];
    EXPECT_EQ(GetSystemDirectoryW(small, 4), length + 1);
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), length + 1);
    std::u16string exact(length + 1, u'\0');
    EXPECT_EQ(GetSystemDirectoryW(exact.data(), length + 1), length);
}

TEST(SysDir, ABareLibraryNameIsFoundInTheSystemFolderButNeverInTheCurrentFolder) {
    const fs::path system = SystemFolder();
    const std::string inSystem = TestSupport::UniqueName("libsystemonly") + ".so";
    const std::string inCurrent = TestSupport::UniqueName("libcurrentonly") + ".so";
    fs::copy_file(W32_FIXTURE_MODULE, system / inSystem);
    const fs::path current = fs::temp_directory_path() / TestSupport::UniqueName("cwd");
    fs::create_directories(current);
    fs::copy_file(W32_FIXTURE_MODULE, current / inCurrent);
    const fs::path before = fs::current_path();
    fs::current_path(current);

    HMODULE found = LoadLibraryW(Wide(inSystem).c_str());
    EXPECT_NE(found, nullptr) << GetLastError();
    HMODULE notFound = LoadLibraryW(Wide(inCurrent).c_str());
    EXPECT_EQ(notFound, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    if (found) FreeLibrary(found);
    if (notFound) FreeLibrary(notFound);

    fs::current_path(before);
    fs::remove_all(current);
    fs::remove(system / inSystem);
}

TEST(SysDir, NoProcessRunsUnderWow64AndRedirectionIsNothingToSwitch) {
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    // As callers find it: by name in kernel32.
    using Query = BOOL(WINAPI*)(HANDLE, LPBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel, nullptr);
    auto query = reinterpret_cast<Query>(GetProcAddress(kernel, "IsWow64Process"));
    ASSERT_NE(query, nullptr);
    wow64 = TRUE;
    EXPECT_TRUE(query(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    PVOID old = reinterpret_cast<PVOID>(1);
    EXPECT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(old, nullptr);
    EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
}

namespace {

// Which libw32.so this process runs with (as the kernel mapped it), and the system folder it
// answers: a process of the build that libw32.so belongs to puts that build's files into the system
// folder.
TEST_CHILD(system_folder) {
    std::string library;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line) && library.empty();) {
        const std::string name = "/libw32.so";
        if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
            library = line.substr(line.find('/'));
    }
    const std::string folder = SystemFolder();
    std::printf("library %s\nsystem %s\n", library.c_str(), folder.c_str());
    return !library.empty() && !folder.empty() ? 0 : 1;
}

// A file system of root's own (a tmpfs, 0755) over a folder of root's at the top of the file
// system, in a mount namespace that only the test's own processes enter: every folder on the way to
// what the test lays there is root's and closed to others, wherever the clone lies, and the host
// sees none of it. A process of the test's holds the namespace; when the object goes, or the test
// ends however it ends, so does that process and the file system with it. The namespace's
// shared-memory folder is a tmpfs of its own as well, for the object folders of the machine roots
// made in it. The test reaches the tree through the holder's view (/proc/<pid>/root).
class PrivateTree {
public:
    PrivateTree() {
        top_ = MountPoint();
        if (top_.empty()) return;
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const bool shm = ::access("/dev/shm", F_OK) == 0;
        holder_ = ::fork();
        if (holder_ == 0) {
            // Only system calls until it ends.
            ::close(ready[0]);
            ::close(hold[1]);
            const char made = ::unshare(CLONE_NEWNS) == 0 &&
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                              ::mount("w32-tree", top_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0 &&
                              (!shm || ::mount("w32-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0);
            [[maybe_unused]] ssize_t n = ::write(ready[1], &made, 1);
            char end;
            n = ::read(hold[0], &end, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char made = 0;
        if (holder_ > 0 && TestSupport::ReadWithin(ready[0], &made, 1) == 1 && made)
            namespace_ = ::open(("/proc/" + std::to_string(holder_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
        ::close(ready[0]);
    }
    ~PrivateTree() {
        if (namespace_ >= 0) ::close(namespace_);
        if (hold_ >= 0) ::close(hold_);
        int status = 0;
        if (holder_ > 0 && !TestSupport::WaitChild(holder_, &status))
            ADD_FAILURE() << "the process that holds the private tree did not end, and was killed";
    }
    PrivateTree(const PrivateTree&) = delete;
    PrivateTree& operator=(const PrivateTree&) = delete;

    bool Made() const { return namespace_ >= 0; }
    // The tree's top, as the processes in it name it.
    const std::string& Top() const { return top_; }
    // A name of the tree's processes as this process reaches it.
    std::string Seen(const std::string& name) const { return "/proc/" + std::to_string(holder_) + "/root" + name; }

    // Runs this program as the child `name` in the tree, with this process's environment but for
    // the runner's machine root, object folders, trusted code, temporary folder and library path,
    // and with `settings` ("NAME=value"); its exit code (-1 when it could not be run), its standard
    // output and error in *output.
    int Run(const std::string& name, const std::vector<std::string>& settings, std::string* output) const {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool runners = false;
            for (const char* variable : {"W32_ROOT=", "W32_OBJECTS_PARENT=", "W32_OBJECTS=", "W32_TRUSTED_CODE=",
                                         "TMPDIR=", "LD_LIBRARY_PATH="})
                runners = runners || entry.rfind(variable, 0) == 0;
            if (!runners) environment.push_back(entry);
        }
        environment.insert(environment.end(), settings.begin(), settings.end());
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string self = TestSupport::SelfPath(), option = TestSupport::kChildSwitch, child = name;
        char* argv[] = {self.data(), option.data(), child.data(), nullptr};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setns(namespace_, CLONE_NEWNS) != 0) ::_exit(126);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        output->clear();
        const bool ended = pid < 0 || TestSupport::ReadAllWithin(out[0], output);
        ::close(out[0]);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the child " << name << " did not end within two minutes, and was killed: " << *output;
        }
        int status = 0;
        if (pid < 0 || !TestSupport::WaitChild(pid, &status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // A folder of root's at the top of the file system, closed to others, that holds neither this
    // program nor the build it runs with: the tree hides what it holds from the tree's processes.
    static std::string MountPoint() {
        std::vector<std::string> used;
        for (const std::string& path : {TestSupport::SelfPath(), std::string(W32_LIBRARY)}) {
            std::error_code error;
            used.push_back(fs::canonical(path, error).string());
            used.push_back(path);
        }
        for (const char* candidate : {"/srv", "/media", "/mnt", "/opt", "/home", "/root"}) {
            struct stat sb {};
            if (::lstat(candidate, &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != 0 || (sb.st_mode & 022) != 0)
                continue;
            bool holds = false;
            for (const std::string& path : used) holds = holds || path.rfind(std::string(candidate) + "/", 0) == 0;
            if (!holds) return candidate;
        }
        return {};
    }

    std::string top_;
    pid_t holder_ = -1;
    int hold_ = -1;
    int namespace_ = -1;
};

// The build's files that the system folder takes, by their names there and where they lie in the
// build (sysdir.cpp), libw32.so in the folder "platform".
struct BuildFile {
    const char* name;
    const char* built;
};
constexpr BuildFile kBuildFiles[] = {
    {"rundll32", "platform/rundll32"},   {"net", "platform/net"},
    {"taskkill", "platform/taskkill"},   {"cmd", "platform/cmd"},
    {"w32spoold", "platform/w32spoold"}, {"libw32.so", "platform/libw32.so"},
    {"libw32psui.so", "platform/libw32psui.so"},
};

enum class Placed { kLinks, kCopies, kNothing };

constexpr uid_t kOther = 65534;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

ino_t Inode(const std::string& path) {
    struct stat sb {};
    return ::lstat(path.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

// Builds laid in a private tree (PrivateTree), each run by a process of its own on a machine root
// in the tree, whose system folder the test then looks at.
class SystemFolderPlacing : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a mount namespace of its own, and builds of root's and of another user's";
        ASSERT_TRUE(tree_.Made()) << "no mount namespace with a file system of its own could be made here";
    }

    // A folder of the tree (its name as the tree's processes give it), of that user, with that mode.
    void Folder(const std::string& name, uid_t uid, mode_t mode) {
        const std::string seen = tree_.Seen(name);
        ASSERT_EQ(::mkdir(seen.c_str(), 0700), 0) << name;
        ASSERT_EQ(::chown(seen.c_str(), uid, uid), 0) << name;
        ASSERT_EQ(::chmod(seen.c_str(), mode), 0) << name;
    }

    // A build at `build` (its parent there): the libw32.so this program runs with, and for the
    // others a few bytes of their own; every folder and file that user's, 0755.
    void LayBuild(const std::string& build, uid_t uid) {
        for (const char* folder : {"", "/platform"})
            ASSERT_NO_FATAL_FAILURE(Folder(build + folder, uid, 0755));
        for (const BuildFile& file : kBuildFiles) {
            const std::string seen = tree_.Seen(build + "/" + file.built);
            if (std::string(file.name) == "libw32.so") {
                ASSERT_TRUE(fs::copy_file(W32_LIBRARY, seen)) << seen;
            } else {
                std::ofstream(seen, std::ios::binary) << "#!/bin/sh\n# " << file.name << " of " << build << "\n";
            }
            ASSERT_EQ(::chown(seen.c_str(), uid, uid), 0) << seen;
            ASSERT_EQ(::chmod(seen.c_str(), 0755), 0) << seen;
        }
    }

    // Runs a process of the build on the machine root (made at its first run), with W32_TRUSTED_CODE
    // naming the build when `trusted`; the machine root's system folder.
    std::string RunFrom(const std::string& build, const std::string& machine, bool trusted) {
        std::vector<std::string> settings = {"W32_ROOT=" + machine, "TMPDIR=" + tree_.Top(),
                                             "LD_LIBRARY_PATH=" + build + "/platform"};
        if (trusted) settings.push_back("W32_TRUSTED_CODE=" + build);
        std::string output;
        EXPECT_EQ(tree_.Run("system_folder", settings, &output), 0) << output;
        EXPECT_NE(output.find("library " + build + "/platform/libw32.so\n"), std::string::npos)
            << "the process did not run with the build's libw32.so: " << output;
        EXPECT_NE(output.find("system " + machine + "/system\n"), std::string::npos) << output;
        return machine + "/system";
    }

    // The system folder holds a link to each of the build's files, or root's own copy of each (0755,
    // one link, its bytes and time of change), or none of them.
    void ExpectPlaced(const std::string& system, const std::string& build, Placed placed) {
        for (const BuildFile& file : kBuildFiles) {
            SCOPED_TRACE(file.name);
            const std::string entry = tree_.Seen(system + "/" + file.name), source = build + "/" + file.built;
            struct stat sb {};
            const bool there = ::lstat(entry.c_str(), &sb) == 0;
            if (placed == Placed::kNothing) {
                EXPECT_FALSE(there) << "placed from a build the judge refuses";
                continue;
            }
            ASSERT_TRUE(there) << "not placed";
            if (placed == Placed::kLinks) {
                ASSERT_TRUE(S_ISLNK(sb.st_mode)) << "a copy where a link belongs";
                EXPECT_EQ(fs::read_symlink(entry).string(), source);
                continue;
            }
            ASSERT_FALSE(S_ISLNK(sb.st_mode)) << "a link where a copy belongs: " << fs::read_symlink(entry);
            ASSERT_TRUE(S_ISREG(sb.st_mode));
            EXPECT_EQ(sb.st_uid, 0u);
            EXPECT_EQ(sb.st_mode & 07777, 0755u);
            EXPECT_EQ(sb.st_nlink, 1u);
            struct stat built {};
            ASSERT_EQ(::stat(tree_.Seen(source).c_str(), &built), 0);
            EXPECT_EQ(sb.st_mtim.tv_sec, built.st_mtim.tv_sec);
            EXPECT_EQ(sb.st_mtim.tv_nsec, built.st_mtim.tv_nsec);
            EXPECT_TRUE(Bytes(entry) == Bytes(tree_.Seen(source))) << "the copy holds other bytes than " << source;
        }
    }

    PrivateTree tree_;
};

}  // namespace

// The system folder links into a build only when the build's files and every folder on their way
// are root's and closed to other users' writes, no sticky folder excepted, whether or not
// W32_TRUSTED_CODE names it too; any other build that the judge passes (root's in a sticky folder
// such as /tmp, or another user's that only W32_TRUSTED_CODE trusts) gets root's own copies; from a
// build the judge refuses, nothing is placed.
TEST_F(SystemFolderPlacing, LinksIntoAClosedBuildOnlyAndCopiesOfAnyOtherBuild) {
    const struct {
        const char* what;
        uid_t owner;  // of the folder that holds the build, and of the build
        mode_t mode;  // of the folder that holds the build
        bool trusted;
        Placed placed;
    } rows[] = {
        {"root's build, every folder on its way root's and closed", 0, 0755, false, Placed::kLinks},
        {"root's closed build that W32_TRUSTED_CODE names too", 0, 0755, true, Placed::kLinks},
        {"root's build in a sticky folder, as /tmp", 0, 01777, false, Placed::kCopies},
        {"another user's build that W32_TRUSTED_CODE names", kOther, 0755, true, Placed::kCopies},
        {"root's build in a folder its group can write", 0, 0775, false, Placed::kNothing},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string base = tree_.Top() + "/row" + std::to_string(++n), build = base + "/qmx/build";
        ASSERT_NO_FATAL_FAILURE(Folder(base, 0, 0755));
        ASSERT_NO_FATAL_FAILURE(Folder(base + "/qmx", row.owner, row.mode));
        ASSERT_NO_FATAL_FAILURE(LayBuild(build, row.owner));
        const std::string system = RunFrom(build, base + "/machine", row.trusted);
        ExpectPlaced(system, build, row.placed);
    }
}

// A build the system folder links into that no longer qualifies, because a folder on its way became
// sticky or because it was moved into a sticky folder, has its links replaced by root's own copies
// at the next run.
TEST_F(SystemFolderPlacing, ALinkIntoABuildThatNoLongerQualifiesIsReplacedByACopy) {
    const struct {
        const char* what;
        bool moved;  // else the folder that holds it becomes sticky
    } rows[] = {{"a folder on its way made sticky", false}, {"the build moved into a sticky folder", true}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string base = tree_.Top() + "/moved" + std::to_string(++n), machine = base + "/machine";
        std::string build = base + "/closed/build";
        ASSERT_NO_FATAL_FAILURE(Folder(base, 0, 0755));
        ASSERT_NO_FATAL_FAILURE(Folder(base + "/closed", 0, 0755));
        ASSERT_NO_FATAL_FAILURE(LayBuild(build, 0));
        ExpectPlaced(RunFrom(build, machine, false), build, Placed::kLinks);
        if (row.moved) {
            ASSERT_NO_FATAL_FAILURE(Folder(base + "/sticky", 0, 01777));
            ASSERT_EQ(::rename(tree_.Seen(build).c_str(), tree_.Seen(base + "/sticky/build").c_str()), 0);
            build = base + "/sticky/build";
        } else {
            ASSERT_EQ(::chmod(tree_.Seen(base + "/closed").c_str(), 01777), 0);
        }
        ExpectPlaced(RunFrom(build, machine, false), build, Placed::kCopies);
    }
}

// Root's copy of a build's file is made again when the file changed its size or its time of change,
// with the file's new bytes; a copy of a file that did not change is kept (the same inode).
TEST_F(SystemFolderPlacing, ACopyIsMadeAgainOnlyWhenItsBuildFileChanged) {
    const std::string base = tree_.Top() + "/changed", machine = base + "/machine", build = base + "/tmp/build";
    ASSERT_NO_FATAL_FAILURE(Folder(base, 0, 0755));
    ASSERT_NO_FATAL_FAILURE(Folder(base + "/tmp", 0, 01777));
    ASSERT_NO_FATAL_FAILURE(LayBuild(build, 0));
    const std::string system = RunFrom(build, machine, false);
    ExpectPlaced(system, build, Placed::kCopies);
    const auto source = [&](const char* name) {
        for (const BuildFile& file : kBuildFiles)
            if (std::string(file.name) == name) return tree_.Seen(build + "/" + file.built);
        return std::string();
    };
    // Times of change that no file of the build has.
    const auto setTime = [](const std::string& path, time_t seconds) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    const struct {
        const char* what;
        const char* file;  // the one changed; null for none
        std::function<bool(const std::string& path)> change;
    } rows[] = {
        {"nothing changed", nullptr, [](const std::string&) { return true; }},
        {"net rebuilt, of another size", "net",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n# net, rebuilt with more in it\n";
             return true;
         }},
        {"cmd's time of change moved, its bytes as they were", "cmd",
         [&](const std::string& path) { return setTime(path, 1000000000); }},
        {"taskkill rebuilt in as many bytes, at another time", "taskkill",
         [&](const std::string& path) {
             std::string bytes = Bytes(path);
             bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == 'x' ? 'y' : 'x';
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
             return setTime(path, 1000000001);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<ino_t> before;
        for (const BuildFile& file : kBuildFiles) before.push_back(Inode(tree_.Seen(system + "/" + file.name)));
        ASSERT_TRUE(row.change(row.file ? source(row.file) : std::string()));
        EXPECT_EQ(RunFrom(build, machine, false), system);
        ExpectPlaced(system, build, Placed::kCopies);
        for (size_t i = 0; i < std::size(kBuildFiles); ++i) {
            const bool changed = row.file && std::string(row.file) == kBuildFiles[i].name;
            const ino_t now = Inode(tree_.Seen(system + "/" + kBuildFiles[i].name));
            if (changed)
                EXPECT_NE(now, before[i]) << kBuildFiles[i].name << ": its copy was not made again";
            else
                EXPECT_EQ(now, before[i]) << kBuildFiles[i].name << ": copied again though its file did not change";
        }
    }
}
