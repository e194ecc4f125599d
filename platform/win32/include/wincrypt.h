// Cryptographic service calls: a verify-only context with MD5 hashes and RC4 keys derived from
// them, as the driver's password protection uses them. Nothing else of the provider exists here.
#pragma once

#include "w32types.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef UINT ALG_ID;

// Provider type and name.
#define PROV_RSA_FULL 1
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"

// CryptAcquireContextW flags: only verify contexts (no key container) are offered.
#define CRYPT_VERIFYCONTEXT 0xF0000000u

// Algorithms.
#define CALG_MD5 0x00008003u
#define CALG_RC4 0x00006801u

// CryptDeriveKey flags; the upper 16 bits of the flags hold the key length in bits
// (0 means the provider's default of 40 bits).
#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_NO_SALT 0x00000010u

// Error numbers of these calls.
#define NTE_BAD_ALGID ((DWORD)0x80090008u)
#define NTE_BAD_FLAGS ((DWORD)0x80090009u)
#define NTE_BAD_KEY ((DWORD)0x80090003u)
#define NTE_BAD_HASH ((DWORD)0x80090002u)
#define NTE_BAD_UID ((DWORD)0x80090001u)
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000Cu)
#define NTE_PROV_TYPE_NOT_DEF ((DWORD)0x80090017u)

W32_BEGIN_DECLS

// Opens a context of the base provider (name null or MS_DEF_PROV_W, type PROV_RSA_FULL,
// container null, flags CRYPT_VERIFYCONTEXT).
BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName,
                          DWORD providerType, DWORD flags);
BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// An MD5 hash object (CALG_MD5, no key, flags 0).
BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash);

// An RC4 key (CALG_RC4) derived from the hash's value: its first length/8 bytes; a 40-bit key
// is followed by 11 zero salt bytes (a 16-byte RC4 key) unless CRYPT_NO_SALT is given.
// Finishes the hash: it takes no more data afterwards.
BOOL WINAPI CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key);
BOOL WINAPI CryptDestroyKey(HCRYPTKEY key);

// RC4 in place. After every call with final set the key stream restarts from the key, so each
// final call stands alone; without final the stream goes on from where the last call stopped.
// A null data pointer asks for the output size, which for a stream cipher is the input's; a
// room (bufferLength) below the data length fails with ERROR_MORE_DATA and the needed size.
// hash must be 0 and flags 0.
BOOL WINAPI CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
                  DWORD bufferLength);
BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength);

W32_END_DECLS
