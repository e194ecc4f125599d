// Device contexts: one object kind behind every HDC, whatever draws it. A raster DC (memory,
// window, screen) paints pixels into a surface; a printer DC hands each call to the printer's
// driver. The exported GDI calls look the HDC up and call the object; a kind that does not
// support a call keeps the default, which fails as Windows does for such a device.
#pragma once

#include "internal.h"
#include "windef.h"
#include "wingdi.h"

namespace w32::gdi {

class DeviceContext : public Object {
public:
    ~DeviceContext() override = default;

    // Document and page bracket (StartDocW/StartPage/EndPage/EndDoc/AbortDoc): printer DCs only.
    // Defaults fail with SP_ERROR (-1) and ERROR_INVALID_HANDLE.
    virtual int StartDoc(const void* docInfo);  // const DOCINFOW*
    virtual int StartPage();
    virtual int EndPage();
    virtual int EndDoc();
    virtual int AbortDoc();
    // ExtEscape: 0 when the device does not take the escape.
    virtual int Escape(int code, int inSize, const char* in, int outSize, char* out);
    // ResetDCW: new settings for the pages to come; false when the device refuses them.
    virtual bool Reset(const DEVMODEW* devmode);

    // Drawing that both kinds take. Coordinates are logical (the DC's own units). The text,
    // brush and image arguments are what the exported calls received.
    virtual bool TextOut(int x, int y, UINT options, const RECT* clip, const WCHAR* text, int count,
                         const INT* dx);
    virtual bool PatBlt(int x, int y, int width, int height, DWORD rop);
    virtual int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                              int srcWidth, int srcHeight, const void* bits, const void* bitmapInfo,
                              UINT usage, DWORD rop);
    virtual int GetDeviceCaps(int index);

    // The objects selected into the DC (SelectObject keeps them here for every kind).
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF textColor = 0x000000;
    COLORREF backColor = 0xFFFFFF;
    int backMode = 2;  // OPAQUE
};

// HDCs are handles of the substitute's handle table.
inline HDC NewDC(std::shared_ptr<DeviceContext> dc) {
    return reinterpret_cast<HDC>(NewHandle(std::move(dc)));
}
inline std::shared_ptr<DeviceContext> LookupDC(HDC hdc) {
    return LookupHandleAs<DeviceContext>(reinterpret_cast<HANDLE>(hdc));
}

}  // namespace w32::gdi
