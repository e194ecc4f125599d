// The host dialog: empty, it holds the server's printer dialog as a child and ends when the
// server posts IDOK or IDCANCEL to it.
#include "RPCClient.h"

namespace NOXRPCClientLib {

namespace {

constexpr int kSmallIcon = 102;

void WarnUnavailable() {
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(u"Unable to display printer selection UI, please try again."),
                reinterpret_cast<LPCWSTR>(u"Unexpected problem"), MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
}

void SetSmallIcon(HWND window, SelectionDialogState* state) {
    auto icon = static_cast<HICON>(LoadImageW(ModuleHandle(), MAKEINTRESOURCEW(kSmallIcon), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_DEFAULTCOLOR));
    if (!icon) return;
    state->smallIcon = icon;
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// Centres the window over its parent, or the desktop when it has none; its size is kept.
void Centre(HWND window) {
    HWND parent = GetParent(window);
    if (!parent) parent = GetDesktopWindow();
    RECT outer{}, own{};
    GetWindowRect(parent, &outer);
    GetWindowRect(window, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    const int x = outer.left + ((outer.right - outer.left) - width) / 2;
    const int y = outer.top + ((outer.bottom - outer.top) - height) / 2;
    SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
}

}  // namespace

INT_PTR CALLBACK SelectionDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* state = reinterpret_cast<SelectionDialogState*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            SetSmallIcon(window, state);
            Centre(window);
            state->context =
                state->connection->ShowDialog(window, state->request.c_str(), state->settings.c_str());
            if (!state->context) {
                WarnUnavailable();
                EndDialog(window, IDCANCEL);
            }
            return 0;
        }
        case WM_COMMAND: {
            if (wParam != IDOK && wParam != IDCANCEL) return 0;
            auto* state = reinterpret_cast<SelectionDialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (!state) return 0;
            state->connection->FinishDialog(state->context, window, state->settings);
            // The server went away while its dialog showed: the watch cancelled the dialog.
            if (state->connection->ServerGone()) WarnUnavailable();
            EndDialog(window, INT_PTR(wParam));
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace NOXRPCClientLib
