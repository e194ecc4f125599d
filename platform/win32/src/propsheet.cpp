// Property sheets: pages (CreatePropertySheetPageW) and the sheet that shows them
// (PropertySheetW). The sheet is a dialog made from a template of its own; its children are the
// tab control, the pages (made when first activated, from a copy of their template turned into
// a child dialog's) and the OK, Cancel and Apply buttons.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "propsheet_local.h"
#include "win32.h"

// Keeps property pages and runs the sheet window that shows them. A page is copied, given a
// child-dialog template and entered in a locked set of live handles; PropertySheetW hands its
// pages to a Sheet, which the dialog window owns once it has been created. Buttons, tab clicks and
// PSM_ messages all reach SheetProc, which moves between pages through MayLeave and Activate and
// ends through Apply or Cancel. Ending only sets a flag: the modal loop, or a modeless caller,
// destroys the window, and WM_NCDESTROY then frees the pages and the Sheet.
struct _PSP {
    // The caller's record as given (dwSize bytes, at least a whole PROPSHEETPAGEW): WM_INITDIALOG's
    // lParam points here.
    std::vector<unsigned char> record;
    std::vector<DWORD> dialog;  // the page's template, made a child dialog's
    std::u16string title;
    short cx = 0, cy = 0;  // the template's size in dialog units
    // Null until the page is first activated. Apply, Cancel and PSM_QUERYSIBLINGS skip pages
    // without a window, so a page the user never opened is not asked anything.
    HWND hwnd = nullptr;
    // Set by PSM_CHANGED and cleared by PSM_UNCHANGED or by an apply that every page accepted; the
    // Apply button is enabled while at least one page has it set.
    bool changed = false;

    // The pointer stays good for the page's whole life because record is not resized after
    // creation; the dialog procedure and the page callback both hold on to it.
    PROPSHEETPAGEW* Record() { return reinterpret_cast<PROPSHEETPAGEW*>(record.data()); }
};

namespace {

// Guards the set of live pages. The mutex is allocated once and not deleted, so a page freed while
// the program is exiting still finds it; the set below is kept the same way.
std::mutex& PagesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<HPROPSHEETPAGE>& Pages() {
    static auto* pages = new std::set<HPROPSHEETPAGE>;
    return *pages;
}

// Looks the handle up by value and does not read through it, so a stale or made-up handle gives
// false instead of a bad access.
bool IsPage(HPROPSHEETPAGE page) {
    std::lock_guard<std::mutex> guard(PagesLock());
    return page && Pages().count(page) != 0;
}

// Frees a page; its callback hears PSPCB_RELEASE first.
void FreePage(HPROPSHEETPAGE page) {
    {
        // The lock covers only the erase. The mutex is not recursive and the callback below may
        // create or destroy other pages, which would lock it again.
        std::lock_guard<std::mutex> guard(PagesLock());
        // Whoever erases the handle is the one who frees it; a second call for the same handle
        // finds nothing and returns before touching the page.
        if (!Pages().erase(page)) return;
    }
    PROPSHEETPAGEW* psp = page->Record();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
    // Balances the increment made in CreatePropertySheetPageW; a count already at zero is left
    // there.
    if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent && *psp->pcRefParent) --*psp->pcRefParent;
    delete page;
}

// --- templates ----------------------------------------------------------------------------

// Reads a dialog template within its bound: its size in bytes, caption and size.
class TemplateWalk {
public:
    TemplateWalk(const unsigned char* data, size_t size) : p_(data), size_(size) {}

