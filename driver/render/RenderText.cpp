/*
 * Converts text between UTF-16, UTF-8 and the thread's ANSI code page, and finds or drops control
 * characters. The ANSI pair goes through Narrow and Wide, which first ask for the size and then
 * convert into a string of that size.
 */
#include "RenderText.h"

#include "platform/utf/Utf.h"

namespace {

std::string Narrow(UINT codePage, const std::u16string& text) {
    if (text.empty())
        return std::string();
    // The length is passed explicitly, so the size counts no terminator and embedded nulls are
    // converted like other characters.
    const int size = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::u16string Wide(UINT codePage, const std::string& text) {
    if (text.empty())
        return std::u16string();
    const int size = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    if (size <= 0)
        return std::u16string();
    std::u16string out(size_t(size), u'\0');
    MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

}  // namespace

std::string ToUtf8(const std::u16string& text) { return w32utf::Utf16ToUtf8(text); }

std::u16string FromUtf8(const std::string& text) { return w32utf::Utf8ToUtf16(text); }

std::string ToAnsi(const std::u16string& text) {
    return Narrow(CP_THREAD_ACP, text);
}

std::u16string FromAnsi(const std::string& text) {
    return Wide(CP_THREAD_ACP, text);
}

std::u16string WithoutControls(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text)
        if (c >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

bool HasControls(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}
