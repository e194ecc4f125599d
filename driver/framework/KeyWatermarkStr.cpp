/*
 * Builds the watermark text key from a note's fields and answers a request for its text with the
 * size needed, filling the buffer only when that size fits.
 */
#include "KeyWatermarkStr.h"

#include <algorithm>

CKeyWatermarkStr::CKeyWatermarkStr(const CKeyNoteSetting& note) {
    CKeyNoteSetting::operator=(note);
    m_textSlot = SoupSlotID();
}

CKeyWatermarkStr::~CKeyWatermarkStr() = default;

DWORD CKeyWatermarkStr::GetShowPageCode(CDrvState*, WCHAR*, DWORD, int) const {
    return 0;
}

DWORD CKeyWatermarkStr::BuildResource(WCHAR* buffer, DWORD capacity) const {
    if (m_text.empty())
        return 0;
    // "DRAFT" needs 6 units, its terminator included.
    const DWORD needed = DWORD(m_text.size() + 1);
    if (buffer && capacity >= needed) {
        std::copy(m_text.begin(), m_text.end(), buffer);
        buffer[m_text.size()] = 0;
    }
    return needed;
}
