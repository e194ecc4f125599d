/*
 * Owns an off-screen bitmap and the context that draws into it. The constructor acquires context,
 * DIB section and selection in that order, and a failure at any step ends in Release, which the
 * destructor runs too.
 */
#include "MemoryDC.h"

CMemoryDC::CMemoryDC(SIZE size, HDC referenceDC)
    : m_size(size)
{
    m_dc = CreateCompatibleDC(referenceDC);
    if (!m_dc) {
        Release();
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
    if (!m_bitmap) {
        Release();
        return;
    }
    m_previousBitmap = SelectObject(m_dc, m_bitmap);
    if (!m_previousBitmap) Release();
}

CMemoryDC::~CMemoryDC()
{
    Release();
}

bool CMemoryDC::DrawBitmap(HBITMAP bitmap)
{
    BITMAP source{};
    BITMAP target{};
    // GetObjectW fills a whole BITMAP only for a bitmap handle, so the size check rejects other
    // handles.
    if (!m_dc || !bitmap || GetObjectW(bitmap, sizeof(source), &source) != int(sizeof(source)) ||
        !m_bitmap || GetObjectW(m_bitmap, sizeof(target), &target) != int(sizeof(target))) {
        return false;
    }
    HDC sourceDC = CreateCompatibleDC(m_dc);
    if (!sourceDC) return false;
    bool drawn = false;
    HGDIOBJ previous = SelectObject(sourceDC, bitmap);
    if (previous) {
        drawn = BitBlt(m_dc, 0, 0, source.bmWidth, source.bmHeight, sourceDC, 0, 0, SRCCOPY) != FALSE;
        // The caller's bitmap must leave the temporary context, since a bitmap can be selected
        // into only one context at a time.
        SelectObject(sourceDC, previous);
    }
    DeleteDC(sourceDC);
    return drawn;
}

void CMemoryDC::Release()
{
    // Deselecting comes first because a bitmap still selected into a context cannot be deleted.
    if (m_dc && m_previousBitmap) SelectObject(m_dc, m_previousBitmap);
    if (m_bitmap) DeleteObject(m_bitmap);
    if (m_dc) DeleteDC(m_dc);
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_bits = nullptr;
    m_previousBitmap = nullptr;
    m_size = SIZE{0, 0};
}
