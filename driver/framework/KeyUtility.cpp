/*
 * Finds keys, options and current settings by text, slot or well-known number, and makes changed
 * copies of stored settings. Texts are first turned into slots by the soup, and the slots then
 * serve as search keys in the definitions or caches. Of the two caches, the lookups by well-known
 * number or slot ask the first and fall back on the second, while FindSetting and the cloning
 * methods read only the second. Misses give null or an invalid slot, which the next step accepts.
 * The free functions extract a setting's value text and split keyword lists into option records.
 */
#include "driver/framework/KeyUtility.h"

#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/OptionUtil.h"
#include "driver/framework/Soup.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

CKeyUtility::~CKeyUtility() = default;

SoupSlotID CKeyUtility::Intern(const WCHAR* text) const {
    // An unknown text is added to the soup instead of being reported, so even a plain search can
    // make the soup grow.
    return m_soup && text ? m_soup->FindOrAdd(text) : SoupSlotID();
}

void CKeyOptionUtility::Init(KeyDefinitions* definitions, CBaseSoup* soup) {
    m_soup = soup;
    // Definitions are kept only together with a soup, so methods that find m_definitions set may
    // use m_soup without a test of its own.
    m_definitions = definitions && soup ? definitions : nullptr;
}

std::vector<COptData>* CKeyOptionUtility::FindKey(const WCHAR* keyword) const {
    const SoupSlotID key = Intern(keyword);
    return m_definitions ? m_definitions->Find(key) : nullptr;
}

const WCHAR* CKeyOptionUtility::GetOptionInvocation(const WCHAR* keyword, const WCHAR* option) const {
    if (!m_definitions || !keyword || !option)
        return nullptr;
    const COptData* data = m_definitions->FindOption(Intern(keyword), Intern(option));
    return data ? m_soup->GetString(data->GetInvocation()) : nullptr;
}

int CKeyOptionUtility::HasFlag(const WCHAR* flagsKeyword, const WCHAR* keyword, const WCHAR* flag) const {
    if (!m_definitions || !m_soup)
        return 0;
    return COptionUtil(m_soup, m_definitions).HasFlag(Intern(flagsKeyword), Intern(keyword), Intern(flag));
}

CKeySettingUtility::CKeySettingUtility(KVCache* first, KVCache* second, CBaseSoup* soup) {
    // All three are taken or none, so a partly filled object cannot arise.
    if (first && second && soup) {
        m_first = first;
        m_second = second;
        m_soup = soup;
    }
}

CKeySetting* CKeySettingUtility::FindSetting(const WCHAR* keyword) const {
    return IsValid() ? m_second->Find(Intern(keyword)) : nullptr;
}

SoupSlotID CKeySettingUtility::GetSelectedOption(const WCHAR* keyword) const {
    // The cast passes null through, so a missing key and a key of another class both end in an
    // invalid slot.
    const auto* option = dynamic_cast<const CKeyOptSetting*>(FindSetting(keyword));
    return option ? option->GetOptionID() : SoupSlotID();
}

CKeySetting* CKeySettingUtility::CloneWithOption(SoupSlotID key, SoupSlotID option) const {
    const auto* stored = IsValid() ? dynamic_cast<const CKeyOptSetting*>(m_second->Find(key)) : nullptr;
    if (!stored)
        return nullptr;
    // The copy is a plain CKeyOptSetting even if the stored object is of a derived class. The
    // option is not checked against the definitions, and the caller owns the result.
    auto* clone = new (std::nothrow) CKeyOptSetting(*stored);
    if (clone)
        clone->SetOptionID(option);
    return clone;
}

CKeySetting* CKeySettingUtility::CloneWithRange(SoupSlotID key, double value, int unitIndex) const {
    const auto* stored = IsValid() ? dynamic_cast<const CKeyRangeSetting*>(m_second->Find(key)) : nullptr;
    if (!stored)
        return nullptr;
    std::unique_ptr<CKeySetting> clone(stored->Clone());
    auto* range = dynamic_cast<CKeyRangeSetting*>(clone.get());
    if (!range)
        return nullptr;
    // The value arrives in the chosen unit and is multiplied into the stored one: with a factor of
    // 2.5, 4 becomes 10. Clamp must come after SetValue, because it has to act on the converted
    // number.
    const double factor = RangeUnitTable::Factor(unitIndex);
    range->SetValue(factor == 1.0 ? value : value * factor);
    range->Clamp();
    return clone.release();
}

int CKeySettingUtility::SetOption(KVCache* target, int32_t wellKnownId, SoupSlotID option) const {
    const SoupSlotID key = IsValid() ? m_soup->GetWellKnown(wellKnownId, TRUE) : SoupSlotID();
    std::unique_ptr<CKeySetting> clone(CloneWithOption(key, option));
    if (!clone)
        return 0;
    // A null target changes nothing but still answers 1, so a call can merely test whether the key
    // has an option setting. The clone remains owned here and is destroyed on return.
    if (target)
        target->Set(clone.get());
    return 1;
}

