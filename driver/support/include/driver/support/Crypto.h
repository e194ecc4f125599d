// Password protection of setting values: an RC4 key derived from one key text shared by every
// driver plug-in, the hexadecimal form of encrypted values, and the checksum of a settings blob.
#pragma once

#include "win32.h"

#include <cstddef>
#include <cstdint>

// Where the key text lives: HKEY_LOCAL_MACHINE, this sub key, this REG_SZ value. When the value
// is missing or empty the built-in default is used, which is the text every stored password of
// earlier installations was encrypted with; changing the value makes those unreadable.
#define CRYPTO_KEY_TEXT_SUBKEY u"Software\\NOX\\QMX_Printing"
#define CRYPTO_KEY_TEXT_VALUE u"PasswordKeyText"
#define CRYPTO_DEFAULT_KEY_TEXT u"5F0B7A2E-91D4-4c3a-A6E8-0B2C7D94F1E3"

// A 40-bit RC4 key made from the MD5 hash of the key text (its UTF-16LE units without the
// terminator). Encrypted values are upper-case hexadecimal text of the encrypted UTF-16LE text
// including its terminator, so a text of n characters gives 4 * (n + 1) hex digits. Every call
// encrypts one final block from the key's initial state: equal texts give equal values.
//
// Made on the stack for one operation: construct, Init, one Encrypt or Decrypt, destroy.
class Crypto {
public:
    Crypto() = default;
    virtual ~Crypto();

    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    // Makes the key; non-zero on success. The argument is not read: the key text is always the
    // configured one (see CRYPTO_KEY_TEXT_VALUE). On failure no handle is kept.
    BOOL Init(const WCHAR* keyText);

    // The encrypted value of text as a new[] hex text (caller frees); null without a key or text,
    // or on any failure.
    WCHAR* Encrypt(const WCHAR* text) const;

    // The decrypted bytes of a hex text in a new[] buffer (caller frees) followed by at least two
    // zero bytes, so that it reads as the wide text that was encrypted; null without a key or
    // text, or on failure. An odd last digit is ignored.
    BYTE* Decrypt(const WCHAR* hex) const;

    // The key text that Init uses: the registry value, or the default.
    static WCHAR* GetKeyText();

private:
    void Release();

    HCRYPTPROV m_provider = 0;
    HCRYPTKEY m_key = 0;
    HCRYPTHASH m_hash = 0;
};

// Writes each byte as two upper-case hex digits, high nibble first, without a terminator.
// Without output answers 2 * count; else 0 when count is 0 or room (in characters) is below
// 2 * count, otherwise 2 * count.
DWORD BytesToHex(const BYTE* bytes, DWORD count, WCHAR* output, DWORD room);

// The checksum that guards a settings blob: value = (value * 9) XOR byte over every byte,
// in unsigned 32-bit arithmetic, starting from 0.
uint32_t BlobChecksum(const BYTE* bytes, size_t count);
