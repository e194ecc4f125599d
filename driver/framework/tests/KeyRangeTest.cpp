// Range keys: the makers and their unit tables, values at and past their bounds, copy, compare,
// blob and text, and the PostScript of the range, scale and copies keys.
#include "KeyOptRecords.h"

#include "driver/framework/KVCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using keytest::RangeRecord;
using keytest::Record;
using keytest::TestState;

// Points per millimetre: 72 points to the inch over 25.4 mm to the inch, about 2.8346. Range
// settings hold their values in points, so expectations for keys in unit 2 are written as
// millimetres times this factor.
constexpr double kMM = 72.0 / 25.4;

// Pins the numeric unit ids, since range keys and callers pass them as plain ints: each id must
// keep its keyword, its factor to points and its count of decimals.
TEST(RangeUnitTable, FactorsAndKeywordUnits) {
    struct Row {
        int unit;
        const char16_t* word;
        double factor;
        int decimals;
    };
    const Row rows[] = {{0, u"No Units", 1.0, 0}, {1, u"Inches", 72.0, 3},     {2, u"MM", kMM, 1},
                        {3, u"Points", 1.0, 2},   {4, u"DeciPoints", 0.1, 0}, {5, u"CentiPoints", 0.01, 0}};
    for (const Row& row : rows) {
        // The assertion has to stop the test on a missing row, because the next lines dereference
        // the pointer. The unit's name is not held in the row; it is reached through the
        // well-known keyword id.
        const RangeUnit* unit = RangeUnitTable::Find(row.unit);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->unit, row.unit);
        EXPECT_EQ(WellKnownKeywordTable::Find(unit->wellKnownId)->keyword, row.word);
        EXPECT_DOUBLE_EQ(unit->factor, row.factor);
        EXPECT_EQ(unit->decimals, row.decimals);
    }
    // Ids run from 0 to 5, and one step past either end has no row. Factor answers 1.0 there
    // instead of failing, so a number with an unknown unit passes through as if it were points.
    EXPECT_EQ(RangeUnitTable::Find(6), nullptr);
    EXPECT_EQ(RangeUnitTable::Find(-1), nullptr);
    EXPECT_EQ(RangeUnitTable::Factor(6), 1.0);

    TestState t;
    // The unit is chosen by the key's keyword, not by anything stored with the key: copies and
    // scale have none, the two book keys use millimetres, and a keyword with no unit of its own,
    // such as the gutter, falls back to points. Without a soup the keyword cannot be read, so even
    // the scale key gets points.
    EXPECT_EQ(RangeUnitTable::UnitForKey(&t.soup, t.Slot(u"*num copies")), 0);
    EXPECT_EQ(RangeUnitTable::UnitForKey(&t.soup, t.Slot(u"*NXBookMargin")), 2);
    EXPECT_EQ(RangeUnitTable::UnitForKey(&t.soup, t.Slot(u"*NXBookSpine")), 2);
    EXPECT_EQ(RangeUnitTable::UnitForKey(&t.soup, t.Slot(u"*NXScale")), 0);
    EXPECT_EQ(RangeUnitTable::UnitForKey(&t.soup, t.Slot(u"*NXGutter")), 3);
    EXPECT_EQ(RangeUnitTable::UnitForKey(nullptr, t.Slot(u"*NXScale")), 3);
}

