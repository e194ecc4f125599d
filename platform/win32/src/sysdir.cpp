// The system folder and the WOW64 calls. The system programs are built beside libw32.so, and the
// system folder holds them under their own names, with libw32.so and the driver core's
// user-interface module (libw32psui.so) that the programs and the spooler's drivers use: a program
// started by its path in the system folder is one this substitute was built with.
//
// What the system folder holds is run by root long after the process that put it there, without
// that process's environment, and the build it came from may be gone by then, its names free for
// anyone to make again (a build in /tmp, emptied at a restart). So the system folder stands on its
// own: it links into a build only when the build's file and every folder on its way are root's (or
// this user's) and closed to other users' writes, no sticky folder such as /tmp excepted (root's
// own build in /opt or /usr/local/src). Any other build that the judge passes (one in a sticky
// folder, or one trusted only because W32_TRUSTED_CODE names it) gets fresh copies of its files
// instead, this process's user's own (0755), which no one else can change; a copy is made again
// only when the build's file differs from it. A build that the judge refuses changes nothing there.
#include "sysdir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "judge.h"
#include "platform/cutcopy/CutCopyName.h"
#include "sysinfoapi.h"
#include "trusted_code.h"
#include "wow64apiset.h"

namespace w32 {

namespace {

// The system folder's files, each with where it lies in the build, from libw32.so's folder: the
// file itself, not a link of the build's to it, which the judge follows only when it is root's.
// They all lie beside libw32.so, where each finds it by its RUNPATH "$ORIGIN" (the build's
// folder through a link, the system folder in a copy) and looks for no library anywhere else.
struct SystemFile {
    const char* name;
    const char* built;  // null: libw32.so itself
};
constexpr SystemFile kSystemFiles[] = {
    {"rundll32", "rundll32"},   {"net", "net"},         {"taskkill", "taskkill"},           {"cmd", "cmd"},
    {"w32spoold", "w32spoold"}, {"libw32.so", nullptr}, {"libw32psui.so", "libw32psui.so"},
};

// libw32.so as this process loaded it; empty when this code is not in libw32.so (a program that
// takes the substitute's objects in directly).
std::string Library() {
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&GetSystemDirectoryW), &info) || !info.dli_fname) return {};
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    if (library.empty() || library[0] != '/' || slash == std::string::npos || library.substr(slash + 1) != "libw32.so")
        return {};
    return library;
}

std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A name in the folder that nothing else uses, for what is made before it takes its place: a cut
// copy's, which a later run removes when this process is killed before the rename.
std::string NewName(const char* name) { return cutcopy::Name(name, cutcopy::Kind::kNew, cutcopy::NextTag()); }

// Whether what stands at the name is the system folder's to replace: nothing, a link (to a build),
// or a copy as Copy makes them (this user's, 0755, one link). Anything else was put there by hand
// or by another user: it is left to the judge, who refuses it when it is used.
bool Replaceable(int folder, const char* name) {
    struct stat there {};
    if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISLNK(there.st_mode)) return true;
    return S_ISREG(there.st_mode) && there.st_uid == ::geteuid() && (there.st_mode & 07777) == 0755 &&
           there.st_nlink == 1;
}

// The entry is a link to `target`, in place of a link to another build or an older copy.
void Link(int folder, const char* name, const std::string& target) {
    if (!Replaceable(folder, name)) return;
    char current[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, name, current, sizeof current - 1);
    if (n >= 0 && std::string(current, static_cast<size_t>(n)) == target) return;
    const std::string made = NewName(name);
    if (::symlinkat(target.c_str(), folder, made.c_str()) != 0) return;
    if (::renameat(folder, made.c_str(), folder, name) != 0) ::unlinkat(folder, made.c_str(), 0);
}

// Copies the whole of `from` into `to` from their starts.
bool CopyBytes(int from, int to, off_t size) {
    off_t offset = 0;
    while (offset < size) {
        const ssize_t n = ::sendfile(to, from, &offset, static_cast<size_t>(size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
    }
    return true;
}

// The entry is this user's own copy of the judged file (`from`, as `sb` describes it): a regular
// file of its own, 0755, with one link, of the same size and time of change as the file; a link or
// an older copy is replaced by a fresh copy.
void Copy(int folder, const char* name, int from, const struct stat& sb) {
    if (!Replaceable(folder, name)) return;
    struct stat there {};
    if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
        there.st_uid == ::geteuid() && (there.st_mode & 07777) == 0755 && there.st_nlink == 1 &&
        there.st_size == sb.st_size && there.st_mtim.tv_sec == sb.st_mtim.tv_sec &&
        there.st_mtim.tv_nsec == sb.st_mtim.tv_nsec)
        return;
    const std::string made = NewName(name);
    const int to = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (to < 0) return;
    const struct timespec times[2] = {{0, UTIME_NOW}, sb.st_mtim};
    const bool copied = CopyBytes(from, to, sb.st_size) && ::fchmod(to, 0755) == 0 && ::futimens(to, times) == 0;
    const bool closed = ::close(to) == 0;
    if (!copied || !closed || ::renameat(folder, made.c_str(), folder, name) != 0) ::unlinkat(folder, made.c_str(), 0);
}

// Puts each of the build's files into the system folder, as a link or a copy as the judge finds
// the build and the way to it; a file the judge refuses, or one the build lacks, leaves its entry
// as it is.
void PlaceSystemFiles(const std::string& folder) {
    const std::string library = Library();
    if (library.empty()) return;
    const std::string built = library.substr(0, library.rfind('/'));
    // The process runs from the system folder's own copies: they are in place.
    const std::string system = Resolved(folder);
    if (system.empty() || Resolved(built) == system) return;
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    for (const SystemFile& file : kSystemFiles) {
        const std::string source = file.built ? built + "/" + file.built : library;
        std::string resolved, fault;
        int fd = -1;
        struct stat sb {};
        bool missing = false;
        const CodeTrust trust = JudgeCodeQuietly(source, &resolved, &fd, &sb, &fault, &missing);
        if (trust == CodeTrust::kOwners && resolved.compare(0, system.size() + 1, system + "/") == 0) {
            // The system folder's own file.
        } else if (trust == CodeTrust::kOwners &&
                   judge::Resolve(resolved, {.links = judge::Links::kRefused, .stickyOnWay = false}).fault.empty()) {
            Link(dir, file.name, resolved);
        } else if (trust != CodeTrust::kNone) {
            Copy(dir, file.name, fd, sb);
        }
        if (fd >= 0) ::close(fd);
    }
    ::close(dir);
}

}  // namespace

std::string SystemFolder() {
    static std::mutex lock;
    static std::string made;
    std::lock_guard<std::mutex> guard(lock);
    if (!made.empty() && ::access(made.c_str(), F_OK) == 0) return made;
    const std::string folder = MachineRoot() + "/system";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return {};
    }
    PlaceSystemFiles(folder);
    made = folder;
    return made;
}

}  // namespace w32

extern "C" {

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const std::string folder = w32::SystemFolder();
    if (folder.empty()) return 0;
    const std::u16string wide = w32::FromUtf8(folder);
    if (!lpBuffer || uSize <= wide.size()) return static_cast<UINT>(wide.size() + 1);
    std::memcpy(lpBuffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<UINT>(wide.size());
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, LPBOOL Wow64Process) {
    if (!hProcess || !Wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = FALSE;
    return TRUE;
}

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    if (OldValue) *OldValue = nullptr;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }

}  // extern "C"
