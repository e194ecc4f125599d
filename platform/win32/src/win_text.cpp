// Window text: read through WM_GETTEXT from a window of this process and from the caption in
// the shared table for another's; set through WM_SETTEXT, or posted to the owner of a window
// elsewhere while the table's caption changes at once.
#include <algorithm>

#include "win_window_internal.h"

using namespace w32::win;

extern "C" {

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = 0;
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    auto w = Local(hWnd);
    if (w) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                                reinterpret_cast<LPARAM>(lpString)));
    const std::u16string text = TextOf(s.text, kTextChars);
    const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), lpString);
    lpString[n] = 0;
    return static_cast<int>(n);
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return 0;
    if (Local(hWnd)) return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
    return static_cast<int>(TextOf(s.text, kTextChars).size());
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    SharedWindow s{};
    if (!ReadValid(hWnd, &s)) return FALSE;
    if (!IsLocal(s)) {
        try {
            Posted p;
            p.hwnd = hWnd;
            p.apply = Apply::Text;
            p.text = lpString ? std::u16string(lpString) : std::u16string();
            // The caption in the table changes at once, so that it reads back; the owner sets
            // its own text when the change arrives.
            {
                TableLock t;
                if (SharedWindow* ws = FindSlot(t.operator->(), HandleValue(hWnd))) CopyText(ws->text, kTextChars, p.text);
            }
            return PostRemote(s, p);
        } catch (...) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

}  // extern "C"
