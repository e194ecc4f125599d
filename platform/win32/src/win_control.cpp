// The messages every system control sends its parent: WM_COMMAND notifications and, for
// owner-drawn controls, WM_DRAWITEM.
#include "win_control.h"
#include "win_draw.h"

namespace w32::win {

void Notify(HWND h, UINT code) {
    HWND parent = GetParent(h);
    if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

LRESULT NotifyAndRepaint(HWND h, UINT code) {
    if (code) Notify(h, code);
    InvalidateRect(h, nullptr, TRUE);
    return 0;
}

LRESULT PaintControl(HWND h, const std::function<void(HDC dc)>& draw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc) draw(dc);
    EndPaint(h, &ps);
    return 0;
}

// Sends WM_DRAWITEM for one item to the control's parent (of this process only: the structure
// cannot reach another one).
void DrawItem(HWND h, HDC dc, UINT type, int index, UINT state, const RECT& r, ULONG_PTR data) {
    HWND parent = GetParent(h);
    if (!parent || !Local(parent)) return;
    DRAWITEMSTRUCT dis{type, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(index), ODA_DRAWENTIRE, state, h, dc,
                       r, data};
    SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

}  // namespace w32::win
