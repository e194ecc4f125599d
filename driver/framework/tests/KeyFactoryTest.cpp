// The key factory: which class each key record becomes.
#include "KeyFactory.h"
#include "KeyNoteSetting.h"
#include "KeyOptRecords.h"
#include "KeySoupSetting.h"
#include "KeyWatermarkStr.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"
#include "driver/framework/Soup.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using keytest::Record;

// A record of the given kind, laid out as the key tables write that kind, for the keyword slot.
Record RecordOfKind(SHORT kind, SHORT key) {
    switch (kind) {
    case 0:
        return keytest::OptionRecord(key, -1, {});
    case 1:
    case 2:
        return keytest::RangeRecord(kind, key, -1, 1, 10, 5);
    case 3:
        return keytest::NoteRecord(key, -1, -1, -1, 32);
    case 4:
        return keytest::SoupRecord(key, 2);
    default: {
        // Mixed media, and kinds that make no key.
        Record record = keytest::MixedMediaRecord(key, 2, 2);
        PPDParser::KeyRecord::Kind::Put(record.data(), kind);
        return record;
    }
    }
}

std::string ClassOf(const CKeySetting* key) {
    return key ? typeid(*key).name() : "no key";
}

template <class T>
std::string Class() {
    return typeid(T).name();
}

TEST(KeyFactory, MakesTheClassOfEachKeywordAndKind) {
    struct Case {
        const char16_t* keyword;  // null: a keyword of no special meaning
        SHORT kind;
        std::string expected;
    };
    const std::string none = "no key";
    const Case cases[] = {
        // By record kind.
        {nullptr, 0, Class<CKeyOptSetting>()},
        {nullptr, 1, Class<CKeyRangeSetting>()},
        {nullptr, 2, Class<CKeyRangeSetting>()},
        {nullptr, 3, Class<CKeyNoteSetting>()},
        {nullptr, 4, Class<CKeySoupSetting>()},
        {nullptr, 5, Class<CKeyMMediaSetting>()},
        {nullptr, 6, none},
        {nullptr, 7, none},
        {nullptr, -1, none},
        {nullptr, 0x7FFF, none},
        // By keyword, when the record is of the kind the class needs.
        {u"*CustomPrintSize", 3, Class<CKeyCustPrintSz>()},
        {u"*~NXSimulation", 3, Class<CKeyHuelineBiDi>()},
        {u"*~NXRGBOverride", 3, Class<CKeyHuelineBiDi>()},
        {u"*~NXColorRendDict", 3, Class<CKeyHuelineBiDi>()},
        {u"*~NXOutProfile", 3, Class<CKeyHuelineBiDi>()},
        {u"*NXScale", 1, Class<CKeyScaleRange>()},
        {u"*NXScale", 2, Class<CKeyScaleRange>()},
        {u"*NX_NUMCOPIES", 1, Class<CKeyCopiesRange>()},
        {u"*NX_WatermarkStr", 3, Class<CKeyWatermarkStr>()},
        {u"*NXUserAuthPwd", 3, Class<CKeyPasswordStr>()},
        {u"*NXUserAuthName", 3, Class<CKeyPasswordStr>()},
        // A special keyword never falls back to the maker of its record's kind.
        {u"*NX_NUMCOPIES", 0, none},
        {u"*NXScale", 3, none},
        {u"*NX_WatermarkStr", 0, none},
        {u"*NXUserAuthName", 1, none},
        {u"*CustomPrintSize", 4, none},
        {u"*~NXOutProfile", 5, none},
        // A keyword of the well-known table that is not in the factory's table goes by kind.
        {u"*NXBookMargin", 1, Class<CKeyRangeSetting>()},
    };
    for (const Case& c : cases) {
        CStrSoupTmplt<LessSensitive> soup;
        const SoupSlotID key = soup.FindOrAdd(c.keyword ? c.keyword : u"*Anything");
        const Record record = RecordOfKind(c.kind, SHORT(key.Value()));
        std::unique_ptr<CKeySetting> made(CreateKey(&soup, record.data()));
        const std::string label = (c.keyword ? ppdtest::Narrow(c.keyword) : std::string("*Anything")) +
                                  " kind " + std::to_string(c.kind);
        EXPECT_EQ(ClassOf(made.get()), c.expected) << label;
        if (made) {
            EXPECT_EQ(made->GetKey(), key) << label;
        }
    }
    CStrSoupTmplt<LessSensitive> soup;
    EXPECT_EQ(CreateKey(&soup, nullptr), nullptr);
}

