/*
 * Gives a printer a unique id and a registry key of its own, removes that key again, and works out
 * where the printer's settings lie. Creation stores the id and the key's path as two printer data
 * values, and both deletion and the settings lookup start from them. What is read back is checked
 * before use: deletion rebuilds the expected path from the driver name and the id, and the lookup
 * takes a configured path only if it has the right form. Creation and deletion change the registry
 * inside a SpoolerSelfScope.
 */
#include "PrinterStorage.h"

#include "driver/support/FormatString.h"
#include "driver/support/RegistryKey.h"
#include "win32.h"

#include <cstring>
#include <memory>
#include <vector>

const WCHAR kPrinterIdValue[] = u"PrinterID";
const WCHAR kPrinterStorageValue[] = u"PrinterStorage";

namespace {

const WCHAR kDriverKeyFormat[] = u"Software\\NOX\\PrinterProps\\%s";
const WCHAR kSettingsFallbackFormat[] = u"Software\\NOX\\DAK\\%s\\PtrSettings";
const WCHAR kDPSettingsValue[] = u"DPSettings";
const WCHAR kNoxPrefix[] = u"Software\\NOX\\";

typedef HANDLE(WINAPI* RevertToPrinterSelfProc)(void);
typedef BOOL(WINAPI* ImpersonatePrinterClientProc)(HANDLE);

bool IsHex(WCHAR c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// PRINTER_INFO_2 of the printer in a buffer of its own; null when it cannot be had.
std::unique_ptr<BYTE[]> PrinterInfo2(HANDLE printer) {
    // The first call passes no buffer and serves only to learn the size, so its result is ignored;
    // a size still at zero means the printer could not be queried at all.
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed == 0)
        return nullptr;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    if (!GetPrinterW(printer, 2, buffer.get(), needed, &needed))
        return nullptr;
    return buffer;
}

// The name pointer leads into the PRINTER_INFO_2 buffer, which is freed on return, so the text is
// copied out. An empty result stands for any failure, and the callers stop on it.
std::u16string DriverName(HANDLE printer) {
    std::unique_ptr<BYTE[]> info = PrinterInfo2(printer);
    const PRINTER_INFO_2W* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.get());
    return pi && pi->pDriverName ? std::u16string(pi->pDriverName) : std::u16string();
}

// Any status but RPC_S_OK gives an empty id, also the one for a UUID unique only to this computer;
// CreatePrinterStorage then makes nothing.
std::u16string NewPrinterId() {
    UUID uuid{};
    if (UuidCreate(&uuid) != RPC_S_OK)
        return std::u16string();
    RPC_WSTR text = nullptr;
    if (UuidToStringW(&uuid, &text) != RPC_S_OK || !text)
        return std::u16string();
    // UuidToStringW writes 36 characters without braces. With them the id has 38, the form
    // IsBracedGuid asks for before a deletion.
    std::u16string id = u"{" + std::u16string(reinterpret_cast<const WCHAR*>(text)) + u"}";
    RpcStringFreeW(&text);
    return id;
}

// Creates driverKey\id with its access list: everyone reads, the system and administrators
// have full access, and sub keys inherit it.
bool CreateStorageKey(HKEY driverKey, const WCHAR* id) {
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr;
    PSID system = nullptr;
    PSID administrators = nullptr;
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR descriptor{};
    bool made = false;
    // The loop body runs once, so each break jumps to the shared cleanup. All pointers start as
    // null, which lets the cleanup free just what was obtained.
    do {
        if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
            !AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) ||
            !AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                      0, 0, 0, &administrators))
            break;
        EXPLICIT_ACCESS_W entries[3] = {};
        const struct {
            PSID sid;
            DWORD access;
        } grants[3] = {{everyone, KEY_READ}, {system, KEY_ALL_ACCESS}, {administrators, KEY_ALL_ACCESS}};
        for (int i = 0; i < 3; ++i) {
            entries[i].grfAccessPermissions = grants[i].access;
            entries[i].grfAccessMode = SET_ACCESS;
            entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
            entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
            entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
            entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(grants[i].sid);
        }
        if (SetEntriesInAclW(3, entries, nullptr, &acl) != ERROR_SUCCESS)
            break;
        // The descriptor keeps a pointer to the list, not a copy, so the list may be freed only
        // after the key has been created.
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
            break;
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        HKEY key = nullptr;
        // The security attributes count only when this call creates the key; an existing key would
        // keep its own access list. Callers pass a new GUID as the name.
        if (RegCreateKeyExW(driverKey, id, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &attributes, &key, nullptr) != ERROR_SUCCESS)
            break;
        RegCloseKey(key);
        made = true;
    } while (false);
    if (everyone)
        FreeSid(everyone);
    if (system)
        FreeSid(system);
    if (administrators)
        FreeSid(administrators);
    if (acl)
        LocalFree(acl);
    return made;
}

