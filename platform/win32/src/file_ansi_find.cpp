// Finding the entries of a folder by a name pattern, narrow form: a handle over an open folder,
// read one entry per call.
#include "fileapi.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "internal.h"

namespace {

// '*' any run of characters, '?' exactly one; the rest compares exactly.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    // On a mismatch the latest star takes one more character and matching resumes behind it;
    // earlier stars need no retry. For "*ab" against "aab", the star first takes nothing, 'b'
    // fails on the second 'a', then the star takes one 'a' and the rest fits.
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Stars left over match an empty run, so "a*" accepts "a"; anything else left over means the
    // name was too short.
    return p == pattern.size();
}

// FILETIME counts 100 ns steps from 1601.
FILETIME FileTime(const struct timespec& t) {
    // 11644473600 is the number of seconds from 1601 to 1970, so Unix time 0 becomes
    // 116444736000000000 ticks.
    const uint64_t ticks =
        (static_cast<uint64_t>(t.tv_sec + 11644473600ll) * 10000000ull) + static_cast<uint64_t>(t.tv_nsec / 100);
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return out;
}

// One search in progress. It owns the folder stream and closes it on destruction; the stream's
// position and dots_ together say where the next call goes on.
class Finder : public w32::Object {
public:
    Finder(DIR* dir, std::u16string pattern) : dir_(dir), pattern_(std::move(pattern)), all_(pattern_ == u"*") {}
    ~Finder() override { ::closedir(dir_); }

    // The next matching entry into data: true, or false with the last error
    // ERROR_NO_MORE_FILES at the end.
    bool Next(WIN32_FIND_DATAA* data) {
        // Each call moves the stream and dots_, so calls on one handle must take turns.
        std::lock_guard<std::mutex> guard(lock_);
        for (;;) {
            std::string name;
            if (dots_ < 2) {
                // Gives "." and then "..", which must still pass the pattern: "*.txt" drops both.
                name.assign(static_cast<size_t>(++dots_), '.');
            } else {
                // readdir returns null both at the end and on failure; only an errno cleared
                // beforehand tells them apart.
                errno = 0;
                const struct dirent* entry = ::readdir(dir_);
                if (!entry) {
                    SetLastError(errno ? w32::ErrorFromErrno(errno) : ERROR_NO_MORE_FILES);
                    return false;
                }
                name = entry->d_name;
                if (name == "." || name == "..") continue;
            }
            // The comparison is in UTF-16 units, so a character outside the basic plane needs two
            // '?'.
            if (!all_ && !Matches(pattern_, w32::FromUtf8(name))) continue;
            if (Fill(name, data)) return true;
        }
    }

private:
    // False for an entry that went away or whose name does not fit.
    bool Fill(const std::string& name, WIN32_FIND_DATAA* data) {
        const std::string ansi = w32::LinuxToAnsi(name);
        // The limit leaves room for the terminator copied below.
        if (ansi.empty() || ansi.size() >= MAX_PATH) return false;
        struct stat st;
        // Looked up relative to the open folder, so a change of the current directory does not
        // matter.
        if (::fstatat(::dirfd(dir_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        std::memset(data, 0, sizeof *data);
        DWORD attributes = 0;
        if (S_ISLNK(st.st_mode)) {
            // The link itself, never what it leads to; a link to a folder is marked as one.
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
            struct stat target;
            // A dangling link fails here and is still listed, without the directory mark.
            if (::fstatat(::dirfd(dir_), name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
                attributes |= FILE_ATTRIBUTE_DIRECTORY;
        } else {
            if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
            if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
            if (!S_ISDIR(st.st_mode)) {
                // A size of 5 GiB (0x140000000) is split into high 1 and low 0x40000000; folders
                // and links keep the zero from memset.
                data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
                data->nFileSizeLow = static_cast<DWORD>(st.st_size);
            }
        }
        data->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        data->ftCreationTime = FileTime(st.st_ctim);
        data->ftLastAccessTime = FileTime(st.st_atim);
        data->ftLastWriteTime = FileTime(st.st_mtim);
        std::memcpy(data->cFileName, ansi.c_str(), ansi.size() + 1);
        return true;
    }

    std::mutex lock_;
    DIR* dir_;
    std::u16string pattern_;
    // Computed from pattern_, so it must stay declared after it.
    bool all_;
    int dots_ = 0;  // "." and ".." come first
};

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findFileData) {
    std::string path;
    if (!fileName || !findFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!w32::AnsiToLinuxPath(fileName, &path)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(1, '.') : path.substr(0, slash == 0 ? 1 : slash);
    std::u16string pattern = w32::FromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
    // "*.*" means every name, even one without a dot, which Matches would refuse.
    if (pattern == u"*.*") pattern.resize(1);
    // A path ending in a separator leaves no pattern.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int err = errno;
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : w32::ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    // From here the finder owns dir, so the early return below closes it too.
    auto finder = std::make_shared<Finder>(dir, std::move(pattern));
    if (!finder->Next(findFileData)) {
        // Nothing found at all is reported differently from a search that has run out.
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The first entry is already used up, so FindNextFileA goes on with the second.
    return w32::NewHandle(finder);
}

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findFileData) {
    auto finder = w32::LookupHandleAs<Finder>(findFile);
    if (!finder) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!findFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return finder->Next(findFileData) ? TRUE : FALSE;
}

BOOL WINAPI FindClose(HANDLE findFile) {
    // The type is checked before the release, so that a handle of another kind is not released
    // here.
    if (!w32::LookupHandleAs<Finder>(findFile) || !w32::ReleaseHandle(findFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
