// Checking changes against the PPD's constraints: proposals, the user's answer and the refusal.
#include "ValidationUtility.h"
#include "driver/framework/Soup.h"
#include "ModelUtil.h"
#include "UiFixture.h"
#include "UiTestUtil.h"
#include "ValidationBoxes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(state.IsValid());
        state.GetCurrent()->Assign(state.GetDefaults());
        constraints = model->GetConstraintTree(kCfgConstraintsPageSize);
        ASSERT_NE(constraints, nullptr);
    }

    SoupSlotID Slot(const char16_t* text) { return state.GetSoup()->Find(text); }
    void Select(KVCache* cache, const char16_t* keyword, const char16_t* option) {
        const CKeySettingsUtility utility(&state);
        std::unique_ptr<CKeySetting> clone(utility.CloneWithOption(Slot(keyword), Slot(option)));
        ASSERT_TRUE(clone) << uitest::Narrow(keyword) << " " << uitest::Narrow(option);
        cache->Set(clone.get());
    }
    std::u16string Selected(const KVCache* cache, const char16_t* keyword) {
        const CKeySetting* setting = cache->Find(Slot(keyword));
        return setting ? state.GetSoup()->GetString(setting->GetOptionID()) : u"(none)";
    }
    CValidationUtility Utility() {
        return CValidationUtility(&state, state.GetKeyDefinitions(), constraints, nullptr);
    }

    uitest::PpdFolder folder;
    uitest::HeldModel model{folder.Ppd()};
    CDrvState state{model.Get()};
    AssociationTree* constraints = nullptr;
};

TEST_F(ValidationTest, AcceptedChangeIsMergedWithoutAMessage) {
    uitest::ScriptedBoxes boxes(folder.Folder(), {});
    KVCache changes;
    Select(&changes, u"*MediaType", u"Labels");
    KVCache result;
    Utility().Validate(&result, &changes, nullptr);
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Labels");
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ValidationTest, ProposalsAskTheUser) {
    const std::u16string expected =
        u"In order to make sure the Driver layout configuration behaves correctly when you print,\nthe following "
        u"changes are needed:\n\nTwo-Sided needs to be changed from \"Long Edge\" to \"Off\" .\n\nClick on OK to "
        u"accept these changes.\nClicking on Cancel will restore your previous settings\n";
    for (const int answer : {IDOK, IDCANCEL}) {
        state.GetCurrent()->Assign(state.GetDefaults());
        Select(state.GetCurrent(), u"*Duplex", u"DuplexNoTumble");
        uitest::ScriptedBoxes boxes(folder.Folder(), {answer});
        KVCache changes;
        Select(&changes, u"*MediaType", u"Labels");
        KVCache result;
        Utility().Validate(&result, &changes, nullptr);
        EXPECT_EQ(Selected(&result, u"*Duplex"), u"None");
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, expected);
        EXPECT_EQ(boxes.Shown()[0].title, u"Before you continue...");
        EXPECT_EQ(boxes.Shown()[0].type, UINT(MB_OKCANCEL));
        if (answer == IDOK) {
            EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Labels");
            EXPECT_EQ(Selected(state.GetCurrent(), u"*Duplex"), u"None");
        } else {
            EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Plain");
            EXPECT_EQ(Selected(state.GetCurrent(), u"*Duplex"), u"DuplexNoTumble");
        }
    }
}

TEST_F(ValidationTest, OneBlockerGivesTheOneSentenceRefusal) {
    uitest::ScriptedBoxes boxes(folder.Folder(), {IDOK});
    KVCache changes;
    Select(&changes, u"*NXTrayAlert", u"On");
    Select(&changes, u"*MediaType", u"Transparency");
    KVCache result;
    Utility().Validate(&result, &changes, nullptr);
    ASSERT_EQ(result.Size(), 1u);
    EXPECT_EQ(Selected(&result, u"*MediaType"), u"Plain");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              u"Unfortunately this selection can't be made right now.\nThis is because Media Type is set to : "
              u"\"Plain\", and cannot be changed here.\nIt's likely that Media Type is an accessory that has not been "
              u"installed.");
    EXPECT_EQ(boxes.Shown()[0].title, u"Sorry, this selection can't be made.");
    EXPECT_EQ(boxes.Shown()[0].type, UINT(MB_OK));
    EXPECT_EQ(Selected(state.GetCurrent(), u"*NXTrayAlert"), u"Off");  // nothing merged
    EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Plain");
}

