#pragma once

#include "win32.h"
#include "wingdi.h"

// A memory device context over a 32-bit bottom-up DIB section of its own, where the Win32 dialogs
// compose a picture (banner, icons) before they copy it to the window.
class CMemoryDC {
public:
    // Creates a context compatible with referenceDC and selects a new DIB section of the given
    // size into it. When any step fails the object is left released: GetDC() is null.
    CMemoryDC(SIZE size, HDC referenceDC);
    virtual ~CMemoryDC();

    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;

    // Copies bitmap to 0,0 in its own size. False when bitmap or the DIB section is no valid
    // bitmap, or the object has no context.
    bool DrawBitmap(HBITMAP bitmap);

    // Restores the selection that was there before, deletes the DIB section and the context and
    // clears every field. Safe to call more than once.
    void Release();

    HDC GetDC() const { return m_dc; }
    HBITMAP GetBitmap() const { return m_bitmap; }
    // The pixels of the DIB section (bottom-up rows of width * 4 bytes), null when released.
    void* GetBits() const { return m_bits; }
    SIZE GetSize() const { return m_size; }

private:
    HDC m_dc = nullptr;
    SIZE m_size{0, 0};
    HBITMAP m_bitmap = nullptr;
    void* m_bits = nullptr;
    HGDIOBJ m_previousBitmap = nullptr;
};