TEST(KeyFactory, WithoutSoupGoesByKind) {
    // The special keywords cannot be recognised without the soup that names them.
    const Record range = RecordOfKind(1, 0);
    std::unique_ptr<CKeySetting> made(CreateKey(nullptr, range.data()));
    EXPECT_EQ(ClassOf(made.get()), Class<CKeyRangeSetting>());
    EXPECT_EQ(CreateKey(nullptr, RecordOfKind(6, 0).data()), nullptr);
}

TEST(KeyFactory, SpecialKeywordsAreFoundWhereverTheSoupPutsThem) {
    // The keyword's slot is whatever the soup gave it; the factory asks the soup each time.
    CStrSoupTmplt<LessSensitive> soup;
    for (int i = 0; i < 40; ++i)
        soup.FindOrAdd(u"*Filler" + std::u16string(1, char16_t(u'A' + i)));
    const SoupSlotID copies = soup.FindOrAdd(u"*NX_NUMCOPIES");
    std::unique_ptr<CKeySetting> made(CreateKey(&soup, RecordOfKind(1, SHORT(copies.Value())).data()));
    EXPECT_EQ(ClassOf(made.get()), Class<CKeyCopiesRange>());
}

// Every record of a PPD's key tables, with its extension text, becomes the class of its kind or
// keyword; the makers read the numbers the tables wrote.
TEST(KeyFactory, RecordsOfTheFixturePPD) {
    PPDParser::CPPDSettings settings;
    ASSERT_TRUE(settings.Read(keytest::WideText(PPD_FIXTURE_MODEL_DIR "/fixture.ppd").c_str()));
    ASSERT_TRUE(settings.Read(keytest::WideText(PPD_FIXTURE_DIR "/fixture-ext.ppd").c_str()));
    settings.BuildEntries(settings.Statements(), 1);
    for (int category = 0; category < PPDParser::kCategoryCount; ++category)
        settings.ExpandProxies(category);

    CStrSoupTmplt<LessSensitive> soup;
    std::map<std::u16string, std::unique_ptr<CKeySetting>> keys;
    for (int category = 0; category < PPDParser::kCategoryCount; ++category) {
        std::vector<BYTE> table(settings.WriteKeyTable(category, keytest::SoupIntern, &soup, nullptr, 0));
        settings.WriteKeyTable(category, keytest::SoupIntern, &soup, table.data(), DWORD(table.size()));
        PPDParser::CKeyTableView view;
        ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
        for (DWORD i = 0; i < view.RecordCount(); ++i) {
            const BYTE* record = view.Record(i);
            const SHORT kind = PPDParser::KeyRecord::Kind::Get(record);
            std::unique_ptr<CKeySetting> key(CreateKey(&soup, record));
            const std::u16string keyword(soup.GetString(PPDParser::KeyRecord::Name::Get(record)));
            EXPECT_EQ(key != nullptr, kind >= 0 && kind <= 5) << ppdtest::Narrow(keyword) << " kind " << kind;
            if (key)
                keys[keyword] = std::move(key);
        }
    }

    EXPECT_EQ(ClassOf(keys[u"*PageSize"].get()), Class<CKeyOptSetting>());
    EXPECT_EQ(ClassOf(keys[u"*NXScale"].get()), Class<CKeyScaleRange>());
    EXPECT_EQ(ClassOf(keys[u"*DAKTemplateName"].get()), Class<CKeyNoteSetting>());
    auto* soupKey = dynamic_cast<CKeySoupSetting*>(keys[u"*NXLocalSoup"].get());
    ASSERT_NE(soupKey, nullptr);
    EXPECT_EQ(soupKey->GetSize(), 1000u);
    EXPECT_EQ(soupKey->GetData(nullptr, nullptr, 0), 2000u);
    auto* mixed = dynamic_cast<CKeyMMediaSetting*>(keys[u"*NXMixed"].get());
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->GetRows(), 3u);
    EXPECT_EQ(mixed->GetColumns(), 7u);
    EXPECT_EQ(mixed->GetData(nullptr, nullptr, 0), 3u * 7u * 4u);
}

}  // namespace
