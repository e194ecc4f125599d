#include "user_temp.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace w32 {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// This thread's file-system identity set to a user while it lives, so that the file system judges
// what the thread does there as that user's doing and gives the user what it makes. Only root
// may; Held() says whether it took.
class ActingAs {
public:
    ActingAs(uid_t uid, gid_t gid)
        : oldGid_(static_cast<gid_t>(::setfsgid(gid))), oldUid_(static_cast<uid_t>(::setfsuid(uid))) {
        // Both calls answer the id before the call, whether they changed it or not; an invalid id
        // changes nothing and so tells the id in force.
        held_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
                static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
    }
    ~ActingAs() {
        ::setfsuid(oldUid_);
        ::setfsgid(oldGid_);
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    bool Held() const { return held_; }

private:
    gid_t oldGid_;
    uid_t oldUid_;
    bool held_ = false;
};

// A folder on the way that belongs to neither the user nor root is somebody else's to swap.
DWORD CheckOwner(int fd, uid_t uid) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    return st.st_uid == uid || st.st_uid == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Why `name` in `parent` did not open as a folder without following a link.
DWORD NotAFolder(int parent, const char* name) {
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
    return S_ISLNK(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_DIRECTORY;
}

// Gives the folder that root has just made as `name` in `parent` to the user; when that fails, the
// folder is removed again. Only a folder still root's own is handed over: whoever else may write
// `parent` may have swapped the name meanwhile.
DWORD HandOver(int parent, const char* name, uid_t uid, gid_t gid) {
    const int fd = ::openat(parent, name, kFolderFlags);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    struct stat st;
    DWORD error = ERROR_SUCCESS;
    if (::fstat(fd, &st) != 0) {
        error = ErrorFromErrno(errno);
    } else if (st.st_uid != ::geteuid()) {
        error = ERROR_ACCESS_DENIED;
    } else if (::fchown(fd, uid, gid) != 0 || ::fchmod(fd, 0700) != 0) {
        error = ErrorFromErrno(errno);
        struct stat now;
        if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            ::unlinkat(parent, name, AT_REMOVEDIR);
    }
    ::close(fd);
    return error;
}

// Makes the folder `name` in `parent` for the user. In a folder of hers it is made as her: a
// folder root made there could be renamed by her before root got to hand it over, and would stay
// root's in her folder.
DWORD MakeFolder(int parent, const char* name, uid_t uid, gid_t gid) {
    if (uid == ::geteuid()) return ::mkdirat(parent, name, 0700) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
    struct stat above;
    if (::fstat(parent, &above) != 0) return ErrorFromErrno(errno);
    if (above.st_uid == uid) {
        ActingAs as(uid, gid);
        if (as.Held()) {
            if (::mkdirat(parent, name, 0700) != 0) return ErrorFromErrno(errno);
            // 0700 whatever the umask took away: what the name holds now is hers either way.
            const int fd = ::openat(parent, name, kFolderFlags);
            struct stat st;
            if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0700) ::fchmod(fd, 0700);
            if (fd >= 0) ::close(fd);
            return ERROR_SUCCESS;
        }
    }
    if (::mkdirat(parent, name, 0700) != 0) return ErrorFromErrno(errno);
    return HandOver(parent, name, uid, gid);
}

// Opens the folder `name` in `parent`, made first when missing and `create` says so.
DWORD StepInto(int parent, const char* name, uid_t uid, gid_t gid, bool create, int* folder) {
    for (bool made = false;; made = true) {
        const int fd = ::openat(parent, name, kFolderFlags);
        if (fd >= 0) {
            if (DWORD error = CheckOwner(fd, uid)) {
                ::close(fd);
                return error;
            }
            *folder = fd;
            return ERROR_SUCCESS;
        }
        if (errno == ELOOP || errno == ENOTDIR) return NotAFolder(parent, name);
        if (errno != ENOENT || !create || made) return ErrorFromErrno(errno);
        const DWORD error = MakeFolder(parent, name, uid, gid);
        if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return error;
    }
}

// A folder of the user's own that nobody else may enter.
DWORD CheckPrivate(int fd, uid_t uid) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    return st.st_uid == uid && (st.st_mode & 077) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

DWORD OpenFolderFor(int base, const std::string& relative, uid_t uid, gid_t gid, bool create, int* folder) {
    if (DWORD error = CheckOwner(base, uid)) return error;
    int current = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return ErrorFromErrno(errno);
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        int next = -1;
        const DWORD error =
            name == ".." ? ERROR_INVALID_PARAMETER : StepInto(current, name.c_str(), uid, gid, create, &next);
        ::close(current);
        if (error) return error;
        current = next;
    }
    *folder = current;
    return ERROR_SUCCESS;
}

DWORD UserTempFolder(uid_t uid, gid_t gid, std::string* folder) {
    const std::string root = MachineRoot();
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return ErrorFromErrno(errno);
    // The folder of every user's folders is the machine root owner's; each user's own below it.
    ::mkdirat(rootFd, "users", 0755);
    int users = -1, home = -1, temp = -1;
    DWORD error = OpenFolderFor(rootFd, "users", uid, gid, false, &users);
    ::close(rootFd);
    if (!error) {
        error = OpenFolderFor(users, std::to_string(uid), uid, gid, true, &home);
        ::close(users);
    }
    if (!error) {
        error = CheckPrivate(home, uid);
        if (!error) error = OpenFolderFor(home, "Temp", uid, gid, true, &temp);
        ::close(home);
    }
    if (!error) {
        error = CheckPrivate(temp, uid);
        ::close(temp);
    }
    if (error) return error;
    *folder = root + "/users/" + std::to_string(uid) + "/Temp/";
    return ERROR_SUCCESS;
}

}  // namespace w32
