// Key look-up utilities: keywords and options by text, settings by keyword or well-known id,
// and option lists made from keyword texts.
#include "KeyCoreTestUtil.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/KeyUtility.h"
#include "driver/framework/OptionUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Gives each test key definitions for two keywords and two setting maps whose contents differ on
// purpose, so that a result shows which map it was taken from.
class KeyUtilityTest : public keytest::KeyFixture {
protected:
    void SetUp() override {
        Define(u"*Duplex", {u"None", u"DuplexNoTumble"}, u"UTF8");
        Define(u"*InputSlot", {u"Tray1", u"Tray2"});
        // The second map holds an option key, a range key in inches (0 to 5 in, at 1 in) and a
        // plain key; the first map holds a different selection, which look-ups never see.
        const CKeyOptSetting duplex(S(u"*Duplex"), S(u"DuplexNoTumble"));
        const CKeyRangeSetting margin(S(u"*NXBookMargin"), -1, RangeUnitTable::kInches, 0.0, 360.0, 72.0);
        const keytest::CountedKey note(S(u"*JobNote"), -1);
        // The settings are locals that end with SetUp, so the tests depend on the maps keeping
        // copies of their own.
        second.Set(&duplex);
        second.Set(&margin);
        second.Set(&note);
        const CKeyOptSetting firstDuplex(S(u"*Duplex"), S(u"None"));
        const CKeyOptSetting firstSlot(S(u"*InputSlot"), S(u"Tray1"));
        // An answer of "None" for the duplex key, or any answer for the input slot, would mean
        // that a look-up had read this map.
        first.Set(&firstDuplex);
        first.Set(&firstSlot);
    }

    KVCache first;
    KVCache second;
};

// CKeyOptionUtility takes keywords, options and flags as text and answers from the key
// definitions; null text gives null or 0 instead of failing.
TEST_F(KeyUtilityTest, OptionUtilityAnswersFromTheKeyDefinitions) {
    const CKeyOptionUtility util(&definitions, &soup);
    ASSERT_TRUE(util.IsValid());
    ASSERT_NE(util.FindKey(u"*Duplex"), nullptr);
    EXPECT_EQ(util.FindKey(u"*Duplex")->size(), 2u);
    EXPECT_EQ(util.FindKey(u"*PageSize"), nullptr);
    EXPECT_EQ(util.FindKey(nullptr), nullptr);

    EXPECT_EQ(std::u16string(util.GetOptionInvocation(u"*InputSlot", u"Tray2")), u"I:Tray2");
    // "None" is a defined option, but of the duplex key; an option is looked for only under the
    // keyword given with it.
    EXPECT_EQ(util.GetOptionInvocation(u"*InputSlot", u"None"), nullptr);
    EXPECT_EQ(util.GetOptionInvocation(u"*InputSlot", nullptr), nullptr);
    EXPECT_EQ(util.GetOptionInvocation(nullptr, u"Tray2"), nullptr);

    EXPECT_EQ(util.HasFlag(u"*PPXFlags", u"*Duplex", u"UTF8"), 1);
    // Passing null for the flag keyword gives the same answer as naming "*PPXFlags".
    EXPECT_EQ(util.HasFlag(nullptr, u"*Duplex", u"UTF8"), 1);
    EXPECT_EQ(util.HasFlag(u"*PPXFlags", u"*InputSlot", u"UTF8"), 0);
    EXPECT_EQ(util.HasFlag(u"*PPXFlags", u"*Duplex", nullptr), 0);

    // Key definitions are kept only together with a soup.
    CKeyOptionUtility withoutSoup;
    // Without a soup no text can be matched to a slot, so Init drops the definitions as well, and
    // every later look-up finds nothing.
    withoutSoup.Init(&definitions, nullptr);
    EXPECT_FALSE(withoutSoup.IsValid());
    EXPECT_EQ(withoutSoup.GetKeyDefinitions(), nullptr);
    EXPECT_EQ(withoutSoup.FindKey(u"*Duplex"), nullptr);
    EXPECT_EQ(withoutSoup.HasFlag(u"*PPXFlags", u"*Duplex", u"UTF8"), 0);
    const CKeyOptionUtility withoutDefinitions(nullptr, &soup);
    EXPECT_EQ(withoutDefinitions.GetOptionInvocation(u"*InputSlot", u"Tray2"), nullptr);
}

