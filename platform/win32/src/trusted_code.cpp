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

namespace w32 {

namespace {

std::string What(CodeUse use) { return use == CodeUse::kLoad ? "the library" : "the program"; }

DWORD Refuse(const std::string& name, CodeUse use, const std::string& reason) {
    return judge::Refuse(What(use), name, reason, judge::kCodeAdvice);
}

DWORD Missing(int error) { return error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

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
// of W32_TRUSTED_CODE, absolute and separated by ':'. The name is kept for the whole process, and
// trusts whatever stands there when code is loaded: so it is resolved as root gave it, following
// only links of root's in folders no one else can write, a sticky one included, and then the
// folder and every folder on its way must be root's or the folder's owner's, closed to every other
// user's writes (sticky folders not excepted). A folder that anyone could make at a name while it
// is missing, or put in place of another in a folder open to her, is never trusted.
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
        std::string trusted;
        bool missing = false;
        struct stat sb {};
        std::string fault =
            judge::Resolve(folder, judge::Is::kFolder, judge::Way::kKeptLinks, false, &trusted, nullptr, &sb, &missing);
        if (fault.empty() && !missing)
            fault =
                judge::WalkClosed(trusted, judge::Is::kFolder, nullptr, nullptr, &missing, judge::Owners{sb.st_uid});
        if (!fault.empty() || missing) {
            NotTrusted(folder, missing ? judge::Printable(trusted) + " is not there" : fault);
            continue;
        }
        if (trusted == "/") continue;  // the whole machine is no build of one's own
        if (path.size() > trusted.size() && path.compare(0, trusted.size(), trusted) == 0 &&
            path[trusted.size()] == '/')
            return true;
    }
    return false;
}

// Judges the file that the absolute `name` leads to, as JudgeCode says, without a word: the trust
// it earns, with its resolved path in *path, the file opened O_PATH in *fd and its state in *sb.
// kNone when refused, with the reason in *fault, or when nothing is there (*missing, the errno
// that said so).
CodeTrust Assess(const std::string& name, std::string* path, int* fd, struct stat* sb, std::string* fault,
                 int* missing) {
    *fd = -1;
    *missing = 0;
    fault->clear();
    if (name.empty() || name[0] != '/') {
        *fault = judge::Printable(name) + " is not an absolute name";
        return CodeTrust::kNone;
    }
    char resolved[PATH_MAX];
    if (!::realpath(name.c_str(), resolved)) {
        if (errno == ENOENT || errno == ENOTDIR)
            *missing = errno;
        else
            *fault = judge::Printable(name) + " cannot be resolved (" + std::strerror(errno) + ")";
        return CodeTrust::kNone;
    }
    *path = resolved;
    bool gone = false;
    const std::string walked = judge::Walk(*path, judge::Is::kFile, fd, sb, &gone);
    if (gone) {
        *missing = ENOENT;
        return CodeTrust::kNone;
    }
    if (walked.empty()) return CodeTrust::kOwners;
    if (!InTrustedFolder(*path)) {
        *fault = walked;
        return CodeTrust::kNone;
    }
    *fd = ::open(path->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            *missing = errno;
        else
            *fault = judge::Printable(*path) + " cannot be opened (" + std::strerror(errno) + ")";
        return CodeTrust::kNone;
    }
    if (::fstat(*fd, sb) != 0)
        *fault = judge::Printable(*path) + " cannot be examined (" + std::strerror(errno) + ")";
    else if (!S_ISREG(sb->st_mode))
        *fault = judge::Printable(*path) + " is not a regular file";
    if (fault->empty()) return CodeTrust::kSetting;
    ::close(*fd);
    *fd = -1;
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
    int fd = -1, missing = 0;
    struct stat sb {};
    if (Assess(name, &path, &fd, &sb, &fault, &missing) == CodeTrust::kNone)
        return missing ? Missing(missing) : Refuse(name, use, fault);
    if (judged->fd_ >= 0) ::close(judged->fd_);
    judged->name_ = name;
    judged->use_ = use;
    judged->path_ = path;
    judged->fd_ = fd;
    judged->dev_ = sb.st_dev;
    judged->ino_ = sb.st_ino;
    return ERROR_SUCCESS;
}

CodeTrust JudgeCodeQuietly(const std::string& name, std::string* resolved, int* fd, struct stat* sb, std::string* fault,
                           bool* missing) {
    *fd = -1;
    std::string path;
    int judged = -1, gone = 0;
    struct stat st {};
    const CodeTrust trust = Assess(name, &path, &judged, &st, fault, &gone);
    *missing = gone != 0;
    if (trust == CodeTrust::kNone) return trust;
    // What is read is the judged file: its path holds no link, and a file found there now that is
    // not the judged one was put there since. A regular file never blocks its opening.
    const int readable = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

DWORD JudgeFileToCopy(const std::string& name, const std::string& what, int* fd) {
    *fd = -1;
    // What is copied is the file at the name: a link there, whatever it leads to, is no such file.
    struct stat at {};
    if (!name.empty() && name[0] == '/' && ::lstat(name.c_str(), &at) == 0 && S_ISLNK(at.st_mode))
        return judge::Refuse(what, name, judge::Printable(name) + " is a symbolic link", judge::kCodeAdvice);
    std::string resolved, fault;
    struct stat sb {};
    bool missing = false;
    if (JudgeCodeQuietly(name, &resolved, fd, &sb, &fault, &missing) != CodeTrust::kNone) return ERROR_SUCCESS;
    if (missing) return ERROR_FILE_NOT_FOUND;
    return judge::Refuse(what, name, fault, judge::kCodeAdvice);
}

}  // namespace w32
