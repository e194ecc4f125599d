#include "StoredSettings.h"

#include "PrintSettings.h"
#include "driver/support/StrConvert.h"
#include "value/Value.h"
#include "WinRegistryKey.h"
#include "win32.h"
#include "wincred.h"

#include <map>

namespace {

const char* const kCurrentSettings = "CurrentSettings";

}  // namespace

bool LoadCurrentSettings(const std::string& keyPath, PrintSettings& settings)
{
    try {
        WinRegistryKey key(keyPath, true);
        const std::string text = key.getString(kCurrentSettings);
        if (text.empty()) {
            return false;
        }
        // Read into a scratch record, so that a failed read loses nothing of the caller's.
        PrintSettings read;
        if (!PrintSettings::FromJSON(text, read)) {
            return false;
        }
        settings = read;
        return true;
    } catch (...) {
        return false;
    }
}

bool SaveCurrentSettings(const std::string& keyPath, const PrintSettings& settings)
{
    try {
        const std::string text = PrintSettings::ToJSON(settings);
        if (text.empty()) {
            return false;
        }
        WinRegistryKey key(keyPath, false);
        key.setString(kCurrentSettings, text);
        return true;
    } catch (...) {
        return false;
    }
}

bool ReadStoredCredentials(std::string& userName, std::string& password, const std::string& printerURI)
{
    userName.clear();
    password.clear();
    try {
        const StrUtil<WCHAR, char> target(printerURI.c_str(), CP_UTF8, 0);
        if (!target.GetStr()) {
            return false;
        }
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.GetStr(), CRED_TYPE_GENERIC, 0, &credential)) {
            return false;
        }
        const std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                               credential->CredentialBlobSize);
        CredFree(credential);
        if (blob.empty()) {
            return false;
        }
        // Anything but an object holding both texts is no stored credential: the system never
        // writes another form, and half a credential must not pass for a whole one.
        const std::map<std::string, Value> members = Value::FromJSON(blob).ToMap();
        const auto user = members.find("username");
        const auto secret = members.find("password");
        if (user == members.end() || secret == members.end() || !user->second.IsString() ||
            !secret->second.IsString()) {
            return false;
        }
        userName = user->second.ToString();
        password = secret->second.ToString();
        return true;
    } catch (...) {
        userName.clear();
        password.clear();
        return false;
    }
}

bool StoreCredentials(const std::string& userName, const std::string& password, const std::string& printerURI)
{
    try {
        const StrUtil<WCHAR, char> target(printerURI.c_str(), CP_UTF8, 0);
        if (!target.GetStr()) {
            return false;
        }
        std::map<std::string, Value> members;
        members["username"] = Value(userName);
        members["password"] = Value(password);
        std::string blob = Value(std::move(members)).ToJSON();

        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.GetStr();
        credential.Comment = const_cast<LPWSTR>(u"");
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return CredWriteW(&credential, 0) != FALSE;
    } catch (...) {
        return false;
    }
}
