#include "KeyWatermarkStr.h"

#include <algorithm>
#include <memory>
#include <new>

CKeyWatermarkStr::CKeyWatermarkStr(const CKeyNoteSetting& note) {
    CKeyNoteSetting::operator=(note);
    m_textSlot = SoupSlotID();
}

CKeyWatermarkStr::~CKeyWatermarkStr() = default;

CKeyWatermarkStr* CKeyWatermarkStr::Create(CBaseSoup* soup, const BYTE* record) {
    std::unique_ptr<CKeyNoteSetting> note(CKeyNoteSetting::Create(soup, record));
    if (!note)
        return nullptr;
    return new (std::nothrow) CKeyWatermarkStr(*note);
}

CKeySetting* CKeyWatermarkStr::Clone() const {
    return new (std::nothrow) CKeyWatermarkStr(*this);
}

DWORD CKeyWatermarkStr::GetSetupCodeW(CDrvState*, WCHAR*, DWORD) const {
    return 0;
}

DWORD CKeyWatermarkStr::GetSetupCodeA(CDrvState*, char*, DWORD) const {
    return 0;
}

DWORD CKeyWatermarkStr::GetShowPageCode(CDrvState*, WCHAR*, DWORD, int) const {
    return 0;
}

DWORD CKeyWatermarkStr::BuildResource(WCHAR* buffer, DWORD capacity) const {
    if (m_text.empty())
        return 0;
    const DWORD needed = DWORD(m_text.size() + 1);
    if (buffer && capacity >= needed) {
        std::copy(m_text.begin(), m_text.end(), buffer);
        buffer[m_text.size()] = 0;
    }
    return needed;
}
