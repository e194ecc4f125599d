#include "driver/ui/PrintingDirs.h"

#include "driver/support/StrConvert.h"
#include "win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const WCHAR kMachineKeyPath[] = u"HKEY_LOCAL_MACHINE\\Software\\NOX\\QMX_Printing";
const WCHAR kUserKeyPath[] = u"HKEY_CURRENT_USER\\Software\\NOX\\QMX_Printing";
const WCHAR kEmpty[] = u"";

struct RootName {
    const WCHAR* name;
    HKEY root;
};

const RootName kRootNames[] = {
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {u"HKEY_USERS", HKEY_USERS},
    {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

bool StartsWith(const WCHAR* text, const WCHAR* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != *prefix)
            return false;
    return true;
}

WCHAR* Copy(const std::u16string& text) {
    WCHAR* copy = new WCHAR[text.size() + 1];
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return copy;
}

// The plug-in's trace hook: a failure text, with the system's text of the last error when asked.
// Developers see it with W32_DEBUG; nothing is recorded.
void TraceFailure(const WCHAR* message, bool withLastError) {
    const DWORD error = GetLastError();
    OutputDebugStringW(message);
    OutputDebugStringW(u"\n");
    if (!withLastError)
        return;
    WCHAR* text = nullptr;
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr) != 0 &&
        text) {
        OutputDebugStringW(text);
        LocalFree(text);
    }
}

bool EndsInSeparator(const std::u16string& text) {
    return !text.empty() && (text.back() == u'\\' || text.back() == u'/');
}

}  // namespace

bool IsAbsolutePath(const std::u16string& path) {
    if (path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
        path[1] == u':' && (path[2] == u'\\' || path[2] == u'/'))
        return true;
    return !path.empty() && (path[0] == u'\\' || path[0] == u'/');
}

bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return name.find_first_of(u"\\/:") == std::u16string::npos;
}

