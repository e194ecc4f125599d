/*
 * Turns a static control into a clickable link by subclassing it. Messages enter at WindowProc,
 * which finds the link attached to the window and hands them to its HandleMessage; Hover then
 * keeps cursor and mouse capture in step. Held capture doubles as the "mouse is over the link"
 * state, so no separate flag exists.
 */
#include "LinkWnd.h"

#include "DialogHelpers.h"
#include "RunCommandLine.h"
#include "SubclassChain.h"
#include "win32.h"

CLinkWnd::CLinkWnd(const std::string& commandLine, HWND dialog)
    : m_commandLine(Utf8ToDialogText(commandLine)), m_window(dialog ? GetDlgItem(dialog, kControlId) : nullptr)
{
    if (m_window && SubclassWindow(&CLinkWnd::WindowProc, m_window)) {
        AttachLinkObject(m_window, this);
        m_attached = true;
    }
}

CLinkWnd::~CLinkWnd()
{
    // A link that goes while it holds the mouse gives the cursor back.
    if (m_savedCursor && m_window && GetCapture() == m_window) {
        ReleaseCapture();
        SetCursor(m_savedCursor);
    }
}

void CLinkWnd::Remove(CLinkWnd* link)
{
    if (!link) {
        return;
    }
    // An entry that carries another object must stay, so the chain is undone only when it still
    // holds this link.
    SubclassEntry* entry = link->m_attached ? FindSubclassEntry(link->m_window, &CLinkWnd::WindowProc) : nullptr;
    if (entry && entry->newObject == link) {
        UnsubclassEntry(entry);
    } else {
        delete link;
    }
}

LRESULT CALLBACK CLinkWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const SubclassEntry* entry = FindSubclassEntry(window, &CLinkWnd::WindowProc);
    if (!entry) {
        return 1;
    }
    if (CLinkWnd* link = FindLinkObject(window)) {
        return link->HandleMessage(window, message, wParam, lParam);
    }
    // Reached while the entry has no link yet, as between SubclassWindow and AttachLinkObject in
    // the constructor.
    return CallPreviousProc(entry, window, message, wParam, lParam);
}

LRESULT CLinkWnd::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const SubclassEntry* entry = FindSubclassEntry(window, &CLinkWnd::WindowProc);
    switch (message) {
    // Hit tests carry screen coordinates, while Hover expects client ones as WM_MOUSEMOVE delivers
    // them.
    case WM_NCHITTEST: {
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(m_window, &point);
        Hover(point);
        return CallPreviousProc(entry, window, message, wParam, lParam);
    }
    case WM_MOUSEMOVE:
        Hover(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_LBUTTONUP:
        RunCommandLine(m_commandLine.c_str());
        return 0;
    default:
        return CallPreviousProc(entry, window, message, wParam, lParam);
    }
}

void CLinkWnd::Hover(POINT point)
{
    // Capture keeps mouse moves coming from outside the control, which is how leaving is noticed.
    // PtInRect excludes the right and bottom edges: at width 100, x = 99 is inside and x = 100
    // ends the hover.
    if (GetCapture()) {
        RECT client{};
        GetClientRect(m_window, &client);
        if (PtInRect(&client, point)) {
            return;
        }
        ReleaseCapture();
        SetCursor(m_savedCursor);
        m_savedCursor = nullptr;
        return;
    }
    m_savedCursor = GetCursor();
    SetCursor(LoadCursorW(nullptr, IDC_HAND));
    SetCapture(m_window);
}

LRESULT LinkControlColours(HDC dc, HWND control)
{
    if (!dc || !control || GetDlgCtrlID(control) != CLinkWnd::kControlId) {
        return 0;
    }
    SetTextColor(dc, GetSysColor(COLOR_HOTLIGHT));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
}
