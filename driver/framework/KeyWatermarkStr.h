// The watermark text key "*NX_WatermarkStr": a note key whose text the rendering plug-in draws
// itself, so it writes no set-up or show-page PostScript of its own. Create makes it from a note
// record.
#pragma once

#include "KeyNoteSetting.h"

class CKeyWatermarkStr : public CKeyImpl<CKeyWatermarkStr, CKeyNoteSetting> {
public:
    CKeyWatermarkStr() = default;
    // The note fields of a note key, the text slot reset to -1.
    explicit CKeyWatermarkStr(const CKeyNoteSetting& note);
    CKeyWatermarkStr(const CKeyWatermarkStr&) = default;
    CKeyWatermarkStr& operator=(const CKeyWatermarkStr&) = default;
    ~CKeyWatermarkStr() override;

    // Set-up and show-page code: always 0, nothing written.
    template <class T>
    DWORD SetupCode(CDrvState*, T*, DWORD) const {
        return 0;
    }
    DWORD GetShowPageCode(CDrvState* ctx, WCHAR* buffer, DWORD capacity, int page) const override;

    // What the rendering plug-in draws for this key: the watermark text with its terminator.
    // Answers the units that takes and writes them when the buffer holds them all (a null or
    // short buffer gets nothing); 0 when there is no text, so nothing to draw.
    virtual DWORD BuildResource(WCHAR* buffer, DWORD capacity) const;
};
