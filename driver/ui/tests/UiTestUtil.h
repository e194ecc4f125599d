// Helpers of the plug-in's tests: registry values, texts and files.
#pragma once

#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {

inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text)
        out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

// Writes a REG_SZ value, creating the key; deletes the value when text is null.
inline void SetRegString(HKEY root, const std::u16string& path, const char16_t* name, const char16_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(root, path.c_str(), &key), ERROR_SUCCESS) << Narrow(path);
    if (text) {
        const std::u16string value(text);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
    } else {
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
}

inline bool KeyExists(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A value's type and bytes; false when it is missing.
inline bool ReadValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD* type,
                      std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data->assign(size, 0);
        status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

inline std::u16string TextOf(const std::vector<BYTE>& data) {
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), data.size() / 2);
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos)
        text.resize(end);
    return text;
}

}  // namespace uitest
