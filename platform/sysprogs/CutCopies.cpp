#include "platform/sysprogs/CutCopies.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace sysprogs {

namespace {

// The process id in ".<name>.new-<pid>-<n>" or ".<name>.old-<pid>-<n>"; 0 for any other name.
pid_t CopyingProcess(const std::string& entry) {
    if (entry.size() < 2 || entry[0] != '.') return 0;
    for (const char* kind : {".new-", ".old-"}) {
        const size_t at = entry.rfind(kind);
        if (at == std::string::npos || at < 2) continue;
        const std::string tail = entry.substr(at + 5);
        const size_t dash = tail.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == tail.size()) continue;
        if (tail.find_first_not_of("0123456789-") != std::string::npos || tail.find('-', dash + 1) != std::string::npos)
            continue;
        const long pid = std::strtol(tail.substr(0, dash).c_str(), nullptr, 10);
        if (pid > 0 && pid < (1l << 22)) return static_cast<pid_t>(pid);
    }
    return 0;
}

// A process that runs, or one whose state cannot be told (EPERM): its copy may be under way.
bool Running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

int RemoveCutCopies(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int listed = ::dup(fd);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0) ::close(listed);
        ::close(fd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (CopyingProcess(name) != 0) names.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || Running(CopyingProcess(name)))
            continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
    ::close(fd);
    return removed;
}

}  // namespace sysprogs