    // Steps through the header, the optional font and each control in order, because a template
    // does not store its own length: at_ ends up as the size. False when a read would pass the
    // bound.
    bool Walk() {
        const WORD version = Word(), signature = Word();
        // An extended template starts with the words 1 and 0xFFFF. In a plain one these four bytes
        // are the style, so the position goes back to 0 and they are read again.
        ex_ = version == 1 && signature == 0xFFFF;
        at_ = 0;
        DWORD style;
        if (ex_) {
            at_ = 8;  // version, signature, help id
            Dword();  // extended style
            style = Dword();
        } else {
            style = Dword();
            Dword();
        }
        const WORD count = Word();
        Word();  // x
        Word();  // y
        cx_ = short(Word());
        cy_ = short(Word());
        SzOrOrd(nullptr);  // menu
        SzOrOrd(nullptr);  // class
        SzOrOrd(&caption_);
        // The font fields exist only when the style has DS_SETFONT; reading them without it would
        // shift every control that follows.
        if (style & DS_SETFONT) {
            Word();  // point size
            if (ex_) {
                Word();  // weight
                Skip(2);  // italic, character set
            }
            SzOrOrd(nullptr);
        }
        for (WORD i = 0; i < count && ok_; ++i) {
            // Each control starts on a 4-byte boundary counted from the template's start: position
            // 50 moves to 52, and 52 stays.
            at_ = (at_ + 3) & ~size_t(3);
            Skip(ex_ ? 24 : 18);  // help id (ex), styles, position, size, id
            SzOrOrd(nullptr);  // class
            SzOrOrd(nullptr);  // text
            Skip(Word());  // creation data
        }
        // Rounding up in the loop can put at_ past the end without a read, so the position is
        // compared with the bound once more.
        return ok_ && at_ <= size_;
    }
    size_t Size() const { return at_; }
    bool Extended() const { return ex_; }
    const std::u16string& Caption() const { return caption_; }
    short Cx() const { return cx_; }
    short Cy() const { return cy_; }

private:
    WORD Word() {
        // A failed read gives 0 and leaves the position alone. The zero also ends a text loop or a
        // control's creation data, so a truncated template runs out quickly.
        if (!Need(2)) return 0;
        WORD v;
        std::memcpy(&v, p_ + at_, 2);
        at_ += 2;
        return v;
    }
    DWORD Dword() {
        if (!Need(4)) return 0;
        DWORD v;
        std::memcpy(&v, p_ + at_, 4);
        at_ += 4;
        return v;
    }
    void Skip(size_t n) {
        if (Need(n)) at_ += n;
    }
    bool Need(size_t n) {
        // Once false, ok_ stays false, so Walk need not check after every read. at_ is compared
        // with size_ first because the unsigned subtraction would wrap if at_ were larger.
        if (!ok_ || at_ > size_ || size_ - at_ < n) ok_ = false;
        return ok_;
    }
    // A text, an ordinal (0xFFFF and a word) or nothing (a zero word).
    void SzOrOrd(std::u16string* text) {
        const WORD first = Word();
        if (first == 0xFFFF) {
            Word();
            return;
        }
        // The first word was already taken to test for an ordinal, so it is the text's first
        // character; a zero there means an empty text and the loop does not run.
        for (WORD c = first; ok_ && c; c = Word())
            if (text) text->push_back(char16_t(c));
    }

    const unsigned char* p_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
    bool ex_ = false;
    std::u16string caption_;
    short cx_ = 0, cy_ = 0;
};

// Templates handed over in memory carry no size: they are trusted to be whole.
constexpr size_t kUnboundedTemplate = size_t(1) << 30;

// The page's template as a child dialog's: no caption, frame, system menu or popup style, not
// visible (the sheet shows the active page).
bool TakeTemplate(HPROPSHEETPAGE page, DWORD* error) {
    // Reads the caller's template from memory or from the module's resources, measures it with
    // TemplateWalk and keeps an altered copy in the page. The caller's bytes are not changed, and
    // nothing is stored in the page until the walk has succeeded.
    PROPSHEETPAGEW* psp = page->Record();
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (psp->dwFlags & PSP_DLGINDIRECT) {
        data = reinterpret_cast<const unsigned char*>(psp->pResource);
        size = kUnboundedTemplate;
    } else {
        HRSRC res = FindResourceW(psp->hInstance, psp->pszTemplate, RT_DIALOG);
        HGLOBAL g = res ? LoadResource(psp->hInstance, res) : nullptr;
        data = g ? static_cast<const unsigned char*>(LockResource(g)) : nullptr;
        size = res ? SizeofResource(psp->hInstance, res) : 0;
        if (!data) {
            *error = ERROR_RESOURCE_NAME_NOT_FOUND;
            return false;
        }
    }
    if (!data) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    TemplateWalk walk(data, size);
    if (!walk.Walk()) {
        *error = ERROR_INVALID_DATA;
        return false;
    }
    // Rounded up to whole DWORDs, which also gives the copy the alignment a dialog template needs:
    // 50 bytes take 13 DWORDs, and the last 2 bytes stay zero.
    page->dialog.assign((walk.Size() + 3) / 4, 0);
    std::memcpy(page->dialog.data(), data, walk.Size());
    unsigned char* bytes = reinterpret_cast<unsigned char*>(page->dialog.data());
    // A plain template begins with its style. An extended one has version and signature (4 bytes),
    // help id (4) and extended style (4) before it, hence 12.
    const size_t styleAt = walk.Extended() ? 12 : 0;
    DWORD style;
    std::memcpy(&style, bytes + styleAt, 4);
    // A page with a caption or popup style would be a window of its own instead of part of the
    // sheet. WS_VISIBLE goes so that a page refusing PSN_SETACTIVE is not seen.
    style &= ~DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | WS_DISABLED | DS_MODALFRAME |
                    DS_CENTER);
    // DS_CONTROL lets the keyboard move between the page's controls and the sheet's own, as in one
    // dialog.
    style |= WS_CHILD | DS_CONTROL;
    std::memcpy(bytes + styleAt, &style, 4);
    page->cx = walk.Cx();
    page->cy = walk.Cy();
    if (psp->dwFlags & PSP_USETITLE) {
        // The title is either a string id packed into the pointer or a real text. An id that
        // cannot be loaded leaves the title empty, and a loaded text is cut at 255 characters.
        if (IS_INTRESOURCE(psp->pszTitle)) {
            WCHAR text[256] = {};
            if (LoadStringW(psp->hInstance, UINT(reinterpret_cast<uintptr_t>(psp->pszTitle)), text, 256) > 0)
                page->title = text;
        } else if (psp->pszTitle) {
            page->title = psp->pszTitle;
        }
    } else {
        page->title = walk.Caption();
    }
    return true;
}

