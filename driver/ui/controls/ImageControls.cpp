// Pictures on a page.
#include "driver/ui/controls/ImageControls.h"

#include "ButtonGroup.h"
#include "driver/ui/controls/Subclass.h"

#include <new>

namespace {

// Pictures of one control, held in its subclass record. A slot marked `owned` has its bitmap
// deleted here when it is replaced or the data is freed, so a bitmap may be owned by one slot
// only.
struct ImageData {
    HWND window;
    ControlImage slots[3];
};

void FreeImageData(void* p) {
    ImageData* data = static_cast<ImageData*>(p);
    for (ControlImage& slot : data->slots)
        if (slot.owned && slot.image)
            DeleteObject(slot.image);
    delete data;
}

// Creates the data on first use and registers its cleanup with it; null only when the allocation
// fails, and then the next call tries again.
ImageData* DataOf(SubclassRecord* record, HWND window) {
    if (!record->installedData) {
        ImageData* data = new (std::nothrow) ImageData{};
        if (!data)
            return nullptr;
        data->window = window;
        record->installedData = data;
        record->cleanup = &FreeImageData;
    }
    return static_cast<ImageData*>(record->installedData);
}

BLENDFUNCTION Blend(const BITMAP& bm, BOOL perPixel) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
    // Per-pixel blending needs a 32-bit bitmap with premultiplied colours. Otherwise the constant
    // alpha of 255 makes the blend a plain opaque copy.
    if (perPixel && bm.bmBitsPixel == 32)
        blend.AlphaFormat = AC_SRC_ALPHA;
    return blend;
}

// Resizes the control to the bitmap around its centre, hands the image to the control (or
// invalidates it) and keeps the record in the slot.
BOOL SetControlImage(HWND window, ImageData* data, const ControlImage* image, UINT message, WPARAM slot) {
    // Everything is checked before anything changes, so on FALSE the slot keeps its old image and
    // the caller still holds the new one. A null bitmap fails in GetObjectW, so a slot can't be
    // emptied this way.
    BITMAP bm{};
    if (!window || !data || !image || slot > 2 || !GetObjectW(image->image, sizeof bm, &bm))
        return FALSE;
    RECT r{};
    GetWindowRect(window, &r);
    // Half the size difference goes on each side: a control from x 100 to 200 given a bitmap 40
    // wide moves to 100 + (100 - 40) / 2 = 130. A larger bitmap gives a negative difference and
    // moves the corner outwards.
    POINT topLeft{r.left + ((r.right - r.left) - bm.bmWidth) / 2, r.top + ((r.bottom - r.top) - bm.bmHeight) / 2};
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child relative to its
    // parent's client area.
    if (HWND parent = GetParent(window))
        ScreenToClient(parent, &topLeft);
    SetWindowPos(window, nullptr, topLeft.x, topLeft.y, bm.bmWidth, bm.bmHeight, SWP_NOOWNERZORDER | SWP_NOZORDER);
    if (message)
        SendMessageW(window, message, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image->image));
    else
        InvalidateRect(window, nullptr, FALSE);
    ControlImage& held = data->slots[slot];
    // The old bitmap goes only after the control has been handed the new one. Setting the same
    // handle again must not delete it, since the slot goes on using it.
    if (held.owned && held.image && held.image != image->image)
        DeleteObject(held.image);
    held = *image;
    return TRUE;
}

}  // namespace

// Draws without scaling. In each direction a smaller bitmap is centred and a larger one loses its
// edges evenly: in a rectangle 100 wide, a width of 40 is drawn whole 30 from the left, and a
// width of 140 shows its columns 20 to 119.
BOOL DrawImageCentered(HBITMAP image, HDC dc, const RECT& rect, BOOL perPixelAlpha) {
    BITMAP bm{};
    if (!dc || !image || !GetObjectW(image, sizeof bm, &bm))
        return FALSE;
    const int height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    int dx = rect.left, dy = rect.top, sx = 0, sy = 0, cw = bm.bmWidth, ch = height;
    if (bm.bmWidth < w)
        dx += (w - bm.bmWidth) / 2;
    else
        sx = (bm.bmWidth - w) / 2, cw = w;
    if (height < h)
        dy += (h - height) / 2;
    else
        sy = (height - h) / 2, ch = h;
    HDC mem = CreateCompatibleDC(dc);
    if (!mem)
        return FALSE;
    HGDIOBJ old = SelectObject(mem, image);
    AlphaBlend(dc, dx, dy, cw, ch, mem, sx, sy, cw, ch, Blend(bm, perPixelAlpha));
    // The bitmap must leave the memory DC before the DC is deleted; while selected, it could not
    // be deleted or selected into another DC.
    SelectObject(mem, old);
    DeleteDC(mem);
    return TRUE;
}

