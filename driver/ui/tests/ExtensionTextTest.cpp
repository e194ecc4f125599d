// The driver's ".UI" module: the PPD extension text that every printer's model reads.
#include "driver/framework/DrvState.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/KeyUtility.h"
#include "driver/framework/Soup.h"
#include "ModelUtil.h"
#include "UiFixture.h"
#include "UiTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Builds the model of a test PPD and checks that the keys from the driver's extension text arrive
// in it with the right options, defaults, flags and blob membership. Names are looked up in the
// model's soup, which turns a keyword into the id that the defaults and key orders are indexed by.
// The test goes from single keys to the state that carries the flags and ends with the key orders,
// so it fails early if the extension text was not read at all.
TEST(ExtensionText, DefinesTheDriversOwnKeys) {
    const uitest::PpdFolder folder;
    uitest::HeldModel model(folder.Ppd());
    ASSERT_NE(model.Get(), nullptr);
    CBaseSoup* soup = model->GetSoup();
    KeyDefinitions* definitions = model->GetKeyDefinitions();
    KVCache* defaults = model->GetDefaults();
    ASSERT_TRUE(soup && definitions && defaults) << uitest::Narrow(model->LastBuildError().text);
    const CKeyOptionUtility options(definitions, soup);

    // Describes an expected key; the order of "options" counts, because the found list is compared
    // as a whole.
    struct OptionKey {
        const char16_t* keyword;
        std::vector<const char16_t*> options;
        const char16_t* defaultOption;
    };
    const OptionKey keys[] = {
        {u"*NOXExtOverrides", {u"Opt1", u"Opt2"}, u"Opt1"},
        {u"*%OutputFormat", {u"Speed", u"Portability", u"EPS", u"Archive"}, u"Speed"},
        {u"*!dmOrientation", {u"Portrait", u"Landscape"}, u"Portrait"},
        {u"*!dmTTOption", {u"DMTT_BITMAP", u"DMTT_DOWNLOAD", u"DMTT_DOWNLOAD_OUTLINE", u"DMTT_SUBDEV"}, u"DMTT_DOWNLOAD"},
        {u"*NXOrientation", {u"Portrait", u"Landscape", u"RotatedLandscape"}, u"Portrait"},
    };
    for (const OptionKey& key : keys) {
        const std::string name = uitest::Narrow(key.keyword);
        // A null list means that the key is unknown to the model, which is reported before its
        // options are read.
        const std::vector<COptData>* list = options.FindKey(key.keyword);
        ASSERT_NE(list, nullptr) << name;
        std::vector<std::u16string> found;
        for (const COptData& option : *list)
            found.push_back(soup->GetString(option.GetOption()));
        EXPECT_EQ(found, std::vector<std::u16string>(key.options.begin(), key.options.end())) << name;
        // The cast gives null both when there is no default and when the default is of another
        // kind than an option setting.
        const auto* setting = dynamic_cast<const CKeyOptSetting*>(defaults->Find(soup->Find(key.keyword)));
        ASSERT_NE(setting, nullptr) << name;
        EXPECT_EQ(std::u16string(soup->GetString(setting->GetOptionID())), key.defaultOption) << name;
    }
    // With the process id put in for %X, this text gives the name of the shared buffer that the
    // child program in OverridesTest.cpp creates, so the two must change together.
    EXPECT_EQ(std::u16string(options.GetOptionInvocation(u"*NOXExtOverrides", u"Opt1")),
              u"{32DF2FD9-2703-489d-89F4-A6C91A691815}+{%X}");
    EXPECT_EQ(std::u16string(options.GetOptionInvocation(u"*NOXExtOverrides", u"Opt2")),
              u"{32DF2FD9-2703-489d-89F4-A6C91A691815}");
    const auto* copies = dynamic_cast<const CKeyRangeSetting*>(defaults->Find(soup->Find(u"*num copies")));
    ASSERT_NE(copies, nullptr);
    // The number of copies is a range setting without a unit, so its default is read as a plain
    // number and not as an option.
    EXPECT_DOUBLE_EQ(copies->GetValueInUnit(RangeUnitTable::kNoUnits), 1.0);
    // The well-known ids that the states use name these keys.
    EXPECT_EQ(soup->GetWellKnown(5078, TRUE), soup->Find(u"*NOXFlags"));
    EXPECT_EQ(soup->GetWellKnown(5015, TRUE), soup->Find(u"*!dmTTOption"));
    EXPECT_EQ(soup->GetWellKnown(5031, TRUE), soup->Find(u"EPS"));

    // The flags key lists the keys that write no PostScript of their own.
    CDrvState state(model.Get());
    // Done before the lookups below, which read the flags key through this state.
    ASSERT_TRUE(state.AddFlagsKeyOptions());
    const CNOXOptionUtility util(&state);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*NOXExtOverrides", u"NoSetupTxt"), 1);
    EXPECT_EQ(util.HasFlag(u"*NOXFlags", u"*NXOrientation", u"NoSetupTxt"), 1);

    // The private devmode carries the driver's own settings.
    std::vector<SoupSlotID> devmodeKeys;
    // Order 5 lists the keys of the private devmode, and order 3, further down, the features left
    // to the core driver.
    ASSERT_TRUE(model->GetKeyOrder(5, &devmodeKeys));
    for (const char16_t* keyword : {u"*NOXExtOverrides", u"*NXOrientation", u"*num copies"})
        EXPECT_NE(std::find(devmodeKeys.begin(), devmodeKeys.end(), soup->Find(keyword)), devmodeKeys.end())
            << uitest::Narrow(keyword);
    // The core driver's features are the PPD's own.
    std::vector<SoupSlotID> coreKeys;
    ASSERT_TRUE(model->GetKeyOrder(3, &coreKeys));
    EXPECT_EQ(std::find(coreKeys.begin(), coreKeys.end(), soup->Find(u"*NOXExtOverrides")), coreKeys.end());
    // A key of the PPD itself must be present, or the absence checked above would also hold for an
    // empty list.
    EXPECT_NE(std::find(coreKeys.begin(), coreKeys.end(), soup->Find(u"*PageSize")), coreKeys.end());
    // Records the blob size in the test report without checking it, since it varies with the PPD
    // and the extension text.
    RecordProperty("devmode_blob_bytes", int(model->GetBufferSize(kCfgBlobDevmode)));
    std::printf("devmode blob %u bytes\n", unsigned(model->GetBufferSize(kCfgBlobDevmode)));
}

}  // namespace
