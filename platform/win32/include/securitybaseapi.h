// Access tokens and account names.
//
// A token stands for a Linux user. The user's security identifier is the local account form
// S-1-5-21-0-0-0-<uid>; its account name is the user's login name and its domain the machine's
// host name (up to the first dot).
#pragma once

#include "w32types.h"

#define ERROR_NONE_MAPPED 1332L

// Token access rights. GetTokenInformation needs TOKEN_QUERY.
#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_ALL_ACCESS 0x000F01FFu
#define ERROR_NO_TOKEN 1008L
#define ERROR_BAD_TOKEN_TYPE 1349L

typedef enum _SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation,
} SECURITY_IMPERSONATION_LEVEL, *PSECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE {
    TokenPrimary = 1,
    TokenImpersonation,
} TOKEN_TYPE, *PTOKEN_TYPE;

typedef PVOID PSID;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
} TOKEN_INFORMATION_CLASS, *PTOKEN_INFORMATION_CLASS;

typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
} SID_NAME_USE, *PSID_NAME_USE;

W32_BEGIN_DECLS

// Only the calling process's own token can be opened, through the pseudo handle of
// GetCurrentProcess; the handle of another process gives ERROR_ACCESS_DENIED. The token is closed
// with CloseHandle.
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// TokenUser: a TOKEN_USER whose SID follows it in the same buffer. *ReturnLength always receives
// the size needed; a smaller buffer fails with ERROR_INSUFFICIENT_BUFFER. Other classes give
// ERROR_INVALID_PARAMETER.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);

// Looks up a SID on the local system (lpSystemName null or empty; any other gives
// ERROR_NOT_SUPPORTED). When either buffer is too small the call fails with
// ERROR_INSUFFICIENT_BUFFER and both counts receive the sizes needed, terminating NULs included;
// on success they receive the lengths written, without them. A SID of no local user gives
// ERROR_NONE_MAPPED.
BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                              LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse);

// The impersonation token of a thread (only the calling thread, through GetCurrentThread);
// ERROR_NO_TOKEN while the thread runs as its process.
BOOL WINAPI OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle);
// A new token of the same user; the source needs TOKEN_DUPLICATE.
BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                             PHANDLE phNewToken);
// The calling thread acts as the token's user until RevertToSelf: OpenThreadToken answers that
// user and processes the thread starts with CreateProcessAsUserW run as it. File access is not
// changed (a thread of a Linux process cannot take another user's rights alone).
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken);
BOOL WINAPI RevertToSelf(void);

// Extension of the substitute: a token of the local user with that login name (the spooler
// names the owner of a job so). ERROR_NONE_MAPPED for an unknown name.
BOOL WINAPI W32OpenUserToken(LPCWSTR pUserName, DWORD DesiredAccess, PHANDLE TokenHandle);

W32_END_DECLS
