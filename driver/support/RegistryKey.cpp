/*
 * Reads registry strings under a named mutex and deletes whole key trees. A RegistryKey takes the
 * mutex when constructed and holds it until Close or its destructor, so its reads in between are
 * serialised with other holders. RegistryAutoMutex makes that mutex on first use and has it
 * destroyed at exit. DeleteKeyTree works on plain handles and does not take the mutex itself.
 */
#include "driver/support/RegistryKey.h"

#include "driver/support/SyncherLock.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by all processes of the session: no "Global\" prefix.
constexpr WCHAR kRegistryMutexName[] = u"{897005EF-D0F2-4b06-BF93-E43FABAFD5D5}";

// Guards the first-use creation, so two threads cannot each make a mutex object.
SyncherLockWord g_registryMutexLock;
AutoMutex* g_registryMutex = nullptr;

void DestroyRegistryMutex() {
    delete g_registryMutex;
    g_registryMutex = nullptr;
}

WCHAR* CopyText(const WCHAR* text) {
    if (!text) return nullptr;
    const size_t length = std::char_traits<WCHAR>::length(text);
    WCHAR* copy = new WCHAR[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    return copy;
}

}  // namespace

// The object is shared and stays owned here; callers lock and unlock it but must not delete it.
AutoMutex* RegistryAutoMutex() {
    SyncherLock lock(&g_registryMutexLock);
    if (!g_registryMutex) {
        g_registryMutex = new AutoMutex(kRegistryMutexName);
        std::atexit(DestroyRegistryMutex);
    }
    return g_registryMutex;
}

// The mutex is taken before the key is opened and is kept even when opening fails; GetString then
// answers with defaults. Several objects may be nested on one thread, because AutoMutex counts its
// locks.
RegistryKey::RegistryKey(HKEY root, const WCHAR* subKey) : m_root(root), m_subKey(subKey) {
    RegistryAutoMutex()->Lock();
    m_locked = true;
    HKEY key = nullptr;
    if (RegOpenKeyW(m_root, m_subKey, &key) == ERROR_SUCCESS) m_key = key;
}

RegistryKey::~RegistryKey() {
    Close();
}

void RegistryKey::Close() {
    // An empty sub key path opens the root itself, which is the caller's to close.
    if (m_key && m_key != m_root) RegCloseKey(m_key);
    m_key = nullptr;
    // Allows one Unlock per Lock: a second Close must not give back a lock held by another
    // RegistryKey of the same thread.
    if (m_locked) {
        m_locked = false;
        RegistryAutoMutex()->Unlock();
    }
}

// The caller owns the result, default included, and frees it with delete[]. It is null only when
// the default is used and is null.
WCHAR* RegistryKey::GetString(const WCHAR* valueName, const WCHAR* defaultValue) const {
    if (m_key) {
        DWORD size = 0;
        if (RegQueryValueExW(m_key, valueName, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
            size / sizeof(WCHAR) > 0) {
            // Room for every byte (an odd one included) and the terminator.
            WCHAR* text = new WCHAR[(size + 1) / sizeof(WCHAR) + 1];
            DWORD read = size;
            if (RegQueryValueExW(m_key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &read) ==
                ERROR_SUCCESS) {
                // Ends the text after the whole units read: 5 bytes put the zero at index 2, over
                // the stray half unit.
                text[read / sizeof(WCHAR)] = 0;
                return text;
            }
            delete[] text;
        }
    }
    return CopyText(defaultValue);
}

bool DeleteKeyTree(HKEY root, const WCHAR* subKey) {
    // An empty path would open the root itself and send the recursion through all its children.
    if (!subKey || !*subKey) return false;
    HKEY key = nullptr;
    if (RegOpenKeyW(root, subKey, &key) != ERROR_SUCCESS) return false;

    DWORD subKeys = 0;
    DWORD longest = 0;
    const LSTATUS info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    if (info != ERROR_SUCCESS && info != ERROR_MORE_DATA) {
        RegCloseKey(key);
        return false;
    }

    // All names first: deleting while enumerating would shift the indexes.
    std::vector<std::u16string> children;
    // The reported longest name leaves out the terminator, hence one more unit.
    std::vector<WCHAR> name(longest + 1);
    for (DWORD i = 0; i < subKeys; ++i) {
        if (RegEnumKeyW(key, i, name.data(), longest + 1) != ERROR_SUCCESS) continue;
        children.push_back(std::u16string(subKey) + u"\\" + name.data());
    }
    // Closed before the recursion, so no level keeps a handle open while its children are deleted.
    RegCloseKey(key);

    // Children go first because RegDeleteKeyW refuses a key that still has subkeys. Their results
    // can be ignored: a child left behind makes the final delete fail.
    for (const auto& child : children) DeleteKeyTree(root, child.c_str());
    return RegDeleteKeyW(root, subKey) == ERROR_SUCCESS;
}
