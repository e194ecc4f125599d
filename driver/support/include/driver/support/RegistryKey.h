// Registry access serialised among the processes of one session by a named mutex.
#pragma once

#include "driver/support/AutoMutex.h"

// The process's registry mutex, shared by every process of the session; made on first use,
// destroyed at process exit. Only RegistryKey takes it.
AutoMutex* RegistryAutoMutex();

// A registry key opened under the registry mutex. The mutex is held from construction until
// Close, also when the key could not be opened. The sub key path is the caller's and must stay
// valid while the key is in use.
class RegistryKey {
public:
    RegistryKey(HKEY root, const WCHAR* subKey);
    // Closes the key if the owner has not.
    ~RegistryKey();

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Closes the key and gives the mutex back; later calls do nothing.
    void Close();

    bool IsOpen() const { return m_key != nullptr; }

    // The value's data as a new text (freed by the caller with delete[]), ended after half its
    // byte count in characters; the value's type is not looked at. When the key is not open or
    // the value is missing, empty or unreadable: a copy of the default, or null without one.
    WCHAR* GetString(const WCHAR* valueName, const WCHAR* defaultValue) const;

private:
    HKEY m_root;
    HKEY m_key = nullptr;
    const WCHAR* m_subKey;
    bool m_locked = false;
};

// Deletes root\subKey and everything below it, the deepest keys first; true when the key
// itself was deleted. An empty or missing sub key path is refused, since it would name the
// root. Takes no lock: callers hold the registry mutex through an open RegistryKey.
bool DeleteKeyTree(HKEY root, const WCHAR* subKey);
