/*
 * Paints a static control's bitmap with alpha blending by taking over its window procedure.
 * Installing stores the bitmap in the control and then subclasses it; each paint asks the control
 * for the image again, so no handle is kept here. Removal clears the image before unsubclassing.
 */
#include "PictureWindow.h"

#include "SubclassChain.h"
#include "win32.h"

namespace {

HBITMAP ValidBitmap(HANDLE handle)
{
    HBITMAP bitmap = static_cast<HBITMAP>(handle);
    return bitmap && GetObjectType(bitmap) == OBJ_BITMAP ? bitmap : nullptr;
}

}  // namespace

LRESULT CALLBACK PictureWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const SubclassEntry* entry = FindSubclassEntry(window, &PictureWindowProc);
    if (!entry) {
        return 0;
    }
    if (message != WM_PAINT) {
        return CallPreviousProc(entry, window, message, wParam, lParam);
    }
    HBITMAP bitmap =
        ValidBitmap(reinterpret_cast<HANDLE>(CallPreviousProc(entry, window, STM_GETIMAGE, IMAGE_BITMAP, 0)));
    BITMAP info{};
    if (!bitmap || !GetObjectW(bitmap, sizeof(info), &info)) {
        // This must happen before BeginPaint, which validates the update region and would leave
        // the previous procedure nothing to paint.
        return CallPreviousProc(entry, window, message, wParam, lParam);
    }
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (dc) {
        if (HDC memory = CreateCompatibleDC(dc)) {
            HGDIOBJ previous = SelectObject(memory, bitmap);
            // At 32 bits the bitmap's own alpha applies, and AlphaBlend expects colours
            // premultiplied by it; at 24 bits the flag is 0 and constant alpha 255 draws it
            // opaque.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, static_cast<BYTE>(info.bmBitsPixel == 32 ? AC_SRC_ALPHA : 0)};
            AlphaBlend(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight, blend);
            SelectObject(memory, previous);
            DeleteDC(memory);
        }
    }
    EndPaint(window, &paint);
    return 0;
}

bool InstallBannerPicture(HWND control, HBITMAP bitmap)
{
    if (!control || !ValidBitmap(bitmap)) {
        return false;
    }
    HBITMAP previous = ValidBitmap(reinterpret_cast<HANDLE>(
        SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap))));
    // Installing the same bitmap again can return it as the previous image; deleting it would
    // destroy the picture just set.
    if (previous && previous != bitmap) {
        DeleteObject(previous);
    }
    SubclassWindow(&PictureWindowProc, control);
    return true;
}

void RemoveBannerPicture(HWND control)
{
    if (!control) {
        return;
    }
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, 0);
    UnsubclassWindow(&PictureWindowProc, control);
}
