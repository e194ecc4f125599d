// Device contexts: one object kind behind every HDC, whatever draws it. A raster DC (memory,
// window, screen) paints pixels into a surface; a printer DC hands each call to the printer's
// driver. The exported GDI calls look the HDC up and call the object; a kind that does not
// support a call keeps the default, which fails as Windows does for such a device.
#pragma once

#include "gdi_objects.h"
#include "internal.h"
#include "windef.h"
#include "wingdi.h"

namespace w32::gdi {

class DeviceContext : public Object {
public:
    // Starts with the stock selections: white brush, black pen, system font.
    DeviceContext();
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

    // DeleteDC asks the DC first; false keeps the DC (and its handle).
    virtual bool Delete();
    // OBJ_DC or OBJ_MEMDC.
    virtual DWORD Type() const { return OBJ_DC; }
    // SelectObject of a bitmap: memory DCs only; the default fails (null).
    virtual HGDIOBJ SelectBitmap(HGDIOBJ handle, const std::shared_ptr<Bitmap>& object);
    // The state setters; the defaults keep the value below and return the previous one.
    virtual COLORREF SetTextColor(COLORREF color);
    virtual COLORREF SetBkColor(COLORREF color);
    virtual int SetBkMode(int mode);

    // Drawing in logical coordinates with the selected objects. Defaults fail (false).
    virtual bool FillRect(const RECT& rect, const Brush& brush);
    // A line from..to with the selected pen, the end point not drawn.
    virtual bool Line(POINT from, POINT to);
    // Outline with the pen, inside with the brush (right and bottom exclusive).
    virtual bool Rectangle(const RECT& rect);
    // Copies from src (another DC, or none for raster operations without a source) with a raster
    // operation; the source rectangle is stretched to the destination's size.
    virtual bool StretchBlt(int x, int y, int width, int height, DeviceContext* src, int xSrc, int ySrc,
                            int srcWidth, int srcHeight, DWORD rop);
    virtual bool AlphaBlend(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc,
                            int srcWidth, int srcHeight, BLENDFUNCTION blend);
    virtual bool TransparentBlt(int x, int y, int width, int height, DeviceContext& src, int xSrc, int ySrc,
                                int srcWidth, int srcHeight, COLORREF transparent);
    // The pixels a raster DC paints (the source of blits), with the device position of logical
    // 0,0 on it; null for devices without pixels.
    virtual std::shared_ptr<Surface> RasterSurface(POINT* origin);

    // The objects selected into the DC (SelectObject keeps them here for every kind). The
    // handles are what GetCurrentObject and SelectObject answer; the objects stay usable even
    // when their handles are deleted while selected.
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    std::shared_ptr<Brush> brushObject;
    std::shared_ptr<Pen> penObject;
    std::shared_ptr<Font> fontObject;
    std::shared_ptr<Bitmap> bitmapObject;
    COLORREF textColor = 0x000000;
    COLORREF backColor = 0xFFFFFF;
    int backMode = 2;  // OPAQUE
    POINT position{0, 0};  // MoveToEx, LineTo
};

// HDCs are handles of the substitute's handle table.
inline HDC NewDC(std::shared_ptr<DeviceContext> dc) {
    return reinterpret_cast<HDC>(NewHandle(std::move(dc)));
}
inline std::shared_ptr<DeviceContext> LookupDC(HDC hdc) {
    return LookupHandleAs<DeviceContext>(reinterpret_cast<HANDLE>(hdc));
}

}  // namespace w32::gdi
