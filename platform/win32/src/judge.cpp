#include "judge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace w32::judge {

const char* const kDatabaseAdvice =
    "Do not trust it by closing it again: another user may have written it and may still hold it open. Remove the "
    "database's files (or put back a copy you trust) without opening them with another program first";
const char* const kCodeAdvice =
    "Check it, then make it and every folder on its way root's and closed to other users' writes; for a build of "
    "one's own, name its folder in W32_TRUSTED_CODE";
const char* const kMachineRootAdvice =
    "Never make another user's folder root's: name another machine root in W32_ROOT. For a folder of root's opened "
    "by hand, close it to other users (0700) and, before it is used again, check that it holds no link and nothing "
    "another user put there, and that none of root's files in it is missing or was moved (or put back a copy you "
    "trust)";

std::string RollbackJournal(const std::string& name) {
    return Printable(name) + " is a rollback journal, which these databases never keep";
}

namespace {

std::atomic<bool> g_endOnRefusal{false};

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool Folder(Is what) { return what == Is::kFolder; }

// The folders of a machine root that a process of root's reads, writes or runs from.
constexpr const char* kRootsFolders[] = {"spool", "spool/jobs", "registry", "system", "users", "inf", "exit"};

}  // namespace

bool Owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool Owners::Has(uid_t uid) const {
    if (Owner(uid)) return true;
    for (uid_t also : also_)
        if (uid == also) return true;
    return false;
}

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

namespace {

// Fault, where a sticky folder passes when `stickyPasses`.
std::string FaultOf(const std::string& name, const struct stat& sb, Is what, bool stickyPasses, const Owners& owners) {
    const std::string shown = Printable(name);
    if (S_ISLNK(sb.st_mode)) return shown + " is a symbolic link";
    if (Folder(what) ? !S_ISDIR(sb.st_mode) : !S_ISREG(sb.st_mode))
        return shown + (Folder(what) ? " is not a folder" : " is not a regular file");
    const std::string label = Folder(what) ? "the folder " + shown : shown;
    if (!owners.Has(sb.st_uid)) return label + " belongs to user " + std::to_string(sb.st_uid);
    // In a sticky folder others can rename or remove only entries of their own, and what is on the
    // way past it is judged by its own owner.
    const bool sticky = stickyPasses && Folder(what) && (sb.st_mode & S_ISVTX) != 0;
    if ((sb.st_mode & 022) != 0 && !sticky)
        return label + " is writable by other users (mode " + Octal(sb.st_mode) + ")";
    return {};
}

}  // namespace

std::string Fault(const std::string& name, const struct stat& sb, Is what, const Owners& owners) {
    return FaultOf(name, sb, what, false, owners);
}

std::string FaultAt(const std::string& name, Is what, bool* missing, const Owners& owners) {
    if (missing) *missing = false;
    struct stat sb {};
    if (::lstat(name.c_str(), &sb) != 0) {
        // Nothing there, or nothing this process may look at, whose use then fails as it does; a
        // file where a folder on the way belongs is found when that folder is judged.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
            if (missing) *missing = true;
            return {};
        }
        return Printable(name) + " cannot be examined (" + std::strerror(errno) + ")";
    }
    return Fault(name, sb, what, owners);
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

namespace {

// Pushes the components of a name onto `pending` so that its back is the first.
void PushComponents(const std::string& name, std::vector<std::string>* pending) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < name.size();) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        if (slash > at) parts.push_back(name.substr(at, slash - at));
        at = slash + 1;
    }
    pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// Whether nothing but "." is left of the name.
bool AtItsEnd(const std::vector<std::string>& pending) {
    for (const std::string& part : pending)
        if (part != ".") return false;
    return true;
}

// For a component that is missing: when the rest of the name steps back out of it with "..", drops
// from `pending` what lies between it and that "..", both included, and answers true. What the name
// names below a folder made now is made with it, so it holds no link: stepping back out of it leads
// where the name stood before it, and nothing needs to be made for it.
bool SteppedOutOf(std::vector<std::string>* pending) {
    size_t depth = 0;
    for (size_t at = pending->size(); at-- > 0;) {
        const std::string& part = (*pending)[at];
        if (part == ".") continue;
        if (part != "..") {
            ++depth;
        } else if (depth == 0) {
            pending->resize(at);
            return true;
        } else {
            --depth;
        }
    }
    return false;
}

