/*
 * Holds a key's setting as a pair of slots, one for the keyword and one for the value, whose texts
 * live in a soup passed in by the caller. The pair travels either as a fixed-size binary field
 * with the value's slot number or as a multi-string with both texts. GetData and GetText can be
 * called first without a buffer to learn the size and then again to fill one. The CKeyBaseSetting
 * part answers its text and code queries with null or zero.
 */
#include "driver/framework/KeySetting.h"

#include "driver/framework/KeyData.h"
#include "driver/framework/KeyForest.h"
#include "SettingsBlob.h"
#include "driver/framework/Soup.h"
#include "driver/support/StrConvert.h"

#include <algorithm>
#include <string>
#include <typeinfo>

namespace {

// The soup's text of a slot, or the empty text.
const WCHAR* TextOrEmpty(CBaseSoup* soup, SoupSlotID slot) {
    const WCHAR* text = soup ? soup->GetString(slot) : nullptr;
    return text ? text : u"";
}

}  // namespace

CKeySetting::~CKeySetting() = default;

bool CKeySetting::operator==(const CKeySetting& other) const {
    return IsEqual(&other);
}

bool CKeySetting::operator!=(const CKeySetting& other) const {
    return !(*this == other);
}

bool CKeySetting::IsEqual(const CKeySetting* other) const {
    // The typeid test keeps equality symmetric: objects of a base and a derived class differ even
    // with the same slots. Slot numbers are compared, not texts, so both settings must refer to
    // the same soup.
    return other && typeid(*this) == typeid(*other) && m_key == other->m_key && m_value == other->m_value;
}

DWORD CKeySetting::GetData(CBaseSoup*, BYTE* buffer, DWORD size) const {
    using Field = SettingsBlob::OptionSlot;
    // An invalid value is stored as -1. A short buffer stays untouched although the size is still
    // returned, so the caller has to compare that answer with its own size.
    if (buffer && size >= Field::kSize)
        Field::Put(buffer, m_value.IsValid() ? m_value.Value() : -1);
    return Field::kSize;
}

DWORD CKeySetting::SetData(CBaseSoup*, const BYTE* buffer, DWORD size) {
    using Field = SettingsBlob::OptionSlot;
    if (!buffer || size < Field::kSize)
        return 0;
    // The number means something only together with the soup that was in use when GetData wrote
    // it.
    m_value = SoupSlotID(Field::Get(buffer));
    return Field::kSize;
}

DWORD CKeySetting::GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const {
    const WCHAR* keyword = TextOrEmpty(soup, m_key);
    const WCHAR* value = TextOrEmpty(soup, m_value);
    const size_t keywordLength = std::char_traits<WCHAR>::length(keyword);
    if (keywordLength == 0)
        return 0;
    const size_t valueLength = std::char_traits<WCHAR>::length(value);
    // Two texts with a NUL each and the closing NUL: "Duplex" and "None" need 6 + 1 + 4 + 1 + 1 =
    // 13.
    const size_t needed = keywordLength + 1 + valueLength + 1 + 1;
    if (buffer && capacity >= needed) {
        WCHAR* out = buffer;
        out = std::copy(keyword, keyword + keywordLength, out);
        *out++ = 0;
        out = std::copy(value, value + valueLength, out);
        *out++ = 0;
        *out = 0;
    }
    return static_cast<DWORD>(needed);
}

int CKeySetting::SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR*, const WCHAR* text) {
    if (!soup || !definitions || !text)
        return 0;
    // The text is interned before the option is checked, so a refused text stays in the soup while
    // m_value keeps its old slot.
    const SoupSlotID slot = soup->FindOrAdd(text);
    if (slot.IsInvalid() || !definitions->FindOption(m_key, slot))
        return 0;
    m_value = slot;
    return 1;
}

void CKeySetting::OnChanged() {}

CKeySetting* CKeyOldSetting::Clone() const {
    return new CKeyOldSetting(*this);
}

char* CKeyBaseSetting::ToNarrow(const WCHAR* text) const {
    char* narrow = nullptr;
    // CP_THREAD_ACP is the calling thread's code page, so the same text can give other bytes on
    // another thread.
    StrConvert(CP_THREAD_ACP).ToNarrow(&narrow, text, 0, true);
    return narrow;
}

const WCHAR* CKeyBaseSetting::GetInvocation(CDrvState*) const {
    return nullptr;
}

DWORD CKeyBaseSetting::GetCommentW(CDrvState*, WCHAR*, DWORD) const {
    return 0;
}

DWORD CKeyBaseSetting::GetCommentA(CDrvState*, char*, DWORD) const {
    return 0;
}

DWORD CKeyBaseSetting::GetSetupCodeW(CDrvState*, WCHAR*, DWORD) const {
    return 0;
}

DWORD CKeyBaseSetting::GetSetupCodeA(CDrvState*, char*, DWORD) const {
    return 0;
}

DWORD CKeyBaseSetting::GetPageSetupCode(CDrvState*, WCHAR*, DWORD) const {
    return 0;
}

DWORD CKeyBaseSetting::GetShowPageCode(CDrvState*, WCHAR*, DWORD, int) const {
    return 0;
}

int CKeyBaseSetting::LoadOptionDefinitions(const BYTE* record, std::vector<COptData>*) const {
    return record ? 1 : 0;
}

int CKeyBaseSetting::LoadOptionList(const BYTE*, std::vector<SoupSlotID>*) const {
    return 1;
}
