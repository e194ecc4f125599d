// Texts a page paints itself: a control's text word-wrapped and blended at a constant alpha over
// what was on screen under the control when it first painted. `CLabelWnd` paints a static label,
// `CTextDisplayWnd` a multi-line read-only edit whose own scroll bar keeps deciding which part of
// the text shows. Each object lives on its control's subclass record and goes with it.
#pragma once

#include "driver/ui/controls/MemoryDC.h"

#include "win32.h"

#include <memory>

class CBaseDriverTab;

// Style flags of a text window.
constexpr int kMessageBoldFirstLine = 1;  // the text's first line in weight 700
constexpr int kMessageTranslucent = 4;    // constant alpha 176 instead of 255
constexpr BYTE kMessageTranslucentAlpha = 176;

class CMessageWnd {
public:
    // Subclasses control `controlId` of `dialog` and attaches itself to it (deleted when the
    // control's procedure is removed). Without a dialog or a page the object stays detached and
    // never paints; `attached()` tells, and a detached object belongs to its creator.
    CMessageWnd(HWND dialog, int controlId, CBaseDriverTab* page, std::unique_ptr<WCHAR[]> text, int flags);
    virtual ~CMessageWnd();
    CMessageWnd(const CMessageWnd&) = delete;
    CMessageWnd& operator=(const CMessageWnd&) = delete;

    // Captures what lies under the control and prepares the composition (24 bits per pixel).
    virtual BOOL Create(HWND window, int bitsPerPixel);
    virtual void ReleaseDCs();
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Removes the control's procedure, which deletes this object.
    virtual void Destroy();
    virtual void OnPaint(HWND window);

    // Composes the text and copies it onto `paintDC`; 1 without a text (nothing drawn), 0 when
    // something is missing.
    BOOL Render(HDC paintDC, HWND window);
    void ComposeText(const WCHAR* text);

    bool attached() const { return attached_; }
    HWND control() const { return control_; }
    int textHeight() const { return textHeight_; }
    int scrollOffset() const { return scroll_; }

protected:
    CMemoryDC* background_ = nullptr;
    CMemoryDC* composition_ = nullptr;
    RECT rect_{};  // the client rectangle in the dialog's coordinates
    std::unique_ptr<WCHAR[]> text_;
    int textHeight_ = 0;
    int scroll_ = 0;
    HWND control_ = nullptr;
    CBaseDriverTab* page_ = nullptr;
    int flags_ = 0;
    bool attached_ = false;

    int width() const { return rect_.right - rect_.left; }
    int height() const { return rect_.bottom - rect_.top; }
};

// A static label painted with the control's own font.
class CLabelWnd : public CMessageWnd {
public:
    using CMessageWnd::CMessageWnd;
    BOOL Create(HWND window, int bitsPerPixel) override;
};

// A multi-line read-only edit painted with its own font, scrolled by its own scroll bar. It
// never takes the focus (no caret) and never erases its background.
class CTextDisplayWnd : public CMessageWnd {
public:
    CTextDisplayWnd(HWND dialog, int controlId, CBaseDriverTab* page, std::unique_ptr<WCHAR[]> text, int flags);
    BOOL Create(HWND window, int bitsPerPixel) override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint(HWND window) override;
};

// The control's procedure while a text window is attached: messages go to the object, or to
// the replaced procedure without one; 1 when the control has no record for it.
LRESULT CALLBACK MessageWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// An owned copy of `text` for the constructors (null for null).
std::unique_ptr<WCHAR[]> CopyMessageText(const WCHAR* text);