LRESULT CALLBACK ImageStaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&ImageStaticProc));
    if (!record)
        return 0;
    switch (message) {
    case WM_PAINT: {
        // Asks the control's own procedure for the image it was given through STM_SETIMAGE.
        // Without a usable bitmap that procedure paints instead, which has to be decided before
        // BeginPaint validates the update region.
        HBITMAP image = reinterpret_cast<HBITMAP>(CallPreviousProc(record, window, STM_GETIMAGE, IMAGE_BITMAP, 0));
        BITMAP bm{};
        if (!image || !GetObjectW(image, sizeof bm, &bm))
            return CallPreviousProc(record, window, message, wParam, lParam);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        HDC mem = CreateCompatibleDC(dc);
        if (mem) {
            HGDIOBJ old = SelectObject(mem, image);
            const int height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
            AlphaBlend(dc, 0, 0, bm.bmWidth, height, mem, 0, 0, bm.bmWidth, height, Blend(bm, TRUE));
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case kSetControlImage: {
        ImageData* data = DataOf(record, window);
        return SetControlImage(window, data, reinterpret_cast<const ControlImage*>(lParam), STM_SETIMAGE, wParam);
    }
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

BOOL InstallImageStatic(HWND window) {
    return SubclassWindow(window, AsSubclassProc(&ImageStaticProc), GWLP_WNDPROC, nullptr, nullptr) != nullptr;
}

namespace {

// Slot 0 for the group's selected button while it is enabled, slot 1 for every other state.
int ImageButtonIndex(HWND window) {
    const LRESULT selection = SendMessageW(window, kGroupGetSelection, 0, 0);
    if (selection < 0)
        return 1;
    const HWND selected = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, selection, 0));
    // Group data of 0 means enabled, matching kGroupSetData in `ImageButtonProc`, which enables
    // the window for 0 and disables it for other values.
    return selected == window && SendMessageW(window, kGroupGetData, selection, 0) == 0 ? 0 : 1;
}

}  // namespace

BOOL DrawImageButton(HWND window, const DRAWITEMSTRUCT* item) {
    if (!item)
        return TRUE;
    const ControlImage* slots = ImageButtonSlots(window);
    HBITMAP image = nullptr;
    if (slots) {
        // A button given only slot 0 shows that picture in every state. With no picture at all,
        // `DrawImageCentered` rejects the null bitmap and only the focus rectangle may be drawn.
        image = slots[ImageButtonIndex(window)].image;
        if (!image)
            image = slots[0].image;
    }
    if (item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))
        DrawImageCentered(image, item->hDC, item->rcItem, FALSE);
    if ((item->itemState & ODS_FOCUS) && !(item->itemState & ODS_NOFOCUSRECT))
        DrawFocusRect(item->hDC, &item->rcItem);
    return TRUE;
}

// Null until `ImageButtonProc` has handled a first message and created the data; the array belongs
// to the control and lasts as long as its record's data.
const ControlImage* ImageButtonSlots(HWND window) {
    const auto* data = static_cast<const ImageData*>(GetSubclassData(window, AsSubclassProc(&ImageButtonProc)));
    return data ? data->slots : nullptr;
}

// Sits above the group procedure: group queries sent to the window pass through the default case
// down to it, while changes to data or selection are caught here to keep the window's enabled
// state and picture in step.
LRESULT CALLBACK ImageButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&ImageButtonProc));
    if (!record)
        return 0;
    ImageData* data = DataOf(record, window);
    if (!data)
        return 0;
    switch (message) {
    case kGroupSetData:
        // An unchanged value stops here, so the window is not enabled or disabled again for
        // nothing.
        if (SendMessageW(window, kGroupGetData, wParam, 0) == lParam)
            return 0;
        CallPreviousProc(record, window, kGroupSetData, wParam, lParam);
        if (HWND item = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, wParam, 0)))
            EnableWindow(item, lParam == 0);
        return 0;
    case kGroupSetSelection: {
        // Both the button losing the selection and the one taking it change their picture.
        const LRESULT selection = SendMessageW(window, kGroupGetSelection, 0, 0);
        // A negative selection means that no button is selected, so there is no old picture to
        // repaint.
        if (HWND old = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, selection, 0)); old && selection >= 0)
            InvalidateRect(old, nullptr, FALSE);
        HWND target = reinterpret_cast<HWND>(SendMessageW(window, kGroupGetWindow, wParam, 0));
        if (target) {
            InvalidateRect(target, nullptr, FALSE);
            // Calls the group procedure directly on the target. Sending the message to an image
            // button would enter this same case again and never end. An index without a window
            // leaves the selection as it is.
            CallWindowProcW(&CustomControlProc, target, kGroupSetSelection, wParam, 0);
        }
        return 0;
    }
    case kSetControlImage:
        return SetControlImage(window, data, reinterpret_cast<const ControlImage*>(lParam), 0, wParam);
    case kReflectedDrawItem:
        return DrawImageButton(window, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case kReflectedCommand:
        // A click becomes a request to select this button, sent to the window itself so that it
        // runs through the whole chain of procedures.
        if (HIWORD(wParam) == BN_CLICKED)
            SendMessageW(window, kGroupSelectSelf, 0, 0);
        return 0;
    default:
        return CallPreviousProc(record, window, message, wParam, lParam);
    }
}

BOOL InstallImageButton(HWND window) {
    return InstallGroupMember(window, &ImageButtonProc);
}
