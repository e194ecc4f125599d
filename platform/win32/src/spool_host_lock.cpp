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

}  // namespace

DWORD HostLock::Take(std::unique_ptr<HostLock>* lock, DWORD* holder) {
    *holder = 0;
    const std::string spool = MachineRoot() + "/spool";
    if (::mkdir(spool.c_str(), 0755) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return ErrorFromErrno(errno);
    struct flock whole = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int err = errno;
        *holder = ReadHolder(fd);
        ::close(fd);
        return err == EAGAIN || err == EACCES ? ERROR_SERVICE_ALREADY_RUNNING : ErrorFromErrno(err);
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

HostLock::~HostLock() { ::close(fd_); }

bool HostRunning(DWORD* holder) {
    if (holder) *holder = 0;
    const int fd = ::open(LockPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe = WholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (held && holder) *holder = ReadHolder(fd);
    ::close(fd);
    return held;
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
