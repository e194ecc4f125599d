// Fixtures of the setting key tests: a PPD soup with slot helpers, key definitions made from
// keyword and option texts, and a key class that counts its live objects.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/Soup.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <new>
#include <string>

namespace keytest {

// A key class with only the base behaviour, counting how many of its objects are alive.
class CountedKey : public CKeyBaseSetting {
public:
    CountedKey(SoupSlotID key, SoupSlotID value) : CKeyBaseSetting(key, value) { ++s_live; }
    CountedKey(const CountedKey& other) : CKeyBaseSetting(other) { ++s_live; }
    ~CountedKey() override { --s_live; }
    CKeySetting* Clone() const override { return new CountedKey(*this); }

    static inline int s_live = 0;
};

// A key whose clones cannot be allocated.
class UnclonableKey : public CKeyBaseSetting {
public:
    using CKeyBaseSetting::CKeyBaseSetting;
    CKeySetting* Clone() const override { throw std::bad_alloc(); }
};

// A soup and the key definitions over it.
class KeyFixture : public ::testing::Test {
protected:
    SoupSlotID S(const char16_t* text) { return soup.FindOrAdd(text); }
    std::u16string Text(SoupSlotID slot) {
        const WCHAR* text = soup.GetString(slot);
        return text ? std::u16string(text) : std::u16string(u"<none>");
    }

    // Defines a key with its options; each option's translation is its text with a "T:" prefix,
    // its invocation the text with an "I:" prefix and its flag text the given flag list (or none).
    void Define(const char16_t* keyword, std::initializer_list<const char16_t*> options,
                const char16_t* keyFlags = nullptr, const char16_t* optionFlags = nullptr) {
        const SoupSlotID key = S(keyword);
        definitions.SetKeyData(key, CKeyData(key, S((u"T:" + std::u16string(keyword)).c_str()),
                                             keyFlags ? S(keyFlags) : SoupSlotID()));
        for (const char16_t* option : options) {
            const std::u16string name(option);
            definitions.AddOption(key, COptData(new CKeyOldSetting(key, S(option)), S((u"T:" + name).c_str()),
                                                S((u"I:" + name).c_str()),
                                                optionFlags ? S(optionFlags) : SoupSlotID()));
        }
    }

    CStrSoupTmplt<LessSensitive> soup;
    KeyDefinitions definitions;
};

}  // namespace keytest
