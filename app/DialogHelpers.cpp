#include "DialogHelpers.h"

#include "winnls.h"
#include "platform/utf/Utf.h"

#include <cstring>
#include <memory>

namespace {

// GetWindowTextAlloc reads in steps of this many characters.
constexpr int kTextStep = 128;
// The capacity below which it still grows.
constexpr int kTextCapacityLimit = 1024;

} // namespace

WCHAR* GetWindowTextAlloc(HWND window)
{
    if (!window) return nullptr;
    // A text that fills the buffer may have been cut: read again with more room, up to the
    // limit. A text that still fills the last buffer counts as too long.
    for (int capacity = kTextStep; capacity < kTextCapacityLimit; capacity += kTextStep) {
        std::unique_ptr<WCHAR[]> buffer(new WCHAR[capacity + 1]);
        buffer[0] = 0;
        const int length = GetWindowTextW(window, buffer.get(), capacity + 1);
        if (length <= 0) return nullptr;
        if (length < capacity) {
            buffer[length] = 0;
            return buffer.release();
        }
    }
    return nullptr;
}

void SetWindowTextIfChanged(const WCHAR* text, HWND window)
{
    if (!window || !IsWindow(window)) return;
    const WCHAR* wanted = text ? text : u"";
    std::unique_ptr<WCHAR[]> current(GetWindowTextAlloc(window));
    // An empty text reads as null; so does one too long to read, which is then set again.
    if (current ? std::u16string_view(current.get()) == std::u16string_view(wanted)
                : (wanted[0] == 0 && GetWindowTextLengthW(window) == 0)) {
        return;
    }
    SetWindowTextW(window, wanted);
}

int GetFontLineHeight(HFONT font, HWND window)
{
    if (!font || !window) return 0;
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    const BOOL measured = GetTextMetricsW(dc, &metrics);
    if (previous) SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return measured ? int(metrics.tmHeight + metrics.tmExternalLeading) : 0;
}

void CentreOnParent(HWND window)
{
    if (!window) return;
    HWND parent = GetParent(window);
    if (!parent) parent = GetDesktopWindow();
    RECT own{}, outer{};
    if (!GetWindowRect(window, &own) || !GetWindowRect(parent, &outer)) return;
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    int x = outer.left + ((outer.right - outer.left) - width) / 2;
    int y = outer.top + ((outer.bottom - outer.top) - height) / 2;
    // A child is placed in its parent's client coordinates.
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
        POINT origin{x, y};
        ScreenToClient(parent, &origin);
        x = origin.x;
        y = origin.y;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FitParentToChild(HWND window)
{
    if (!window) return;
    HWND parent = GetParent(window);
    if (!parent) return;
    RECT parentWindow{}, parentClient{}, child{};
    if (!GetWindowRect(parent, &parentWindow) || !GetClientRect(parent, &parentClient) ||
        !GetWindowRect(window, &child)) {
        return;
    }
    const int width = (parentWindow.right - parentWindow.left) - (parentClient.right - parentClient.left) +
                      (child.right - child.left);
    const int height = (parentWindow.bottom - parentWindow.top) - (parentClient.bottom - parentClient.top) +
                       (child.bottom - child.top);
    SetWindowPos(parent, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT MakeFontVariant(HFONT font, int height, int weight, std::optional<BYTE> underline)
{
    LOGFONTW description{};
    if (!font || GetObjectW(font, sizeof(description), &description) != int(sizeof(description))) return nullptr;
    if (height != 0) description.lfHeight = height;
    if (weight != 0) description.lfWeight = weight;
    if (underline) description.lfUnderline = *underline;
    return CreateFontIndirectW(&description);
}

std::u16string Utf8ToDialogText(const std::string& text)
{
    return w32utf::Utf8ToUtf16(text);
}

std::string DialogTextToUtf8(const WCHAR* text)
{
    return w32utf::Utf16ToUtf8(text);
}
