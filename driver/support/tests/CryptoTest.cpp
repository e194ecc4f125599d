// Password protection: known encrypted values, round trips, the configurable key text, the hex
// form and the blob checksum.
//
// The expected values were computed apart from this code: RC4 whose key is the first five bytes
// of the MD5 value of the key text's UTF-16LE units followed by eleven zero bytes, run over the
// UTF-16LE text with its terminator.
#include "driver/support/Crypto.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::u16string Encrypted(const char16_t* text) {
    Crypto crypto;
    EXPECT_TRUE(crypto.Init(nullptr));
    std::unique_ptr<WCHAR[]> hex(crypto.Encrypt(text));
    return hex ? std::u16string(hex.get()) : u"<null>";
}

void SetKeyText(const char16_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, CRYPTO_KEY_TEXT_SUBKEY, &key), ERROR_SUCCESS);
    const std::u16string value(text);
    ASSERT_EQ(RegSetValueExW(key, CRYPTO_KEY_TEXT_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void RemoveKeyText() {
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, CRYPTO_KEY_TEXT_SUBKEY), ERROR_SUCCESS);
}

TEST(Crypto, KnownValuesOfTheDefaultKey) {
    struct {
        const char16_t* text;
        const char16_t* hex;
    } cases[] = {
        {u"", u"1F8F"},
        {u"abc", u"7E8F1E121228D691"},
        {u"p@ss", u"6F8F3C120228A5912A73"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encrypted(c.text), c.hex);
        // Each call starts from the key's initial state.
        EXPECT_EQ(Encrypted(c.text), c.hex);
    }
}

TEST(Crypto, DecryptGivesTheTextWithZeroBytesBehind) {
    for (const char16_t* text : {u"", u"abc", u"Pässwörd €"}) {
        Crypto crypto;
        ASSERT_TRUE(crypto.Init(u"ignored"));
        std::unique_ptr<WCHAR[]> hex(crypto.Encrypt(text));
        ASSERT_TRUE(hex);
        const size_t units = std::u16string(text).size();
        ASSERT_EQ(std::u16string(hex.get()).size(), 4 * (units + 1));

        std::unique_ptr<BYTE[]> plain(crypto.Decrypt(hex.get()));
        ASSERT_TRUE(plain);
        std::u16string back;
        for (size_t i = 0; i < units + 1; ++i)
            back.push_back(WCHAR(plain[2 * i] | (plain[2 * i + 1] << 8)));
        EXPECT_EQ(back, std::u16string(text) + u'\0');
        // At least two zero bytes follow the terminator's.
        EXPECT_EQ(plain[2 * units + 2], 0);
        EXPECT_EQ(plain[2 * units + 3], 0);
    }

    // An odd last digit is left over.
    Crypto crypto;
    ASSERT_TRUE(crypto.Init(nullptr));
    std::unique_ptr<BYTE[]> plain(crypto.Decrypt(u"7E8F1E121228D6917"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(plain.get())), u"abc");
}

TEST(Crypto, NothingWithoutKeyOrText) {
    Crypto crypto;
    EXPECT_EQ(crypto.Encrypt(u"abc"), nullptr);
    EXPECT_EQ(crypto.Decrypt(u"1F8F"), nullptr);
    ASSERT_TRUE(crypto.Init(nullptr));
    EXPECT_EQ(crypto.Encrypt(nullptr), nullptr);
    EXPECT_EQ(crypto.Decrypt(nullptr), nullptr);
    // Init may be repeated; the handles of the first are given back.
    ASSERT_TRUE(crypto.Init(nullptr));
    std::unique_ptr<WCHAR[]> hex(crypto.Encrypt(u"abc"));
    EXPECT_EQ(std::u16string(hex.get()), u"7E8F1E121228D691");
}

// The key text is a machine setting; without it the built-in text is used.
TEST(Crypto, KeyTextComesFromTheRegistry) {
    std::unique_ptr<WCHAR[]> text(Crypto::GetKeyText());
    EXPECT_EQ(std::u16string(text.get()), CRYPTO_DEFAULT_KEY_TEXT);

    SetKeyText(u"another key");
    text.reset(Crypto::GetKeyText());
    EXPECT_EQ(std::u16string(text.get()), u"another key");
    EXPECT_EQ(Encrypted(u"abc"), u"CED229DB38B033A7");
    {
        Crypto crypto;
        ASSERT_TRUE(crypto.Init(nullptr));
        std::unique_ptr<BYTE[]> plain(crypto.Decrypt(u"CED229DB38B033A7"));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(plain.get())), u"abc");
    }

    SetKeyText(u"");
    EXPECT_EQ(Encrypted(u"abc"), u"7E8F1E121228D691");
    RemoveKeyText();
    EXPECT_EQ(Encrypted(u"abc"), u"7E8F1E121228D691");
}

TEST(Crypto, BytesToHex) {
    const BYTE bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    WCHAR out[9] = {};
    EXPECT_EQ(BytesToHex(bytes, 4, nullptr, 0), 8u);
    EXPECT_EQ(BytesToHex(bytes, 4, out, 7), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(BytesToHex(bytes, 0, out, 8), 0u);
    EXPECT_EQ(BytesToHex(bytes, 4, out, 8), 8u);
    EXPECT_EQ(std::u16string(out), u"009FA0FF");
}

TEST(Crypto, BlobChecksum) {
    const std::vector<BYTE> ones(12, 0xFF);
    const std::string fox = "The quick brown fox";
    struct {
        std::vector<BYTE> bytes;
        uint32_t sum;
    } cases[] = {
        {{}, 0},
        {{0x01, 0x02}, 11},
        {{0x80}, 128},  // not sign-extended
        {ones, 3099034544u},  // wraps around
        {std::vector<BYTE>(fox.begin(), fox.end()), 2859190571u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlobChecksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size();
    EXPECT_EQ(BlobChecksum(nullptr, 0), 0u);
}

}  // namespace
