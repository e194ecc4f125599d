// The name at which a program of the build is recorded for later starts (the printing application
// in the registry). A recorded name never leads through a folder that another user can write, so a
// build that lies under one (a clone of root's in /tmp) is bound once, for this process, at a second
// name in a folder of root's alone under the test network's own /run, which goes with the network,
// and the program is recorded there. Inside scripts/testnet only; root only.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

namespace recordable_detail {

namespace fs = std::filesystem;

// Whether any folder on the way to `path` is writable by other users, a sticky one included.
inline bool WayOpenToOthers(const fs::path& path) {
    for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        struct stat sb {};
        if (::stat(folder.c_str(), &sb) == 0 && (sb.st_mode & S_IWOTH) != 0) return true;
        if (folder == folder.root_path()) break;
    }
    return false;
}

// The build's second name, unbound and removed when the process ends.
class SecondName {
public:
    explicit SecondName(const fs::path& build) {
        std::string pattern = "/run/w32build.XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        if (::mount(build.c_str(), pattern.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::rmdir(pattern.c_str());
            return;
        }
        name_ = pattern;
    }
    ~SecondName() {
        if (name_.empty()) return;
        ::umount2(name_.c_str(), MNT_DETACH);
        ::rmdir(name_.c_str());
    }
    SecondName(const SecondName&) = delete;
    SecondName& operator=(const SecondName&) = delete;
    const fs::path& Name() const { return name_; }

private:
    fs::path name_;
};

}  // namespace recordable_detail

// `program` itself where no folder on its way is open to other users; else its name in the build's
// second name (empty when that cannot be made).
inline std::string RecordableName(const std::string& program) {
    namespace fs = std::filesystem;
    const fs::path path = fs::canonical(program);
    if (!recordable_detail::WayOpenToOthers(path.parent_path())) return path.string();
    fs::path build = path.parent_path();
    while (!build.empty() && build != build.root_path() && !fs::exists(build / "CMakeCache.txt"))
        build = build.parent_path();
    if (!fs::exists(build / "CMakeCache.txt")) return {};
    static recordable_detail::SecondName second(build);
    if (second.Name().empty()) return {};
    return (second.Name() / path.lexically_relative(build)).string();
}

}  // namespace TestSupport
