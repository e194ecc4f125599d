// The PPD keywords and option words that the framework treats specially, named by number.
#pragma once

#include "w32types.h"

#include <cstdint>
#include <string>

// One row of the well-known keyword table.
struct WellKnownKeyword {
    int32_t id;               // 5000 + the row's index
    std::u16string keyword;   // the PPD main keyword ("*" included), or the option or value word
    const WCHAR* property;    // the row's property name
};

// The 135 well-known keywords with the ids 5000 to 5134, in id order. The table is made on first
// use and lives until the process ends; it is never written afterwards, so any thread may read
// it. The slot a keyword has in a string soup is kept by that soup (CBaseSoup::GetWellKnown),
// because slots mean nothing outside the soup that gave them.
class WellKnownKeywordTable {
public:
    static constexpr int32_t kFirstId = 5000;
    static constexpr int32_t kLastId = 5134;
    static constexpr int kCount = kLastId - kFirstId + 1;

    // The row of a well-known id; null for an id outside 5000 to 5134.
    static const WellKnownKeyword* Find(int32_t id);

    // The row at an index from 0 to kCount - 1; null outside that range.
    static const WellKnownKeyword* Row(int index);
};