// The byte count includes the closing null: an id of 38 characters is stored as (38 + 1) * 2 = 78
// bytes.
bool SetPrinterDataText(HANDLE printer, const WCHAR* name, const std::u16string& text) {
    return SetPrinterDataW(printer, const_cast<LPWSTR>(name), REG_SZ,
                           reinterpret_cast<BYTE*>(const_cast<WCHAR*>(text.c_str())),
                           DWORD((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

// Takes ownership of a text made with new[] and frees it. Null becomes an empty string, so callers
// treat a missing value and an empty one alike.
std::u16string Take(WCHAR* text) {
    std::u16string copy = text ? std::u16string(text) : std::u16string();
    delete[] text;
    return copy;
}

}  // namespace

bool IsBracedGuid(const std::u16string& text) {
    static const char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // sizeof counts the closing null, so the length asked for is 38. The equal lengths also keep
    // the index below within the pattern.
    if (text.size() != sizeof kPattern - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] == 'x' ? !IsHex(text[i]) : text[i] != WCHAR(kPattern[i]))
            return false;
    }
    return true;
}

bool IsNoxSettingsPath(const std::u16string& path) {
    // The prefix is 13 characters long without its null. A path that is just the prefix is
    // refused, as it names no key below it.
    const size_t prefix = sizeof kNoxPrefix / sizeof(WCHAR) - 1;
    if (path.size() <= prefix || lstrcmpiW(path.substr(0, prefix).c_str(), kNoxPrefix) != 0)
        return false;
    // Every element non-empty: no doubled, leading or trailing separator after the prefix.
    size_t start = prefix;
    // For "Software\NOX\A\B" the first search from 13 finds the separator at 14, the second from
    // 15 finds none, and 15 < 16 accepts the last element. With "A\" after the prefix, start
    // reaches the path's size and the result is false.
    for (;;) {
        const size_t end = path.find(u'\\', start);
        if (end == start)
            return false;
        if (end == std::u16string::npos)
            return start < path.size();
        start = end + 1;
    }
}

// m_library stays set only when the revert function was found and called; the destructor takes a
// null there as nothing to undo.
SpoolerSelfScope::SpoolerSelfScope() {
    m_library = LoadLibraryW(u"spoolss.dll");
    if (!m_library)
        return;
    auto revert = reinterpret_cast<RevertToPrinterSelfProc>(GetProcAddress(m_library, "RevertToPrinterSelf"));
    if (!revert) {
        FreeLibrary(m_library);
        m_library = nullptr;
        return;
    }
    m_token = revert();
}

SpoolerSelfScope::~SpoolerSelfScope() {
    if (!m_library)
        return;
    // The library is still loaded from the constructor, so it must be released last, after the
    // thread has gone back to the client with the saved token.
    auto impersonate =
        reinterpret_cast<ImpersonatePrinterClientProc>(GetProcAddress(m_library, "ImpersonatePrinterClient"));
    if (impersonate && m_token)
        impersonate(m_token);
    FreeLibrary(m_library);
}

WCHAR* ReadPrinterDataString(HANDLE printer, const WCHAR* valueName) {
    if (!valueName)
        return nullptr;
    DWORD type = 0;
    DWORD needed = 0;
    // With no buffer, a value that holds data answers ERROR_MORE_DATA and its size. Every other
    // status, a missing value included, ends in null.
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(valueName), &type, nullptr, 0, &needed) != ERROR_MORE_DATA)
        return nullptr;
    // The buffer is zero-filled and has two characters to spare, so data stored without a closing
    // null still ends properly: 10 bytes give 7 characters.
    const DWORD chars = needed / 2 + 2;
    std::unique_ptr<WCHAR[]> text(new WCHAR[chars]());
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(valueName), &type, reinterpret_cast<BYTE*>(text.get()),
                        chars * sizeof(WCHAR), &needed) != ERROR_SUCCESS ||
        type != REG_SZ)
        return nullptr;
    return text.release();
}

