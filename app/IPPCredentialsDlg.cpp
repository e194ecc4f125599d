#include "IPPCredentialsDlg.h"

#include "DialogHelpers.h"
#include "win32.h"

#include <memory>

namespace {

// The edit's text as UTF-8; empty for an empty edit or one that cannot be read.
std::string EditText(HWND dialog, int id)
{
    std::unique_ptr<WCHAR[]> text(GetWindowTextAlloc(GetDlgItem(dialog, id)));
    return DialogTextToUtf8(text.get());
}

}  // namespace

IPPCredentialsDlg::IPPCredentialsDlg(HWND dialog, const Credentials* initial)
    : IPPDlg(dialog), m_credentials(initial ? *initial : Credentials())
{
}

IPPCredentialsDlg::~IPPCredentialsDlg() = default;

INT_PTR CALLBACK IPPCredentialsDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = new IPPCredentialsDlg(dialog, reinterpret_cast<const Credentials*>(lParam));
        SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        CentreOnParent(dialog);
        RegisterDialog(dialog, kTemplateId);
        self->Normalise();
        self->WriteControls();
        self->RefreshState();
        return 1;
    }
    auto* self = reinterpret_cast<IPPCredentialsDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    return self ? self->HandleMessage(dialog, message, wParam, lParam) : 0;
}

LRESULT IPPCredentialsDlg::HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_ENTERIDLE:
        IdleRefresh();
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // What was typed since the last idle refresh counts too.
            ReadControls();
            EndDialog(dialog, reinterpret_cast<INT_PTR>(new Credentials(m_credentials)));
            break;
        case IDCANCEL:
            EndDialog(dialog, 0);
            break;
        default:
            break;
        }
        break;
    case WM_DESTROY:
        UnregisterDialog(dialog);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
        delete this;
        break;
    default:
        break;
    }
    return 0;
}

bool IPPCredentialsDlg::ReadControls()
{
    bool changed = false;
    const HWND dialog = GetWindow();
    std::string userName = EditText(dialog, kUserNameEdit);
    if (userName != m_credentials.first) {
        m_credentials.first = std::move(userName);
        changed = true;
    }
    std::string password = EditText(dialog, kPasswordEdit);
    if (password != m_credentials.second) {
        m_credentials.second = std::move(password);
        changed = true;
    }
    return changed;
}

bool IPPCredentialsDlg::Normalise()
{
    return false;
}

bool IPPCredentialsDlg::WriteControls()
{
    const HWND dialog = GetWindow();
    SetWindowTextIfChanged(Utf8ToDialogText(m_credentials.first).c_str(), GetDlgItem(dialog, kUserNameEdit));
    SetWindowTextIfChanged(Utf8ToDialogText(m_credentials.second).c_str(), GetDlgItem(dialog, kPasswordEdit));
    return true;
}

bool IPPCredentialsDlg::RefreshState()
{
    EnableWindow(GetDlgItem(GetWindow(), IDOK), m_credentials.first.empty() ? FALSE : TRUE);
    return true;
}
