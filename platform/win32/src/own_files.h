// The files the machine root's owner keeps for itself in the machine root: the spool folder with
// the host's lock and the spooler's database, the registry's folder with the machine's hives. None
// of them admits another user (folders 0700, files 0600), whatever layout an older version left.
//
// A file that another user could open may already be open in her hands, and a lock she holds on
// it would keep the owner's processes waiting: such a file is never trusted and never only
// chmod'ed, but replaced by a new file (a new inode) that she has never been able to open. A
// folder is closed in place: a descriptor of a folder reaches no name she can no longer look up.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "w32types.h"

struct sqlite3;

namespace w32::own {

// Whether no other user can open the file: a plain file with one link, of this process's user or of
// root, with no permission for group or others.
bool Private(const struct stat& sb);

// Whether only those users can have opened the file for writing (one of their plain files that
// group and others cannot write): a write lock on it is one of theirs, never a stranger's.
bool WritableByOwnersOnly(const struct stat& sb);

// Whether the path still names the file open as fd.
bool Named(int fd, const std::string& path);

// The folder, made 0700 when missing; a folder of those users that others could enter is closed to
// them. ERROR_ACCESS_DENIED, without a line and leaving it as it is, for a link, for what is no
// folder, and for what the judge's Fault refuses (another user's folder, one others could write).
DWORD PrivateFolder(const std::string& path);

// Puts aside whatever stands at a lock's or helper's name, never following it: a link, a socket, a
// FIFO or a file is unlinked, a folder is renamed beside it to "<name>.aside-<random>" with what
// it holds. True once the name names nothing; false with errno set otherwise. For a name that
// only the caller changes meanwhile (it holds the name's gate).
bool PutAside(const std::string& path);

// For a lock's name that processes of the owners open and lock without a gate (".gate",
// ".writers", ".objects.lock"): puts aside what stands there when it is no private file of theirs
// (a link, folder, socket, FIFO, a file others could open) or is the file `unwanted` describes,
// and keeps a sound file that another process made there meanwhile. Done under the folder's lock
// (FolderLock), so that no two processes put aside, or let go of, what stands by a name at once;
// should a stranger hold that lock (through a descriptor of the folder she kept from when it was
// open to her), it is done all the same once the lock's short wait is over, rather than leaving
// her a way to block the name. True once the name names a private file or nothing; false with
// errno set.
bool ClearName(const std::string& path, const struct stat* unwanted);

// The lock of the folder that holds the path (flock, exclusive), waited for a short while: held by
// whoever removes what stands by a lock's name in it, so that what was judged is what goes. Its
// takers make and lock files by the name without it; they never remove one. Held() tells whether
// it was had.
class FolderLock {
public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Judges a database of the owners, with the files SQLite opens beside it on its own (its rollback
// journal, log and index), every folder from its own up to the machine root and the machine root
// itself (judge.h), before anything of it is used. What an older version could have left (readable by
// others) passes, to be repaired; what only a hand can have made (a file or folder that others
// could write or that is another user's, a link, anything but a regular file where a file
// belongs) is no content of the owners', and neither is any rollback journal (the databases keep
// their log in -wal) but that of a new, empty database's first switch to WAL: ERROR_ACCESS_DENIED,
// with one line on standard error that names what is wrong and what to do, and names the database
// (`title`, "the spooler database") for a fault of its own files, the machine root (with the
// machine root's advice) for one of the machine root or its folders. Nothing is changed.
DWORD JudgeDatabase(const std::string& path, const char* title);

// Removes the database at the path that an opening made (the file `made` describes) and could not
// set up, with its log and index: while the path still names that file, no connection is using it
// (SQLite's exclusive lock is had), it holds no table (empty, or the first page of its switch to
// WAL) and its log holds nothing. Otherwise it is left as it is, for the next opening to set up.
void RemoveMadeDatabase(const std::string& path, const struct stat& made);

// The right to replace the file at a path, held by one taker at a time (of any process): a lock
// on "<path>.gate", a file no other user can open, removed when it is let go. Whoever replaces the
// file takes it first, and then looks at the file again.
class Gate {
public:
    // Waits for whoever holds it, a while at most (ERROR_TIMEOUT).
    static DWORD Take(const std::string& path, std::unique_ptr<Gate>* gate);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    Gate(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// A new private file at the path, made under a fresh name beside it and put in its place with
// whatever the file there held before (none: empty); write-locked whole (an open-file-description
// lock) before it is put in place when `locked`. Its descriptor, read and write; -1 with errno set
// on failure. The caller holds the path's gate.
int ReplaceWithPrivateCopy(const std::string& path, int from, bool locked);

// Locks the writers' lock of the database at the path: a lock on "<path>.writers", a private file
// that is made when missing and never removed while it is private. A writer (F_RDLCK) holds a share
// of it while it writes; whoever replaces the database's files (F_WRLCK) holds it whole, and has its
// turn before it waits for the writers that are in: from then on, writers that come wait until it
// is done, so that writers that keep coming cannot keep it out. Waits up to `wait`; the lock's
// descriptor (closing it lets go), or -1 with errno set (ETIMEDOUT when the wait ran out).
int LockWriters(const std::string& path, short type, std::chrono::steady_clock::duration wait);

// Brings a plain file that others could open to a private copy in its place; a private file, or
// none, is left as it is. For files that no other process writes while this runs.
DWORD PrivateFile(const std::string& path);

// Brings a SQLite database in write-ahead-log mode, whose file, log or shared-memory index others
// could open, to private files: a copy of everything committed, checkpointed into one new file,
// is put in place of the database, and the old log and index go. What the other users hold open
// stays with the old files, which no process uses again: a Connection finds that its file was
// replaced when it next begins a transaction, and opens the new one. Nothing committed is lost:
// the copy is taken and put in place while the writers' lock of the database is held whole, which
// every writer's Connection shares while it writes. No lock on the old files is waited for, since
// a lock on a file that others could write says nothing about who holds it. A private database,
// or none, is left as it is. A database that JudgeDatabase refuses is left as it is too
// (ERROR_ACCESS_DENIED, and its line); otherwise the first error, and the database is then used as
// it is.
DWORD PrivateDatabase(const std::string& path, const char* title = "the database");

// How long a connection waits for what keeps it from its database (another connection's lock,
// the replacing of its files) before it answers busy: long enough for any other process's call to
// finish, short enough that a stuck process cannot block its peers for good.
constexpr int kBusyTimeoutMs = 30000;

// How long a connection's passing judging of its database holds while its file keeps its owner and
// mode.
constexpr std::chrono::seconds kJudgedFor{1};

// A connection of this process to a SQLite database in write-ahead-log mode whose files
// PrivateDatabase may replace under it. It never checkpoints on closing, and never removes a log
// or index: by then those under its file's name may be the new file's. SQLite's waits for a lock
// end once the path names another file than the connection's.
class Connection {
public:
    struct Kind {
        bool create = false;       // made (0600) when missing
        bool mayReadOnly = false;  // opened read-only when this process may not write it
        // One of the databases PrivateDatabase may replace: a writer holds a share of the
        // writers' lock ("<path>.writers", a private file beside it) from when it has SQLite's
        // write lock until its transaction ends.
        bool guarded = false;
        // What a refused guarded database is called in its line ("the spooler database").
        const char* title = "the database";
        const char* setup = "";   // run once opened, when it can write (its journal mode, ...)
        const char* schema = "";  // run in a write transaction once opened, when it can write
        DWORD (*fromSqlite)(int rc) = nullptr;
        // How long a judging that passed holds while the file keeps its owner and mode: kJudgedFor
        // for the databases. A caller that must tell a call within that time from one after it,
        // however loaded the machine is, sets it as long as it needs.
        std::chrono::milliseconds judgedFor = kJudgedFor;
    };

    // A connection to the file the path names, set up with its tables. For a guarded database, no
    // rollback journal beside it is ever handed to SQLite: the one a new database's cut first
    // switch to WAL leaves is removed while this process holds the database whole, which it waits
    // for while other connections share it, up to the busy timeout; any other, or one still there
    // then, refuses the database with its line. Errors: ERROR_ACCESS_DENIED, ERROR_CANTOPEN,
    // ERROR_SHARING_VIOLATION (the file kept being replaced for the busy timeout) and those of
    // kind.fromSqlite.
    static DWORD Open(const std::string& path, const Kind& kind, std::unique_ptr<Connection>* out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Db() const { return db_; }
    const std::string& Path() const { return path_; }
    bool ReadOnly() const { return readOnly_; }
    // Whether the path still names the file the connection has open (or names none).
    bool Current() const;
    // For a guarded database: JudgeDatabase's answer, and whether it would refuse the files now
    // (without a word), so that no wait goes on for a lock on files others could write. The whole
    // judging is done again when the connection's file changed its owner or mode from what the
    // last judging that passed saw, and otherwise once its kind's judgedFor has passed since it: a
    // loosening of its folders, log or index is found within that time, and a call costs one fstat. A
    // judging that refuses is not recorded: every call that needs a refused database is refused,
    // until its cause is gone.
    DWORD Judge() const;
    bool Loosened() const;
    DWORD Exec(const char* sql);
    // Tried again while SQLite answers busy at once, without its busy handler, where waiting
    // inside could deadlock (the journal mode changing while another process opens the same new
    // database, the log being recovered), up to the busy timeout or until the file is replaced.
    DWORD ExecWaiting(const char* sql);
    // BEGIN, or for a writer BEGIN IMMEDIATE and then its share of the writers' lock, so that
    // nothing it commits lands in files being copied. *replaced, with nothing begun, when the path
    // names another file by then: the caller opens that one.
    DWORD Begin(bool write, bool* replaced);
    DWORD Commit();
    void Rollback();

private:
    Connection(std::string path, sqlite3* db, const Kind& kind, bool readOnly, int watch, const struct stat& file);
    static int Busy(void* self, int count);
    void LetWritersGo();
    // Whether the file (*sb, as looked at now) has kept the owner and mode that the last judging
    // that passed saw, within its kind's judgedFor of it.
    bool Unchanged(struct stat* sb) const;
    // Records a judging that passed, begun at `at` with the file as `sb` describes it.
    void Passed(const struct stat& sb, std::chrono::steady_clock::time_point at) const;

    const std::string path_;
    sqlite3* const db_;
    const Kind kind_;
    const bool readOnly_;
    const dev_t device_;
    const ino_t inode_;
    const int watch_;  // the file, opened O_PATH when the connection was
    // What the last judging that passed saw of the file, and when it was.
    mutable mode_t mode_;
    mutable uid_t uid_;
    mutable std::chrono::steady_clock::time_point judgedAt_;
    int share_ = -1;  // the writers' lock, shared while it writes
    std::chrono::steady_clock::time_point busySince_;
};

// Begins a transaction on the file the path names now: a connection whose file was replaced,
// before or while it began, is first put in its place by `reconnect` (which replaces
// *connection), until the busy timeout (ERROR_SHARING_VIOLATION). ERROR_ACCESS_DENIED for a
// writer on a read-only connection.
DWORD BeginOnCurrentFile(const std::unique_ptr<Connection>& connection, bool write,
                         const std::function<DWORD()>& reconnect);

// What the calling thread's last failing call of SQLite on a database of these files answered:
// the call, its result code, extended result code and message; for a failing caller to tell.
std::string LastFailure();
void NoteFailure(const char* call, sqlite3* db, int rc);

// A new file at the path, this process's alone (mode 0600), made where nothing stands (O_EXCL,
// never through a link) once whatever stood at its name was put aside (PutAside): nothing is
// written into a file, FIFO or link that was there, and nothing there makes the making fail. Its
// descriptor, open for writing; -1 with errno set. For names in a folder that no other user can
// change any more: should one keep putting something there, the making fails (EEXIST).
int FreshFile(const std::string& path);

}  // namespace w32::own
