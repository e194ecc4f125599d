// Dialogs: templates in both forms, the dialog manager's default procedure, modal loops and
// the keyboard interface (Tab, Enter, Escape).
#include <algorithm>
#include <cstring>

#include "win_draw.h"
#include "win_font.h"
#include "win_local.h"
#include "win_window_internal.h"

namespace w32::win {

namespace {

// One control as Parse reads it. Position and size stay in dialog units until Create turns them
// into pixels. When titleIsOrdinal is set, title is empty and the ordinal itself is not kept.
struct ItemTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string cls;
    std::u16string title;
    bool titleIsOrdinal = false;
    std::vector<unsigned char> data;  // creation data: its 16-bit size, then the bytes
};

// The dialog's header and its controls. The defaults for weight, italic and charset matter: the
// older template form carries only a point size and a face, so they stay as set here.
struct Template {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string cls;
    std::u16string title;
    WORD pointSize = 0;
    WORD weight = 400;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string face;
    std::vector<ItemTemplate> items;
};

// Reads a template without ever going past its end.
class Reader {
public:
    // The bytes are borrowed, not copied, and must outlive the reader.
    Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    // Turns false at the first read that does not fit and stays false. Later reads then give zeros
    // or empty values, so Parse can read a run of fields and check once at the end.
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    // Reads one value and moves past it. The subtraction cannot wrap, because pos_ stays at or
    // below size_.
    template <class T>
    T Get() {
        T v{};
        if (!ok_ || size_ - pos_ < sizeof(T)) {
            ok_ = false;
            return v;
        }
        // Fields may sit at odd offsets for their type, so the value is copied instead of read
        // through a cast pointer.
        std::memcpy(&v, data_ + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    // Rounds the position up to a multiple of `to`, counted from the start of the template: with
    // 4, position 26 becomes 28 and 28 stays.
    void Align(size_t to) {
        const size_t aligned = (pos_ + to - 1) / to * to;
        if (aligned > size_) {
            // An item that would start past the end is missing; a template may end unaligned.
            pos_ = size_;
            return;
        }
        pos_ = aligned;
    }
    // A NUL-terminated UTF-16 text.
    std::u16string Text() {
        std::u16string out;
        for (;;) {
            // If the text runs to the end without a NUL, Get fails and that ends the loop; the
            // caller sees it through ok().
            const char16_t c = Get<char16_t>();
            if (!ok_ || c == 0) return out;
            out += c;
        }
    }
    // 0x0000 (none), 0xFFFF and an ordinal, or a text.
    std::u16string SzOrOrd(bool* isOrdinal, WORD* ordinal) {
        *isOrdinal = false;
        // The first word decides the form. ordinal is written only in the 0xFFFF case, so callers
        // must look at isOrdinal before using it.
        const WORD first = Get<WORD>();
        if (!ok_ || first == 0) return std::u16string();
        if (first == 0xFFFF) {
            *isOrdinal = true;
            *ordinal = Get<WORD>();
            return std::u16string();
        }
        std::u16string rest = Text();
        // The first character has already been consumed by the test, so it is put back in front of
        // the rest.
        return std::u16string(1, static_cast<char16_t>(first)) + rest;
    }
    // The length is checked before the copy; a count that is too large makes the reader fail and
    // gives an empty vector.
    std::vector<unsigned char> Bytes(size_t n) {
        if (!ok_ || size_ - pos_ < n) {
            ok_ = false;
            return {};
        }
        std::vector<unsigned char> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// An unknown ordinal gives an empty name. For a control that makes Parse fail; for the dialog
// itself Create falls back to the standard dialog class.
std::u16string ClassOfOrdinal(WORD ordinal) {
    switch (ordinal) {
        case 0x0080: return u"Button";
        case 0x0081: return u"Edit";
        case 0x0082: return u"Static";
        case 0x0083: return u"ListBox";
        case 0x0084: return u"ScrollBar";
        case 0x0085: return u"ComboBox";
        default: return std::u16string();
    }
}

// Fills t from either template form and returns false if the data ends early or a control has no
// usable class. On failure t may be partly filled and is not to be used.
bool Parse(const unsigned char* data, size_t size, Template* t) {
    Reader r(data, size);
    const WORD version = r.Get<WORD>();
    const WORD signature = r.Get<WORD>();
    // The extended form is marked by version 1 followed by 0xFFFF. In the older form the same four
    // bytes are the style.
    const bool ex = version == 1 && signature == 0xFFFF;
    WORD count = 0;
    if (ex) {
        r.Get<DWORD>();  // help id
        t->exStyle = r.Get<DWORD>();
        t->style = r.Get<DWORD>();
    } else {
        // The two words just read were the style, so reading starts over at byte 0 and the fresh
        // reader then takes the place of r.
        Reader again(data, size);
        t->style = again.Get<DWORD>();
        t->exStyle = again.Get<DWORD>();
        r = again;
    }
    count = r.Get<WORD>();
    t->x = r.Get<short>();
    t->y = r.Get<short>();
    t->cx = r.Get<short>();
    t->cy = r.Get<short>();
    bool ord = false;
    WORD ordinal = 0;
    r.SzOrOrd(&ord, &ordinal);  // menu: dialogs here have none
    t->cls = r.SzOrOrd(&ord, &ordinal);
    // 0x8002 is 32770, the number in the dialog class's own name.
    if (ord) t->cls = ordinal == 0x8002 ? u"#32770" : ClassOfOrdinal(ordinal);
    t->title = r.SzOrOrd(&ord, &ordinal);
    // The font fields are present only with this style. Reading them without it would shift every
    // later field.
    if (t->style & DS_SETFONT) {
        t->pointSize = r.Get<WORD>();
        if (ex) {
            t->weight = r.Get<WORD>();
            t->italic = r.Get<BYTE>();
            t->charset = r.Get<BYTE>();
        }
        t->face = r.Text();
    }
    // A broken header is refused before its count is used to read controls.
    if (!r.ok()) return false;
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, while the texts and data before it can end on
        // any.
        r.Align(4);
        ItemTemplate it;
        if (ex) {
            r.Get<DWORD>();  // help id
            it.exStyle = r.Get<DWORD>();
            it.style = r.Get<DWORD>();
        } else {
            // The two forms store style and extended style in opposite order.
            it.style = r.Get<DWORD>();
            it.exStyle = r.Get<DWORD>();
        }
        it.x = r.Get<short>();
        it.y = r.Get<short>();
        it.cx = r.Get<short>();
        it.cy = r.Get<short>();
        // The id takes four bytes in the extended form and two in the older one, so a wrong choice
        // would misplace what follows.
        it.id = ex ? r.Get<DWORD>() : r.Get<WORD>();
        it.cls = r.SzOrOrd(&ord, &ordinal);
        if (ord) it.cls = ClassOfOrdinal(ordinal);
        it.title = r.SzOrOrd(&it.titleIsOrdinal, &ordinal);
        const WORD extra = r.Get<WORD>();
        if (extra) {
            std::vector<unsigned char> bytes = r.Bytes(extra);
            // The size word is kept in front of the bytes: an extra of 4 gives 6 bytes of data,
            // the first two holding the 4.
            it.data.resize(2 + bytes.size());
            std::memcpy(it.data.data(), &extra, 2);
            std::copy(bytes.begin(), bytes.end(), it.data.begin() + 2);
        }
        // One control that is cut short or has no class fails the whole template.
        if (!r.ok() || it.cls.empty()) return false;
        t->items.push_back(std::move(it));
    }
    return true;
}

// The pointer belongs to the window's local record. A message can run code that destroys the
// window, so callers fetch it again after sending one instead of keeping it.
DialogState* StateOf(HWND h) {
    auto w = Local(h);
    return w && w->dialog ? w->dialog.get() : nullptr;
}

// Makes the dialog in a fixed order: parse, font, window, state, controls, WM_INITDIALOG, show.
// Returns null if the template is bad, a window cannot be made, or the dialog was destroyed during
// WM_INITDIALOG. A modal dialog is returned unshown, for ModalLoop to show.
HWND Create(HINSTANCE inst, const unsigned char* data, size_t size, HWND parent, DLGPROC proc, LPARAM param,
            bool modal) {
    Template t;
    try {
        // Parsing comes before a font or window exists, so a failure here has nothing to undo.
        if (!data || !Parse(data, size, &t)) {
            ::SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HFONT font = nullptr;
    bool ownFont = false;
    int ux = 0, uy = 0;
    if (t.style & DS_SETFONT) {
        font = MakeDialogFont(t.face, t.pointSize, t.weight, t.italic, t.charset, &ux, &uy);
        // Only a font made here is marked as owned and deleted with the dialog; the default font
        // below is shared and must not be.
        ownFont = font != nullptr;
    }
    if (!font) {
        font = DefaultFont();
        DefaultFontUnits(&ux, &uy);
    }
    const bool child = (t.style & WS_CHILD) != 0;
    // The window is made hidden, so that it does not appear before its controls exist and
    // WM_INITDIALOG has run.
    DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    // WS_CAPTION consists of two bits, so both are compared; WS_BORDER alone would otherwise pass
    // for a caption.
    if (!child && !(style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION) style |= WS_POPUP;
    // Four horizontal units make one ux and eight vertical units one uy. With ux 6 and uy 13, 200
    // by 100 units become 300 by 162 pixels. Multiplying first keeps the fraction until the final
    // division.
    const int cw = t.cx * ux / 4, ch = t.cy * uy / 8;
    // The template gives the size of the client area, so the frame is added around it.
    const RECT in = FrameInsets(style, t.exStyle);
    const int w = cw + in.left + in.right, hgt = ch + in.top + in.bottom;
    int x = t.x * ux / 4, y = t.y * uy / 8;
    if (!child) {
        // A dialog is centred on the parent's top-level window, or on the screen without a parent.
        // In an area from 0 to 1000, a width of 300 gives x = 350.
        RECT area{0, 0, kScreenWidth, kScreenHeight};
        if (parent) GetWindowRect(GetAncestor(parent, GA_ROOT), &area);
        if (t.style & DS_CENTER) {
            x = area.left + (area.right - area.left - w) / 2;
            y = area.top + (area.bottom - area.top - hgt) / 2;
        } else if (parent && !(t.style & DS_ABSALIGN)) {
            // Without DS_ABSALIGN the template's position counts from the client origin of the
            // parent's top-level window. A child dialog skips this block, its position being
            // relative to its parent already.
            POINT o{0, 0};
            ClientToScreen(GetAncestor(parent, GA_ROOT), &o);
            x += o.x;
            y += o.y;
        }
    }
    const std::u16string cls = t.cls.empty() ? u"#32770" : t.cls;
    HWND dlg = CreateWindowExW(t.exStyle, cls.c_str(), t.title.c_str(), style, x, y, w, hgt, parent, nullptr, inst,
                               nullptr);
    if (!dlg) {
        // No window holds the font yet, so it has to be deleted here.
        if (ownFont) DeleteDialogFont(font);
        return nullptr;
    }
    // The state is attached only now, after WM_NCCREATE and WM_CREATE have been handled.
    // DefDlgProcW finds no state during those two, so the program's dialog procedure does not get
    // them.
    if (auto lw = Local(dlg)) {
        lw->dialog = std::make_unique<DialogState>();
        lw->dialog->proc = proc;
        lw->dialog->font = font;
        lw->dialog->ownFont = ownFont;
        lw->dialog->unitX = ux;
        lw->dialog->unitY = uy;
        lw->font = font;
        lw->dialog->modalDepth = modal ? 1 : 0;
        lw->instance = inst;
    }
    if (font) SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (const ItemTemplate& it : t.items) {
        // Whatever the template says, a control becomes a child of the dialog.
        const DWORD itemStyle = (it.style | WS_CHILD) & ~static_cast<DWORD>(WS_POPUP);
        // The dialog manager makes its controls without parent notification, as Windows does;
        // code that tells the dialog's controls from windows made later relies on it.
        const DWORD itemExStyle = it.exStyle | WS_EX_NOPARENTNOTIFY;
        // For a child window the menu argument carries the id. The creation data points into the
        // local template and is gone once Create returns, so a control has to take what it needs
        // while it is being created.
        HWND c = CreateWindowExW(itemExStyle, it.cls.c_str(), it.titleIsOrdinal ? u"" : it.title.c_str(), itemStyle,
                                 it.x * ux / 4, it.y * uy / 8, it.cx * ux / 4, it.cy * uy / 8, dlg,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(it.id)), inst,
                                 it.data.empty() ? nullptr : const_cast<unsigned char*>(it.data.data()));
        if (!c) {
            if (t.style & DS_NOFAILCREATE) continue;
            // Destroying the dialog may change the last error, so it is saved first. The font
            // needs no care here: DefDlgProcW deletes an owned one on WM_NCDESTROY.
            const DWORD err = ::GetLastError();
            DestroyWindow(dlg);
            ::SetLastError(err ? err : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The low style bits mean a button type only for the Button class, so the class is checked
        // too. If several controls are default buttons, the last one counts.
        if ((itemStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON && FoldCase(it.cls) == FoldCase(u"Button"))
            if (auto d = StateOf(dlg)) d->defaultId = static_cast<int>(it.id);
    }
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    // A nonzero answer leaves the choice of focus to the dialog manager. The procedure may also
    // have destroyed the dialog, hence IsWindow.
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(dlg)) {
        // Searched again, since the procedure may have hidden, disabled or added controls. While
        // the dialog is hidden the choice is only remembered, and ModalLoop or WM_ACTIVATE uses it
        // later.
        HWND focus = GetNextDlgTabItem(dlg, nullptr, FALSE);
        if (focus && IsWindowVisible(dlg)) SetFocus(focus);
        if (auto d = StateOf(dlg)) d->lastFocus = focus;
    }
    if (!IsWindow(dlg)) return nullptr;
    if ((t.style & WS_VISIBLE) && !modal) ShowWindow(dlg, SW_SHOW);
    return dlg;
}

// Returns a pointer into the module's resource, which the caller must not free. size is set only
// when the resource is found.
const unsigned char* FindTemplate(HINSTANCE inst, LPCWSTR name, size_t* size) {
    HRSRC res = FindResourceW(inst, name, RT_DIALOG);
    if (!res) return nullptr;
    HGLOBAL g = LoadResource(inst, res);
    *size = SizeofResource(inst, res);
    return g ? static_cast<const unsigned char*>(LockResource(g)) : nullptr;
}

// Templates in memory carry no size: they are trusted to be whole.
constexpr size_t kUnboundedTemplate = size_t(1) << 30;

// The dialog whose default buttons answer Enter and Escape for a message to `target`: the dialog
// itself, or, for a dialog of another process, its highest descendant dialog of this process.
HWND KeyDialog(HWND dlg, HWND target) {
    if (Local(dlg)) return dlg;
    HWND found = nullptr;
    // The climb goes on after a hit and overwrites it, so the dialog nearest to dlg wins over one
    // nested inside it.
    for (HWND h = target; h && h != dlg; h = GetParent(h))
        if (StateOf(h)) found = h;
    return found;
}

bool TabStop(HWND h) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE));
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Controls of a dialog in tab order, looking into child dialogs that are control parents.
void Collect(HWND parent, std::vector<HWND>* out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
        const DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_EXSTYLE));
        // A control parent is replaced by its contents and is not listed itself. A hidden or
        // disabled one goes to TabStop, which refuses it for the same reason, so its contents are
        // left out as well.
        if ((ex & WS_EX_CONTROLPARENT) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) Collect(c, out);
        else if (TabStop(c)) out->push_back(c);
    }
}

}  // namespace

// True only once Create has attached the state, so not yet during WM_CREATE.
bool IsDialog(HWND hwnd) { return StateOf(hwnd) != nullptr; }

void DialogUnits(HWND hwnd, int* x, int* y) {
    if (auto d = StateOf(hwnd)) {
        *x = d->unitX;
        *y = d->unitY;
    } else {
        DefaultFontUnits(x, y);
    }
}

// Shows the dialog and serves the thread's messages until EndDialog marks it ended, the window is
// gone or WM_QUIT arrives. Returns the stored result, or -1 if the state no longer exists.
// Destroying the window is left to RunModal.
INT_PTR ModalLoop(HWND dialog, HWND owner) {
    auto q = CurrentQueue();
    ShowWindow(dialog, SW_SHOW);
    if (auto d = StateOf(dialog)) {
        HWND focus = d->lastFocus ? d->lastFocus : GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (focus && IsWindow(focus)) SetFocus(focus);
    }
    const bool idleMessages = !(GetWindowLongPtrW(dialog, GWL_STYLE) & DS_NOIDLEMSG);
    for (;;) {
        // Fetched on each pass, because the message handled last may have ended or destroyed the
        // dialog.
        DialogState* d = StateOf(dialog);
        if (!d || d->ended || !IsWindow(dialog)) break;
        MSG m{};
        // The first call comes back empty-handed when the queue has nothing, which gives the
        // moment to tell the owner about idling before the second call.
        if (!NextMessage(*q, &m, nullptr, 0, 0, true, false)) {
            if (owner && idleMessages) SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
            // The owner's WM_ENTERIDLE handler may have ended the dialog, so this is checked
            // before asking for a message again.
            d = StateOf(dialog);
            if (!d || d->ended) break;
            NextMessage(*q, &m, nullptr, 0, 0, true, true);
        }
        if (m.message == WM_QUIT) {
            // The quit message has been taken from the queue, so it is posted again for the
            // program's outer loop to see.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        // Messages for windows outside the dialog are refused there and dispatched here, so the
        // thread's other windows stay alive meanwhile.
        if (!IsDialogMessageW(dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    DialogState* d = StateOf(dialog);
    return d ? d->result : -1;
}

}  // namespace w32::win

using namespace w32::win;

namespace {

INT_PTR RunModal(HWND dlg, HWND owner) {
    if (!dlg) return -1;
    // Only an owner that was enabled is disabled, and only then enabled again. An inner dialog
    // thus does not enable a window that an outer one has disabled.
    const bool disabled = owner && IsWindowEnabled(owner);
    if (disabled) EnableWindow(owner, FALSE);
    const INT_PTR result = ModalLoop(dlg, owner);
    // The owner is enabled before the dialog goes away, because a disabled window could not take
    // over the activation.
    if (disabled) EnableWindow(owner, TRUE);
    if (IsWindow(dlg)) DestroyWindow(dlg);
    if (owner && Local(owner) && IsWindow(owner)) SetActiveWindow(owner);
    return result;
}

}  // namespace

extern "C" {

HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    size_t size = 0;
    const unsigned char* data = FindTemplate(hInstance, lpTemplateName, &size);
    if (!data) return nullptr;
    return Create(hInstance, data, size, hWndParent, lpDialogFunc, dwInitParam, false);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return Create(hInstance, reinterpret_cast<const unsigned char*>(lpTemplate), kUnboundedTemplate, hWndParent,
                  lpDialogFunc, dwInitParam, false);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    size_t size = 0;
    const unsigned char* data = FindTemplate(hInstance, lpTemplateName, &size);
    if (!data) return -1;
    // The top-level window is taken as owner, since RunModal disables it: disabling just a child
    // would leave the rest of that window usable.
    HWND owner = hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
    HWND dlg = Create(hInstance, data, size, owner, lpDialogFunc, dwInitParam, true);
    return RunModal(dlg, owner);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    HWND owner = hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
    HWND dlg = Create(hInstance, reinterpret_cast<const unsigned char*>(hDialogTemplate), kUnboundedTemplate, owner,
                      lpDialogFunc, dwInitParam, true);
    return RunModal(dlg, owner);
}

// Only marks the dialog as ended and stores the result; the window still exists on return, and
// RunModal destroys it once ModalLoop has seen the mark. For a window of another process the
// request is passed on with the result in lParam.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    SharedWindow s{};
    if (!ReadValid(hDlg, &s)) return FALSE;
    if (!IsLocal(s)) {
        Posted p;
        p.hwnd = hDlg;
        p.apply = Apply::EndDialog;
        p.lParam = nResult;
        return PostRemote(s, p);
    }
    auto w = Local(hDlg);
    if (!w || !w->dialog) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->dialog->ended = true;
    w->dialog->result = nResult;
    // modalDepth is 1 only for dialogs made for a modal loop. A modeless one is marked but stays
    // on screen.
    if (w->dialog->modalDepth > 0) ShowWindow(hDlg, SW_HIDE);
    PostMessageW(hDlg, WM_NULL, 0, 0);  // a loop waiting for a message sees the end at once
    return TRUE;
}

// Offers each message to the program's dialog procedure first and applies the defaults below only
// if that returns 0. Without a state or a procedure the defaults apply at once.
LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto w = Local(hDlg);
    DialogState* d = w && w->dialog ? w->dialog.get() : nullptr;
    if (d && d->proc) {
        // Cleared so that a procedure which returns TRUE without setting DWLP_MSGRESULT does not
        // answer with the value of an earlier message.
        d->msgResult = 0;
        const INT_PTR r = d->proc(hDlg, Msg, wParam, lParam);
        switch (Msg) {
            case WM_INITDIALOG:
            case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
            case WM_COMPAREITEM:
                // For these messages the procedure's return value is itself the answer, such as a
                // brush. It is passed on even when it is 0, so the defaults below do not run.
                return r;
            default:
                break;
        }
        if (r) {
            // The procedure may have destroyed the dialog, so the earlier pointer cannot be used
            // again.
            d = StateOf(hDlg);
            return d ? d->msgResult : r;
        }
        d = StateOf(hDlg);
    }
    switch (Msg) {
        case WM_CLOSE: {
            // Closing acts like a click on Cancel and does not destroy the window here; a disabled
            // Cancel button therefore blocks it.
            HWND cancel = GetDlgItem(hDlg, IDCANCEL);
            if (!cancel || IsWindowEnabled(cancel))
                SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case DM_GETDEFID:
            // The id is in the low word and the flag in the high word, so a caller can tell an
            // answer from none.
            return d ? MAKELONG(d->defaultId, DC_HASDEFID) : 0;
        case DM_SETDEFID:
            if (d) d->defaultId = static_cast<int>(wParam);
            return TRUE;
        case WM_SETFONT:
            if (d) d->font = reinterpret_cast<HFONT>(wParam);
            return DefWindowProcW(hDlg, Msg, wParam, lParam);
        case WM_INITDIALOG:
            return TRUE;
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(hDlg, &client);
            PaintBackground(hDlg, reinterpret_cast<HDC>(wParam), client, WM_CTLCOLORDLG);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hDlg, &ps);
            if (dc) PaintDialog(hDlg, dc);
            EndPaint(hDlg, &ps);
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && d) {
                // Focus returns to the remembered control if it still exists, otherwise to the
                // first tab stop.
                HWND focus = d->lastFocus && IsWindow(d->lastFocus) ? d->lastFocus : GetNextDlgTabItem(hDlg, nullptr, FALSE);
                if (focus) SetFocus(focus);
            }
            return 0;
        case WM_GETDLGCODE:
            return 0;
        case WM_NCDESTROY:
            // DestroyTree sends this message after ending the window's children on the same
            // thread, so those controls are done with the font by now.
            if (d && d->ownFont) DeleteDialogFont(d->font);
            return DefWindowProcW(hDlg, Msg, wParam, lParam);
        default:
            return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}

// TRUE means the message is finished, whether taken as a dialog key or dispatched at the end, so
// the caller must not dispatch it again. FALSE leaves it untouched.
BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    if (!hDlg || !lpMsg || !lpMsg->hwnd) return FALSE;
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
    auto target = Local(lpMsg->hwnd);
    if (!target) return FALSE;
    if (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_CHAR) {
        // The control is asked which keys it wants for itself; one that wants them all skips the
        // key handling and gets the message by the normal dispatch.
        const LRESULT code = SendMessageW(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
        const WPARAM key = lpMsg->wParam;
        if (!(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE))) {
            HWND keyDialog = KeyDialog(hDlg, lpMsg->hwnd);
            if (key == VK_TAB && !(code & DLGC_WANTTAB)) {
                // The move happens on WM_KEYDOWN only. The matching WM_CHAR is swallowed too, so
                // the control does not receive a tab character.
                if (lpMsg->message == WM_KEYDOWN) {
                    HWND from = GetFocus() ? GetFocus() : lpMsg->hwnd;
                    // Without a dialog of this process on the way up, Tab still moves among the
                    // controls of hDlg.
                    HWND next = GetNextDlgTabItem(keyDialog ? keyDialog : hDlg, from, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
                    if (next) {
                        SetFocus(next);
                        // A control with a text selection gets all of its text selected on
                        // arrival, so typing replaces it.
                        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
                    }
                }
                return TRUE;
            }
            if (key == VK_RETURN && keyDialog) {
                if (lpMsg->message == WM_KEYDOWN) {
                    int id = 0;
                    HWND focus = GetFocus();
                    // A focused push button answers Enter itself; otherwise the dialog's default
                    // id is used.
                    if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                        id = GetDlgCtrlID(focus);
                    else
                        id = LOWORD(SendMessageW(keyDialog, DM_GETDEFID, 0, 0));
                    HWND button = id ? GetDlgItem(keyDialog, id) : nullptr;
                    // With an id of 0 there is no button and IDOK is sent. A disabled button sends
                    // nothing, but the key is still consumed.
                    if (!button || IsWindowEnabled(button))
                        SendMessageW(keyDialog, WM_COMMAND, MAKEWPARAM(id ? id : IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(button));
                }
                return TRUE;
            }
            if (key == VK_ESCAPE && keyDialog) {
                if (lpMsg->message == WM_KEYDOWN) {
                    HWND cancel = GetDlgItem(keyDialog, IDCANCEL);
                    if (!cancel || IsWindowEnabled(cancel))
                        SendMessageW(keyDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
                }
                return TRUE;
            }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> items;
    try {
        Collect(hDlg, &items);
    } catch (...) {
        return nullptr;
    }
    if (items.empty()) return nullptr;
    auto it = std::find(items.begin(), items.end(), hCtl);
    // A null or unlisted control starts from the end that fits the direction, which is how callers
    // ask for the first tab stop.
    if (it == items.end()) return bPrevious ? items.back() : items.front();
    const size_t i = static_cast<size_t>(it - items.begin());
    const size_t n = items.size();
    // Wraps around at both ends. With 3 items, back from 0 gives (0 + 3 - 1) % 3 = 2 and forward
    // from 2 gives 0. Adding n first keeps the unsigned index from going below zero.
    return items[bPrevious ? (i + n - 1) % n : (i + 1) % n];
}

HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    if (!hCtl) return GetNextDlgTabItem(hDlg, nullptr, bPrevious);
    HWND next = GetWindow(hCtl, bPrevious ? GW_HWNDPREV : GW_HWNDNEXT);
    // WS_GROUP marks the first control of a group. Going forward, the next control must not carry
    // it; going back, the current one must not. At the edge of the group the answer is the control
    // itself.
    if (!next || (GetWindowLongPtrW(bPrevious ? hCtl : next, GWL_STYLE) & WS_GROUP)) return hCtl;
    return next;
}

// Turns dialog units into pixels in place, by the same 4 and 8 division as in Create. With units
// of 6 by 13, a left of 10 becomes 15 and a top of 16 becomes 26.
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect || !IsWindow(hDlg)) return FALSE;
    int x = 0, y = 0;
    DialogUnits(hDlg, &x, &y);
    lpRect->left = lpRect->left * x / 4;
    lpRect->right = lpRect->right * x / 4;
    lpRect->top = lpRect->top * y / 8;
    lpRect->bottom = lpRect->bottom * y / 8;
    return TRUE;
}

// Uses the default font's units, not those of a particular dialog: x in the low word, y in the
// high word.
LONG WINAPI GetDialogBaseUnits(void) {
    int x = 0, y = 0;
    DefaultFontUnits(&x, &y);
    return MAKELONG(x, y);
}

}  // extern "C"

namespace w32::win {

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefDlgProcW(h, m, w, l); }

}  // namespace w32::win
