// Removing a tree that other users may have changed: root removes what a test handed to another
// user without ever following her links. The walk opens each folder on its parent's descriptor
// (O_DIRECTORY|O_NOFOLLOW) and removes each entry on the descriptor of the folder that holds it, so
// that a folder she replaced by a link to one of root's leads nowhere, and a link is removed as
// the link it is.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace TestSupport {

namespace detail {

// Removes everything in the folder open at `fd` (which it closes); false when something stayed.
inline bool EmptyFolderAt(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool all = true;
    for (const std::string& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            all = false;
            continue;
        }
        const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 || !EmptyFolderAt(inner) || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) all = false;
    }
    ::closedir(dir);
    return all;
}

}  // namespace detail

// Removes `path` and everything below it, following no link on the way down (a link at `path`
// itself is removed as a link); true when nothing of it is left.
inline bool RemoveTree(const std::string& path) {
    if (path.empty()) return true;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = detail::EmptyFolderAt(fd);
    return ::rmdir(path.c_str()) == 0 && emptied;
}

}  // namespace TestSupport
