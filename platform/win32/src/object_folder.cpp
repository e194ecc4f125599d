#include "object_folder.h"

#include "internal.h"
#include "judge.h"
#include "own_files.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace w32::kern {

namespace {

// How long a folder's lock file is waited for. Its holders keep it while they make, open or
// remove one file; only a process that means harm keeps it longer.
constexpr long kFolderLockBoundMs = 2000;
constexpr mode_t kBaseMode = 0711;

struct Base {
    int fd = -1;
    std::string path;
    uid_t owner = 0;  // the base folder's owner: the only one who makes users' folders in it
};

std::mutex g_lock;
Base g_base;
std::map<uid_t, int>& Folders() {
    static auto* folders = new std::map<uid_t, int>;
    return *folders;
}

std::string RecordPath() { return MachineRoot() + "/objects"; }

// Milliseconds since `start`.
long Elapsed(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Takes the exclusive lock of `fd`, waiting until the bound counted from `start`. 0, else
// ERROR_TIMEOUT or the error met. With `shared`, a shared lock found on the file ends the wait
// (*shared true, with a shared lock of this process's held on it): its takers never take one.
DWORD LockWithinBound(int fd, const timespec& start, bool* shared = nullptr) {
    long pauseUs = 50;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return ErrorFromErrno(errno);
        if (shared && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            *shared = true;
            return 0;
        }
        if (Elapsed(start) >= kFolderLockBoundMs) return ERROR_TIMEOUT;
        ::usleep(static_cast<useconds_t>(pauseUs));
        if (pauseUs < 10000) pauseUs *= 2;
    }
}

// How often the base lock is looked for again when the file under its name changed meanwhile.
constexpr int kBaseLockAttempts = 8;

// The machine root's lock (".objects.lock"), held by the machine root's owner and by root while
// they read the record and make a base folder when it names none, so that no two make one at
// once. Only a private file of theirs is the lock, and its takers only ever lock it exclusively.
// A file that others could open (left by an older version, or opened by hand) may be open in
// another user's hands with a lock of hers on it, and so may a file with a shared lock on it
// (she opened it while it was open to her): either is replaced by a new private file, a new inode
// she never had, without its lock being asked for, and is never changed. The lock of a private
// file is waited for until the folder lock's bound. Its descriptor; -1 with *error set.
int TakeBaseLock(DWORD* error) {
    const std::string path = MachineRoot() + "/.objects.lock";
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (int attempt = 0; attempt < kBaseLockAttempts; ++attempt) {
        // A folder, socket or FIFO by the name is nothing of ours: put aside (a link is replaced
        // below, under the gate).
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
            if (!own::ClearName(path, nullptr)) {
                *error = ErrorFromErrno(errno);
                return -1;
            }
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // removed between the two opens
        }
        if (fd < 0 && errno != ELOOP) {
            *error = ErrorFromErrno(errno);
            return -1;
        }
        // A link by the name is nothing of ours either.
        struct stat sb {};
        bool replace = fd < 0;
        if (fd >= 0) {
            if (::fstat(fd, &sb) != 0) {
                *error = ErrorFromErrno(errno);
                ::close(fd);
                return -1;
            }
            replace = !own::Private(sb);
        }
        if (!replace) {
            if (const DWORD err = LockWithinBound(fd, start, &replace)) {
                ::close(fd);
                *error = err;
                return -1;
            }
            if (!replace && own::Named(fd, path)) return fd;
            if (!replace) {
                // Put aside while it was waited for: the file named now is the lock.
                ::close(fd);
                continue;
            }
        }
        // Replaced by one taker alone, and only while the name still names what was judged. The
        // shared lock kept on a file found held shared keeps every taker out of it meanwhile.
        std::unique_ptr<own::Gate> gate;
        DWORD err = own::Gate::Take(path, &gate);
        struct stat named {};
        const bool same = fd >= 0 ? own::Named(fd, path) : ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
        if (err == 0 && same) {
            const int fresh = own::ReplaceWithPrivateCopy(path, -1, false);
            if (fresh < 0)
                err = ErrorFromErrno(errno);
            else
                ::close(fresh);
        }
        if (fd >= 0) ::close(fd);
        if (err != 0) {
            *error = err;
            return -1;
        }
    }
    *error = ERROR_SHARING_VIOLATION;
    return -1;
}

