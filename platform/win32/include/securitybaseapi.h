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
#define ERROR_UNKNOWN_REVISION 1305L
#define ERROR_INVALID_SID 1337L
#define ERROR_INVALID_ACL 1336L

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

// Security identifiers and discretionary access lists in their binary Windows forms: a SID is
// revision, sub-authority count, 6-byte authority, 32-bit sub-authorities; an ACL is its 8-byte
// header followed by ACEs (header, access mask, SID). The local accounts' SIDs are described
// above; the well-known ones here: Everyone S-1-1-0, Local System S-1-5-18, Administrators
// S-1-5-32-544 (root belongs to the last two).
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_RID 0x00000000u
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012u
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u
#define SECURITY_MAX_SID_SIZE 68

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;  // the header and every ACE
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;
static_assert(sizeof(ACL) == 8, "ACL header");
#define ACL_REVISION 2

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER, *PACE_HEADER;
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
#define INHERIT_ONLY_ACE 0x8

// ACCESS_ALLOWED_ACE and ACCESS_DENIED_ACE: the SID starts at SidStart.
typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12, "ACE with the first SID word");

// An absolute security descriptor: the caller's memory, pointing at the caller's SIDs and ACLs.
typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008

#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define GENERIC_ALL 0x10000000u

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

// A new SID of the authority and nSubAuthorityCount (1 to 8) sub-authorities, freed with FreeSid.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                                     DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
PVOID WINAPI FreeSid(PSID pSid);
BOOL WINAPI IsValidSid(PSID pSid);
DWORD WINAPI GetLengthSid(PSID pSid);
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);

// An empty absolute descriptor (no owner, no DACL) in the caller's SECURITY_DESCRIPTOR_MIN_LENGTH
// bytes; ERROR_UNKNOWN_REVISION for another revision.
BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
// Sets or clears the descriptor's DACL (kept by pointer). A present null DACL grants everyone all.
BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted);
BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted);

W32_END_DECLS

/* ---- Privileges ------------------------------------------------------------------------------ */

// Privileges are the process's: enabling one through any handle of its token enables it for the
// whole process. A privilege is held when Linux grants what it stands for:
// "SeLockMemoryPrivilege" (lock pages in memory) when the process may lock memory
// (CAP_IPC_LOCK, or a locked-memory limit above 0). No other privilege is known here.
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_LOCK_MEMORY_NAME "SeLockMemoryPrivilege"
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES, *PLUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

W32_BEGIN_DECLS

// The identifier of a privilege by its name, compared without case (ERROR_NO_SUCH_PRIVILEGE for
// a name not known). Only the local system (lpSystemName null or empty): ERROR_NOT_SUPPORTED.
BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// The privilege's name as a person reads it ("Lock pages in memory"). A buffer too small gives
// ERROR_INSUFFICIENT_BUFFER with the size needed, terminator included, in *cchDisplayName; on
// success *cchDisplayName is the length without it. *lpLanguageId is US English.
BOOL WINAPI LookupPrivilegeDisplayNameA(LPCSTR lpSystemName, LPCSTR lpName, LPSTR lpDisplayName,
                                        LPDWORD cchDisplayName, LPDWORD lpLanguageId);
// Enables (SE_PRIVILEGE_ENABLED) or disables (0) each privilege of NewState, or disables all.
// The token needs TOKEN_ADJUST_PRIVILEGES. TRUE whenever the request could be read; the last
// error then tells ERROR_SUCCESS, or ERROR_NOT_ALL_ASSIGNED when one asked for is not held (or
// not known) and so stays off. PreviousState, when given, receives the earlier state of each
// entry (BufferLength too small: ERROR_INSUFFICIENT_BUFFER, nothing changed, *ReturnLength the
// size needed).
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

W32_END_DECLS
