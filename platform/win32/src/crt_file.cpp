// The run time's descriptor and stream calls of w32crt.h over Linux descriptors. Read-only is
// the owner-write bit, checked here because root ignores permission bits; text mode is binary.
#include "w32crt.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

bool ReadOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

int Fail(int err) {
    errno = err;
    return -1;
}

// Opens path with Linux access bits (O_RDONLY, O_WRONLY or O_RDWR) and the creation flags
// O_CREAT, O_EXCL, O_TRUNC, O_APPEND, O_CLOEXEC; perm is the mode of a new file. An existing
// read-only file is neither opened for writing nor truncated, and a folder is never opened: both
// give EACCES. The file is only truncated once that check has passed, so a refused open leaves
// it whole.
int OpenPath(const char* ansiPath, int access, int flags, mode_t perm) {
    std::string path;
    if (!w32::AnsiToLinuxPath(ansiPath, &path)) return Fail(EINVAL);
    if (path.empty()) return Fail(ENOENT);
    const bool creates = flags & O_CREAT;
    const bool exclusive = flags & O_EXCL;
    const bool truncates = flags & O_TRUNC;
    const int base = access | (flags & (O_APPEND | O_CLOEXEC));
    int fd = -1;
    bool created = false;
    // A file removed between the exclusive create and the plain open is created again.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (creates) {
            fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, perm);
            if (fd >= 0) {
                created = true;
                break;
            }
            if (errno != EEXIST || exclusive) return -1;
        }
        fd = ::open(path.c_str(), base);
        if (fd < 0 && (errno != ENOENT || !creates)) {
            if (errno == EISDIR) errno = EACCES;
            return -1;
        }
    }
    if (fd < 0) return Fail(EEXIST);
    if (created) return fd;
    struct stat st;
    int refusal = 0;
    if (::fstat(fd, &st) != 0) refusal = errno;
    else if (S_ISDIR(st.st_mode)) refusal = EACCES;
    else if (ReadOnly(st) && (access != O_RDONLY || truncates)) refusal = EACCES;
    else if (truncates && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) refusal = errno;
    if (refusal) {
        ::close(fd);
        return Fail(refusal);
    }
    return fd;
}

// A stream mode as this platform's C library reads it: the access letter, '+', 'b' and 'x'
// kept, 't' (text, which is binary here) and the other Windows-only letters left out.
bool StreamMode(const char* mode, std::string* out) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    out->assign(1, mode[0]);
    for (const char* p = mode + 1; *p && *p != ','; ++p)
        if (*p == '+' || *p == 'b' || *p == 'x') *out += *p;
    return true;
}

}  // namespace

extern "C" {

int _open(const char* path, int oflag, ...) {
    int access;
    switch (oflag & (_O_WRONLY | _O_RDWR)) {
        case _O_RDONLY: access = O_RDONLY; break;
        case _O_WRONLY: access = O_WRONLY; break;
        case _O_RDWR: access = O_RDWR; break;
        default: return Fail(EINVAL);
    }
    if ((oflag & _O_TRUNC) && access == O_RDONLY) return Fail(EINVAL);
    mode_t perm = 0666;
    if (oflag & _O_CREAT) {
        va_list args;
        va_start(args, oflag);
        const int pmode = va_arg(args, int);
        va_end(args);
        // Without _S_IWRITE the new file is read-only; its descriptor may still write.
        perm = (pmode & _S_IWRITE) ? 0666 : 0444;
    }
    int flags = 0;
    if (oflag & _O_APPEND) flags |= O_APPEND;
    if (oflag & _O_CREAT) flags |= O_CREAT;
    if (oflag & _O_EXCL) flags |= O_EXCL;
    if (oflag & _O_TRUNC) flags |= O_TRUNC;
    if (oflag & _O_NOINHERIT) flags |= O_CLOEXEC;
    const int fd = OpenPath(path, access, flags, perm);
    if (fd >= 0 && (oflag & (_O_SEQUENTIAL | _O_RANDOM)))
        ::posix_fadvise(fd, 0, 0, (oflag & _O_SEQUENTIAL) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    return fd;
}

int _close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

int _read(int fd, void* buffer, unsigned int count) {
    if (count > INT_MAX || (!buffer && count)) return Fail(EINVAL);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

int _write(int fd, const void* buffer, unsigned int count) {
    if (count > INT_MAX || (!buffer && count)) return Fail(EINVAL);
    const auto* p = static_cast<const char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return Fail(ENOSPC);
        done += static_cast<unsigned int>(n);
    }
    return static_cast<int>(done);
}

int64_t _lseeki64(int fd, int64_t offset, int origin) {
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return Fail(EINVAL);
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), origin);
    return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t _telli64(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

errno_t _chsize_s(int fd, int64_t size) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    // A descriptor that may write changes the size, even of a file created read-only through it.
    if ((flags & O_ACCMODE) == O_RDONLY) return errno = EACCES;
    if (size < 0) return errno = EINVAL;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int _chsize(int fd, LONG size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }

int _commit(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

int _isatty(int fd) { return ::isatty(fd) ? 1 : 0; }

FILE* _fdopen(int fd, const char* mode) {
    std::string linuxMode;
    if (!StreamMode(mode, &linuxMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return ::fdopen(fd, linuxMode.c_str());
}

int64_t _filelengthi64(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

FILE* _fsopen(const char* path, const char* mode, int shflag) {
    std::string linuxMode;
    if (!path || !StreamMode(mode, &linuxMode) ||
        (shflag != _SH_DENYNO && shflag != _SH_DENYRD && shflag != _SH_DENYWR && shflag != _SH_DENYRW)) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = linuxMode.find('+') != std::string::npos;
    int access = update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    int flags = std::strchr(mode, 'N') ? O_CLOEXEC : 0;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (mode[0] != 'r' && linuxMode.find('x') != std::string::npos) flags |= O_EXCL;
    // The file is opened as _open opens it, so that the read-only check comes before any
    // truncation, and the stream is made over the descriptor.
    const int fd = OpenPath(path, access, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = ::fdopen(fd, linuxMode.c_str());
    if (!stream) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return stream;
}

}  // extern "C"
