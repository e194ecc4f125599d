/*
 * Answers questions about keys and options by slot: the definitions find the record, and the soup
 * turns the record's translation slot into text or takes part in the flag test. A failed check or
 * lookup gives a null text or the answer 0.
 */
#include "driver/framework/OptionUtil.h"

#include "driver/framework/Soup.h"

COptionUtil::COptionUtil(CBaseSoup* soup, KeyDefinitions* definitions) : m_soup(soup), m_definitions(definitions) {}

COptionUtil::~COptionUtil() = default;

const WCHAR* COptionUtil::GetKeyText(SoupSlotID key) const {
    if (!IsValid())
        return nullptr;
    const CKeyData* data = m_definitions->FindKey(key);
    return data ? m_soup->GetString(data->GetTranslation()) : nullptr;
}

const WCHAR* COptionUtil::GetOptionText(SoupSlotID key, SoupSlotID option) const {
    if (!IsValid())
        return nullptr;
    const COptData* data = m_definitions->FindOption(key, option);
    return data ? m_soup->GetString(data->GetTranslation()) : nullptr;
}

// The option named key in flagsKey's list is asked first; if it is missing or lacks the flag, the
// key's own record decides.
int COptionUtil::HasFlag(SoupSlotID flagsKey, SoupSlotID key, SoupSlotID flag) const {
    if (!IsValid() || key.IsInvalid() || flag.IsInvalid())
        return 0;
    if (flagsKey.IsValid()) {
        COptData* listed = m_definitions->FindOption(flagsKey, key);
        if (listed && listed->HasFlag(m_soup, flag))
            return 1;
    }
    CKeyData* own = m_definitions->FindKey(key);
    return own && own->HasFlag(m_soup, flag) ? 1 : 0;
}
