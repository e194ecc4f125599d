#include "trusted_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "internal.h"
#include "judge.h"
#include "trusted_folder.h"

namespace w32 {

namespace {

std::string What(CodeUse use) { return use == CodeUse::kLoad ? "the library" : "the program"; }

DWORD Refuse(const std::string& name, CodeUse use, const std::string& reason) {
    return judge::Refuse(What(use), name, reason, judge::kCodeAdvice);
}

// Says once in the process why a folder that W32_TRUSTED_CODE names is not trusted.
void NotTrusted(const std::string& folder, const std::string& reason) {
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!said.insert(folder).second) return;
    }
    judge::Refuse("the folder of trusted code", folder, reason,
                  "Name a folder that is there, through no link but root's, whose every folder on its way is "
                  "root's or its owner's and closed to other users' writes (no sticky folder such as /tmp), in "
                  "W32_TRUSTED_CODE");
}

// Whether root's own environment names a folder holding the file as code it trusts whoever owns it
// (a build of a developer's own, which root runs as it runs the developer's tests): the folders
// of W32_TRUSTED_CODE, absolute and separated by ':', each judged by judge::JudgeTrustedFolder.
bool InTrustedFolder(const std::string& path) {
    // secure_getenv: a program started with raised rights never takes the list from whoever started it.
    const char* list = ::secure_getenv("W32_TRUSTED_CODE");
    if (!list) return false;
    const std::string folders = list;
    for (size_t at = 0; at <= folders.size();) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const judge::TrustedFolder judged = judge::JudgeTrustedFolder(folder);
        if (!judged.fault.empty()) {
            NotTrusted(folder, judged.fault);
            continue;
        }
        const std::string& trusted = judged.path;
        if (trusted == "/") continue;  // the whole machine is no build of one's own
        if (path.size() > trusted.size() && path.compare(0, trusted.size(), trusted) == 0 &&
            path[trusted.size()] == '/')
            return true;
    }
    return false;
}

