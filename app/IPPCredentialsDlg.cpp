#include "IPPCredentialsDlg.h"

#include "DialogHelpers.h"
#include "win32.h"

#include <memory>

namespace {

std::string Narrow(const WCHAR* text)
{
    if (!text || !*text) {
        return std::string();
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(length - 1));
    return narrow;
}

std::u16string Widen(const std::string& text)
{
    if (text.empty()) {
        return std::u16string();
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return std::u16string();
    }
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The edit's text as UTF-8; empty for an empty edit or one that cannot be read.
std::string EditText(HWND dialog, int id)
{
    std::unique_ptr<WCHAR[]> text(GetWindowTextAlloc(GetDlgItem(dialog, id)));
    return Narrow(text.get());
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
    SetWindowTextIfChanged(Widen(m_credentials.first).c_str(), GetDlgItem(dialog, kUserNameEdit));
    SetWindowTextIfChanged(Widen(m_credentials.second).c_str(), GetDlgItem(dialog, kPasswordEdit));
    return true;
}

bool IPPCredentialsDlg::RefreshState()
{
    EnableWindow(GetDlgItem(GetWindow(), IDOK), m_credentials.first.empty() ? FALSE : TRUE);
    return true;
}
