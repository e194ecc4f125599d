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

    // A text the outcome is to tell although nothing failed (what a step found and did about
    // it): to the debugger output, and kept.
    void Note(const std::u16string& text);

    // The failure texts since the last call, in UTF-8; taking them empties the list.
    std::vector<std::string> TakeErrors();
    // The notes since the last call, likewise.
    std::vector<std::string> TakeNotes();

private:
    std::vector<std::string> m_errors;
    std::vector<std::string> m_notes;
};

// UTF-8 to UTF-16 (code page 65001) and back.
std::u16string Wide(const std::string& text);
std::string Narrow(const std::u16string& text);
