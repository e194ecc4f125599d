#include "trusted_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "internal.h"

namespace w32 {

namespace {

// The name as it can stand in one line: control characters (a newline in a file name) are
// written as escapes.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes the refusal as one line, in one write so that lines of other threads do not cut into it.
DWORD Refuse(const std::string& name, CodeUse use, const std::string& why) {
    const std::string line = std::string("w32: refused to ") + (use == CodeUse::kLoad ? "load " : "start ") +
                             Printable(name) + ": " + why + "\n";
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    return ERROR_ACCESS_DENIED;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Who may own the code and the folders on its way.
class Owners {
public:
    Owners() {
        struct stat root {};
        if (::stat(MachineRoot().c_str(), &root) == 0) {
            rootOwner_ = root.st_uid;
            known_ = true;
        }
    }
    bool Trusted(uid_t uid) const { return uid == 0 || uid == ::geteuid() || (known_ && uid == rootOwner_); }

private:
    uid_t rootOwner_ = 0;
    bool known_ = false;
};

// What a refusal for an owner or a mode adds: a build of one's own need not be moved or chowned.
constexpr char kTrustHint[] = "; for a build of one's own, name its folder in W32_TRUSTED_CODE";

std::string NotOwners(uid_t uid) {
    return "belongs to user " + std::to_string(uid) + ", not to root or the machine root's owner" + kTrustHint;
}

std::string OpenToOthers(mode_t mode) { return "is writable by other users (mode " + Mode(mode) + ")" + kTrustHint; }

// Why the folder `path` could let another user rename what lies in it; empty when it cannot.
std::string FolderFault(const std::string& path, const struct stat& sb, const Owners& owners) {
    const std::string folder = "the folder " + Printable(path);
    if (!S_ISDIR(sb.st_mode)) return folder + " was replaced while it was checked";
    if (!owners.Trusted(sb.st_uid)) return folder + " " + NotOwners(sb.st_uid);
    // In a sticky folder others can rename or remove only entries of their own, and the next
    // component's owner is checked.
    if ((sb.st_mode & 022) != 0 && (sb.st_mode & S_ISVTX) == 0) return folder + " " + OpenToOthers(sb.st_mode);
    return {};
}

// Whether the resolved `path` lies in one of the folders that W32_TRUSTED_CODE names (absolute,
// separated by ':', each resolved as `path` was): the administrator's word that the code built
// there is theirs to run, as a developer's build in a home folder is, whoever owns its files and
// folders. Read with secure_getenv, so that a program started with raised rights never takes the
// list from whoever started it.
bool InTrustedCodeFolder(const std::string& path) {
    const char* list = ::secure_getenv("W32_TRUSTED_CODE");
    for (std::string_view rest = list ? list : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        char resolved[PATH_MAX];
        if (folder.empty() || folder[0] != '/' || !::realpath(folder.c_str(), resolved)) continue;
        const std::string_view base = std::strcmp(resolved, "/") == 0 ? "" : resolved;
        if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
            return true;
    }
    return false;
}

DWORD Missing(int error) { return error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

}  // namespace

JudgedCode::~JudgedCode() {
    if (fd_ >= 0) ::close(fd_);
}

bool JudgedCode::StillNamed() const {
    struct stat sb {};
    if (fd_ >= 0 && ::stat(path_.c_str(), &sb) == 0 && sb.st_dev == dev_ && sb.st_ino == ino_) return true;
    ::SetLastError(Refuse(name_, use_, "it was replaced after it was checked"));
    return false;
}

DWORD JudgeCode(const std::string& name, CodeUse use, JudgedCode* judged) {
    if (name.empty() || name[0] != '/') return Refuse(name, use, "not an absolute name");
    char resolved[PATH_MAX];
    if (!::realpath(name.c_str(), resolved)) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return Missing(error);
        return Refuse(name, use, std::string("it cannot be resolved (") + std::strerror(error) + ")");
    }
    const std::string path = resolved;
    const std::string it = path == name ? "it" : "the file " + Printable(path);
    const Owners owners;
    // In a trusted folder the walk still takes the file that is used, but judges no owner or mode.
    const bool trusted = InTrustedCodeFolder(path);

    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat sb {};
    if (dir < 0 || ::fstat(dir, &sb) != 0) {
        const int error = errno;
        if (dir >= 0) ::close(dir);
        return Refuse(name, use, std::string("the folder / cannot be examined (") + std::strerror(error) + ")");
    }
    if (std::string fault = trusted ? "" : FolderFault("/", sb, owners); !fault.empty()) {
        ::close(dir);
        return Refuse(name, use, fault);
    }
    if (path == "/") {
        ::close(dir);
        return Refuse(name, use, "it is not a regular file");
    }
    // One component at a time from "/", each opened on its folder's descriptor without following
    // a link: a link there now was put there after realpath looked, and is refused.
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string component = path.substr(start, last ? std::string::npos : slash - start);
        const std::string sofar = path.substr(0, slash);
        const int fd = ::openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int openError = errno;
        ::close(dir);
        if (fd < 0) {
            if (openError == ENOENT || openError == ENOTDIR) return Missing(openError);
            return Refuse(name, use, Printable(sofar) + " cannot be opened (" + std::strerror(openError) + ")");
        }
        std::string fault;
        if (::fstat(fd, &sb) != 0) {
            fault = Printable(sofar) + " cannot be examined (" + std::strerror(errno) + ")";
        } else if (S_ISLNK(sb.st_mode)) {
            fault = (last ? it : "the folder " + Printable(sofar)) + " became a link while it was checked";
        } else if (!last) {
            if (!trusted) fault = FolderFault(sofar, sb, owners);
        } else if (!S_ISREG(sb.st_mode)) {
            fault = it + " is not a regular file";
        } else if (!trusted && !owners.Trusted(sb.st_uid)) {
            fault = it + " " + NotOwners(sb.st_uid);
        } else if (!trusted && (sb.st_mode & 022) != 0) {
            fault = it + " " + OpenToOthers(sb.st_mode);
        }
        if (!fault.empty()) {
            ::close(fd);
            return Refuse(name, use, fault);
        }
        if (!last) {
            dir = fd;
            start = slash + 1;
            continue;
        }
        if (judged->fd_ >= 0) ::close(judged->fd_);
        judged->name_ = name;
        judged->use_ = use;
        judged->path_ = path;
        judged->fd_ = fd;
        judged->dev_ = sb.st_dev;
        judged->ino_ = sb.st_ino;
        return ERROR_SUCCESS;
    }
}

}  // namespace w32
