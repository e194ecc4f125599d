// How the system controls and dialogs look: flat, in the fixed system colours, with the
// window's font.
#include "win_draw.h"

#include <algorithm>

#include "wingdi.h"
#include "win_local.h"

namespace w32::win {

namespace {

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// Takes the text straight from the window's local record without sending a message, and gives an
// empty string when Local finds no record.
std::u16string Text(HWND h) {
    auto w = Local(h);
    return w ? w->text : std::u16string();
}

RECT Client(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return r;
}

// LineTo leaves out the end point, so a line from 0 to client.right fills the last column and no
// more.
void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    // The old pen goes back first, because a pen must not be deleted while it is selected into a
    // DC.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void Frame(HDC dc, const RECT& r, int colorIndex) { FrameRect(dc, &r, GetSysColorBrush(colorIndex)); }

// The brushes from GetSysColorBrush belong to the system, so neither Fill nor Frame deletes them.
void Fill(HDC dc, const RECT& r, int colorIndex) { FillRect(dc, &r, GetSysColorBrush(colorIndex)); }

void DrawLabel(HDC dc, const std::u16string& text, RECT r, UINT format) {
    if (!text.empty()) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

}  // namespace

// Sets the default colours on the DC before sending the message, so that the handler can override
// them and the text drawn afterwards uses its choice. The brush it returns fills the area but is
// not deleted here, and a null one falls back to the system colour. A dialog is asked about its
// own background, a control's parent about the control's.
void PaintBackground(HWND h, HDC dc, const RECT& r, UINT ctlColorMessage) {
    // Edits and list boxes take the window colours; everything else takes the face colours.
    const bool window = ctlColorMessage == WM_CTLCOLOREDIT || ctlColorMessage == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(IsWindowEnabled(h) ? (window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT) : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
    SetBkMode(dc, TRANSPARENT);
    HWND parent = GetParent(h);
    HBRUSH brush = nullptr;
    // The parent chooses the colours; another process's parent cannot be given this DC.
    if (parent && Local(parent) && ctlColorMessage != WM_CTLCOLORDLG)
        brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlColorMessage, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(h)));
    else if (ctlColorMessage == WM_CTLCOLORDLG)
        brush = reinterpret_cast<HBRUSH>(SendMessageW(h, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)));
    if (brush) FillRect(dc, &r, brush);
    else Fill(dc, r, window ? COLOR_WINDOW : COLOR_3DFACE);
}

