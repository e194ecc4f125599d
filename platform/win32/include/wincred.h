// The Credential Manager: generic credentials (a target name, an opaque blob and a few texts),
// kept per user in a SQLite database under the machine root
// (<root>/users/<uid>/credentials.db, folder 0700, file 0600) that only its owner can open.
// A store whose folder or file belongs to someone else is refused (ERROR_ACCESS_DENIED).
// Target names compare case-insensitively and are kept as written. Only generic credentials
// are kept; credential attributes are not.
// Failures return FALSE and set the thread's last error.
#pragma once

#include "w32types.h"

#define CRED_TYPE_GENERIC 1
#define CRED_TYPE_DOMAIN_PASSWORD 2
#define CRED_TYPE_DOMAIN_CERTIFICATE 3
#define CRED_TYPE_DOMAIN_VISIBLE_PASSWORD 4
#define CRED_TYPE_GENERIC_CERTIFICATE 5
#define CRED_TYPE_DOMAIN_EXTENDED 6

// There are no logon sessions here: a session credential is kept like the others.
#define CRED_PERSIST_NONE 0
#define CRED_PERSIST_SESSION 1
#define CRED_PERSIST_LOCAL_MACHINE 2
#define CRED_PERSIST_ENTERPRISE 3

#define CRED_MAX_STRING_LENGTH 256
#define CRED_MAX_USERNAME_LENGTH 513
#define CRED_MAX_GENERIC_TARGET_NAME_LENGTH 32767
#define CRED_MAX_CREDENTIAL_BLOB_SIZE 2560

typedef struct _CREDENTIAL_ATTRIBUTEW {
    LPWSTR Keyword;
    DWORD Flags;
    DWORD ValueSize;
    LPBYTE Value;
} CREDENTIAL_ATTRIBUTEW, *PCREDENTIAL_ATTRIBUTEW;

typedef struct _CREDENTIALW {
    DWORD Flags;
    DWORD Type;
    LPWSTR TargetName;
    LPWSTR Comment;
    FILETIME LastWritten;  // set by CredWriteW
    DWORD CredentialBlobSize;
    LPBYTE CredentialBlob;
    DWORD Persist;
    DWORD AttributeCount;  // must be 0
    PCREDENTIAL_ATTRIBUTEW Attributes;
    LPWSTR TargetAlias;
    LPWSTR UserName;
} CREDENTIALW, *PCREDENTIALW;

W32_BEGIN_DECLS

// Stores the credential, replacing the one of the same type and target name. Flags must be 0
// (ERROR_INVALID_FLAGS); a type other than CRED_TYPE_GENERIC or any attribute gives
// ERROR_NOT_SUPPORTED; a missing target name, a blob over CRED_MAX_CREDENTIAL_BLOB_SIZE, an
// unknown persistence or an over-long text gives ERROR_INVALID_PARAMETER.
BOOL WINAPI CredWriteW(PCREDENTIALW Credential, DWORD Flags);

// The credential of that type and target name as one block that the caller frees with
// CredFree; ERROR_NOT_FOUND when there is none. Flags must be 0.
BOOL WINAPI CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential);

// Removes the credential; ERROR_NOT_FOUND when there is none. Flags must be 0.
BOOL WINAPI CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags);

// Frees a block returned by CredReadW; null is allowed.
VOID WINAPI CredFree(PVOID Buffer);

W32_END_DECLS
