#include "driver/framework/KeyData.h"

#include "driver/framework/Soup.h"

#include <string>

namespace {

bool IsBlank(WCHAR c) {
    return c == u'\t' || c == u' ';
}

const WCHAR* SkipBlanks(const WCHAR* p) {
    while (IsBlank(*p))
        ++p;
    return p;
}

// One item: a name, optionally followed by a double quote and an argument that runs to the next
// double quote or line end. Nothing may follow but blanks; a closing quote is not allowed either.
bool ParseFlagItem(CBaseSoup* soup, const std::u16string& item, FlagMap* flags) {
    auto stopsName = [](WCHAR c) { return c == 0 || c == u'\r' || c == u'\n' || c == u'"'; };
    const WCHAR* p = SkipBlanks(item.c_str());
    const WCHAR* nameStart = p;
    while (!stopsName(*p))
        ++p;
    const std::u16string name(nameStart, p);
    std::u16string argument;
    if (*p == u'"') {
        const WCHAR* argumentStart = ++p;
        while (!stopsName(*p))
            ++p;
        argument.assign(argumentStart, p);
    }
    p = SkipBlanks(p);
    if (*p != 0)
        return false;
    const SoupSlotID slot = soup->FindOrAdd(name.c_str());
    if (slot.IsInvalid())
        return false;
    (*flags)[slot] = std::move(argument);
    return true;
}

// Answers whether the flag map holds flag, parsing it from the soup's text of flagText first when
// it has not been made yet.
bool FlagMapHolds(std::unique_ptr<FlagMap>& flags, CBaseSoup* soup, SoupSlotID flagText, SoupSlotID flag) {
    if (flag.IsInvalid())
        return false;
    if (!flags && soup && flagText.IsValid()) {
        flags = std::make_unique<FlagMap>();
        ParseFlagList(soup, soup->GetString(flagText), flags.get());
    }
    return flags && flags->count(flag) != 0;
}

}  // namespace

bool ParseFlagList(CBaseSoup* soup, const WCHAR* text, FlagMap* flags) {
    if (!flags)
        return false;
    flags->clear();
    if (!soup || !text)
        return false;
    bool success = true;
    const WCHAR* p = text;
    for (;;) {
        p = SkipBlanks(p);
        const WCHAR* itemStart = p;
        while (*p != 0 && !IsBlank(*p) && *p != u'|')
            ++p;
        if (!ParseFlagItem(soup, std::u16string(itemStart, p), flags))
            success = false;
        p = SkipBlanks(p);
        if (*p != u'|') {
            if (*p != 0)
                success = false;
            break;
        }
        ++p;
    }
    if (!success)
        flags->clear();
    return success;
}

CKeyProxy::CKeyProxy(const CKeyProxy& other) : m_setting(other.m_setting ? other.m_setting->Clone() : nullptr) {}

CKeyProxy& CKeyProxy::operator=(const CKeyProxy& other) {
    if (this != &other) {
        Reset();
        m_setting = other.m_setting ? other.m_setting->Clone() : nullptr;
    }
    return *this;
}

CKeyProxy& CKeyProxy::operator=(CKeyProxy&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

CKeyProxy::~CKeyProxy() {
    delete m_setting;
}

void CKeyProxy::Reset(CKeySetting* setting) {
    if (setting != m_setting)
        delete std::exchange(m_setting, setting);
}

COptData::COptData(CKeySetting* payload, SoupSlotID translation, SoupSlotID invocation, SoupSlotID flagText,
                   int32_t exclusion)
    : CKeyProxy(payload),
      m_translation(translation),
      m_invocation(invocation),
      m_flagText(flagText),
      m_exclusion(exclusion) {}

COptData::COptData(const COptData& other)
    : CKeyProxy(other),
      m_translation(other.m_translation),
      m_invocation(other.m_invocation),
      m_flagText(other.m_flagText),
      m_exclusion(other.m_exclusion) {}

COptData::COptData(COptData&& other) noexcept
    : CKeyProxy(std::move(other)),
      m_translation(other.m_translation),
      m_invocation(other.m_invocation),
      m_flagText(other.m_flagText),
      m_exclusion(other.m_exclusion),
      m_flags(std::move(other.m_flags)) {}

COptData& COptData::operator=(const COptData& other) {
    if (this != &other) {
        CKeyProxy::operator=(other);
        m_translation = other.m_translation;
        m_invocation = other.m_invocation;
        m_flagText = other.m_flagText;
        m_exclusion = other.m_exclusion;
        m_flags.reset();
    }
    return *this;
}

COptData& COptData::operator=(COptData&& other) noexcept {
    if (this != &other) {
        CKeyProxy::operator=(std::move(other));
        m_translation = other.m_translation;
        m_invocation = other.m_invocation;
        m_flagText = other.m_flagText;
        m_exclusion = other.m_exclusion;
        m_flags = std::move(other.m_flags);
    }
    return *this;
}

COptData::~COptData() = default;

bool COptData::IsOption(SoupSlotID id) const {
    return GetOption() == id;
}

bool COptData::IsNotOption(SoupSlotID id) const {
    return !IsOption(id);
}

bool COptData::HasFlag(CBaseSoup* soup, SoupSlotID flag) {
    return FlagMapHolds(m_flags, soup, m_flagText, flag);
}

CKeyData::CKeyData(const CKeyData& other)
    : m_key(other.m_key),
      m_translation(other.m_translation),
      m_flagText(other.m_flagText),
      m_flagWord(other.m_flagWord) {}

CKeyData& CKeyData::operator=(const CKeyData& other) {
    if (this != &other) {
        m_key = other.m_key;
        m_translation = other.m_translation;
        m_flagText = other.m_flagText;
        m_flagWord = other.m_flagWord;
        m_flags.reset();
    }
    return *this;
}

CKeyData::~CKeyData() = default;

bool CKeyData::HasFlag(CBaseSoup* soup, SoupSlotID flag) {
    return FlagMapHolds(m_flags, soup, m_flagText, flag);
}
