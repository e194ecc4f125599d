// The key factory: the one place that decides which setting class a key record becomes.
#pragma once

#include "driver/framework/KeySetting.h"

// Makes a setting from a key record; null when the record makes no key.
using KeyMaker = CKeySetting* (*)(CBaseSoup* soup, const BYTE* record);

// The factory's two tables, consulted in this order: special keywords of the maker's extension
// statements by their well-known id, then every other record by its kind (word 0).
struct KeyFactoryTables {
    struct IdRow {
        int32_t wellKnownId;
        KeyMaker maker;
    };

    static constexpr int kIdRows = 10;
    static constexpr int kKinds = 7;

    static const IdRow kById[kIdRows];
    // Index = record kind; a null maker means the kind makes no key.
    static const KeyMaker kByKind[kKinds];
};

// The setting of a key record (kind at offset 0, keyword slot at offset 4), new and owned by the
// caller, or null: for a null record, a kind outside 0 to 5, or a special keyword whose record
// is not of the kind its class needs. soup is the model's PPD soup; the well-known keywords of
// the id table are interned into it as they are looked up. Without a soup only the kind table
// is consulted.
CKeySetting* CreateKey(CBaseSoup* soup, const BYTE* record);

// Makes the settings of many key records of one soup. The well-known keywords of the id table
// are looked up in table order, each only when a record first needs it, and then remembered:
// the soup gets the same texts in the same order as from CreateKey record by record.
class KeyFactory {
public:
    explicit KeyFactory(CBaseSoup* soup) : m_soup(soup) {}

    // As CreateKey(soup, record).
    CKeySetting* Create(const BYTE* record);

private:
    CBaseSoup* m_soup;
    SoupSlotID m_slots[KeyFactoryTables::kIdRows];
    int m_resolved = 0;  // rows whose slot is known
};
