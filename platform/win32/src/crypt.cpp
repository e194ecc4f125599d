// The cryptographic provider as the driver's password protection uses it: verify-only
// contexts, MD5 hashes (OpenSSL) and RC4 session keys derived from them (our own RC4, since
// OpenSSL 3 keeps RC4 only in its legacy provider). Contexts, hashes and keys are objects of the
// handle table, so a stale or foreign handle is refused rather than followed.
#include "wincrypt.h"

#include "internal.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kMD5Size = 16;
constexpr DWORD kDefaultKeyBits = 40;
// A 40-bit key of the base provider carries this many zero salt bytes unless CRYPT_NO_SALT.
constexpr DWORD kDefaultSaltBytes = 11;

class CryptProvider : public w32::Object {};

class CryptHash : public w32::Object {
public:
    CryptHash() : ctx(EVP_MD_CTX_new()) {}
    ~CryptHash() override { EVP_MD_CTX_free(ctx); }

    // Finishes the digest once; later calls answer the same value.
    bool Finish() {
        if (finished)
            return true;
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx, value.data(), &size) != 1 || size != kMD5Size)
            return false;
        finished = true;
        return true;
    }

    std::mutex lock;
    EVP_MD_CTX* ctx;
    bool finished = false;
    std::array<BYTE, kMD5Size> value{};
};

// RC4 state over a key of 1 to 256 bytes.
class RC4 {
public:
    void Reset(const std::vector<BYTE>& key) {
        for (int n = 0; n < 256; ++n)
            s[n] = static_cast<BYTE>(n);
        BYTE j = 0;
        for (int n = 0; n < 256; ++n) {
            j = static_cast<BYTE>(j + s[n] + key[n % key.size()]);
            std::swap(s[n], s[j]);
        }
        i = 0;
        k = 0;
    }
    void Apply(BYTE* data, DWORD length) {
        for (DWORD n = 0; n < length; ++n) {
            i = static_cast<BYTE>(i + 1);
            k = static_cast<BYTE>(k + s[i]);
            std::swap(s[i], s[k]);
            data[n] ^= s[static_cast<BYTE>(s[i] + s[k])];
        }
    }

private:
    std::array<BYTE, 256> s{};
    BYTE i = 0;
    BYTE k = 0;
};

class CryptKey : public w32::Object {
public:
    explicit CryptKey(std::vector<BYTE> bytes) : material(std::move(bytes)) { stream.Reset(material); }
    ~CryptKey() override { std::memset(material.data(), 0, material.size()); }

    // Runs the key stream over the data; a final call leaves the stream at its start again.
    void Apply(BYTE* data, DWORD length, bool final) {
        std::lock_guard<std::mutex> guard(lock);
        stream.Apply(data, length);
        if (final)
            stream.Reset(material);
    }

private:
    std::mutex lock;
    std::vector<BYTE> material;
    RC4 stream;
};

template <class T>
std::shared_ptr<T> Lookup(ULONG_PTR handle) {
    if (handle == 0)
        return nullptr;
    return w32::LookupHandleAs<T>(reinterpret_cast<HANDLE>(handle));
}

ULONG_PTR Publish(std::shared_ptr<w32::Object> object) {
    return reinterpret_cast<ULONG_PTR>(w32::NewHandle(std::move(object)));
}

template <class T>
BOOL Destroy(ULONG_PTR handle, DWORD error) {
    if (!Lookup<T>(handle)) {
        ::SetLastError(error);
        return FALSE;
    }
    w32::ReleaseHandle(reinterpret_cast<HANDLE>(handle));
    return TRUE;
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* provider, const WCHAR* container, const WCHAR* providerName,
                                 DWORD providerType, DWORD flags) {
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (providerType != PROV_RSA_FULL)
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    if (providerName && std::u16string_view(providerName) != std::u16string_view(MS_DEF_PROV_W))
        return Fail(NTE_PROV_TYPE_NOT_DEF);
    // Key containers are not kept: only verify contexts exist, which need none.
    if (flags != CRYPT_VERIFYCONTEXT || (container && *container))
        return Fail(NTE_BAD_FLAGS);
    *provider = Publish(std::make_shared<CryptProvider>());
    return TRUE;
}

BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    return Destroy<CryptProvider>(provider, NTE_BAD_UID);
}

BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
    if (!hash)
        return Fail(ERROR_INVALID_PARAMETER);
    *hash = 0;
    if (!Lookup<CryptProvider>(provider))
        return Fail(NTE_BAD_UID);
    if (algorithm != CALG_MD5)
        return Fail(NTE_BAD_ALGID);
    if (key != 0)
        return Fail(NTE_BAD_KEY);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    auto object = std::make_shared<CryptHash>();
    if (!object->ctx || EVP_DigestInit_ex(object->ctx, EVP_md5(), nullptr) != 1)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *hash = Publish(object);
    return TRUE;
}

BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    auto object = Lookup<CryptHash>(hash);
    if (!object)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!data && length != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(object->lock);
    if (object->finished)
        return Fail(NTE_BAD_HASH_STATE);
    if (length != 0 && EVP_DigestUpdate(object->ctx, data, length) != 1)
        return Fail(NTE_BAD_HASH);
    return TRUE;
}

BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash) {
    return Destroy<CryptHash>(hash, NTE_BAD_HASH);
}

BOOL WINAPI CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH baseData, DWORD flags, HCRYPTKEY* key) {
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    if (!Lookup<CryptProvider>(provider))
        return Fail(NTE_BAD_UID);
    if (algorithm != CALG_RC4)
        return Fail(NTE_BAD_ALGID);
    auto hash = Lookup<CryptHash>(baseData);
    if (!hash)
        return Fail(NTE_BAD_HASH);
    if ((flags & 0xFFFFu) & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT))
        return Fail(NTE_BAD_FLAGS);
    DWORD bits = flags >> 16;
    if (bits == 0)
        bits = kDefaultKeyBits;
    if (bits < kDefaultKeyBits || bits > kMD5Size * 8 || bits % 8 != 0)
        return Fail(NTE_BAD_FLAGS);

    std::vector<BYTE> material;
    {
        std::lock_guard<std::mutex> guard(hash->lock);
        if (!hash->Finish())
            return Fail(NTE_BAD_HASH);
        material.assign(hash->value.begin(), hash->value.begin() + bits / 8);
    }
    if (bits == kDefaultKeyBits && !(flags & CRYPT_NO_SALT))
        material.resize(material.size() + kDefaultSaltBytes, 0);
    *key = Publish(std::make_shared<CryptKey>(std::move(material)));
    return TRUE;
}

BOOL WINAPI CryptDestroyKey(HCRYPTKEY key) {
    return Destroy<CryptKey>(key, NTE_BAD_KEY);
}

BOOL WINAPI CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength,
                         DWORD bufferLength) {
    auto object = Lookup<CryptKey>(key);
    if (!object)
        return Fail(NTE_BAD_KEY);
    if (hash != 0)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!dataLength)
        return Fail(ERROR_INVALID_PARAMETER);
    // A stream cipher's output is as long as its input.
    if (!data)
        return TRUE;
    if (bufferLength < *dataLength)
        return Fail(ERROR_MORE_DATA);
    object->Apply(data, *dataLength, final != FALSE);
    return TRUE;
}

BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataLength) {
    auto object = Lookup<CryptKey>(key);
    if (!object)
        return Fail(NTE_BAD_KEY);
    if (hash != 0)
        return Fail(NTE_BAD_HASH);
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    if (!dataLength || (!data && *dataLength != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    object->Apply(data, *dataLength, final != FALSE);
    return TRUE;
}

}  // extern "C"
