// COptionUtil: the texts of keys and options and their flag words, from the key definitions.
#pragma once

#include "driver/framework/KeyData.h"

// Borrows the PPD soup and the key definitions; valid only when both are given.
class COptionUtil {
public:
    COptionUtil(CBaseSoup* soup, KeyDefinitions* definitions);
    virtual ~COptionUtil();

    bool IsValid() const { return m_soup && m_definitions; }

    // The text of the key's translation slot, or null.
    const WCHAR* GetKeyText(SoupSlotID key) const;
    // The text of the option's translation slot, or null.
    const WCHAR* GetOptionText(SoupSlotID key, SoupSlotID option) const;
    // Non-zero when flag is listed for key: first in the flag list of the flags key's option that
    // names key (looked at only when flagsKey is valid), then in the key's own flag list. 0 for an
    // invalid utility, key or flag. Callers pass "*PPXFlags" as the flags key.
    int HasFlag(SoupSlotID flagsKey, SoupSlotID key, SoupSlotID flag) const;

private:
    CBaseSoup* m_soup;
    KeyDefinitions* m_definitions;
};
