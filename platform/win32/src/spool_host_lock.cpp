// One spooler host per machine root: the lock a host holds for its whole life.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal.h"
#include "liveness.h"
#include "spool_host.h"
#include "w32spoolhost.h"

namespace w32::spool {

namespace {

std::string LockPath() { return MachineRoot() + "/spool/host.lock"; }

// The whole file, write-locked: an open-file-description lock, so that two hosts of one process
// shut each other out as two processes do, and a look at it (F_OFD_GETLK) takes nothing.
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

DWORD ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? static_cast<DWORD>(pid) : 0;
}

// How often a taker tries again when the lock file it locked was replaced meanwhile.
constexpr int kTakeAttempts = 8;

// A lock file no other user can open, read or lock: a plain file with one link, mode 0600, of
// this process's user, of the machine root's owner (whose own hosts take it too) or of root.
bool Private(const struct stat& sb) {
    struct stat root {};
    const bool owners = sb.st_uid == ::geteuid() || sb.st_uid == 0 ||
                        (::stat(MachineRoot().c_str(), &root) == 0 && sb.st_uid == root.st_uid);
    return S_ISREG(sb.st_mode) && owners && sb.st_nlink == 1 && (sb.st_mode & 077) == 0;
}

// Whether the path still names the file open as fd.
bool Named(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// A fresh private lock file, already locked, put in the place of the one the caller holds locked:
// the path's file is never free while the caller holds either. -1 with errno set on failure.
int ReplaceLockFile(const std::string& path) {
    const std::string fresh = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(fresh.c_str());  // left by a process of this id that ended before it could put it in place
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock whole = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

DWORD HostLock::Take(std::unique_ptr<HostLock>* lock, DWORD* holder) {
    *holder = 0;
    const std::string spool = MachineRoot() + "/spool";
    if (::mkdir(spool.c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    const std::string path = LockPath();
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed between the two opens
            return ErrorFromErrno(errno);
        }
        struct flock whole = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int err = errno;
            *holder = ReadHolder(fd);
            ::close(fd);
            return err == EAGAIN || err == EACCES ? ERROR_SERVICE_ALREADY_RUNNING : ErrorFromErrno(err);
        }
        // A host that replaced the file while this one waited to lock it holds the path's file now.
        if (!Named(fd, path)) {
            ::close(fd);
            continue;
        }
        struct stat sb {};
        if (::fstat(fd, &sb) != 0) {
            const int err = errno;
            ::close(fd);
            return ErrorFromErrno(err);
        }
        // A lock file that another user could open (made before lock files were private, or by
        // hand) is replaced while it is held, never changed: its mode is not this host's to set.
        if (!Private(sb)) {
            const int fresh = ReplaceLockFile(path);
            const int err = errno;
            ::close(fd);
            if (fresh < 0) return ErrorFromErrno(err);
            fd = fresh;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const int err = errno;
            ::close(fd);
            return ErrorFromErrno(err);
        }
        lock->reset(new HostLock(fd));
        return ERROR_SUCCESS;
    }
    return ERROR_SHARING_VIOLATION;
}

HostLock::~HostLock() { ::close(fd_); }

bool HostRunning(DWORD* holder) {
    if (holder) *holder = 0;
    const std::string path = LockPath();
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        struct flock probe = WholeFile(F_WRLCK);
        const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        // A file found free after a starting host put a fresh one in its place tells nothing.
        if (!held && !Named(fd, path)) {
            ::close(fd);
            continue;
        }
        if (held && holder) *holder = ReadHolder(fd);
        ::close(fd);
        return held;
    }
    return false;
}

bool HostEnding(DWORD pid) {
    if (pid == 0 || pid == static_cast<DWORD>(-1)) return false;
    // Gone, or ended with its lock still held (a child it made before it ended, holding its files
    // until it starts its own program, or threads the system has not ended yet): its lock goes once
    // the system has closed its files.
    return kern::ProcessEnding(static_cast<int32_t>(pid));
}

}  // namespace w32::spool

extern "C" DWORD WINAPI W32SpoolHostHolder(void) {
    DWORD holder = 0;
    return w32::spool::HostRunning(&holder) ? (holder ? holder : static_cast<DWORD>(-1)) : 0;
}

extern "C" BOOL WINAPI W32SpoolProcessRunning(DWORD ProcessId) {
    return w32::kern::ProcessAlive(static_cast<int32_t>(ProcessId), 0);
}
