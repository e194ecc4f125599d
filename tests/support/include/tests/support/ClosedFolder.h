// A folder for a test's trees that root keeps for later use (a developer's build that
// W32_TRUSTED_CODE names, a build that the system folder links into): such a name must lie in a
// folder whose every folder on its way is root's and closed to other users' writes, so never in
// the temporary folder, which lies in the sticky /tmp. The folder is made (root's, 0755, so that
// the test's other users pass through it) in the first of the usual folders of root's that passes
// (as the home folders' parent, where a developer keeps his clone); the test removes it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace TestSupport {

// Whether the folder and every folder on its way are root's and closed to other users' writes.
inline bool ClosedToOthers(const std::filesystem::path& folder) {
    std::filesystem::path way;
    for (const auto& part : folder) {
        way /= part;
        struct stat sb {};
        if (::lstat(way.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != 0 || (sb.st_mode & 022) != 0)
            return false;
    }
    return true;
}

// A new folder "<parent>/<stem>.XXXXXX" of root's, 0755, in a parent closed to others; empty when
// there is none or it cannot be made.
inline std::filesystem::path MakeClosedFolder(const std::string& stem) {
    for (const char* parent : {"/home", "/srv", "/opt", "/var/lib"}) {
        if (!ClosedToOthers(parent)) continue;
        std::string name = std::string(parent) + "/" + stem + ".XXXXXX";
        if (!::mkdtemp(name.data())) continue;
        if (::chmod(name.c_str(), 0755) == 0) return name;
        ::rmdir(name.c_str());
    }
    return {};
}

}  // namespace TestSupport
