// Text and machine helpers of the substitute's tests, made from the calls the substitute exports
// (the tests use it as the system's code does, through libw32.so).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "winnls.h"

namespace w32test {

inline std::u16string FromUtf8(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

inline std::string ToUtf8(std::u16string_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::string ToUtf8(const char16_t* s) { return s ? ToUtf8(std::u16string_view(s)) : std::string(); }

// The test's private machine root (the test runner always sets W32_ROOT).
inline std::string MachineRoot() {
    const char* root = std::getenv("W32_ROOT");
    return root ? root : "";
}

// The test's own temporary folder, for what a test makes of its own (other machine roots, notes):
// never the machine root, which holds nothing but its own entries.
inline std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The upper-case form the substitute compares names by (Latin-1 letters).
inline std::u16string FoldCase(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 32);
    }
    return out;
}

// The account the process runs as.
inline std::u16string CurrentAccountName() {
    struct passwd* pw = ::getpwuid(::geteuid());
    return pw ? FromUtf8(pw->pw_name) : std::u16string();
}

}  // namespace w32test
