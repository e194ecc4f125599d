// The setting key core: the base slots of a setting, the owning holders, flag lists, the
// settings map and the key definitions.
#include "KeyCoreTestUtil.h"
#include "driver/framework/OptionUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using keytest::CountedKey;
using keytest::KeyFixture;

class KeyCoreTest : public KeyFixture {
protected:
    // The flag words of a parsed list, by their text, with their arguments.
    std::map<std::u16string, std::u16string> Named(const FlagMap& flags) {
        std::map<std::u16string, std::u16string> named;
        for (const auto& [slot, argument] : flags)
            named[Text(slot)] = argument;
        return named;
    }

    void TearDown() override { EXPECT_EQ(CountedKey::s_live, 0) << "a holder leaked or double-deleted a setting"; }
};

// ---------------------------------------------------------------------------------------------
// Blob form of the base value.

TEST_F(KeyCoreTest, BlobFormIsTheValueAsSignedLittleEndianWord) {
    struct Case {
        int32_t value;
        std::array<BYTE, 4> bytes;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {5, {5, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {-7, {0xFF, 0xFF, 0xFF, 0xFF}},  // every negative slot is stored as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const CKeyOldSetting setting(3, c.value);
        EXPECT_EQ(setting.GetData(nullptr, nullptr, 0), 4u);
        std::array<BYTE, 5> buffer{0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(setting.GetData(nullptr, buffer.data(), 4), 4u);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin()));
        EXPECT_EQ(buffer[4], 0xAA);

        CKeyOldSetting back(3, 99);
        EXPECT_EQ(back.SetData(nullptr, buffer.data(), 4), 4u);
        EXPECT_EQ(back.GetOptionID(), c.value < 0 ? -1 : c.value);
    }
}

TEST_F(KeyCoreTest, BlobFormTooSmallIsNeitherWrittenNorRead) {
    const CKeyOldSetting setting(3, 5);
    std::array<BYTE, 3> small{1, 2, 3};
    EXPECT_EQ(setting.GetData(nullptr, small.data(), 3), 4u);
    EXPECT_EQ(small, (std::array<BYTE, 3>{1, 2, 3}));

    CKeyOldSetting target(3, 9);
    EXPECT_EQ(target.SetData(nullptr, small.data(), 3), 0u);
    EXPECT_EQ(target.SetData(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(target.GetOptionID(), 9);
}

// ---------------------------------------------------------------------------------------------
// Text form.

TEST_F(KeyCoreTest, TextIsKeywordAndOptionAsMultiString) {
    const CKeyOldSetting setting(S(u"*Duplex"), S(u"None"));
    // 7 + 1 + 4 + 1 + 1 characters
    const std::u16string expected(u"*Duplex\0None\0\0", 14);
    EXPECT_EQ(setting.GetText(&soup, nullptr, 0), 14u);

    std::u16string buffer(20, u'#');
    EXPECT_EQ(setting.GetText(&soup, buffer.data(), 14), 14u);
    EXPECT_EQ(buffer.substr(0, 14), expected);
    EXPECT_EQ(buffer[14], u'#');

    std::u16string tooSmall(13, u'#');
    EXPECT_EQ(setting.GetText(&soup, tooSmall.data(), 13), 14u);
    EXPECT_EQ(tooSmall, std::u16string(13, u'#'));
}

TEST_F(KeyCoreTest, TextOfMissingPartsIsEmptyAndNoKeywordGivesNothing) {
    struct Case {
        const char* name;
        SoupSlotID key;
        SoupSlotID value;
        CBaseSoup* soup;
        DWORD needed;
    };
    const SoupSlotID duplex = S(u"*Duplex");
    const SoupSlotID empty = S(u"");
    const Case cases[] = {
        {"no option selected", duplex, -1, &soup, 10},
        {"option slot beyond the soup", duplex, 5000, &soup, 10},
        {"invalid key", -1, S(u"None"), &soup, 0},
        {"empty keyword text", empty, S(u"None"), &soup, 0},
        {"no soup", duplex, S(u"None"), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CKeyOldSetting setting(c.key, c.value);
        std::u16string buffer(16, u'#');
        EXPECT_EQ(setting.GetText(c.soup, buffer.data(), 16), c.needed);
        if (c.needed == 10)
            EXPECT_EQ(buffer.substr(0, 10), std::u16string(u"*Duplex\0\0\0", 10));
        else
            EXPECT_EQ(buffer, std::u16string(16, u'#'));
    }
}

TEST_F(KeyCoreTest, SetTextAcceptsOnlyOptionsOfTheKey) {
    Define(u"*Duplex", {u"None", u"DuplexNoTumble"});
    Define(u"*InputSlot", {u"Tray2"});
    const SoupSlotID duplex = S(u"*Duplex");
    struct Case {
        const char* name;
        CBaseSoup* soup;
        KeyDefinitions* definitions;
        const char16_t* text;
        int result;
        const char16_t* selected;
    };
    const Case cases[] = {
        {"an option of the key", &soup, &definitions, u"DuplexNoTumble", 1, u"DuplexNoTumble"},
        {"an option of another key", &soup, &definitions, u"Tray2", 0, u"None"},
        {"a text unknown to the soup", &soup, &definitions, u"Sideways", 0, u"None"},
        {"letter case differs", &soup, &definitions, u"none", 0, u"None"},
        {"no soup", nullptr, &definitions, u"DuplexNoTumble", 0, u"None"},
        {"no key definitions", &soup, nullptr, u"DuplexNoTumble", 0, u"None"},
        {"no text", &soup, &definitions, nullptr, 0, u"None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyOldSetting setting(duplex, S(u"None"));
        EXPECT_EQ(setting.SetText(c.soup, c.definitions, nullptr, c.text), c.result);
        EXPECT_EQ(Text(setting.GetOptionID()), c.selected);
    }
}

// ---------------------------------------------------------------------------------------------
// Equality, copies and the defaults of the base key class.

TEST_F(KeyCoreTest, EqualityNeedsSameClassKeyAndValue) {
    const CKeyOldSetting a(4, 7);
    const CKeyOldSetting same(4, 7);
    const CKeyOldSetting otherValue(4, 8);
    const CKeyOldSetting otherKey(5, 7);
    const CountedKey otherClass(4, 7);

    EXPECT_TRUE(a.IsEqual(&same));
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a != same);
    for (const CKeySetting* other : {static_cast<const CKeySetting*>(&otherValue), static_cast<const CKeySetting*>(&otherKey),
                                     static_cast<const CKeySetting*>(&otherClass)}) {
        EXPECT_FALSE(a.IsEqual(other));
        EXPECT_FALSE(a == *other);
        EXPECT_TRUE(a != *other);
        EXPECT_FALSE(other->IsEqual(&a));
    }
    EXPECT_FALSE(a.IsEqual(nullptr));

    std::unique_ptr<CKeySetting> clone(a.Clone());
    EXPECT_EQ(typeid(*clone), typeid(CKeyOldSetting));
    EXPECT_TRUE(*clone == a);
    EXPECT_EQ(CKeyOldSetting(KeyValuePair(4, 7)).GetKeyValue(), KeyValuePair(4, 7));
    EXPECT_EQ(CKeyOldSetting().GetKeyValue(), KeyValuePair(-1, -1));
}

TEST_F(KeyCoreTest, BaseKeyClassWritesNoPostScriptAndLoadsNoOptions) {
    const CountedKey key(S(u"*Duplex"), S(u"None"));
    std::u16string wide(32, u'#');
    std::string narrow(32, '#');
    EXPECT_EQ(key.GetInvocation(nullptr), nullptr);
    EXPECT_EQ(key.GetCommentW(nullptr, wide.data(), 32), 0u);
    EXPECT_EQ(key.GetCommentA(nullptr, narrow.data(), 32), 0u);
    EXPECT_EQ(key.GetSetupCodeW(nullptr, wide.data(), 32), 0u);
    EXPECT_EQ(key.GetSetupCodeA(nullptr, narrow.data(), 32), 0u);
    EXPECT_EQ(key.GetPageSetupCode(nullptr, wide.data(), 32), 0u);
    EXPECT_EQ(key.GetShowPageCode(nullptr, wide.data(), 32, 1), 0u);
    EXPECT_EQ(wide, std::u16string(32, u'#'));
    EXPECT_EQ(narrow, std::string(32, '#'));

    const BYTE record[16] = {};
    std::vector<COptData> options;
    std::vector<SoupSlotID> slots;
    EXPECT_EQ(key.LoadOptionDefinitions(record, &options), 1);
    EXPECT_EQ(key.LoadOptionDefinitions(nullptr, &options), 0);
    EXPECT_EQ(key.LoadOptionList(record, &slots), 1);
    EXPECT_EQ(key.LoadOptionList(nullptr, &slots), 1);
    EXPECT_TRUE(options.empty());
    EXPECT_TRUE(slots.empty());
}

TEST_F(KeyCoreTest, ToNarrowUsesTheAnsiCodePage) {
    const CountedKey key(1, 2);
    EXPECT_EQ(key.ToNarrow(nullptr), nullptr);
    std::unique_ptr<char[]> narrow(key.ToNarrow(u"Caf\u00e9 \u20ac"));
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow.get(), "Caf\xe9 \x80");  // code page 1252
    std::unique_ptr<char[]> empty(key.ToNarrow(u""));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
}

// ---------------------------------------------------------------------------------------------
// Owning holders.

TEST_F(KeyCoreTest, ProxyOwnsClonesAndDeletesWhatItReplaces) {
    {
        CKeyProxy first(new CountedKey(1, 2));
        CKeyProxy copy(first);
        ASSERT_NE(copy.Get(), nullptr);
        EXPECT_NE(copy.Get(), first.Get());
        EXPECT_TRUE(*copy.Get() == *first.Get());
        EXPECT_EQ(CountedKey::s_live, 2);

        CKeyProxy other(new CountedKey(3, 4));
        other = first;
        EXPECT_EQ(CountedKey::s_live, 3);
        EXPECT_EQ(other.Get()->GetKey(), 1);

        CKeyProxy& self = other;
        other = self;
        EXPECT_EQ(CountedKey::s_live, 3);
        EXPECT_EQ(other.Get()->GetKey(), 1);

        CKeyProxy empty;
        other = empty;
        EXPECT_EQ(other.Get(), nullptr);
        EXPECT_EQ(CountedKey::s_live, 2);

        std::vector<CKeyProxy> moved;
        moved.push_back(std::move(first));
        EXPECT_EQ(first.Get(), nullptr);
        EXPECT_EQ(CountedKey::s_live, 2);
    }
    EXPECT_EQ(CountedKey::s_live, 0);
}

TEST_F(KeyCoreTest, OptionDataCopiesEverythingButItsFlagMap) {
    const SoupSlotID utf8 = S(u"UTF8");
    COptData option(new CountedKey(S(u"*Duplex"), S(u"None")), S(u"Off"), S(u"<<>>"), S(u"UTF8"), 3);
    EXPECT_TRUE(option.IsOption(S(u"None")));
    EXPECT_TRUE(option.IsNotOption(S(u"Off")));
    EXPECT_TRUE(option.HasFlag(&soup, utf8));  // builds the map

    COptData copy(option);
    EXPECT_NE(copy.Get(), option.Get());
    EXPECT_EQ(copy.GetKey(), S(u"*Duplex"));
    EXPECT_EQ(copy.GetOption(), S(u"None"));
    EXPECT_EQ(copy.GetTranslation(), S(u"Off"));
    EXPECT_EQ(copy.GetInvocation(), S(u"<<>>"));
    EXPECT_EQ(copy.GetFlagText(), S(u"UTF8"));
    EXPECT_EQ(copy.GetExclusion(), 3);
    // Without a soup only a map built earlier can answer.
    EXPECT_TRUE(option.HasFlag(nullptr, utf8));
    EXPECT_FALSE(copy.HasFlag(nullptr, utf8));
    EXPECT_TRUE(copy.HasFlag(&soup, utf8));

    COptData assigned;
    EXPECT_TRUE(assigned.IsOption(-1));  // no payload counts as no option
    EXPECT_EQ(assigned.GetTranslation(), -1);
    assigned = option;
    EXPECT_FALSE(assigned.HasFlag(nullptr, utf8));
    EXPECT_TRUE(assigned.IsOption(S(u"None")));
}

TEST_F(KeyCoreTest, FlagMapIsParsedOnceAndKeptWhateverSoupIsPassedLater) {
    CStrSoupTmplt<LessSensitive> otherSoup;
    const SoupSlotID encrypt = S(u"Encrypt");
    CKeyData data(S(u"*JobNote"), S(u"Note"), S(u"Encrypt|Member"), 0);
    EXPECT_FALSE(data.HasFlag(&soup, -1));
    EXPECT_FALSE(data.HasFlag(nullptr, encrypt));  // no map yet and nothing to parse with
    EXPECT_TRUE(data.HasFlag(&soup, encrypt));
    EXPECT_TRUE(data.HasFlag(&otherSoup, encrypt));
    EXPECT_TRUE(data.HasFlag(&soup, S(u"Member")));
    EXPECT_FALSE(data.HasFlag(&soup, S(u"UTF8")));

    data.SetFlagWord(1);
    CKeyData copy(data);
    EXPECT_EQ(copy.GetKey(), S(u"*JobNote"));
    EXPECT_EQ(copy.GetTranslation(), S(u"Note"));
    EXPECT_EQ(copy.GetFlagWord(), 1);
    EXPECT_FALSE(copy.HasFlag(nullptr, encrypt));

    CKeyData withoutList(S(u"*Duplex"), -1, -1);
    EXPECT_FALSE(withoutList.HasFlag(&soup, encrypt));
}

TEST_F(KeyCoreTest, FlagListsParseWholeOrNotAtAll) {
    using Flags = std::map<std::u16string, std::u16string>;
    struct Case {
        const char16_t* text;
        bool ok;
        Flags flags;
    };
    const Case cases[] = {
        {u"UTF8|NoSetupTxt", true, {{u"UTF8", u""}, {u"NoSetupTxt", u""}}},
        {u"UTF8 | Encrypt", true, {{u"UTF8", u""}, {u"Encrypt", u""}}},
        {u"\t UTF8\t|\tEncrypt  ", true, {{u"UTF8", u""}, {u"Encrypt", u""}}},
        {u"True", true, {{u"True", u""}}},
        {u"Encrypt\"Algo_1|UTF8", true, {{u"Encrypt", u"Algo_1"}, {u"UTF8", u""}}},
        {u"Member\"1|Member\"2", true, {{u"Member", u"2"}}},
        {u"UTF8|No Setup", false, {}},            // a space ends an item, and a word follows
        {u"UTF8 Member", false, {}},
        {u"Encrypt\"Algo_1\"", false, {}},        // a closing quote is not the end of the item
        {u"UTF8\r\n", false, {}},                 // a line end stops the name but ends no item
        {u"<</Duplex true>> setpagedevice", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        FlagMap flags{{S(u"Stale"), u""}};
        EXPECT_EQ(ParseFlagList(&soup, c.text, &flags), c.ok);
        EXPECT_EQ(Named(flags), c.flags);
    }
    FlagMap flags{{S(u"Stale"), u""}};
    EXPECT_FALSE(ParseFlagList(nullptr, u"UTF8", &flags));
    EXPECT_TRUE(flags.empty());
    EXPECT_FALSE(ParseFlagList(&soup, u"UTF8", nullptr));
}

// ---------------------------------------------------------------------------------------------
// The settings map.

TEST_F(KeyCoreTest, SettingsMapStoresClonesAndReplacesPerKey) {
    KVCache cache;
    CountedKey mine(7, 1);
    cache.Set(&mine);
    ASSERT_NE(cache.Find(7), nullptr);
    EXPECT_NE(cache.Find(7), &mine);
    mine.SetOptionID(2);
    EXPECT_EQ(cache.Find(7)->GetOptionID(), 1);  // the map holds its own copy
    EXPECT_EQ(CountedKey::s_live, 2);

    cache.Set(&mine);
    EXPECT_EQ(cache.Find(7)->GetOptionID(), 2);
    EXPECT_EQ(CountedKey::s_live, 2);  // the old clone was deleted

    CKeySetting* stored = cache.Find(7);
    cache.Set(stored);  // storing the stored setting again keeps a sound copy
    EXPECT_EQ(cache.Find(7)->GetOptionID(), 2);

    const CountedKey absent(9, 1);
    cache.Set(&absent, true);
    EXPECT_EQ(cache.Find(9), nullptr);
    cache.Set(&absent, false);
    EXPECT_NE(cache.Find(9), nullptr);

    const CountedKey invalid(-1, 1);
    cache.Set(&invalid);
    cache.Set(nullptr);
    EXPECT_EQ(cache.Size(), 2u);

    cache.Clear();
    EXPECT_TRUE(cache.IsEmpty());
    EXPECT_EQ(CountedKey::s_live, 3);  // the callers' own three
}

TEST_F(KeyCoreTest, SettingsMapKeepsAnEntryWhenACloneCannotBeMade) {
    KVCache cache;
    const keytest::UnclonableKey key(4, 1);
    cache.Set(&key);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find(4), nullptr);
    EXPECT_NE(cache.Begin(), cache.End());
}

TEST_F(KeyCoreTest, SettingsMapWalksInSignedSlotOrder) {
    KVCache cache;
    for (int32_t key : {300, 2, 70000, 5}) {
        const CKeyOldSetting setting(key, key + 1);
        cache.Set(&setting);
    }
    std::vector<int32_t> walked;
    for (auto it = cache.Begin(); it != cache.End(); ++it) {
        walked.push_back(cache.At(it)->GetKey().Value());
        EXPECT_EQ(cache.At(it)->GetOptionID(), cache.At(it)->GetKey().Value() + 1);
    }
    EXPECT_EQ(walked, (std::vector<int32_t>{2, 5, 300, 70000}));
    EXPECT_EQ(cache.At(cache.End()), nullptr);
    const CKeyOldSetting probe(5, 0);
    EXPECT_EQ(cache.FindFor(&probe), cache.Find(5));
    EXPECT_EQ(cache.FindFor(nullptr), nullptr);
}

TEST_F(KeyCoreTest, SettingsMapsMergeAssignAndCompareByKeys) {
    auto make = [](std::initializer_list<std::pair<int32_t, int32_t>> entries) {
        KVCache cache;
        for (auto [key, value] : entries) {
            const CountedKey setting(key, value);
            cache.Set(&setting);
        }
        return cache;
    };
    auto values = [](const KVCache& cache) {
        std::map<int32_t, int32_t> out;
        for (auto it = cache.Begin(); it != cache.End(); ++it)
            out[cache.At(it)->GetKey().Value()] = cache.At(it)->GetOptionID().Value();
        return out;
    };
    const KVCache other = make({{1, 10}, {3, 30}});

    KVCache merged = make({{1, 1}, {2, 2}});
    merged.Merge(&other, true);
    EXPECT_EQ(values(merged), (std::map<int32_t, int32_t>{{1, 10}, {2, 2}}));
    merged.Merge(&other, false);
    EXPECT_EQ(values(merged), (std::map<int32_t, int32_t>{{1, 10}, {2, 2}, {3, 30}}));
    KVCache valid = make({{2, 2}});
    valid.MergeValid(&other);
    EXPECT_EQ(values(valid), (std::map<int32_t, int32_t>{{1, 10}, {2, 2}, {3, 30}}));

    KVCache assigned = make({{5, 5}});
    assigned.Assign(&other);
    EXPECT_EQ(values(assigned), values(other));
    assigned.Assign(&assigned);
    EXPECT_EQ(values(assigned), values(other));
    EXPECT_NE(assigned.Find(1), other.Find(1));

    std::unique_ptr<KVCache> clone(other.Clone());
    EXPECT_EQ(values(*clone), values(other));
    EXPECT_NE(clone->Find(3), other.Find(3));

    EXPECT_TRUE(make({{1, 1}, {3, 3}}) == other);  // same keys, different values
    EXPECT_FALSE(make({{1, 10}, {4, 30}}) == other);
    EXPECT_FALSE(make({{1, 10}}) == other);
    EXPECT_TRUE(KVCache() == KVCache());
}

// ---------------------------------------------------------------------------------------------
// Key forests.

TEST_F(KeyCoreTest, ForestKeepsDataAndListsPerKey) {
    KeyForest<SoupSlotID, CKeyData, SoupSlotID> forest;
    forest.AddOptions(4, {7, 8});
    forest.SetKeyData(4, CKeyData(4, 40, -1));
    forest.SetKeyData(4, CKeyData(4, 41, -1));  // replaces the datum, keeps the list
    forest.AddOption(4, 9);
    forest.SetKeyData(2, CKeyData(2, 20, -1));
    ASSERT_NE(forest.FindKey(4), nullptr);
    EXPECT_EQ(forest.FindKey(4)->GetTranslation(), 41);
    EXPECT_EQ(*forest.Find(4), (std::vector<SoupSlotID>{7, 8, 9}));
    EXPECT_EQ(forest.Find(2), nullptr);  // a node with a datum only
    EXPECT_EQ(forest.FindKey(3), nullptr);
    EXPECT_EQ(forest.Find(3), nullptr);

    forest.EmptyOptions(4);
    ASSERT_NE(forest.Find(4), nullptr);
    EXPECT_TRUE(forest.Find(4)->empty());
    EXPECT_NE(forest.FindKey(4), nullptr);

    forest.Clear();
    EXPECT_TRUE(forest.IsEmpty());
}

TEST_F(KeyCoreTest, ForestOfPairsWalksByKeyThenSignedOption) {
    AssociationTree tree;
    for (auto [key, option] : {std::pair(3, 1), std::pair(1, 5), std::pair(3, -1), std::pair(1, 2)})
        tree.AddOption({key, option}, COptConstraints(9, key));
    std::vector<std::pair<int32_t, int32_t>> walked;
    for (auto it = tree.Begin(); it != tree.End(); ++it)
        walked.emplace_back(it->first.first.Value(), it->first.second.Value());
    EXPECT_EQ(walked, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {1, 5}, {3, -1}, {3, 1}}));
    ASSERT_NE(tree.Find({1, 5}), nullptr);
    EXPECT_EQ(tree.Find({1, 5})->front(), COptConstraints(9, 1));
    EXPECT_EQ(tree.Find({1, 5})->front().m_word, 0);
}

TEST_F(KeyCoreTest, FindOptionAnswersTheFirstOptionOfTheKey) {
    Define(u"*Duplex", {u"None", u"DuplexTumble", u"None"});
    Define(u"*InputSlot", {u"Tray2"});
    const SoupSlotID duplex = S(u"*Duplex");
    COptData* none = definitions.FindOption(duplex, S(u"None"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none, &definitions.Find(duplex)->front());
    EXPECT_EQ(definitions.FindOption(duplex, S(u"Tray2")), nullptr);
    EXPECT_EQ(definitions.FindOption(S(u"*PageSize"), S(u"None")), nullptr);
    EXPECT_EQ(definitions.FindOption(duplex, -1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Option texts and flag words.

TEST_F(KeyCoreTest, OptionUtilGivesTranslations) {
    Define(u"*Duplex", {u"None"});
    const COptionUtil util(&soup, &definitions);
    EXPECT_EQ(std::u16string(util.GetKeyText(S(u"*Duplex"))), u"T:*Duplex");
    EXPECT_EQ(std::u16string(util.GetOptionText(S(u"*Duplex"), S(u"None"))), u"T:None");
    EXPECT_EQ(util.GetOptionText(S(u"*Duplex"), S(u"Off")), nullptr);
    EXPECT_EQ(util.GetKeyText(S(u"*PageSize")), nullptr);
    EXPECT_EQ(COptionUtil(nullptr, &definitions).GetKeyText(S(u"*Duplex")), nullptr);
    EXPECT_EQ(COptionUtil(&soup, nullptr).GetOptionText(S(u"*Duplex"), S(u"None")), nullptr);
}

TEST_F(KeyCoreTest, HasFlagLooksAtTheFlagsKeyOptionThenTheKeysOwnList) {
    // "*PPXFlags" lists per keyword the flag words of that keyword as the option's flag text.
    const SoupSlotID ppx = S(u"*PPXFlags");
    definitions.SetKeyData(ppx, CKeyData(ppx, -1, -1));
    definitions.AddOption(ppx, COptData(new CKeyOldSetting(ppx, S(u"*JobNote")), -1, -1, S(u"UTF8|NoMin")));
    definitions.AddOption(ppx, COptData(new CKeyOldSetting(ppx, S(u"*Scale")), -1, -1, S(u"not a | flag list")));
    Define(u"*JobNote", {}, u"Member");
    Define(u"*Scale", {}, u"NoMin");
    Define(u"*Duplex", {u"None"});

    struct Case {
        const char* name;
        CBaseSoup* soup;
        KeyDefinitions* definitions;
        SoupSlotID flagsKey;
        const char16_t* key;
        const char16_t* flag;
        int result;
    };
    const Case cases[] = {
        {"listed by the flags key", &soup, &definitions, ppx, u"*JobNote", u"UTF8", 1},
        {"in the key's own list", &soup, &definitions, ppx, u"*JobNote", u"Member", 1},
        {"flags key option unparsable, own list holds it", &soup, &definitions, ppx, u"*Scale", u"NoMin", 1},
        {"nowhere", &soup, &definitions, ppx, u"*JobNote", u"Encrypt", 0},
        {"key without any list", &soup, &definitions, ppx, u"*Duplex", u"UTF8", 0},
        {"no flags key: only the own list", &soup, &definitions, -1, u"*JobNote", u"UTF8", 0},
        {"no flags key, own list", &soup, &definitions, -1, u"*JobNote", u"Member", 1},
        {"no soup", nullptr, &definitions, ppx, u"*JobNote", u"UTF8", 0},
        {"no key definitions", &soup, nullptr, ppx, u"*JobNote", u"UTF8", 0},
        {"no key", &soup, &definitions, ppx, nullptr, u"UTF8", 0},
        {"no flag", &soup, &definitions, ppx, u"*JobNote", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoupSlotID key = c.key ? S(c.key) : SoupSlotID();
        const SoupSlotID flag = c.flag ? S(c.flag) : SoupSlotID();
        EXPECT_EQ(COptionUtil(c.soup, c.definitions).HasFlag(c.flagsKey, key, flag), c.result);
    }
}

}  // namespace
