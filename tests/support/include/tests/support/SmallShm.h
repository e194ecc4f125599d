// Runs one test case of a test program again where the shared-memory folder is small enough to
// fill: in a mount namespace of its own, where a new tmpfs of a few pages is mounted on /dev/shm.
// The machine's own /dev/shm is never mounted over, filled or written: the mount is made in the
// new namespace only, after every mount in it was made private, and it goes with the namespace's
// last process. The run gets a machine root of its own (W32_ROOT), since its objects' folder
// cannot be the one the rest of the program uses. Root only (a mount namespace).
//
//     TEST(Suite, Case) {
//         if (!TestSupport::InSmallShm()) return TestSupport::RerunOnSmallShm(1 << 20);
//         ... the case itself, on a /dev/shm of 1 MiB ...
//     }
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

// Set in the environment of the run: the size of its /dev/shm in bytes.
inline constexpr char kSmallShmVariable[] = "W32_TEST_SMALL_SHM";

enum class SmallShmRun { kPassed, kFailed, kNoNamespace };

// The size this process's /dev/shm was made with, when it is such a run and /dev/shm is indeed
// a file system no larger than that; 0 otherwise. A case that fills /dev/shm fills it only then.
inline size_t SmallShmBytes() {
    const char* text = std::getenv(kSmallShmVariable);
    if (!text || !*text) return 0;
    const size_t bytes = std::strtoull(text, nullptr, 10);
    struct statvfs vfs {};
    if (bytes == 0 || ::statvfs("/dev/shm", &vfs) != 0) return 0;
    const unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
    return total > 0 && total <= bytes ? bytes : 0;
}

inline bool InSmallShm() { return SmallShmBytes() != 0; }

// Runs the current test case again, alone, with a /dev/shm of `bytes`, and waits for it (a hang is
// ended after `limit`). Its output goes where this program's goes.
inline SmallShmRun RunInSmallShm(size_t bytes, std::chrono::seconds limit = std::chrono::seconds(300)) {
    namespace fs = std::filesystem;
    if (std::getenv(kSmallShmVariable)) {
        // This is the run already, on a /dev/shm that is not what was asked for: never again.
        ADD_FAILURE() << "/dev/shm is not the small tmpfs made for this run";
        return SmallShmRun::kFailed;
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return SmallShmRun::kFailed;
    self[length] = '\0';

    // Beside this run's machine root, where that was made.
    const char* current = std::getenv("W32_ROOT");
    const std::string parent = current && *current == '/' ? fs::path(current).parent_path().string() : "/tmp";
    std::string root = parent + "/w32root.smallshm.XXXXXX";
    if (!::mkdtemp(root.data()) || ::chmod(root.c_str(), 0700) != 0) return SmallShmRun::kFailed;

    // Everything the child needs is made before the fork: between fork and exec it only calls
    // the kernel.
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The folder that a test runner names for object folders is on the machine's /dev/shm,
        // which the run does not see: its object folder goes on its own tmpfs, gone with it.
        if (entry.rfind("W32_ROOT=", 0) == 0 || entry.rfind("W32_OBJECTS_PARENT=", 0) == 0 ||
            entry.rfind(std::string(kSmallShmVariable) + "=", 0) == 0)
            continue;
        entries.push_back(entry);
    }
    entries.push_back("W32_ROOT=" + root);
    entries.push_back(std::string(kSmallShmVariable) + "=" + std::to_string(bytes));
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = self;
    std::string filterArg = filter;
    char* argv[] = {program.data(), filterArg.data(), nullptr};
    const std::string options = "size=" + std::to_string(bytes) + ",mode=1777";

    constexpr int kNoNamespace = 125;
    const pid_t thisProcess = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // It dies with this process, also when this one is killed before it ends.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != thisProcess) ::_exit(127);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            ::_exit(kNoNamespace);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    int how = 0;
    bool ended = false;
    if (child > 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!(ended = ::waitpid(child, &how, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &how, 0);
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (child <= 0 || !ended || !WIFEXITED(how)) {
        std::fprintf(stderr, "the run on a small /dev/shm %s\n",
                     child <= 0         ? "did not start"
                     : !ended           ? "did not end in time, and was killed"
                     : WIFSIGNALED(how) ? ("was ended by signal " + std::to_string(WTERMSIG(how))).c_str()
                                        : "ended abnormally");
        return SmallShmRun::kFailed;
    }
    if (WEXITSTATUS(how) == kNoNamespace) return SmallShmRun::kNoNamespace;
    return WEXITSTATUS(how) == 0 ? SmallShmRun::kPassed : SmallShmRun::kFailed;
}

// Runs the current case again on a /dev/shm of `bytes` and records how that went in the current
// case: a failure when the run failed, a skip when it could not be made (not root, no namespace).
inline void RerunOnSmallShm(size_t bytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    switch (RunInSmallShm(bytes)) {
        case SmallShmRun::kPassed:
            break;
        case SmallShmRun::kNoNamespace:
            GTEST_SKIP() << "no mount namespace with a tmpfs of its own could be made";
        case SmallShmRun::kFailed:
            ADD_FAILURE() << "the run on a small /dev/shm failed (its output is above)";
            break;
    }
}

// Fills the run's /dev/shm with one file at `path` until no page is left; false when this is not
// such a run (the machine's own /dev/shm is never filled) or the file could not be made.
inline bool FillSmallShm(const std::string& path) {
    if (!InSmallShm() || path.rfind("/dev/shm/", 0) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char page[4096] = {};
    ssize_t n = 0;
    while ((n = ::write(fd, page, sizeof page)) > 0 || (n < 0 && errno == EINTR)) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

// Gives back `pages` pages of a file that FillSmallShm made, by cutting them off its end.
inline bool GiveBackPages(const std::string& path, size_t pages) {
    struct stat sb {};
    const off_t bytes = static_cast<off_t>(pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    return ::stat(path.c_str(), &sb) == 0 && sb.st_size >= bytes && ::truncate(path.c_str(), sb.st_size - bytes) == 0;
}

}  // namespace TestSupport
