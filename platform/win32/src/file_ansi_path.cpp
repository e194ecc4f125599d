// Narrow paths of the file calls: texts in the thread's ANSI code page turned into the UTF-8
// paths Linux takes, and back.
#include "internal.h"
#include "winnls.h"

namespace w32 {

namespace {

bool Ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

bool AnsiToLinuxPath(const char* path, std::string* out) {
    out->clear();
    if (!path) return false;
    std::string_view text(path);
    // Every supported ANSI code page keeps ASCII as it is, so most paths need no conversion.
    if (Ascii(text)) {
        out->assign(text);
        for (auto& c : *out)
            if (c == '\\') c = '/';
        return true;
    }
    const int length = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_ACP, 0, path, length, nullptr, 0);
    if (n <= 0) return false;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, length, wide.data(), n) != n) return false;
    *out = ToLinuxPath(wide.c_str());
    return true;
}

std::string LinuxToAnsi(std::string_view text) {
    if (Ascii(text)) return std::string(text);
    const std::u16string wide = FromUtf8(text);
    const int length = static_cast<int>(wide.size());
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace w32