// The setting utility takes all three of its pointers or none. Each row leaves out one, and every
// method must then answer with its empty result.
TEST_F(KeyUtilityTest, SettingUtilityNeedsBothMapsAndASoup) {
    struct Case {
        const char* name;
        KVCache* first;
        KVCache* second;
        CBaseSoup* soup;
    };
    const Case cases[] = {
        {"no first map", nullptr, &second, &soup},
        {"no second map", &first, nullptr, &soup},
        {"no soup", &first, &second, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CKeySettingUtility util(c.first, c.second, c.soup);
        EXPECT_FALSE(util.IsValid());
        // In the first two rows a soup was passed in, yet it is not kept either, so a caller can't
        // use the utility half filled.
        EXPECT_EQ(util.GetSoup(), nullptr);
        EXPECT_EQ(util.FindSetting(u"*Duplex"), nullptr);
        EXPECT_EQ(util.GetSelectedOption(u"*Duplex"), -1);
        EXPECT_EQ(util.CloneWithOption(S(u"*Duplex"), S(u"None")), nullptr);
        KVCache target;
        EXPECT_EQ(util.SetOption(&target, 5095, S(u"A4")), 0);
        EXPECT_EQ(util.SetRangeValue(&target, 5002, 1.0, RangeUnitTable::kInches), 0);
        // A refused call must not leave anything behind in the map that it was asked to fill.
        EXPECT_TRUE(target.IsEmpty());
    }
}

TEST_F(KeyUtilityTest, SelectedOptionComesOnlyFromOptionKeysOfTheSecondMap) {
    const CKeySettingUtility util(&first, &second, &soup);
    // FindSetting returns the object held in the second map, not a clone, so the caller must not
    // delete it.
    EXPECT_EQ(util.FindSetting(u"*Duplex"), second.Find(S(u"*Duplex")));
    struct Case {
        const char16_t* keyword;
        const char16_t* selected;  // null: -1
    };
    const Case cases[] = {
        {u"*Duplex", u"DuplexNoTumble"},
        {u"*NXBookMargin", nullptr},  // a range key
        {u"*JobNote", nullptr},       // a key of another class
        {u"*InputSlot", nullptr},     // only in the first map
        {u"*PageSize", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyword, c.keyword + std::char_traits<char16_t>::length(c.keyword)));
        // SoupSlotID() stands for the -1 of no selection. A missing key and a key of the wrong
        // class give the same answer, so the result alone does not tell them apart.
        EXPECT_EQ(util.GetSelectedOption(c.keyword), c.selected ? S(c.selected) : SoupSlotID());
    }
}

TEST_F(KeyUtilityTest, CloneWithOptionTakesAnySlotButOnlyForOptionKeys) {
    const CKeySettingUtility util(&first, &second, &soup);
    // The new option is not compared with the key's definitions, so a slot for an unknown option
    // is taken too. The caller owns the clone.
    std::unique_ptr<CKeySetting> clone(util.CloneWithOption(S(u"*Duplex"), S(u"Unheard")));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(typeid(*clone), typeid(CKeyOptSetting));
    EXPECT_EQ(clone->GetKeyValue(), KeyValuePair(S(u"*Duplex"), S(u"Unheard")));
    // Only the clone changes; the setting in the second map keeps its selection.
    EXPECT_EQ(second.Find(S(u"*Duplex"))->GetOptionID(), S(u"DuplexNoTumble"));
    // The range key has the wrong class and the input slot is only in the first map; both give
    // null.
    EXPECT_EQ(util.CloneWithOption(S(u"*NXBookMargin"), 1), nullptr);
    EXPECT_EQ(util.CloneWithOption(S(u"*InputSlot"), S(u"Tray2")), nullptr);
}

