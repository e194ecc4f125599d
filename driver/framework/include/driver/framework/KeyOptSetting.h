// Option keys: the keys of PickOne, PickMany and Boolean features, whose value is the slot of
// the selected option and whose PostScript is that option's invocation code.
#pragma once

#include "driver/framework/KeyImpl.h"
#include "driver/framework/KeySetting.h"

// The key and its selected option; blob, text, equality and SetText are those of CKeySetting.
// Its option definitions come from a key record of kind 0:
//   offset 0   kind (0)
//   offset 4   slot of the keyword
//   offset 10  slot of the default option (-1: none)
//   offset 12  number E of option entries
//   offset 14  number L of listed slots
//   offset 16  E entries of four slots {option, translation, invocation, flag text}
//   then       L listed slots
// (signed 16-bit little-endian words). Records are checked against their table before they
// reach a key.
class CKeyOptSetting : public CKeyImpl<CKeyOptSetting, CKeyBaseSetting> {
public:
    CKeyOptSetting() = default;
    CKeyOptSetting(SoupSlotID key, SoupSlotID value) : CKeyImpl(key, value) {}
    CKeyOptSetting(const CKeyOptSetting&) = default;
    CKeyOptSetting& operator=(const CKeyOptSetting&) = default;

    // The key of a kind-0 record with its default option selected; null for a null record or
    // another kind. The soup is not needed by option keys.
    static CKeyOptSetting* Create(CBaseSoup* soup, const BYTE* record);

    // The invocation text of the selected option, from the driver state's key definitions and
    // PPD soup; null without a state, a selection or such an option.
    const WCHAR* GetInvocation(CDrvState* ctx) const override;
    // The invocation text with its terminator: the characters (or, narrow, the bytes in the PPD's
    // code page) needed, 0 when the text is missing or empty or the buffer too small.
    template <class T>
    DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
    // Appends one COptData per distinct option of the record's entries, in record order: an entry
    // without an option is passed over, a later entry for the same option is dropped, a missing
    // translation falls back to the option and a missing flag text to the invocation. 0 for a
    // null record or another kind.
    int LoadOptionDefinitions(const BYTE* record, std::vector<COptData>* options) const override;
    // Appends the record's listed slots in order; 0 for a null record or another kind.
    int LoadOptionList(const BYTE* record, std::vector<SoupSlotID>* slots) const override;
};