// --- the sheet ------------------------------------------------------------------------------

const char16_t kSheetProp[] = u"W32.PropertySheet";

struct Sheet {
    HWND hwnd = nullptr, tab = nullptr, ok = nullptr, cancel = nullptr, apply = nullptr;
    std::vector<HPROPSHEETPAGE> pages;
    // Index into pages of the active page, -1 while there is none: before the first activation, or
    // after the active page was removed and no other took its place.
    int current = -1;
    DWORD flags = 0;
    std::u16string caption;
    PFNPROPSHEETCALLBACK callback = nullptr;
    int startPage = 0;
    // Set by End while the window still exists. From then on CurrentPage gives null, button
    // presses are ignored and the modal loop stops.
    bool ended = false;
    bool applied = false;  // Apply was accepted at least once
    INT_PTR result = 0;
};

Sheet* SheetOf(HWND hwnd) { return static_cast<Sheet*>(GetPropW(hwnd, kSheetProp)); }

// Sent, not posted, so the record on the stack outlives the call and the return value is the
// page's answer, taken from its DWLP_MSGRESULT.
LRESULT Notify(Sheet* s, HWND page, UINT code, LPARAM lParam) {
    PSHNOTIFY n{};
    n.hdr.hwndFrom = s->hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Answers a message through DWLP_MSGRESULT, as a dialog procedure does.
INT_PTR Answer(HWND hwnd, LONG_PTR value) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
    return TRUE;
}

RECT DisplayRect(Sheet* s) {
    RECT r{};
    GetWindowRect(s->tab, &r);
    // GetWindowRect answers in screen coordinates, while the pages are placed in the sheet's
    // client area. The rectangle is mapped as two points before the tab control trims it to its
    // display area.
    MapWindowPoints(nullptr, s->hwnd, reinterpret_cast<POINT*>(&r), 2);
    SendMessageW(s->tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

// Makes the page's window, placed over the tab control's display area.
bool MakePageWindow(Sheet* s, HPROPSHEETPAGE page) {
    if (page->hwnd) return true;
    PROPSHEETPAGEW* psp = page->Record();
    // A page callback that answers 0 to PSPCB_CREATE vetoes the window. hwnd stays null, so the
    // next activation asks again.
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
        return false;
    HWND hwnd = CreateDialogIndirectParamW(psp->hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(page->dialog.data()),
                                           s->hwnd, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp));
    if (!hwnd) return false;
    page->hwnd = hwnd;
    const RECT d = DisplayRect(s);
    // The template's own size served only for the layout; the window is stretched to the display
    // area, so pages of different sizes fill the same space.
    SetWindowPos(hwnd, s->tab, d.left, d.top, d.right - d.left, d.bottom - d.top, SWP_NOACTIVATE);
    return true;
}

// Makes page i the active one: its window (made on first use) hears PSN_SETACTIVE, which may
// refuse (-1); then it is shown and the previous page hidden.
bool Activate(Sheet* s, int i) {
    if (i < 0 || i >= int(s->pages.size())) return false;
    HPROPSHEETPAGE page = s->pages[size_t(i)];
    if (!MakePageWindow(s, page)) return false;
    // Asked before anything is hidden or selected, so a refusal leaves the current page on view
    // and current unchanged.
    if (Notify(s, page->hwnd, PSN_SETACTIVE, 0) == -1) return false;
    if (s->current >= 0 && s->current != i) {
        HWND old = s->pages[size_t(s->current)]->hwnd;
        if (old) ShowWindow(old, SW_HIDE);
    }
    s->current = i;
    SendMessageW(s->tab, TCM_SETCURSEL, WPARAM(i), 0);
    ShowWindow(page->hwnd, SW_SHOW);
    return true;
}

HWND CurrentPage(Sheet* s) {
    // Null once the sheet has ended. A modeless caller polls this through PSM_GETCURRENTPAGEHWND
    // and takes the null as the sign to destroy the sheet.
    if (s->ended || s->current < 0) return nullptr;
    return s->pages[size_t(s->current)]->hwnd;
}

// The active page may refuse to be left (PSN_KILLACTIVE answers TRUE).
bool MayLeave(Sheet* s) {
    HWND page = CurrentPage(s);
    return !page || !Notify(s, page, PSN_KILLACTIVE, 0);
}

void UpdateApply(Sheet* s) {
    if (!s->apply) return;
    const bool any = std::any_of(s->pages.begin(), s->pages.end(), [](HPROPSHEETPAGE p) { return p->changed; });
    EnableWindow(s->apply, any);
}

// Apply and OK: the active page is left, then every page made hears PSN_APPLY; one that answers
// PSNRET_INVALID becomes the active page, PSNRET_INVALID_NOCHANGEPAGE keeps the active one.
// Unless OK ends the sheet, the page left is active again afterwards and hears PSN_SETACTIVE.
bool Apply(Sheet* s, bool ok) {
    // PSN_KILLACTIVE has the active page check its input before any page is told to apply, so a
    // refusal here means nothing has been applied.
    if (!MayLeave(s)) return false;
    auto reactivate = [s] {
        if (HWND current = CurrentPage(s)) Notify(s, current, PSN_SETACTIVE, 0);
    };
    for (size_t i = 0; i < s->pages.size(); ++i) {
        HPROPSHEETPAGE page = s->pages[i];
        // A page that was not opened has no window and so nothing the user could have changed.
        if (!page->hwnd) continue;
        const LRESULT r = Notify(s, page->hwnd, PSN_APPLY, ok);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            // The refusing page is brought up so the user sees what is wrong, and Activate sends
            // its PSN_SETACTIVE. If it is already active, or will not become so, the page that was
            // told it would be left is reactivated instead.
            if (r == PSNRET_INVALID && int(i) != s->current && Activate(s, int(i))) return false;
            reactivate();
            return false;
        }
    }
    // Cleared only after every page has accepted. When a later page refuses, the earlier ones have
    // already applied, yet all the marks stay and Apply remains enabled.
    for (HPROPSHEETPAGE page : s->pages) page->changed = false;
    s->applied = true;
    UpdateApply(s);
    if (!ok) reactivate();
    return true;
}