// A maker takes minimum, maximum and value from the record as numbers in the key's unit, looks
// that unit up by keyword, and stores all three multiplied by the unit's factor.
TEST(KeyRangeSetting, MakersReadRangeRecordsInTheKeysUnit) {
    TestState t;
    struct Case {
        const char16_t* keyword;
        SHORT kind;
        int unit;
        double factor;
    };
    // Both record kinds that make a range key, 1 and 2, are covered, along with one key for each
    // of the three units that the keyword look-up can give.
    const Case cases[] = {{u"*NXBookMargin", 1, 2, kMM}, {u"*NXGutter", 2, 3, 1.0}, {u"*NXScale", 1, 0, 1.0}};
    for (const Case& c : cases) {
        // The trace shows only the keyword's length, which is enough to tell the rows apart: 13, 9
        // and 8 characters.
        SCOPED_TRACE(std::u16string(c.keyword).size());
        const SHORT key = t.Slot(c.keyword);
        // The default lies past the maximum: a maker keeps it as it stands.
        const Record record = RangeRecord(c.kind, key, t.Slot(u"code"), 2, 40, 50);
        std::unique_ptr<CKeyRangeSetting> range(CKeyRangeSetting::Create(&t.soup, record.data()));
        ASSERT_TRUE(range);
        EXPECT_EQ(range->GetKey(), SoupSlotID(key));
        // A range key selects no option, so its option id stays -1; its value lives in the double.
        EXPECT_EQ(range->GetOptionID(), SoupSlotID(-1));
        EXPECT_EQ(range->GetInvocationSlot(), t.Slot(u"code"));
        EXPECT_EQ(range->GetUnit(), c.unit);
        // For the book margin 2, 40 and 50 mm become about 5.67, 113.39 and 141.73 points, and
        // GetValueInUnit divides the last one back to 50. For the other two keys the factor is 1.0
        // and the numbers stay as they are.
        EXPECT_DOUBLE_EQ(range->GetMinimum(), 2 * c.factor);
        EXPECT_DOUBLE_EQ(range->GetMaximum(), 40 * c.factor);
        EXPECT_DOUBLE_EQ(range->GetValue(), 50 * c.factor);
        EXPECT_DOUBLE_EQ(range->GetValueInUnit(c.unit), 50);
        EXPECT_EQ(range->GetClampOff(), 0);
    }

    // The invocation slot is -1 here, meaning no template, and the keyword has no units, so 25,
    // 400 and 100 are stored unchanged.
    const Record record = RangeRecord(1, t.Slot(u"*NXScale"), -1, 25, 400, 100);
    std::unique_ptr<CKeySetting> scale(CKeyScaleRange::Create(&t.soup, record.data()));
    std::unique_ptr<CKeySetting> copies(CKeyCopiesRange::Create(&t.soup, record.data()));
    // The makers return a plain CKeySetting, so the class is checked first; the static_casts below
    // are valid only if these assertions hold.
    ASSERT_NE(dynamic_cast<CKeyScaleRange*>(scale.get()), nullptr);
    ASSERT_NE(dynamic_cast<CKeyCopiesRange*>(copies.get()), nullptr);
    EXPECT_DOUBLE_EQ(static_cast<CKeyRangeSetting*>(scale.get())->GetMaximum(), 400);
    EXPECT_EQ(static_cast<CKeyRangeSetting*>(copies.get())->GetInvocationSlot(), SoupSlotID(-1));

    // Other kinds make no range key, nor a scale or copies key.
    for (SHORT kind : {0, 3, 4, 5, 6, -2}) {
        // Each try starts from a copy of the record that worked above and changes the kind alone,
        // so a null result can come only from the kind.
        Record other = record;
        PPDParser::KeyRecord::Kind::Put(other.data(), kind);
        EXPECT_EQ(CKeyRangeSetting::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyScaleRange::Create(&t.soup, other.data()), nullptr) << kind;
        EXPECT_EQ(CKeyCopiesRange::Create(&t.soup, other.data()), nullptr) << kind;
    }
    EXPECT_EQ(CKeyRangeSetting::Create(&t.soup, nullptr), nullptr);
}

