// Definitions of keys and options, their flag lists, and the owning setting holder.
#pragma once

#include "driver/framework/KeyForest.h"
#include "driver/framework/KeySetting.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

// Flag words of a flag list (such as "UTF8" or "NoSetupTxt"), each by the slot of its word in the
// PPD soup, with its argument (empty when the item has none).
using FlagMap = std::map<SoupSlotID, std::u16string>;

// Parses a flag list: items separated by vertical bars, each a name optionally followed by a
// double-quoted argument, blanks allowed around them. Names are interned in soup. Answers false
// and empties the map when any item is malformed or cannot be interned: one bad item makes the
// whole list hold no flags.
bool ParseFlagList(CBaseSoup* soup, const WCHAR* text, FlagMap* flags);

// Owns one setting (or none). A copy holds a clone of the source's setting.
class CKeyProxy {
public:
    CKeyProxy() = default;
    // Takes ownership of setting.
    explicit CKeyProxy(CKeySetting* setting) : m_setting(setting) {}
    CKeyProxy(const CKeyProxy& other);
    CKeyProxy(CKeyProxy&& other) noexcept : m_setting(std::exchange(other.m_setting, nullptr)) {}
    CKeyProxy& operator=(const CKeyProxy& other);
    CKeyProxy& operator=(CKeyProxy&& other) noexcept;
    virtual ~CKeyProxy();

    CKeySetting* Get() const { return m_setting; }
    // Deletes the held setting and takes ownership of setting.
    void Reset(CKeySetting* setting = nullptr);
    // Gives up ownership of the held setting.
    CKeySetting* Release() { return std::exchange(m_setting, nullptr); }

protected:
    CKeySetting* m_setting = nullptr;
};

// One option of a key, kept in the key definitions in PPD order. The payload is the option key's
// setting with this option selected. The flag map is parsed from the flag-text slot the first
// time a flag is asked and never copied: a copy parses its own.
class COptData : public CKeyProxy {
public:
    COptData() = default;
    // Takes ownership of payload.
    COptData(CKeySetting* payload, SoupSlotID translation, SoupSlotID invocation, SoupSlotID flagText,
             int32_t exclusion = 0);
    COptData(const COptData& other);
    COptData(COptData&& other) noexcept;
    COptData& operator=(const COptData& other);
    COptData& operator=(COptData&& other) noexcept;
    ~COptData() override;

    // Whether the payload selects id (a missing payload counts as -1).
    virtual bool IsOption(SoupSlotID id) const;
    virtual bool IsNotOption(SoupSlotID id) const;

    SoupSlotID GetKey() const { return m_setting ? m_setting->GetKey() : SoupSlotID(); }
    SoupSlotID GetOption() const { return m_setting ? m_setting->GetOptionID() : SoupSlotID(); }
    SoupSlotID GetTranslation() const { return m_translation; }
    SoupSlotID GetInvocation() const { return m_invocation; }
    SoupSlotID GetFlagText() const { return m_flagText; }
    // Non-zero: the option may not be chosen; the constraint resolver never proposes it.
    int32_t GetExclusion() const { return m_exclusion; }
    void SetExclusion(int32_t exclusion) { m_exclusion = exclusion; }

    // Whether the option's flag list holds flag. The first question with a soup parses the list;
    // later ones use that map whatever soup they pass.
    bool HasFlag(CBaseSoup* soup, SoupSlotID flag);

private:
    SoupSlotID m_translation;
    SoupSlotID m_invocation;
    SoupSlotID m_flagText;
    int32_t m_exclusion = 0;
    std::unique_ptr<FlagMap> m_flags;
};

// The definition of one key.
class CKeyData {
public:
    CKeyData() = default;
    CKeyData(SoupSlotID key, SoupSlotID translation, SoupSlotID flagText, int32_t flagWord = 0)
        : m_key(key), m_translation(translation), m_flagText(flagText), m_flagWord(flagWord) {}
    CKeyData(const CKeyData& other);
    CKeyData& operator=(const CKeyData& other);
    virtual ~CKeyData();

    SoupSlotID GetKey() const { return m_key; }
    SoupSlotID GetTranslation() const { return m_translation; }
    SoupSlotID GetFlagText() const { return m_flagText; }
    // Set: the constraint resolver never offers candidates for this key.
    int32_t GetFlagWord() const { return m_flagWord; }
    void SetFlagWord(int32_t flagWord) { m_flagWord = flagWord; }

    // As COptData::HasFlag, over the key's own flag list.
    bool HasFlag(CBaseSoup* soup, SoupSlotID flag);

private:
    SoupSlotID m_key;
    SoupSlotID m_translation;
    SoupSlotID m_flagText;
    int32_t m_flagWord = 0;
    std::unique_ptr<FlagMap> m_flags;
};

// One element of a constraint list: the (key, option) pair it names. The extra word is always 0.
class COptConstraints : public std::pair<SoupSlotID, SoupSlotID> {
public:
    COptConstraints() = default;
    COptConstraints(SoupSlotID key, SoupSlotID option) : std::pair<SoupSlotID, SoupSlotID>(key, option) {}
    explicit COptConstraints(const std::pair<SoupSlotID, SoupSlotID>& pair) : std::pair<SoupSlotID, SoupSlotID>(pair) {}
    COptConstraints(const COptConstraints&) = default;
    COptConstraints& operator=(const COptConstraints&) = default;
    virtual ~COptConstraints() = default;

    int32_t m_word = 0;
};

// Each key's CKeyData and listed option slots.
using KeyOptionLists = KeyForest<SoupSlotID, CKeyData, SoupSlotID>;
// Keys that must change, each with its candidate options.
using ConflictSet = KeyForest<SoupSlotID, SoupSlotID, SoupSlotID>;
// (key, option) pairs mapped to the pairs they are associated with.
using AssociationTree = KeyForest<std::pair<SoupSlotID, SoupSlotID>, SoupSlotID, COptConstraints>;
