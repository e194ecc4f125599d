// Code that a process uses because a database names it: the port monitor's library (the machine
// hive's "Driver" value), the driver's modules and plug-ins (the spooler database), the printing
// application that root starts for a job's owner. Whoever can change such a file, or rename
// anything on its way, runs code in every process that uses it, the spooler host's (root) among
// them. So it is used only when no one but root or this process's own user can have put it there, and what is used is
// the very file that was judged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32 {

enum class CodeUse { kLoad, kStart };

// A file found fit for its use: its path with the links of its name resolved (no link on it), held
// open so that the file cannot go and its inode number come back as another file's.
class JudgedCode {
public:
    JudgedCode() = default;
    ~JudgedCode();
    JudgedCode(const JudgedCode&) = delete;
    JudgedCode& operator=(const JudgedCode&) = delete;

    const std::string& Path() const { return path_; }
    dev_t Device() const { return dev_; }
    ino_t Inode() const { return ino_; }
    // The judged file itself, opened O_PATH and close-on-exec; it stays the judged object's.
    int Descriptor() const { return fd_; }

    // The last check right before the file is used: its path still names the judged file. When it
    // does not, the line goes to standard error and the last error is ERROR_ACCESS_DENIED.
    bool StillNamed() const;

private:
    friend DWORD JudgeCode(const std::string& name, CodeUse use, JudgedCode* judged);

    std::string name_;  // as the caller named it, for the line
    CodeUse use_ = CodeUse::kLoad;
    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Judges the file that the absolute `name` leads to as judge.h says: the name is walked from "/" as
// the machine root's is (judge::Resolve), a link on the way followed only when it is root's (or this
// process's user's) and stands in a folder that passes, so that no one else chooses the file; the
// file and every folder on its way are root's or this process's user's, none writable by another
// user (but a sticky folder such as /tmp), so that nobody else can change afterwards what its path
// names. A file inside a folder that the process's own environment names in W32_TRUSTED_CODE need
// only be a regular file, its name's links followed by the same rule.
// ERROR_SUCCESS with *judged filled in. ERROR_ACCESS_DENIED, after the judge's line naming the file
// and why, when it is refused; nothing there: ERROR_PATH_NOT_FOUND when a folder on the way is
// missing, ERROR_FILE_NOT_FOUND when the file is.
DWORD JudgeCode(const std::string& name, CodeUse use, JudgedCode* judged);

// Why a program's absolute `name` may not be kept to be started later (a recorded path): "" when
// it may. Anyone who can make a kept name again once its entry goes chooses what it names then, so
// it is judged as a folder named in W32_TRUSTED_CODE is: resolved through links of root's (or this
// process's user's) alone, in folders that no other user can write, a sticky one included, then
// the program (when it is there) and every folder on its way root's or one user's (its tree's
// owner, as for a build in a developer's clone), closed to every other user's writes, no sticky
// folder excepted.
std::string KeptProgramFault(const std::string& name);

// For what a process puts into its machine root (the installer, the system folder): code judged
// as root would load it, and whether it passed only through W32_TRUSTED_CODE.

// How code at an absolute name is trusted, as JudgeCode judges it.
enum class CodeTrust {
    kNone,     // refused (or nothing there)
    kSetting,  // only because a folder that W32_TRUSTED_CODE names holds it
    kOwners,   // as a process without W32_TRUSTED_CODE judges it: the file and every folder on its
               // way root's or this process's user's, closed to other users' writes
};

// Judges the file that the absolute `name` leads to as JudgeCode does, but writes no line and
// tells whether the judge passes it without W32_TRUSTED_CODE. On a pass: *resolved its path (no
// link on it), *fd the judged file itself opened again for reading (O_RDONLY, close-on-exec; the
// caller closes it) and *sb its state. Refused: kNone with the reason in *fault (the judge's reason, naming the
// file or folder at fault); nothing there: kNone with *missing set.
CodeTrust JudgeCodeQuietly(const std::string& name, std::string* resolved, int* fd, struct stat* sb, std::string* fault,
                           bool* missing);

// A file that a process copies into its machine root (a driver package's library, PPD or INF),
// judged as code that root loads: a link at `name` itself is refused, and what it is copied from is
// the judged file. `what` names it in the refusal line ("the library", "the INF"). ERROR_SUCCESS
// with *fd opened for reading (close-on-exec); ERROR_ACCESS_DENIED after the judge's one line;
// nothing there: ERROR_PATH_NOT_FOUND when a folder on the way is missing, ERROR_FILE_NOT_FOUND when
// the file is.
DWORD JudgeFileToCopy(const std::string& name, const std::string& what, int* fd);

}  // namespace w32
