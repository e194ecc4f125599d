// Files and folders over POSIX calls. Each open file is recorded with its access and
// share mode by device and inode, so that opens, deletes and moves that the share modes
// forbid fail within the process as they would on Windows. The read-only attribute is the
// owner-write bit, checked here because root ignores permission bits.
#include "fileapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_overlapped.h"
#include "internal.h"
#include "thread_identity.h"
#include "user_temp.h"

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

using FileId = std::pair<dev_t, ino_t>;

class File;

// Every open file of the process, and the lock that makes a check and the action that
// depends on it one step.
struct OpenFiles {
    // Not recursive, so a File must not lose its last reference while the same thread holds this
    // lock: the destructor takes it too.
    std::mutex lock;
    // One entry per handle opened through CreateFileW, so a file opened three times has three
    // entries under one id. The pointers own nothing; a File takes its entry out before it dies.
    // Borrowed descriptors are not entered.
    std::multimap<FileId, const File*> files;
};

OpenFiles& Open() {
    static OpenFiles* open = new OpenFiles;  // outlives static destructors
    return *open;
}

// One open file behind a handle. The id, access and share mode do not change after construction,
// so ShareConflict can read them for files that other threads use, under the one lock in
// OpenFiles. A borrowed File wraps a descriptor that belongs to someone else and is neither
// entered in the table nor closed here.
class File : public w32::Object {
public:
    File(int fd, FileId id, DWORD access, DWORD share, bool borrowed = false)
        : fd_(fd), id_(id), access_(access), share_(share), borrowed_(borrowed) {}
    ~File() override {
        // Closed before the descriptor, which background reads work on: once closed, its number
        // could go to another open, and a late read would hit the wrong file.
        if (queue_) w32::CloseOverlappedQueue(*queue_);
        {
            // The entry goes before the descriptor is closed. While the descriptor is open the
            // inode cannot be reused, so the id in the table cannot come to mean a different file.
            std::lock_guard<std::mutex> guard(Open().lock);
            auto range = Open().files.equal_range(id_);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == this) {
                    Open().files.erase(it);
                    break;
                }
            }
        }
        if (!borrowed_) ::close(fd_);
    }
    int fd() const { return fd_; }
    bool borrowed() const { return borrowed_; }
    DWORD access() const { return access_; }
    DWORD share() const { return share_; }
    // Reads in the background (FILE_FLAG_OVERLAPPED); null for a handle without the flag.
    const std::shared_ptr<w32::OverlappedQueue>& queue() const { return queue_; }
    void set_queue(std::shared_ptr<w32::OverlappedQueue> queue) { queue_ = std::move(queue); }

private:
    int fd_;
    FileId id_;
    DWORD access_;
    DWORD share_;
    std::shared_ptr<w32::OverlappedQueue> queue_;
    bool borrowed_;
};

