// The run time's calls of w32crt.h on paths: status, times, access, folders, the absolute and
// current paths and the program's arguments. Narrow texts are in the thread's ANSI code page.
#include "w32crt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

bool ReadOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

int Fail(int err) {
    errno = err;
    return -1;
}

char* FailNull(int err) {
    errno = err;
    return nullptr;
}

// The Linux form of a path argument; false (errno set) for a null or empty one.
bool LinuxPath(const char* ansiPath, std::string* out) {
    if (!w32::AnsiToLinuxPath(ansiPath, out)) {
        errno = EINVAL;
        return false;
    }
    if (out->empty()) {
        errno = ENOENT;
        return false;
    }
    return true;
}

__time32_t Time32(time_t t) {
    return static_cast<__time32_t>(std::clamp<time_t>(t, INT32_MIN, INT32_MAX));
}

// Everything but the size, which the two layouts hold in different widths.
template <class Record>
void Fill(const struct stat& st, Record* out) {
    std::memset(out, 0, sizeof *out);
    out->st_dev = static_cast<uint32_t>(st.st_dev);
    out->st_ino = static_cast<uint16_t>(st.st_ino);
    out->st_mode = static_cast<uint16_t>(st.st_mode);
    out->st_nlink = static_cast<int16_t>(std::min<nlink_t>(st.st_nlink, INT16_MAX));
    out->st_uid = static_cast<int16_t>(st.st_uid);
    out->st_gid = static_cast<int16_t>(st.st_gid);
    out->st_rdev = static_cast<uint32_t>(st.st_rdev);
    out->st_atim.tv_sec = Time32(st.st_atim.tv_sec);
    out->st_mtim.tv_sec = Time32(st.st_mtim.tv_sec);
    out->st_ctim.tv_sec = Time32(st.st_ctim.tv_sec);
}

int Stat32(const struct stat& st, struct _stat32* out) {
    if (st.st_size > INT32_MAX) return Fail(EOVERFLOW);
    Fill(st, out);
    out->st_size = static_cast<int32_t>(st.st_size);
    return 0;
}

// The path with "." and ".." taken away by name and single '/' separators; a trailing separator
// stays. A relative path is taken from the current folder.
bool Absolute(const std::string& path, std::string* out) {
    std::string whole;
    if (path.empty() || path[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return false;
        whole = cwd;
        std::free(cwd);
        whole += '/';
    }
    whole += path;
    std::vector<std::string> parts;
    for (size_t at = 0; at <= whole.size();) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        at = slash + 1;
    }
    out->clear();
    for (const auto& part : parts) *out += "/" + part;
    if (out->empty()) *out = "/";
    else if (!path.empty() && path.back() == '/') *out += '/';
    return true;
}

// Copies text into buffer of size bytes, or into a new block of at least size bytes when buffer
// is null; NULL (ERANGE) when it does not fit.
char* Hand(const std::string& text, char* buffer, size_t size) {
    if (!buffer) {
        auto* block = static_cast<char*>(std::malloc(std::max(size, text.size() + 1)));
        if (!block) return FailNull(ENOMEM);
        std::memcpy(block, text.c_str(), text.size() + 1);
        return block;
    }
    if (text.size() + 1 > size) return FailNull(ERANGE);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

}  // namespace

extern "C" {

int _stat32(const char* path, struct _stat32* buffer) {
    std::string linuxPath;
    if (!buffer) return Fail(EINVAL);
    if (!LinuxPath(path, &linuxPath)) return -1;
    struct stat st;
    if (::stat(linuxPath.c_str(), &st) != 0) return -1;
    return Stat32(st, buffer);
}

int _stat32i64(const char* path, struct _stat32i64* buffer) {
    std::string linuxPath;
    if (!buffer) return Fail(EINVAL);
    if (!LinuxPath(path, &linuxPath)) return -1;
    struct stat st;
    if (::stat(linuxPath.c_str(), &st) != 0) return -1;
    Fill(st, buffer);
    buffer->st_size = static_cast<int64_t>(st.st_size);
    return 0;
}

int _fstat32(int fd, struct _stat32* buffer) {
    if (!buffer) return Fail(EINVAL);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return Stat32(st, buffer);
}

int _utime64(const char* path, struct __utimbuf64* times) {
    std::string linuxPath;
    if (!LinuxPath(path, &linuxPath)) return -1;
    struct stat st;
    if (::stat(linuxPath.c_str(), &st) != 0) return -1;
    // Setting the times writes to the file, which a read-only file refuses.
    if (ReadOnly(st)) return Fail(EACCES);
    struct timespec stamps[2];
    if (times) {
        stamps[0] = {static_cast<time_t>(times->actime), 0};
        stamps[1] = {static_cast<time_t>(times->modtime), 0};
    } else {
        stamps[0] = stamps[1] = {0, UTIME_NOW};
    }
    return ::utimensat(AT_FDCWD, linuxPath.c_str(), stamps, 0) == 0 ? 0 : -1;
}

int _access(const char* path, int mode) {
    if (mode & ~6) return Fail(EINVAL);
    std::string linuxPath;
    if (!LinuxPath(path, &linuxPath)) return -1;
    struct stat st;
    if (::stat(linuxPath.c_str(), &st) != 0) return -1;
    // Writable is the owner-write bit, not what access(2) says: root may write anything.
    if ((mode & 2) && ReadOnly(st)) return Fail(EACCES);
    if ((mode & 4) && ::access(linuxPath.c_str(), R_OK) != 0) return -1;
    return 0;
}

int _mkdir(const char* path) {
    std::string linuxPath;
    if (!LinuxPath(path, &linuxPath)) return -1;
    return ::mkdir(linuxPath.c_str(), 0777) == 0 ? 0 : -1;
}

int _rmdir(const char* path) {
    std::string linuxPath;
    if (!LinuxPath(path, &linuxPath)) return -1;
    struct stat st;
    if (::lstat(linuxPath.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    if (ReadOnly(st)) return Fail(EACCES);
    if (::rmdir(linuxPath.c_str()) == 0) return 0;
    return Fail(errno == EEXIST ? ENOTEMPTY : errno);
}

char* _fullpath(char* absPath, const char* path, size_t maxLength) {
    std::string linuxPath;
    if (path && !w32::AnsiToLinuxPath(path, &linuxPath)) return FailNull(EINVAL);
    std::string absolute;
    if (!Absolute(linuxPath, &absolute)) return nullptr;
    return Hand(w32::LinuxToAnsi(absolute), absPath, absPath ? maxLength : MAX_PATH);
}

char* _getcwd(char* buffer, int maxLength) {
    if (buffer && maxLength <= 0) return FailNull(ERANGE);
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return nullptr;
    std::string text = w32::LinuxToAnsi(cwd);
    std::free(cwd);
    return Hand(text, buffer, maxLength > 0 ? static_cast<size_t>(maxLength) : 0);
}

char*** __p___argv(void) {
    // Read once and kept for the life of the process, as the run time keeps its own.
    static char** argv = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\0', at);
            if (end == std::string::npos) end = all.size();
            args.push_back(w32::LinuxToAnsi(std::string_view(all).substr(at, end - at)));
            at = end + 1;
        }
        auto** list = new char*[args.size() + 1];
        for (size_t i = 0; i < args.size(); ++i) {
            list[i] = new char[args[i].size() + 1];
            std::memcpy(list[i], args[i].c_str(), args[i].size() + 1);
        }
        list[args.size()] = nullptr;
        argv = list;
    });
    return &argv;
}

}  // extern "C"
