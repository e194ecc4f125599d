// The edit control: single-line and multi-line text with a selection, a length limit, password,
// number and case styles, and the line scrolling of multi-line edits, whose text wraps in the
// control's width.
#include <algorithm>
#include <climits>
#include <cwctype>

#include "win_control.h"
#include "win_draw.h"
#include "wingdi.h"

namespace w32::win {

namespace {

// Each edit's own state; the text itself stays in the window and is fetched through TextOfWindow.
// Positions and the limit count UTF-16 units. selStart and selEnd may stand in either order,
// because EM_SETSEL stores them as given, so code that cuts text has to sort them first, as
// EditReplace does. selEnd serves as the caret.
struct EditState : ControlState {
    size_t limit = 30000;
    size_t selStart = 0;
    size_t selEnd = 0;
    // Zero shows the text as it is; any other value is painted in place of each unit.
    char16_t passwordChar = 0;
    bool modified = false;
    int firstLine = 0;  // multi-line edits: the top line shown
};

// Returns a copy, so a caller can alter it freely; nothing changes in the window until StoreText.
// Empty when the window isn't found.
std::u16string TextOfWindow(HWND h) {
    auto w = Local(h);
    return w ? w->text : std::u16string();
}

// A multi-line edit's lines as its text wraps in the control's width, how many of them show and
// how tall one is; the painting wraps the same way (PaintEdit).
struct EditLines {
    int count = 1;
    int visible = 1;
    int height = 1;
};

// Lets DrawTextW lay the text out without drawing it and derives the line count from the height it
// returns. Without a device context the result stays at 1 line, 1 visible, 1 pixel high, so
// callers can divide and multiply by these values without a check for zero.
EditLines MeasureEditLines(HWND h, const std::u16string& text) {
    EditLines m;
    RECT client{};
    GetClientRect(h, &client);
    HDC dc = GetDC(h);
    if (!dc) return m;
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) m.height = tm.tmHeight;
    if (!text.empty()) {
        const RECT inside = EditTextRect(client);
        // The width is kept at 1 or more, since an edit narrower than its margins would give a
        // zero or negative one.
        RECT calc{0, 0, std::max(1, static_cast<int>(inside.right - inside.left)), 0};
        const int height = DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc,
                                     DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
        // Rounds up to whole lines: a height of 50 with lines of 16 gives (50 + 15) / 16 = 4.
        m.count = std::max(1, (height + m.height - 1) / m.height);
    }
    ReleaseDC(h, dc);
    // Rounds down, so a line cut off at the bottom doesn't count: 100 pixels with lines of 16 show
    // 6.
    m.visible = std::max(1, static_cast<int>(client.bottom - client.top) / m.height);
    return m;
}

// Scrolls a multi-line edit to show `line` at its top (kept within its text) and keeps its
// vertical scroll bar, when it has one, at the range, page and position of its lines.
// Returns the lines scrolled.
int ScrollEdit(HWND h, EditState& s, int line) {
    if (!(Style(h) & ES_MULTILINE)) return 0;
    const EditLines m = MeasureEditLines(h, TextOfWindow(h));
    // With 10 lines of which 4 show, the top line ranges from 0 to 6. Callers rely on this clamp
    // and pass positions outside the text freely.
    const int top = std::clamp(line, 0, std::max(0, m.count - m.visible));
    const int moved = top - s.firstLine;
    s.firstLine = top;
    // Runs even when nothing moved, because an edit or a new width may have changed the line
    // count. The range's end is inclusive: for 10 lines and a page of 4 it is 9, which lets the
    // thumb reach 9 - 4 + 1 = 6, the same last top line as the clamp above.
    if (Style(h) & WS_VSCROLL) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m.count - 1, static_cast<UINT>(m.visible), top, 0};
        SetScrollInfo(h, SB_VERT, &si, TRUE);
    }
    if (moved) RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    return moved;
}

