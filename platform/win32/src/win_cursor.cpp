// Cursors and icons: the thread's cursor and pointer position, the system's cursor and icon
// handles, and icons loaded from a module's resources.
#include "gdi_objects.h"
#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    auto q = CurrentQueue();
    HCURSOR old = q->cursor;
    q->cursor = hCursor;
    return old;
}

HCURSOR WINAPI GetCursor(void) { return CurrentQueue()->cursor; }

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) return FALSE;
    *lpPoint = CurrentQueue()->last.pt;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    CurrentQueue()->last.pt = POINT{X, Y};
    return TRUE;
}

// The system's cursors and icons are handles of their own (nothing is drawn of them); a module's
// own cursor or icon resources are not supported.
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    if (hInstance || !IS_INTRESOURCE(lpCursorName)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x10000u + reinterpret_cast<uintptr_t>(lpCursorName)));
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    if (hInstance) return w32::gdi::LoadModuleIcon(hInstance, lpIconName, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    if (!IS_INTRESOURCE(lpIconName)) {
        ::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x20000u + reinterpret_cast<uintptr_t>(lpIconName)));
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    // The system's icons are no objects and stay.
    w32::gdi::DestroyModuleIcon(hIcon);
    return TRUE;
}

}  // extern "C"
