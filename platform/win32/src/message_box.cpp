// Headless message boxes: shown on standard error, answered by the process's script.
#include "winuser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <strings.h>
#include <unistd.h>

#include "internal.h"

namespace {

struct AnswerName {
    int id;
    const char* name;
};

constexpr AnswerName kAnswers[] = {
    {IDOK, "IDOK"},       {IDCANCEL, "IDCANCEL"},     {IDABORT, "IDABORT"},
    {IDRETRY, "IDRETRY"}, {IDIGNORE, "IDIGNORE"},     {IDYES, "IDYES"},
    {IDNO, "IDNO"},       {IDTRYAGAIN, "IDTRYAGAIN"}, {IDCONTINUE, "IDCONTINUE"},
};

const char* kButtons[] = {"OK", "OK Cancel", "Abort Retry Ignore", "Yes No Cancel", "Yes No", "Retry Cancel",
                          "Cancel Try-again Continue"};

// One write per box, so that boxes of several threads do not interleave.
void Write(const std::string& text) {
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

class Script {
public:
    // The next scripted answer, or 0 when there is none.
    int Next() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!set_) {
            set_ = true;
            if (const char* env = std::getenv("W32_MESSAGEBOX_ANSWERS")) Parse(env);
        }
        if (answers_.empty()) return 0;
        int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    void Set(const int* answers, UINT count) {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
        answers_.assign(answers, answers + (answers ? count : 0));
    }

private:
    void Parse(std::string_view text) {
        while (!text.empty()) {
            size_t comma = text.find(',');
            std::string token(text.substr(0, comma));
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
            size_t start = token.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            token.erase(0, start);
            int id = 0;
            for (const auto& a : kAnswers)
                if (::strcasecmp(token.c_str(), a.name) == 0) id = a.id;
            if (id == 0) {
                char* end = nullptr;
                long value = std::strtol(token.c_str(), &end, 10);
                if (end && *end == '\0' && value > 0 && value < 0x10000) id = static_cast<int>(value);
            }
            if (id != 0)
                answers_.push_back(id);
            else
                Write("W32_MESSAGEBOX_ANSWERS: \"" + token + "\" is no answer; left out\n");
        }
    }

    std::mutex lock_;
    bool set_ = false;
    std::deque<int> answers_;
};

Script& TheScript() {
    static Script* script = new Script;  // boxes may be shown while the process ends
    return *script;
}

// What closing the box gives: Cancel where there is one.
int ClosingAnswer(UINT buttons) {
    switch (buttons) {
        case MB_OK: return IDOK;
        case MB_ABORTRETRYIGNORE: return IDIGNORE;
        case MB_YESNO: return IDNO;
        default: return IDCANCEL;
    }
}

std::string AnswerText(int id) {
    for (const auto& a : kAnswers)
        if (a.id == id) return a.name;
    return std::to_string(id);
}

int Show(const std::string& text, const std::string& caption, UINT style) {
    const UINT buttons = style & MB_TYPEMASK;
    if (buttons > MB_CANCELTRYCONTINUE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int scripted = TheScript().Next();
    const int answer = scripted != 0 ? scripted : ClosingAnswer(buttons);
    Write("MessageBox \"" + caption + "\" [" + kButtons[buttons] + "]:\n" + text + "\nMessageBox answer: " +
                  AnswerText(answer) + (scripted != 0 ? " (scripted)\n" : " (closed)\n"));
    return answer;
}

}  // namespace

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    try {
        return Show(lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int WINAPI MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    try {
        return Show(w32::ToUtf8(lpText), lpCaption ? w32::ToUtf8(lpCaption) : std::string("Error"), uType);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

void W32SetMessageBoxAnswers(const int* answers, UINT count) {
    try {
        TheScript().Set(answers, count);
    } catch (...) {
    }
}

}  // extern "C"
