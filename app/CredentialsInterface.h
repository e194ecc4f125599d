#pragma once

#include <string>
#include <utility>

// How ContactPrinter asks the user for a printer's credentials; the Win32 and Qt credential
// dialogs implement it.
class CredentialsInterface {
public:
    // credentials holds (user name, password) in and out. True when the user accepted; only
    // then does the pair hold what was entered.
    virtual bool Prompt(std::pair<std::string, std::string>& credentials) = 0;
    virtual ~CredentialsInterface() = default;
};
