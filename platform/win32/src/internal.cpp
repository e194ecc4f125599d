#include "internal.h"

#include "platform/bytes/Fnv1a.h"
#include "judge.h"
#include "platform/utf/Utf.h"
#include "w32machineroot.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {

namespace {
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 4;
};
HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}
}  // namespace

HANDLE NewHandle(std::shared_ptr<Object> object) {
    if (!object) return nullptr;
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    if (t.next >= 0x7ffffff0) t.next = 4;
    while (t.objects.count(value)) {
        value = t.next;
        t.next += 4;
    }
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE h) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) return nullptr;
    return it->second;
}

bool ReleaseHandle(HANDLE h) {
    std::shared_ptr<Object> doomed;  // destroyed outside the lock
    HandleTable& t = Table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.objects.end()) return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return true;
}

namespace {

// The machine root's name as the process was given it: W32_ROOT, else a folder under XDG_DATA_HOME
// or HOME, else "w32root-<uid>" in the system's temporary folder; without a final separator.
std::string GivenMachineRoot() {
    std::string r;
    if (const char* env = std::getenv("W32_ROOT"); env && *env) {
        r = env;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        r = std::string(data) + "/w32root";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        r = std::string(home) + "/.local/share/w32root";
    } else {
        // The system's temporary folder (TMPDIR, else /tmp), where every user may make this
        // name first: judged as any other.
        std::string tmp = "/tmp";
        if (const char* env = std::getenv("TMPDIR"); env && *env) tmp = env;
        while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
        r = tmp + "/w32root-" + std::to_string(::getuid());
    }
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// What to do about a folder that is no machine root of the substitute's making: it is never taken
// over (closed to others and filled), whoever owns it.
constexpr const char kNotAMachineRootAdvice[] = "Name a new folder, or an empty one, in W32_ROOT";

// What a machine root's own parts keep at an entry of its top.
enum class EntryKind { kNone, kFolder, kFile, kLink };

// The kind of entry that a machine root's own parts keep at a name at the top of a folder, in this
// version or an older one; kNone for any other name. The folders they make; the object folder's
// record, a link ("objects"), and the record being put in place when that was cut short
// ("objects.new<pid>"); the object folder's lock and the locks of older versions, plain files; and
// a folder that stood at one of these names, put aside as "<name>.aside-<12 hex digits>" (only a
// folder is put aside: anything else at such a name is removed).
EntryKind OwnEntryKind(std::string_view name) {
    constexpr std::string_view kAside = ".aside-";
    if (const size_t at = name.rfind(kAside); at != std::string_view::npos && at > 0) {
        const std::string_view random = name.substr(at + kAside.size());
        if (random.size() == 12 && std::all_of(random.begin(), random.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            return OwnEntryKind(name.substr(0, at)) == EntryKind::kNone ? EntryKind::kNone : EntryKind::kFolder;
    }
    constexpr std::string_view kNewRecord = "objects.new";
    if (name.size() > kNewRecord.size() && name.substr(0, kNewRecord.size()) == kNewRecord &&
        std::all_of(name.begin() + kNewRecord.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return EntryKind::kLink;
    constexpr std::string_view kFolders[] = {"spool", "registry", "system", "users", "inf", "exit"};
    constexpr std::string_view kFiles[] = {".objects.lock", ".windows.lock", ".kernel-objects.lock"};
    if (std::find(std::begin(kFolders), std::end(kFolders), name) != std::end(kFolders)) return EntryKind::kFolder;
    if (std::find(std::begin(kFiles), std::end(kFiles), name) != std::end(kFiles)) return EntryKind::kFile;
    return name == "objects" ? EntryKind::kLink : EntryKind::kNone;
}

// Whether the entry `name` of the folder `dir` is one of a machine root's own: one of its names,
// of the kind kept there, and its owner's, who made the folder (root for a machine root of root's,
// whose processes alone can write it). Anything else at such a name (another user's file, a link
// where a lock is kept, a file where a folder is made) is no part of a machine root: a folder
// that holds it is not one to take, whoever put it there. The owner's link where a folder is made
// leads to a folder of the owner's choosing, and is judged with the folders a root process uses
// (judge::RootsFoldersFault), which refuses it by what it is.
bool OwnEntry(int dir, std::string_view name, uid_t owner) {
    const EntryKind kind = OwnEntryKind(name);
    if (kind == EntryKind::kNone) return false;
    struct stat sb {};
    if (::fstatat(dir, std::string(name).c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (sb.st_uid != owner) return false;
    switch (kind) {
        case EntryKind::kFolder:
            return S_ISDIR(sb.st_mode) || S_ISLNK(sb.st_mode);
        case EntryKind::kFile:
            return S_ISREG(sb.st_mode);
        case EntryKind::kLink:
            return S_ISLNK(sb.st_mode);
        default:
            return false;
    }
}

// Why the folder held by `fd` (O_PATH), found at `root`, is no machine root to use: "/" itself,
// however it is reached (by "..", a link or a mount of it elsewhere), or a folder that holds
// anything but a machine root's own entries. Told by what the descriptor holds, never by the name,
// which may have been changed meanwhile. "" when it may be used: an empty folder, one made just
// now, or a machine root an older run made.
std::string NotAMachineRootFault(int fd, const struct stat& sb, const std::string& root) {
    const std::string shown = judge::Printable(root);
    if (struct stat top{}; ::stat("/", &top) == 0 && top.st_dev == sb.st_dev && top.st_ino == sb.st_ino)
        return root == "/" ? "the folder / is the top of every user's files"
                           : "the folder " + shown + " is / itself, the top of every user's files";
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        if (listing >= 0) ::close(listing);
        // Another user's folder that this process may pass but not read (a machine root of root's
        // opened to others' passage) is not this process's to take over: it can neither close it
        // nor make anything in it, since the judge found no one but its owner able to write it.
        if (error == EACCES && sb.st_uid != ::geteuid()) return {};
        return "the folder " + shown + " cannot be read (" + std::strerror(error) + ")";
    }
    std::vector<std::string> others;
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !OwnEntry(::dirfd(dir), name, sb.st_uid)) others.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return "the folder " + shown + " cannot be read (" + std::strerror(error) + ")";
    if (others.empty()) return {};
    std::sort(others.begin(), others.end());
    // A few names tell what the folder is; all of them would not fit on one line.
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < others.size() && i < kNamed; ++i) names += (i ? ", " : "") + judge::Printable(others[i]);
    if (others.size() > kNamed) names += ", ...";
    return "the folder " + shown + " holds files that are not a machine root's (" + names + ")";
}

// The machine root at `given` (a relative name from the working folder) judged as it was given:
// walked from "/", a link on the way followed only when it is root's (or this user's) in a folder
// no one else can write, so that no other user's link decides which folder becomes the machine
// root; with `make`, a missing folder made only inside one that passed. A machine root is made,
// never taken over: a folder that was there already is used only when it holds nothing but a
// machine root's own entries, and never when it is "/" (NotAMachineRootFault), for a process of
// any user. Then, for a process of root's, the folders in it that root uses.
// The judge's reason and *advice, or "" with *root (links resolved), *fd (held O_PATH, when it is
// there) and *sb; *missing when it is not there and was not made.
std::string MachineRootFault(const std::string& given, bool make, std::string* root, int* fd, struct stat* sb,
                             bool* missing, const char** advice) {
    std::string name = given;
    if (name[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
    }
    judge::Verdict judged = judge::Resolve(name, {.end = judge::Is::kFolder, .make = make});
    *root = judged.path, *fd = judged.fd.Release(), *sb = judged.sb, *missing = judged.missing;
    std::string fault = judged.fault;
    *advice = judge::kMachineRootAdvice;
    if (fault.empty() && !*missing) {
        fault = NotAMachineRootFault(*fd, *sb, *root);
        if (!fault.empty()) *advice = kNotAMachineRootAdvice;
    }
    if (fault.empty() && !*missing) fault = judge::RootsFoldersFault(*root);
    if (!fault.empty() && *fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
    return fault;
}

// The machine root by the name the process was given, judged (MachineRootFault, its missing
// folders made). A process uses it only when the judge finds it fit, and otherwise ends at once
// with the judge's line: for a process of root's every key, object, spool file and program of the
// machine would be in the hands of whoever can change it, and a folder that holds others' files
// would be closed to them. Only then is a root that others could read closed to them, through the
// very folder judged.
std::string Judged(const std::string& given) {
    std::string root;
    int fd = -1;
    struct stat sb {};
    bool missing = false;
    const char* advice = nullptr;
    const std::string fault = MachineRootFault(given, true, &root, &fd, &sb, &missing, &advice);
    if (!fault.empty()) {
        judge::Refuse("the machine root", given, fault, advice);
        std::fflush(nullptr);
        ::_exit(2);
    }
    // Nothing that could be made: whatever uses it fails as it does.
    if (missing) return root;
    if ((sb.st_mode & 077) != 0) ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0700);
    ::close(fd);
    return root;
}

// Why the first use could not make the missing machine root `missing` (its name as the judge
// left it: the folders that are there with their links resolved, then the rest): the reason with
// which the first use would refuse it, or "" when its first missing folder can be made. Only
// making that folder tells (a file system such as /proc takes no new folder, whatever its mode
// says, and root passes every mode): it is made and removed again at once, so that nothing is
// left made or changed.
std::string UnmakeableFault(const std::string& missing) {
    std::string parent = "/";
    size_t at = 1;
    while (at < missing.size()) {
        const size_t end = std::min(missing.find('/', at), missing.size());
        const std::string part = missing.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        const std::string path = (parent == "/" ? "" : parent) + "/" + part;
        struct stat sb {};
        if (::lstat(path.c_str(), &sb) == 0) {
            parent = path;
            continue;
        }
        if (errno != ENOENT) return {};
        const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return {};
        std::string fault;
        if (::mkdirat(folder, part.c_str(), 0700) == 0)
            ::unlinkat(folder, part.c_str(), AT_REMOVEDIR);
        else if (errno != EEXIST)
            fault = judge::Printable(path) + " cannot be made (" + std::strerror(errno) + ")";
        ::close(folder);
        return fault;
    }
    return {};
}

}  // namespace

const std::string& MachineRoot() {
    static const std::string root = Judged(GivenMachineRoot());
    return root;
}

std::string MachineRootRefusal(std::string* given) {
    *given = GivenMachineRoot();
    std::string root;
    int fd = -1;
    struct stat sb {};
    bool missing = false;
    const char* advice = nullptr;
    const std::string fault = MachineRootFault(*given, false, &root, &fd, &sb, &missing, &advice);
    if (fd >= 0) ::close(fd);
    return fault.empty() && missing ? UnmakeableFault(root) : fault;
}

uint64_t NameHash(std::string_view bytes) { return w32bytes::Fnv1aHash<uint64_t>(kNameHashBasis).Add(bytes).Value(); }

const std::string& ShmPrefix() {
    static const std::string prefix = [] {
        // One machine root, one namespace of shared-memory names.
        char buf[32];
        snprintf(buf, sizeof buf, "w32-%016llx-", static_cast<unsigned long long>(NameHash(MachineRoot())));
        return std::string(buf);
    }();
    return prefix;
}

DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
        case EFAULT: return ERROR_NOACCESS;
        default: return ERROR_INVALID_FUNCTION;
    }
}

void SetLastErrorFromErrno(int err) { ::SetLastError(ErrorFromErrno(err)); }

size_t WLen(const WCHAR* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

std::string ToUtf8(std::u16string_view s) { return w32utf::Utf16ToUtf8(s); }

std::string ToUtf8(const WCHAR* s) { return s ? ToUtf8(std::u16string_view(s, WLen(s))) : std::string(); }

std::u16string FromUtf8(std::string_view s) { return w32utf::Utf8ToUtf16(s); }

std::u16string FoldCase(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 32);
    }
    return out;
}

std::string ToLinuxPath(const WCHAR* path) {
    std::string p = ToUtf8(path);
    for (auto& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace w32

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD WINAPI GetLastError(void) { return t_lastError; }

extern "C" DWORD WINAPI W32MachineRootRefusalW(LPWSTR lpBuffer, DWORD nSize) {
    std::string given;
    const std::string fault = w32::MachineRootRefusal(&given);
    if (fault.empty()) {
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    const std::u16string text =
        w32::FromUtf8("the machine root " + w32::judge::Printable(given) + " is refused: " + fault);
    SetLastError(ERROR_SUCCESS);
    if (!lpBuffer || nSize <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), lpBuffer);
    lpBuffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
