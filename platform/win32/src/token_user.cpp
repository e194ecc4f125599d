// Thread tokens: impersonation of a user by one thread, and tokens of named local users.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "thread_identity.h"
#include "token.h"
#include "winsplp.h"

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The outputs are written only when the name is found; an unknown name and a failed lookup both
// give false.
bool UserByName(const std::string& name, uid_t* uid, gid_t* gid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    while (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (!found) return false;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return true;
}

}  // namespace

extern "C" {

HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL, PHANDLE TokenHandle) {
    if (!TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
    *TokenHandle = nullptr;
    // The identity is thread-local and can be read only on its own thread, so only the calling
    // thread's pseudo handle is accepted; any other handle gets an error that tells a live handle
    // from an invalid one.
    if (ThreadHandle != GetCurrentThread())
        return Fail(w32::LookupHandle(ThreadHandle) ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    uid_t uid = 0;
    gid_t gid = 0;
    if (!w32::GetThreadIdentity(&uid, &gid)) return Fail(ERROR_NO_TOKEN);
    HANDLE h = w32::NewHandle(std::make_shared<w32::Token>(uid, gid, DesiredAccess, false));
    if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *TokenHandle = h;
    return TRUE;
}

BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES,
                             SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE TokenType, PHANDLE phNewToken) {
    if (!phNewToken || (TokenType != TokenPrimary && TokenType != TokenImpersonation))
        return Fail(ERROR_INVALID_PARAMETER);
    *phNewToken = nullptr;
    auto token = w32::LookupHandleAs<w32::Token>(hExistingToken);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    if (!(token->Access() & TOKEN_DUPLICATE)) return Fail(ERROR_ACCESS_DENIED);
    // The copy keeps the user but takes its rights from dwDesiredAccess. TokenType sets the
    // primary flag, on which ImpersonatePrinterClient later decides whether to impersonate.
    HANDLE h = w32::NewHandle(
        std::make_shared<w32::Token>(token->Uid(), token->Gid(), dwDesiredAccess, TokenType == TokenPrimary));
    if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *phNewToken = h;
    return TRUE;
}

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
    auto token = w32::LookupHandleAs<w32::Token>(hToken);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    // The ids are copied into the thread's identity, so the impersonation does not depend on the
    // handle staying open. geteuid still gives the process's own user afterwards.
    w32::SetThreadIdentity(true, token->Uid(), token->Gid());
    return TRUE;
}

BOOL WINAPI RevertToSelf(void) {
    w32::SetThreadIdentity(false, 0, 0);
    return TRUE;
}

BOOL WINAPI W32OpenUserToken(LPCWSTR pUserName, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!pUserName || !TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
    *TokenHandle = nullptr;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!*pUserName || !UserByName(w32::ToUtf8(pUserName), &uid, &gid)) return Fail(ERROR_NONE_MAPPED);
    HANDLE h = w32::NewHandle(std::make_shared<w32::Token>(uid, gid, DesiredAccess, true));
    if (!h) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *TokenHandle = h;
    return TRUE;
}

// Returns what ImpersonatePrinterClient needs to undo this call. A thread acting as uid 1000 gets
// a non-primary token for 1000; a thread that impersonates no one gets a primary token with the
// process's effective ids.
HANDLE WINAPI RevertToPrinterSelf(void) {
    uid_t uid = 0;
    gid_t gid = 0;
    // A primary token stands for "no client": the thread ran as its process.
    bool client = w32::GetThreadIdentity(&uid, &gid);
    if (!client) {
        uid = ::geteuid();
        gid = ::getegid();
    }
    HANDLE h = w32::NewHandle(std::make_shared<w32::Token>(uid, gid, TOKEN_ALL_ACCESS, !client));
    if (!h) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Cleared only once the handle exists: when NewHandle fails, the thread goes on as the client
    // instead of losing an identity that no token could restore.
    w32::SetThreadIdentity(false, 0, 0);
    return h;
}

BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
    auto token = w32::LookupHandleAs<w32::Token>(hToken);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    // A primary token leaves the thread's identity as it is. The handle is released in both cases,
    // so a successful call uses it up and the caller must not close it again; a failed call
    // releases nothing.
    if (!token->Primary()) w32::SetThreadIdentity(true, token->Uid(), token->Gid());
    w32::ReleaseHandle(hToken);
    return TRUE;
}

}  // extern "C"