// CloneWithRange clones the stored range key, multiplies the number by the factor of the unit
// passed in, and clamps the result to the key's limits in points.
TEST_F(KeyUtilityTest, CloneWithRangeConvertsToPointsAndClamps) {
    struct Case {
        const char* name;
        double value;
        int unit;
        int32_t clampOff;
        double points;
    };
    // 2 inches are 144 points and 1000 centipoints are 10. 6 inches would be 432, which is cut to
    // the maximum of 360 unless clamping is off. Unit 9 is not in the table, so its factor is 1.0
    // and 7 stays 7.
    const Case cases[] = {
        {"inches", 2.0, RangeUnitTable::kInches, 0, 144.0},
        {"millimetres", 25.4, RangeUnitTable::kMM, 0, 72.0},
        {"points", 100.0, RangeUnitTable::kPoints, 0, 100.0},
        {"centipoints", 1000.0, RangeUnitTable::kCentiPoints, 0, 10.0},
        {"above the maximum", 6.0, RangeUnitTable::kInches, 0, 360.0},
        {"below the minimum", -1.0, RangeUnitTable::kInches, 0, 0.0},
        {"above the maximum, clamping off", 6.0, RangeUnitTable::kInches, 1, 432.0},
        {"unit outside the table", 7.0, 9, 0, 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set on the stored setting, from which the clone takes it. It lasts into the
        // next row, so each row has to set it, to 0 as well.
        static_cast<CKeyRangeSetting*>(second.Find(S(u"*NXBookMargin")))->SetClampOff(c.clampOff);
        const CKeySettingUtility util(&first, &second, &soup);
        std::unique_ptr<CKeySetting> clone(util.CloneWithRange(S(u"*NXBookMargin"), c.value, c.unit));
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(typeid(*clone), typeid(CKeyRangeSetting));
        // The millimetre factor 72 / 25.4 has no exact binary form, hence a small tolerance.
        EXPECT_NEAR(static_cast<CKeyRangeSetting*>(clone.get())->GetValue(), c.points, 1e-9);
        // The stored margin must stay at its 72 points whichever value the clone was given.
        EXPECT_DOUBLE_EQ(static_cast<CKeyRangeSetting*>(second.Find(S(u"*NXBookMargin")))->GetValue(), 72.0);
    }
    const CKeySettingUtility util(&first, &second, &soup);
    EXPECT_EQ(util.CloneWithRange(S(u"*Duplex"), 1.0, RangeUnitTable::kPoints), nullptr);
    EXPECT_EQ(util.CloneWithRange(S(u"*PageSize"), 1.0, RangeUnitTable::kPoints), nullptr);
}

// SetOption and SetRangeValue turn the id into a keyword, clone the second map's setting with the
// new choice, and store that in the target map. They return 1 only if something was stored.
TEST_F(KeyUtilityTest, SetOptionAndRangeValueStoreClonesByWellKnownId) {
    // 5095 "*PageSize" and 5132 "*num copies" are well-known keywords.
    const CKeyOptSetting pageSize(S(u"*PageSize"), S(u"Letter"));
    const CKeyRangeSetting copies(S(u"*num copies"), -1, RangeUnitTable::kNoUnits, 1.0, 999.0, 1.0);
    const CKeySettingUtility util(&first, &second, &soup);
    KVCache target;

    // Known to the key definitions or not, a key that the second map lacks is not set.
    Define(u"*PageSize", {u"A4", u"Letter"});
    // There is no setting to clone at this point: the page size is defined with A4 as an option,
    // but the definitions alone are not enough.
    EXPECT_EQ(util.SetOption(&target, 5095, S(u"A4")), 0);
    EXPECT_EQ(util.SetRangeValue(&target, 5132, 3.0, RangeUnitTable::kNoUnits), 0);
    EXPECT_TRUE(target.IsEmpty());

    second.Set(&pageSize);
    second.Set(&copies);
    // The second map selects Letter, so finding A4 in the target shows that the clone carries the
    // new option.
    EXPECT_EQ(util.SetOption(&target, 5095, S(u"A4")), 1);
    EXPECT_EQ(util.SetRangeValue(&target, 5132, 3.0, RangeUnitTable::kNoUnits), 1);
    ASSERT_NE(target.Find(S(u"*PageSize")), nullptr);
    EXPECT_EQ(target.Find(S(u"*PageSize"))->GetOptionID(), S(u"A4"));
    ASSERT_NE(target.Find(S(u"*num copies")), nullptr);
    EXPECT_DOUBLE_EQ(static_cast<CKeyRangeSetting*>(target.Find(S(u"*num copies")))->GetValue(), 3.0);

    EXPECT_EQ(util.SetOption(&target, 5132, S(u"A4")), 0);  // a range key takes no option
    // The other way round: the page size is an option key and takes no range value.
    EXPECT_EQ(util.SetRangeValue(&target, 5095, 3.0, 0), 0);
    EXPECT_EQ(util.SetOption(&target, 42, S(u"A4")), 0);      // not a well-known id
}

// GetSettingValueText returns the part of a setting's text that follows the keyword and its NUL.
TEST_F(KeyUtilityTest, SettingValueTextIsTheTextAfterTheKeyword) {
    const CKeyOptSetting duplex(S(u"*Duplex"), S(u"DuplexNoTumble"));
    const CKeyRangeSetting margin(S(u"*NXBookMargin"), -1, RangeUnitTable::kInches, 0.0, 360.0, 108.0);
    // A setting without a selected option still has a text, and its value part is empty; this must
    // stay distinct from null, which means that there is no text.
    const CKeyOptSetting none(S(u"*Duplex"), -1);
    const CKeyOptSetting noKeyword(S(u""), S(u"None"));
    auto valueText = [&](const CKeySetting* setting, CBaseSoup* from) {
        // The caller owns the returned array, so it goes into a unique_ptr that releases it with
        // delete[]. Null is mapped to a marker so that it can't pass for an empty value.
        std::unique_ptr<WCHAR[]> text(GetSettingValueText(from, setting));
        return text ? std::u16string(text.get()) : std::u16string(u"<null>");
    };
    EXPECT_EQ(valueText(&duplex, &soup), u"DuplexNoTumble");
    EXPECT_EQ(valueText(&margin, &soup), u"1.500000");
    EXPECT_EQ(valueText(&none, &soup), u"");
    EXPECT_EQ(valueText(&noKeyword, &soup), u"<null>");
    EXPECT_EQ(valueText(&duplex, nullptr), u"<null>");
    EXPECT_EQ(valueText(nullptr, &soup), u"<null>");
}

TEST_F(KeyUtilityTest, KeywordOptionListsGiveOneOptionPerSeparatedText) {
    struct Case {
        const char16_t* text;
        const char16_t* keyword;   // null: no option
        const char16_t* flagText;
    };
    // The keyword ends at the first colon, blank or tab. That one character is dropped and the
    // rest is the flag text as it stands, so "*Duplex::UTF8" leaves ":UTF8" and "*Duplex: UTF8"
    // keeps its blank. Text without a separator gives no option, which is still success.
    const Case cases[] = {
        {u"*Duplex:UTF8", u"*Duplex", u"UTF8"},
        {u"*Duplex UTF8|Encrypt", u"*Duplex", u"UTF8|Encrypt"},
        {u"*Duplex\tUTF8", u"*Duplex", u"UTF8"},
        {u"*Duplex::UTF8", u"*Duplex", u":UTF8"},  // one separator, the rest untrimmed
        {u"*Duplex: UTF8", u"*Duplex", u" UTF8"},
        {u"*Duplex", nullptr, nullptr},
    };
    const SoupSlotID flagsKey = S(u"*NOXFlags");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const std::vector<SoupSlotID> texts{S(c.text)};
        std::vector<COptData> options;
        EXPECT_EQ(ParseKeywordOptionList(&soup, flagsKey, &options, &texts), 1);
        if (!c.keyword) {
            EXPECT_TRUE(options.empty());
            continue;
        }
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(typeid(*options[0].Get()), typeid(CKeyOptSetting));
        // The flag key is the option's keyword and the parsed keyword is its option id, which is
        // the form a flag look-up searches: flag key first, then the key being asked about.
        EXPECT_EQ(options[0].Get()->GetKeyValue(), KeyValuePair(flagsKey, S(c.keyword)));
        EXPECT_EQ(Text(options[0].GetFlagText()), c.flagText);
        EXPECT_EQ(options[0].GetTranslation(), -1);
        EXPECT_EQ(options[0].GetInvocation(), -1);
        EXPECT_EQ(options[0].GetExclusion(), 0);
    }
}

