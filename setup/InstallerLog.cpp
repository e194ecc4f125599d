/*
 * Sends each installer text to the trace output and keeps failures and notes in two separate
 * lists, as UTF-8, until a Take call hands them over.
 */
#include "InstallerLog.h"

#include "app/frame/TraceMessage.h"
#include "driver/support/StrConvert.h"

void InstallerLog::DebugPrint(const std::u16string& text)
{
    // The text is passed as an argument, so a percent sign in it is not read as a format.
    TraceMessage(u"%s\n", text.c_str());
}

void InstallerLog::DebugError(const std::u16string& text)
{
    DebugPrint(text);
    m_errors.push_back(Narrow(text));
}

void InstallerLog::Note(const std::u16string& text)
{
    DebugPrint(text);
    m_notes.push_back(Narrow(text));
}

std::vector<std::string> InstallerLog::TakeNotes()
{
    std::vector<std::string> notes;
    // Swapping with a fresh vector leaves the member empty, so no note is handed out twice.
    notes.swap(m_notes);
    return notes;
}

std::vector<std::string> InstallerLog::TakeErrors()
{
    std::vector<std::string> errors;
    errors.swap(m_errors);
    return errors;
}

std::u16string Wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    StrUtil<WCHAR, char> wide(text.c_str(), CP_UTF8, static_cast<int>(text.size()));
    // A null result becomes an empty string, so callers cannot tell it from empty input.
    return wide.GetStr() ? std::u16string(wide.GetStr(), static_cast<size_t>(wide.GetLength())) : std::u16string();
}

std::string Narrow(const std::u16string& text)
{
    if (text.empty()) {
        return {};
    }
    StrUtil<char, WCHAR> narrow(text.c_str(), CP_UTF8, static_cast<int>(text.size()));
    return narrow.GetStr() ? std::string(narrow.GetStr(), static_cast<size_t>(narrow.GetLength())) : std::string();
}