// The base folder at `path` when the judge finds it a folder of the machine root's owner (or of
// root's, or of this process's user) that nobody else may write; -1 otherwise.
int OpenBase(const std::string& path, uid_t rootOwner, uid_t* owner) {
    if (path.empty() || path[0] != '/') return -1;
    // Walked from "/" as the machine root's name is, so that no other user's link or folder on its
    // way decides which folder it is. Others may only pass through it: a descriptor to look up
    // names in is all anybody gets.
    judge::Verdict base = judge::Resolve(path, {.end = judge::Is::kFolder, .owners = judge::Owners{rootOwner}});
    if (!base.fault.empty() || !base.fd) return -1;
    *owner = base.sb.st_uid;
    return base.fd.Release();
}

std::string ReadRecord() {
    char buf[4096];
    const ssize_t n = ::readlink(RecordPath().c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Makes a new base folder and records it in the machine root; the machine root's lock held.
bool MakeBase(std::string* path) {
    std::string parent;
    if (!BaseParent(&parent)) return false;
    // The machine root's naming hash heads the name, so that what a test run left can be found;
    // the rest is random.
    std::string name = parent + "/" + ShmPrefix() + "XXXXXX";
    if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), kBaseMode) != 0) return false;
    const std::string aside = RecordPath() + ".new" + std::to_string(::getpid());
    own::PutAside(aside);  // left by an ended process of this id, or planted
    if (::symlink(name.c_str(), aside.c_str()) != 0 || ::rename(aside.c_str(), RecordPath().c_str()) != 0) {
        ::unlink(aside.c_str());
        ::rmdir(name.c_str());
        return false;
    }
    *path = name;
    return true;
}

// g_lock held. The base folder: the one recorded in the machine root (made when missing or
// unsound) for its owner and root, the one handed down for everyone else.
bool ResolveBase() {
    if (g_base.fd >= 0) return true;
    struct stat rs {};
    const bool rootKnown = ::stat(MachineRoot().c_str(), &rs) == 0 && S_ISDIR(rs.st_mode);
    const uid_t rootOwner = rootKnown ? rs.st_uid : 0;
    const uid_t euid = ::geteuid();
    std::string path;
    int fd = -1;
    uid_t owner = 0;
    if (rootKnown && (euid == rootOwner || euid == 0)) {
        path = ReadRecord();
        fd = OpenBase(path, rootOwner, &owner);
        if (fd < 0) {
            DWORD error = 0;
            const int lock = TakeBaseLock(&error);
            if (lock < 0) {
                ::SetLastError(error);
                return false;
            }
            path = ReadRecord();
            fd = OpenBase(path, rootOwner, &owner);
            if (fd < 0 && MakeBase(&path)) fd = OpenBase(path, rootOwner, &owner);
            ::close(lock);
        }
    } else if (const char* handed = std::getenv(kObjectsVariable)) {
        path = handed;
        fd = OpenBase(path, rootKnown ? rootOwner : 0, &owner);
    }
    if (fd < 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    g_base.fd = fd;
    g_base.path = path;
    g_base.owner = owner;
    return true;
}

bool UsersFolder(int fd, uid_t uid) {
    struct stat sb {};
    return ::fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode) && sb.st_uid == uid && (sb.st_mode & 077) == 0;
}

