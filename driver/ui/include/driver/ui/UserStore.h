// Named texts kept in a registry key: each user's settings of a printer and the local watermark
// data.
#pragma once

#include "win32.h"

#include <map>
#include <memory>
#include <string>

// One value of a store: a text, or the raw bytes of a binary value taken as wide characters.
class CStoreEntry {
public:
    explicit CStoreEntry(std::u16string text) : m_text(std::move(text)) {}
    virtual ~CStoreEntry() = default;

    const std::u16string& GetText() const { return m_text; }

private:
    std::u16string m_text;
};

// A map of entries by name (plain character order, names unique) with the operations that a
// concrete store gives it.
class CBaseStore {
public:
    using Entries = std::map<std::u16string, std::unique_ptr<CStoreEntry>>;

    CBaseStore() = default;
    virtual ~CBaseStore() = default;

    CBaseStore(const CBaseStore&) = delete;
    CBaseStore& operator=(const CBaseStore&) = delete;

    virtual bool Load() = 0;
    virtual bool Save() = 0;
    virtual bool Delete() = 0;
    virtual CBaseStore* Clone() const = 0;
    // This store's entries become copies of the other's.
    virtual void AssignEntries(const CBaseStore& other);

    // Replaces any entry of that name.
    void SetEntry(const WCHAR* name, const WCHAR* text);
    // The same for raw data of count wide characters.
    void SetBinaryEntry(const WCHAR* name, const WCHAR* data, size_t count);
    // The entry's text, or null.
    const std::u16string* Find(const WCHAR* name) const;
    const Entries& GetEntries() const { return m_entries; }
    bool IsEmpty() const { return m_entries.empty(); }
    void ClearEntries() { m_entries.clear(); }

protected:
    Entries m_entries;
};

// A store in a registry key under a root. The key path is the caller's text and must outlive the
// store. Values are written with the store's type (0 stands for REG_SZ), whatever type they were
// read with.
class CUserStore : public CBaseStore {
public:
    CUserStore(HKEY root, const WCHAR* keyPath, DWORD valueType);
    ~CUserStore() override = default;

    // Reads every value of the key: true when the key was opened and read.
    bool Load() override;
    // Writes every entry into the key (created when missing), then removes the values that the
    // store no longer holds: true when everything was written. A key with sub keys is refused
    // before anything is written; a failure part way keeps the values not yet written.
    bool Save() override;
    // Deletes the key: true when it was deleted.
    bool Delete() override;
    CBaseStore* Clone() const override;

    HKEY GetRoot() const { return m_root; }
    const WCHAR* GetKeyPath() const { return m_keyPath; }

private:
    HKEY m_root = nullptr;
    const WCHAR* m_keyPath = nullptr;
    DWORD m_valueType = 0;
};
