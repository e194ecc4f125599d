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

#include <memory>
#include <string>

#include "w32types.h"

namespace w32::own {

// Whether no other user can open the file: a plain file with one link, of this process's user, of
// root or of the machine root's owner, with no permission for group or others.
bool Private(const struct stat& sb);

// Whether only those users can have opened the file for writing (one of their plain files that
// group and others cannot write): a write lock on it is one of theirs, never a stranger's.
bool WritableByOwnersOnly(const struct stat& sb);

// Whether the path still names the file open as fd.
bool Named(int fd, const std::string& path);

// The folder, made 0700 when missing; a folder of those users that others could enter is closed to
// them. ERROR_ACCESS_DENIED for a link, for what is no folder and for another user's folder.
DWORD PrivateFolder(const std::string& path);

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

// Brings a plain file that others could open to a private copy in its place; a private file, or
// none, is left as it is. For files that no other process writes while this runs.
DWORD PrivateFile(const std::string& path);

// Brings a SQLite database in write-ahead-log mode, whose file, log or shared-memory index others
// could open, to private files: a copy of everything committed, checkpointed into one new file,
// is put in place of the database, and the old log and index go. What the other users hold open
// stays with the old files, which no process uses again: a connection of this substitute finds
// that its file was replaced when it next begins a transaction, and opens the new one (a writer
// after it has the write lock, so that nothing it writes lands in the old files); it never
// checkpoints on closing, since the log under its file's name may by then be the new file's.
// Nothing committed is lost: the copy is taken while no writer can commit, and taken again should
// one have committed before the new file was in place. A private database, or none, is left as it
// is. The first error; the database is then used as it is.
DWORD PrivateDatabase(const std::string& path);

}  // namespace w32::own
