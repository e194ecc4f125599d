/*
 * Keeps named texts in memory and moves them as a set to and from one registry key. Load replaces
 * the entries with the key's values, Save writes the entries and then removes the values that the
 * store no longer holds, and Delete removes the key but leaves the entries in memory. Each of the
 * three opens the root and then the key path for itself, closes what it opened, and returns false
 * at once when the store has no root or path. A Save that fails halfway leaves the values written
 * so far in the registry.
 */
#include "driver/ui/UserStore.h"

#include <vector>

// Each entry is made anew from its text, so the two stores share none. Assigning a store to itself
// must stop early, since the clear below would empty the source as well.
void CBaseStore::AssignEntries(const CBaseStore& other) {
    if (&other == this)
        return;
    m_entries.clear();
    for (const auto& [name, entry] : other.m_entries)
        m_entries.emplace(name, std::make_unique<CStoreEntry>(entry->GetText()));
}

void CBaseStore::SetEntry(const WCHAR* name, const WCHAR* text) {
    if (!name)
        return;
    // A null text stores an empty entry and does not remove the name. An entry already held under
    // the name is freed, and with it the text that an earlier Find pointed to.
    m_entries[name] = std::make_unique<CStoreEntry>(text ? std::u16string(text) : std::u16string());
}

// The count is in characters, not bytes. Unlike SetEntry, this keeps null characters inside the
// data.
void CBaseStore::SetBinaryEntry(const WCHAR* name, const WCHAR* data, size_t count) {
    if (!name)
        return;
    m_entries[name] = std::make_unique<CStoreEntry>(data ? std::u16string(data, count) : std::u16string());
}

// The text still belongs to the store. The pointer ends with its entry, when the name is set again
// or the store is loaded anew.
const std::u16string* CBaseStore::Find(const WCHAR* name) const {
    if (!name)
        return nullptr;
    const auto at = m_entries.find(name);
    return at == m_entries.end() ? nullptr : &at->second->GetText();
}

CUserStore::CUserStore(HKEY root, const WCHAR* keyPath, DWORD valueType) : m_valueType(valueType) {
    if (root)
        m_root = root;
    if (keyPath)
        m_keyPath = keyPath;
}

bool CUserStore::Load() {
    // The entries go before anything is checked, so a failed load leaves an empty store and not
    // the old settings.
    m_entries.clear();
    if (!m_root || !m_keyPath)
        return false;
    HKEY root = nullptr;
    if (RegOpenKeyW(m_root, nullptr, &root) != ERROR_SUCCESS)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyW(root, m_keyPath, &key) != ERROR_SUCCESS) {
        RegCloseKey(root);
        return false;
    }
    DWORD values = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                         &longestData, nullptr, nullptr) == ERROR_SUCCESS &&
        values > 0) {
        // The registry reports the longest name without its terminator, but the enumeration needs
        // room for it: a longest name of 10 characters takes a buffer of 11.
        std::vector<WCHAR> name(longestName + 1);
        std::vector<BYTE> data(longestData + 2);
        for (DWORD index = 0;; ++index) {
            // RegEnumValueW overwrites both sizes with the actual lengths, so they are set back to
            // the full buffer sizes in each round.
            DWORD nameLength = DWORD(name.size());
            DWORD dataSize = DWORD(data.size());
            DWORD type = 0;
            if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
                ERROR_SUCCESS)
                break;
            const std::u16string entryName(name.data(), nameLength);
            const WCHAR* chars = reinterpret_cast<const WCHAR*>(data.data());
            if (type == REG_BINARY) {
                // Bytes become characters, and an odd last byte is dropped: 7 bytes give 3
                // characters.
                SetBinaryEntry(entryName.c_str(), chars, dataSize / 2);
            } else {
                std::u16string text(chars, dataSize / 2);
                // The stored size usually includes the terminator. "ab" takes 6 bytes, which makes
                // 3 characters here, and the cut brings it back to 2. A value stored without a
                // terminator keeps its full length.
                const size_t end = text.find(u'\0');
                if (end != std::u16string::npos)
                    text.resize(end);
                SetEntry(entryName.c_str(), text.c_str());
            }
        }
    }
    // A key without values still counts as loaded and gives an empty store.
    const bool closed = RegCloseKey(key) == ERROR_SUCCESS;
    RegCloseKey(root);
    return closed;
}

bool CUserStore::Save() {
    if (!m_root || !m_keyPath)
        return false;
    HKEY root = nullptr;
    if (RegOpenKeyW(m_root, nullptr, &root) != ERROR_SUCCESS)
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyW(root, m_keyPath, &key) != ERROR_SUCCESS) {
        RegCloseKey(root);
        return false;
    }
    // A key with sub keys is someone else's tree: nothing is written into it.
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS ||
        subKeys != 0) {
        RegCloseKey(key);
        RegCloseKey(root);
        return false;
    }
    const DWORD type = m_valueType == 0 ? REG_SZ : m_valueType;
    bool ok = true;
    for (const auto& [name, entry] : m_entries) {
        const std::u16string& text = entry->GetText();
        // Text is written with its terminator and binary data without it: "ab" takes 6 bytes as
        // REG_SZ and 4 as REG_BINARY.
        const DWORD size = type == REG_BINARY ? DWORD(text.size() * 2) : DWORD((text.size() + 1) * 2);
        if (RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()), size) !=
            ERROR_SUCCESS) {
            ok = false;
            break;
        }
    }
    // Only once every entry is written are the values that the store no longer holds removed.
    if (ok) {
        // The names are gathered first and deleted after the enumeration, because deleting a value
        // during it would shift the indexes and skip others.
        std::vector<std::u16string> stale;
        DWORD longestName = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName, nullptr,
                         nullptr, nullptr);
        std::vector<WCHAR> name(longestName + 1);
        for (DWORD index = 0;; ++index) {
            DWORD nameLength = DWORD(name.size());
            if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            std::u16string valueName(name.data(), nameLength);
            // Registry names are compared without case, as the registry does.
            bool held = false;
            for (const auto& entry : m_entries)
                if (lstrcmpiW(entry.first.c_str(), valueName.c_str()) == 0) {
                    held = true;
                    break;
                }
            if (!held)
                stale.push_back(std::move(valueName));
        }
        for (const std::u16string& valueName : stale)
            if (RegDeleteValueW(key, valueName.c_str()) != ERROR_SUCCESS)
                ok = false;
    }
    RegCloseKey(key);
    RegCloseKey(root);
    return ok;
}

bool CUserStore::Delete() {
    if (!m_root || !m_keyPath)
        return false;
    HKEY root = nullptr;
    if (RegOpenKeyW(m_root, nullptr, &root) != ERROR_SUCCESS)
        return false;
    // RegDeleteKeyW refuses a key that has sub keys, so a whole tree is not removed here.
    const bool deleted = RegDeleteKeyW(root, m_keyPath) == ERROR_SUCCESS;
    RegCloseKey(root);
    return deleted;
}

// The caller owns the copy. It carries the entries as they are in memory, whether or not they were
// saved.
CBaseStore* CUserStore::Clone() const {
    CUserStore* copy = new CUserStore(m_root, m_keyPath, m_valueType);
    copy->AssignEntries(*this);
    return copy;
}
