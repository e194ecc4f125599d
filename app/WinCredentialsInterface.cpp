#include "WinCredentialsInterface.h"

#include "IPPCredentialsDlg.h"

#include <memory>

bool WinCredentialsInterface::Prompt(std::pair<std::string, std::string>& credentials)
{
    const INT_PTR result =
        DialogBoxParamW(m_instance, MAKEINTRESOURCEW(IPPCredentialsDlg::kTemplateId), m_owner,
                        &IPPCredentialsDlg::DialogProc, reinterpret_cast<LPARAM>(&credentials));
    // -1 (not shown) and 0 (Cancel) carry no pair.
    if (result == 0 || result == -1) {
        return false;
    }
    std::unique_ptr<IPPCredentialsDlg::Credentials> entered(reinterpret_cast<IPPCredentialsDlg::Credentials*>(result));
    credentials = *entered;
    return true;
}