namespace {

// One line on standard error that names the working folder and why it is not used: the folder is
// left exactly as it was found.
bool RefuseFolder(const std::string& folder, const std::string& why) {
    std::fprintf(stderr,
                 "QMX: the working folder %s is refused: %s. Nothing was printed; remove it, and the next print "
                 "makes it again as yours.\n",
                 folder.c_str(), why.c_str());
    return false;
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool CreateOwnerOnlyFolder(const WCHAR* path) {
    if (!path || !*path) return false;
    std::u16string native(path);
    for (WCHAR& c : native)
        if (c == u'\\')
            c = u'/';
    StrUtil<char, WCHAR> narrow(native.c_str(), CP_UTF8, 0);
    if (!narrow.GetStr())
        return false;
    std::string folder = narrow.GetStr();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return false;

    // Made and opened on its parent's descriptor, never through a link: whatever stands at the
    // name is looked at as it is, and only a folder of the user's own is used.
    const int above = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (above < 0)
        return RefuseFolder(folder, "its folder " + parent + " cannot be opened (" + std::strerror(errno) + ")");
    ::mkdirat(above, name.c_str(), 0700);  // an existing folder is the normal case
    const int fd = ::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool there = ::fstatat(above, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(above);
        if (there && S_ISLNK(st.st_mode)) return RefuseFolder(folder, folder + " is a symbolic link");
        if (there && !S_ISDIR(st.st_mode)) return RefuseFolder(folder, folder + " is not a folder");
        if (there && st.st_uid != ::geteuid())
            return RefuseFolder(folder, "the folder " + folder + " belongs to user " + std::to_string(st.st_uid));
        return RefuseFolder(folder, folder + " cannot be opened (" + std::strerror(error) + ")");
    }
    ::close(above);
    struct stat st {};
    bool usable = false;
    if (::fstat(fd, &st) != 0) {
        RefuseFolder(folder, folder + " cannot be examined (" + std::strerror(errno) + ")");
    } else if (st.st_uid != ::geteuid()) {
        RefuseFolder(folder, "the folder " + folder + " belongs to user " + std::to_string(st.st_uid));
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        // What others could write may hold their files: it is not closed again, it is refused.
        RefuseFolder(folder, "the folder " + folder + " is writable by other users (mode " + Octal(st.st_mode) + ")");
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        // Job files of one user are no one else's business: the user's own folder is hers alone.
        RefuseFolder(folder,
                     "the folder " + folder + " cannot be closed to other users (" + std::strerror(errno) + ")");
    } else {
        usable = true;
    }
    ::close(fd);
    return usable;
}

bool GetShortTempFolder(std::u16string* folder) {
    WCHAR temp[MAX_PATH] = {};
    WCHAR shortPath[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length > MAX_PATH) {
        TraceFailure(u"GetTempPathW failed.", true);
        return false;
    }
    const DWORD shortLength = GetShortPathNameW(temp, shortPath, MAX_PATH);
    if (shortLength == 0 || shortLength > MAX_PATH) {
        TraceFailure(u"GetShortPathNameW failed.", true);
        return false;
    }
    *folder = shortPath;
    if (!EndsInSeparator(*folder))
        folder->push_back(u'\\');
    return true;
}

PathRegKey::PathRegKey(const WCHAR* path, int access, int view) : m_access(access) {
    if (!path || view < 0 || view >= 2 || access < kRead || access > kAll)
        return;
    REGSAM sam = access == kRead ? KEY_READ : access == kWrite ? KEY_WRITE : KEY_ALL_ACCESS;
    sam |= view == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    HKEY root = nullptr;
    for (const RootName& row : kRootNames) {
        if (StartsWith(path, row.name)) {
            root = row.root;
            break;
        }
    }
    const WCHAR* backslash = path;
    while (*backslash && *backslash != u'\\')
        ++backslash;
    if (!root || !*backslash)
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, backslash + 1, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        m_key = key;
        m_open = true;
    }
}

PathRegKey::~PathRegKey() {
    if (m_key)
        RegCloseKey(m_key);
}

bool PathRegKey::ReadString(const WCHAR* valueName, std::u16string* text) const {
    if (!m_open || m_access == kWrite || !valueName || !text)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    const LONG status = RegQueryValueExW(m_key, valueName, nullptr, &type, nullptr, &size);
    if ((status != ERROR_SUCCESS && status != ERROR_MORE_DATA) || size == 0)
        return false;
    std::u16string data(size / sizeof(WCHAR) + 1, u'\0');
    if (RegQueryValueExW(m_key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    data.resize(size / sizeof(WCHAR));
    const size_t end = data.find(u'\0');
    if (end != std::u16string::npos)
        data.resize(end);
    *text = data;
    return true;
}

CPrintingDirs::CPrintingDirs(bool enabledOnly, WorkingDir working) {
    m_regPaths[kMachineKey] = Copy(kMachineKeyPath);
    m_regPaths[kUserKey] = Copy(kUserKeyPath);

    struct Row {
        bool (CPrintingDirs::*init)();
        bool enabled;
    };
    // The order matters: the run-time folder and the application come from the install folder.
    // The user's folder is made only when asked for (enabledOnly false): no plug-in uses it, and
    // the plug-ins, which work out their folders at every job, would otherwise make it in the home
    // of whoever they run as, the spooler host's own user or a job's owner.
    static const Row kRows[] = {
        {&CPrintingDirs::InitInstallDir, true},      {&CPrintingDirs::InitWorkingDir, true},
        {&CPrintingDirs::InitRunTimeDir, true},      {&CPrintingDirs::InitAppPath, true},
        {&CPrintingDirs::InitUserSessionDir, false},
    };
    bool all = true;
    for (const Row& row : kRows) {
        if ((enabledOnly && !row.enabled) ||
            (working == kWithoutWorkingDir && row.init == &CPrintingDirs::InitWorkingDir))
            continue;
        if (!(this->*row.init)())
            all = false;
    }
    m_success = all;
}

CPrintingDirs::~CPrintingDirs() {
    for (WCHAR*& text : m_regPaths)
        delete[] text;
    for (WCHAR*& text : m_dirs)
        delete[] text;
}

const WCHAR* CPrintingDirs::GetRegPath(int index) const {
    if (index < 0 || index >= kRegPathCount || !m_regPaths[index])
        return kEmpty;
    return m_regPaths[index];
}

const WCHAR* CPrintingDirs::GetDir(int index) const {
    if (index < 0 || index >= kFolderCount || !m_dirs[index])
        return kEmpty;
    return m_dirs[index];
}

void CPrintingDirs::SetDir(int index, const std::u16string& text) {
    delete[] m_dirs[index];
    m_dirs[index] = Copy(text);
}

bool CPrintingDirs::InitWorkingDir() {
    std::u16string folder;
    if (!GetShortTempFolder(&folder)) {
        TraceFailure(u"InitWorkingDir () failed.!", false);
        return false;
    }
    // Joined with the temporary folder's own separator: the job file's name travels in the job
    // header to the port monitor and QMXPrint, which compare and open it as the folder spells it.
    const char16_t separator = folder.back();
    folder += u"QMX_Printing";
    folder.push_back(separator);
    // A folder that is not the user's own stays unused: no job file is written anywhere else.
    if (!CreateOwnerOnlyFolder(folder.c_str())) {
        TraceFailure(u"InitWorkingDir () failed.!", false);
        return false;
    }
    SetDir(kWorkingDir, folder);
    return true;
}

bool CPrintingDirs::InitInstallDir() {
    PathRegKey key(GetRegPath(kMachineKey), PathRegKey::kRead, 0);
    std::u16string folder;
    // An empty or relative value would make the application path depend on the caller's current
    // folder: it counts as missing.
    if (!key.ReadString(u"InstallDir", &folder) || !IsAbsolutePath(folder)) {
        TraceFailure(u"InitInstallDir() failed.!", false);
        return false;
    }
    if (!EndsInSeparator(folder))
        folder.push_back(u'\\');
    SetDir(kInstallDir, folder);
    return true;
}

bool CPrintingDirs::InitRunTimeDir() {
    const std::u16string install = GetDir(kInstallDir);
    if (install.empty()) {
        TraceFailure(u"InitRunTimeDir () failed.!", false);
        return false;
    }
    SetDir(kRunTimeDir, install + u"runtime\\");
    return true;
}

bool CPrintingDirs::InitAppPath() {
    const std::u16string install = GetDir(kInstallDir);
    PathRegKey key(GetRegPath(kMachineKey), PathRegKey::kRead, 0);
    std::u16string app;
    if (!key.ReadString(u"QMX_Printing_App", &app))
        app = u"QMXPrint.exe";
    // Only a program inside the install folder is ever named.
    if (install.empty() || !IsPlainFileName(app))
        return true;
    SetDir(kAppPath, install + app);
    return true;
}

bool CPrintingDirs::InitUserSessionDir() {
    WCHAR documents[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, documents))) {
        TraceFailure(u"InitUserSessionDir () failed.!", true);
        return false;
    }
    std::u16string folder = documents;
    folder += u"\\QMX_Printing\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    SetDir(kUserSessionDir, folder);
    return true;
}
