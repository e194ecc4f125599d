// The registry functions over the hives of registry_hive: which hive a root key names, key
// handles with their access rights, and the Windows rules for sizes and errors.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"
#include "own_files.h"
#include "registry_hive.h"
#include "security.h"
#include "securitybaseapi.h"
#include "winreg.h"

namespace w32 {

namespace {

// Standard rights that a key handle may carry besides the KEY_* rights.
const REGSAM kDelete = 0x00010000;
const REGSAM kGenericRead = 0x80000000;
const REGSAM kGenericWrite = 0x40000000;
const REGSAM kGenericExecute = 0x20000000;
const REGSAM kGenericAll = 0x10000000;
const REGSAM kMaximumAllowed = 0x02000000;

// An open key. A null hive stands for HKEY_USERS itself, whose subkeys are the user hives.
struct KeyObject : Object {
    std::shared_ptr<Hive> hive;
    int64_t id = 0;
    REGSAM access = 0;
};

REGSAM NormalizeAccess(REGSAM sam) {
    if (sam & (kGenericAll | kMaximumAllowed)) sam |= KEY_ALL_ACCESS;
    if (sam & kGenericRead) sam |= KEY_READ;
    if (sam & kGenericWrite) sam |= KEY_WRITE;
    if (sam & kGenericExecute) sam |= KEY_EXECUTE;
    return sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | kGenericRead | kGenericWrite | kGenericExecute | kGenericAll |
                   kMaximumAllowed);
}

bool IsPredefined(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) && v <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA);
}

