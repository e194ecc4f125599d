// The shell's special folders of a user, in that user's home folder.
#include "shlobj.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "security.h"
#include "token.h"
#include "user_temp.h"

namespace {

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
    const int folder = csidl & 0xFF;
    uid_t uid = w32::security::EffectiveUid();
    gid_t gid = ::getegid();
    if (hToken) {
        auto token = w32::LookupHandleAs<w32::Token>(hToken);
        if (!token) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        uid = token->Uid();
        gid = token->Gid();
    }
    std::string home;
    if (!HomeOf(uid, &home)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::string path;
    switch (folder) {
        case CSIDL_PERSONAL: {
            const char* xdg = uid == ::geteuid() ? std::getenv("XDG_DOCUMENTS_DIR") : nullptr;
            path = xdg && *xdg == '/' ? std::string(xdg) : home + "/Documents";
            break;
        }
        case CSIDL_APPDATA:
            path = home + "/.config";
            break;
        case CSIDL_LOCAL_APPDATA:
            path = home + "/.local/share";
            break;
        default:
            return E_INVALIDARG;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (!create) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        if (::mkdir(path.c_str(), 0700) == 0) {
            // A folder made for another user belongs to that user; only the one made just now.
            if (uid != ::geteuid() && !w32::HandOverFolder(path, uid, gid))
                return HRESULT_FROM_WIN32(w32::ErrorFromErrno(errno));
        } else if (errno != EEXIST) {
            return HRESULT_FROM_WIN32(w32::ErrorFromErrno(errno));
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    }
    std::u16string wide = w32::FromUtf8(path);
    if (wide.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(pszPath, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return S_OK;
}
