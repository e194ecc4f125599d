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
#include "own_files.h"
#include "spool_host.h"
#include "w32spoolhost.h"

namespace w32::spool {

namespace {

std::string SpoolFolder() { return MachineRoot() + "/spool"; }
std::string LockPath() { return SpoolFolder() + "/host.lock"; }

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

// How often a taker tries again when the lock file it opened was replaced or taken meanwhile.
constexpr int kTakeAttempts = 8;

// Who holds a lock on the lock file that keeps others from its write lock.
enum class Holder { kNobody, kHost, kStranger };

// A host holds the whole file write-locked, so a read lock is never a host's; nor is a write lock
// on a file that others could open for writing. Neither keeps a host out.
Holder HeldBy(int fd, const struct stat& sb) {
    struct flock probe = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return Holder::kNobody;
    return probe.l_type == F_WRLCK && own::WritableByOwnersOnly(sb) ? Holder::kHost : Holder::kStranger;
}

}  // namespace

DWORD HostLock::Take(std::unique_ptr<HostLock>* lock, DWORD* holder) {
    *holder = 0;
    if (DWORD err = own::PrivateFolder(SpoolFolder())) return err;
    const std::string path = LockPath();
    // Takers go one at a time: a lock file is replaced by one of them alone, and never while
    // another takes its lock.
    std::unique_ptr<own::Gate> gate;
    if (DWORD err = own::Gate::Take(path, &gate)) return err;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        // A link, folder, socket or FIFO by the name is nothing a host holds: put aside.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !own::PutAside(path))
            return ErrorFromErrno(errno);
        bool writable = true;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            writable = false;
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed between the two opens
            return ErrorFromErrno(errno);
        }
        struct stat sb {};
        if (::fstat(fd, &sb) != 0) {
            const int err = errno;
            ::close(fd);
            return ErrorFromErrno(err);
        }
        // The file is judged before anything is asked of it.
        const Holder by = HeldBy(fd, sb);
        if (by == Holder::kHost) {
            *holder = ReadHolder(fd);
            ::close(fd);
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        int held = -1;
        if (by == Holder::kNobody && writable && own::Private(sb)) {
            struct flock whole = WholeFile(F_WRLCK);
            if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
                const int err = errno;
                ::close(fd);
                if (err == EAGAIN || err == EACCES) continue;  // locked since it was judged
                return ErrorFromErrno(err);
            }
            if (!own::Named(fd, path)) {
                ::close(fd);
                continue;
            }
            held = fd;
        } else {
            // A file that others could open (made before lock files were private, or loosened by
            // hand) may be in another user's hands, with a lock of hers on it: it is replaced
            // without its lock being asked for, never changed, and what she holds stays with it.
            held = own::ReplaceWithPrivateCopy(path, -1, true);
            const int err = errno;
            ::close(fd);
            if (held < 0) return ErrorFromErrno(err);
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(held, 0) != 0 ||
            ::pwrite(held, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const int err = errno;
            ::close(held);
            return ErrorFromErrno(err);
        }
        lock->reset(new HostLock(held));
        return ERROR_SUCCESS;
    }
    return ERROR_SHARING_VIOLATION;
}

HostLock::~HostLock() { ::close(fd_); }

bool HostRunning(DWORD* holder) {
    if (holder) *holder = 0;
    const std::string path = LockPath();
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat sb {};
        const bool held = ::fstat(fd, &sb) == 0 && HeldBy(fd, sb) == Holder::kHost;
        // A file found free after a starting host put a fresh one in its place tells nothing.
        if (!held && !own::Named(fd, path)) {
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
