/*
 * Turns Linux users into Windows-style tokens and account SIDs, and SIDs back into login names.
 * OpenProcessToken stores a process's effective uid and gid in a token along with the requested
 * rights; GetTokenInformation checks those rights and writes the uid out as a SID;
 * LookupAccountSidW takes such a SID apart and looks the uid up in the user database. Writer and
 * reader share one set of layout constants, since a SID made by one must be understood by the
 * other.
 */
#include "token.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "process.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"

namespace w32 {

namespace {

// The local account SID S-1-5-21-0-0-0-<uid>, in the binary form of a SID: revision, count of
// sub-authorities, the 48-bit authority big-endian, then each sub-authority as a little-endian
// 32-bit number.
const BYTE kSidRevision = 1;
const BYTE kNtAuthority = 5;
const DWORD kDomainPrefix[] = {21, 0, 0, 0};
const size_t kSubAuthorities = 5;
const size_t kSidSize = 8 + 4 * kSubAuthorities;

void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

DWORD GetDword(const BYTE* p) {
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(p[i]) << (8 * i);
    return v;
}

// Fills exactly kSidSize (8 + 4 * 5 = 28) bytes at `out`. For uid 1000 (0x3E8) the number 21
// stands at offset 8, three zero numbers follow, and the bytes from offset 24 are E8 03 00 00.
void WriteUserSid(uid_t uid, BYTE* out) {
    out[0] = kSidRevision;
    out[1] = kSubAuthorities;
    std::memset(out + 2, 0, 5);
    out[7] = kNtAuthority;
    for (size_t i = 0; i < 4; ++i) PutDword(out + 8 + 4 * i, kDomainPrefix[i]);
    PutDword(out + 8 + 4 * 4, static_cast<DWORD>(uid));
}

// The uid of a local account SID; false for any other SID.
bool ReadUserSid(const BYTE* sid, uid_t* uid) {
    // The header goes first because it fixes the sub-authority count at five; only after it
    // matches are the 20 bytes behind it known to belong to the SID.
    static const BYTE kHead[8] = {kSidRevision, kSubAuthorities, 0, 0, 0, 0, 0, kNtAuthority};
    if (std::memcmp(sid, kHead, sizeof kHead) != 0) return false;
    for (size_t i = 0; i < 4; ++i)
        if (GetDword(sid + 8 + 4 * i) != kDomainPrefix[i]) return false;
    *uid = static_cast<uid_t>(GetDword(sid + 8 + 4 * 4));
    return true;
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

bool AccountName(uid_t uid, std::u16string* name) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, so 16384 bytes serve as a start, and the
    // buffer doubles for as long as getpwuid_r reports ERANGE. The strings in `pw` point into
    // `buf`, so the name is converted while `buf` still lives.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (!found || !found->pw_name || !*found->pw_name) return false;
    *name = FromUtf8(found->pw_name);
    return true;
}

std::u16string CurrentAccountName() {
    std::u16string name;
    if (!AccountName(::geteuid(), &name)) name = FromUtf8(std::to_string(::geteuid()));
    return name;
}

bool ProcessUser(pid_t pid, uid_t* uid, gid_t* gid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return false;
    char line[256];
    bool haveUid = false, haveGid = false;
    while (std::fgets(line, sizeof line, status)) {
        unsigned long real = 0, effective = 0;
        // The second number is the effective id, the first the real one: `Uid: 1000 0 0 0` yields
        // uid 0. Both lines must turn up, and on false one of the outputs may already have been
        // written.
        if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            *uid = static_cast<uid_t>(effective);
            haveUid = true;
        } else if (std::sscanf(line, "Gid: %lu %lu", &real, &effective) == 2) {
            *gid = static_cast<gid_t>(effective);
            haveGid = true;
        }
    }
    std::fclose(status);
    return haveUid && haveGid;
}

std::u16string MachineName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return u"localhost";
    std::string name(host);
    // Without a dot, find gives npos and substr keeps the whole name; `pc7.lan` becomes `pc7`.
    name = name.substr(0, name.find('.'));
    return FromUtf8(name);
}

}  // namespace w32