// g_lock held.
int Folder(uid_t uid, gid_t gid) {
    if (!ResolveBase()) return -1;
    auto it = Folders().find(uid);
    if (it != Folders().end()) {
        if (UsersFolder(it->second, uid)) return it->second;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    const std::string name = std::to_string(uid);
    int fd = ::openat(g_base.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && ::geteuid() == g_base.owner) {
        if (::mkdirat(g_base.fd, name.c_str(), 0700) == 0 && uid != ::geteuid() &&
            ::fchownat(g_base.fd, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::unlinkat(g_base.fd, name.c_str(), AT_REMOVEDIR);
            SetLastErrorFromErrno(error);
            return -1;
        }
        fd = ::openat(g_base.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        // No folder of the user's, and nobody here who may make one.
        ::SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return -1;
    }
    if (!UsersFolder(fd, uid)) {
        ::close(fd);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    Folders()[uid] = fd;
    if (uid == ::geteuid()) {
        FolderLock lock(fd, uid, gid);
        if (lock.Held()) SweepFolder(fd);
    }
    return fd;
}

}  // namespace

bool BaseParent(std::string* parent) {
    struct stat sb {};
    if (const char* set = std::getenv(kParentVariable); set && *set) {
        // Walked from "/" as the machine root's name is: a link on the way is followed only when it
        // is root's (or this user's) in a folder no one else can write, so that no other user's
        // link chooses where the base folder is made. The name handed on is the resolved one.
        const judge::Verdict judged = judge::Resolve(set, {.end = judge::Is::kFolder});
        if (!judged.fault.empty() || !judged.fd) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        *parent = judged.path;
        return true;
    }
    *parent = "/dev/shm";
    if (::stat(parent->c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        const char* tmp = std::getenv("TMPDIR");
        *parent = tmp && *tmp == '/' ? tmp : "/tmp";
    }
    return true;
}

int ObjectFolder(uid_t uid, gid_t gid) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Folder(uid, gid);
}

bool ObjectsEntryFor(uid_t uid, gid_t gid, std::string* entry) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Folder(uid, gid) < 0) return false;
    *entry = std::string(kObjectsVariable) + "=" + g_base.path;
    return true;
}

namespace {

// The folder's lock file, made when missing. A file found under its name is opened without
// following a link and used only when it is a plain file of the folder's user or of root that
// admits its owner alone and has no other name: otherwise it may be anybody's file that the user
// may write, linked in by her, and locking or handing it over would be done to that file. -1
// with *error set when there is none to use; with *error 0 when the file found lost the name
// before it could be judged (the user removed it or put another in its place), and the name is
// to be looked up again.
int OpenLockFile(int folder, uid_t uid, gid_t gid, DWORD* error) {
    *error = 0;
    int fd = ::openat(folder, ".lock", O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Made by root for the user: her own processes must be able to take it too. Only a file
        // made just now by this call is ever handed over.
        if (uid != ::geteuid() && ::fchown(fd, uid, gid) != 0) {
            *error = ErrorFromErrno(errno);
            ::unlinkat(folder, ".lock", 0);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST) {
        *error = ErrorFromErrno(errno);
        return -1;
    }
    fd = ::openat(folder, ".lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link by the name is nothing of ours.
        if (errno != ENOENT) *error = errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
        return -1;
    }
    struct stat sb {};
    const bool judged = ::fstat(fd, &sb) == 0;
    if (judged && sb.st_nlink == 0) {
        ::close(fd);
        return -1;
    }
    if (!judged || !S_ISREG(sb.st_mode) || (sb.st_uid != uid && sb.st_uid != 0) || (sb.st_mode & 077) != 0 ||
        sb.st_nlink != 1) {
        ::close(fd);
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

// Whether the lock file's name still names the file `fd` holds.
bool StillNamed(int folder, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, ".lock", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FolderLock::FolderLock(int folder, uid_t uid, gid_t gid) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // The user may put another file under the lock file's name at any moment, so two takers may
    // each lock a file of that name. Her folder itself she cannot replace (the base folder is not
    // hers to write): locked first, and opened anew so that threads of this process keep each
    // other out too, it keeps the takers apart.
    const int self = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (self < 0) {
        error_ = ErrorFromErrno(errno);
        return;
    }
    error_ = LockWithinBound(self, start);
    while (error_ == 0) {
        // A file that lost the name before it was judged, or while it was waited for, is not the
        // lock: the one named now is.
        const int fd = OpenLockFile(folder, uid, gid, &error_);
        if (fd >= 0) {
            error_ = LockWithinBound(fd, start);
            if (error_ == 0 && StillNamed(folder, fd)) {
                fd_ = fd;
                folderFd_ = self;
                return;
            }
            ::close(fd);
        }
        if (error_ == 0 && Elapsed(start) >= kFolderLockBoundMs) error_ = ERROR_TIMEOUT;
    }
    ::close(self);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

void SweepFolder(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("k.", 0) != 0 && name != "windows") continue;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat sb {};
        // Every process that uses a file holds a shared lock on it: a file nobody locks is unused.
        if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace w32::kern
