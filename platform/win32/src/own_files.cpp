#include "own_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "internal.h"

namespace w32::own {

namespace {

using Clock = std::chrono::steady_clock;

// How long a taker waits for a gate: long enough for a database to be copied while its writers
// finish what they began.
constexpr auto kGateWait = std::chrono::seconds(60);
// How long the replacing of a database waits for a writer of the old files to finish.
constexpr auto kWriterWait = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);
// How often a database is copied again when a writer committed on the old files meanwhile.
constexpr int kCopyRounds = 4;

// The lock bytes of SQLite's unix files. In the shared-memory index of the write-ahead log: the
// writer's and the checkpointer's, which SQLite only ever takes exclusively.
constexpr off_t kShmWriteLock = 120;
constexpr off_t kShmCheckpointLock = 121;
// The index's header (both copies), which every commit changes.
constexpr size_t kShmHeader = 96;
// The log's own header, which a log started again changes.
constexpr size_t kWalHeader = 32;
// In the database file: the pending byte, the reserved byte and the readers' shared range; a
// connection takes a read lock in the shared range before anything else.
constexpr off_t kDbPendingByte = 0x40000000;
constexpr off_t kDbSharedFirst = kDbPendingByte + 2;
constexpr off_t kDbSharedSize = 510;
constexpr off_t kDbLockBytes = 2 + kDbSharedSize;

struct flock Range(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool OneOfTheOwners(uid_t uid) {
    if (uid == ::geteuid() || uid == 0) return true;
    struct stat root {};
    return ::stat(MachineRoot().c_str(), &root) == 0 && uid == root.st_uid;
}

// Whether this process may put a new file in place of one of that user's.
bool MayReplace(uid_t uid) { return ::geteuid() == 0 || ::geteuid() == uid; }

void CloseKeepingErrno(int fd) {
    const int err = errno;
    ::close(fd);
    errno = err;
}

// Copies the whole of one file into another, from their starts.
bool CopyAll(int from, int to) {
    char block[65536];
    off_t at = 0;
    while (true) {
        const ssize_t n = ::pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, block + done, static_cast<size_t>(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
        at += n;
    }
}

// A new file of the path, made for the same owner as the file it is to replace when that owner is
// one of the machine root's (root making it for the machine root's owner).
int NewPrivateFile(const std::string& path, int like) {
    ::unlink(path.c_str());  // left by a taker that ended before it could put it in place
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat old {};
    if (fd >= 0 && like >= 0 && ::geteuid() == 0 && ::fstat(like, &old) == 0 && old.st_uid != 0 &&
        OneOfTheOwners(old.st_uid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        CloseKeepingErrno(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

// What may be looked at of the files of a database: a writer that commits changes one of them.
struct Look {
    off_t dbSize = 0, walSize = 0;
    struct timespec dbTime {};
    struct timespec walTime {};
    std::string walHead, shmHead;
    bool operator==(const Look& o) const {
        return dbSize == o.dbSize && walSize == o.walSize && dbTime.tv_sec == o.dbTime.tv_sec &&
               dbTime.tv_nsec == o.dbTime.tv_nsec && walTime.tv_sec == o.walTime.tv_sec &&
               walTime.tv_nsec == o.walTime.tv_nsec && walHead == o.walHead && shmHead == o.shmHead;
    }
};

std::string Head(int fd, size_t size) {
    std::string head(size, '\0');
    const ssize_t n = fd >= 0 ? ::pread(fd, head.data(), size, 0) : 0;
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

Look LookAt(int db, int wal, int shm) {
    Look look;
    struct stat sb {};
    if (::fstat(db, &sb) == 0) {
        look.dbSize = sb.st_size;
        look.dbTime = sb.st_mtim;
    }
    if (wal >= 0 && ::fstat(wal, &sb) == 0) {
        look.walSize = sb.st_size;
        look.walTime = sb.st_mtim;
    }
    look.walHead = Head(wal, kWalHeader);
    look.shmHead = Head(shm, kShmHeader);
    return look;
}

// Whether a lock that keeps this process from a lock byte is a stranger's: SQLite takes only
// process-associated locks, so an open-file-description lock is none of its connections', and
// neither is a lock of a process of another user.
bool StrangersLock(const struct flock& held) {
    if (held.l_pid == -1) return true;
    struct stat process {};
    const std::string proc = "/proc/" + std::to_string(held.l_pid);
    return held.l_pid > 0 && ::stat(proc.c_str(), &process) == 0 && !OneOfTheOwners(process.st_uid);
}

// Waits until no other process can be writing to the old files: nobody else holds the log's write
// or checkpoint lock (taken here, or kept from every connection by a stranger's lock, a read lock
// since SQLite takes these only exclusively), and no connection holds the database's exclusive
// lock (a read lock of the shared range taken here, which also keeps a closing connection from
// removing the log by its name). False when a writer is still at it after a while.
bool KeepWritersOut(int db, int shm) {
    const auto deadline = Clock::now() + kWriterWait;
    while (true) {
        bool out = true;
        for (const off_t byte : {kShmWriteLock, kShmCheckpointLock}) {
            struct flock mine = Range(F_WRLCK, byte, 1);
            if (::fcntl(shm, F_OFD_SETLK, &mine) == 0) continue;
            struct flock probe = Range(F_WRLCK, byte, 1);
            if (::fcntl(shm, F_OFD_GETLK, &probe) == 0 && (probe.l_type == F_RDLCK || StrangersLock(probe))) continue;
            out = false;
        }
        struct flock shared = Range(F_RDLCK, kDbSharedFirst, kDbSharedSize);
        if (::fcntl(db, F_OFD_SETLK, &shared) != 0) {
            struct flock probe = Range(F_RDLCK, kDbSharedFirst, kDbSharedSize);
            out = out && ::fcntl(db, F_OFD_GETLK, &probe) == 0 && StrangersLock(probe);
        }
        if (out) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

// The database and its log copied into a new file beside it, everything committed checkpointed
// into it, ready to be put in place: write-locked on its own lock bytes, so that a connection
// that opens it once it is in place waits until the old files are gone. -1 on failure.
int CheckpointedCopy(const std::string& path, int db, int wal) {
    const std::string fresh = path + ".new";
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((fresh + suffix).c_str());
    int fd = NewPrivateFile(fresh, db);
    if (fd < 0) return -1;
    bool copied = CopyAll(db, fd);
    ::close(fd);
    if (copied && wal >= 0) {
        const int log = NewPrivateFile(fresh + "-wal", db);
        copied = log >= 0 && CopyAll(wal, log);
        if (log >= 0) ::close(log);
    }
    // The copy is this process's alone until it is put in place: SQLite replays the copied log
    // into it and, closing the one connection, removes its log and index.
    sqlite3* copy = nullptr;
    bool sound = false;
    if (copied &&
        sqlite3_open_v2(fresh.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        sound = sqlite3_wal_checkpoint_v2(copy, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(copy, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
                std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
        sqlite3_finalize(check);
    }
    if (sqlite3_close(copy) != SQLITE_OK) sound = false;
    struct stat left {};
    if (::stat((fresh + "-wal").c_str(), &left) == 0 && left.st_size > 0) sound = false;
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((fresh + suffix).c_str());
    fd = sound ? ::open(fresh.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct flock arrivals = Range(F_WRLCK, kDbPendingByte, kDbLockBytes);
    if (fd >= 0 && (::fcntl(fd, F_OFD_SETLK, &arrivals) != 0 || ::fsync(fd) != 0)) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ::unlink(fresh.c_str());
        if (!sound) errno = EIO;
    }
    return fd;
}

void SyncFolder(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file at the path when it is there; false with errno ENOENT when it is not.
bool Examine(const std::string& path, struct stat* sb) { return ::lstat(path.c_str(), sb) == 0; }

}  // namespace

bool Private(const struct stat& sb) {
    return S_ISREG(sb.st_mode) && sb.st_nlink == 1 && (sb.st_mode & 077) == 0 && OneOfTheOwners(sb.st_uid);
}

bool WritableByOwnersOnly(const struct stat& sb) {
    return S_ISREG(sb.st_mode) && sb.st_nlink == 1 && (sb.st_mode & 022) == 0 && OneOfTheOwners(sb.st_uid);
}

bool Named(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

DWORD PrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return ERROR_SUCCESS;
    if (errno != EEXIST) return ErrorFromErrno(errno);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
    struct stat sb {};
    DWORD err = ERROR_SUCCESS;
    if (::fstat(fd, &sb) != 0) {
        err = ErrorFromErrno(errno);
    } else if (!OneOfTheOwners(sb.st_uid)) {
        err = ERROR_ACCESS_DENIED;
    } else if ((sb.st_mode & 077) != 0 && MayReplace(sb.st_uid) && ::fchmod(fd, sb.st_mode & 07700) != 0) {
        err = ErrorFromErrno(errno);
    }
    ::close(fd);
    return err;
}

DWORD Gate::Take(const std::string& path, std::unique_ptr<Gate>* gate) {
    const std::string name = path + ".gate";
    const auto deadline = Clock::now() + kGateWait;
    while (true) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return ErrorFromErrno(errno);
        struct stat sb {};
        bool usable = ::fstat(fd, &sb) == 0 && Private(sb);
        bool held = false;
        while (usable) {
            struct flock whole = Range(F_WRLCK, 0, 0);
            if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) {
                held = true;
                break;
            }
            // No taker takes a read lock: one is a stranger's, on a gate loosened by hand.
            struct flock probe = Range(F_WRLCK, 0, 0);
            if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_RDLCK) usable = false;
            if (Clock::now() > deadline) {
                ::close(fd);
                return ERROR_TIMEOUT;
            }
            if (usable) std::this_thread::sleep_for(kPoll);
        }
        if (held && Named(fd, name)) {
            gate->reset(new Gate(name, fd));
            return ERROR_SUCCESS;
        }
        // A gate others could open is put aside; one its taker removed is followed by the next.
        if (!usable && Named(fd, name)) ::unlink(name.c_str());
        ::close(fd);
        if (Clock::now() > deadline) return ERROR_TIMEOUT;
        if (!usable) std::this_thread::sleep_for(kPoll);
    }
}

Gate::~Gate() {
    if (Named(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
}

int ReplaceWithPrivateCopy(const std::string& path, int from, bool locked) {
    const std::string fresh = path + ".new";
    const int fd = NewPrivateFile(fresh, from);
    if (fd < 0) return -1;
    struct flock whole = Range(F_WRLCK, 0, 0);
    if ((from >= 0 && !CopyAll(from, fd)) || (locked && ::fcntl(fd, F_OFD_SETLK, &whole) != 0) || ::fsync(fd) != 0 ||
        ::rename(fresh.c_str(), path.c_str()) != 0) {
        CloseKeepingErrno(fd);
        ::unlink(fresh.c_str());
        return -1;
    }
    SyncFolder(path);
    return fd;
}

DWORD PrivateFile(const std::string& path) {
    struct stat sb {};
    if (!Examine(path, &sb)) return errno == ENOENT ? ERROR_SUCCESS : ErrorFromErrno(errno);
    if (!S_ISREG(sb.st_mode) || Private(sb) || !MayReplace(sb.st_uid)) return ERROR_SUCCESS;
    std::unique_ptr<Gate> gate;
    if (DWORD err = Gate::Take(path, &gate)) return err;
    const int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return errno == ENOENT ? ERROR_SUCCESS : ErrorFromErrno(errno);
    DWORD err = ERROR_SUCCESS;
    if (::fstat(from, &sb) == 0 && S_ISREG(sb.st_mode) && !Private(sb)) {
        const int fresh = ReplaceWithPrivateCopy(path, from, false);
        if (fresh < 0)
            err = ErrorFromErrno(errno);
        else
            ::close(fresh);
    }
    ::close(from);
    return err;
}

DWORD PrivateDatabase(const std::string& path) {
    const std::string wal = path + "-wal";
    const std::string shm = path + "-shm";
    auto loose = [](const std::string& name, bool* there) {
        struct stat sb {};
        *there = Examine(name, &sb);
        return *there && !Private(sb) && MayReplace(sb.st_uid);
    };
    bool dbThere = false, walThere = false, shmThere = false;
    if (!loose(path, &dbThere) && !loose(wal, &walThere) && !loose(shm, &shmThere)) return ERROR_SUCCESS;

    std::unique_ptr<Gate> gate;
    if (DWORD err = Gate::Take(path, &gate)) return err;
    // Another process may have done it while this one waited for the gate.
    if (!loose(path, &dbThere) && !loose(wal, &walThere) && !loose(shm, &shmThere)) return ERROR_SUCCESS;
    if (!dbThere) {
        // A log without its database would be replayed into a new one made under the name.
        ::unlink(wal.c_str());
        ::unlink(shm.c_str());
        return ERROR_SUCCESS;
    }
    const int db = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (db < 0) return ErrorFromErrno(errno);
    struct stat sb {};
    if (::fstat(db, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(db);
        return ERROR_ACCESS_DENIED;
    }
    // The index is made here when there is none, so that a connection that opens the old files
    // meanwhile finds its write lock held.
    const int index = ::open(shm.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int log = ::open(wal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    DWORD err = index < 0 ? ErrorFromErrno(errno) : ERROR_SUCCESS;
    int placed = -1;
    for (int round = 0; err == ERROR_SUCCESS; ++round) {
        if (!KeepWritersOut(db, index)) {
            err = ERROR_BUSY;
            break;
        }
        const Look before = LookAt(db, log, index);
        const int fresh = CheckpointedCopy(path, db, log);
        if (fresh < 0) {
            err = ErrorFromErrno(errno);
            break;
        }
        if (::rename((path + ".new").c_str(), path.c_str()) != 0) {
            err = ErrorFromErrno(errno);
            CloseKeepingErrno(fresh);
            ::unlink((path + ".new").c_str());
            break;
        }
        SyncFolder(path);
        if (placed >= 0) ::close(placed);
        placed = fresh;
        // A writer of the old files that began before the new file was in place has finished once
        // the locks are free again; one that begins now finds its file replaced. What one committed
        // since the copy began is taken over by copying again.
        if (!KeepWritersOut(db, index)) {
            err = ERROR_BUSY;
            break;
        }
        if (LookAt(db, log, index) == before) break;
        if (round + 1 == kCopyRounds) err = ERROR_BUSY;
    }
    if (placed >= 0) {
        // The old log and index must not be taken for the new file's; connections that opened the
        // new file wait on its lock bytes until they are gone.
        ::unlink(wal.c_str());
        ::unlink(shm.c_str());
        SyncFolder(path);
        ::close(placed);
    }
    if (log >= 0) ::close(log);
    if (index >= 0) ::close(index);
    ::close(db);
    return err;
}

}  // namespace w32::own