extern "C" {

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return w32::Fail(ERROR_INVALID_PARAMETER);
    *TokenHandle = nullptr;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // The calling process's ids come straight from the kernel; another process has to be looked up
    // through its handle and /proc.
    if (ProcessHandle != GetCurrentProcess()) {
        pid_t pid = 0;
        const DWORD query = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;
        if (!w32::kern::LiveProcessId(ProcessHandle, query, &pid)) {
            // A handle of another kind names no process.
            if (GetLastError() == ERROR_INVALID_HANDLE && w32::LookupHandle(ProcessHandle))
                return w32::Fail(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (!w32::ProcessUser(pid, &uid, &gid)) return w32::Fail(ERROR_INVALID_PARAMETER);
        // Only root sees the user of another user's process.
        if (::geteuid() != 0 && uid != ::geteuid()) return w32::Fail(ERROR_ACCESS_DENIED);
        // The id may have been given to a new process while it was read.
        pid_t again = 0;
        if (!w32::kern::LiveProcessId(ProcessHandle, query, &again)) return FALSE;
    }
    HANDLE h = w32::NewHandle(std::make_shared<w32::Token>(uid, gid, DesiredAccess));
    if (!h) return w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
    *TokenHandle = h;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = w32::LookupHandleAs<w32::Token>(TokenHandle);
    if (!token) return w32::Fail(ERROR_INVALID_HANDLE);
    if (!(token->Access() & TOKEN_QUERY)) return w32::Fail(ERROR_ACCESS_DENIED);
    if (TokenInformationClass != TokenUser || !ReturnLength) return w32::Fail(ERROR_INVALID_PARAMETER);

    // The SID sits right behind TOKEN_USER in the same buffer. The size is reported before the
    // length is checked, so a first call with a null buffer learns how much to allocate.
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + w32::kSidSize);
    *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) return w32::Fail(ERROR_INSUFFICIENT_BUFFER);

    BYTE* out = static_cast<BYTE*>(TokenInformation);
    // Built in a local and copied as bytes, because the caller's buffer need not be aligned for
    // TOKEN_USER. Its Sid pointer aims into that buffer, so copying the buffer elsewhere leaves
    // the pointer aimed at the old place.
    TOKEN_USER user{};
    user.User.Sid = out + sizeof(TOKEN_USER);
    user.User.Attributes = 0;
    std::memcpy(out, &user, sizeof user);
    w32::WriteUserSid(token->Uid(), out + sizeof(TOKEN_USER));
    return TRUE;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                              LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    if (lpSystemName && *lpSystemName) return w32::Fail(ERROR_NOT_SUPPORTED);
    if (!Sid || !cchName || !cchReferencedDomainName) return w32::Fail(ERROR_INVALID_PARAMETER);

    uid_t uid = 0;
    std::u16string name;
    if (!w32::ReadUserSid(static_cast<const BYTE*>(Sid), &uid) || !w32::AccountName(uid, &name))
        return w32::Fail(ERROR_NONE_MAPPED);
    std::u16string domain = w32::MachineName();

    // Both texts must fit with their terminators before either is written. For `alice` a size of 5
    // fails and 6 is returned as the size needed; on success the count returned is 5, without the
    // terminator.
    if (!Name || *cchName <= name.size() || !ReferencedDomainName || *cchReferencedDomainName <= domain.size()) {
        *cchName = static_cast<DWORD>(name.size() + 1);
        *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
        return w32::Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    std::memcpy(ReferencedDomainName, domain.c_str(), (domain.size() + 1) * sizeof(WCHAR));
    *cchName = static_cast<DWORD>(name.size());
    *cchReferencedDomainName = static_cast<DWORD>(domain.size());
    if (peUse) *peUse = SidTypeUser;
    return TRUE;
}

}  // extern "C"
