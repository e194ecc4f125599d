// KVCache: the settings of a PPD (its defaults, or a driver state's current values) by key.
#pragma once

#include "driver/framework/KeyData.h"

#include <map>

// An ordered map from key slot to an owned clone of a setting, walked in ascending slot order,
// which fixes the order in which blobs, merges and the constraint resolver see keys. Callers that
// pass a setting keep theirs. Pointers from Find and At stay valid until their entry is replaced
// or erased or the map is destroyed. It takes no lock.
class KVCache {
public:
    using Map = std::map<SoupSlotID, CKeyProxy>;
    using Position = Map::const_iterator;

    KVCache() = default;
    // Clones every setting.
    KVCache(const KVCache& other);
    KVCache& operator=(const KVCache& other);
    virtual ~KVCache();

    // A new map with clones of all settings, owned by the caller.
    virtual KVCache* Clone() const;
    // A hook for derived maps; does nothing here.
    virtual void OnUpdate();

    // Deletes every setting.
    void Clear();
    // Stores a clone of setting under its key, deleting the one stored before. Nothing for a null
    // setting or an invalid key; with replaceOnly, nothing unless the key has a setting already.
    // A clone that cannot be made leaves the entry without a setting.
    void Set(const CKeySetting* setting, bool replaceOnly = false);
    // Stores setting itself under its key, deleting the one stored before; the map owns it from
    // then on. A null setting or one with an invalid key is deleted and nothing changes.
    void Adopt(CKeySetting* setting);
    // Set of every setting of other, in key order.
    void Merge(const KVCache* other, bool replaceOnly);
    // Set (adding) of every setting of other whose key is valid.
    void MergeValid(const KVCache* other);
    // Makes this map hold clones of other's settings only.
    void Assign(const KVCache* other);

    // True when both hold the same keys; the values are not compared.
    bool operator==(const KVCache& other) const;

    // The stored setting (not a copy), or null.
    CKeySetting* Find(SoupSlotID key) const;
    CKeySetting* FindFor(const CKeySetting* setting) const;
    // The setting at a position, null at the end.
    CKeySetting* At(Position position) const;
    Position Begin() const { return m_settings.begin(); }
    Position End() const { return m_settings.end(); }
    bool IsEmpty() const { return m_settings.empty(); }
    size_t Size() const { return m_settings.size(); }

private:
    Map m_settings;
};