void End(Sheet* s, INT_PTR result) {
    s->ended = true;
    s->result = result;
}

void Cancel(Sheet* s) {
    HWND current = CurrentPage(s);
    // A nonzero answer to PSN_QUERYCANCEL keeps the sheet open; only when it is allowed to close
    // do the pages hear PSN_RESET.
    if (current && Notify(s, current, PSN_QUERYCANCEL, 0)) return;
    for (HPROPSHEETPAGE page : s->pages)
        if (page->hwnd) Notify(s, page->hwnd, PSN_RESET, 0);
    // Changes accepted by an earlier Apply are not undone by Cancel, so the sheet then reports 1
    // as OK does; otherwise 0.
    End(s, s->applied ? 1 : 0);
}

void Press(Sheet* s, int button) {
    if (s->ended) return;
    switch (button) {
        case PSBTN_OK:
            if (Apply(s, true)) End(s, 1);
            break;
        case PSBTN_APPLYNOW:
            // Being disabled counts as nothing to apply. PSM_APPLY goes straight to Apply and does
            // not make this check.
            if (s->apply && IsWindowEnabled(s->apply)) Apply(s, false);
            break;
        case PSBTN_CANCEL:
            if (s->cancel && IsWindowEnabled(s->cancel)) Cancel(s);
            break;
        default:
            break;
    }
}

int IndexOf(Sheet* s, HPROPSHEETPAGE page) {
    auto it = std::find(s->pages.begin(), s->pages.end(), page);
    return it == s->pages.end() ? -1 : int(it - s->pages.begin());
}

int IndexOfWindow(Sheet* s, HWND hwnd) {
    for (size_t i = 0; i < s->pages.size(); ++i)
        if (hwnd && s->pages[i]->hwnd == hwnd) return int(i);
    return -1;
}

bool AddTab(Sheet* s, HPROPSHEETPAGE page, int at) {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPWSTR>(page->title.c_str());
    item.lParam = reinterpret_cast<LPARAM>(page);
    // The index asked for may lie past the last tab; the sheet counts on the new tab then landing
    // at the end, since tab i must stand for pages[i].
    return SendMessageW(s->tab, TCM_INSERTITEMW, WPARAM(at), reinterpret_cast<LPARAM>(&item)) >= 0;
}

