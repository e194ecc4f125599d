// The printer dialog's queue link: a static control that shows the hand cursor while the mouse is
// over it and runs a command line (the printer queue viewer) when it is clicked.
#pragma once

#include "windef.h"
#include "winuser.h"

#include <string>

class CLinkWnd {
public:
    // The static control of the printer dialog that shows the link.
    static constexpr int kControlId = 1015;

    // Makes the link for the dialog's control kControlId and subclasses that control; from then on
    // the control's chain owns the link (see Remove). Without the control nothing is subclassed
    // and the link stays the caller's.
    CLinkWnd(const std::string& commandLine, HWND dialog);
    virtual ~CLinkWnd();

    CLinkWnd(const CLinkWnd&) = delete;
    CLinkWnd& operator=(const CLinkWnd&) = delete;

    // Every message of the subclassed control: the hover step on WM_NCHITTEST and WM_MOUSEMOVE,
    // the command on WM_LBUTTONUP; the rest goes to the control's previous procedure.
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The subclass procedure: hands each message to the link attached to the control's chain.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Ends the link: removes the control's link entry, which deletes the link, or deletes a link
    // that subclassed nothing. Null does nothing.
    static void Remove(CLinkWnd* link);

    HWND Window() const { return m_window; }
    const std::u16string& CommandLine() const { return m_commandLine; }

private:
    // Hand cursor and capture while the point (client coordinates) is over the control; the
    // saved cursor back once it leaves.
    void Hover(POINT point);

    std::u16string m_commandLine;
    HCURSOR m_savedCursor = nullptr;
    HWND m_window = nullptr;
    bool m_attached = false;
};

// The colours of the link for WM_CTLCOLORSTATIC in the printer dialog: for the link control, the
// hot-light text colour on a transparent background, and the null brush; 0 for other controls
// or without a device context.
LRESULT LinkControlColours(HDC dc, HWND control);