int CKeySettingUtility::SetRangeValue(KVCache* target, int32_t wellKnownId, double value, int unitIndex) const {
    // The test has to come first, because m_soup is dereferenced while the clone's arguments are
    // built.
    if (!IsValid())
        return 0;
    std::unique_ptr<CKeySetting> clone(CloneWithRange(m_soup->GetWellKnown(wellKnownId, TRUE), value, unitIndex));
    if (!clone)
        return 0;
    if (target)
        target->Set(clone.get());
    return 1;
}

CKeySetting* CKeySettingUtility::FindSettingOf(int32_t keywordId) const {
    if (!IsValid())
        return nullptr;
    const SoupSlotID key = m_soup->GetWellKnown(keywordId, FALSE);
    if (key.IsInvalid())
        return nullptr;
    // An entry in the first cache hides the one in the second.
    if (CKeySetting* current = m_first->Find(key))
        return current;
    return m_second->Find(key);
}

SoupSlotID CKeySettingUtility::GetSelectedOptionOfSlot(SoupSlotID key) const {
    if (!IsValid() || key.IsInvalid())
        return SoupSlotID();
    const CKeySetting* setting = m_first->Find(key);
    if (!setting)
        setting = m_second->Find(key);
    // The class is tested only after the cache has been chosen: a setting of another class in the
    // first cache gives an invalid slot, and the second is not asked.
    const auto* option = dynamic_cast<const CKeyOptSetting*>(setting);
    return option ? option->GetOptionID() : SoupSlotID();
}

SoupSlotID CKeySettingUtility::GetSelectedOptionOf(int32_t keywordId) const {
    return IsValid() ? GetSelectedOptionOfSlot(m_soup->GetWellKnown(keywordId, FALSE)) : SoupSlotID();
}

bool CKeySettingUtility::IsOptionSelected(int32_t keywordId, int32_t optionId) const {
    const SoupSlotID selected = GetSelectedOptionOf(keywordId);
    // Without this test and the one on option, two invalid slots could compare as equal and report
    // a selection that does not exist.
    if (selected.IsInvalid())
        return false;
    const SoupSlotID option = m_soup->GetWellKnown(optionId, FALSE);
    return option.IsValid() && option == selected;
}

WCHAR* GetSettingValueText(CBaseSoup* soup, const CKeySetting* setting) {
    if (!soup || !setting)
        return nullptr;
    const DWORD needed = setting->GetText(soup, nullptr, 0);
    if (needed == 0)
        return nullptr;
    std::unique_ptr<WCHAR[]> text(new (std::nothrow) WCHAR[needed]());
    if (!text || setting->GetText(soup, text.get(), needed) == 0)
        return nullptr;
    // The multi-string ends with two terminators, so the value's terminator lies inside it.
    const WCHAR* value = std::find(text.get(), text.get() + needed, WCHAR(0)) + 1;
    // For "Duplex", NUL, "None", NUL, NUL the value starts at index 7 and has length 4, so 5
    // characters are copied. With several pairs only the first one's value is returned.
    const size_t length = std::char_traits<WCHAR>::length(value);
    // The caller owns the copy and must free it with delete[].
    WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
    if (copy)
        std::copy(value, value + length + 1, copy);
    return copy;
}

int ParseKeywordOptionList(CBaseSoup* soup, SoupSlotID key, std::vector<COptData>* options,
                           const std::vector<SoupSlotID>* texts) {
    if (!soup || !options || !texts || key.IsInvalid())
        return 0;
    for (SoupSlotID slot : *texts) {
        const WCHAR* text = soup->GetString(slot);
        if (!text)
            continue;
        const std::u16string entry(text);
        // Only the first separator splits, and the rest is kept as it stands: "A4: x y" gives the
        // keyword "A4" and the flag text " x y", with its leading space. An entry without a
        // separator is skipped.
        const size_t separator = entry.find_first_of(u"\t\n\r :");
        if (separator == std::u16string::npos)
            continue;
        const SoupSlotID keyword = soup->FindOrAdd(entry.substr(0, separator));
        const SoupSlotID flagText = soup->FindOrAdd(entry.substr(separator + 1));
        if (flagText.IsInvalid())
            continue;
        auto* payload = new (std::nothrow) CKeyOptSetting(key, keyword);
        // The records are appended to what the list already holds. A failed allocation loses just
        // this entry, and the result is still 1; 0 is reserved for missing arguments or an invalid
        // key.
        if (payload)
            options->emplace_back(payload, SoupSlotID(), SoupSlotID(), flagText, 0);
    }
    return 1;
}
