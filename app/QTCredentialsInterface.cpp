#include "QTCredentialsInterface.h"

#include "QTCredentialsDlg.h"

bool QTCredentialsInterface::Prompt(std::pair<std::string, std::string>& credentials)
{
    return ShowCredentialsDialog(credentials, m_parent);
}
