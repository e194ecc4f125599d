#pragma once

#include "win32.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One registry key named by a full path whose first part is the root key's name
// ("HKEY_CURRENT_USER\Software\NOX\IppPrinting"), with the interface of POCO's registry key
// class, which POCO builds on Windows only. Names and string values are UTF-8 here and UTF-16
// in the registry. The key is opened on first use: read-only keys must exist, writable ones
// are created when missing.
//
// Errors are POCO exceptions: Poco::InvalidArgumentException for an unknown root key,
// Poco::NotFoundException for a read-only key that does not exist and for a missing value (or
// one of another type), Poco::SystemException for a key that cannot be created and a value
// that cannot be set, Poco::IllegalStateException for a write through a read-only key.
class WinRegistryKey {
public:
    typedef std::vector<std::string> Keys;
    typedef std::vector<std::string> Values;

    enum Type {
        REGT_NONE = 0,
        REGT_STRING = 1,
        REGT_STRING_EXPAND = 2,
        REGT_BINARY = 3,
        REGT_DWORD = 4,
        REGT_DWORD_BIG_ENDIAN = 5,
        REGT_LINK = 6,
        REGT_MULTI_STRING = 7,
        REGT_RESOURCE_LIST = 8,
        REGT_FULL_RESOURCE_DESCRIPTOR = 9,
        REGT_RESOURCE_REQUIREMENTS_LIST = 10,
        REGT_QWORD = 11
    };

    // extraSam is added to the access asked for when the key is opened.
    explicit WinRegistryKey(const std::string& key, bool readOnly = false, REGSAM extraSam = 0);
    WinRegistryKey(HKEY rootKey, const std::string& subKey, bool readOnly = false, REGSAM extraSam = 0);
    ~WinRegistryKey();

    WinRegistryKey(const WinRegistryKey&) = delete;
    WinRegistryKey& operator=(const WinRegistryKey&) = delete;

    // An empty name is the key's default value.
    void setString(const std::string& name, const std::string& value);
    std::string getString(const std::string& name);
    void setStringExpand(const std::string& name, const std::string& value);
    std::string getStringExpand(const std::string& name);
    void setBinary(const std::string& name, const std::vector<char>& value);
    std::vector<char> getBinary(const std::string& name);
    void setInt(const std::string& name, int value);
    int getInt(const std::string& name);
    void setInt64(const std::string& name, int64_t value);
    int64_t getInt64(const std::string& name);

    // Deletes the key with all its subkeys.
    void deleteKey();

    bool exists();
    bool exists(const std::string& name);
    Type type(const std::string& name);

    void subKeys(Keys& keys);
    void values(Values& values);

    bool isReadOnly() const { return _readOnly; }

private:
    void open();
    void close();
    HKEY handle();
    std::string key() const;
    std::string key(const std::string& valueName) const;
    void setValue(const std::string& name, DWORD type, const void* data, size_t size);
    // The value's data when its type is one of the accepted ones, else NotFoundException.
    std::string getValue(const std::string& name, std::initializer_list<DWORD> types);
    static HKEY handleFor(const std::string& rootKey);

    HKEY _hRootKey = nullptr;
    std::string _subKey;
    HKEY _hKey = nullptr;
    bool _readOnly;
    REGSAM _extraSam;
};
