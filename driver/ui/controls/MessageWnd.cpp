// Texts painted by the page itself.
#include "driver/ui/controls/MessageWnd.h"

#include "driver/ui/controls/Subclass.h"

#include <new>

namespace {

// Paints text over the existing background of a dialog control by replacing its window procedure.
// The constructor stores the object as the control's subclass data together with this delete
// function, so the object must come from new. MessageWndProc looks the object up and hands it the
// messages; WM_PAINT leads through OnPaint to Render and ComposeText. The first paint calls
// Create, which captures the background and sets colour and font, and later paints compose from
// that capture. CTextDisplayWnd also follows the scroll position of its edit control.
void DeleteMessageWnd(void* object) {
    delete static_cast<CMessageWnd*>(object);
}

size_t Length(const WCHAR* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

}  // namespace

// Null means either null text or no memory. An empty text gives an array with just the terminator.
std::unique_ptr<WCHAR[]> CopyMessageText(const WCHAR* text) {
    if (!text)
        return nullptr;
    const size_t n = Length(text) + 1;
    std::unique_ptr<WCHAR[]> copy(new (std::nothrow) WCHAR[n]);
    if (copy)
        for (size_t i = 0; i < n; ++i)
            copy[i] = text[i];
    return copy;
}

CMessageWnd::CMessageWnd(HWND dialog, int controlId, CBaseDriverTab* page, std::unique_ptr<WCHAR[]> text, int flags)
    : text_(std::move(text)) {
    if (!dialog || !page)
        return;
    // Set only when both dialog and page are given; while it is null, Create and Render refuse to
    // work.
    page_ = page;
    control_ = GetDlgItem(dialog, controlId);
    flags_ = flags;
    if (!control_)
        return;
    InvalidateRect(control_, nullptr, FALSE);
    GetClientRect(control_, &rect_);
    // The RECT is passed as two points, so both corners move from control to dialog coordinates.
    MapWindowPoints(control_, dialog, reinterpret_cast<POINT*>(&rect_), 2);
    if (!SubclassWindow(control_, AsSubclassProc(&MessageWndProc), GWLP_WNDPROC, nullptr, nullptr))
        return;
    SetSubclassData(control_, AsSubclassProc(&MessageWndProc), this, &DeleteMessageWnd);
    attached_ = true;
    // A value other than 0 keeps ComposeText from measuring the text.
    textHeight_ = height();
}

CMessageWnd::~CMessageWnd() {
    ReleaseDCs();
}

void CMessageWnd::ReleaseDCs() {
    delete background_;
    delete composition_;
    background_ = composition_ = nullptr;
}

// Builds both DCs or neither. Render relies on this: it tests background_ and then uses
// composition_.
BOOL CMessageWnd::Create(HWND window, int) {
    if (!page_)
        return FALSE;
    ReleaseDCs();
    const SIZE size{width(), height()};
    background_ = new (std::nothrow) CMemoryDC(nullptr, 24, size);
    composition_ = new (std::nothrow) CMemoryDC(nullptr, 24, size);
    bool ok = background_ && background_->dc() && composition_ && composition_->dc();
    HDC source = ok ? GetDC(window) : nullptr;
    if (source) {
        // Takes what the control shows at this moment, so it must run before the text is first
        // painted; otherwise that text would become part of the background.
        BitBlt(background_->dc(), 0, 0, size.cx, size.cy, source, 0, 0, SRCCOPY);
        SetBkMode(composition_->dc(), TRANSPARENT);
        SetTextColor(composition_->dc(), GetTextColor(source));
        composition_->SelectFontVariant(reinterpret_cast<HFONT>(GetCurrentObject(source, OBJ_FONT)), nullptr, nullptr);
        ReleaseDC(window, source);
    }
    if (!ok || !source)
        ReleaseDCs();
    return background_ != nullptr;
}

LRESULT CMessageWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        OnPaint(window);
        return 0;
    }
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&MessageWndProc));
    return record ? CallPreviousProc(record, window, message, wParam, lParam) : 1;
}

void CMessageWnd::Destroy() {
    if (attached_)
        RemoveSubclass(FindSubclass(control_, AsSubclassProc(&MessageWndProc)));
}

