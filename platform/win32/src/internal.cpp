#include "internal.h"

#include "platform/bytes/Fnv1a.h"
#include "judge.h"
#include "platform/utf/Utf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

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
void MakeDirs(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            ::mkdir(partial.c_str(), 0700);
        }
    }
}
// The fallback folder sits in a folder every user writes to, where another user may have made it
// first, or left a link by its name: it is made owner-only and used only when it is a folder of
// the caller's own that no one else can enter. Anything else ends the process, since a machine
// root that someone else controls would hand that user every key, object and file of ours.
void SecureFallback(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "w32: cannot make the machine root %s: %s\n", path.c_str(), std::strerror(errno));
        ::_exit(EXIT_FAILURE);
    }
    struct stat sb {};
    const char* wrong = nullptr;
    if (::lstat(path.c_str(), &sb) != 0)
        wrong = "cannot be examined";
    else if (S_ISLNK(sb.st_mode))
        wrong = "is a link";
    else if (!S_ISDIR(sb.st_mode))
        wrong = "is not a folder";
    else if (sb.st_uid != ::getuid())
        wrong = "belongs to another user";
    else if ((sb.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        wrong = "cannot be made owner-only";
    if (wrong) {
        std::fprintf(stderr,
                     "w32: refusing the machine root %s: it %s. Remove it, or set W32_ROOT, XDG_DATA_HOME or "
                     "HOME.\n",
                     path.c_str(), wrong);
        ::_exit(EXIT_FAILURE);
    }
}

// The machine root by its resolved path: links above it are its owner's choice, and nothing
// under it is then opened through one. A process of root's uses it only when the judge finds it
// root's alone, and otherwise ends at once with the judge's line: every key, object, spool file
// and program of the machine would be in the hands of whoever can change it. Only then is a root
// that others could read closed to them.
std::string Judged(const std::string& path) {
    std::string root = path;
    if (char resolved[PATH_MAX]; ::realpath(path.c_str(), resolved)) root = resolved;
    if (const std::string fault = judge::MachineRootFault(root); !fault.empty()) {
        judge::Refuse("the machine root", root, fault, judge::kMachineRootAdvice);
        std::fflush(nullptr);
        ::_exit(2);
    }
    struct stat sb {};
    if (::lstat(root.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) && (sb.st_mode & 077) != 0) ::chmod(root.c_str(), 0700);
    return root;
}

}  // namespace

const std::string& MachineRoot() {
    static const std::string root = [] {
        std::string r;
        if (const char* env = std::getenv("W32_ROOT"); env && *env) {
            r = env;
        } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
            r = std::string(data) + "/w32root";
        } else if (const char* home = std::getenv("HOME"); home && *home) {
            r = std::string(home) + "/.local/share/w32root";
        } else {
            // The system's temporary folder, as GetTempPathW names it.
            std::string tmp = "/tmp";
            if (const char* env = std::getenv("TMPDIR"); env && *env) tmp = env;
            while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
            r = tmp + "/w32root-" + std::to_string(::getuid());
            SecureFallback(r);
            return Judged(r);
        }
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        MakeDirs(r);
        return Judged(r);
    }();
    return root;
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
extern "C" void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
