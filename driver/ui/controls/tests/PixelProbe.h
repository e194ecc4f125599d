// Reading what windows show, for the painting tests: a page that paints a known pattern, and
// the pixels of a window's client area as it stands on its surface.
#pragma once

#include "driver/ui/controls/MemoryDC.h"

#include "win32.h"

#include <vector>

namespace ControlsTest {

// The backdrop's colour at a point of its client area: never a system colour (blue 0x41).
inline COLORREF PatternAt(int x, int y) {
    return RGB((x * 7) & 0xFF, (y * 13) & 0xFF, 0x41);
}

inline LRESULT CALLBACK BackdropProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT client{};
        GetClientRect(window, &client);
        std::vector<DWORD> pixels(static_cast<size_t>(client.right) * client.bottom);
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x) {
                const COLORREF c = PatternAt(x, y);
                pixels[static_cast<size_t>(y) * client.right + x] = GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
            }
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, client.right, client.bottom, pixels.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        EndPaint(window, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A visible top-level window of the given client size painted with PatternAt.
inline HWND CreateBackdrop(int width, int height) {
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &BackdropProc;
        wc.lpszClassName = u"ControlsTestBackdrop";
        return RegisterClassW(&wc);
    }();
    if (!registered)
        return nullptr;
    return CreateWindowExW(0, u"ControlsTestBackdrop", u"", WS_POPUP | WS_VISIBLE, 40, 40, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

// The client area of `window` as it stands, row by row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<COLORREF> at;
    COLORREF operator()(int x, int y) const { return at[static_cast<size_t>(y) * width + x]; }
};

inline Pixels CaptureClient(HWND window) {
    Pixels out;
    RECT client{};
    GetClientRect(window, &client);
    out.width = client.right;
    out.height = client.bottom;
    CMemoryDC mem(nullptr, 32, SIZE{out.width, out.height});
    HDC dc = GetDC(window);
    BitBlt(mem.dc(), 0, 0, out.width, out.height, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    BITMAP bm{};
    GetObjectW(mem.bitmap(), sizeof bm, &bm);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const BYTE* p = static_cast<const BYTE*>(bm.bmBits) + (bm.bmHeight - 1 - y) * bm.bmWidthBytes + x * 4;
            out.at.push_back(RGB(p[2], p[1], p[0]));
        }
    return out;
}

}  // namespace ControlsTest