// Lays the children out in pixels for pages of the largest template's size, and sizes the sheet.
void Layout(Sheet* s) {
    short cx = 0, cy = 0;
    for (HPROPSHEETPAGE p : s->pages) {
        cx = std::max(cx, p->cx);
        cy = std::max(cy, p->cy);
    }
    if (!cx || !cy) cx = 212, cy = 188;  // an empty sheet
    RECT page{0, 0, cx, cy};
    // Dialog units become pixels by the sheet's font, so every page is measured on one scale.
    MapDialogRect(s->hwnd, &page);
    RECT unit{0, 0, 4, 4};  // margins and gaps: 4 dialog units
    MapDialogRect(s->hwnd, &unit);
    RECT button{0, 0, 50, 14};
    MapDialogRect(s->hwnd, &button);
    const int mx = unit.right, my = unit.bottom, bw = button.right, bh = button.bottom;

    RECT tab{0, 0, page.right, page.bottom};
    // With TRUE the tab control turns a display area into the window size needed around it. The
    // result usually starts at negative coordinates, which the offset below moves to the margin.
    SendMessageW(s->tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tab));
    OffsetRect(&tab, mx - tab.left, my - tab.top);
    // At least as wide as the row of buttons below it.
    const int buttons = (s->ok ? 1 : 0) + (s->cancel ? 1 : 0) + (s->apply ? 1 : 0);
    const int row = buttons * bw + std::max(buttons - 1, 0) * mx;
    if (tab.right - tab.left < row) tab.right = tab.left + row;
    SetWindowPos(s->tab, nullptr, tab.left, tab.top, tab.right - tab.left, tab.bottom - tab.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const int by = tab.bottom + my;
    int x = tab.right;
    // Placed from the right edge inwards, so without Apply the others close up to the right. With
    // tab.right 300, buttons 75 wide and gaps of 6, Apply starts at 225, Cancel at 144 and OK at
    // 63.
    for (HWND b : {s->apply, s->cancel, s->ok}) {
        if (!b) continue;
        x -= bw;
        SetWindowPos(b, nullptr, x, by, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
        x -= mx;
    }
    RECT frame{0, 0, tab.right + mx, by + bh + my};
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrW(s->hwnd, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongPtrW(s->hwnd, GWL_EXSTYLE)));
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;

    RECT now{};
    GetWindowRect(s->hwnd, &now);
    int left = now.left, top = now.top;
    RECT desk{};
    GetWindowRect(GetDesktopWindow(), &desk);
    if (GetWindowLongPtrW(s->hwnd, GWL_STYLE) & DS_CENTER) {
        RECT area = desk;
        HWND owner = GetWindow(s->hwnd, GW_OWNER);
        if (owner) GetWindowRect(GetAncestor(owner, GA_ROOT), &area);
        left = area.left + (area.right - area.left - w) / 2;
        top = area.top + (area.bottom - area.top - h) / 2;
    }
    // The whole sheet on the desktop: one that would reach past its bottom or right edge is moved
    // up or left.
    left = std::max(desk.left, std::min(left, desk.right - w));
    // The outer max wins when the sheet is larger than the desktop, which keeps the caption
    // reachable. On a desktop 1080 high, a sheet 400 high wanted at 900 goes to 680.
    top = std::max(desk.top, std::min(top, desk.bottom - h));
    SetWindowPos(s->hwnd, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND MakeButton(Sheet* s, int id, const char16_t* text, DWORD style) {
    // The 10 by 10 size is only a start; Layout places the button. A control that does not come
    // from the template gets no font by itself, so the dialog's is passed on.
    HWND b = CreateWindowExW(0, u"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 10, 10, s->hwnd,
                             reinterpret_cast<HMENU>(uintptr_t(id)), nullptr, nullptr);
    if (b) SendMessageW(b, WM_SETFONT, SendMessageW(s->hwnd, WM_GETFONT, 0, 0), FALSE);
    return b;
}

// Looks up the sheet through a window property set at WM_INITDIALOG; messages before that or after
// WM_NCDESTROY find none and get the default handling. Results go back through Answer, since a
// dialog procedure's own return value only says whether the message was handled.
INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* s = reinterpret_cast<Sheet*>(lParam);
        s->hwnd = hwnd;
        SetPropW(hwnd, kSheetProp, s);
        SetWindowTextW(hwnd, s->caption.c_str());
        s->tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, 0,
                                 10, 10, hwnd, reinterpret_cast<HMENU>(uintptr_t(PSTABID)), nullptr, nullptr);
        if (!s->tab) {
            RemovePropW(hwnd, kSheetProp);  // PropertySheetW sees the failure and keeps the sheet
            return FALSE;
        }
        SendMessageW(s->tab, WM_SETFONT, SendMessageW(hwnd, WM_GETFONT, 0, 0), FALSE);
        s->ok = MakeButton(s, IDOK, u"OK", BS_DEFPUSHBUTTON);
        s->cancel = MakeButton(s, IDCANCEL, u"Cancel", BS_PUSHBUTTON);
        if (!(s->flags & PSH_NOAPPLYNOW)) {
            s->apply = MakeButton(s, PSBTNID_APPLYNOW, u"&Apply", BS_PUSHBUTTON);
            if (s->apply) EnableWindow(s->apply, FALSE);
        }
        for (HPROPSHEETPAGE p : s->pages) AddTab(s, p, int(s->pages.size()));
        Layout(s);
        return TRUE;
    }
    Sheet* s = SheetOf(hwnd);
    if (!s) return FALSE;
    switch (msg) {
        case WM_COMMAND:
            // Enter and Escape arrive as IDOK and IDCANCEL with a zero high word, which equals
            // BN_CLICKED, so the keyboard takes the same path as the buttons.
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK: Press(s, PSBTN_OK); return TRUE;
                case IDCANCEL: Press(s, PSBTN_CANCEL); return TRUE;
                case PSBTNID_APPLYNOW: Press(s, PSBTN_APPLYNOW); return TRUE;
                default: return FALSE;
            }
        case WM_NOTIFY: {
            const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
            if (!nm || nm->hwndFrom != s->tab) return FALSE;
            // A nonzero answer to TCN_SELCHANGING stops the tab from changing, so the page's
            // refusal is passed on as TRUE.
            if (nm->code == TCN_SELCHANGING) return Answer(hwnd, !MayLeave(s));
            if (nm->code == TCN_SELCHANGE) {
                const int previous = s->current;
                const int wanted = int(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0));
                // The tab control has already moved its selection by now. If the wanted page
                // refuses, activating the previous one puts the tab back and tells that page it is
                // active again after its PSN_KILLACTIVE.
                if (!Activate(s, wanted) && previous >= 0) Activate(s, previous);
                return Answer(hwnd, 0);
            }
            return FALSE;
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            // Pages name themselves by window; one that does not belong to this sheet is answered
            // FALSE and changes nothing.
            const int i = IndexOfWindow(s, reinterpret_cast<HWND>(wParam));
            if (i < 0) return Answer(hwnd, FALSE);
            s->pages[size_t(i)]->changed = msg == PSM_CHANGED;
            UpdateApply(s);
            return Answer(hwnd, TRUE);
        }
        case PSM_SETCURSEL: {
            int i = lParam ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam)) : int(wParam);
            if (i < 0 || i >= int(s->pages.size()) || s->ended) return Answer(hwnd, FALSE);
            if (i == s->current) return Answer(hwnd, TRUE);
            if (!MayLeave(s)) return Answer(hwnd, FALSE);
            return Answer(hwnd, Activate(s, i));
        }
        case PSM_ADDPAGE: {
            auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
            // An unknown handle or a page already in the sheet is refused and stays with the
            // caller; an accepted page belongs to the sheet and is freed with it.
            if (!IsPage(page) || IndexOf(s, page) >= 0) return Answer(hwnd, FALSE);
            // An exception must not pass out through the window procedure, so a failed allocation
            // becomes a FALSE answer.
            try {
                s->pages.push_back(page);
            } catch (...) {
                return Answer(hwnd, FALSE);
            }
            AddTab(s, page, int(s->pages.size()));
            if (s->current < 0 && !s->ended) Activate(s, int(s->pages.size()) - 1);
            return Answer(hwnd, TRUE);
        }
        case PSM_REMOVEPAGE: {
            int i = lParam ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam)) : int(wParam);
            if (i < 0 || i >= int(s->pages.size())) return Answer(hwnd, FALSE);
            HPROPSHEETPAGE page = s->pages[size_t(i)];
            const bool wasCurrent = i == s->current;
            s->pages.erase(s->pages.begin() + i);
            SendMessageW(s->tab, TCM_DELETEITEM, WPARAM(i), 0);
            // Keeps current on the same page when one before it goes: with page 3 active, removing
            // page 1 makes it 2.
            if (s->current > i) --s->current;
            // Set to -1 before the window is destroyed, so Activate below does not try to hide a
            // page that is gone.
            if (wasCurrent) s->current = -1;
            if (page->hwnd) DestroyWindow(page->hwnd);
            page->hwnd = nullptr;
            FreePage(page);
            // The page that moved into the freed place is taken, or the new last one: removing
            // page 2 of pages 0 to 2 activates page 1.
            if (wasCurrent && !s->pages.empty()) Activate(s, std::min(i, int(s->pages.size()) - 1));
            UpdateApply(s);
            return Answer(hwnd, TRUE);
        }
        case PSM_APPLY:
            return Answer(hwnd, !s->ended && Apply(s, false));
        case PSM_PRESSBUTTON:
            Press(s, int(wParam));
            return Answer(hwnd, TRUE);
        case PSM_CANCELTOCLOSE:
            if (s->cancel) EnableWindow(s->cancel, FALSE);
            if (s->ok) SetWindowTextW(s->ok, u"Close");
            return Answer(hwnd, TRUE);
        case PSM_QUERYSIBLINGS:
            for (HPROPSHEETPAGE p : s->pages)
                if (p->hwnd)
                    if (LRESULT r = SendMessageW(p->hwnd, PSM_QUERYSIBLINGS, wParam, lParam)) return Answer(hwnd, r);
            return Answer(hwnd, 0);
        case PSM_GETTABCONTROL:
            return Answer(hwnd, reinterpret_cast<LONG_PTR>(s->tab));
        case PSM_GETCURRENTPAGEHWND:
            return Answer(hwnd, reinterpret_cast<LONG_PTR>(CurrentPage(s)));
        case PSM_GETRESULT:
            // Until the sheet has ended there is no result and the answer is -1.
            return Answer(hwnd, s->ended ? s->result : -1);
        case PSM_SETTITLEW:
            if (lParam && !IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(lParam))) {
                std::u16string title = reinterpret_cast<LPCWSTR>(lParam);
                if (wParam & PSH_PROPTITLE) title += u" Properties";
                SetWindowTextW(hwnd, title.c_str());
            }
            return Answer(hwnd, TRUE);
        case PSM_HWNDTOINDEX:
            return Answer(hwnd, IndexOfWindow(s, reinterpret_cast<HWND>(wParam)));
        case PSM_INDEXTOHWND:
            // wParam is unsigned, so a negative index arrives as a huge number and fails the same
            // test. A page not yet opened also gives 0.
            return Answer(hwnd, wParam < s->pages.size() ? reinterpret_cast<LONG_PTR>(s->pages[wParam]->hwnd) : 0);
        case PSM_PAGETOINDEX:
            return Answer(hwnd, IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam)));
        case PSM_INDEXTOPAGE:
            return Answer(hwnd, wParam < s->pages.size() ? reinterpret_cast<LONG_PTR>(s->pages[wParam]) : 0);
        // The last message of the window. Child windows are destroyed before it arrives, so no
        // page dialog still uses the record that FreePage deletes.
        case WM_NCDESTROY: {
            RemovePropW(hwnd, kSheetProp);
            for (HPROPSHEETPAGE p : s->pages) FreePage(p);
            delete s;
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// The sheet's own template: a captioned dialog in the shell's font, sized later.
std::vector<DWORD> SheetTemplate() {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v & 0xFFFF));
        w.push_back(WORD(v >> 16));
    };
    // WS_VISIBLE is left out: PropertySheetW shows the sheet once it has laid it out and activated
    // a page.
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    dword(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME);
    w.push_back(0);  // no items
    w.insert(w.end(), {0, 0, 212, 188});
    w.push_back(0);  // no menu
    w.push_back(0);  // the dialog class
    w.push_back(0);  // caption: set later
    w.push_back(8);
    for (char16_t c : std::u16string(u"MS Shell Dlg")) w.push_back(c);
    w.push_back(0);
    // The 26 words make 52 bytes and so 13 DWORDs; an odd number of words would be padded with
    // zeros.
    std::vector<DWORD> out((w.size() * 2 + 3) / 4, 0);
    std::memcpy(out.data(), w.data(), w.size() * 2);
    return out;
}

