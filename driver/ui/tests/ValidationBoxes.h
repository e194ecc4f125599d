// The boxes that the settings check shows, recorded while a test's scripted answers are given by
// the substitute's MessageBoxW. Every text shown is also appended to "validation-boxes.txt" in
// the test's own temporary folder, where a person can read what the user would have seen.
#pragma once

#include "ValidationUtility.h"
#include "win32.h"

#include <fstream>
#include <string>
#include <vector>

namespace uitest {

class ScriptedBoxes {
public:
    struct Box {
        std::u16string text;
        std::u16string title;
        UINT type;
        int answer;
    };

    ScriptedBoxes(const std::string& folder, const std::vector<int>& answers) : m_log(folder + "/validation-boxes.txt") {
        W32SetMessageBoxAnswers(answers.data(), UINT(answers.size()));
        Current() = this;
        SetValidationMessageBox(&Record);
    }
    ~ScriptedBoxes() {
        SetValidationMessageBox(nullptr);
        Current() = nullptr;
        W32SetMessageBoxAnswers(nullptr, 0);
    }
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    const std::vector<Box>& Shown() const { return m_shown; }

private:
    static ScriptedBoxes*& Current() {
        static ScriptedBoxes* current = nullptr;
        return current;
    }
    static int Record(HWND window, const WCHAR* text, const WCHAR* title, UINT type) {
        const int answer = MessageBoxW(window, text, title, type);
        ScriptedBoxes* boxes = Current();
        if (!boxes)
            return answer;
        boxes->m_shown.push_back({text ? text : u"", title ? title : u"", type, answer});
        std::ofstream log(boxes->m_log, std::ios::app);
        std::string line;
        for (const WCHAR* p = title; p && *p; ++p)
            line += *p < 0x80 ? char(*p) : '?';
        line += "\n";
        for (const WCHAR* p = text; p && *p; ++p)
            line += *p < 0x80 ? char(*p) : '?';
        log << "--- " << line << "\n(answer " << answer << ")\n";
        return answer;
    }

    std::string m_log;
    std::vector<Box> m_shown;
};

}  // namespace uitest
