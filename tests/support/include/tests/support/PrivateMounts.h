// A program run where what it makes or changes in a folder of the host's own goes nowhere: in a
// mount namespace of its own (all its mounts private) where either
//   - a folder (OverFolder) is a new tmpfs, with the folder's owner and mode, into which every
//     entry that the folder holds is bound back: every path reads as on the host, and what is made
//     directly in the folder lands on the tmpfs, which goes with the namespace's last process; or
//   - "/" (RootedIn) is an empty folder of the caller's, into which the host's top-level entries
//     are bound back and where the program is rooted (chroot): every path reads as on the host,
//     and what is made in "/" itself, or any change of "/", lands in that folder.
// Links are made again as they were, with their owners. Root only (a mount namespace).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace TestSupport {

class PrivateMounts {
public:
    static PrivateMounts OverFolder(const std::string& folder) {
        PrivateMounts mounts;
        struct stat sb {};
        if (::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            mounts.error_ = folder + " is no folder";
            return mounts;
        }
        char options[96];
        std::snprintf(options, sizeof options, "mode=%04o,uid=%u,gid=%u", static_cast<unsigned>(sb.st_mode & 07777),
                      static_cast<unsigned>(sb.st_uid), static_cast<unsigned>(sb.st_gid));
        mounts.tmpfsOn_ = folder;
        mounts.tmpfsOptions_ = options;
        mounts.List(folder, folder, "");
        return mounts;
    }

    static PrivateMounts RootedIn(const std::string& stage) {
        PrivateMounts mounts;
        char resolved[PATH_MAX];
        if (!::realpath(stage.c_str(), resolved)) {
            mounts.error_ = stage + " is not there";
            return mounts;
        }
        mounts.rootedIn_ = resolved;
        // The top-level entry that holds the stage is bound first, before anything is bound into
        // the stage: its copy then holds no bound entry, so that no path in the new root leads
        // from the stage back into the host's folders.
        const std::string first = mounts.rootedIn_.substr(1, mounts.rootedIn_.find('/', 1) - 1);
        mounts.List("/", mounts.rootedIn_, first);
        char cwd[PATH_MAX];
        mounts.cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        return mounts;
    }