TEST_F(ValidationTest, TwoBlockersGiveOneLineEach) {
    uitest::ScriptedBoxes boxes(folder.Folder(), {IDOK});
    KVCache changes;
    Select(&changes, u"*MediaType", u"Transparency");
    Select(&changes, u"*InputSlot", u"Tray2");
    KVCache result;
    Utility().Validate(&result, &changes, nullptr);
    ASSERT_EQ(result.Size(), 2u);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const std::u16string media = u"Media Type is currently set to Plain ";
    const std::u16string slot = u"Paper Source is currently set to Tray 1 ";
    const bool mediaFirst = Slot(u"*MediaType") < Slot(u"*InputSlot");
    const std::u16string expected = u"Unfortunately this selection can't be made right now.\nThis is because :\n" +
                                    (mediaFirst ? media : slot) + u",\n" + (mediaFirst ? slot : media) +
                                    u".\nThese settings cannot be currently changed.";
    EXPECT_EQ(boxes.Shown()[0].text, expected);
    EXPECT_EQ(Selected(state.GetCurrent(), u"*InputSlot"), u"Tray1");
}

TEST_F(ValidationTest, WithoutConstraintsOrDefinitions) {
    uitest::ScriptedBoxes boxes(folder.Folder(), {});
    KVCache changes;
    Select(&changes, u"*MediaType", u"Transparency");
    Select(&changes, u"*InputSlot", u"Tray2");
    KVCache result;
    CValidationUtility(&state, state.GetKeyDefinitions(), nullptr, nullptr).Validate(&result, &changes, nullptr);
    EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Transparency");
    EXPECT_TRUE(result.IsEmpty());
    state.GetCurrent()->Assign(state.GetDefaults());
    CValidationUtility(&state, nullptr, constraints, nullptr).Validate(&result, &changes, nullptr);
    EXPECT_EQ(Selected(state.GetCurrent(), u"*MediaType"), u"Plain");
    CValidationUtility(nullptr, nullptr, nullptr, nullptr).Validate(&result, &changes, nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(ValidationTest, TranslatedMessagesKeepTheConversions) {
    const HMODULE module = LoadLibraryW(uitest::PluginPath().c_str());
    ASSERT_NE(module, nullptr);
    const WORD languages[] = {1031, 1033, 1036, 1040, 1041, 1043, 1046, 2052, 3082};
    for (const WORD language : languages) {
        for (UINT id = 7; id <= 10; ++id) {
            WCHAR buffer[1024] = {};
            const int length = LoadStringW(module, id, buffer, 1024);
            ASSERT_GT(length, 0) << language << " " << id;
        }
        KVCache proposals;
        Select(state.GetCurrent(), u"*Duplex", u"DuplexNoTumble");
        Select(&proposals, u"*Duplex", u"None");
        const std::u16string text =
            CValidationUtility(&state, state.GetKeyDefinitions(), constraints, module, language)
                .ConfirmationText(&proposals);
        EXPECT_NE(text.find(u"Driver"), std::u16string::npos) << language;
        EXPECT_NE(text.find(u"Two-Sided"), std::u16string::npos) << language;
        EXPECT_NE(text.find(u"\"Long Edge\""), std::u16string::npos) << language;
        EXPECT_NE(text.find(u"\"Off\""), std::u16string::npos) << language;
        if (language != 1033) {
            EXPECT_EQ(text.find(u"Click on OK"), std::u16string::npos) << language;
        }
    }
    FreeLibrary(module);
}

}  // namespace
