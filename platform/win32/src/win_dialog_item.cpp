// The calls that reach a dialog's controls by their id: finding one, and its text, number and
// check state.
#include <string>

#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

// The first child with a matching id wins, in the order ChildrenOf yields them, so a duplicate id
// further along is not reached. The table lock is held for the walk and ends with this call, so
// the functions below send their messages to the control after it is released.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    TableLock t;
    SharedWindow* s = SlotOrFail(t, hDlg);
    if (!s) return nullptr;
    for (uint32_t c : ChildrenOf(t.operator->(), s->handle)) {
        SharedWindow* w = FindSlot(t.operator->(), c);
        if (w && w->id == nIDDlgItem) return ToHwnd(c);
    }
    ::SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// An id counts only for a WS_CHILD window. Zero therefore means a failed read, a window that is no
// child, or a child whose id is 0.
int WINAPI GetDlgCtrlID(HWND hWnd) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    return (s.style & WS_CHILD) ? s.id : 0;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        // Leaves the caller an empty string instead of stale buffer contents when the control is
        // not found.
        if (lpString && cchMax > 0) lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    WCHAR buf[64];
    // Cleared first, so each early return below already reports failure. The returned 0 alone
    // cannot tell failure from a real zero.
    if (lpTranslated) *lpTranslated = FALSE;
    if (!GetDlgItemTextW(hDlg, nIDDlgItem, buf, 64)) return 0;
    const std::string text = w32::ToUtf8(buf);
    char* end = nullptr;
    const long long v = bSigned ? std::strtoll(text.c_str(), &end, 10) : static_cast<long long>(std::strtoull(text.c_str(), &end, 10));
    // The whole text must be a number: "12" gives 12, while "12a" stops at the "a" and fails, as
    // does text without digits.
    if (end == text.c_str() || *end) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    return static_cast<UINT>(v);
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // The same bits print differently by sign: 0xFFFFFFFF becomes "-1" when signed and
    // "4294967295" when not.
    const std::string text = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
    return SetDlgItemTextW(hDlg, nIDDlgItem, w32::FromUtf8(text).c_str());
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    if (!item) return FALSE;
    SendMessageW(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND item = GetDlgItem(hDlg, nIDButton);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// Ids in the range that have no control are skipped. If nIDCheckButton lies outside the range,
// every button found is unchecked.
BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
        if (HWND item = GetDlgItem(hDlg, id)) SendMessageW(item, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

}  // extern "C"
