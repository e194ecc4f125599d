// Key look-up utilities: keywords and options named by text or well-known id, turned into slots
// and answered from the key definitions or a settings map. They borrow everything they point to
// and are made on the stack for one piece of work.
#pragma once

#include "driver/framework/KVCache.h"

#include <vector>

// Holds the PPD soup (null until a derived class sets it).
class CKeyUtility {
public:
    CKeyUtility() = default;
    virtual ~CKeyUtility();

    CBaseSoup* GetSoup() const { return m_soup; }

protected:
    // The text's slot, added to the soup when absent; -1 without a soup or text.
    SoupSlotID Intern(const WCHAR* text) const;

    CBaseSoup* m_soup = nullptr;
};

// Questions answered from the key definitions.
class CKeyOptionUtility : public CKeyUtility {
public:
    CKeyOptionUtility() = default;
    CKeyOptionUtility(KeyDefinitions* definitions, CBaseSoup* soup) { Init(definitions, soup); }

    // Keeps the soup, and the key definitions only when both are given.
    void Init(KeyDefinitions* definitions, CBaseSoup* soup);
    bool IsValid() const { return m_soup && m_definitions; }

    // The options of a keyword, or null when the key definitions do not define it.
    std::vector<COptData>* FindKey(const WCHAR* keyword) const;
    // The invocation text of an option, or null.
    const WCHAR* GetOptionInvocation(const WCHAR* keyword, const WCHAR* option) const;
    // COptionUtil::HasFlag over the slots of the three texts; 0 without key definitions or soup.
    int HasFlag(const WCHAR* flagsKeyword, const WCHAR* keyword, const WCHAR* flag) const;

    KeyDefinitions* GetKeyDefinitions() const { return m_definitions; }

protected:
    KeyDefinitions* m_definitions = nullptr;
};

// Questions answered from a settings map. Made over a first and a second map and a soup, it is
// valid only when all three are given; every look-up reads the second map.
class CKeySettingUtility : public CKeyUtility {
public:
    CKeySettingUtility(KVCache* first, KVCache* second, CBaseSoup* soup);

    bool IsValid() const { return m_first && m_second && m_soup; }

    // The second map's setting of a keyword (not a copy), or null.
    CKeySetting* FindSetting(const WCHAR* keyword) const;
    // The selected option when the keyword's setting is an option key; -1 otherwise.
    SoupSlotID GetSelectedOption(const WCHAR* keyword) const;
    // A new clone of the key's option setting with option selected (not checked against the key
    // definitions), owned by the caller; null when the key has no option setting.
    CKeySetting* CloneWithOption(SoupSlotID key, SoupSlotID option) const;
    // A new clone of the key's range setting holding value given in the unit of the range unit
    // table at unitIndex, clamped unless the key's clamping is off; null when the key has no range
    // setting.
    CKeySetting* CloneWithRange(SoupSlotID key, double value, int unitIndex) const;
    // Stores into target the key of a well-known id with option selected: 1 when done, else 0.
    int SetOption(KVCache* target, int32_t wellKnownId, SoupSlotID option) const;
    // Stores into target the range key of a well-known id with value: 1 when done, else 0.
    int SetRangeValue(KVCache* target, int32_t wellKnownId, double value, int unitIndex) const;

    // Questions of the rendering side about the job's settings: each looks in the first map (the
    // current settings) and, when the key is not there, in the second (the defaults). Keywords and
    // options named by well-known id; a setting that is not an option setting has no option.
    // The keyword's setting, or null.
    CKeySetting* FindSettingOf(int32_t keywordId) const;
    // The slot of the selected option of the keyword at a slot, or -1.
    SoupSlotID GetSelectedOptionOfSlot(SoupSlotID key) const;
    // The slot of the selected option of a well-known keyword, or -1.
    SoupSlotID GetSelectedOptionOf(int32_t keywordId) const;
    // True when the keyword's selected option is the well-known option text.
    bool IsOptionSelected(int32_t keywordId, int32_t optionId) const;

protected:
    KVCache* m_first = nullptr;
    KVCache* m_second = nullptr;
};

// The value part of a setting's text (after the keyword) as a new[] text owned by the caller;
// null without soup or setting, or when the setting has no text.
WCHAR* GetSettingValueText(CBaseSoup* soup, const CKeySetting* setting);

// Makes options of key from texts of the form keyword, separator (TAB, LF, CR, SPACE or ':'),
// flag list: per text with a separator an option whose payload selects the keyword and whose
// flag text is the rest. Texts without a separator are passed over. 1 when soup, both lists and a
// valid key were given, else 0.
int ParseKeywordOptionList(CBaseSoup* soup, SoupSlotID key, std::vector<COptData>* options,
                           const std::vector<SoupSlotID>* texts);