void CreatePrinterStorage(HANDLE printer) {
    const std::u16string id = NewPrinterId();
    const std::u16string existing = Take(ReadPrinterDataString(printer, kPrinterStorageValue));
    SpoolerSelfScope self;
    // An existing storage path is kept, so a repeated call does not give the printer a second
    // identity.
    if (!existing.empty() || id.empty())
        return;
    const std::u16string driver = DriverName(printer);
    if (driver.empty())
        return;
    const std::u16string driverKey = Take(FormatString(kDriverKeyFormat, driver.c_str()));
    HKEY key = nullptr;
    if (driverKey.empty() || RegCreateKeyW(HKEY_LOCAL_MACHINE, driverKey.c_str(), &key) != ERROR_SUCCESS)
        return;
    const std::u16string storage = driverKey + u"\\" + id;
    // The values are written only once the key exists, so that PrinterStorage does not point to a
    // key that was never made.
    if (CreateStorageKey(key, id.c_str())) {
        SetPrinterDataText(printer, kPrinterIdValue, id);
        SetPrinterDataText(printer, kPrinterStorageValue, storage);
    }
    RegCloseKey(key);
}

void DeletePrinterStorage(HANDLE printer) {
    SpoolerSelfScope self;
    const std::u16string storage = Take(ReadPrinterDataString(printer, kPrinterStorageValue));
    const std::u16string id = Take(ReadPrinterDataString(printer, kPrinterIdValue));
    // The GUID check comes first because the id becomes part of the expected path; an id with a
    // separator in it could otherwise reach a different key.
    if (storage.empty() || !IsBracedGuid(id))
        return;
    // Only this printer's own key is ever deleted: a value altered to name anything else is
    // left alone.
    const std::u16string driver = DriverName(printer);
    if (driver.empty() || storage != Take(FormatString(kDriverKeyFormat, driver.c_str())) + u"\\" + id)
        return;
    RegistryKey lock(HKEY_LOCAL_MACHINE, storage.c_str());
    DeleteKeyTree(HKEY_LOCAL_MACHINE, storage.c_str());
    lock.Close();
}

WCHAR* GetSettingsLocation(HANDLE printer) {
    const std::u16string storage = Take(ReadPrinterDataString(printer, kPrinterStorageValue));
    const std::u16string id = Take(ReadPrinterDataString(printer, kPrinterIdValue));
    std::u16string location;
    HKEY key = nullptr;
    if (!storage.empty() && RegOpenKeyExW(HKEY_LOCAL_MACHINE, storage.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            WCHAR name[128] = {};
            DWORD length = 128;
            if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // Registry value names ignore case, and so does this comparison. The search ends at
            // the first match, whether or not its data proves usable.
            if (lstrcmpiW(name, kDPSettingsValue) != 0)
                continue;
            DWORD type = 0;
            DWORD size = 0;
            if (RegQueryValueExW(key, kDPSettingsValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0 &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                // One extra zeroed character closes the text even if the stored data has no null.
                // A REG_EXPAND_SZ text is taken as it stands, with its variables unexpanded.
                std::vector<WCHAR> text(size / 2 + 1);
                if (RegQueryValueExW(key, kDPSettingsValue, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                                     &size) == ERROR_SUCCESS)
                    location = text.data();
            }
            break;
        }
        RegCloseKey(key);
    }
    // A refused path is treated like a missing one, so the fallback built from the id applies to
    // both. Without an id there is no fallback and the result is null.
    if (!IsNoxSettingsPath(location))
        location.clear();
    if (location.empty() && !id.empty())
        location = Take(FormatString(kSettingsFallbackFormat, id.c_str()));
    if (location.empty())
        return nullptr;
    WCHAR* copy = new WCHAR[location.size() + 1];
    std::memcpy(copy, location.c_str(), (location.size() + 1) * sizeof(WCHAR));
    return copy;
}
