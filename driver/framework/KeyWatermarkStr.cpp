#include "KeyWatermarkStr.h"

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