// GetText writes the keyword, a NUL, the value in the key's unit, and two closing NULs. The value
// is turned from points back into the unit first.
TEST(KeyRangeSetting, TextInTheKeysUnit) {
    TestState t;
    const SoupSlotID key = t.Slot(u"*NXGutter");
    struct Case {
        int unit;
        double points;
        const char16_t* text;
    };
    // Points are divided by the unit's factor: 108 / 72 gives 1.5 and 0.05 / 0.1 gives 0.5, both
    // written with six decimals, while 144 / 72 gives 2 and 0.25 / 0.01 gives 25, written as whole
    // numbers without a point.
    const Case cases[] = {
        {1, 108.0, u"1.500000"}, {1, 144.0, u"2"},      {3, 3.0, u"3"},  {3, 2.5, u"2.500000"},
        {0, -4.0, u"-4"},        {5, 0.25, u"25"},      {4, 0.05, u"0.500000"},
    };
    for (const Case& c : cases) {
        const CKeyRangeSetting range(key, -1, c.unit, 0, 1000, c.points);
        // The NULs are added as single characters because appending a C string would stop at the
        // first one. For 1.5 inches the text is 9 + 1 + 8 + 2 = 20 characters long.
        const std::u16string expected = std::u16string(u"*NXGutter") + u'\0' + c.text + u'\0' + u'\0';
        SCOPED_TRACE(c.points);
        // A null buffer asks for the size, which counts characters and includes all three NULs.
        ASSERT_EQ(range.GetText(&t.soup, nullptr, 0), expected.size());
        std::vector<WCHAR> text(expected.size(), u'#');
        // One character too few must give the needed size again and leave the buffer alone; the
        // '#' filler shows whether anything was written.
        EXPECT_EQ(range.GetText(&t.soup, text.data(), DWORD(text.size() - 1)), expected.size());
        EXPECT_EQ(text[0], u'#');
        EXPECT_EQ(range.GetText(&t.soup, text.data(), DWORD(text.size())), expected.size());
        EXPECT_EQ(std::u16string(text.data(), text.size()), expected);
    }
    const CKeyRangeSetting noKeyword(t.Slot(u""), -1, 3, 0, 10, 5);
    EXPECT_EQ(noKeyword.GetText(&t.soup, nullptr, 0), 0u);
    EXPECT_EQ(CKeyRangeSetting(key, -1, 3, 0, 10, 5).GetText(nullptr, nullptr, 0), 0u);
    // A value too long for its field has no text.
    EXPECT_EQ(CKeyRangeSetting(key, -1, 3, 0, 1e300, 1e300).GetText(&t.soup, nullptr, 0), 0u);
}

