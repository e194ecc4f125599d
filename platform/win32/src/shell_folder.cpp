// The shell's special folders of a user, in that user's home folder.
#include "shlobj.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "thread_identity.h"
#include "token.h"
#include "user_temp.h"

namespace {

// Finds the path of a user's documents or application data folder and, on request, creates the
// folder. The user is settled first, and the home folder from the password database then gives the
// base of the path. For the process's own effective user the path is checked and made directly,
// while for another user the work goes through OpenFolderFor, starting at an open descriptor of
// the home. The path is copied out only when all of this has succeeded.
bool HomeOf(uid_t uid, std::string* home) {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return false;
    *home = pw.pw_dir;
    return true;
}

}  // namespace

extern "C" HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE hToken, DWORD, LPWSTR pszPath) {
    if (!pszPath) return E_INVALIDARG;
    const bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
    // The low byte names the folder and the flags sit above it, so CSIDL_LOCAL_APPDATA with the
    // create flag, 0x801C, gives 0x1C.
    const int folder = csidl & 0xFF;
    // The thread's user while it acts as one, else the process's.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    w32::GetThreadIdentity(&uid, &gid);
    // A token passed in outranks the thread's identity, and both ids are taken from it so that
    // they stay a pair.
    if (hToken) {
        auto token = w32::LookupHandleAs<w32::Token>(hToken);
        if (!token) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        uid = token->Uid();
        gid = token->Gid();
    }
    std::string home;
    if (!HomeOf(uid, &home)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const bool self = uid == ::geteuid();
    std::string relative;  // below the home folder
    std::string path;
    switch (folder) {
        case CSIDL_PERSONAL: {
            // The environment belongs to the process's own user, so it says nothing about another
            // user's folder. A relative value is ignored.
            const char* xdg = self ? std::getenv("XDG_DOCUMENTS_DIR") : nullptr;
            if (xdg && *xdg == '/')
                path = xdg;
            else
                relative = "Documents";
            break;
        }
        case CSIDL_APPDATA:
            relative = ".config";
            break;
        case CSIDL_LOCAL_APPDATA:
            relative = ".local/share";
            break;
        default:
            return E_INVALIDARG;
    }
    if (path.empty()) path = (home == "/" ? home : home + "/") + relative;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (self) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (!create) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            // EEXIST means that someone else made it since the stat, which is as good.
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return HRESULT_FROM_WIN32(w32::ErrorFromErrno(errno));
        } else if (!S_ISDIR(st.st_mode)) {
            return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
        }
    } else {
        // Acting for another user, whose home holds what she chose: a link of hers must not lead
        // this process to make or hand over a folder anywhere else.
        const int base = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) return HRESULT_FROM_WIN32(w32::ErrorFromErrno(errno));
        int found = -1;
        const DWORD error = w32::OpenFolderFor(base, relative, uid, gid, create, &found);
        ::close(base);
        if (error) return HRESULT_FROM_WIN32(error);
        ::close(found);
    }
    std::u16string wide = w32::FromUtf8(path);
    // The caller's buffer is taken to hold MAX_PATH characters, 260, so the longest path that
    // passes is 259 plus the terminator.
    if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(pszPath, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return S_OK;
}
