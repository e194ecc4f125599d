// The one judge of what a process may use of the files, folders and code that others could have
// placed or changed. A process of root's serves every user: whoever can write what it reads, runs
// or loads, or rename anything on that file's way from "/", has its rights. So it uses a file,
// folder or program only when root or its own user owns it and every folder on its way, none of
// them writable by another user (a sticky folder on the way, such as /tmp, aside, where others can
// rename only what they own), walked from "/" without following a link.
//
// What is refused is refused with one line on standard error, always of one form:
//   w32: <what> <name> is refused: <reason>. <what to do>
// where the reason is one of the list below (Reason*), naming the file or folder at fault.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "w32types.h"

namespace w32::judge {

// Whether a file or folder of this user may be used: root's, or the process's own user's.
bool Owner(uid_t uid);

// Whose files and folders a process may use: root's and its own user's (Owner), and those of the
// users that a caller's own rule adds, such as a job's owner for the job's spooled data.
class Owners {
public:
    Owners() = default;
    Owners(std::initializer_list<uid_t> also) : also_(also) {}
    bool Has(uid_t uid) const;

private:
    std::vector<uid_t> also_;
};

// What a name must be.
enum class Is {
    kFile,    // a regular file
    kFolder,  // a folder that no other user can write
};

// The reason the file or folder at `name`, as `sb` describes it (looked at without following a
// link), is refused; "" when it is fit. It must be one of `owners`'.
std::string Fault(const std::string& name, const struct stat& sb, Is what, const Owners& owners = {});

// Looks at the name without following a link and judges it as `what`; "" when it is fit, or when
// nothing is there (*missing set, when given).
std::string FaultAt(const std::string& name, Is what, bool* missing = nullptr, const Owners& owners = {});

// A descriptor of one's own, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over: the caller closes it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Which folders on the way to a name are judged.
enum class Way {
    kWhole,      // every folder on the way
    kLinksOnly,  // only a folder that holds a link on the way: the others may be anyone's (a developer's clone)
};

// Whether a link on the way is followed.
enum class Links {
    kFollowed,  // when it is one of the owners' and stands in a folder that passes as a folder on the way
    kRefused,   // never: the name was resolved before, and a link found on it now was put there since
};

// How Resolve judges a name.
struct Rule {
    Is end = Is::kFile;  // what the name must name where it ends
    Way way = Way::kWhole;
    Links links = Links::kFollowed;
    // Whether a sticky folder (such as /tmp) passes as a folder on the way, where others can rename
    // or remove only entries of their own: for a name used now. Not for a name kept for later (a
    // link, a trusted folder): a sticky folder protects an entry while it is there, and anyone can
    // make the name again once it is gone.
    bool stickyOnWay = true;
    // Whether a missing folder is made (0700), on the descriptor of its folder, which passed.
    bool make = false;
    Owners owners{};  // whose folders and links may be on the way, and whose the end may be
};

// What Resolve found.
struct Verdict {
    std::string fault;  // the reason, in the judge's words; "" when fit or missing
    // When fit, the name with its links resolved; when missing, the name up to the component that
    // is not there, with the rest of the name after it.
    std::string path;
    UniqueFd fd;           // when fit, where the name ends, opened O_PATH
    struct stat sb {};     // when fit, its state
    bool missing = false;  // a component is not there and was not to be made (then no fault and no fd)
};

// Resolves an absolute name as the process was given it, component by component from "/", each
// looked at and opened on its folder's descriptor without following a link, so that what is judged
// is what the name names and no one but root (and the process's own user, and the rule's owners)
// chooses where it leads. Every folder on the way is judged as the rule says (a folder no other
// user can write, a sticky one too when the rule lets it pass), and where the name ends as
// `rule.end` (with Way::kLinksOnly only what it is: a regular file or a folder), however it is
// reached, also when ".." (or a link's target ending in "..") steps back to a folder that was
// passed only as a folder on the way. A folder on the way that this process may not search is
// refused, not taken for missing: the name may well be there. With `rule.make`, a missing folder is
// made, and looked at again as anything found there; what the name names below a missing folder
// that it steps back out of is not made. The folders it makes are no changes of the name (only a
// component that keeps being swapped is, "F keeps changing").
Verdict Resolve(const std::string& name, const Rule& rule);

// Writes the refusal line, in one write so that other threads' lines do not cut into it, and
// answers ERROR_ACCESS_DENIED. The line of one refusal (what, name and reason) is written at once,
// then at most once a second in a process while it is refused again and again.
DWORD Refuse(const std::string& what, const std::string& name, const std::string& reason, const char* advice);

// How many refusals (what, name and reason) this process keeps the time of its last line for: at
// most about twice as many as came within the last second or so, and never fewer than a few
// thousand, so that a long-lived process refused under ever new names does not grow without end.
size_t KeptRefusals();

// As Refuse, for what the machine root holds (its databases, their folders, the machine root): in
// a process that ends on such refusals (EndOnRefusal), it then ends.
DWORD RefuseMachineFiles(const std::string& what, const std::string& name, const std::string& reason,
                         const char* advice);

// From now on a refusal of what the machine root holds ends the process, after its one line, with
// exit code 2: for a spooler host, whose files found loosened while it runs are refused as they
// would be at its start. A refused library or program is not such a refusal: the host serves on.
void EndOnRefusal();

// The name as it can stand in one line: control characters are written as escapes.
std::string Printable(const std::string& text);

// The reason for a file at a database's journal name ("<database>-journal"): the databases keep
// their log in "-wal", and SQLite would play such a journal back into them, whoever wrote it.
// With the reasons of Fault, the list that a refusal names: "F is a symbolic link", "F is not a
// regular file", "F is not a folder", "F belongs to user N", "F is writable by other users (mode
// 0NNN)" (a folder is named "the folder F", a link that Resolve would not follow "the link F"),
// Resolve's "F leads through too many links", "F keeps changing", "F cannot be made (<error>)" and
// "the folder F cannot be searched", and this one.
std::string RollbackJournal(const std::string& name);

// What to do, for each kind of refusal.
extern const char* const kDatabaseAdvice;
extern const char* const kCodeAdvice;
extern const char* const kMachineRootAdvice;

// For a process of root's: why the machine root at `root` (resolved, absolute) is not root's to
// use: it, a folder on its way or a folder in it that root uses is a link, no folder, another
// user's or writable by another user. "" when fit, and for a process of any other user, whose
// machine root is its own.
std::string MachineRootFault(const std::string& root);

// The part of MachineRootFault inside the machine root, for a name already judged on its way: the
// folders in it that root uses. "" for a process of any other user.
std::string RootsFoldersFault(const std::string& root);

}  // namespace w32::judge