    PrivateMounts(PrivateMounts&& other) noexcept { *this = std::move(other); }
    PrivateMounts& operator=(PrivateMounts&& other) noexcept {
        std::swap(fd_, other.fd_);
        from_ = std::move(other.from_);
        error_ = std::move(other.error_);
        tmpfsOn_ = std::move(other.tmpfsOn_);
        tmpfsOptions_ = std::move(other.tmpfsOptions_);
        rootedIn_ = std::move(other.rootedIn_);
        cwd_ = std::move(other.cwd_);
        entries_ = std::move(other.entries_);
        return *this;
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;
    ~PrivateMounts() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Why the mounts could not be prepared; "" when they can be made.
    const std::string& Error() const { return error_; }

    // What Make answers.
    enum Made { kMade, kNoNamespace, kNotMade };

    // Makes them, in a child between fork and exec (system calls only): kNoNamespace when this
    // process can have no mount namespace of its own, kNotMade when a later step failed.
    Made Make() const {
        if (!error_.empty()) return kNotMade;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoNamespace;
        // The folder whose entries are bound back, opened again in the new namespace (a mount of
        // another namespace cannot be bound here) at the number that the paths through it name.
        const int fresh = ::open(from_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fresh < 0 || ::dup3(fresh, fd_, O_CLOEXEC) != fd_) return kNotMade;
        ::close(fresh);
        if (!tmpfsOn_.empty() && ::mount("tmpfs", tmpfsOn_.c_str(), "tmpfs", 0, tmpfsOptions_.c_str()) != 0)
            return kNotMade;
        for (const Entry& entry : entries_) {
            const char* at = entry.at.c_str();
            switch (entry.kind) {
                case Entry::kLink:
                    if (::symlink(entry.target.c_str(), at) != 0 && errno != EEXIST) return kNotMade;
                    if (::lchown(at, entry.uid, entry.gid) != 0) return kNotMade;
                    continue;
                case Entry::kFolder:
                    if (::mkdir(at, 0700) != 0 && errno != EEXIST) return kNotMade;
                    if (::mount(entry.source.c_str(), at, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                        // One that went since it was listed (another process's) is left out.
                        if (errno != ENOENT) return kNotMade;
                        ::rmdir(at);
                    }
                    continue;
                case Entry::kOther: {
                    // A file (or socket, device) is bound back where it can be; nothing of the
                    // tests depends on one.
                    const int made = ::open(at, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (made >= 0) ::close(made);
                    ::mount(entry.source.c_str(), at, nullptr, MS_BIND, nullptr);
                    continue;
                }
            }
        }
        if (!rootedIn_.empty()) {
            if (::chroot(rootedIn_.c_str()) != 0) return kNotMade;
            if (::chdir(cwd_.c_str()) != 0 && ::chdir("/") != 0) return kNotMade;
        }
        return kMade;
    }

private:
    struct Entry {
        enum Kind { kFolder, kLink, kOther } kind;
        std::string source;  // through the descriptor of the folder that holds it
        std::string at;
        std::string target;  // a link's
        uid_t uid;
        gid_t gid;
    };

    PrivateMounts() = default;

    // The entries of `from` (held open, for the paths through it once it is covered), to be bound
    // back into `into`; the entry named `first` first.
    void List(const std::string& from, const std::string& into, const std::string& first) {
        from_ = from;
        fd_ = ::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = ::opendir(from.c_str());
        if (fd_ < 0 || !dir) {
            if (dir) ::closedir(dir);
            error_ = from + " cannot be read";
            return;
        }
        const std::string through = "/proc/self/fd/" + std::to_string(fd_) + "/";
        const std::string base = from == "/" ? "/" : from + "/";
        while (const dirent* found = ::readdir(dir)) {
            const std::string name = found->d_name;
            if (name == "." || name == "..") continue;
            struct stat sb {};
            if (::lstat((base + name).c_str(), &sb) != 0) continue;
            Entry::Kind kind = Entry::kOther;
            if (S_ISDIR(sb.st_mode)) kind = Entry::kFolder;
            if (S_ISLNK(sb.st_mode)) kind = Entry::kLink;
            Entry entry{kind, through + name, into + "/" + name, "", sb.st_uid, sb.st_gid};
            if (entry.kind == Entry::kLink) {
                char target[PATH_MAX];
                const ssize_t n = ::readlink((base + name).c_str(), target, sizeof target - 1);
                if (n <= 0) continue;
                entry.target.assign(target, static_cast<size_t>(n));
            }
            if (name == first) {
                entries_.insert(entries_.begin(), std::move(entry));
            } else {
                entries_.push_back(std::move(entry));
            }
        }
        ::closedir(dir);
    }

    int fd_ = -1;
    std::string from_;
    std::string error_;
    std::string tmpfsOn_, tmpfsOptions_;
    std::string rootedIn_, cwd_;
    std::vector<Entry> entries_;
};

// What RunWithPrivateMounts answers when this process can have no mount namespace of its own.
inline constexpr int kNoPrivateMounts = -2;

// Runs the program `args[0]` with `mounts` made for it and the environment given, its standard output
// and error on `out` (this program's when -1); a hang is killed after `limit`. Its exit code (128
// and the signal for one that a signal ended), -1 when it could not be started, its mounts could
// not be made or it had to be killed (said on standard error), kNoPrivateMounts when there is no
// mount namespace to be had here.
inline int RunWithPrivateMounts(const PrivateMounts& mounts, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, int out = -1,
                                std::chrono::seconds limit = std::chrono::seconds(600)) {
    if (!mounts.Error().empty() || args.empty()) {
        std::fprintf(stderr, "no private mounts for the run: %s\n", mounts.Error().c_str());
        return -1;
    }
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    constexpr int kNoNamespace = 125, kNotMade = 124;
    const pid_t thisProcess = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // It dies with this process, also when this one is killed before it ends: it runs as
        // root in a namespace that nothing else would end. (A parent already gone is seen after.)
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != thisProcess) ::_exit(kNotMade);
        switch (mounts.Make()) {
            case PrivateMounts::kMade:
                break;
            case PrivateMounts::kNoNamespace:
                ::_exit(kNoNamespace);
            case PrivateMounts::kNotMade:
                ::_exit(kNotMade);
        }
        if (out >= 0 && (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (child < 0) return -1;
    int how = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(ended = ::waitpid(child, &how, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &how, 0);
        std::fprintf(stderr, "%s did not end in time, and was killed\n", args[0].c_str());
        return -1;
    }
    if (WIFSIGNALED(how)) return 128 + WTERMSIG(how);
    if (WEXITSTATUS(how) == kNotMade) {
        std::fprintf(stderr, "the private mounts for %s could not be made\n", args[0].c_str());
        return -1;
    }
    return WEXITSTATUS(how) == kNoNamespace ? kNoPrivateMounts : WEXITSTATUS(how);
}

// This process's environment with `also` added ("NAME=value"; an entry of the same name replaced).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& also) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& added : also)
            replaced = replaced || entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), also.begin(), also.end());
    return env;
}

}  // namespace TestSupport
