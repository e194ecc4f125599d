#include "trusted_folder.h"

#include <sys/stat.h>

#include <cstdio>

#include "judge.h"

namespace w32::judge {

uid_t TreeOwner(const std::string& folder, uid_t owner) {
    for (std::string up = folder; owner == 0 && up.size() > 1;) {
        const size_t slash = up.rfind('/');
        up = slash == 0 ? "/" : up.substr(0, slash);
        struct stat sb {};
        if (::lstat(up.c_str(), &sb) != 0) break;
        owner = sb.st_uid;
    }
    return owner;
}

namespace {

// The folder below which `path` (resolved up to its first missing component, the rest of the name
// after it) is missing, and that first missing folder's name in *first.
std::string ThereOf(const std::string& path, std::string* first) {
    std::string there = path;
    struct stat sb {};
    while (::lstat(there.c_str(), &sb) != 0) {
        const size_t slash = there.rfind('/');
        *first = there.substr(slash + 1);
        there = slash == 0 ? "/" : there.substr(0, slash);
    }
    return there;
}

bool StepsBack(const std::string& path) { return ("/" + path + "/").find("/../") != std::string::npos; }

}  // namespace

TrustedFolder JudgeTrustedFolder(const std::string& folder, bool madeByRoot) {
    TrustedFolder judged;
    const Verdict kept = Resolve(folder, {.end = Is::kFolder, .way = Way::kLinksOnly, .stickyOnWay = false});
    judged.path = kept.path;
    if (!kept.fault.empty()) {
        judged.fault = kept.fault;
        return judged;
    }
    if (kept.missing && (!madeByRoot || StepsBack(kept.path))) {
        judged.fault = Printable(kept.path) + " is not there";
        return judged;
    }
    // What is there of it; what root makes below that is root's.
    std::string first;
    const std::string there = kept.missing ? ThereOf(kept.path, &first) : kept.path;
    const uid_t owner =
        kept.missing ? TreeOwner(there + (there == "/" ? "" : "/") + first, 0) : TreeOwner(there, kept.sb.st_uid);
    const Verdict closed =
        Resolve(there, {.end = Is::kFolder, .links = Links::kRefused, .stickyOnWay = false, .owners = {owner}});
    if (!closed.fault.empty() || closed.missing) {
        judged.fault = closed.missing ? Printable(judged.path) + " is not there" : closed.fault;
        return judged;
    }
    if (kept.missing) {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        const mode_t made = 0777 & ~mask;
        if ((made & 022) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(made));
            judged.fault = "the folder " + Printable(there + (there == "/" ? "" : "/") + first) +
                           " is writable by other users (mode " + mode + ")";
        }
    }
    return judged;
}

}  // namespace w32::judge