void PaintStatic(HWND h, HDC dc, HANDLE image) {
    const DWORD style = StyleOf(h);
    const RECT client = Client(h);
    PaintBackground(h, dc, client, WM_CTLCOLORSTATIC);
    // The type is one value within the masked bits, not a set of flags, so it is compared with ==
    // throughout.
    const DWORD type = style & SS_TYPEMASK;
    if (type == SS_BITMAP) {
        BITMAP bm{};
        // GetObjectW supplies the size for the copy. With no image, or if that call fails, only
        // the background is painted.
        if (image && GetObjectW(image, sizeof bm, &bm)) {
            HDC mem = CreateCompatibleDC(dc);
            // BitBlt copies from a DC, so the bitmap is selected into a temporary one, and taken
            // out again before that DC is deleted. The image itself stays with the caller.
            HGDIOBJ old = SelectObject(mem, static_cast<HGDIOBJ>(image));
            BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        return;
    }
    if (type == SS_ETCHEDHORZ) {
        // A dark row directly above a light one reads as a groove.
        Line(dc, 0, 0, client.right, 0, GetSysColor(COLOR_3DSHADOW));
        Line(dc, 0, 1, client.right, 1, GetSysColor(COLOR_3DHIGHLIGHT));
        return;
    }
    // These types get the background and no text.
    if (type == SS_ICON || type == SS_OWNERDRAW || (type >= SS_BLACKRECT && type <= SS_BLACKFRAME)) return;
    UINT format = DT_NOCLIP;
    if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
    else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
    else if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) format |= DT_SINGLELINE;
    else format |= DT_WORDBREAK;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // DT_VCENTER works only together with DT_SINGLELINE, so word breaking has to be dropped.
    if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
    if (style & SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
    // The mask takes DT_NOCLIP out again, so the text is clipped to the client area.
    DrawLabel(dc, Text(h), client, format & ~static_cast<UINT>(DT_NOCLIP));
}

// The caller supplies the check, pushed and focus state; the style picks one of three looks: group
// box, check or radio button, or push button. The first two return early, and any other type is
// drawn as a push button.
void PaintButton(HWND h, HDC dc, UINT check, bool pushed, bool focus) {
    const DWORD type = StyleOf(h) & BS_TYPEMASK;
    const RECT client = Client(h);
    PaintBackground(h, dc, client, WM_CTLCOLORBTN);
    const std::u16string text = Text(h);
    if (type == BS_GROUPBOX) {
        RECT box = client;
        // The label is 13 rows high, so a frame starting at row 6 runs through its middle.
        box.top += 6;
        Frame(dc, box, COLOR_3DSHADOW);
        RECT label{8, 0, client.right - 8, 13};
        // PaintBackground left the mode transparent. Opaque text paints its own background and so
        // breaks the frame line behind the label.
        SetBkMode(dc, OPAQUE);
        DrawLabel(dc, text, label, DT_SINGLELINE | DT_LEFT);
        return;
    }
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
        type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        // The box is 13 by 13 around the middle row: a client height of 20 gives mid 10 and a box
        // from 4 to 17.
        const int mid = (client.bottom - client.top) / 2;
        RECT box{0, mid - 6, 13, mid + 7};
        Fill(dc, box, IsWindowEnabled(h) && !pushed ? COLOR_WINDOW : COLOR_3DFACE);
        Frame(dc, box, COLOR_3DDKSHADOW);
        if (check == BST_CHECKED) {
            const COLORREF mark = GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
                // A 5 by 5 dot, which leaves 4 pixels to the box on each side.
                RECT dot{4, mid - 2, 9, mid + 3};
                HBRUSH b = CreateSolidBrush(mark);
                FillRect(dc, &dot, b);
                DeleteObject(b);
            } else {
                // The tick is drawn twice, the second time one row lower, to make it two pixels
                // thick. With mid 10 the first pass goes from (3,10) to (5,12) and then up towards
                // (10,7). The second stroke starts where the first ends, and so paints the point
                // LineTo left out.
                for (int i = 0; i < 2; ++i) {
                    Line(dc, 3, mid + i, 5, mid + 2 + i, mark);
                    Line(dc, 5, mid + 2 + i, 10, mid - 3 + i, mark);
                }
            }
        } else if (check == BST_INDETERMINATE) {
            // The undetermined state is a 7 by 7 block, 3 pixels inside the box.
            RECT in{3, mid - 3, 10, mid + 4};
            Fill(dc, in, COLOR_3DSHADOW);
        }
        RECT label{17, client.top, client.right, client.bottom};
        DrawLabel(dc, text, label, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (focus) {
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            // Surrounds the text, not the whole label area. The label starts at 17, so a text 40
            // wide gets a rectangle from 15 to 59, two pixels beyond each end, cut off at the
            // client edge.
            RECT f{15, mid - size.cy / 2 - 1, std::min<LONG>(client.right, 19 + size.cx), mid + size.cy / 2 + 2};
            DrawFocusRect(dc, &f);
        }
        return;
    }
    // Push buttons.
    RECT face = client;
    // Covers the background painted above, so a brush chosen by the parent does not show on a push
    // button's face.
    Fill(dc, face, COLOR_3DFACE);
    Frame(dc, face, pushed ? COLOR_3DDKSHADOW : COLOR_3DSHADOW);
    if (type == BS_DEFPUSHBUTTON || focus) {
        RECT inner = face;
        InflateRect(&inner, -1, -1);
        Frame(dc, inner, COLOR_HIGHLIGHT);
    }
    RECT label = client;
    // Moving the label by one pixel down and right makes the button look pressed.
    if (pushed) OffsetRect(&label, 1, 1);
    DrawLabel(dc, text, label, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (focus) {
        RECT f = client;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dc, &f);
    }
}

// Keeps one pixel free at the left, top and right but none at the bottom: a client of 100 by 20
// gives 1, 1, 99, 20.
RECT EditTextRect(const RECT& client) { return RECT{client.left + 1, client.top + 1, client.right - 1, client.bottom}; }