// Takes the parsed options through the key definitions to HasFlag, the way they are meant to be
// read.
TEST_F(KeyUtilityTest, KeywordOptionListsAnswerHasFlagForTheirKeywords) {
    const SoupSlotID flagsKey = S(u"*NOXFlags");
    // Five entries give two options: -1 and 9999 name no text in the soup and are passed over
    // without an error, and "*Alone" has no separator. With the option already in the list that
    // makes three.
    const std::vector<SoupSlotID> texts{S(u"*InputSlot:UTF8|Encrypt"), -1, 9999, S(u"*Alone"), S(u"*Collate:True")};
    std::vector<COptData> options{COptData(new CKeyOptSetting(flagsKey, S(u"*Kept")), -1, -1, -1)};
    EXPECT_EQ(ParseKeywordOptionList(&soup, flagsKey, &options, &texts), 1);
    ASSERT_EQ(options.size(), 3u);  // appended after what was there
    definitions.AddOptions(flagsKey, options);

    const COptionUtil util(&soup, &definitions);
    // The flag text is "UTF8|Encrypt", so a match must look at each part between the bars and not
    // at the whole text.
    EXPECT_EQ(util.HasFlag(flagsKey, S(u"*InputSlot"), S(u"Encrypt")), 1);
    EXPECT_EQ(util.HasFlag(flagsKey, S(u"*Collate"), S(u"True")), 1);
    EXPECT_EQ(util.HasFlag(flagsKey, S(u"*Collate"), S(u"UTF8")), 0);
    EXPECT_EQ(util.HasFlag(flagsKey, S(u"*Alone"), S(u"True")), 0);

    // A null argument or a keyword slot of -1 is refused with 0 before anything is added, unlike a
    // list that only has unusable entries, which returns 1.
    std::vector<COptData> untouched;
    EXPECT_EQ(ParseKeywordOptionList(nullptr, flagsKey, &untouched, &texts), 0);
    EXPECT_EQ(ParseKeywordOptionList(&soup, -1, &untouched, &texts), 0);
    EXPECT_EQ(ParseKeywordOptionList(&soup, flagsKey, &untouched, nullptr), 0);
    EXPECT_EQ(ParseKeywordOptionList(&soup, flagsKey, nullptr, &texts), 0);
    EXPECT_TRUE(untouched.empty());
}

}  // namespace