void CMessageWnd::OnPaint(HWND window) {
    // BeginPaint has not run yet, so the update region is intact and the previous procedure can do
    // the whole paint.
    if (!background_ && !Create(window, 24)) {
        if (SubclassRecord* record = FindSubclass(window, AsSubclassProc(&MessageWndProc)))
            CallPreviousProc(record, window, WM_PAINT, 0, 0);
        return;
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    Render(dc, window);
    EndPaint(window, &ps);
}

BOOL CMessageWnd::Render(HDC paintDC, HWND window) {
    if (!paintDC || !window || !page_)
        return FALSE;
    if (!background_ && !Create(window, 24))
        return FALSE;
    if (!text_)
        return TRUE;
    ComposeText(text_.get());
    BitBlt(paintDC, 0, 0, width(), height(), composition_->dc(), 0, 0, SRCCOPY);
    return TRUE;
}

// The text goes onto a 32-bit layer of its own, whose alpha is set after drawing, and the layer is
// then blended over the background. This way the constant alpha in blend fades the text and not
// the background.
void CMessageWnd::ComposeText(const WCHAR* text) {
    if (!text || !background_ || !composition_)
        return;
    const int w = width(), h = height();
    const UINT format = DT_WORDBREAK | DT_NOCLIP | DT_EDITCONTROL;
    RECT rect{0, 0, w, h};
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, (flags_ & kMessageTranslucent) ? kMessageTranslucentAlpha : BYTE(255),
                              AC_SRC_ALPHA};
    const COLORREF colour = GetTextColor(composition_->dc());
    CMemoryDC layer(background_->dc(), 32, SIZE{w, h});
    if (!layer.dc())
        return;
    // The text is always composed afresh over the captured background.
    BitBlt(composition_->dc(), 0, 0, w, h, background_->dc(), 0, 0, SRCCOPY);
    SetBkMode(layer.dc(), TRANSPARENT);
    SetTextColor(layer.dc(), colour);
    HFONT font = reinterpret_cast<HFONT>(GetCurrentObject(composition_->dc(), OBJ_FONT));
    layer.SelectFontVariant(font, nullptr, nullptr);
    const int length = static_cast<int>(Length(text));
    // Measured once for the control's width; DT_CALCRECT computes the height and draws nothing.
    if (textHeight_ == 0) {
        RECT measure = rect;
        textHeight_ = DrawTextW(layer.dc(), text, length, &measure, format | DT_CALCRECT);
        scroll_ = 0;
    }
    if (textHeight_ < scroll_)
        scroll_ = 0;
    // With scroll_ 30 the text starts at -30, and the edge of the layer cuts off its top 30
    // pixels.
    rect.top = -scroll_;
    // The layer's untouched pixels are the key: black ones unless the text itself is black.
    COLORREF key = RGB(0, 0, 0);
    if (colour == RGB(0, 0, 0)) {
        PatBlt(layer.dc(), 0, 0, w, h, WHITENESS);
        key = RGB(255, 255, 255);
    }
    // For a text of Title, a line feed and Body, first is 5: five characters are drawn bold, then
    // four from index 6, moved down by the height of the first draw. Without a line feed the whole
    // text is bold and nothing follows.
    if (flags_ & kMessageBoldFirstLine) {
        int first = 0;
        while (first < length && text[first] != u'\n')
            ++first;
        LONG weight = FW_BOLD;
        layer.SelectFontVariant(font, &weight, nullptr);
        rect.top += DrawTextW(layer.dc(), text, first, &rect, DT_NOCLIP);
        layer.SelectFontVariant(font, &weight, nullptr);  // the font's own weight came back
        if (first < length)
            DrawTextW(layer.dc(), text + first + 1, length - first - 1, &rect, format);
    } else {
        DrawTextW(layer.dc(), text, length, &rect, format);
    }
    // Must follow the last text output, since it decides from the finished pixels which ones are
    // text.
    layer.SetAlpha(255, key);
    AlphaBlend(composition_->dc(), 0, 0, w, h, layer.dc(), 0, 0, w, h, blend);
}

BOOL CLabelWnd::Create(HWND window, int bitsPerPixel) {
    if (!CMessageWnd::Create(window, bitsPerPixel))
        return FALSE;
    // Replaces the DC's font, which the base class took, with the control's own. A null answer
    // means the control has no font set, and the base's choice stays.
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)))
        composition_->SelectFontVariant(font, nullptr, nullptr);
    return TRUE;
}

CTextDisplayWnd::CTextDisplayWnd(HWND dialog, int controlId, CBaseDriverTab* page, std::unique_ptr<WCHAR[]> text,
                                 int flags)
    : CMessageWnd(dialog, controlId, page, std::move(text), flags) {
    if (!attached_)
        return;
    // The edit control needs the text as well: OnPaint reads the scroll range and position that
    // the control derives from it.
    if (text_)
        SendMessageW(control_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.get()));
    // Undoes the base constructor's value, so the first ComposeText measures the real text height.
    textHeight_ = 0;
}

BOOL CTextDisplayWnd::Create(HWND window, int bitsPerPixel) {
    if (!CMessageWnd::Create(window, bitsPerPixel))
        return FALSE;
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)))
        composition_->SelectFontVariant(font, nullptr, nullptr);
    return TRUE;
}

LRESULT CTextDisplayWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETFOCUS)
        return 0;  // no caret: the text is only shown
    // Reports the background as erased; Render covers the area anyway, and erasing first would
    // flicker.
    if (message == WM_ERASEBKGND)
        return 1;
    return CMessageWnd::WindowProc(window, message, wParam, lParam);
}

void CTextDisplayWnd::OnPaint(HWND window) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    // With 200 pixels of text and nMax 9, a line is 200 / 10 = 20 pixels, so nPos 3 gives scroll_
    // 60. Before the first measurement textHeight_ is 0 and the step is skipped.
    if (textHeight_ && GetScrollInfo(window, SB_VERT, &info) && info.nPage != 0 && info.nMax >= 0) {
        // The edit's scroll position in lines, turned into pixels of the measured text.
        scroll_ = info.nPos * (textHeight_ / (info.nMax + 1));
        // Scrolling moves the whole text, but BeginPaint clips to the update region, so the whole
        // control must be invalid first.
        InvalidateRect(window, nullptr, FALSE);
    }
    CMessageWnd::OnPaint(window);
}

LRESULT CALLBACK MessageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    SubclassRecord* record = FindSubclass(window, AsSubclassProc(&MessageWndProc));
    if (!record)
        return 1;
    // Null between SubclassWindow and SetSubclassData in the constructor; messages arriving then
    // go to the previous procedure.
    if (auto* object = static_cast<CMessageWnd*>(GetSubclassData(window, AsSubclassProc(&MessageWndProc))))
        return object->WindowProc(window, message, wParam, lParam);
    return CallPreviousProc(record, window, message, wParam, lParam);
}