void PaintEdit(HWND h, HDC dc, const std::u16string& shown, int scrolled) {
    const DWORD style = StyleOf(h);
    const RECT client = Client(h);
    // Read-only and disabled edits ask for their colours as a static does, and so get the face
    // colour by default.
    const bool readOnly = (style & ES_READONLY) || !IsWindowEnabled(h);
    PaintBackground(h, dc, client, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    RECT r = EditTextRect(client);
    // Only the top moves up, by scrolled pixels; the bottom stays, so the rectangle grows and
    // later lines come into view.
    r.top -= scrolled;
    // DT_NOPREFIX keeps an ampersand in the text as a plain character instead of an underline
    // mark.
    UINT format = DT_NOPREFIX | DT_EDITCONTROL;
    if (style & ES_MULTILINE) format |= DT_WORDBREAK;
    else format |= DT_SINGLELINE;
    if (style & ES_CENTER) format |= DT_CENTER;
    else if (style & ES_RIGHT) format |= DT_RIGHT;
    DrawLabel(dc, shown, r, format);
}

// Draws one row from its ODS_ bits; PaintCombo uses it for its field as well. Disabled wins over
// selected for the text colour, while the bar behind a selected row stays highlighted.
void PaintListItem(HWND h, HDC dc, const RECT& r, const std::u16string& text, UINT state) {
    const bool selected = (state & ODS_SELECTED) != 0;
    Fill(dc, r, selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor((state & ODS_DISABLED) ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t{r.left + 2, r.top, r.right, r.bottom};
    DrawLabel(dc, text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (state & ODS_FOCUS) DrawFocusRect(dc, &r);
    (void)h;
}

void PaintComboArrow(HWND h, HDC dc, const RECT& client) {
    RECT button{client.right - 17, client.top, client.right, client.bottom};
    Fill(dc, button, COLOR_3DFACE);
    Frame(dc, button, COLOR_3DSHADOW);
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
    const COLORREF c = GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // Four rows, each one pixel shorter at both ends, make a triangle pointing down: 7, 5, 3 and 1
    // pixels wide.
    for (int i = 0; i < 4; ++i) Line(dc, cx - 3 + i, cy - 1 + i, cx + 4 - i, cy - 1 + i, c);
}

void PaintCombo(HWND h, HDC dc, const std::u16string& text, UINT state) {
    const RECT client = Client(h);
    PaintBackground(h, dc, client, IsWindowEnabled(h) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    Frame(dc, client, COLOR_3DSHADOW);
    // The 20 on the right is the arrow button's 17 pixels plus the same 3 pixel margin as on the
    // other sides.
    RECT field{client.left + 3, client.top + 3, client.right - 20, client.bottom - 3};
    PaintListItem(h, dc, field, text, state & ~static_cast<UINT>(ODS_COMBOBOXEDIT));
    PaintComboArrow(h, dc, client);
}

void PaintDialog(HWND, HDC) {}

// Both rectangles must be in the coordinates of dc, with client lying inside window. The order
// matters: the face colour goes down first, and the scroll bar, borders and caption are painted
// over it.
void PaintFrame(HWND h, HDC dc, DWORD style, DWORD exStyle, const RECT& window, const RECT& client) {
    // Everything outside the client area first takes the face colour, then the lines go on it.
    RECT top{window.left, window.top, window.right, client.top};
    // Top and bottom span the full width, while left and right cover only the height between them,
    // so the strips do not overlap and the client area is left untouched.
    RECT bottom{window.left, client.bottom, window.right, window.bottom};
    RECT left{window.left, client.top, client.left, client.bottom};
    RECT right{client.right, client.top, window.right, client.bottom};
    for (const RECT& r : {top, bottom, left, right}) Fill(dc, r, COLOR_3DFACE);
    if (style & WS_VSCROLL) {
        RECT bar{client.right, client.top, client.right + 17, client.bottom};
        Fill(dc, bar, COLOR_SCROLLBAR);
        Frame(dc, bar, COLOR_3DSHADOW);
        // The thumb, when the window's range holds more than a page.
        SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
        // The range is inclusive, hence the 1: 0 to 99 holds 100 positions. A failed call gives 0,
        // which rules out a thumb below.
        const int range = GetScrollInfo(h, SB_VERT, &si) ? si.nMax - si.nMin + 1 : 0;
        // Two pixels less, for the frame at both ends.
        const int track = static_cast<int>(bar.bottom - bar.top) - 2;
        if (si.nPage > 0 && static_cast<int>(si.nPage) < range && track > 0) {
            // The thumb takes the page's share of the track, but at least 8 pixels: track 200,
            // page 25 and range 100 give 50. The product is formed in 64 bits so that a large
            // range cannot overflow it.
            const int size = std::max(8, static_cast<int>(int64_t(track) * si.nPage / range));
            const int span = std::max(1, range - static_cast<int>(si.nPage));
            // Maps the position onto the room the thumb leaves. Continuing the example, span is
            // 75, so position 30 lands at 150 * 30 / 75 = 60. The clamp keeps an out-of-range
            // position on the track.
            const int at = static_cast<int>(int64_t(track - size) * std::clamp(si.nPos - si.nMin, 0, span) / span);
            RECT thumb{bar.left + 1, bar.top + 1 + at, bar.right - 1, bar.top + 1 + at + size};
            Fill(dc, thumb, COLOR_3DFACE);
            Frame(dc, thumb, COLOR_3DSHADOW);
        }
    }
    RECT edge = window;
    if ((style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME)) {
        Frame(dc, edge, COLOR_WINDOWFRAME);
        // Moves edge inside the border just drawn, so that the caption does not cover it.
        InflateRect(&edge, -1, -1);
    }
    if (exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
        // Runs one pixel outside the client area, and around the scroll bar too when there is one.
        RECT inner{client.left - 1, client.top - 1, client.right + 1 + ((style & WS_VSCROLL) ? 17 : 0), client.bottom + 1};
        Frame(dc, inner, COLOR_3DSHADOW);
    }
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME combined, so both bits must be present; a plain test
    // would give a merely bordered window a caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        // Stops one row short of the client area, which leaves the top line of the inner edge
        // visible.
        RECT caption{edge.left + 2, edge.top + 2, edge.right - 2, client.top - 1};
        Fill(dc, caption, COLOR_ACTIVECAPTION);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        RECT title{caption.left + 4, caption.top, caption.right - 4, caption.bottom};
        auto w = Local(h);
        if (HICON small = w ? w->icons[ICON_SMALL] : nullptr) {
            const int side = GetSystemMetrics(SM_CXSMICON);
            // The title makes room for the icon only if the icon was actually drawn.
            if (DrawIconEx(dc, title.left, (caption.top + caption.bottom - side) / 2, small, side, side, 0, nullptr, DI_NORMAL))
                title.left += side + 4;
        }
        DrawLabel(dc, Text(h), title, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
}

}  // namespace w32::win
