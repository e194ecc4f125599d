/*
 * Checks the keyword table from three sides: chosen rows against literal text, a walk over every
 * position, and ids and positions outside the range. Find takes an id and Row a zero-based
 * position; the two are tied by id = 5000 + position. The tests only read the table and share no
 * state, so their order does not matter.
 */
#include "driver/framework/WellKnownKeywordTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct RowCase {
    int32_t id;
    std::u16string keyword;
    std::u16string property;
};

// Rows that are easy to get wrong: look-alike words, odd prefixes, the table's ends.
TEST(WellKnownKeywordTableTest, RowsHoldTheirKeywordAndProperty) {
    // Near twins must stay apart: 5028 and 5081 differ only by the leading star, 5026 and 5098
    // only by case, yet each has its own property.
    const RowCase cases[] = {
        {5000, u"*NX_TRUE_TYPE_SETTING", u"NX_PROP_TRUE_TYPE_SETTING"},
        {5010, u"*%OutputFormat", u"NX_PROP_PSOUTPUTFORMAT"},
        {5015, u"*!dmTTOption", u"NX_PROP_PSTTFONTSETTING"},
        {5022, u"*~NXSimulation", u"NX_PROP_BIDI_NXSimulation"},
        {5026, u"Yes", u"NX_PROP_YES"},
        {5028, u"LDAP_server", u"NX_PROP_LDAP_SERVER"},
        {5029, u"LDAP_port", u"NX_PROP_LDAP_PORT"},
        {5030, u"LDAP_enable", u"NX_PROP_LDAP_ENABLE"},
        {5036, u"None", u"NX_PROP_NONE"},
        {5041, u"Off", u"NX_PROP_OFF"},
        {5057, u"False", u"NX_PROP_FALSE"},
        {5058, u"No Units", u"NX_PROP_NOUNITS"},
        {5064, u"No", u"NX_PROP_NO"},
        {5066, u"*NX_NUMCOPIES", u"NX_NUMCOPIES"},
        {5081, u"*LDAP_server", u"NX_PROP_LDAPSERVER"},
        {5082, u"*LDAP_port", u"NX_PROP_LDAPPORT"},
        {5083, u"*LDAP_enable", u"NX_PROP_LDAPENABLE"},
        {5095, u"*PageSize", u"NX_PROP_PAGESIZE"},
        {5096, u"*NXPrintSize", u"NX_PROP_NXPRINTSIZE"},
        {5098, u"YES", u"NX_PROP_LDAPYES"},
        {5099, u"NO", u"NX_PROP_LDAPNO"},
        {5101, u"2", u"NX_PROP_TWO"},
        {5129, u"*%CustomPageSize", u"NX_PROP_PSCUSTOMPAGESIZE"},
        {5130, u"**CustomPageSize", u"NX_PROP_NOXCUSTOMPAGESIZE"},
        {5131, u"CustomPageSize", u"NX_PROP_CUSTOMPAGESIZE"},
        {5132, u"*num copies", u"NX_PROP_JPNUMCOPIES"},
        {5134, u"UTF8", u"NX_PROP_UTF8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const WellKnownKeyword* row = WellKnownKeywordTable::Find(c.id);
        // Stops the whole test on a missing row, since the lines below dereference it.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, c.id);
        EXPECT_EQ(row->keyword, c.keyword);
        ASSERT_NE(row->property, nullptr);
        EXPECT_EQ(std::u16string(row->property), c.property);
    }
}

TEST(WellKnownKeywordTableTest, EveryRowSitsAtItsIdAndIsDistinct) {
    ASSERT_EQ(WellKnownKeywordTable::kCount, 135);
    std::set<std::u16string> keywords;
    std::set<std::u16string> properties;
    for (int i = 0; i < WellKnownKeywordTable::kCount; ++i) {
        SCOPED_TRACE(i);
        const WellKnownKeyword* row = WellKnownKeywordTable::Row(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->id, 5000 + i);
        // Compares addresses: both lookups must give the same row object, not equal copies.
        EXPECT_EQ(WellKnownKeywordTable::Find(row->id), row);
        EXPECT_FALSE(row->keyword.empty());
        ASSERT_NE(row->property, nullptr);
        keywords.insert(row->keyword);
        properties.insert(row->property);
    }
    // A set drops repeats, so a full count proves no two rows share a keyword. The comparison is
    // case-sensitive: "Yes" and "YES" count as two.
    EXPECT_EQ(keywords.size(), 135u);
    EXPECT_EQ(properties.size(), 135u);
}

TEST(WellKnownKeywordTableTest, IdsOutsideTheTableHaveNoRow) {
    // 4999 and 5135 lie just past the ends. INT32_MIN - 5000 does not fit in 32 bits, so a lookup
    // must not rely on that subtraction before its range check.
    for (int32_t id : {4999, 5135, 0, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(WellKnownKeywordTable::Find(id), nullptr);
    }
    EXPECT_EQ(WellKnownKeywordTable::Row(-1), nullptr);
    // The last valid position is 134, which holds id 5134.
    EXPECT_EQ(WellKnownKeywordTable::Row(135), nullptr);
}

}  // namespace
