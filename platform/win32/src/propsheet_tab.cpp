// The tab control of property sheets ("SysTabControl32"): a strip of tabs above a framed display
// area. A click on another tab asks the parent (TCN_SELCHANGING, which may refuse), selects it
// and tells the parent (TCN_SELCHANGE); TCM_SETCURSEL selects without telling.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "propsheet_local.h"
#include "win32.h"

namespace {

// Name of the window property that holds the TabState pointer from WM_NCCREATE until WM_NCDESTROY.
const char16_t kStateProp[] = u"W32.TabControl";

struct Tab {
    std::u16string text;
    LPARAM param = 0;
};

// State of one tab window. Every handler keeps current at -1 exactly while tabs is empty, and
// otherwise at a valid index into tabs.
struct TabState {
    std::vector<Tab> tabs;
    int current = -1;
    // Borrowed from the sender of WM_SETFONT and not deleted here; null means measuring and
    // drawing with the DC's default font.
    HFONT font = nullptr;
};

// Null before WM_NCCREATE has stored the state and after WM_NCDESTROY has removed it.
TabState* StateOf(HWND hwnd) { return static_cast<TabState*>(GetPropW(hwnd, kStateProp)); }

// The strip's height: the font's line and room around it.
int StripHeight(HWND hwnd, TabState* s) {
    HDC dc = GetDC(hwnd);
    if (!dc) return 21;
    HGDIOBJ old = s->font ? SelectObject(dc, s->font) : nullptr;
    TEXTMETRICW tm{};
    // A font line of 16 gives a strip of 24; 21 stands in when there is no DC or no metrics.
    const int h = GetTextMetricsW(dc, &tm) ? tm.tmHeight + 8 : 21;
    if (old) SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return h;
}

// Each tab's rectangle in client coordinates: side by side from the left, as wide as its text
// plus padding.
std::vector<RECT> TabRects(HWND hwnd, TabState* s) {
    // Measured afresh on each call, so painting, hit testing and TCM_GETITEMRECT agree without a
    // cache to refresh when text or font changes.
    std::vector<RECT> rects;
    const int h = StripHeight(hwnd, s);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = dc && s->font ? SelectObject(dc, s->font) : nullptr;
    int x = 2;
    for (const Tab& t : s->tabs) {
        SIZE size{0, 0};
        if (dc && !t.text.empty()) GetTextExtentPoint32W(dc, t.text.c_str(), int(t.text.size()), &size);
        // A text 30 wide gives a tab of 42. An empty text, or a missing DC, leaves size at 0, and
        // the minimum of 24 keeps the tab clickable.
        const int w = std::max(size.cx + 12, 24);
        rects.push_back(RECT{x, 2, x + w, h});
        x += w;
    }
    if (old) SelectObject(dc, old);
    if (dc) ReleaseDC(hwnd, dc);
    return rects;
}

void Paint(HWND hwnd, TabState* s, HDC dc) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const int h = StripHeight(hwnd, s);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    // The panel starts on the strip's last row: with h = 24 its top line is row 23, which is also
    // the last row of the tab rectangles, whose bottom of 24 is exclusive.
    RECT panel{client.left, client.top + h - 1, client.right, client.bottom};
    FrameRect(dc, &panel, GetSysColorBrush(COLOR_BTNSHADOW));
    HGDIOBJ oldFont = s->font ? SelectObject(dc, s->font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const std::vector<RECT> rects = TabRects(hwnd, s);
    for (size_t i = 0; i < rects.size(); ++i) {
        RECT r = rects[i];
        const bool selected = int(i) == s->current;
        if (selected) {
            // The selected tab stands out by growing: {2, 2, 44, 24} becomes {0, 0, 46, 25}.
            InflateRect(&r, 2, 0);
            r.top -= 2;
            r.bottom += 1;  // over the panel's top line: the tab opens into the panel
        }
        FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_WINDOW : COLOR_BTNFACE));
        RECT frame = r;
        if (selected) frame.bottom -= 1;
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
        if (selected) {
            // Clears the tab's lower edge together with the panel line beneath it, but keeps the
            // side borders. For the grown rectangle {0, 0, 46, 25} that is columns 1 to 44 of rows
            // 23 and 24.
            RECT open{r.left + 1, r.bottom - 2, r.right - 1, r.bottom};
            FillRect(dc, &open, GetSysColorBrush(COLOR_WINDOW));
        }
        // Uses the rectangle before growing, so the text doesn't shift when its tab is selected.
        RECT text = rects[i];
        const std::u16string& t = s->tabs[i].text;
        DrawTextW(dc, t.c_str(), int(t.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (oldFont) SelectObject(dc, oldFont);
}

// Asks the parent, then selects tab i and tells the parent.
void ClickTab(HWND hwnd, TabState* s, int i) {
    if (i == s->current) return;
    HWND parent = GetParent(hwnd);
    NMHDR nm{hwnd, UINT_PTR(GetDlgCtrlID(hwnd)), TCN_SELCHANGING};
    // A nonzero answer refuses the change. During this call TCM_GETCURSEL still reports the old
    // tab.
    if (parent && SendMessageW(parent, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm))) return;
    s = StateOf(hwnd);  // the parent may have changed the tabs meanwhile
    // The state is gone if the parent destroyed the window while handling the notification, and i
    // may be past the end if it deleted tabs.
    if (!s || i >= int(s->tabs.size())) return;
    // Set before TCN_SELCHANGE goes out, so a parent that asks for TCM_GETCURSEL in its handler
    // gets the new tab. After that send s must not be used, since the handler may destroy the
    // window.
    s->current = i;
    InvalidateRect(hwnd, nullptr, TRUE);
    nm.code = TCN_SELCHANGE;
    if (parent) SendMessageW(parent, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
}

LRESULT CALLBACK TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TabState* s = StateOf(hwnd);
    switch (msg) {
        case WM_NCCREATE:
            try {
                SetPropW(hwnd, kStateProp, new TabState);
            } catch (...) {
                // FALSE makes the window's creation fail; the exception must not leave the window
                // procedure.
                return FALSE;
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            RemovePropW(hwnd, kStateProp);
            delete s;
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        default:
            break;
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when there is no
    // state yet.
    if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ERASEBKGND:
            // Claims the background as erased, because Paint fills the whole client area itself;
            // erasing first would only flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) Paint(hwnd, s, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            // The casts to short keep the sign of coordinates left of or above the client area.
            const POINT pt{short(LOWORD(lParam)), short(HIWORD(lParam))};
            const std::vector<RECT> rects = TabRects(hwnd, s);
            for (size_t i = 0; i < rects.size(); ++i)
                if (PtInRect(&rects[i], pt)) {
                    // The parent may destroy the window inside this call, so nothing after it
                    // touches s; rects is a local copy.
                    ClickTab(hwnd, s, int(i));
                    break;
                }
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case TCM_GETITEMCOUNT:
            return LRESULT(s->tabs.size());
        case TCM_GETCURSEL:
            return s->current;
        case TCM_SETCURSEL: {
            const int previous = s->current;
            const int i = int(wParam);
            // A refused index leaves the selection alone. With at least one tab current is never
            // -1, so a result of -1 always means refusal.
            if (i < 0 || i >= int(s->tabs.size())) return -1;
            s->current = i;
            InvalidateRect(hwnd, nullptr, TRUE);
            return previous;
        }
        case TCM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (!item) return -1;
            Tab t;
            if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
            if (item->mask & TCIF_PARAM) t.param = item->lParam;
            // An index past the end appends and a negative one inserts at the front.
            const int i = std::clamp(int(wParam), 0, int(s->tabs.size()));
            try {
                s->tabs.insert(s->tabs.begin() + i, std::move(t));
            } catch (...) {
                return -1;
            }
            // Keeps the same tab selected when one is inserted at or before it: current 1 becomes
            // 2 after an insert at 0. The first tab put into an empty control becomes the selected
            // one.
            if (s->current >= i) ++s->current;
            if (s->current < 0) s->current = 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return i;
        }
        case TCM_SETITEMW:
        case TCM_GETITEMW: {
            auto* item = reinterpret_cast<TCITEMW*>(lParam);
            const int i = int(wParam);
            if (!item || i < 0 || i >= int(s->tabs.size())) return FALSE;
            Tab& t = s->tabs[size_t(i)];
            if (msg == TCM_SETITEMW) {
                if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
                if (item->mask & TCIF_PARAM) t.param = item->lParam;
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                // cchTextMax counts the terminator: with 5, "General" is cut to "Gene" plus the
                // zero.
                const size_t n = std::min(t.text.size(), size_t(item->cchTextMax - 1));
                std::copy(t.text.begin(), t.text.begin() + n, item->pszText);
                item->pszText[n] = 0;
            }
            if (item->mask & TCIF_PARAM) item->lParam = t.param;
            return TRUE;
        }
        case TCM_DELETEITEM: {
            const int i = int(wParam);
            if (i < 0 || i >= int(s->tabs.size())) return FALSE;
            s->tabs.erase(s->tabs.begin() + i);
            // Deleting the selected tab selects the one that slides into its place, or the new
            // last one: of three tabs with current 2, deleting 2 gives min(2, 1) = 1. Deleting an
            // earlier tab moves the index down with its tab. The parent isn't notified.
            if (s->current == i) s->current = s->tabs.empty() ? -1 : std::min(i, int(s->tabs.size()) - 1);
            else if (s->current > i) --s->current;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case TCM_DELETEALLITEMS:
            s->tabs.clear();
            s->current = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            const std::vector<RECT> rects = TabRects(hwnd, s);
            // wParam is unsigned, so a negative index turns into a huge one and fails here too.
            if (!r || wParam >= rects.size()) return FALSE;
            *r = rects[wParam];
            return TRUE;
        }
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r) return 0;
            const int h = StripHeight(hwnd, s);
            const RECT in = w32::TabDisplayInsets(h);
            // Nonzero turns a display area into the window rectangle around it, zero does the
            // reverse. With a strip of 24, the display area {0, 0, 200, 100} becomes {-4, -27,
            // 204, 104}.
            if (wParam) {
                r->left -= in.left;
                r->top -= in.top;
                r->right += in.right;
                r->bottom += in.bottom;
            } else {
                r->left += in.left;
                r->top += in.top;
                r->right -= in.right;
                r->bottom -= in.bottom;
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

namespace w32 {

// The fields are distances from the four edges, not coordinates. A strip of 24 gives {4, 27, 4,
// 4}, which clears the panel's frame on each side.
RECT TabDisplayInsets(int stripHeight) { return RECT{4, stripHeight + 3, 4, 4}; }

void RegisterTabControl() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // The second press of a double click then arrives as WM_LBUTTONDBLCLK, which TabProc
        // leaves to DefWindowProcW.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = TabProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = WC_TABCONTROLW;
        RegisterClassExW(&wc);
    });
}

}  // namespace w32