std::string RegistryFolder() {
    std::string dir = MachineRoot() + "/registry";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string UsersFolder() {
    std::string dir = MachineRoot() + "/users";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

LONG MachineHive(std::shared_ptr<Hive>* hive) { return Hive::Open(RegistryFolder() + "/machine.db", true, true, hive); }

LONG DefaultUserHive(std::shared_ptr<Hive>* hive) {
    return Hive::Open(RegistryFolder() + "/default.db", true, true, hive);
}

// A user's hive, readable by that user only. Only the user's own hive is made when missing.
LONG UserHive(uid_t uid, std::shared_ptr<Hive>* hive) {
    bool own = uid == ::geteuid();
    std::string dir = UsersFolder() + "/" + std::to_string(uid);
    if (own && ::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700);
    return Hive::Open(dir + "/ntuser.db", own, false, hive);
}

// The names under HKEY_USERS: ".DEFAULT" and the uid of every user that has a hive.
std::vector<std::u16string> UserHiveNames() {
    std::vector<std::u16string> names = {u".DEFAULT"};
    std::vector<unsigned long> uids;
    if (DIR* d = ::opendir(UsersFolder().c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
            struct stat st;
            if (::stat((UsersFolder() + "/" + n + "/ntuser.db").c_str(), &st) == 0) uids.push_back(std::stoul(n));
        }
        ::closedir(d);
    }
    std::sort(uids.begin(), uids.end());
    for (unsigned long u : uids) names.push_back(FromUtf8(std::to_string(u)));
    return names;
}

// Splits "a\b\c" into its names. A trailing backslash is allowed; an empty name is not.
LONG SplitPath(LPCWSTR path, std::vector<std::u16string>* parts) {
    parts->clear();
    if (!path || !*path) return ERROR_SUCCESS;
    std::u16string_view rest(path);
    if (rest.back() == u'\\') rest.remove_suffix(1);
    while (true) {
        size_t sep = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, sep);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        parts->emplace_back(part);
        if (sep == std::u16string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return ERROR_SUCCESS;
}

// The key that a handle names, with its access rights.
LONG Resolve(HKEY key, KeyObject* out) {
    out->access = KEY_ALL_ACCESS;
    if (key == HKEY_LOCAL_MACHINE) {
        out->id = Hive::kRootKey;
        return MachineHive(&out->hive);
    }
    if (key == HKEY_CURRENT_USER) {
        out->id = Hive::kRootKey;
        return UserHive(::geteuid(), &out->hive);
    }
    if (key == HKEY_USERS) {
        out->hive = nullptr;
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_CONFIG) {
        // Views of parts of the machine's hive, as on Windows.
        LONG err = MachineHive(&out->hive);
        if (err) return err;
        std::vector<std::u16string> parts;
        SplitPath(
            key == HKEY_CLASSES_ROOT ? u"Software\\Classes" : u"System\\CurrentControlSet\\Hardware Profiles\\Current",
            &parts);
        Hive::Transaction t(*out->hive, true);
        if ((err = t.Begin())) return err;
        int64_t id = Hive::kRootKey;
        for (const auto& part : parts) {
            int64_t child;
            err = out->hive->FindChild(id, part, &child);
            if (err == ERROR_FILE_NOT_FOUND) err = out->hive->CreateChild(id, part, &child);
            if (err) return err;
            id = child;
        }
        out->id = id;
        return t.Commit();
    }
    if (IsPredefined(key)) return ERROR_INVALID_HANDLE;
    auto object = LookupHandleAs<KeyObject>(key);
    if (!object) return ERROR_INVALID_HANDLE;
    *out = *object;
    return ERROR_SUCCESS;
}

// Moves a path that starts at HKEY_USERS into the hive its first name selects. create: the
// user's own hive and the default hive are made when missing.
LONG EnterUserHive(KeyObject* key, std::vector<std::u16string>* parts) {
    const std::u16string first = FoldCase((*parts)[0]);
    parts->erase(parts->begin());
    key->id = Hive::kRootKey;
    if (first == u".DEFAULT") return DefaultUserHive(&key->hive);
    std::string digits = ToUtf8(first);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return ERROR_FILE_NOT_FOUND;
    unsigned long uid = std::stoul(digits);
    if (uid > 0xFFFFFFFEul) return ERROR_FILE_NOT_FOUND;
    return UserHive(static_cast<uid_t>(uid), &key->hive);
}

HKEY NewKeyHandle(const KeyObject& key, REGSAM access) {
    auto object = std::make_shared<KeyObject>(key);
    object->access = NormalizeAccess(access);
    return static_cast<HKEY>(NewHandle(object));
}

// The rights the effective user has on the key by its DACL or its nearest ancestor's; all of
// them when neither has one.
LONG AllowedAccess(Hive& hive, int64_t id, REGSAM* allowed) {
    std::string dacl;
    bool own = true, found = false;
    if (LONG err = hive.NearestDacl(id, &dacl, &own, &found)) return err;
    if (!found || (!own && !security::HasInheritable(dacl))) {
        *allowed = KEY_ALL_ACCESS | kDelete;
        return ERROR_SUCCESS;
    }
    *allowed = security::GrantedAccess(dacl, security::EffectiveUid(), !own);
    return ERROR_SUCCESS;
}

// The DACL of a security descriptor: false for none (or a null one, which grants all).
bool DaclOf(const SECURITY_ATTRIBUTES* sa, std::string* dacl, LONG* err) {
    *err = ERROR_SUCCESS;
    if (!sa || !sa->lpSecurityDescriptor) return false;
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
    if (!(sd->Control & SE_DACL_PRESENT) || !sd->Dacl) return false;
    if (!security::CopyAcl(sd->Dacl, dacl)) {
        *err = ERROR_INVALID_PARAMETER;
        return false;
    }
    return true;
}

// maximumAllowed: the handle gets what the key's DACL grants of samDesired instead of the call
// failing (RegOpenKeyW and RegCreateKeyW).
LONG OpenOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD lpdwDisposition, const SECURITY_ATTRIBUTES* sa = nullptr, bool maximumAllowed = false) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = Resolve(hKey, &key);
    if (err) return err;
    std::vector<std::u16string> parts;
    if ((err = SplitPath(lpSubKey, &parts))) return err;
    std::string dacl;
    const bool hasDacl = DaclOf(sa, &dacl, &err);
    if (err) return err;
    if (!key.hive) {
        if (parts.empty()) {
            *phkResult = NewKeyHandle(key, samDesired);
            if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        }
        if ((err = EnterUserHive(&key, &parts)))
            return err == ERROR_FILE_NOT_FOUND && create ? ERROR_ACCESS_DENIED : err;
    }
    Hive::Transaction t(*key.hive, create);
    if ((err = t.Begin())) return err;
    if ((err = key.hive->CheckKey(key.id))) return err;
    bool created = false;
    for (const auto& part : parts) {
        int64_t child;
        err = key.hive->FindChild(key.id, part, &child);
        if (err == ERROR_FILE_NOT_FOUND && create) {
            if (!(key.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            REGSAM parentAllowed = 0;
            if ((err = AllowedAccess(*key.hive, key.id, &parentAllowed))) return err;
            if (!(parentAllowed & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            err = key.hive->CreateChild(key.id, part, &child);
            created = true;
            // A key made on the way inherits; only the last one takes the descriptor.
            if (!err && hasDacl && &part == &parts.back()) err = key.hive->SetDacl(child, dacl);
        }
        if (err) return err;
        key.id = child;
    }
    REGSAM wanted = NormalizeAccess(samDesired);
    REGSAM allowed = 0;
    if ((err = AllowedAccess(*key.hive, key.id, &allowed))) return err;
    // The creator of a key is granted what it asked for, as its owner is on Windows.
    if (!created && (wanted & ~allowed)) {
        if (!maximumAllowed) return ERROR_ACCESS_DENIED;
        samDesired = wanted & allowed;
    }
    if ((err = t.Commit())) return err;
    *phkResult = NewKeyHandle(key, samDesired);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Resolves a handle for an operation that needs the given rights.
LONG KeyFor(HKEY hKey, REGSAM needed, KeyObject* key) {
    LONG err = Resolve(hKey, key);
    if (err) return err;
    return (key->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Copies data the Windows way: a size query without a buffer, ERROR_MORE_DATA with the size
// needed when the buffer is too small.
LONG CopyData(const std::string& data, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(data.size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

LONG JudgeMachineHives() {
    for (const char* name : {"/machine.db", "/default.db"}) {
        const std::string path = MachineRoot() + "/registry" + name;
        if (LONG err = static_cast<LONG>(own::JudgeDatabase(path, HiveTitle(path)))) return err;
    }
    return ERROR_SUCCESS;
}

LONG PrivateMachineHives() {
    const std::string dir = MachineRoot() + "/registry";
    LONG err = static_cast<LONG>(own::PrivateFolder(dir));
    for (const char* name : {"/machine.db", "/default.db"}) {
        const LONG hiveErr = static_cast<LONG>(own::PrivateDatabase(dir + name, HiveTitle(dir + name)));
        if (err == ERROR_SUCCESS) err = hiveErr;
    }
    return err;
}

}  // namespace w32

using w32::Hive;
using w32::KeyObject;

extern "C" LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                          const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return w32::OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition, lpSecurityAttributes);
}

extern "C" LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {
        KeyObject key;
        LONG err = w32::Resolve(hKey, &key);
        if (err == ERROR_SUCCESS) *phkResult = hKey;
        return err;
    }
    return w32::OpenOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, true, phkResult, nullptr, nullptr, true);
}

extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return w32::OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

extern "C" LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {
        // The same handle comes back, as on Windows.
        KeyObject key;
        LONG err = w32::Resolve(hKey, &key);
        if (err == ERROR_SUCCESS) *phkResult = hKey;
        return err;
    }
    return w32::OpenOrCreate(hKey, lpSubKey, KEY_ALL_ACCESS, false, phkResult, nullptr, nullptr, true);
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (w32::IsPredefined(hKey)) return ERROR_SUCCESS;
    if (!w32::LookupHandleAs<KeyObject>(hKey)) return ERROR_INVALID_HANDLE;
    return w32::ReleaseHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                           LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_QUERY_VALUE, &key);
    if (err) return err;
    if (!key.hive) return ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::string data;
    {
        Hive::Transaction t(*key.hive, false);
        if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
        if ((err = key.hive->GetValue(key.id, lpValueName ? lpValueName : u"", &type, &data))) return err;
        if ((err = t.Commit())) return err;
    }
    if (lpType) *lpType = type;
    return w32::CopyData(data, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                         DWORD cbData) {
    if (!lpData && cbData) return ERROR_NOACCESS;
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_SET_VALUE, &key);
    if (err) return err;
    if (!key.hive) return ERROR_ACCESS_DENIED;
    Hive::Transaction t(*key.hive, true);
    if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
    if ((err = key.hive->SetValue(key.id, lpValueName ? lpValueName : u"", dwType, lpData, cbData))) return err;
    return t.Commit();
}

extern "C" LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
    if (!lpName) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_ENUMERATE_SUB_KEYS, &key);
    if (err) return err;
    std::u16string name;
    if (!key.hive) {
        std::vector<std::u16string> names = w32::UserHiveNames();
        if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
        name = names[dwIndex];
    } else {
        Hive::Transaction t(*key.hive, false);
        if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
        if ((err = key.hive->ChildAt(key.id, dwIndex, &name))) return err;
        if ((err = t.Commit())) return err;
    }
    if (name.size() + 1 > cchName) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                                        LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_QUERY_VALUE, &key);
    if (err) return err;
    if (!key.hive) return ERROR_NO_MORE_ITEMS;
    std::u16string name;
    DWORD type = 0;
    std::string data;
    {
        Hive::Transaction t(*key.hive, false);
        if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
        if ((err = key.hive->ValueAt(key.id, dwIndex, &name, &type, &data))) return err;
        if ((err = t.Commit())) return err;
    }
    if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *lpcchValueName = static_cast<DWORD>(name.size());
    if (lpType) *lpType = type;
    return w32::CopyData(data, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                           LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                           LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                           LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_QUERY_VALUE, &key);
    if (err) return err;
    Hive::Info info;
    if (!key.hive) {
        for (const auto& name : w32::UserHiveNames()) {
            ++info.subKeys;
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, static_cast<DWORD>(name.size()));
        }
    } else {
        Hive::Transaction t(*key.hive, false);
        if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
        if ((err = key.hive->QueryInfo(key.id, &info))) return err;
        if ((err = t.Commit())) return err;
    }
    // Keys carry no class text, security descriptor or write time here.
    if (lpcchClass) {
        if (lpClass && *lpcchClass) lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    KeyObject key;
    LONG err = w32::Resolve(hKey, &key);
    if (err) return err;
    std::vector<std::u16string> parts;
    if ((err = w32::SplitPath(lpSubKey, &parts))) return err;
    if (parts.empty() && !(key.access & w32::kDelete)) return ERROR_ACCESS_DENIED;
    if (!key.hive) {
        if (parts.empty()) return ERROR_ACCESS_DENIED;
        if ((err = w32::EnterUserHive(&key, &parts))) return err;
    }
    Hive::Transaction t(*key.hive, true);
    if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
    for (const auto& part : parts) {
        int64_t child;
        if ((err = key.hive->FindChild(key.id, part, &child))) return err;
        key.id = child;
    }
    REGSAM allowed = 0;
    if ((err = w32::AllowedAccess(*key.hive, key.id, &allowed))) return err;
    if (!(allowed & w32::kDelete)) return ERROR_ACCESS_DENIED;
    if ((err = key.hive->DeleteKey(key.id))) return err;
    return t.Commit();
}

extern "C" LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KeyObject key;
    LONG err = w32::KeyFor(hKey, KEY_SET_VALUE, &key);
    if (err) return err;
    if (!key.hive) return ERROR_FILE_NOT_FOUND;
    Hive::Transaction t(*key.hive, true);
    if ((err = t.Begin()) || (err = key.hive->CheckKey(key.id))) return err;
    if ((err = key.hive->DeleteValue(key.id, lpValueName ? lpValueName : u""))) return err;
    return t.Commit();
}
