#pragma once

#include "CredentialsInterface.h"

#include "windef.h"
#include "winuser.h"

#include <string>
#include <utility>

// The credentials prompt of ContactPrinter in the Win32 printer dialog: the modal credentials
// dialog (template 104 of the instance's resources) over the owner window.
class WinCredentialsInterface : public CredentialsInterface {
public:
    WinCredentialsInterface(HWND owner, HINSTANCE instance) : m_owner(owner), m_instance(instance) {}

    // True with the pair replaced by what the user entered; false on Cancel or when the dialog
    // could not be shown.
    bool Prompt(std::pair<std::string, std::string>& credentials) override;

private:
    HWND m_owner;
    HINSTANCE m_instance;
};
