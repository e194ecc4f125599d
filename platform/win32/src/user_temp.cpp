#include "user_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

namespace w32 {

bool HandOverFolder(const std::string& path, uid_t uid, gid_t gid) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool given = ::fstat(fd, &st) == 0;
    if (given && st.st_uid != ::geteuid()) {
        errno = EACCES;
        given = false;
    }
    given = given && ::fchown(fd, uid, gid) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return given;
}

DWORD UserTempFolder(uid_t uid, gid_t gid, std::string* folder) {
    const std::string users = MachineRoot() + "/users";
    ::mkdir(users.c_str(), 0755);
    const std::string home = users + "/" + std::to_string(uid);
    const std::string temp = home + "/Temp";
    for (const std::string& dir : {home, temp}) {
        if (::mkdir(dir.c_str(), 0700) == 0) {
            // Made by root for another user: handed over before anything is put in it.
            if (::geteuid() != uid && !HandOverFolder(dir, uid, gid)) {
                const int error = errno;
                ::rmdir(dir.c_str());
                return ErrorFromErrno(error);
            }
        } else if (errno != EEXIST) {
            return ErrorFromErrno(errno);
        }
        struct stat st;
        if (::lstat(dir.c_str(), &st) != 0) return ErrorFromErrno(errno);
        if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    }
    *folder = temp + "/";
    return ERROR_SUCCESS;
}

}  // namespace w32
