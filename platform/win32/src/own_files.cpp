#include "own_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "internal.h"
#include "judge.h"

namespace w32::own {

namespace {

using Clock = std::chrono::steady_clock;

// How long a taker waits for a gate: long enough for a database to be copied while its writers
// finish what they began.
constexpr auto kGateWait = std::chrono::seconds(60);
// How long the replacing of a database waits for the writers of the old files to finish.
constexpr auto kWriterWait = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);

// The lock bytes of SQLite's unix database files: the pending byte, the reserved byte and the
// readers' shared range; a connection takes a read lock in the shared range before anything else.
constexpr off_t kDbPendingByte = 0x40000000;
constexpr off_t kDbLockBytes = 2 + 510;

struct flock Range(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool OneOfTheOwners(uid_t uid) { return judge::Owner(uid); }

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

// A new private file of the path, whatever stood there put aside first.
int NewPrivateFile(const std::string& path) {
    PutAside(path);  // left by a taker that ended before it could put it in place, or planted
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Whether an open by a lock's name failed on what stands there being no file to lock (a link, a
// folder, a socket), or on its going meanwhile.
bool Gone(int err) { return err == ELOOP || err == EISDIR || err == ENXIO || err == EOPNOTSUPP || err == ENOENT; }

// How long whoever puts aside what stands at a lock's name waits for the folder's lock. Root's
// processes hold it for a few system calls; a process that holds it longer can only be one that
// kept a descriptor of the folder from when a hand had opened it to others.
constexpr auto kFolderWait = std::chrono::milliseconds(500);

// A name beside the path that no other process uses: "<path><tag><random>".
bool RandomName(const std::string& path, const char* tag, std::string* name) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    *name = path + tag + suffix;
    return true;
}

// Whether the file is one to keep at its name: a private file of the owners', and not the one the
// caller found unusable.
bool Keep(const struct stat& sb, const struct stat* unwanted) {
    return Private(sb) && !(unwanted && sb.st_dev == unwanted->st_dev && sb.st_ino == unwanted->st_ino);
}

// The bytes of the writers' lock: writers share the first while they write; whoever replaces the
// files write-locks the second (its turn) before it waits for the first, and a writer takes its
// share together with a share of the turn, which it lets go at once. So writers that keep coming
// cannot keep a replacing out: once it has its turn, new writers wait for it.
constexpr off_t kSharedByte = 0;
constexpr off_t kTurnByte = 1;
static_assert(kTurnByte == kSharedByte + 1, "a writer takes its share and a share of the turn in one lock");

}  // namespace

int LockWriters(const std::string& path, short type, Clock::duration wait) {
    const std::string name = path + ".writers";
    const auto deadline = Clock::now() + wait;
    while (true) {
        int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;
        }
        if (fd < 0) {
            // A link, folder or socket by the name locks nothing: put aside. One that went
            // meanwhile is looked for again.
            if (errno == EACCES || errno == EPERM || !Gone(errno)) return -1;
            if (!ClearName(name, nullptr)) return -1;
            if (Clock::now() > deadline) {
                errno = ETIMEDOUT;
                return -1;
            }
            continue;
        }
        struct stat sb {};
        if (::fstat(fd, &sb) != 0) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (!Private(sb)) {
            // Loosened by hand, or no file at all (a FIFO): a lock on it says nothing. Put aside by
            // whoever may.
            ::close(fd);
            if (Clock::now() > deadline) {
                errno = ETIMEDOUT;
                return -1;
            }
            if (!MayReplace(sb.st_uid) && S_ISREG(sb.st_mode)) {
                errno = EACCES;
                return -1;
            }
            if (!ClearName(name, &sb)) return -1;
            continue;
        }
        const auto take = [&](struct flock lock) {
            bool held = false;
            while (!(held = ::fcntl(fd, F_OFD_SETLK, &lock) == 0) && (errno == EAGAIN || errno == EACCES)) {
                if (Clock::now() > deadline) {
                    errno = ETIMEDOUT;
                    break;
                }
                std::this_thread::sleep_for(kPoll);
            }
            return held;
        };
        struct flock letTurnGo = Range(F_UNLCK, kTurnByte, 1);
        const bool held = type == F_RDLCK
                              ? take(Range(F_RDLCK, kSharedByte, 2)) && ::fcntl(fd, F_OFD_SETLK, &letTurnGo) == 0
                              : take(Range(F_WRLCK, kTurnByte, 1)) && take(Range(F_WRLCK, kSharedByte, 1));
        if (!held) {
            CloseKeepingErrno(fd);
            return -1;
        }
        if (Named(fd, name)) return fd;
        ::close(fd);
    }
}

