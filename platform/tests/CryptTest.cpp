// The cryptographic provider: MD5 hashes and RC4 keys derived from them, checked against
// published vectors (RFC 1321 for MD5, RFC 6229 for RC4) through a reference RC4 of the test's own.
#include "tests/support/Hex.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using TestSupport::BytesFromHex;

// A plain RC4 written from its definition, independent of the code under test.
Bytes ReferenceRC4(const Bytes& key, Bytes data) {
    BYTE s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = BYTE(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    for (size_t n = 0, i = 0, j = 0; n < data.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 255];
    }
    return data;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A verify context with one MD5 hash of data and the RC4 key derived with flags.
struct Session {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY key = 0;

    Session(const std::string& data, DWORD flags) {
        EXPECT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        EXPECT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()), 0));
        EXPECT_TRUE(CryptDeriveKey(provider, CALG_RC4, hash, flags, &key));
    }
    ~Session() {
        EXPECT_TRUE(CryptDestroyHash(hash));
        EXPECT_TRUE(CryptDestroyKey(key));
        EXPECT_TRUE(CryptReleaseContext(provider, 0));
    }

    Bytes Encrypt(Bytes data, BOOL final = TRUE) {
        DWORD length = DWORD(data.size());
        EXPECT_TRUE(CryptEncrypt(key, 0, final, 0, data.data(), &length, DWORD(data.size())));
        EXPECT_EQ(length, data.size());
        return data;
    }
};

}  // namespace

TEST(Crypt, ReferenceRC4MatchesPublishedVectors) {
    // RFC 6229, first 32 bytes of the key stream for a 40-bit and a 128-bit key.
    EXPECT_EQ(ReferenceRC4(BytesFromHex("0102030405"), Bytes(32)),
              BytesFromHex("b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"));
    EXPECT_EQ(ReferenceRC4(BytesFromHex("0102030405060708090a0b0c0d0e0f10"), Bytes(32)),
              BytesFromHex("9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"));
}

// The key is the first bytes of the MD5 value; a 40-bit key carries eleven zero salt bytes
// unless CRYPT_NO_SALT is given.
TEST(Crypt, DerivedKeysFollowTheHashAndSaltRules) {
    struct {
        const char* data;
        const char* md5;  // RFC 1321 test suite
    } hashes[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    const Bytes plain = BytesFromHex("000102030405060708090a0b0c0d0e0f1011");
    for (const auto& h : hashes) {
        const Bytes md5 = BytesFromHex(h.md5);
        const Bytes first5(md5.begin(), md5.begin() + 5);
        struct {
            DWORD flags;
            Bytes key;
        } keys[] = {
            {0x00280000, Cat(first5, Bytes(11))},
            {0, Cat(first5, Bytes(11))},  // the default length is 40 bits
            {0x00280000 | CRYPT_NO_SALT, first5},
            {0x00800000, md5},
            {0x00380000, Bytes(md5.begin(), md5.begin() + 7)},
        };
        for (const auto& k : keys) {
            Session session(h.data, k.flags);
            EXPECT_EQ(session.Encrypt(plain), ReferenceRC4(k.key, plain)) << h.data << " " << std::hex << k.flags;
        }
    }
}

// Each final call restarts the key stream; calls without final continue it.
TEST(Crypt, FinalCallsRestartTheStreamAndDecryptInverts) {
    Session session("abc", 0x00280000);
    const Bytes key = Cat(BytesFromHex("900150983c"), Bytes(11));
    const Bytes plain = BytesFromHex("61006200630000000102");
    const Bytes once = session.Encrypt(plain);
    EXPECT_EQ(session.Encrypt(plain), once);

    const Bytes whole = ReferenceRC4(key, Cat(plain, plain));
    const Bytes head = session.Encrypt(plain, FALSE);
    const Bytes tail = session.Encrypt(plain, TRUE);
    EXPECT_EQ(Cat(head, tail), whole);

    Bytes data = once;
    DWORD length = DWORD(data.size());
    ASSERT_TRUE(CryptDecrypt(session.key, 0, TRUE, 0, data.data(), &length));
    EXPECT_EQ(data, plain);
}

TEST(Crypt, SizeQueriesAndShortRoom) {
    Session session("abc", 0x00280000);
    DWORD length = 10;
    EXPECT_TRUE(CryptEncrypt(session.key, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 10u);

    Bytes data(10, 0x55);
    length = 10;
    SetLastError(0);
    EXPECT_FALSE(CryptEncrypt(session.key, 0, TRUE, 0, data.data(), &length, 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(data, Bytes(10, 0x55));
}

// Wrong handles, algorithms and states are refused with an error, never followed.
TEST(Crypt, RefusesWhatItDoesNotOffer) {
    HCRYPTPROV provider = 0;
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, MS_DEF_PROV_W, 24, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, u"Other Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_FALSE(CryptAcquireContextW(&provider, u"container", MS_DEF_PROV_W, PROV_RSA_FULL, 0));
    EXPECT_EQ(provider, 0u);
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_RC4, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_ALGID));
    ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));

    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_MD5, hash, 0, &key));
    EXPECT_FALSE(CryptDeriveKey(provider, CALG_RC4, hash, 0x00880000, &key));  // longer than the hash
    EXPECT_FALSE(CryptDeriveKey(hash, CALG_RC4, hash, 0, &key));              // a hash is no context
    ASSERT_TRUE(CryptDeriveKey(provider, CALG_RC4, hash, 0, &key));
    // The hash is finished once a key was made from it.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_HASH_STATE));

    DWORD length = 0;
    EXPECT_FALSE(CryptEncrypt(hash, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));

    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    EXPECT_FALSE(CryptReleaseContext(provider, 0));
    EXPECT_FALSE(CryptDestroyKey(0));
}

// Contexts of several threads at once do not disturb each other.
TEST(Crypt, ConcurrentSessionsAgree) {
    const Bytes plain(64, 0);
    const Bytes expected = ReferenceRC4(Cat(BytesFromHex("900150983c"), Bytes(11)), plain);
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) {
                Session session("abc", 0x00280000);
                good[t] += session.Encrypt(plain) == expected;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int count : good)
        EXPECT_EQ(count, 50);
}