FileId IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Whether an open with this access and share mode collides with an open handle of the
// same file. Call with the lock held.
bool ShareConflict(const FileId& id, DWORD access, DWORD share) {
    auto range = Open().files.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        const File& f = *it->second;
        // The test runs both ways: these two lines ask whether the earlier handle allows what the
        // new one wants, the next two whether the new one allows what the earlier has. Say a
        // reader sharing only FILE_SHARE_READ is open: a second reader with the same mode passes,
        // a writer is refused by the second line, and a reader with share mode 0 by the third.
        if ((access & GENERIC_READ) && !(f.share() & FILE_SHARE_READ)) return true;
        if ((access & GENERIC_WRITE) && !(f.share() & FILE_SHARE_WRITE)) return true;
        if ((f.access() & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
        if ((f.access() & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
    }
    return false;
}

// Whether a handle of the file forbids deleting or renaming it. Call with the lock held.
bool DeleteConflict(const FileId& id) {
    auto range = Open().files.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        if (!(it->second->share() & FILE_SHARE_DELETE)) return true;
    return false;
}

bool ReadOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A missing file is ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when the folder that
// should hold it is missing too.
DWORD NotFound(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st;
    std::string folder = path.substr(0, slash);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFor(int err, const std::string& path) {
    if (err == ENOENT) return NotFound(path);
    return w32::ErrorFromErrno(err);
}

// Resolves a path argument; false (with the last error set) for a null or empty one.
bool LinuxPath(LPCWSTR path, std::string& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    out = w32::ToLinuxPath(path);
    if (out.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// Whether two paths name one directory entry, not merely one file as two hard links do.
bool SameEntry(const std::string& a, const std::string& b) {
    // Drops trailing slashes and cuts off the last name: /x/y/ gives /x and y, /x gives / and x,
    // and a bare x gives the folder . and x.
    auto split = [](std::string path, std::string* folder) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            folder->assign(1, '.');
            return path;
        }
        *folder = path.substr(0, slash == 0 ? 1 : slash);
        return path.substr(slash + 1);
    };
    std::string folderA, folderB;
    // Different last names are different entries, whatever files they lead to. With equal names
    // the folders are compared by device and inode, so /x/a and /x/../x/a match although the
    // strings differ; a folder on which stat fails counts as different.
    if (split(a, &folderA) != split(b, &folderB)) return false;
    struct stat sa, sb;
    return ::stat(folderA.c_str(), &sa) == 0 && ::stat(folderB.c_str(), &sb) == 0 && IdOf(sa) == IdOf(sb);
}

// Gives a reference of its own, so that the File and its descriptor last through the call even
// when another thread closes the handle meanwhile.
std::shared_ptr<File> FileOf(HANDLE h) {
    auto file = w32::LookupHandleAs<File>(h);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

}  // namespace

// Opens first and judges afterwards: the checks need the id and mode of the file that was really
// opened, so they read them from the descriptor. The contents of an existing file are not touched
// until the checks have passed, and a refusal closes the descriptor again. The security attributes
// and the last handle argument are ignored.
extern "C" HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD flagsAndAttributes,
                                     HANDLE) {
    std::string path;
    if (!LinuxPath(fileName, path)) return INVALID_HANDLE_VALUE;
    const DWORD access = desiredAccess & kReadWrite;
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (creationDisposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool creates = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                         creationDisposition == OPEN_ALWAYS;
    const bool truncates = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    // The descriptor may write when the open truncates; the handle's own access decides
    // what ReadFile and WriteFile allow.
    int mode = access == kReadWrite || (truncates && access) ? O_RDWR
               : access == GENERIC_WRITE || truncates      ? O_WRONLY
                                                           : O_RDONLY;

    // Held from the open to the entry in the table, so that no other open, delete, copy or move of
    // this process slips in between the share check and the entry.
    std::lock_guard<std::mutex> guard(Open().lock);
    int fd = -1;
    bool existed = false;
    // Each round of a creating open first tries to create, then to open what is there. A file
    // deleted between the two makes the second open fail with ENOENT, and the next round creates
    // it. The limit ends the loop when this keeps happening, as with a symbolic link whose target
    // is missing: O_EXCL finds the link, the plain open finds nothing.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (creates) {
            fd = ::open(path.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) break;
            if (errno != EEXIST) {
                SetLastError(ErrorFor(errno, path));
                return INVALID_HANDLE_VALUE;
            }
            if (creationDisposition == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
        }
        // A handle without access only asks about the file: it opens what cannot be read too.
        fd = ::open(path.c_str(), (access || truncates ? mode : O_PATH) | O_CLOEXEC);
        if (fd >= 0) {
            existed = true;
        } else if (errno != ENOENT || !creates) {
            // A read-only file opened for writing by someone who is not root lands here.
            SetLastError(ErrorFor(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        // else: removed between the two opens; try again
    }
    if (fd < 0) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        SetLastError(w32::ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    // The order decides which error wins: a folder or read-only file answers ERROR_ACCESS_DENIED
    // even when a share mode forbids the open too. A file just created passes the read-only test,
    // whatever the umask made of its mode.
    DWORD refusal = ERROR_SUCCESS;
    if (S_ISDIR(st.st_mode) && !(access == 0 && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)))
        refusal = ERROR_ACCESS_DENIED;
    else if (existed && ReadOnly(st) && ((access & GENERIC_WRITE) || truncates)) refusal = ERROR_ACCESS_DENIED;
    else if (ShareConflict(IdOf(st), access, shareMode)) refusal = ERROR_SHARING_VIOLATION;
    // Truncation waits until here, and O_TRUNC is not used above, so that a refused open leaves
    // the contents alone.
    if (refusal == ERROR_SUCCESS && existed && truncates && ::ftruncate(fd, 0) != 0)
        refusal = w32::ErrorFromErrno(errno);
    if (refusal != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(refusal);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<File>(fd, IdOf(st), access, shareMode);
    file->set_queue(w32::PrepareFileFlags(fd, flagsAndAttributes));
    Open().files.emplace(IdOf(st), file.get());
    // Set on success too: for OPEN_ALWAYS and CREATE_ALWAYS the last error is how the caller
    // learns that the file was there before.
    SetLastError(existed && creates ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return w32::NewHandle(file);
}

extern "C" BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                LPOVERLAPPED overlapped) {
    if (bytesRead) *bytesRead = 0;
    auto file = FileOf(h);
    if (!file) return FALSE;
    if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
    if (!(file->access() & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    if (overlapped) return w32::ReadFileOverlapped(file->queue(), file->fd(), buffer, bytesToRead, bytesRead, overlapped);
    auto* p = static_cast<char*>(buffer);
    DWORD done = 0;
    // One read may return less than asked, so it repeats until the buffer is full or the file
    // ends. With 10 bytes left, a request for 100 succeeds with a count of 10, and the next
    // succeeds with 0, which is how a caller sees the end.
    while (done < bytesToRead) {
        ssize_t n = ::read(file->fd(), p + done, bytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesRead) *bytesRead = done;
            return Fail(w32::ErrorFromErrno(errno));
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

extern "C" BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                                 LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto file = FileOf(h);
    if (!file) return FALSE;
    if (overlapped || (!buffer && bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
    if (!(file->access() & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    const auto* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < bytesToWrite) {
        ssize_t n = ::write(file->fd(), p + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (bytesWritten) *bytesWritten = done;
            return Fail(w32::ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    auto file = FileOf(h);
    if (!file) return INVALID_SET_FILE_POINTER;
    // With a high part the two halves form one signed 64-bit distance: high -1 and low -10 join to
    // 0xFFFFFFFFFFFFFFF6, which is -10. The casts to uint32_t keep a negative half from spreading
    // its sign over the other. Without a high part the low one is signed by itself, so -1 moves
    // back by one, while high 0 with low -1 means 4294967295 forward.
    const int64_t move = distanceHigh
                             ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                    static_cast<uint32_t>(distance))
                             : static_cast<int64_t>(distance);
    int64_t base;
    if (moveMethod == FILE_BEGIN) {
        base = 0;
    } else if (moveMethod == FILE_CURRENT || moveMethod == FILE_END) {
        off_t at = ::lseek(file->fd(), 0, moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
        if (at < 0) {
            SetLastError(w32::ErrorFromErrno(errno));
            return INVALID_SET_FILE_POINTER;
        }
        base = at;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Only a forward move can overflow, as base is not negative; the subtraction tests for it
    // without overflowing itself.
    if ((move > 0 && base > INT64_MAX - move)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const int64_t target = base + move;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && target > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(w32::ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // A low half of 0xFFFFFFFF belongs to a valid position but equals INVALID_SET_FILE_POINTER;
    // the cleared last error is what tells the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target & 0xFFFFFFFF);
}

extern "C" DWORD WINAPI GetFileSize(HANDLE h, LPDWORD fileSizeHigh) {
    auto file = FileOf(h);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
        SetLastError(w32::ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
    std::string path;
    if (!LinuxPath(fileName, path)) return FALSE;
    std::lock_guard<std::mutex> guard(Open().lock);
    struct stat st;
    // lstat, because unlink removes a symbolic link itself and not its target. The checks thus
    // apply to the link, whose own permission bits say nothing about the file.
    if (::lstat(path.c_str(), &st) != 0) return Fail(ErrorFor(errno, path));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && ReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (DeleteConflict(IdOf(st))) return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(path.c_str()) != 0) return Fail(ErrorFor(errno, path));
    return TRUE;
}

// Checks both ends against the open-file table, has the kernel copy the bytes or moves them
// itself, then sets the mode. The lock is held for the whole copy, which is why its two
// descriptors need no entries in the table; other opens, deletes and moves in the process wait
// until a large file is done.
extern "C" BOOL WINAPI CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    std::string from, to;
    if (!LinuxPath(existingFileName, from) || !LinuxPath(newFileName, to)) return FALSE;
    std::lock_guard<std::mutex> guard(Open().lock);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(ErrorFor(errno, from));
    struct stat source;
    if (::fstat(in, &source) != 0 || S_ISDIR(source.st_mode)) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (ShareConflict(IdOf(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        ::close(in);
        return Fail(ERROR_SHARING_VIOLATION);
    }
    struct stat target;
    if (::stat(to.c_str(), &target) == 0) {
        // The target is treated as opened for writing with no sharing, so a handle with read or
        // write access to it blocks the copy. The same-file test has to come before the open
        // below, whose O_TRUNC would empty the source.
        DWORD refusal = ERROR_SUCCESS;
        if (failIfExists) refusal = ERROR_FILE_EXISTS;
        else if (IdOf(target) == IdOf(source)) refusal = ERROR_SHARING_VIOLATION;
        else if (S_ISDIR(target.st_mode) || ReadOnly(target)) refusal = ERROR_ACCESS_DENIED;
        else if (ShareConflict(IdOf(target), GENERIC_WRITE, 0)) refusal = ERROR_SHARING_VIOLATION;
        if (refusal != ERROR_SUCCESS) {
            ::close(in);
            return Fail(refusal);
        }
    }
    // O_EXCL covers a target that appeared after the stat above. The mode of a new file stays
    // within 0600 until the contents are in; the final mode may lack write permission, which does
    // not matter to a descriptor already open.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0600);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return Fail(err == EEXIST ? ERROR_FILE_EXISTS : ErrorFor(err, to));
    }
    int err = 0;
    // The kernel copies within the file system (sharing extents where it can); where it cannot
    // (another file system, a kernel without it, a file that reports no size such as those of
    // /proc) the bytes go through this process.
    bool copied = false;
    for (;;) {
        // Null offsets make both descriptors advance, so each call goes on where the last one
        // stopped, at most 1 GiB at a time. Once some bytes are copied an error is final: the
        // fallback below has to start with both files at their beginning.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                                  errno != EBADF)))
            err = errno;
        break;
    }
    char block[65536];
    for (; !err && !copied;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // A write may take only part of the block: with 65536 bytes read and 40000 written, the
        // next write starts at 40000 with 25536 left.
        for (ssize_t done = 0; done < n && !err;) {
            ssize_t w = ::write(out, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
        if (err) break;
    }
    // The copy keeps the source's permission bits, and with them its read-only attribute.
    if (!err && ::fchmod(out, source.st_mode & 07777) != 0) err = errno;
    ::close(in);
    if (::close(out) != 0 && !err) err = errno;
    if (err) {
        ::unlink(to.c_str());
        return Fail(w32::ErrorFromErrno(err));
    }
    return TRUE;
}

extern "C" BOOL WINAPI MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    std::string from, to;
    if (!LinuxPath(existingFileName, from) || !LinuxPath(newFileName, to)) return FALSE;
    std::lock_guard<std::mutex> guard(Open().lock);
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) return Fail(ErrorFor(errno, from));
    // A rename takes the old name away just as a delete does, so handles without FILE_SHARE_DELETE
    // forbid it. A read-only source may be moved.
    if (DeleteConflict(IdOf(source))) return Fail(ERROR_SHARING_VIOLATION);
    struct stat target;
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    const bool targetExists = ::lstat(to.c_str(), &target) == 0;
    if (targetExists && IdOf(target) == IdOf(source) && !SameEntry(from, to)) {
        // Two names of one file: rename(2) would do nothing and report success, leaving the
        // source in place. The file replaces itself, so what is left is to remove the source's
        // name, under the rules of a replacement.
        if (!replace) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode) || ReadOnly(target)) return Fail(ERROR_ACCESS_DENIED);
        if (::unlink(from.c_str()) != 0) return Fail(ErrorFor(errno, from));
        return TRUE;
    }
    if (targetExists && IdOf(target) != IdOf(source)) {
        if (!replace) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(target.st_mode) || ReadOnly(target)) return Fail(ERROR_ACCESS_DENIED);
        if (DeleteConflict(IdOf(target))) return Fail(ERROR_SHARING_VIOLATION);
    }
    // Without replace the kernel itself refuses an existing target, which also catches one made by
    // another process since the lstat.
    int r = replace ? ::rename(from.c_str(), to.c_str())
                    : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // A file system without the no-replace rename: the target was found absent above.
    if (r != 0 && !replace && errno == EINVAL) r = ::rename(from.c_str(), to.c_str());
    if (r != 0) {
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        // The source was found above, so ENOENT is taken to concern the target: moving /a/f to
        // /b/f when there is no /b gives ERROR_PATH_NOT_FOUND.
        return Fail(ErrorFor(errno, errno == ENOENT ? to : from));
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
    std::string path;
    if (!LinuxPath(fileName, path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(ErrorFor(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (ReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it replaces an empty set and is not added to
    // others.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

extern "C" BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
    std::string path;
    if (!LinuxPath(fileName, path)) return FALSE;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Fail(ErrorFor(errno, path));
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes write permission from owner, group and others; clearing it gives it
    // back to the owner alone. 0664 becomes 0444 and then 0644. Other attributes in the argument
    // have no effect.
    mode = (fileAttributes & FILE_ATTRIBUTE_READONLY) ? mode & ~static_cast<mode_t>(0222) : mode | S_IWUSR;
    if (::chmod(path.c_str(), mode) != 0) return Fail(ErrorFor(errno, path));
    return TRUE;
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!LinuxPath(pathName, path)) return FALSE;
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
        return Fail(w32::ErrorFromErrno(errno));
    }
    return TRUE;
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName) {
    std::string path;
    if (!LinuxPath(pathName, path)) return FALSE;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(ErrorFor(errno, path));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (ReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (::rmdir(path.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        return Fail(ErrorFor(errno, path));
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    // Each user has a temporary folder of her own in the machine root, as Windows gives each user
    // one: the driver, the printing application and the port monitor acting for a job's owner
    // agree on it whatever TMPDIR says. A thread acting as a user gets that user's folder.
    std::string folder;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    w32::GetThreadIdentity(&uid, &gid);
    if (DWORD err = w32::UserTempFolder(uid, gid, &folder)) {
        SetLastError(err);
        return 0;
    }
    if (folder.back() != '/') folder += '/';
    const std::u16string text = w32::FromUtf8(folder);
    const DWORD length = static_cast<DWORD>(text.size());
    // Too small a buffer gets the size needed with the terminator, success the length without it.
    // For a path of 20 units, a buffer of 20 returns 21 and writes nothing, and a buffer of 21
    // returns 20.
    if (!buffer || bufferLength <= length) return length + 1;
    std::memcpy(buffer, text.c_str(), sizeof(WCHAR) * (text.size() + 1));
    return length;
}

// No short names are made up: an existing path is its own short form and is returned as the caller
// wrote it, not as the resolved Linux path.
extern "C" DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
    std::string path;
    if (!LinuxPath(longPath, path)) return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(ErrorFor(errno, path));
        return 0;
    }
    const DWORD length = static_cast<DWORD>(w32::WLen(longPath));
    if (!shortPath || bufferLength <= length) return length + 1;
    std::memmove(shortPath, longPath, sizeof(WCHAR) * (static_cast<size_t>(length) + 1));
    return length;
}

extern "C" BOOL WINAPI GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION information) {
    auto file = FileOf(h);
    if (!file) return FALSE;
    if (!information) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) return Fail(w32::ErrorFromErrno(errno));
    auto fileTime = [](const struct timespec& t) {
        // FILETIME counts 100-nanosecond ticks from 1601, so the seconds between 1601 and 1970 are
        // added before scaling: Unix time 0 becomes 116444736000000000. Adding first also keeps
        // times between those years from turning negative.
        const uint64_t ticks = static_cast<uint64_t>(t.tv_sec + 11644473600ll) * 10000000ull +
                               static_cast<uint64_t>(t.tv_nsec / 100);
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    std::memset(information, 0, sizeof *information);
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (ReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    information->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    information->ftCreationTime = fileTime(st.st_ctim);
    information->ftLastAccessTime = fileTime(st.st_atim);
    information->ftLastWriteTime = fileTime(st.st_mtim);
    information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    information->nFileSizeLow = static_cast<DWORD>(st.st_size);
    information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
    information->nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

// True with a null queue means a valid handle opened without FILE_FLAG_OVERLAPPED; false means no
// such file handle, with the last error set by FileOf.
bool w32::OverlappedQueueOf(HANDLE h, std::shared_ptr<w32::OverlappedQueue>* queue) {
    auto file = FileOf(h);
    if (!file) return false;
    *queue = file->queue();
    return true;
}

/* ---- Handles of C run-time descriptors ------------------------------------------------------ */

// A borrowed handle acts on the descriptor number it was made for, so it stays right for as long
// as that number is open, whatever file it names: one handle per number is kept and made again
// only when someone closed it.
HANDLE w32::HandleForDescriptor(int fd) {
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        errno = EBADF;
        return nullptr;
    }
    static std::mutex* lock = new std::mutex;  // outlive static destructors
    static auto* handles = new std::map<int, HANDLE>;
    std::lock_guard<std::mutex> guard(*lock);
    auto it = handles->find(fd);
    if (it != handles->end()) {
        // Nothing tells the map when a handle is closed, so the kept value is looked up again and
        // used only if it still leads to a borrowed File of this number.
        auto file = w32::LookupHandleAs<File>(it->second);
        if (file && file->borrowed() && file->fd() == fd) return it->second;
    }
    const int mode = flags & O_ACCMODE;
    const DWORD access = (mode == O_RDONLY ? GENERIC_READ : 0) | (mode == O_WRONLY ? GENERIC_WRITE : 0) |
                         (mode == O_RDWR ? kReadWrite : 0);
    // The empty id and the missing table entry keep borrowed descriptors out of the share checks;
    // the destructor finds nothing to erase and leaves the descriptor open.
    HANDLE h = w32::NewHandle(std::make_shared<File>(fd, FileId{}, access,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true));
    (*handles)[fd] = h;
    return h;
}

// The number still belongs to the File and is good only while the handle stays open; the caller
// must not close it. A handle that is no file gives -1 with ERROR_INVALID_HANDLE.
int w32::DescriptorOfHandle(HANDLE h) {
    auto file = FileOf(h);
    return file ? file->fd() : -1;
}