namespace {

// The database and its log copied into a new file beside it, everything committed checkpointed
// into it, ready to be put in place: write-locked on its own lock bytes, so that a connection
// that opens it once it is in place waits until the old files are gone. -1 on failure.
int CheckpointedCopy(const std::string& path, int db, int wal) {
    const std::string fresh = path + ".new";
    for (const char* suffix : {"-wal", "-shm", "-journal"}) PutAside(fresh + suffix);
    int fd = NewPrivateFile(fresh);
    if (fd < 0) return -1;
    bool copied = CopyAll(db, fd);
    ::close(fd);
    if (copied && wal >= 0) {
        const int log = NewPrivateFile(fresh + "-wal");
        copied = log >= 0 && CopyAll(wal, log);
        if (log >= 0) ::close(log);
    }
    // The copy is this process's alone until it is put in place: SQLite replays the copied log
    // into it and, closing the one connection, removes its log and index.
    sqlite3* copy = nullptr;
    bool sound = false;
    if (copied &&
        sqlite3_open_v2(fresh.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        sound = sqlite3_wal_checkpoint_v2(copy, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(copy, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
                std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
        sqlite3_finalize(check);
    }
    if (sqlite3_close(copy) != SQLITE_OK) sound = false;
    struct stat left {};
    if (::lstat((fresh + "-wal").c_str(), &left) == 0 && left.st_size > 0) sound = false;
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

thread_local std::string lastFailure;

}  // namespace

std::string LastFailure() { return lastFailure; }

void NoteFailure(const char* call, sqlite3* db, int rc) {
    lastFailure = std::string(call) + ": SQLite result " + std::to_string(rc & 0xFF) + ", extended " +
                  std::to_string(db ? sqlite3_extended_errcode(db) : rc) + ", \"" +
                  (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + "\"";
}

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

bool PutAside(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return errno == ENOENT;
    if (!S_ISDIR(sb.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // A folder keeps whatever it holds, under a name of its own beside the name it stood at.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string aside;
        if (!RandomName(path, ".aside-", &aside)) return false;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == ENOENT) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool ClearName(const std::string& path, const struct stat* unwanted) {
    // With the folder's lock nobody else removes anything by the name meanwhile, and takers only
    // make a file where there is none: what is found now is what goes. Should a stranger hold the
    // lock, what she left is put aside all the same: she would otherwise keep the name blocked.
    FolderLock folder(path);
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) return errno == ENOENT;
    if (Keep(sb, unwanted)) return true;
    return PutAside(path);
}

FolderLock::FolderLock(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    fd_ = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto deadline = Clock::now() + kFolderWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() > deadline) {
            CloseKeepingErrno(fd_);
            if (errno == EWOULDBLOCK) errno = ETIMEDOUT;
            fd_ = -1;
            return;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// A database file opened through SQLite's own file layer, the one its connections use: closing a
// descriptor of a file ends every lock that the process holds on that file through any other
// descriptor, and SQLite's layer keeps such a descriptor open until this process's connections have
// let go of their locks. For a look at the file under SQLite's own locks.
class DatabaseFile {
public:
    DatabaseFile(const std::string& path, bool write) : path_(path), name_(path + std::string(4, '\0')) {
        vfs_ = sqlite3_vfs_find(nullptr);
        if (!vfs_) return;
        file_ = static_cast<sqlite3_file*>(sqlite3_malloc(vfs_->szOsFile));
        if (!file_) return;
        std::memset(file_, 0, static_cast<size_t>(vfs_->szOsFile));
        int out = 0;
        const int flags = SQLITE_OPEN_MAIN_DB | (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
        if (vfs_->xOpen(vfs_, name_.c_str(), file_, flags, &out) != SQLITE_OK || !file_->pMethods) {
            sqlite3_free(file_);
            file_ = nullptr;
        }
    }
    ~DatabaseFile() {
        if (!file_) return;
        file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
        file_->pMethods->xClose(file_);
        sqlite3_free(file_);
    }
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    bool Opened() const { return file_ != nullptr; }
    // Takes SQLite's lock of that level (SQLITE_LOCK_SHARED, then _RESERVED, then _EXCLUSIVE),
    // without waiting: SQLITE_BUSY while another connection's lock keeps it.
    int Lock(int level) { return file_->pMethods->xLock(file_, level); }

    // Whether the database holds no table: an empty file, or one first page whose schema table is
    // empty, as the first switch of a new database to WAL writes it, and no log with anything in
    // it (a database in WAL's format keeps what it was given in its log until a checkpoint).
    bool Empty() {
        struct stat log {};
        if (::lstat((path_ + "-wal").c_str(), &log) == 0 && log.st_size > 0) return false;
        sqlite3_int64 size = 0;
        if (file_->pMethods->xFileSize(file_, &size) != SQLITE_OK) return false;
        if (size == 0) return true;
        unsigned char head[108];
        if (size < static_cast<sqlite3_int64>(sizeof head) ||
            file_->pMethods->xRead(file_, head, sizeof head, 0) != SQLITE_OK ||
            std::memcmp(head, "SQLite format 3", 16) != 0)
            return false;
        const unsigned pageSize = head[16] == 0 && head[17] == 1 ? 65536u : (head[16] << 8 | head[17]);
        // The first page: the file's header (100 bytes), then the schema table's b-tree page, a
        // leaf (0x0D) without a cell.
        return size == static_cast<sqlite3_int64>(pageSize) && head[100] == 0x0D && head[103] == 0 && head[104] == 0;
    }

private:
    const std::string path_;
    const std::string name_;  // with the NULs that end a database's name and its parameters
    sqlite3_vfs* vfs_ = nullptr;
    sqlite3_file* file_ = nullptr;
};

// The largest page of a database: a new database in its first switch to WAL is no larger.
constexpr off_t kLargestPage = 65536;

// Whether the rollback journal beside a database, which Fault passed, is the one rollback journal
// of ours there can be. Our databases keep their log in -wal, and have since their first version;
// SQLite writes a rollback journal for them once only: when a new, empty database is first switched
// to WAL, a switch that always goes through one, with the database locked whole (SQLite's
// exclusive lock) from before the journal is made until after it is gone (the journal's header,
// then the database's first page, then the journal is removed). So a journal is that switch's only
// when it is a private file of the owners' (made with the database's own mode, 0600) and either
//   - the database is locked whole, so that this process cannot share it, and is no larger than
//     one page: a switch under way, whose writer removes the journal (SQLite plays back no journal
//     while that lock is held, and only the owners, who alone can write the database, can take it);
//   - or, shared by this process (so that no switch is under way), the database holds no table:
//     an empty file, or the one first page with an empty schema and no log with anything in it,
//     where a switch was cut before or after that page was written. Such a database holds nothing
//     that a journal could restore: played back, a journal, whoever wrote it, could only give it
//     content that it never had; removed (RemoveCutJournal), the database stays the new, empty one
//     it was, as the switch leaves it.
// Any other journal is refused, whoever owns it: SQLite would play it back into the database, and
// one that root's own `sqlite3` shell has opened is root's whoever wrote it (SQLite hands a journal
// that it opens to the database file's owner, and leaves its mode as it was).
bool FirstSwitchJournal(const std::string& path, const struct stat& journal) {
    if (!Private(journal)) return false;
    struct stat db {};
    if (::lstat(path.c_str(), &db) != 0) return errno == ENOENT;  // no database: nothing to restore into
    if (!S_ISREG(db.st_mode)) return false;
    DatabaseFile file(path, false);
    if (!file.Opened()) return false;
    if (const int rc = file.Lock(SQLITE_LOCK_SHARED); rc != SQLITE_OK)
        return rc == SQLITE_BUSY && db.st_size <= kLargestPage;
    return file.Empty();
}

// What makes a database no content of the owners' ("" when nothing does): its file, or one that
// SQLite opens beside it on its own (its rollback journal, which it replays into the database
// before reading anything else, its log and index); a folder from its own up to the machine root;
// or the machine root itself. *machineRoot tells that the fault is the machine root's or one of its
// folders'.
std::string DatabaseFault(const std::string& path, bool* machineRoot) {
    *machineRoot = false;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        if (std::string fault = judge::FaultAt(path + suffix, judge::Is::kFile); !fault.empty()) return fault;
    const std::string journal = path + "-journal";
    if (struct stat sb {}; ::lstat(journal.c_str(), &sb) == 0 && !FirstSwitchJournal(path, sb))
        return judge::RollbackJournal(journal);
    *machineRoot = true;
    const std::string& root = MachineRoot();
    for (std::string folder = path.substr(0, path.rfind('/'));
         folder.size() > root.size() && folder.compare(0, root.size() + 1, root + "/") == 0;
         folder.resize(folder.rfind('/')))
        if (std::string fault = judge::FaultAt(folder, judge::Is::kFolder); !fault.empty()) return fault;
    if (::geteuid() == 0) return judge::MachineRootFault(root);
    return judge::FaultAt(root, judge::Is::kFolder);
}

std::string DatabaseFault(const std::string& path) {
    bool machineRoot = false;
    return DatabaseFault(path, &machineRoot);
}

// The line of a refusal of a database's files, or (`machineRoot`) of the machine root or one of its
// folders, that a judging found: ERROR_ACCESS_DENIED.
DWORD RefuseDatabase(const std::string& path, const char* title, const std::string& fault, bool machineRoot) {
    // A fault of the machine root or of one of its folders is the machine root's, whichever
    // database's judging found it: it is the machine root that is to be set right, not a database.
    const std::string what = machineRoot ? "the machine root" : title;
    const std::string name = machineRoot ? MachineRoot() : path;
    lastFailure = what + " " + name + " is refused: " + fault;
    return judge::RefuseMachineFiles(what, name, fault,
                                     machineRoot ? judge::kMachineRootAdvice : judge::kDatabaseAdvice);
}

// Before SQLite opens the database: removes the journal beside it that a new database's cut first
// switch to WAL left (FirstSwitchJournal), so that no journal is ever played back. Judged and
// removed while this process holds the database whole (SQLite's exclusive lock), taken before the
// journal is judged and held until it is gone: no switch is under way and none begins meanwhile,
// and the database still holds no table. The lock is waited for while other connections share the
// database, until `deadline`; a journal still there then, or one that is not that switch's, refuses
// the database with its line. ERROR_SUCCESS once no journal is there.
DWORD RemoveCutJournal(const std::string& path, const char* title, Clock::time_point deadline) {
    const std::string journal = path + "-journal";
    struct stat sb {};
    if (::lstat(journal.c_str(), &sb) != 0) return ERROR_SUCCESS;
    DatabaseFile file(path, true);
    if (!file.Opened()) {
        // A process that may not write the database cannot hold it whole: it waits only for a
        // switch under way (the database held whole by its writer, who removes the journal).
        DatabaseFile reader(path, false);
        while (reader.Opened() && reader.Lock(SQLITE_LOCK_SHARED) == SQLITE_BUSY && Clock::now() < deadline)
            std::this_thread::sleep_for(kPoll);
        if (::lstat(journal.c_str(), &sb) != 0) return ERROR_SUCCESS;
        return RefuseDatabase(path, title, judge::RollbackJournal(journal), false);
    }
    int rc = SQLITE_OK;
    for (const int level : {SQLITE_LOCK_SHARED, SQLITE_LOCK_RESERVED, SQLITE_LOCK_EXCLUSIVE}) {
        while ((rc = file.Lock(level)) == SQLITE_BUSY && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
        if (rc != SQLITE_OK) break;
    }
    if (rc != SQLITE_OK) return RefuseDatabase(path, title, judge::RollbackJournal(journal), false);
    if (::lstat(journal.c_str(), &sb) != 0) return ERROR_SUCCESS;  // its switch ended meanwhile
    if (std::string fault = judge::Fault(journal, sb, judge::Is::kFile); !fault.empty())
        return RefuseDatabase(path, title, fault, false);
    if (!Private(sb) || !file.Empty()) return RefuseDatabase(path, title, judge::RollbackJournal(journal), false);
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
        NoteFailure("removing the journal of a cut switch to WAL", nullptr, SQLITE_IOERR);
        return ErrorFromErrno(errno);
    }
    SyncFolder(path);
    return ERROR_SUCCESS;
}

}  // namespace

void RemoveMadeDatabase(const std::string& path, const struct stat& made) {
    const auto same = [&] {
        struct stat now {};
        return ::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino;
    };
    if (!same()) return;
    // Held whole, no other connection is using it: one in WAL mode holds a share of it for as long as
    // it has it open, and any other for as long as it reads or writes.
    DatabaseFile file(path, true);
    if (!file.Opened() || file.Lock(SQLITE_LOCK_SHARED) != SQLITE_OK || file.Lock(SQLITE_LOCK_RESERVED) != SQLITE_OK ||
        file.Lock(SQLITE_LOCK_EXCLUSIVE) != SQLITE_OK || !file.Empty() || !same() || ::unlink(path.c_str()) != 0)
        return;
    // A log or index without its database would be taken for a new one's made under the name.
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    SyncFolder(path);
}

DWORD JudgeDatabase(const std::string& path, const char* title) {
    bool machineRoot = false;
    const std::string fault = DatabaseFault(path, &machineRoot);
    if (fault.empty()) return ERROR_SUCCESS;
    return RefuseDatabase(path, title, fault, machineRoot);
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
    } else if (!judge::Fault(path, sb, judge::Is::kFolder).empty()) {
        // The judge's rule: another user's folder, or one that others could write, which only a
        // hand makes of a folder of theirs. What it holds is nobody's to trust, and the folder is
        // left as it is for whoever opened it; the caller's own judging says why.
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
        if (fd < 0) {
            // A link, folder or socket by the name gates nothing: put aside. One that went
            // meanwhile is looked for again.
            if (errno == EACCES || errno == EPERM || !Gone(errno)) return ErrorFromErrno(errno);
            if (!ClearName(name, nullptr)) return ErrorFromErrno(errno);
            if (Clock::now() > deadline) return ERROR_TIMEOUT;
            continue;
        }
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
        // A gate others could open, or no file at all (a FIFO), is put aside; one its taker
        // removed is followed by the next.
        if (!usable) ClearName(name, &sb);
        ::close(fd);
        if (Clock::now() > deadline) return ERROR_TIMEOUT;
        if (!usable) std::this_thread::sleep_for(kPoll);
    }
}

Gate::~Gate() {
    // Removed only while no other process puts aside what stands by the name: the name is this
    // gate's until it is gone. Without the folder's lock the gate stays, a private file the next
    // taker takes.
    FolderLock folder(path_);
    if (folder.Held() && Named(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
}

int ReplaceWithPrivateCopy(const std::string& path, int from, bool locked) {
    const std::string fresh = path + ".new";
    const int fd = NewPrivateFile(fresh);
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

DWORD PrivateDatabase(const std::string& path, const char* title) {
    if (DWORD err = JudgeDatabase(path, title)) return err;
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
    const int log = ::open(wal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // No writer commits to the old files from here on: one that has begun finishes first, one that
    // begins later finds them replaced once it has its share.
    const int writers = LockWriters(path, F_WRLCK, kWriterWait);
    DWORD err = writers < 0 ? (errno == ETIMEDOUT ? ERROR_BUSY : ErrorFromErrno(errno)) : ERROR_SUCCESS;
    const int placed = err == ERROR_SUCCESS ? CheckpointedCopy(path, db, log) : -1;
    if (err == ERROR_SUCCESS && placed < 0) err = ErrorFromErrno(errno);
    if (placed >= 0 && ::rename((path + ".new").c_str(), path.c_str()) != 0) {
        err = ErrorFromErrno(errno);
        ::unlink((path + ".new").c_str());
    } else if (placed >= 0) {
        // The old log and index must not be taken for the new file's; connections that opened the
        // new file wait on its lock bytes until they are gone.
        SyncFolder(path);
        ::unlink(wal.c_str());
        ::unlink(shm.c_str());
        SyncFolder(path);
    }
    if (placed >= 0) ::close(placed);
    if (writers >= 0) ::close(writers);
    if (log >= 0) ::close(log);
    ::close(db);
    return err;
}

Connection::Connection(std::string path, sqlite3* db, const Kind& kind, bool readOnly, int watch,
                       const struct stat& file)
    : path_(std::move(path)),
      db_(db),
      kind_(kind),
      readOnly_(readOnly),
      device_(file.st_dev),
      inode_(file.st_ino),
      watch_(watch),
      mode_(file.st_mode),
      uid_(file.st_uid),
      judgedAt_(Clock::now()) {
    sqlite3_busy_handler(db_, &Connection::Busy, this);
}

Connection::~Connection() {
    LetWritersGo();
    sqlite3_close_v2(db_);
    ::close(watch_);
}

DWORD Connection::Open(const std::string& path, const Kind& kind, std::unique_ptr<Connection>* out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;; std::this_thread::sleep_for(kPoll)) {
        if (Clock::now() > deadline) {
            NoteFailure("opening a file that kept being replaced", nullptr, SQLITE_BUSY);
            return ERROR_SHARING_VIOLATION;
        }
        // The owners' databases are judged before anything is asked of them: nothing at their
        // names is followed, and what others could have written is refused.
        if (kind.guarded) {
            if (DWORD err = JudgeDatabase(path, kind.title)) return err;
        }
        // Made readable by its owner alone before SQLite makes it, which would give every user
        // read access: a stranger who could open it could hold a lock on it (or on its log and
        // index, which SQLite makes with the database's own mode).
        struct stat made {};
        bool madeHere = false;
        if (kind.create) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                madeHere = ::fstat(fd, &made) == 0;
                ::close(fd);
            }
        }
        // A database this call made and could not set up is not left behind.
        const auto failed = [&](DWORD err) {
            if (madeHere) RemoveMadeDatabase(path, made);
            return err;
        };
        // The connection's own look at its file: a change of its owner or mode is seen at once.
        const int watch = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat file {};
        if (watch < 0 || ::fstat(watch, &file) != 0) {
            const int error = errno;
            if (watch >= 0) ::close(watch);
            if (error == ENOENT && kind.create) continue;  // put aside meanwhile
            return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        }
        if (!S_ISREG(file.st_mode)) {
            ::close(watch);
            return ERROR_ACCESS_DENIED;
        }
        // A journal that a cut first switch to WAL left goes before SQLite would play it back.
        if (kind.guarded) {
            if (DWORD err = RemoveCutJournal(path, kind.title, deadline)) {
                ::close(watch);
                return failed(err);
            }
        }
        bool writable = true;
        if (kind.mayReadOnly) {
            writable = ::access(path.c_str(), R_OK | W_OK) == 0;
            if (!writable && ::access(path.c_str(), R_OK) != 0) {
                ::close(watch);
                return ERROR_ACCESS_DENIED;
            }
        }
        sqlite3* db = nullptr;
        const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                          (kind.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
            NoteFailure("sqlite3_open_v2", db, rc);
            sqlite3_close(db);
            ::close(watch);
            return failed(kind.fromSqlite(rc));
        }
        // Closing a connection neither checkpoints nor removes a log or index: by then the log and
        // index of its name may be those of a database put in the place of the connection's file.
        int persist = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        std::unique_ptr<Connection> connection(new Connection(path, db, kind, !writable, watch, file));
        if (!connection->Current()) continue;  // replaced while it was being opened
        if (writable) {
            DWORD err = connection->ExecWaiting(kind.setup);
            bool replaced = !connection->Current();
            if (err == ERROR_SUCCESS && !replaced) err = connection->Begin(true, &replaced);
            if (replaced) continue;
            if (err == ERROR_SUCCESS) err = connection->Exec(kind.schema);
            if (err == ERROR_SUCCESS) err = connection->Commit();
            if (err != ERROR_SUCCESS) {
                connection.reset();  // what was begun is rolled back on closing
                return failed(err);
            }
        }
        *out = std::move(connection);
        return ERROR_SUCCESS;
    }
}

bool Connection::Unchanged(struct stat* sb) const {
    return ::fstat(watch_, sb) == 0 && sb->st_mode == mode_ && sb->st_uid == uid_ &&
           Clock::now() - judgedAt_ < kind_.judgedFor;
}

void Connection::Passed(const struct stat& sb, Clock::time_point at) const {
    judgedAt_ = at;
    mode_ = sb.st_mode;
    uid_ = sb.st_uid;
}

// A judging's time is recorded only once it passed, with the owner and mode of the file as it was
// looked at before the judging: a refused database is judged whole at every call that needs it,
// and refused until its cause is gone; one that passed is judged whole again once its file
// changes from what that judging saw, or its time is over.
bool Connection::Loosened() const {
    struct stat sb {};
    if (!kind_.guarded || Unchanged(&sb)) return false;
    const auto now = Clock::now();
    if (!DatabaseFault(path_).empty()) return true;
    Passed(sb, now);
    return false;
}

DWORD Connection::Judge() const {
    struct stat sb {};
    if (!kind_.guarded || Unchanged(&sb)) return ERROR_SUCCESS;
    const auto now = Clock::now();
    const DWORD err = JudgeDatabase(path_, kind_.title);
    if (err == ERROR_SUCCESS) Passed(sb, now);
    return err;
}

bool Connection::Current() const {
    struct stat sb {};
    return ::lstat(path_.c_str(), &sb) != 0 || (sb.st_dev == device_ && sb.st_ino == inode_);
}

int Connection::Busy(void* self, int count) {
    auto* connection = static_cast<Connection*>(self);
    const auto now = Clock::now();
    if (count == 0) connection->busySince_ = now;
    if (now - connection->busySince_ > std::chrono::milliseconds(kBusyTimeoutMs) || !connection->Current() ||
        connection->Loosened())
        return 0;
    std::this_thread::sleep_for(count < 50 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(5));
    return 1;
}

DWORD Connection::Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    NoteFailure(sql, db_, rc);
    return kind_.fromSqlite(rc);
}

DWORD Connection::ExecWaiting(const char* sql) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return ERROR_SUCCESS;
        NoteFailure(sql, db_, rc);
        // Files loosened meanwhile are refused as at the next call, with their line.
        if ((rc & 0xFF) == SQLITE_BUSY && Loosened()) {
            const DWORD err = JudgeDatabase(path_, kind_.title);
            return err != ERROR_SUCCESS ? err : kind_.fromSqlite(rc);
        }
        if ((rc & 0xFF) != SQLITE_BUSY || Clock::now() > deadline || !Current()) return kind_.fromSqlite(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

DWORD Connection::Begin(bool write, bool* replaced) {
    *replaced = false;
    const DWORD err = ExecWaiting(write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (err != ERROR_SUCCESS) {
        *replaced = !Current();
        return *replaced ? ERROR_SUCCESS : err;
    }
    if (!write) return ERROR_SUCCESS;
    if (kind_.guarded && !readOnly_) {
        share_ = LockWriters(path_, F_RDLCK, std::chrono::milliseconds(kBusyTimeoutMs));
        // A process that may not open the writers' lock is none of the owners': its writes are
        // not what the lock keeps.
        if (share_ < 0 && errno != EACCES) {
            const DWORD lockErr = errno == ETIMEDOUT ? ERROR_BUSY : ErrorFromErrno(errno);
            NoteFailure("taking the writers' share", nullptr, SQLITE_BUSY);
            Rollback();
            return lockErr;
        }
    }
    // Replaced meanwhile, the file is left: the log and index under its name are the new one's.
    if (!Current()) {
        Rollback();
        *replaced = true;
    }
    return ERROR_SUCCESS;
}

DWORD Connection::Commit() {
    const DWORD err = Exec("COMMIT");
    if (err == ERROR_SUCCESS) LetWritersGo();
    return err;
}

void Connection::Rollback() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    LetWritersGo();
}

void Connection::LetWritersGo() {
    if (share_ >= 0) ::close(share_);
    share_ = -1;
}

DWORD BeginOnCurrentFile(const std::unique_ptr<Connection>& connection, bool write,
                         const std::function<DWORD()>& reconnect) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
        // Files loosened by hand while the connection was open are refused from then on.
        if (DWORD err = connection->Judge()) return err;
        if (!connection->Current()) {
            if (DWORD err = reconnect()) return err;
        }
        if (write && connection->ReadOnly()) return ERROR_ACCESS_DENIED;
        bool replaced = false;
        if (DWORD err = connection->Begin(write, &replaced)) return err;
        if (!replaced) return ERROR_SUCCESS;
        if (Clock::now() > deadline) return ERROR_SHARING_VIOLATION;
    }
}

int FreshFile(const std::string& path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!PutAside(path)) return -1;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace w32::own
