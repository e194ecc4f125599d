// The credentials dialog (template 104): a user name and a password, OK only with a user name.
// It runs modally for one prompt of ContactPrinter (WinCredentialsInterface) and follows the
// idle refresh of the Win32 dialogs: the edits are read into the pair whenever the thread goes
// idle, and OK is enabled from the pair.
#pragma once

#include "IPPDlg.h"

#include "windef.h"
#include "winuser.h"

#include <string>
#include <utility>

class IPPCredentialsDlg : public IPPDlg {
public:
    static constexpr int kTemplateId = 104;
    static constexpr int kUserNameEdit = 1007;
    static constexpr int kPasswordEdit = 1008;

    using Credentials = std::pair<std::string, std::string>;

    // The dialog starts with the pair given, or with empty texts without one.
    IPPCredentialsDlg(HWND dialog, const Credentials* initial);
    ~IPPCredentialsDlg() override;

    // The dialog procedure of template 104. The creation parameter is a Credentials* (may be null);
    // the dialog ends with a new Credentials* (the caller deletes it) on OK and 0 on Cancel.
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    LRESULT HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override;
    bool ReadControls() override;
    bool Normalise() override;
    bool WriteControls() override;
    bool RefreshState() override;

    const Credentials& Current() const { return m_credentials; }

private:
    Credentials m_credentials;
};