// Typing, deleting and EM_REPLACESEL all end here: the selected range is replaced by `insert`, cut
// to what the limit allows, and the caret is left behind the new text. An empty `insert` deletes
// the selection.
void EditReplace(HWND h, EditState& s, std::u16string_view insert, bool notify) {
    std::u16string text = TextOfWindow(h);
    const size_t a = std::min({s.selStart, s.selEnd, text.size()});
    const size_t b = std::min(std::max(s.selStart, s.selEnd), text.size());
    std::u16string_view add = insert;
    // Room is counted as if the selection were already gone: limit 10, text 8, selection 3 leaves
    // 5 units, so 5 fit. The comparison comes before the subtraction because the sizes are
    // unsigned and the text may already exceed a limit that was lowered later.
    const size_t room = s.limit > text.size() - (b - a) ? s.limit - (text.size() - (b - a)) : 0;
    if (add.size() > room) {
        add = add.substr(0, room);
        if (notify) Notify(h, EN_MAXTEXT);
    }
    text.replace(a, b - a, add);
    s.selStart = s.selEnd = a + add.size();
    if (auto w = Local(h)) StoreText(*w, text);
    s.modified = true;
    InvalidateRect(h, nullptr, TRUE);
    ScrollEdit(h, s, s.firstLine);
    // Sent last, when text, selection and scroll position are settled, so a parent that reads the
    // edit in its handler finds the new state.
    if (notify) {
        Notify(h, EN_UPDATE);
        Notify(h, EN_CHANGE);
    }
}

}  // namespace

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = StateOf<EditState>(h);
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case WM_CREATE:
            if (Style(h) & ES_PASSWORD) s->passwordChar = u'*';
            ScrollEdit(h, *s, 0);
            return 0;
        case WM_SIZE:
            ScrollEdit(h, *s, s->firstLine);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_SETFONT: {
            // The default handling goes first, so that the lines are measured after the new font
            // has been handed over.
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            ScrollEdit(h, *s, s->firstLine);
            return r;
        }
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            // The old offsets belonged to the old text. Text set this way counts as unmodified,
            // and the length limit isn't applied to it.
            s->selStart = s->selEnd = 0;
            s->modified = false;
            s->firstLine = 0;
            ScrollEdit(h, *s, 0);
            Notify(h, EN_UPDATE);
            Notify(h, EN_CHANGE);
            return r;
        }
        case WM_CHAR: {
            if (Style(h) & ES_READONLY) return 0;
            char16_t c = static_cast<char16_t>(wp);
            if (c == VK_BACK) {
                // With no selection, backspace first selects the unit before the caret: at
                // position 3 the range becomes 2 to 3, which EditReplace then removes.
                if (s->selStart == s->selEnd && s->selStart > 0) --s->selStart;
                EditReplace(h, *s, u"", true);
                return 0;
            }
            // Other control characters, tab among them, are not inserted; return passes only in a
            // multi-line edit.
            if (c < 0x20 && !(c == '\r' && (Style(h) & ES_MULTILINE))) return 0;
            if ((Style(h) & ES_NUMBER) && (c < '0' || c > '9')) return 0;
            if (Style(h) & ES_UPPERCASE) c = static_cast<char16_t>(std::towupper(c));
            if (Style(h) & ES_LOWERCASE) c = static_cast<char16_t>(std::towlower(c));
            EditReplace(h, *s, std::u16string_view(&c, 1), true);
            return 0;
        }
        case WM_KEYDOWN: {
            const size_t len = TextOfWindow(h).size();
            switch (wp) {
                case VK_LEFT: s->selStart = s->selEnd = s->selEnd > 0 ? s->selEnd - 1 : 0; break;
                case VK_RIGHT: s->selStart = s->selEnd = std::min(len, s->selEnd + 1); break;
                case VK_HOME: s->selStart = s->selEnd = 0; break;
                case VK_END: s->selStart = s->selEnd = len; break;
                case VK_DELETE:
                    if (!(Style(h) & ES_READONLY)) {
                        // Delete mirrors backspace by selecting the unit after the caret; at the
                        // end of the text the range stays empty.
                        if (s->selStart == s->selEnd) s->selEnd = std::min(len, s->selEnd + 1);
                        EditReplace(h, *s, u"", true);
                    }
                    break;
                default: break;
            }
            return 0;
        }
        case EM_GETSEL:
            if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(s->selStart);
            if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(s->selEnd);
            // The return value has 16 bits for each position, so larger ones read as 0xFFFF; the
            // two optional pointers receive them in full.
            return MAKELONG(std::min<size_t>(s->selStart, 0xFFFF), std::min<size_t>(s->selEnd, 0xFFFF));
        case EM_SETSEL: {
            const size_t len = TextOfWindow(h).size();
            // Narrowing to int first makes a 32-bit -1 that was zero-extended into the wider
            // parameter read as -1 again.
            const long a = static_cast<long>(static_cast<int>(wp)), b = static_cast<long>(static_cast<int>(lp));
            if (a == -1) {
                s->selStart = s->selEnd;
            } else {
                s->selStart = std::min(len, static_cast<size_t>(std::max(0L, a)));
                // A negative end means the end of the text: 0 and -1 select everything.
                s->selEnd = b < 0 ? len : std::min(len, static_cast<size_t>(b));
            }
            return 0;
        }
        case EM_REPLACESEL:
            // The read-only, number and case styles are not consulted here, only the length limit.
            EditReplace(h, *s, lp ? std::u16string_view(reinterpret_cast<LPCWSTR>(lp)) : u"", true);
            return 0;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit. Text already longer than the new limit is kept.
            s->limit = wp ? static_cast<size_t>(wp) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(s->limit);
        case EM_SETPASSWORDCHAR:
            s->passwordChar = static_cast<char16_t>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case EM_GETPASSWORDCHAR:
            return s->passwordChar;
        case EM_SETREADONLY: {
            const DWORD st = Style(h);
            // The style bit is the only record of this state; WM_CHAR and the Delete key test it
            // each time.
            SetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(wp ? (st | ES_READONLY) : (st & ~static_cast<DWORD>(ES_READONLY))));
            return TRUE;
        }
        case EM_GETMODIFY:
            return s->modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            s->modified = wp != 0;
            return 0;
        case EM_GETLINECOUNT: {
            const std::u16string text = TextOfWindow(h);
            if (Style(h) & ES_MULTILINE) return MeasureEditLines(h, text).count;
            return 1 + std::count(text.begin(), text.end(), u'\n');
        }
        case EM_GETFIRSTVISIBLELINE:
            return (Style(h) & ES_MULTILINE) ? s->firstLine : 0;
        case EM_LINESCROLL:
            if (!(Style(h) & ES_MULTILINE)) return FALSE;
            ScrollEdit(h, *s, s->firstLine + static_cast<int>(lp));
            return TRUE;
        case EM_SCROLL:
        case WM_VSCROLL: {
            if (!(Style(h) & ES_MULTILINE)) return msg == EM_SCROLL ? FALSE : 0;
            const int page = MeasureEditLines(h, TextOfWindow(h)).visible;
            // Both messages use the same SB_ codes, but the thumb, top and bottom codes act only
            // for WM_VSCROLL.
            const UINT code = msg == EM_SCROLL ? static_cast<UINT>(wp) : LOWORD(wp);
            int to = s->firstLine;
            switch (code) {
                case SB_LINEUP: --to; break;
                case SB_LINEDOWN: ++to; break;
                case SB_PAGEUP: to -= page; break;
                case SB_PAGEDOWN: to += page; break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: if (msg == WM_VSCROLL) to = static_cast<short>(HIWORD(wp)); break;
                case SB_TOP: if (msg == WM_VSCROLL) to = 0; break;
                // Any number past the last line would do, as ScrollEdit clamps it.
                case SB_BOTTOM: if (msg == WM_VSCROLL) to = INT_MAX / 2; break;
                default: break;
            }
            const int moved = ScrollEdit(h, *s, to);
            if (msg == EM_SCROLL) return MAKELRESULT(static_cast<WORD>(static_cast<short>(moved)), TRUE);
            if (moved) Notify(h, EN_VSCROLL);
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (Style(h) & ES_MULTILINE) ScrollEdit(h, *s, s->firstLine - 3 * GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                   ((Style(h) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN) ? DLGC_WANTALLKEYS : 0);
        case WM_LBUTTONDOWN:
            SetFocus(h);
            return 0;
        case WM_SETFOCUS:
            return NotifyAndRepaint(h, EN_SETFOCUS);
        case WM_KILLFOCUS:
            return NotifyAndRepaint(h, EN_KILLFOCUS);
        case WM_ENABLE:
            return NotifyAndRepaint(h, 0);
        case WM_PAINT:
            return PaintControl(h, [&](HDC dc) {
                std::u16string shown = TextOfWindow(h);
                // Masks unit for unit, so the length stays the same and the stored text is
                // untouched.
                if (s->passwordChar) shown.assign(shown.size(), s->passwordChar);
                PaintEdit(h, dc, shown, s->firstLine * MeasureEditLines(h, shown).height);
            });
        default:
            return DefWindowProcW(h, msg, wp, lp);
    }
}

}  // namespace w32::win
