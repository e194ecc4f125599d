// Option keys: made from kind-0 key records, their option definitions and listed slots, their
// value through the slot order, and their set-up code from the driver state.
#include "KeyOptRecords.h"

#include "driver/framework/KVCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using keytest::OptionRecord;
using keytest::Record;
using keytest::TestState;

TEST(KeyOptSetting, MakerTakesKindZeroRecordsOnly) {
    const Record option = OptionRecord(7, 9, {{9, -1, -1, -1}});
    std::unique_ptr<CKeyOptSetting> key(CKeyOptSetting::Create(nullptr, option.data()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetKeyValue(), KeyValuePair(7, 9));

    const Record noDefault = OptionRecord(7, -1, {});
    key.reset(CKeyOptSetting::Create(nullptr, noDefault.data()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetOptionID(), SoupSlotID(-1));

    EXPECT_EQ(CKeyOptSetting::Create(nullptr, nullptr), nullptr);
    for (SHORT kind : {1, 3, 5, 6, -1}) {
        Record other = option;
        PPDParser::KeyRecord::Kind::Put(other.data(), kind);
        EXPECT_EQ(CKeyOptSetting::Create(nullptr, other.data()), nullptr) << kind;
        std::vector<COptData> options;
        std::vector<SoupSlotID> slots;
        EXPECT_EQ(key->LoadOptionDefinitions(other.data(), &options), 0) << kind;
        EXPECT_EQ(key->LoadOptionList(other.data(), &slots), 0) << kind;
        EXPECT_TRUE(options.empty() && slots.empty());
    }
}

TEST(KeyOptSetting, LoadsOneDefinitionPerOptionInRecordOrder) {
    // Entries {option, translation, invocation, flag text}.
    const Record record = OptionRecord(20, 21, {{21, 31, 41, 51},
                                                {-1, 32, 42, 52},   // no option: passed over
                                                {22, -1, 43, -1},   // falls back to option / invocation
                                                {21, 33, 44, 54},   // repeated option: dropped
                                                {23, 34, -1, -1}},
                                       {60, -1, 61});
    const CKeyOptSetting key(20, 21);
    std::vector<COptData> options;
    ASSERT_EQ(key.LoadOptionDefinitions(record.data(), &options), 1);
    struct Expected {
        int option, translation, invocation, flagText;
    };
    const Expected expected[] = {{21, 31, 41, 51}, {22, 22, 43, 43}, {23, 34, -1, -1}};
    ASSERT_EQ(options.size(), std::size(expected));
    for (size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(i);
        const COptData& o = options[i];
        ASSERT_NE(dynamic_cast<CKeyOptSetting*>(o.Get()), nullptr);
        EXPECT_EQ(o.Get()->GetKeyValue(), KeyValuePair(20, expected[i].option));
        EXPECT_EQ(o.GetTranslation(), SoupSlotID(expected[i].translation));
        EXPECT_EQ(o.GetInvocation(), SoupSlotID(expected[i].invocation));
        EXPECT_EQ(o.GetFlagText(), SoupSlotID(expected[i].flagText));
        EXPECT_EQ(o.GetExclusion(), 0);
    }
    // Appending keeps what the list held.
    ASSERT_EQ(key.LoadOptionDefinitions(record.data(), &options), 1);
    EXPECT_EQ(options.size(), 2 * std::size(expected));

    std::vector<SoupSlotID> slots{SoupSlotID(5)};
    ASSERT_EQ(key.LoadOptionList(record.data(), &slots), 1);
    EXPECT_EQ(slots, (std::vector<SoupSlotID>{5, 60, -1, 61}));
}

// A flags statement read as an option key gives each listed keyword its flag list through the
// invocation, which the flag questions then read.
TEST(KeyOptSetting, FlagsStatementOptionsListTheirFlagsThroughTheInvocation) {
    TestState t;
    const SHORT flagsKey = SHORT(t.WellKnown(5079).Value());  // "*PPXFlags"
    const SHORT scale = t.Slot(u"*NXScale");
    const Record record = OptionRecord(flagsKey, -1, {{scale, -1, t.Slot(u"UTF8|NoMin"), -1}});
    std::vector<COptData> options;
    ASSERT_EQ(CKeyOptSetting().LoadOptionDefinitions(record.data(), &options), 1);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_TRUE(options[0].HasFlag(&t.soup, t.WellKnown(5077)));   // "NoMin"
    EXPECT_TRUE(options[0].HasFlag(&t.soup, t.WellKnown(5134)));   // "UTF8"
    EXPECT_FALSE(options[0].HasFlag(&t.soup, t.WellKnown(5080)));  // "NoSetupTxt"
}

TEST(KeyOptSetting, ValueThroughTheSlotOrder) {
    TestState t;
    t.DefineOption(u"*Duplex", u"None", u"<</Duplex false>>setpagedevice");
    t.DefineOption(u"*Duplex", u"DuplexNoTumble", u"<</Duplex true>>setpagedevice");
    const SoupSlotID duplex = t.Slot(u"*Duplex");
    const SoupSlotID none = t.Slot(u"None");
    std::unique_ptr<CKeySetting> key(new CKeyOptSetting(duplex, none));

    // Copy and compare.
    std::unique_ptr<CKeySetting> copy(key->Clone());
    ASSERT_NE(dynamic_cast<CKeyOptSetting*>(copy.get()), nullptr);
    EXPECT_TRUE(*copy == *key);
    const CKeyOldSetting plain(duplex, none);
    EXPECT_FALSE(key->IsEqual(&plain));
    EXPECT_FALSE(key->IsEqual(nullptr));

    // Text: "*Duplex", NUL, "None", NUL, NUL.
    ASSERT_EQ(key->GetText(&t.soup, nullptr, 0), 14u);
    WCHAR text[14];
    ASSERT_EQ(key->GetText(&t.soup, text, 14), 14u);
    EXPECT_EQ(std::u16string(text, 14), std::u16string(u"*Duplex\0None\0\0", 14));

    // A text sets the value only when it names one of the key's options.
    EXPECT_EQ(copy->SetText(&t.soup, t.state.GetKeyDefinitions(), nullptr, u"DuplexNoTumble"), 1);
    EXPECT_EQ(copy->GetOptionID(), t.Slot(u"DuplexNoTumble"));
    EXPECT_TRUE(*copy != *key);
    EXPECT_EQ(copy->SetText(&t.soup, t.state.GetKeyDefinitions(), nullptr, u"Sideways"), 0);
    EXPECT_EQ(copy->GetOptionID(), t.Slot(u"DuplexNoTumble"));

    // Blob: 4 bytes, the option slot.
    BYTE blob[4] = {};
    ASSERT_EQ(copy->GetData(nullptr, blob, sizeof blob), 4u);
    ASSERT_EQ(key->SetData(nullptr, blob, sizeof blob), 4u);
    EXPECT_TRUE(*copy == *key);
    EXPECT_EQ(key->SetData(nullptr, blob, 3), 0u);
}

TEST(KeyOptSetting, SetupCodeIsTheSelectedOptionsInvocation) {
    TestState t;
    t.DefineOption(u"*PageSize", u"A4", u"<</PageSize[595 842]>>setpagedevice");
    t.DefineOption(u"*PageSize", u"Note", u"(r\u00E9sum\u00E9) pop");
    t.DefineOption(u"*PageSize", u"Empty", u"");
    const SoupSlotID pageSize = t.Slot(u"*PageSize");
    const std::string a4 = "<</PageSize[595 842]>>setpagedevice";

    const CKeyOptSetting key(pageSize, t.Slot(u"A4"));
    EXPECT_EQ(std::u16string(key.GetInvocation(&t.state)), u"<</PageSize[595 842]>>setpagedevice");
    ASSERT_EQ(key.GetSetupCodeW(&t.state, nullptr, 0), a4.size() + 1);
    ASSERT_EQ(key.GetSetupCodeA(&t.state, nullptr, 0), a4.size() + 1);
    std::vector<WCHAR> wide(a4.size() + 1);
    EXPECT_EQ(key.GetSetupCodeW(&t.state, wide.data(), DWORD(wide.size())), a4.size() + 1);
    EXPECT_EQ(std::u16string(wide.data()), u"<</PageSize[595 842]>>setpagedevice");
    std::vector<char> narrow(a4.size() + 1);
    EXPECT_EQ(key.GetSetupCodeA(&t.state, narrow.data(), DWORD(narrow.size())), a4.size() + 1);
    EXPECT_EQ(std::string(narrow.data()), a4);

    // Too small a buffer: 0 and the buffer is left alone.
    std::vector<char> small(a4.size(), '#');
    EXPECT_EQ(key.GetSetupCodeA(&t.state, small.data(), DWORD(small.size())), 0u);
    EXPECT_EQ(small[0], '#');
    std::vector<WCHAR> smallWide(a4.size(), u'#');
    EXPECT_EQ(key.GetSetupCodeW(&t.state, smallWide.data(), DWORD(smallWide.size())), 0u);
    EXPECT_EQ(smallWide[0], u'#');

    // The narrow form is in the PPD's code page; its need counts bytes.
    const CKeyOptSetting note(pageSize, t.Slot(u"Note"));
    for (const auto& [codePage, bytes] : {std::pair<UINT, std::string>{1252, "(r\xE9sum\xE9) pop"},
                                          std::pair<UINT, std::string>{65001, "(r\xC3\xA9sum\xC3\xA9) pop"}}) {
        t.state.SetCodePage(codePage);
        char out[32] = {};
        EXPECT_EQ(note.GetSetupCodeA(&t.state, out, sizeof out), bytes.size() + 1) << codePage;
        EXPECT_EQ(std::string(out), bytes) << codePage;
    }

    // Nothing to write: an empty invocation, no selection, an undefined option, no state.
    char out[64];
    WCHAR wout[64];
    const CKeyOptSetting silent[] = {CKeyOptSetting(pageSize, t.Slot(u"Empty")), CKeyOptSetting(pageSize, -1),
                                     CKeyOptSetting(pageSize, t.Slot(u"Letter"))};
    for (const CKeyOptSetting& k : silent) {
        EXPECT_EQ(k.GetSetupCodeA(&t.state, out, sizeof out), 0u);
        EXPECT_EQ(k.GetSetupCodeW(&t.state, wout, 64), 0u);
    }
    EXPECT_EQ(key.GetInvocation(nullptr), nullptr);
    EXPECT_EQ(key.GetSetupCodeA(nullptr, out, sizeof out), 0u);
    EXPECT_EQ(key.GetSetupCodeW(nullptr, nullptr, 0), 0u);
    CDrvState invalid;
    EXPECT_EQ(key.GetSetupCodeW(&invalid, wout, 64), 0u);

    // An option key writes set-up code only.
    EXPECT_EQ(key.GetCommentW(&t.state, wout, 64), 0u);
    EXPECT_EQ(key.GetCommentA(&t.state, out, sizeof out), 0u);
    EXPECT_EQ(key.GetPageSetupCode(&t.state, wout, 64), 0u);
    EXPECT_EQ(key.GetShowPageCode(&t.state, wout, 64, 1), 0u);
}

// The fixture PPD's option keys, loaded through their key tables the way the settings model
// loads them, give their default and the invocation of each option.
TEST(KeyOptSetting, FixturePpdKeysGiveTheirInvocations) {
    TestState t;
    ASSERT_EQ(keytest::LoadState(t, keytest::WideText(PPD_FIXTURE_MODEL_DIR "/fixture.ppd")), 1);
    const auto* pageSize = dynamic_cast<CKeyOptSetting*>(t.state.GetDefaults()->Find(t.Slot(u"*PageSize")));
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->GetOptionID(), t.Slot(u"Letter"));
    char out[128];
    ASSERT_GT(pageSize->GetSetupCodeA(&t.state, out, sizeof out), 0u);
    EXPECT_STREQ(out, "<</PageSize[612 792]>>setpagedevice");

    std::unique_ptr<CKeySetting> a4(pageSize->Clone());
    ASSERT_EQ(a4->SetText(&t.soup, t.state.GetKeyDefinitions(), nullptr, u"A4"), 1);
    ASSERT_GT(static_cast<CKeyOptSetting*>(a4.get())->GetSetupCodeA(&t.state, out, sizeof out), 0u);
    const std::string code(out);
    EXPECT_EQ(code.rfind("<</PageSize[595 842]>>", 0), 0u) << code;
    EXPECT_TRUE(code.ends_with("setpagedevice")) << code;

    // A default that names no option of its key ("1200dpi") still selects it, with no code.
    const auto* resolution = dynamic_cast<CKeyOptSetting*>(t.state.GetDefaults()->Find(t.Slot(u"*Resolution")));
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->GetOptionID(), t.Slot(u"1200dpi"));
    EXPECT_EQ(resolution->GetSetupCodeA(&t.state, out, sizeof out), 0u);
}

}  // namespace
