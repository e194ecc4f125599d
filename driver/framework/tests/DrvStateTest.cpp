// The driver state as the setting keys see it, the utilities made over it, and the OEM manager.
#include "driver/framework/DrvState.h"
#include "KeyCoreTestUtil.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/OptionUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Checks how a driver state and the utilities built over it behave as its parts are filled,
// replaced or emptied. Each test starts with a state bound to the fixture's soup, fills its option
// lists, definitions or settings by hand, and reads the result back from the state or through a
// utility. The soup decides validity: without it the state, and a utility made over it, report
// themselves invalid.
class DrvStateTest : public keytest::KeyFixture {
protected:
    void SetUp() override { state.SetSoup(&soup); }

    // Fills the key option lists as the settings model does for the flags key "*NOXFlags": its
    // data and its listed texts, each a keyword, a separator and a flag list.
    SoupSlotID ListFlags(std::initializer_list<const char16_t*> texts) {
        const SoupSlotID flagsKey = S(u"*NOXFlags");
        // The "Flags" text given here is the translation that the key must carry over into the
        // definitions once AddFlagsKeyOptions has run.
        state.GetKeyOptionLists()->SetKeyData(flagsKey, CKeyData(flagsKey, S(u"Flags"), -1));
        for (const char16_t* text : texts)
            state.GetKeyOptionLists()->AddOption(flagsKey, S(text));
        return flagsKey;
    }

    CDrvState state;
};

TEST_F(DrvStateTest, StateIsValidWhileItHasASoup) {
    CDrvState empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetSoup(), nullptr);
    EXPECT_EQ(empty.GetCodePage(), UINT(CP_THREAD_ACP));

    EXPECT_TRUE(state.IsValid());
    const CKeyOptSetting duplex(S(u"*Duplex"), S(u"None"));
    state.GetDefaults()->Set(&duplex);
    state.GetCurrent()->Set(&duplex);
    // Both setting sets hold an entry at this point, so the emptiness checks below show that Clear
    // removed them; it also detaches the soup, which makes the state invalid.
    state.Clear();
    EXPECT_FALSE(state.IsValid());
    EXPECT_TRUE(state.GetDefaults()->IsEmpty());
    EXPECT_TRUE(state.GetCurrent()->IsEmpty());
}

TEST_F(DrvStateTest, FlagsKeyGetsOneOptionPerListedKeyword) {
    // Two different separators, a colon and a space, must both split keyword from flags. "*Alone"
    // has no flag list and yields no option, so three texts give two options.
    const SoupSlotID flagsKey = ListFlags({u"*Duplex:NoSetupTxt", u"*SecureNote SecPrint|Encrypt", u"*Alone"});
    ASSERT_TRUE(state.AddFlagsKeyOptions());
    ASSERT_NE(state.GetKeyDefinitions()->FindKey(flagsKey), nullptr);
    EXPECT_EQ(state.GetKeyDefinitions()->FindKey(flagsKey)->GetTranslation(), S(u"Flags"));
    ASSERT_NE(state.GetKeyDefinitions()->Find(flagsKey), nullptr);
    EXPECT_EQ(state.GetKeyDefinitions()->Find(flagsKey)->size(), 2u);

    const CNOXOptionUtility util(&state);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*Duplex", u"NoSetupTxt"), 1);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*SecureNote", u"Encrypt"), 1);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*SecureNote", u"NoSetupTxt"), 0);
    // A keyword without an option answers 0, just like a listed keyword that lacks the flag.
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*Alone", u"NoSetupTxt"), 0);
}

TEST_F(DrvStateTest, FlagsKeyNeedsItsListAndASoup) {
    EXPECT_FALSE(state.AddFlagsKeyOptions());  // nothing listed

    const SoupSlotID flagsKey = S(u"*NOXFlags");
    state.GetKeyOptionLists()->SetKeyData(flagsKey, CKeyData(flagsKey, -1, -1));
    EXPECT_FALSE(state.AddFlagsKeyOptions());  // data without a list

    // The list is complete now, so the null soup is the one remaining cause of failure.
    ListFlags({u"*Duplex:UTF8"});
    state.SetSoup(nullptr);
    EXPECT_FALSE(state.AddFlagsKeyOptions());
    EXPECT_TRUE(state.GetKeyDefinitions()->IsEmpty());
}

TEST_F(DrvStateTest, SettingsUtilityReadsTheDefaults) {
    const CKeyOptSetting byDefault(S(u"*Duplex"), S(u"None"));
    const CKeyOptSetting current(S(u"*Duplex"), S(u"DuplexNoTumble"));
    // Set only among the current settings, so the null lookup below proves that the utility does
    // not fall back to them.
    const CKeyOptSetting onlyCurrent(S(u"*InputSlot"), S(u"Tray2"));
    state.GetDefaults()->Set(&byDefault);
    state.GetCurrent()->Set(&current);
    state.GetCurrent()->Set(&onlyCurrent);

    const CKeySettingsUtility util(&state);
    ASSERT_TRUE(util.IsValid());
    EXPECT_EQ(util.GetSelectedOption(u"*Duplex"), S(u"None"));
    EXPECT_EQ(util.FindSetting(u"*InputSlot"), nullptr);

    CDrvState withoutSoup;
    EXPECT_FALSE(CKeySettingsUtility(&withoutSoup).IsValid());
    EXPECT_FALSE(CKeySettingsUtility(nullptr).IsValid());
}

TEST_F(DrvStateTest, OptionUtilityOverTheStateRemembersIt) {
    Define(u"*Duplex", {u"None"});
    // Define fills the fixture's own definitions, so key data and options are copied into the
    // state, where the utility looks.
    state.GetKeyDefinitions()->SetKeyData(S(u"*Duplex"), *definitions.FindKey(S(u"*Duplex")));
    state.GetKeyDefinitions()->AddOptions(S(u"*Duplex"), *definitions.Find(S(u"*Duplex")));

    const CNOXOptionUtility util(&state);
    EXPECT_TRUE(util.IsValid());
    EXPECT_EQ(util.GetDrvState(), &state);
    EXPECT_EQ(util.GetKeyDefinitions(), state.GetKeyDefinitions());
    EXPECT_EQ(std::u16string(util.GetOptionInvocation(u"*Duplex", u"None")), u"I:None");

    CDrvState withoutSoup;
    const CNOXOptionUtility invalid(&withoutSoup);
    EXPECT_FALSE(invalid.IsValid());
    // An invalid utility still remembers its state, but its lookups return null.
    EXPECT_EQ(invalid.GetDrvState(), &withoutSoup);
    EXPECT_EQ(invalid.FindKey(u"*Duplex"), nullptr);
    EXPECT_FALSE(CNOXOptionUtility(nullptr).IsValid());
}

}  // namespace