// The error for a name that leads nowhere, from what Resolve gave in `rest`: the name up to the
// component that is not there, with what follows it. A folder on the way that is not there is
// ERROR_PATH_NOT_FOUND, the file itself ERROR_FILE_NOT_FOUND.
DWORD Missing(const std::string& rest) {
    const size_t slash = rest.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : rest.substr(0, slash);
    struct stat sb {};
    if (slash == std::string::npos || ::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

// Judges the file that the absolute `name` leads to, as JudgeCode says, without a word: the trust
// it earns, with its path (links resolved) in *path, the file opened O_PATH in *fd and its state in
// *sb. The name is walked from "/" as the machine root's is (judge::Resolve): a link on the way is
// followed only when it is root's (or this user's) and stands in a folder that passes, so that no
// one else chooses the file; a file in a folder of W32_TRUSTED_CODE need only be a regular file,
// its name's links followed by the same rule. kNone when refused, with the reason in *fault, or
// when nothing is there (*missing, the error that says so).
CodeTrust Assess(const std::string& name, std::string* path, int* fd, struct stat* sb, std::string* fault,
                 DWORD* missing) {
    *fd = -1;
    *missing = ERROR_SUCCESS;
    fault->clear();
    judge::Verdict whole = judge::Resolve(name, {.end = judge::Is::kFile});
    *path = whole.path;
    if (whole.fault.empty() && whole.missing) *missing = Missing(*path);
    if (whole.fault.empty()) {
        *fd = whole.fd.Release();
        *sb = whole.sb;
        return whole.missing ? CodeTrust::kNone : CodeTrust::kOwners;
    }
    // The folders on the way may be anyone's when the file lies in a folder of W32_TRUSTED_CODE.
    judge::Verdict linked = judge::Resolve(name, {.end = judge::Is::kFile, .way = judge::Way::kLinksOnly});
    if (linked.fault.empty() && linked.missing) {
        *missing = Missing(linked.path);
        return CodeTrust::kNone;
    }
    if (linked.fault.empty() && InTrustedFolder(linked.path)) {
        *path = linked.path;
        *fd = linked.fd.Release();
        *sb = linked.sb;
        return CodeTrust::kSetting;
    }
    // A name given inside a trusted folder is refused for what that folder does not excuse.
    *fault = !linked.fault.empty() && InTrustedFolder(name) ? linked.fault : whole.fault;
    return CodeTrust::kNone;
}

}  // namespace

JudgedCode::~JudgedCode() {
    if (fd_ >= 0) ::close(fd_);
}

bool JudgedCode::StillNamed() const {
    struct stat sb {};
    if (fd_ >= 0 && ::stat(path_.c_str(), &sb) == 0 && sb.st_dev == dev_ && sb.st_ino == ino_) return true;
    ::SetLastError(Refuse(name_, use_, judge::Printable(path_) + " was replaced after it was checked"));
    return false;
}

DWORD JudgeCode(const std::string& name, CodeUse use, JudgedCode* judged) {
    std::string path, fault;
    int fd = -1;
    DWORD missing = ERROR_SUCCESS;
    struct stat sb {};
    if (Assess(name, &path, &fd, &sb, &fault, &missing) == CodeTrust::kNone)
        return missing ? missing : Refuse(name, use, fault);
    if (judged->fd_ >= 0) ::close(judged->fd_);
    judged->name_ = name;
    judged->use_ = use;
    judged->path_ = path;
    judged->fd_ = fd;
    judged->dev_ = sb.st_dev;
    judged->ino_ = sb.st_ino;
    return ERROR_SUCCESS;
}

std::string KeptProgramFault(const std::string& name) {
    const judge::Verdict kept =
        judge::Resolve(name, {.end = judge::Is::kFile, .way = judge::Way::kLinksOnly, .stickyOnWay = false});
    if (!kept.fault.empty()) return kept.fault;
    // A name not there yet is judged as far as it goes, its tree's owner found from the part that is.
    std::string there = kept.path;
    struct stat sb {};
    while (::lstat(there.c_str(), &sb) != 0 && there.size() > 1) {
        const size_t slash = there.rfind('/');
        there = slash == 0 ? "/" : there.substr(0, slash);
    }
    return judge::Resolve(kept.path, {.end = judge::Is::kFile,
                                      .links = judge::Links::kRefused,
                                      .stickyOnWay = false,
                                      .owners = {judge::TreeOwner(there, sb.st_uid)}})
        .fault;
}

namespace {

// JudgeCodeQuietly, with the error for nothing there in *missing.
CodeTrust JudgeToRead(const std::string& name, std::string* resolved, int* fd, struct stat* sb, std::string* fault,
                      DWORD* missing) {
    *fd = -1;
    std::string path;
    int judged = -1;
    struct stat st {};
    const CodeTrust trust = Assess(name, &path, &judged, &st, fault, missing);
    if (trust == CodeTrust::kNone) return trust;
    // What is read is the judged file itself, opened again through its descriptor. A regular file
    // never blocks its opening.
    const int readable = ::open(("/proc/self/fd/" + std::to_string(judged)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    struct stat now {};
    const bool same =
        readable >= 0 && ::fstat(readable, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    ::close(judged);
    if (!same) {
        if (readable >= 0) ::close(readable);
        *fault = readable < 0 ? judge::Printable(path) + " cannot be opened (" + std::strerror(openError) + ")"
                              : judge::Printable(path) + " was replaced after it was checked";
        return CodeTrust::kNone;
    }
    *resolved = path;
    *fd = readable;
    *sb = now;
    return trust;
}

}  // namespace

CodeTrust JudgeCodeQuietly(const std::string& name, std::string* resolved, int* fd, struct stat* sb, std::string* fault,
                           bool* missing) {
    DWORD gone = ERROR_SUCCESS;
    const CodeTrust trust = JudgeToRead(name, resolved, fd, sb, fault, &gone);
    *missing = gone != ERROR_SUCCESS;
    return trust;
}

DWORD JudgeFileToCopy(const std::string& name, const std::string& what, int* fd) {
    *fd = -1;
    // What is copied is the file at the name: a link there, whatever it leads to, is no such file.
    struct stat at {};
    if (!name.empty() && name[0] == '/' && ::lstat(name.c_str(), &at) == 0 && S_ISLNK(at.st_mode))
        return judge::Refuse(what, name, judge::Printable(name) + " is a symbolic link", judge::kCodeAdvice);
    std::string resolved, fault;
    struct stat sb {};
    DWORD missing = ERROR_SUCCESS;
    if (JudgeToRead(name, &resolved, fd, &sb, &fault, &missing) != CodeTrust::kNone) return ERROR_SUCCESS;
    if (missing) return missing;
    return judge::Refuse(what, name, fault, judge::kCodeAdvice);
}

}  // namespace w32
