// What an installer step writes: every step-by-step text goes to the debugger output; the texts
// of a failure are also kept, so that the installer application can put them into its log.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

class InstallerLog {
public:
    // The text to the debugger output.
    void DebugPrint(const std::u16string& text);
    // A text that tells of a failure: to the debugger output, and kept.
    void DebugError(const std::u16string& text);
    // "<step> succeeded" when ok, else "Error <error> at <step>" (kept).
    void DebugResult(bool ok, DWORD error, const std::u16string& step);

    // The failure texts since the last call, in UTF-8; taking them empties the list.
    std::vector<std::string> TakeErrors();

private:
    std::vector<std::string> m_errors;
};

// UTF-8 to UTF-16 (code page 65001) and back.
std::u16string Wide(const std::string& text);
std::string Narrow(const std::u16string& text);