INT_PTR Fail(DWORD error) {
    ::SetLastError(error);
    return -1;
}

}  // namespace

extern "C" {

HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) {
    if (!psp || psp->dwSize < PROPSHEETPAGEW_V1_SIZE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    w32::RegisterTabControl();
    std::unique_ptr<_PSP> page;
    try {
        page = std::make_unique<_PSP>();
        // A caller with the shorter first-version record is accepted: its dwSize bytes are copied
        // and the newer fields stay zero, so later code can read a whole PROPSHEETPAGEW.
        page->record.assign(std::max<size_t>(psp->dwSize, sizeof(PROPSHEETPAGEW)), 0);
        std::memcpy(page->record.data(), psp, psp->dwSize);
        DWORD error = 0;
        if (!TakeTemplate(page.get(), &error)) {
            ::SetLastError(error);
            return nullptr;
        }
        // The guard ends with the try block, so the callback below runs without the lock. Up to
        // here a failure deletes the page without a callback or a change to the reference count.
        std::lock_guard<std::mutex> guard(PagesLock());
        Pages().insert(page.get());
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    PROPSHEETPAGEW* own = page->Record();
    if ((own->dwFlags & PSP_USEREFPARENT) && own->pcRefParent) ++*own->pcRefParent;
    if ((own->dwFlags & PSP_USECALLBACK) && own->pfnCallback) own->pfnCallback(nullptr, PSPCB_ADDREF, own);
    return page.release();
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPropPage) {
    if (!IsPage(hPropPage)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FreePage(hPropPage);
    return TRUE;
}

INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW h) {
    if (!h || h->dwSize < sizeof(PROPSHEETHEADERW) || (h->nPages && !h->ppsp)) return Fail(ERROR_INVALID_PARAMETER);
    w32::RegisterTabControl();
    auto s = std::make_unique<Sheet>();
    s->flags = h->dwFlags;
    s->callback = (h->dwFlags & PSH_USECALLBACK) ? h->pfnCallback : nullptr;
    // The sheet takes its pages, also when it cannot be made.
    bool pagesOk = true;
    for (UINT i = 0; i < h->nPages; ++i) {
        HPROPSHEETPAGE page = nullptr;
        if (h->dwFlags & PSH_PROPSHEETPAGE) {
            // Records stand one after another, each as long as the first one's dwSize: with 104
            // bytes, the third starts at 208.
            const auto* psp = reinterpret_cast<LPCPROPSHEETPAGEW>(reinterpret_cast<const unsigned char*>(h->ppsp) +
                                                                   size_t(i) * h->ppsp->dwSize);
            page = CreatePropertySheetPageW(psp);
        } else {
            // A handle that is not a live page marks the whole call as failed, but the loop goes
            // on so that the remaining good pages are collected and freed too.
            page = IsPage(h->phpage[i]) ? h->phpage[i] : nullptr;
        }
        if (page) s->pages.push_back(page);
        else pagesOk = false;
    }
    if (!pagesOk) {
        const DWORD error = ::GetLastError() ? ::GetLastError() : ERROR_INVALID_PARAMETER;
        for (HPROPSHEETPAGE p : s->pages) FreePage(p);
        return Fail(error);
    }
    if (h->pszCaption) {
        if (IS_INTRESOURCE(h->pszCaption)) {
            WCHAR text[256] = {};
            if (LoadStringW(h->hInstance, UINT(reinterpret_cast<uintptr_t>(h->pszCaption)), text, 256) > 0)
                s->caption = text;
        } else {
            s->caption = h->pszCaption;
        }
    }
    if (h->dwFlags & PSH_PROPTITLE) s->caption += u" Properties";
    s->startPage = 0;
    if ((h->dwFlags & PSH_USEPSTARTPAGE) && h->pStartPage) {
        // No early exit: when several pages share the title the last one is taken, and with no
        // match page 0 stays.
        for (size_t i = 0; i < s->pages.size(); ++i)
            if (s->pages[i]->title == h->pStartPage) s->startPage = int(i);
    } else if (!(h->dwFlags & PSH_USEPSTARTPAGE) && h->nStartPage < s->pages.size()) {
        s->startPage = int(h->nStartPage);
    }

    std::vector<DWORD> dialog = SheetTemplate();
    // Comes before the window is made, because this is the callback's chance to alter the template
    // in place.
    if (s->callback) s->callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(dialog.data()));
    Sheet* sheet = s.get();
    HWND hwnd = CreateDialogIndirectParamW(h->hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()),
                                           h->hwndParent, SheetProc, reinterpret_cast<LPARAM>(sheet));
    // A window without the property means SheetProc could not make the tab control. It removed the
    // property, so destroying the window does not delete the Sheet that s still owns.
    if (!hwnd || SheetOf(hwnd) != sheet) {
        const DWORD error = ::GetLastError() ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        if (hwnd) DestroyWindow(hwnd);  // the sheet was not taken: its pages are freed below
        for (HPROPSHEETPAGE p : s->pages) FreePage(p);
        return Fail(error);
    }
    s.release();  // the window owns the sheet from now on
    if (sheet->callback) sheet->callback(hwnd, PSCB_INITIALIZED, 0);
    // Starts at the chosen page and goes round once until one accepts: with 3 pages and start 2
    // the order is 2, 0, 1. An empty sheet skips the loop and its division.
    for (size_t n = 0; n < sheet->pages.size(); ++n)
        if (Activate(sheet, int((size_t(sheet->startPage) + n) % sheet->pages.size()))) break;
    ShowWindow(hwnd, SW_SHOW);
    // The caller of a modeless sheet runs the message loop and destroys the window itself.
    if (h->dwFlags & PSH_MODELESS) return reinterpret_cast<INT_PTR>(hwnd);

    HWND owner = h->hwndParent ? GetAncestor(h->hwndParent, GA_ROOT) : nullptr;
    // Remembered so that an owner already disabled by someone else is not enabled when the sheet
    // closes.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    MSG m;
    while (!sheet->ended) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got <= 0) {
            // WM_QUIT was meant for the program's main loop; taking it here removed it from the
            // queue, so it is posted again.
            if (got == 0) PostQuitMessage(int(m.wParam));
            break;
        }
        if (!IsDialogMessageW(hwnd, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Read before DestroyWindow, which deletes the Sheet. A loop stopped by WM_QUIT or an error
    // gives -1.
    const INT_PTR result = sheet->ended ? sheet->result : -1;
    // Enabled before the sheet goes, so that activation can return to the owner; while it is
    // disabled, another program's window could come to the front.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(hwnd);
    return result;
}

}  // extern "C"
