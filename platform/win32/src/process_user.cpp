// Processes started as another user, and the environment a user's process starts with.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "token.h"
#include "user_temp.h"
#include "userenv.h"

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

struct Account {
    std::string name, home, shell;
    gid_t gid = 0;
};

bool AccountOf(uid_t uid, Account* account) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (!found) return false;
    account->name = found->pw_name ? found->pw_name : "";
    account->home = found->pw_dir ? found->pw_dir : "/";
    account->shell = found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh";
    account->gid = found->pw_gid;
    return true;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool Named(const std::string& entry, const char* name) {
    size_t n = std::strlen(name);
    return entry.size() > n && entry.compare(0, n, name) == 0 && entry[n] == '=';
}

}  // namespace

extern char** environ;

extern "C" {

BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags,
                                 LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation) {
    auto token = w32::LookupHandleAs<w32::Token>(hToken);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    if (!token->Primary()) return Fail(ERROR_BAD_TOKEN_TYPE);
    if (!(token->Access() & TOKEN_ASSIGN_PRIMARY)) return Fail(ERROR_ACCESS_DENIED);
    w32::kern::RunAs user{token->Uid(), token->Gid()};
    const bool other = token->Uid() != ::geteuid() || token->Gid() != ::getegid();
    if (other && ::geteuid() != 0) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    // The program is judged for the caller, as every start is: root, whichever user the process
    // runs as, starts only a program that no other user could have changed.
    return w32::kern::SpawnProcess(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                   lpStartupInfo, lpProcessInformation, other ? &user : nullptr);
}

BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
    if (!lpEnvironment) return Fail(ERROR_INVALID_PARAMETER);
    *lpEnvironment = nullptr;
    uid_t uid = ::geteuid();
    if (hToken) {
        auto token = w32::LookupHandleAs<w32::Token>(hToken);
        if (!token) return Fail(ERROR_INVALID_HANDLE);
        uid = token->Uid();
    }
    Account account;
    if (!AccountOf(uid, &account)) return Fail(ERROR_NONE_MAPPED);
    std::string path = Env("PATH");
    // The user's own temporary folder, the one a thread acting as the user is given: what the
    // spooler's side puts there for the user's process is found in the same place.
    std::string tmp;
    if (DWORD err = w32::UserTempFolder(uid, account.gid, &tmp)) return Fail(err);
    if (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    std::vector<std::string> vars = {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "SHELL=" + account.shell,
        "PATH=" + (path.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : path),
        "TMPDIR=" + tmp,
    };
    static const char* const kOwn[] = {"HOME", "USER", "LOGNAME", "SHELL", "PATH", "TMPDIR"};
    if (bInherit) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            bool own = false;
            for (const char* name : kOwn) own = own || Named(entry, name);
            if (!own) vars.push_back(entry);
        }
    } else {
        // The substitute's own settings, W32_TRUSTED_CODE among them for the code that the new
        // process loads or starts in turn.
        for (const char* name : {"W32_ROOT", "W32_DEBUG", "W32_OBJECTS", "W32_TRUSTED_CODE"})
            if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    }
    std::u16string block;
    for (const auto& v : vars) {
        block += w32::FromUtf8(v);
        block += u'\0';
    }
    block += u'\0';
    auto* out = static_cast<WCHAR*>(std::malloc(block.size() * sizeof(WCHAR)));
    if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, block.data(), block.size() * sizeof(WCHAR));
    *lpEnvironment = out;
    return TRUE;
}

BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment) {
    std::free(lpEnvironment);
    return TRUE;
}

}  // extern "C"
