// Narrow forms of the file calls: paths in the thread's ANSI code page. Those with a wide form
// go through it, so that the share modes of this process's handles and the read-only checks are
// the same for both.
#include "fileapi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "internal.h"

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The wide form of a narrow path for the wide calls: '/' separators, UTF-16. A null path stays
// null, for the wide call to refuse.
bool WidePath(LPCSTR path, std::u16string* out, LPCWSTR* wide) {
    std::string linuxPath;
    if (!path) {
        *wide = nullptr;
        return true;
    }
    if (!w32::AnsiToLinuxPath(path, &linuxPath)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    *out = w32::FromUtf8(linuxPath);
    *wide = out->c_str();
    return true;
}

// The Linux form of a narrow path; false (last error set) for a null or empty one.
bool LinuxPath(LPCSTR path, std::string* out) {
    if (!path) return Fail(ERROR_INVALID_PARAMETER);
    if (!w32::AnsiToLinuxPath(path, out)) return Fail(ERROR_INVALID_NAME);
    if (out->empty()) return Fail(ERROR_PATH_NOT_FOUND);
    return true;
}

// A missing file is ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when its folder is missing.
DWORD ErrorFor(int err, const std::string& path) {
    if (err != ENOENT) return w32::ErrorFromErrno(err);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st;
    return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                  : ERROR_PATH_NOT_FOUND;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
    std::u16string buffer;
    LPCWSTR wide;
    if (!WidePath(fileName, &buffer, &wide)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, desiredAccess, shareMode, securityAttributes, creationDisposition, flagsAndAttributes,
                       templateFile);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    std::u16string buffer;
    LPCWSTR wide;
    return WidePath(fileName, &buffer, &wide) && DeleteFileW(wide);
}

BOOL WINAPI CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    std::u16string from, to;
    LPCWSTR wideFrom, wideTo;
    return WidePath(existingFileName, &from, &wideFrom) && WidePath(newFileName, &to, &wideTo) &&
           CopyFileW(wideFrom, wideTo, failIfExists);
}

BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    std::u16string from, to;
    LPCWSTR wideFrom, wideTo;
    return WidePath(existingFileName, &from, &wideFrom) && WidePath(newFileName, &to, &wideTo) &&
           MoveFileExW(wideFrom, wideTo, flags);
}

BOOL WINAPI CreateHardLinkA(LPCSTR fileName, LPCSTR existingFileName, LPSECURITY_ATTRIBUTES) {
    std::string name, existing;
    if (!LinuxPath(fileName, &name) || !LinuxPath(existingFileName, &existing)) return FALSE;
    struct stat st;
    if (::lstat(existing.c_str(), &st) != 0) return Fail(ErrorFor(errno, existing));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::link(existing.c_str(), name.c_str()) != 0) return Fail(ErrorFor(errno, name));
    return TRUE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes) {
    std::u16string buffer;
    LPCWSTR wide;
    return WidePath(fileName, &buffer, &wide) && SetFileAttributesW(wide, fileAttributes);
}

UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT uUnique, LPSTR tempFileName) {
    if (!pathName || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder;
    if (!w32::AnsiToLinuxPath(pathName, &folder)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    struct stat st;
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // The name is handed back as the caller wrote the folder, so that it stays in its code page.
    std::string head(pathName);
    if (folder.back() != '/') head += '/';
    if (prefixString) head.append(prefixString, strnlen(prefixString, 3));
    std::string linuxHead;
    w32::AnsiToLinuxPath(head.c_str(), &linuxHead);
    // "XXXX.tmp" and the terminator must fit.
    if (head.size() + 9 > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    char number[16];
    if (uUnique) {
        std::snprintf(number, sizeof number, "%X.tmp", uUnique & 0xFFFFu);
        std::snprintf(tempFileName, MAX_PATH, "%s%s", head.c_str(), number);
        return uUnique;
    }
    uint16_t start = 0;
    if (::getrandom(&start, sizeof start, 0) != sizeof start) start = static_cast<uint16_t>(::getpid());
    for (unsigned i = 0; i < 0x10000; ++i) {
        const UINT unique = (start + i) & 0xFFFFu;
        if (!unique) continue;
        std::snprintf(number, sizeof number, "%X.tmp", unique);
        // Exclusive: whatever stands at the name (a file, a folder, a link, whoever made it) is
        // passed over, never opened, followed or taken over.
        const int fd = ::open((linuxHead + number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            SetLastError(w32::ErrorFromErrno(errno));
            return 0;
        }
        // Owner-only whatever the process's umask.
        ::fchmod(fd, 0600);
        ::close(fd);
        std::snprintf(tempFileName, MAX_PATH, "%s%s", head.c_str(), number);
        return unique;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
    std::string folder = ".";
    if (directoryName && !LinuxPath(directoryName, &folder)) return FALSE;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return Fail(ErrorFor(errno, folder));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) return Fail(w32::ErrorFromErrno(errno));
    const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = ULONGLONG(vfs.f_bavail) * unit;
    if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = ULONGLONG(vfs.f_blocks) * unit;
    if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = ULONGLONG(vfs.f_bfree) * unit;
    return TRUE;
}

}  // extern "C"