// The kernel's own bound on the links of one name.
constexpr int kMostLinks = 40;
// How often a component may be swapped between its look and its opening before the walk gives up.
constexpr int kMostSwaps = 8;

// One walk of Resolve: the folders reached so far from "/", each held open, and what is left of
// the name, its next component at the back. Each step answers a fault, or "" to go on.
class Walker {
public:
    Walker(const std::string& name, const Rule& rule) : rule_(rule) { PushComponents(name, &pending_); }

    Verdict Run() {
        Verdict verdict;
        std::string fault = FromTheTop();
        while (fault.empty() && !missing_ && !pending_.empty()) fault = Next();
        if (fault.empty() && missing_) {
            verdict.missing = true;
            verdict.path = missingPath_;
            return verdict;
        }
        if (fault.empty()) fault = JudgeEnd();
        if (!fault.empty()) {
            verdict.fault = fault;
            return verdict;
        }
        verdict.path = Here();
        verdict.sb = reached_.back().sb;
        verdict.fd = std::move(reached_.back().fd);
        return verdict;
    }

private:
    struct Reached {
        UniqueFd fd;
        struct stat sb;
    };

    // The name of the folder reached last, and of a component in it.
    std::string Here() const {
        if (names_.empty()) return "/";
        std::string path;
        for (const std::string& name : names_) path += "/" + name;
        return path;
    }
    std::string Below(const std::string& part) const { return (names_.empty() ? "" : Here()) + "/" + part; }

    // A folder on the way, as the rule judges it.
    std::string OnWay(const std::string& name, const struct stat& sb) const {
        return FaultOf(name, sb, Is::kFolder, rule_.stickyOnWay, rule_.owners);
    }

    // Starts again at "/", for the name and for a link's target that names a path from it.
    std::string FromTheTop() {
        reached_.clear();
        names_.clear();
        UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat sb {};
        if (!top || ::fstat(top.Get(), &sb) != 0)
            return std::string("/ cannot be examined (") + std::strerror(errno) + ")";
        reached_.push_back({std::move(top), sb});
        if (rule_.way == Way::kWhole && !AtItsEnd(pending_)) return OnWay("/", sb);
        return {};
    }

    // Takes the next component of the name.
    std::string Next() {
        const std::string part = pending_.back();
        pending_.pop_back();
        if (part == ".") return {};
        if (part == "..") {
            StepBack();
            return {};
        }
        return Component(part);
    }

    // "..": back to the folder before, judged as a folder on the way; a name that ends there is
    // judged as what it names (JudgeEnd).
    void StepBack() {
        if (reached_.size() < 2) return;
        reached_.pop_back();
        names_.pop_back();
    }

