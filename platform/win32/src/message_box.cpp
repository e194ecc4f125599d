// Message boxes: modal dialogs made from a template in memory, shown on standard error too and
// answered by the process's script.
#include "winuser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
    // The next scripted answer (0: wait for a button), or -1 when there is none.
    int Next() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!set_) {
            set_ = true;
            if (const char* env = std::getenv("W32_MESSAGEBOX_ANSWERS")) Parse(env);
        }
        if (answers_.empty()) return -1;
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
            int id = -1;
            for (const auto& a : kAnswers)
                if (::strcasecmp(token.c_str(), a.name) == 0) id = a.id;
            if (::strcasecmp(token.c_str(), "WAIT") == 0) id = MB_WAIT_FOR_BUTTON;
            if (id == -1) {
                char* end = nullptr;
                long value = std::strtol(token.c_str(), &end, 10);
                if (end && *end == '\0' && value > 0 && value < 0x10000) id = static_cast<int>(value);
            }
            if (id != -1)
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

struct ButtonSpec {
    int id;
    const char16_t* label;
};

// The buttons of each button set, left to right. Constant data with nothing to destroy: a box
// may still be showing on another thread while the process ends.
struct ButtonSet {
    size_t count;
    ButtonSpec items[3];
    size_t size() const { return count; }
    const ButtonSpec& operator[](size_t i) const { return items[i]; }
};

const ButtonSet& ButtonsOf(UINT buttons) {
    static constexpr ButtonSet kSets[] = {
        {1, {{IDOK, u"OK"}}},
        {2, {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}},
        {3, {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}},
        {3, {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}},
        {2, {{IDYES, u"&Yes"}, {IDNO, u"&No"}}},
        {2, {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}},
        {3, {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}}},
    };
    return kSets[buttons];
}

// Builds a dialog template (the plain form) in memory.
class TemplateWriter {
public:
    void Word(WORD w) {
        bytes_.push_back(static_cast<unsigned char>(w & 0xFF));
        bytes_.push_back(static_cast<unsigned char>(w >> 8));
    }
    void DWord(DWORD d) {
        Word(static_cast<WORD>(d & 0xFFFF));
        Word(static_cast<WORD>(d >> 16));
    }
    void Text(std::u16string_view t) {
        for (char16_t c : t) Word(c);
        Word(0);
    }
    void Align4() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    void Item(DWORD style, int x, int y, int cx, int cy, WORD id, WORD cls, std::u16string_view title) {
        Align4();
        DWord(style | WS_CHILD | WS_VISIBLE);
        DWord(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        Word(0xFFFF);
        Word(cls);
        Text(title);
        Word(0);
    }
    const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    std::vector<unsigned char> bytes_;
};

struct BoxParams {
    UINT buttons;
    int answer;  // ended with at once when not 0
};

constexpr UINT kAnswerNow = WM_USER + 0x7F1;

INT_PTR CALLBACK BoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_INITDIALOG: {
            const auto* p = reinterpret_cast<const BoxParams*>(lp);
            if (p->answer != MB_WAIT_FOR_BUTTON) PostMessageW(h, kAnswerNow, static_cast<WPARAM>(p->answer), 0);
            return TRUE;
        }
        case kAnswerNow:
            EndDialog(h, static_cast<INT_PTR>(wp));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDCANCEL && !GetDlgItem(h, IDCANCEL) && !GetDlgItem(h, IDOK)) return TRUE;
            if (LOWORD(wp) == IDCANCEL && !GetDlgItem(h, IDCANCEL)) {
                EndDialog(h, IDOK);  // Escape closes a box that has only OK
                return TRUE;
            }
            EndDialog(h, LOWORD(wp));
            return TRUE;
        default:
            return FALSE;
    }
}

// Runs the box as a modal dialog; -1 when it could not be shown.
INT_PTR RunBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style, int answer) {
    const UINT buttons = style & MB_TYPEMASK;
    const auto& set = ButtonsOf(buttons);
    // Size in dialog units: an average character is 4 units wide and a line 8 high.
    size_t longest = 0, lines = 1, column = 0;
    for (char16_t c : text) {
        if (c == u'\n') {
            ++lines;
            column = 0;
        } else {
            longest = std::max(longest, ++column);
        }
    }
    const int buttonRow = static_cast<int>(set.size()) * 54 - 4;
    const int textWidth = std::min<int>(std::max<int>(static_cast<int>(longest) * 4, 60), 320);
    const int width = std::max(textWidth + 24, buttonRow + 24);
    const int textHeight = static_cast<int>(std::min<size_t>(lines, 40)) * 8;
    const int height = textHeight + 14 + 14 + 14;
    TemplateWriter t;
    t.DWord(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    t.DWord(0);
    t.Word(static_cast<WORD>(1 + set.size()));
    t.Word(0);
    t.Word(0);
    t.Word(static_cast<WORD>(width));
    t.Word(static_cast<WORD>(height));
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(caption);
    t.Word(8);
    t.Text(u"MS Shell Dlg");
    t.Item(SS_LEFT | SS_NOPREFIX, 12, 10, textWidth, textHeight, 0xFFFF, 0x0082, text);
    const UINT defIndex = (style & 0x00000F00u) >> 8;
    int x = (width - buttonRow) / 2;
    for (size_t i = 0; i < set.size(); ++i) {
        t.Item(WS_TABSTOP | (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (i == 0 ? WS_GROUP : 0), x,
               height - 21, 50, 14, static_cast<WORD>(set[i].id), 0x0080, set[i].label);
        x += 54;
    }
    BoxParams params{buttons, answer};
    return DialogBoxIndirectParamW(nullptr, t.Data(), owner, BoxProc, reinterpret_cast<LPARAM>(&params));
}

int Show(HWND owner, const std::u16string& wideText, const std::u16string& wideCaption, UINT style) {
    const UINT buttons = style & MB_TYPEMASK;
    if (buttons > MB_CANCELTRYCONTINUE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int scripted = TheScript().Next();
    const int planned = scripted >= 0 ? scripted : ClosingAnswer(buttons);
    const INT_PTR shown = RunBox(owner, wideText, wideCaption, style, planned);
    const int answer = shown > 0 ? static_cast<int>(shown) : (planned != MB_WAIT_FOR_BUTTON ? planned : ClosingAnswer(buttons));
    const char* how = scripted > 0 ? " (scripted)\n" : scripted == MB_WAIT_FOR_BUTTON && shown > 0 ? " (pressed)\n" : " (closed)\n";
    Write("MessageBox \"" + w32::ToUtf8(wideCaption) + "\" [" + kButtons[buttons] + "]:\n" + w32::ToUtf8(wideText) +
          "\nMessageBox answer: " + AnswerText(answer) + how);
    return answer;
}

}  // namespace

extern "C" {

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    try {
        return Show(hWnd, w32::FromUtf8(lpText ? lpText : ""), w32::FromUtf8(lpCaption ? lpCaption : "Error"), uType);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    try {
        return Show(hWnd, lpText ? std::u16string(lpText) : std::u16string(),
                    lpCaption ? std::u16string(lpCaption) : std::u16string(u"Error"), uType);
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
