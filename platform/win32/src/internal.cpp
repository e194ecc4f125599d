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

// The machine root by the name the process was given, judged as it was given: walked from "/",
// a link on the way followed only when it is root's (or this user's) in a folder no one else can
// write, so that no other user's link decides which folder becomes the machine root, and a
// missing folder made only inside one that passed. A process of root's uses it only when the
// judge finds it root's alone, and otherwise ends at once with the judge's line: every key,
// object, spool file and program of the machine would be in the hands of whoever can change it.
// Only then is a root that others could read closed to them, through the very folder judged.
std::string Judged(const std::string& given) {
    std::string name = given;
    if (name[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
    }
    std::string root;
    int fd = -1;
    struct stat sb {};
    bool missing = false;
    std::string fault =
        judge::Resolve(name, judge::Is::kFolder, judge::Way::kWhole, true, &root, &fd, &sb, &missing);
    // Nothing that could be made: whatever uses it fails as it does.
    if (fault.empty() && missing) return root;
    if (fault.empty()) fault = judge::RootsFoldersFault(root);
    if (!fault.empty()) {
        if (fd >= 0) ::close(fd);
        judge::Refuse("the machine root", given, fault, judge::kMachineRootAdvice);
        std::fflush(nullptr);
        ::_exit(2);
    }
    if ((sb.st_mode & 077) != 0) ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0700);
    ::close(fd);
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
            // The system's temporary folder (TMPDIR, else /tmp), where every user may make this
            // name first: judged as any other.
            std::string tmp = "/tmp";
            if (const char* env = std::getenv("TMPDIR"); env && *env) tmp = env;
            while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
            r = tmp + "/w32root-" + std::to_string(::getuid());
        }
        while (r.size() > 1 && r.back() == '/') r.pop_back();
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
