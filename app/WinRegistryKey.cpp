#include "WinRegistryKey.h"

#include "platform/utf/Utf.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>

namespace {

std::u16string Wide(const std::string& text)
{
    return w32utf::Utf8ToUtf16(text);
}

std::string Narrow(const std::u16string& text)
{
    return w32utf::Utf16ToUtf8(text);
}

// A registry string's data up to its first terminator (the data need not hold one).
std::string StringData(const std::string& data)
{
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    const std::u16string::size_type end = text.find(u'\0');
    if (end != std::u16string::npos) {
        text.resize(end);
    }
    return Narrow(text);
}

}  // namespace

WinRegistryKey::WinRegistryKey(const std::string& key, bool readOnly, REGSAM extraSam)
    : _readOnly(readOnly), _extraSam(extraSam)
{
    const std::string::size_type separator = key.find('\\');
    if (separator == std::string::npos) {
        _hRootKey = handleFor(key);
    } else {
        _hRootKey = handleFor(key.substr(0, separator));
        _subKey = key.substr(separator + 1);
    }
}

WinRegistryKey::WinRegistryKey(HKEY rootKey, const std::string& subKey, bool readOnly, REGSAM extraSam)
    : _hRootKey(rootKey), _subKey(subKey), _readOnly(readOnly), _extraSam(extraSam)
{
}

WinRegistryKey::~WinRegistryKey()
{
    close();
}