// SetText reads a number in the key's unit, converts it to points and then, unless clamping is
// off, forces it between the minimum and maximum.
TEST(KeyRangeSetting, SetTextClampsUnlessClampingIsOff) {
    TestState t;
    const SoupSlotID key = t.Slot(u"*NXBookMargin");
    struct Case {
        int unit;
        int32_t clampOff;
        const char16_t* text;
        double points;
    };
    // Leading blanks and trailing letters are ignored, so "  12.5mm" on a key in points is 12.5
    // points and the suffix converts nothing. Text without a number counts as 0, which clamping
    // lifts to 10 and which stays 0 with clamping off. With clamping on, "nan" ends at the minimum
    // and the overflowing "1e999" at the maximum. On a key in inches "2" is 2 * 72 = 144 points.
    const Case cases[] = {
        {3, 0, u"500", 400},      {3, 0, u"400", 400},   {3, 0, u"10", 10},     {3, 0, u"  12.5mm", 12.5},
        {3, 0, u"-3", 10},        {3, 0, u"abc", 10},    {3, 0, u"nan", 10},    {3, 0, u"1e999", 400},
        {3, 1, u"500", 500},      {3, 1, u"abc", 0},     {1, 0, u"2", 144},     {2, 0, u"100", 100 * kMM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::u16string(c.text).size()));
        // Limits in points, whatever the unit.
        const double lo = c.unit == 2 ? 10 * kMM : c.unit == 1 ? 72 : 10;
        // In the keys' own units the limits are 10 to 200 mm, 1 to 10 inches and 10 to 400 points,
        // so the 2 inches and 100 mm above lie inside them and show conversion alone.
        const double hi = c.unit == 2 ? 200 * kMM : c.unit == 1 ? 720 : 400;
        CKeyRangeSetting range(key, -1, c.unit, lo, hi, lo);
        range.SetClampOff(c.clampOff);
        ASSERT_EQ(range.SetText(&t.soup, nullptr, nullptr, c.text), 1);
        EXPECT_DOUBLE_EQ(range.GetValue(), c.points);
    }
    CKeyRangeSetting range(key, -1, 3, 10, 400, 20);
    // A null soup or null text is refused with 0, and the value must still be the 20 it was made
    // with.
    EXPECT_EQ(range.SetText(nullptr, nullptr, nullptr, u"30"), 0);
    EXPECT_EQ(range.SetText(&t.soup, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(range.GetValue(), 20);
}

// The binary form is the raw eight bytes of the double, in points. Neither direction needs a soup,
// as no keyword or unit is involved.
TEST(KeyRangeSetting, BlobIsTheUnclampedValueInPoints) {
    TestState t;
    CKeyRangeSetting range(t.Slot(u"*NXGutter"), -1, 3, 10, 400, 20);
    BYTE blob[8] = {};
    // As with the text form, a null buffer returns the size needed, here in bytes.
    ASSERT_EQ(range.GetData(nullptr, nullptr, 0), 8u);
    ASSERT_EQ(range.GetData(nullptr, blob, 8), 8u);
    double stored;
    std::memcpy(&stored, blob, 8);
    EXPECT_EQ(stored, 20.0);

    // 500 lies past the maximum of 400 and clamping is on, yet it is kept: only the text path
    // clamps, so a stored value comes back exactly as it was saved.
    const double past = 500.0;
    std::memcpy(blob, &past, 8);
    ASSERT_EQ(range.SetData(nullptr, blob, 8), 8u);
    EXPECT_EQ(range.GetValue(), 500.0);
    EXPECT_EQ(range.SetData(nullptr, blob, 7), 0u);
    EXPECT_EQ(range.SetData(nullptr, nullptr, 8), 0u);
    // A buffer one byte short still gets the needed size 8 as its answer, so a caller must compare
    // the result with its own size before using the bytes; the first byte keeps its old value.
    BYTE small[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(range.GetData(nullptr, small, 7), 8u);
    EXPECT_EQ(small[0], 1);
}

// Covers the two halves of copying, Clone and assignment through the base class, and then which
// fields take part in a comparison.
TEST(KeyRangeSetting, CopiesKeepTheClassAndCompareToThreeDecimals) {
    TestState t;
    const SoupSlotID key = t.Slot(u"*NXGutter");
    const CKeyRangeSetting base(key, t.Slot(u"code"), 3, 10, 400, 100);
    std::vector<std::unique_ptr<CKeyRangeSetting>> family;
    family.emplace_back(new CKeyRangeSetting(base));
    family.emplace_back(new CKeyScaleRange);
    family.emplace_back(new CKeyCopiesRange);
    // Assigning through a base reference copies the range fields but leaves the object's class as
    // it was. Later tests fill scale and copies keys in the same way. Element 0 is skipped because
    // it was copy-constructed from base.
    for (size_t i = 1; i < family.size(); ++i)
        static_cast<CKeyRangeSetting&>(*family[i]) = base;
    for (auto& range : family) {
        // Clamping off is not the default, so finding it in the clone proves that the flag was
        // copied and not just initialised.
        range->SetClampOff(1);
        std::unique_ptr<CKeySetting> copy(range->Clone());
        // typeid on the dereferenced pointers gives the dynamic classes. A Clone that built a
        // plain range key would lose the special blocks of the scale and copies classes.
        ASSERT_EQ(typeid(*copy), typeid(*range));
        auto* clone = static_cast<CKeyRangeSetting*>(copy.get());
        EXPECT_TRUE(*clone == *range);
        EXPECT_EQ(clone->GetClampOff(), 1);
        EXPECT_EQ(clone->GetInvocationSlot(), t.Slot(u"code"));
    }
    // Same fields, different classes: not equal.
    EXPECT_FALSE(family[0]->IsEqual(family[1].get()));
    EXPECT_FALSE(family[1]->IsEqual(family[2].get()));
    // An option key with the same keyword is a different class and so not equal; comparing with
    // null is allowed and gives false.
    const CKeyOptSetting option(key, -1);
    EXPECT_FALSE(base.IsEqual(&option));
    EXPECT_FALSE(base.IsEqual(nullptr));

    struct Case {
        CKeyRangeSetting other;
        bool equal;
    };
    CKeyRangeSetting clampOff = base;
    clampOff.SetClampOff(1);
    // Each row differs from base in one field. The value has a tolerance: 100.0004 still equals
    // 100 but 100.001 does not. The limits are held tighter, as a minimum of 10.0001 already
    // differs from 10. Unit, keyword and the clamp flag count too.
    const Case cases[] = {
        {CKeyRangeSetting(key, t.Slot(u"code"), 3, 10, 400, 100.0004), true},
        {CKeyRangeSetting(key, t.Slot(u"other"), 3, 10, 400, 100), true},  // the template is not compared
        {CKeyRangeSetting(key, t.Slot(u"code"), 3, 10, 400, 100.001), false},
        {CKeyRangeSetting(key, t.Slot(u"code"), 3, 10.0001, 400, 100), false},
        {CKeyRangeSetting(key, t.Slot(u"code"), 3, 10, 400.5, 100), false},
        {CKeyRangeSetting(key, t.Slot(u"code"), 2, 10, 400, 100), false},
        {CKeyRangeSetting(t.Slot(u"*NXOther"), t.Slot(u"code"), 3, 10, 400, 100), false},
        {clampOff, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(base.IsEqual(&cases[i].other), cases[i].equal) << i;
        EXPECT_EQ(base == cases[i].other, cases[i].equal) << i;
        EXPECT_EQ(base != cases[i].other, !cases[i].equal) << i;
        // Seen as a CKeySetting, the same object goes through the comparison that takes the base
        // class, which must agree with the one for range keys.
        const CKeySetting& asSetting = cases[i].other;
        EXPECT_EQ(base == asSetting, cases[i].equal) << i;
    }
}

// A driver state with "*PPXFlags" flagging some keys "NoMin" and a current "*num copies".
class RangeFeature : public ::testing::Test {
protected:
    void SetUp() override {
        t.state.SetCodePage(1252);
        // Both keys carry "NoMin", but only the gutter obeys it; the scale is flagged so that its
        // test can show it ignoring the flag. The bar separates several flags in one text.
        t.DefineOption(u"*PPXFlags", u"*NXGutter", u"NoMin");
        t.DefineOption(u"*PPXFlags", u"*NXScale", u"UTF8|NoMin");
    }

    // Runs the two-step protocol of the setup-code writers: ask for the size with a null buffer,
    // then write into one of that size. A size of 0 means the key has no block, returned as
    // "(none)".
    std::string Narrow(const CKeyBaseSetting& key) {
        const DWORD need = key.GetSetupCodeA(&t.state, nullptr, 0);
        if (need == 0)
            return "(none)";
        std::vector<char> out(need, '#');
        const DWORD written = key.GetSetupCodeA(&t.state, out.data(), need);
        EXPECT_GT(written, 0u);
        // The size asked for is an estimate, so the count written may be smaller. The returned
        // string ends at the NUL that the writer must have put there.
        EXPECT_LE(written, need);
        return std::string(out.data());
    }

    // The wide counterpart of Narrow; here the sizes count characters, not bytes.
    std::u16string Wide(const CKeyBaseSetting& key) {
        const DWORD need = key.GetSetupCodeW(&t.state, nullptr, 0);
        if (need == 0)
            return u"(none)";
        std::vector<WCHAR> out(need, u'#');
        EXPECT_GT(key.GetSetupCodeW(&t.state, out.data(), need), 0u);
        return std::u16string(out.data());
    }

    TestState t;
};

// A range block is a header with keyword and value, the template indented by two blanks with its
// tag replaced by the value, and an end line.
TEST_F(RangeFeature, RangeBlockPutsTheValueIntoTheTemplate) {
    const SoupSlotID gutter = t.Slot(u"*NXGutter");
    const SoupSlotID margin = t.Slot(u"*NXBookMargin");
    const SoupSlotID code = t.Slot(u"userdict /Gutter <*NXGutter> put");
    struct Case {
        CKeyRangeSetting key;
        const char* expected;
    };
    // Values are held in points but written in the key's unit, so 20 * kMM on a key in millimetres
    // appears as 20. Header and template get the same text: 36 stays whole, 12.5 becomes
    // 12.500000.
    const Case cases[] = {
        {CKeyRangeSetting(gutter, code, 3, 10, 400, 36),
         "%%BeginFeature: *NXGutter 36\r\n  userdict /Gutter 36 put\r\n%%EndFeature\r\n"},
        {CKeyRangeSetting(gutter, code, 3, 10, 400, 12.5),
         "%%BeginFeature: *NXGutter 12.500000\r\n  userdict /Gutter 12.500000 put\r\n%%EndFeature\r\n"},
        // "NoMin": nothing at the minimum, the block one unit above it.
        {CKeyRangeSetting(gutter, code, 3, 10, 400, 10), nullptr},
        {CKeyRangeSetting(gutter, code, 3, 10, 400, 9), nullptr},
        {CKeyRangeSetting(gutter, code, 3, 10, 400, 11),
         "%%BeginFeature: *NXGutter 11\r\n  userdict /Gutter 11 put\r\n%%EndFeature\r\n"},
        // Not flagged: the minimum is written like any value; no template gives the empty form.
        {CKeyRangeSetting(margin, t.Slot(u"/M <*NXBookMargin> def"), 2, 10 * kMM, 50 * kMM, 10 * kMM),
         "%%BeginFeature: *NXBookMargin 10\r\n  /M 10 def\r\n%%EndFeature\r\n"},
        {CKeyRangeSetting(margin, -1, 2, 0, 50 * kMM, 20 * kMM),
         "%%BeginFeature: *NXBookMargin 20\r\n  %%EmptyOption\r\n%%EndFeature\r\n"},
        // The template's tags name the key's own keyword only.
        {CKeyRangeSetting(margin, code, 2, 0, 50 * kMM, 20 * kMM),
         "%%BeginFeature: *NXBookMargin 20\r\n  userdict /Gutter <*NXGutter> put\r\n%%EndFeature\r\n"},
        {CKeyRangeSetting(t.Slot(u""), code, 3, 0, 50, 25), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "(none)");
        // A null expectation turns into the "(none)" that both helpers return for a key without a
        // block.
        const std::string expected = c.expected ? c.expected : "(none)";
        EXPECT_EQ(Narrow(c.key), expected);
        EXPECT_EQ(Wide(c.key), keytest::WideText(expected));
    }
}

TEST_F(RangeFeature, NarrowBlockIsInThePpdCodePage) {
    // The gutter key is flagged "NoMin", so the value has to lie above the minimum of 10 for any
    // block to appear.
    const CKeyRangeSetting key(t.Slot(u"*NXGutter"), t.Slot(u"(\u00E9t\u00E9 <*NXGutter>) pop"), 3, 10, 400, 20);
    EXPECT_EQ(Narrow(key), "%%BeginFeature: *NXGutter 20\r\n  (\xE9t\xE9 20) pop\r\n%%EndFeature\r\n");
    // The code page is read from the state on every call: the same key now gives two bytes, C3 A9,
    // for each accented letter instead of the single E9. The wide form does not depend on it.
    t.state.SetCodePage(65001);
    EXPECT_EQ(Narrow(key), "%%BeginFeature: *NXGutter 20\r\n  (\xC3\xA9t\xC3\xA9 20) pop\r\n%%EndFeature\r\n");
    EXPECT_EQ(Wide(key), u"%%BeginFeature: *NXGutter 20\r\n  (\u00E9t\u00E9 20) pop\r\n%%EndFeature\r\n");
}

TEST_F(RangeFeature, BlocksNeedAStateWithASoupAndRoom) {
    const CKeyRangeSetting range(t.Slot(u"*NXGutter"), t.Slot(u"<*NXGutter>"), 3, 10, 400, 36);
    // The range fields are assigned through the base class inside a lambda that runs at once, so
    // that the finished scale key can still be const.
    const CKeyScaleRange scale = [&] {
        CKeyScaleRange s;
        static_cast<CKeyRangeSetting&>(s) =
            CKeyRangeSetting(t.Slot(u"*NXScale"), t.Slot(u"<*NXScale>"), 0, 25, 400, 150);
        return s;
    }();
    CDrvState noSoup;
    // The cast gives both list entries the same pointer type, without which the loop's initializer
    // list would not compile.
    for (const CKeyRangeSetting* key : {&range, static_cast<const CKeyRangeSetting*>(&scale)}) {
        char out[256];
        WCHAR wout[256];
        EXPECT_EQ(key->GetSetupCodeA(nullptr, out, sizeof out), 0u);
        EXPECT_EQ(key->GetSetupCodeW(&noSoup, wout, 256), 0u);
        // A buffer below the estimate gets the estimate and nothing written.
        const DWORD need = key->GetSetupCodeA(&t.state, nullptr, 0);
        out[0] = '#';
        // The answer need, with the buffer untouched, tells the caller to retry with more room; 0
        // means there is no block at all. The copies key differs from this, see its test below.
        EXPECT_EQ(key->GetSetupCodeA(&t.state, out, need - 1), need);
        EXPECT_EQ(out[0], '#');
        EXPECT_GT(key->GetSetupCodeA(&t.state, out, need), 0u);
        EXPECT_EQ(std::string(out).rfind("%%BeginFeature: ", 0), 0u);
        // GetInvocation hands out the template as stored, with its tag still in place; the value
        // is put in only while a block is written.
        EXPECT_EQ(std::u16string(key->GetInvocation(&t.state)).front(), u'<');
        EXPECT_EQ(key->GetInvocation(nullptr), nullptr);
        // Range keys write no comment, page set-up or show-page code.
        EXPECT_EQ(key->GetCommentA(&t.state, out, sizeof out), 0u);
        EXPECT_EQ(key->GetCommentW(&t.state, wout, 256), 0u);
        EXPECT_EQ(key->GetPageSetupCode(&t.state, wout, 256), 0u);
        EXPECT_EQ(key->GetShowPageCode(&t.state, wout, 256, 1), 0u);
    }
}

// The header shows the scale as its percentage, but the tag in the template is replaced by that
// number divided by 100.
TEST_F(RangeFeature, ScaleBlockGivesTheCodeAFraction) {
    const SoupSlotID scale = t.Slot(u"*NXScale");
    const SoupSlotID code = t.Slot(u"<</Scale <*NXScale> >> setpagedevice");
    struct Case {
        SoupSlotID invocation;
        double value;
        const char* expected;
    };
    // 150 becomes 1.50 and 25 becomes 0.25, and 33.5 is rounded from 0.335 to 0.34 while the
    // header keeps 33.500000. With no template there is no block, whereas a plain range key writes
    // its empty form.
    const Case cases[] = {
        {code, 150, "%%BeginFeature: *NXScale 150\r\n  <</Scale 1.50 >> setpagedevice\r\n%%EndFeature\r\n"},
        {code, 25, "%%BeginFeature: *NXScale 25\r\n  <</Scale 0.25 >> setpagedevice\r\n%%EndFeature\r\n"},
        {code, 33.5, "%%BeginFeature: *NXScale 33.500000\r\n  <</Scale 0.34 >> setpagedevice\r\n%%EndFeature\r\n"},
        // Unlike other range keys the scale ignores "NoMin".
        {code, 10, "%%BeginFeature: *NXScale 10\r\n  <</Scale 0.10 >> setpagedevice\r\n%%EndFeature\r\n"},
        // More than one tag: each gets the fraction.
        {t.Slot(u"/S <*NXScale> def /T <*NXScale> def"), 200,
         "%%BeginFeature: *NXScale 200\r\n  /S 2.00 def /T 2.00 def\r\n%%EndFeature\r\n"},
        {t.Slot(u""), 150, nullptr},
        {-1, 150, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "(none)");
        CKeyScaleRange key;
        static_cast<CKeyRangeSetting&>(key) = CKeyRangeSetting(scale, c.invocation, 0, 10, 400, c.value);
        const std::string expected = c.expected ? c.expected : "(none)";
        EXPECT_EQ(Narrow(key), expected);
        EXPECT_EQ(Wide(key), keytest::WideText(expected));
    }
    // A key in points writes its fraction with the points' four decimals.
    CKeyScaleRange points;
    // The unit table gives 0 decimals for no units and 2 for points, and the fractions carry two
    // more than that: 1.50 in the rows above, 1.5000 here.
    static_cast<CKeyRangeSetting&>(points) = CKeyRangeSetting(t.Slot(u"*NXZoom"), t.Slot(u"<*NXZoom>"), 3, 0, 400, 150);
    EXPECT_EQ(Narrow(points), "%%BeginFeature: *NXZoom 150\r\n  1.5000\r\n%%EndFeature\r\n");
}

// The copies key writes the value of another setting, the state's current "*num copies", and not
// its own, which stays 1 throughout.
TEST_F(RangeFeature, CopiesBlockCountsTheCurrentCopies) {
    CKeyCopiesRange copies;
    static_cast<CKeyRangeSetting&>(copies) = CKeyRangeSetting(t.WellKnown(5066), -1, 3, 1, 999, 1);
    const SoupSlotID numCopies = t.WellKnown(5132);

    // The size is a fixed 80 characters plus the NUL, the same for both forms, and is given even
    // while there is no copies setting to write. Only a missing state or soup makes it 0.
    EXPECT_EQ(copies.GetSetupCodeA(&t.state, nullptr, 0), 81u);
    EXPECT_EQ(copies.GetSetupCodeW(&t.state, nullptr, 0), 81u);
    CDrvState noSoup;
    EXPECT_EQ(copies.GetSetupCodeA(&noSoup, nullptr, 0), 0u);
    EXPECT_EQ(copies.GetSetupCodeA(nullptr, nullptr, 0), 0u);

    char out[81];
    WCHAR wout[81];
    // No "*num copies" setting, or one that is not a range key.
    EXPECT_EQ(copies.GetSetupCodeA(&t.state, out, sizeof out), 0u);
    // An option key under the right keyword holds no number, so it must be turned down by class.
    // The temporary dies with this statement, so the test depends on Set keeping a copy of its
    // own.
    t.state.GetCurrent()->Set(std::make_unique<CKeyOptSetting>(numCopies, 3).get());
    EXPECT_EQ(copies.GetSetupCodeA(&t.state, out, sizeof out), 0u);

    struct Case {
        double copies;
        const char* expected;
    };
    // The double is cut towards zero, 3.9 to 3 and -2.5 to -2, and a number too large for 32 bits
    // stops at 2147483647. The setting's limits of 1 and 999 are not applied here.
    const Case cases[] = {
        {3, "%%BeginNonPPDFeature: NumCopies 3\r\n%%EndNonPPDFeature\r\n"},
        {3.9, "%%BeginNonPPDFeature: NumCopies 3\r\n%%EndNonPPDFeature\r\n"},
        {-2.5, "%%BeginNonPPDFeature: NumCopies -2\r\n%%EndNonPPDFeature\r\n"},
        {1e12, "%%BeginNonPPDFeature: NumCopies 2147483647\r\n%%EndNonPPDFeature\r\n"},
    };
    for (const Case& c : cases) {
        t.state.GetCurrent()->Set(std::make_unique<CKeyRangeSetting>(numCopies, -1, 0, 1, 999, c.copies).get());
        const size_t length = std::string(c.expected).size();
        // The result counts the NUL: the block for 3 copies has 55 characters and returns 56.
        EXPECT_EQ(copies.GetSetupCodeA(&t.state, out, sizeof out), length + 1);
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(copies.GetSetupCodeW(&t.state, wout, 81), length + 1);
        EXPECT_EQ(std::u16string(wout), keytest::WideText(c.expected));
    }
    // Room for the block is not enough: more than 80 characters are asked for.
    EXPECT_EQ(copies.GetSetupCodeA(&t.state, out, 80), 0u);
    EXPECT_EQ(copies.GetSetupCodeA(nullptr, out, sizeof out), 0u);
}

// The fixture PPD with its extension text gives a "*NXScale" key whose template has no tag.
TEST(KeyRangeSetting, FixtureExtensionRangeKey) {
    TestState t;
    keytest::LoadState(t, keytest::WideText(PPD_FIXTURE_MODEL_DIR "/fixture.ppd"),
                       keytest::WideText(PPD_FIXTURE_DIR "/fixture-ext.ppd"));
    // The dynamic_cast shows that the loader picked the scale class for this keyword and placed
    // the key among the defaults.
    auto* scale = dynamic_cast<CKeyScaleRange*>(t.state.GetDefaults()->Find(t.Slot(u"*NXScale")));
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->GetUnit(), 0);
    // Exact comparison works because the key has no units: the numbers are multiplied by 1.0 and
    // nothing is rounded.
    EXPECT_EQ(scale->GetMinimum(), 25);
    EXPECT_EQ(scale->GetMaximum(), 400);
    EXPECT_EQ(scale->GetValue(), 100);
    char out[256];
    ASSERT_GT(scale->GetSetupCodeA(&t.state, out, sizeof out), 0u);
    // With no tag to replace, the template is copied unchanged, and the value shows up only in the
    // header, as 100 and not as the fraction 1.00.
    EXPECT_STREQ(out, "%%BeginFeature: *NXScale 100\r\n  /NXScale exch def\r\n%%EndFeature\r\n");
}

}  // namespace
