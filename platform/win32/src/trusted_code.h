// Code that a process uses because a database names it: the port monitor's library (the machine
// hive's "Driver" value), the driver's modules and plug-ins (the spooler database), the printing
// application that root starts for a job's owner. Whoever can change such a file, or rename
// anything on its way, runs code in every process that uses it, the spooler host's (root) among
// them. So it is used only when no one but root, the machine root's owner or this process's own
// user can have put it there, and what is used is the very file that was judged.
#pragma once

#include <sys/types.h>

#include <string>

#include "w32types.h"

namespace w32 {

enum class CodeUse { kLoad, kStart };

// A file found fit for its use: its resolved path (no links on it), held open so that the file
// cannot go and its inode number come back as another file's.
class JudgedCode {
public:
    JudgedCode() = default;
    ~JudgedCode();
    JudgedCode(const JudgedCode&) = delete;
    JudgedCode& operator=(const JudgedCode&) = delete;

    const std::string& Path() const { return path_; }
    dev_t Device() const { return dev_; }
    ino_t Inode() const { return ino_; }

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

// Judges the file that the absolute `name` leads to. The file and every folder on the way to it
// (links resolved first) must belong to root, to the owner of the machine root or to this
// process's effective user; the file must be a regular file, and none of them writable by group
// or others, but a folder with the sticky bit (such as /tmp), where others can rename only what
// they own. The path is walked from "/" without following links, so that what is judged is what
// the resolved path names, and nobody else can change that afterwards. In a folder that the
// environment's W32_TRUSTED_CODE names (a developer's build tree), owners and modes are not judged.
// ERROR_SUCCESS with *judged filled in. ERROR_ACCESS_DENIED, after one line on standard error that
// names the file and says why, when it is refused; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
// when nothing is there.
DWORD JudgeCode(const std::string& name, CodeUse use, JudgedCode* judged);

}  // namespace w32