HKEY WinRegistryKey::handleFor(const std::string& rootKey)
{
    if (rootKey == "HKEY_CLASSES_ROOT") {
        return HKEY_CLASSES_ROOT;
    }
    if (rootKey == "HKEY_CURRENT_CONFIG") {
        return HKEY_CURRENT_CONFIG;
    }
    if (rootKey == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (rootKey == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    if (rootKey == "HKEY_USERS") {
        return HKEY_USERS;
    }
    throw Poco::InvalidArgumentException("Not a valid root key", rootKey);
}

void WinRegistryKey::open()
{
    if (_hKey) {
        return;
    }
    const std::u16string subKey = Wide(_subKey);
    if (_readOnly) {
        if (RegOpenKeyExW(_hRootKey, subKey.c_str(), 0, KEY_READ | _extraSam, &_hKey) != ERROR_SUCCESS) {
            _hKey = nullptr;
            throw Poco::NotFoundException("Cannot open registry key: ", key());
        }
    } else {
        if (RegCreateKeyExW(_hRootKey, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | _extraSam, nullptr, &_hKey, nullptr) != ERROR_SUCCESS) {
            _hKey = nullptr;
            throw Poco::SystemException("Cannot open registry key: ", key());
        }
    }
}

void WinRegistryKey::close()
{
    if (_hKey) {
        RegCloseKey(_hKey);
        _hKey = nullptr;
    }
}

HKEY WinRegistryKey::handle()
{
    open();
    return _hKey;
}

std::string WinRegistryKey::key() const
{
    std::string result;
    if (_hRootKey == HKEY_CLASSES_ROOT) {
        result = "HKEY_CLASSES_ROOT";
    } else if (_hRootKey == HKEY_CURRENT_CONFIG) {
        result = "HKEY_CURRENT_CONFIG";
    } else if (_hRootKey == HKEY_CURRENT_USER) {
        result = "HKEY_CURRENT_USER";
    } else if (_hRootKey == HKEY_LOCAL_MACHINE) {
        result = "HKEY_LOCAL_MACHINE";
    } else if (_hRootKey == HKEY_USERS) {
        result = "HKEY_USERS";
    } else {
        result = "(UNKNOWN)";
    }
    result += '\\';
    result += _subKey;
    return result;
}

std::string WinRegistryKey::key(const std::string& valueName) const
{
    std::string result = key();
    if (!valueName.empty()) {
        result += '\\';
        result += valueName;
    }
    return result;
}

void WinRegistryKey::setValue(const std::string& name, DWORD type, const void* data, size_t size)
{
    if (_readOnly) {
        throw Poco::IllegalStateException("Registry key is read-only", key(name));
    }
    const std::u16string wideName = Wide(name);
    if (RegSetValueExW(handle(), wideName.c_str(), 0, type, static_cast<const BYTE*>(data),
                       static_cast<DWORD>(size)) != ERROR_SUCCESS) {
        throw Poco::SystemException("Cannot set value", key(name));
    }
}

std::string WinRegistryKey::getValue(const std::string& name, std::initializer_list<DWORD> types)
{
    const std::u16string wideName = Wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(handle(), wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        std::find(types.begin(), types.end(), type) == types.end()) {
        throw Poco::NotFoundException(key(name));
    }
    std::string data(size, '\0');
    if (size > 0 && RegQueryValueExW(handle(), wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                     &size) != ERROR_SUCCESS) {
        throw Poco::NotFoundException(key(name));
    }
    data.resize(size);
    return data;
}

void WinRegistryKey::setString(const std::string& name, const std::string& value)
{
    const std::u16string text = Wide(value);
    setValue(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

std::string WinRegistryKey::getString(const std::string& name)
{
    return StringData(getValue(name, {REG_SZ, REG_EXPAND_SZ, REG_LINK}));
}

void WinRegistryKey::setStringExpand(const std::string& name, const std::string& value)
{
    const std::u16string text = Wide(value);
    setValue(name, REG_EXPAND_SZ, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

std::string WinRegistryKey::getStringExpand(const std::string& name)
{
    // No environment references are expanded: nothing of this system stores any.
    return StringData(getValue(name, {REG_SZ, REG_EXPAND_SZ, REG_LINK}));
}

void WinRegistryKey::setBinary(const std::string& name, const std::vector<char>& value)
{
    setValue(name, REG_BINARY, value.data(), value.size());
}

std::vector<char> WinRegistryKey::getBinary(const std::string& name)
{
    const std::string data = getValue(name, {REG_BINARY});
    return std::vector<char>(data.begin(), data.end());
}

void WinRegistryKey::setInt(const std::string& name, int value)
{
    const DWORD data = static_cast<DWORD>(value);
    setValue(name, REG_DWORD, &data, sizeof data);
}

int WinRegistryKey::getInt(const std::string& name)
{
    const std::string data = getValue(name, {REG_DWORD, REG_DWORD_BIG_ENDIAN});
    DWORD value = 0;
    std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
    return static_cast<int>(value);
}

void WinRegistryKey::setInt64(const std::string& name, int64_t value)
{
    setValue(name, REG_QWORD, &value, sizeof value);
}

int64_t WinRegistryKey::getInt64(const std::string& name)
{
    const std::string data = getValue(name, {REG_QWORD});
    int64_t value = 0;
    std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
    return value;
}

void WinRegistryKey::deleteKey()
{
    Keys keys;
    subKeys(keys);
    close();
    for (const std::string& name : keys) {
        WinRegistryKey subKey(_hRootKey, _subKey + "\\" + name, _readOnly, _extraSam);
        subKey.deleteKey();
    }
    const std::u16string subKey = Wide(_subKey);
    if (RegDeleteKeyW(_hRootKey, subKey.c_str()) != ERROR_SUCCESS) {
        throw Poco::NotFoundException(key());
    }
}

bool WinRegistryKey::exists()
{
    const std::u16string subKey = Wide(_subKey);
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(_hRootKey, subKey.c_str(), 0, KEY_READ | _extraSam, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

bool WinRegistryKey::exists(const std::string& name)
{
    const std::u16string subKey = Wide(_subKey);
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(_hRootKey, subKey.c_str(), 0, KEY_READ | _extraSam, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    const std::u16string wideName = Wide(name);
    const bool found = RegQueryValueExW(hKey, wideName.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(hKey);
    return found;
}

WinRegistryKey::Type WinRegistryKey::type(const std::string& name)
{
    const std::u16string wideName = Wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(handle(), wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        throw Poco::NotFoundException(key(name));
    }
    return static_cast<Type>(type);
}

void WinRegistryKey::subKeys(Keys& keys)
{
    keys.clear();
    DWORD count = 0;
    DWORD maxLength = 0;
    if (RegQueryInfoKeyW(handle(), nullptr, nullptr, nullptr, &count, &maxLength, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::u16string buffer(maxLength + 1, u'\0');
    for (DWORD i = 0; i < count; ++i) {
        if (RegEnumKeyW(handle(), i, buffer.data(), maxLength + 1) == ERROR_SUCCESS) {
            keys.push_back(Narrow(std::u16string(buffer.c_str())));
        }
    }
}

void WinRegistryKey::values(Values& values)
{
    values.clear();
    DWORD count = 0;
    DWORD maxLength = 0;
    if (RegQueryInfoKeyW(handle(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxLength, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    std::u16string buffer(maxLength + 1, u'\0');
    for (DWORD i = 0; i < count; ++i) {
        DWORD length = maxLength + 1;
        if (RegEnumValueW(handle(), i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            values.push_back(Narrow(buffer.substr(0, length)));
        }
    }
}
