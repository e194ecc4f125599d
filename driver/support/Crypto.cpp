/*
 * Turns UTF-16 text into hexadecimal ciphertext and back, using a key derived from text in the
 * registry. Init must succeed first: it fetches the key text, hashes it with MD5 and derives an
 * RC4 key, without which Encrypt and Decrypt give null. Encrypt sends its bytes through
 * BytesToHex, and Decrypt recovers them with HexToBytes. Buffers returned by either come from
 * new[] and belong to the caller. BlobChecksum stands apart and needs no key.
 */
#include "driver/support/Crypto.h"

#include "driver/support/FormatString.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// 40-bit key length in the upper half; the lower half leaves out CRYPT_NO_SALT on purpose, so
// the key is the one earlier installations made (five hash bytes and eleven zero salt bytes).
constexpr DWORD kDeriveFlags = 0x00280000;

// The longest key text taken from the registry; anything longer is not a key text.
constexpr DWORD kMaxKeyTextBytes = 1024;

// Writes the low byte first whatever the host's byte order, so 0x20AC gives AC 20. The terminator
// goes in only when units counts it: Encrypt does, Init does not.
std::vector<BYTE> Utf16LEBytes(const WCHAR* text, size_t units) {
    std::vector<BYTE> bytes(units * 2);
    for (size_t n = 0; n < units; ++n) {
        bytes[2 * n] = static_cast<BYTE>(text[n] & 0xFF);
        bytes[2 * n + 1] = static_cast<BYTE>(text[n] >> 8);
    }
    return bytes;
}

WCHAR* CopyText(const std::u16string& text) {
    WCHAR* copy = new (std::nothrow) WCHAR[text.size() + 1];
    if (copy) {
        std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
        copy[text.size()] = 0;
    }
    return copy;
}

}  // namespace

Crypto::~Crypto() {
    Release();
}

void Crypto::Release() {
    if (m_hash)
        CryptDestroyHash(m_hash);
    if (m_provider)
        CryptReleaseContext(m_provider, 0);
    if (m_key)
        CryptDestroyKey(m_key);
    // Zeroed handles make a repeated call harmless, as when the destructor runs after a failed
    // Init.
    m_hash = 0;
    m_provider = 0;
    m_key = 0;
}