    // Judges one component, looked at in its folder without following a link.
    std::string Component(const std::string& part) {
        const std::string sofar = Below(part);
        struct stat sb {};
        if (::fstatat(reached_.back().fd.Get(), part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
            return NotThere(part, sofar, errno);
        if (S_ISLNK(sb.st_mode)) return FollowLink(part, sofar, sb);
        return Enter(part, sofar, sb);
    }

    // A component that could not be looked at: made when the rule makes folders, missing when
    // nothing is there, and otherwise refused. A folder that this process may not search is
    // refused too: what it holds is hidden from the process, not missing, and the name may well
    // be there.
    std::string NotThere(const std::string& part, const std::string& sofar, int error) {
        if (error == ENOENT && rule_.make) return Make(part, sofar);
        if (error == ENOENT) {
            missing_ = true;
            missingPath_ = sofar;
            for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) missingPath_ += "/" + *it;
            return {};
        }
        if (error == EACCES) return "the folder " + Printable(Here()) + " cannot be searched";
        return Printable(sofar) + " cannot be examined (" + std::strerror(error) + ")";
    }

    // Makes a missing folder (0700) on the descriptor of its folder, which passed; made here or by
    // another process meanwhile, it is looked at again as anything found. A folder made here is no
    // change, unless it is gone again by then. What the rest of the name steps back out of with
    // ".." is not made.
    std::string Make(const std::string& part, const std::string& sofar) {
        if (SteppedOutOf(&pending_)) return {};
        const bool made = ::mkdirat(reached_.back().fd.Get(), part.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) return Printable(sofar) + " cannot be made (" + std::strerror(errno) + ")";
        pending_.push_back(part);
        if ((!made || lastMade_ == sofar) && ++swaps_ > kMostSwaps) return Printable(sofar) + " keeps changing";
        if (made) lastMade_ = sofar;
        return {};
    }

    // Follows a link only when no one but the owners can have chosen where it leads: it is theirs,
    // in a folder where no one else can rename or replace it (judged as a folder on the way, already
    // so when the whole way is judged).
    std::string FollowLink(const std::string& part, const std::string& sofar, const struct stat& sb) {
        if (rule_.links == Links::kRefused) return Printable(sofar) + " is a symbolic link";
        if (!rule_.owners.Has(sb.st_uid))
            return "the link " + Printable(sofar) + " belongs to user " + std::to_string(sb.st_uid);
        if (rule_.way == Way::kLinksOnly)
            if (std::string fault = OnWay(Here(), reached_.back().sb); !fault.empty()) return fault;
        if (++links_ > kMostLinks) return Printable(sofar) + " leads through too many links";
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(reached_.back().fd.Get(), part.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return Printable(sofar) + " cannot be read as a link";
        target.resize(static_cast<size_t>(n));
        PushComponents(target, &pending_);
        if (target[0] == '/') return FromTheTop();
        return {};
    }

    // Enters a component that is no link: opened on its folder's descriptor, and taken only when it
    // is what was looked at; a folder on the way is judged as one (where the name ends is judged
    // after the walk, however it is reached).
    std::string Enter(const std::string& part, const std::string& sofar, const struct stat& sb) {
        const bool end = AtItsEnd(pending_);
        if (!end && !S_ISDIR(sb.st_mode)) return Printable(sofar) + " is not a folder";
        UniqueFd next(::openat(reached_.back().fd.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!next || ::fstat(next.Get(), &opened) != 0)
            return Printable(sofar) + " cannot be opened (" + std::strerror(errno) + ")";
        if (opened.st_dev != sb.st_dev || opened.st_ino != sb.st_ino) {
            // Swapped between the look and the opening: looked at again.
            pending_.push_back(part);
            if (++swaps_ > kMostSwaps) return Printable(sofar) + " keeps changing";
            return {};
        }
        names_.push_back(part);
        reached_.push_back({std::move(next), opened});
        if (!end && rule_.way == Way::kWhole) return OnWay(sofar, opened);
        return {};
    }

    // Where the name ends, as `rule.end`: whole, or with only the links judged, only what it is.
    std::string JudgeEnd() const {
        const struct stat& sb = reached_.back().sb;
        if (rule_.way == Way::kWhole) return Fault(Here(), sb, rule_.end, rule_.owners);
        if (rule_.end == Is::kFile ? S_ISREG(sb.st_mode) : S_ISDIR(sb.st_mode)) return {};
        return Printable(Here()) + (rule_.end == Is::kFile ? " is not a regular file" : " is not a folder");
    }

    const Rule& rule_;
    std::vector<Reached> reached_;    // the folders reached so far, the first "/"
    std::vector<std::string> names_;  // their names below "/"
    std::vector<std::string> pending_;
    int links_ = 0;
    int swaps_ = 0;
    std::string lastMade_;
    bool missing_ = false;
    std::string missingPath_;
};

}  // namespace

Verdict Resolve(const std::string& name, const Rule& rule) {
    if (name.empty() || name[0] != '/') {
        Verdict refused;
        refused.fault = Printable(name) + " is not an absolute name";
        return refused;
    }
    return Walker(name, rule).Run();
}

namespace {

void WriteLine(const std::string& what, const std::string& name, const std::string& reason, const char* advice) {
    const std::string line = "w32: " + what + " " + Printable(name) + " is refused: " + reason + ". " + advice + ".\n";
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

// How often the line of one refusal is written at most.
constexpr auto kLineEvery = std::chrono::seconds(1);
// How many refusals' last lines are kept before those older than kLineEvery are let go: they may
// be written again at once, as they would be anyway.
constexpr size_t kMostKept = 4096;

// When the line of each refusal (what, name and reason) was last written in one process. A child
// forked while another thread held the lock makes a table of its own, and leaves its parent's as
// it was: so no refusal waits on a lock that no thread of its process will let go, and a child
// starts afresh.
struct LastLines {
    explicit LastLines(pid_t pid, LastLines* parents) : pid(pid), parents(parents) {}
    const pid_t pid;
    LastLines* const parents;  // kept, never used again
    std::mutex lock;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> written;
    size_t letGoAt = kMostKept;
};

LastLines& ThisProcessLines() {
    static std::atomic<LastLines*> current{nullptr};
    const pid_t pid = ::getpid();
    LastLines* lines = current.load(std::memory_order_acquire);
    while (lines == nullptr || lines->pid != pid) {
        auto* fresh = new LastLines(pid, lines);
        if (current.compare_exchange_strong(lines, fresh, std::memory_order_acq_rel)) return *fresh;
        delete fresh;  // another thread's is in place now, in `lines`
    }
    return *lines;
}

// Whether the line of this refusal is due: the first of its kind (what, name and reason) in this
// process, or the first since a second after its last. A caller refused over and over in a loop
// then writes a line a second, not one a call, whatever other refusals it meets meanwhile. The
// lock is held only for a look in the table, never while a line is written.
bool LineDue(const std::string& what, const std::string& name, const std::string& reason) {
    std::string kind = what;
    kind += '\0';
    kind += name;
    kind += '\0';
    kind += reason;
    const auto now = std::chrono::steady_clock::now();
    LastLines& lines = ThisProcessLines();
    std::lock_guard<std::mutex> held(lines.lock);
    const auto [at, first] = lines.written.try_emplace(std::move(kind), now);
    if (first) {
        if (lines.written.size() > lines.letGoAt) {
            std::erase_if(lines.written, [&](const auto& kept) { return now - kept.second >= kLineEvery; });
            // Looked through again only once as many have come since, however many stay.
            lines.letGoAt = std::max(kMostKept, 2 * lines.written.size());
        }
        return true;
    }
    if (now - at->second < kLineEvery) return false;
    at->second = now;
    return true;
}

}  // namespace

size_t KeptRefusals() {
    LastLines& lines = ThisProcessLines();
    std::lock_guard<std::mutex> held(lines.lock);
    return lines.written.size();
}

DWORD Refuse(const std::string& what, const std::string& name, const std::string& reason, const char* advice) {
    if (LineDue(what, name, reason)) WriteLine(what, name, reason, advice);
    return ERROR_ACCESS_DENIED;
}

DWORD RefuseMachineFiles(const std::string& what, const std::string& name, const std::string& reason,
                         const char* advice) {
    if (!g_endOnRefusal.load()) return Refuse(what, name, reason, advice);
    // A process that ends on such a refusal says it once: a second refusing thread waits for the end.
    static std::mutex ending;
    ending.lock();
    WriteLine(what, name, reason, advice);
    std::fflush(nullptr);
    ::_exit(2);
}

void EndOnRefusal() { g_endOnRefusal = true; }

std::string MachineRootFault(const std::string& root) {
    if (::geteuid() != 0) return {};
    // Resolved when the process started: a link on its way now was put there since.
    const Verdict judged = Resolve(root, {.end = Is::kFolder, .links = Links::kRefused});
    if (!judged.fault.empty() || judged.missing) return judged.fault;
    return RootsFoldersFault(root);
}

std::string RootsFoldersFault(const std::string& root) {
    if (::geteuid() != 0) return {};
    for (const char* folder : kRootsFolders)
        if (std::string fault = FaultAt(root + "/" + folder, Is::kFolder); !fault.empty()) return fault;
    return {};
}

}  // namespace w32::judge