// A missing key, a wrong type, a size out of range or an empty text all lead to the default text,
// so null means only that the copy could not be allocated.
WCHAR* Crypto::GetKeyText() {
    // Read without the registry mutex: this runs inside key construction, which the settings
    // model does under its own lock, and a single value read needs no serialising.
    std::u16string text;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CRYPTO_KEY_TEXT_SUBKEY, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = 0;
        // The first query only measures, so type and size are checked before anything is
        // allocated.
        if (RegQueryValueExW(key, CRYPTO_KEY_TEXT_VALUE, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == REG_SZ && size >= sizeof(WCHAR) && size <= kMaxKeyTextBytes) {
            std::vector<BYTE> data(size);
            if (RegQueryValueExW(key, CRYPTO_KEY_TEXT_VALUE, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
                // A registry string may lack its terminator, so the loop ends at the first zero
                // unit or at the end of the data. An odd last byte is dropped: a size of 5 reads
                // the pairs at 0 and 2.
                for (DWORD n = 0; n + 1 < size; n += 2) {
                    const WCHAR unit = static_cast<WCHAR>(data[n] | (data[n + 1] << 8));
                    if (unit == 0)
                        break;
                    text.push_back(unit);
                }
            }
        }
        RegCloseKey(key);
    }
    if (text.empty())
        text = CRYPTO_DEFAULT_KEY_TEXT;
    return CopyText(text);
}

// The argument is ignored. The old key goes first, so a failed Init leaves no key even where there
// was one.
BOOL Crypto::Init(const WCHAR* /*keyText*/) {
    Release();
    WCHAR* keyText = GetKeyText();
    if (!keyText)
        return FALSE;
    // The terminator stays out of the hash: "AB" gives 41 00 42 00. Hashing it too would change
    // the key and make existing ciphertext unreadable.
    const std::vector<BYTE> material = Utf16LEBytes(keyText, std::char_traits<WCHAR>::length(keyText));
    delete[] keyText;

    // The chain stops at the first failure, and Release then frees whatever was made up to there.
    const bool made = CryptAcquireContextW(&m_provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
                      CryptCreateHash(m_provider, CALG_MD5, 0, 0, &m_hash) &&
                      CryptHashData(m_hash, material.data(), static_cast<DWORD>(material.size()), 0) &&
                      CryptDeriveKey(m_provider, CALG_RC4, m_hash, kDeriveFlags, &m_key);
    if (!made) {
        Release();
        return FALSE;
    }
    return TRUE;
}

WCHAR* Crypto::Encrypt(const WCHAR* text) const {
    if (!m_key || !text)
        return nullptr;
    // The terminator is encrypted with the text, so "AB" becomes 6 bytes and, with RC4, 12 digits.
    const size_t units = std::char_traits<WCHAR>::length(text) + 1;
    // Keeps the byte size and its double, the digit count, within a DWORD.
    if (units * 2 > 0x7FFFFFFF / 2)
        return nullptr;
    const std::vector<BYTE> plain = Utf16LEBytes(text, units);
    const DWORD plainSize = static_cast<DWORD>(plain.size());

    DWORD size = plainSize;
    if (!CryptEncrypt(m_key, 0, TRUE, 0, nullptr, &size, 0) && GetLastError() != ERROR_MORE_DATA)
        return nullptr;
    // Never less than the plain text, which is copied in before being encrypted in place.
    const DWORD room = size > plainSize ? size : plainSize;
    std::vector<BYTE> data(room, 0);
    std::memcpy(data.data(), plain.data(), plainSize);
    DWORD length = plainSize;
    if (!CryptEncrypt(m_key, 0, TRUE, 0, data.data(), &length, room) || length > room)
        return nullptr;

    WCHAR* hex = new (std::nothrow) WCHAR[2 * static_cast<size_t>(length) + 1];
    if (!hex)
        return nullptr;
    BytesToHex(data.data(), length, hex, 2 * length);
    hex[2 * static_cast<size_t>(length)] = 0;
    return hex;
}

// The decrypted length is not reported; the caller finds the end by the zero unit behind the data.
BYTE* Crypto::Decrypt(const WCHAR* hex) const {
    if (!m_key || !hex)
        return nullptr;
    const DWORD count = HexToBytes(hex, nullptr, 0);
    // Rounds to an even size with at least two zero bytes spare: a count of 6 gives 8, and so does
    // 5.
    const size_t size = (static_cast<size_t>(count) + 3) & ~static_cast<size_t>(1);
    BYTE* buffer = new (std::nothrow) BYTE[size];
    if (!buffer)
        return nullptr;
    std::memset(buffer, 0, size);
    HexToBytes(hex, buffer, count);
    DWORD length = count;
    if (!CryptDecrypt(m_key, 0, TRUE, 0, buffer, &length) || length > count) {
        delete[] buffer;
        return nullptr;
    }
    std::memset(buffer + length, 0, size - length);
    return buffer;
}

// With a null output it only measures. Room counts units, and no terminator is written, so Encrypt
// adds its own.
DWORD BytesToHex(const BYTE* bytes, DWORD count, WCHAR* output, DWORD room) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Held in 64 bits so that doubling a large count cannot wrap and pass the room check.
    const uint64_t needed = 2 * static_cast<uint64_t>(count);
    if (!output)
        return static_cast<DWORD>(needed);
    if (count == 0 || !bytes || room < needed)
        return 0;
    for (DWORD n = 0; n < count; ++n) {
        output[2 * n] = static_cast<WCHAR>(kDigits[bytes[n] >> 4]);
        output[2 * n + 1] = static_cast<WCHAR>(kDigits[bytes[n] & 0x0F]);
    }
    return static_cast<DWORD>(needed);
}

uint32_t BlobChecksum(const BYTE* bytes, size_t count) {
    uint32_t value = 0;
    if (!bytes)
        return value;
    // The order of the bytes matters: 01 02 gives 9 ^ 2 = 11, while 02 01 gives 18 ^ 1 = 19.
    // Overflow wraps modulo 2^32.
    for (size_t n = 0; n < count; ++n)
        value = (value * 9u) ^ static_cast<uint32_t>(bytes[n]);
    return value;
}
