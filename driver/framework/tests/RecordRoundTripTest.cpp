// Every binary record of the settings model, written and read back by the code that reads it in
// the model: the key records of every kind and the cache header through a model built from a
// PPD text and a second model that loads the first one's cache; the structure records through
// the table view and the association walk; tree images through their decoder; the settings blob
// field of every key kind; and the little-endian fields all of them rest on.
#include "AssociationsUtil.h"
#include "driver/framework/ByteLayout.h"
#include "driver/framework/CfgSettings.h"
#include "KeyNoteSetting.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "KeySoupSetting.h"
#include "driver/framework/PPDKeyTable.h"
#include "PPDTestUtil.h"
#include "TreeImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using ppdtest::Narrow;
using ppdtest::Wide;

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::string kHead =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
    "*ModelName: \"Round Trip\"\n*NickName: \"Round Trip\"\n";

// A model built from a PPD text, which writes its cache, and a second model of the same PPD that
// reads every buffer back from that cache.
class RoundTrip {
    // The files and byte sources outlive the models that borrow them.
    ppdtest::TextFolder m_folder;
    std::string m_ppd;
    PPDParser::CFileIOPlugIn m_prototype;
    PPDParser::CFileIOPlugIn m_writtenCache;
    PPDParser::CFileIOPlugIn m_readCache;

public:
    explicit RoundTrip(const std::string& text) {
        m_ppd = m_folder.Write("round.ppd", text);
        const std::string cache = m_folder.Path("round.PBJ");
        m_writtenCache.Init(Wide(cache).c_str());
        m_readCache.Init(Wide(cache).c_str());
        written = std::make_unique<CfgSettings>(Wide(m_ppd).c_str(), &m_prototype, &m_writtenCache, nullptr, nullptr);
        read = std::make_unique<CfgSettings>(Wide(m_ppd).c_str(), &m_prototype, &m_readCache, nullptr, nullptr);
        if (!written->GetDefaults())
            return;
        const ino_t inode = Inode(cache);
        loaded = read->GetDefaults() != nullptr && Inode(cache) == inode;  // a rebuild would replace the file
        for (int n = kCfgKeyTableFirst; loaded && n <= kCfgKeyTableLast; ++n)
            read->LoadKeyBuffer(n, nullptr, nullptr, &optionLists);
    }

    // The read model's text of a slot; "-" for none.
    std::u16string Text(SoupSlotID slot) const {
        const WCHAR* text = slot.IsValid() ? read->GetSoup()->GetString(slot) : nullptr;
        return text ? std::u16string(text) : u"-";
    }
    SoupSlotID Slot(const std::u16string& text) const { return read->GetSoup()->Find(text.c_str()); }
    CKeySetting* Key(const std::u16string& keyword) const { return read->GetDefaults()->Find(Slot(keyword)); }
    const CKeyData* Data(const std::u16string& keyword) const {
        return read->GetKeyDefinitions()->FindKey(Slot(keyword));
    }

    std::unique_ptr<CfgSettings> written;
    std::unique_ptr<CfgSettings> read;
    bool loaded = false;  // the read model took everything from the written cache
    KeyOptionLists optionLists;
};

// ---- Key records --------------------------------------------------------------------------

struct KeyCase {
    const char* title;
    std::string statements;
    std::u16string keyword;
    std::u16string translation;  // the key definition's, the keyword itself when the PPD has none
    std::u16string flagText;     // the key definition's, "-" for none; empty: not a concern of the kind
    std::function<void(const RoundTrip&, CKeySetting*)> check;  // the fields of the kind itself
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.title; }

class KeyRecords : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRecords, ReadBackAsWritten) {
    const KeyCase& c = GetParam();
    RoundTrip trip(kHead + c.statements);
    ASSERT_TRUE(trip.loaded);
    CKeySetting* key = trip.Key(c.keyword);
    ASSERT_NE(key, nullptr);
    const CKeyData* data = trip.Data(c.keyword);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(trip.Text(data->GetTranslation()), c.translation);
    if (!c.flagText.empty()) {
        EXPECT_EQ(trip.Text(data->GetFlagText()), c.flagText);
    }
    c.check(trip, key);
}

// An option key's options as "option|translation|invocation|flag text".
std::vector<std::u16string> Options(const RoundTrip& trip, SoupSlotID key) {
    std::vector<std::u16string> out;
    if (const auto* options = trip.read->GetKeyDefinitions()->Find(key)) {
        for (const COptData& option : *options)
            out.push_back(trip.Text(option.GetOption()) + u"|" + trip.Text(option.GetTranslation()) + u"|" +
                          trip.Text(option.GetInvocation()) + u"|" + trip.Text(option.GetFlagText()));
    }
    return out;
}

std::vector<std::u16string> Listed(const RoundTrip& trip, SoupSlotID key) {
    std::vector<std::u16string> out;
    if (const auto* slots = trip.optionLists.Find(key)) {
        for (SoupSlotID slot : *slots)
            out.push_back(trip.Text(slot));
    }
    return out;
}

using Texts = std::vector<std::u16string>;

void CheckRange(CKeySetting* key, const RoundTrip& trip, double minimum, double maximum, double value,
                const std::u16string& invocation) {
    auto* range = dynamic_cast<CKeyRangeSetting*>(key);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->GetMinimum(), minimum);
    EXPECT_EQ(range->GetMaximum(), maximum);
    EXPECT_EQ(range->GetValue(), value);
    EXPECT_EQ(trip.Text(range->GetInvocationSlot()), invocation);
}

const KeyCase kKeyCases[] = {
    {"OptionsWithTheirDefault",
     "*OpenUI *Tray/Paper Tray: PickOne\n*OrderDependency: 20 AnySetup *Tray\n*DefaultTray: Upper\n"
     "*Tray Upper/Upper Tray: \"(upper) tray\"\n*Tray Lower: \"(lower) tray\"\n*CloseUI: *Tray\n",
     u"*Tray", u"Paper Tray", u"-",
     [](const RoundTrip& trip, CKeySetting* key) {
         ASSERT_NE(dynamic_cast<CKeyOptSetting*>(key), nullptr);
         EXPECT_EQ(trip.Text(key->GetOptionID()), u"Upper");
         // An option without a translation shows its name, and the flag text is the invocation.
         EXPECT_EQ(Options(trip, key->GetKey()),
                   (Texts{u"Upper|Upper Tray|(upper) tray|(upper) tray", u"Lower|Lower|(lower) tray|(lower) tray"}));
         EXPECT_EQ(Listed(trip, key->GetKey()), (Texts{u"PickOne", u"20 AnySetup *Tray"}));
     }},
    {"DefaultThatNamesNoOption",
     "*OpenUI *Bin: PickOne\n*DefaultBin: Auto\n*Bin One: \"1\"\n*CloseUI: *Bin\n", u"*Bin", u"*Bin", u"-",
     [](const RoundTrip& trip, CKeySetting* key) {
         EXPECT_EQ(trip.Text(key->GetOptionID()), u"Auto");
         EXPECT_EQ(Options(trip, key->GetKey()), (Texts{u"One|One|1|1", u"Auto|Auto|-|-"}));
         EXPECT_EQ(Listed(trip, key->GetKey()), (Texts{u"PickOne"}));
     }},
    // Range and float range records share one shape; a default statement replaces the fourth
    // number.
    {"Range", "*Range *Gap/Gap Width: (-2.5;1e3;7;12.25;-9.9):\"gap\"\n", u"*Gap", u"Gap Width", u"",
     [](const RoundTrip& trip, CKeySetting* key) { CheckRange(key, trip, -2.5, 1000, 12.25, u"gap"); }},
    {"FloatRangeWithDefault", "*FloatRange *Depth: (0.5;2.75;1;1.5;3):\"depth\"\n*DefaultDepth: 2.25\n", u"*Depth",
     u"*Depth", u"", [](const RoundTrip& trip, CKeySetting* key) { CheckRange(key, trip, 0.5, 2.75, 2.25, u"depth"); }},
    // The second of three other statements is the comment template, the last the invocation.
    {"JobNote", "*JobNote *Memo/Memo Text: 40: hello\n*Memo: first\n*Memo: second\n*DefaultMemo: greeting\n",
     u"*Memo", u"Memo Text", u"hello",
     [](const RoundTrip& trip, CKeySetting* key) {
         auto* note = dynamic_cast<CKeyNoteSetting*>(key);
         ASSERT_NE(note, nullptr);
         EXPECT_EQ(note->GetMaxLength(), 40);
         EXPECT_EQ(trip.Text(note->GetCommentTemplateSlot()), u"first");
         EXPECT_EQ(trip.Text(note->GetInvocationSlot()), u"second");
         EXPECT_EQ(note->GetNoteText(), u"greeting");
     }},
    {"StringSoup", "*StringSoup *Words/Word List: 300: hello\n", u"*Words", u"Word List", u"hello",
     [](const RoundTrip&, CKeySetting* key) {
         auto* soup = dynamic_cast<CKeySoupSetting*>(key);
         ASSERT_NE(soup, nullptr);
         EXPECT_EQ(soup->GetSize(), 300u);
     }},
    {"MixedMedia", "*MixedMedia *Media/Media Table: (2;9): Tray\n", u"*Media", u"Media Table", u"Tray",
     [](const RoundTrip&, CKeySetting* key) {
         auto* media = dynamic_cast<CKeyMMediaSetting*>(key);
         ASSERT_NE(media, nullptr);
         EXPECT_EQ(media->GetRows(), 2u);
         EXPECT_EQ(media->GetColumns(), 9u);
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryKind, KeyRecords, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.title; });

// ---- Structure records --------------------------------------------------------------------

SHORT Intern(void* context, std::u16string_view text, uint32_t hash) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
}

// Each structure keyword's rows read back by the table view, and the association walk, which
// steps from record to record by their sizes, reaching the table's end exactly.
TEST(StructureRecords, ReadBackAsWrittenByBothReaders) {
    ppdtest::TextFolder folder;
    PPDParser::CPPDSettings settings;
    ASSERT_EQ(settings.Read(Wide(folder.Write("structure.ppd",
                                              kHead + "*UIConstraints: *A X *B Y\n*UIConstraints: *B *A\n"
                                                      "*NonUIConstraints: *C Z *D\n*UIActions: *E 1 *F 2 *G 3\n"
                                                      "*UIProxy: *P *A X\n"))
                                  .c_str()),
              1);
    settings.BuildEntries(settings.Statements(), 1);
    CStrSoupTmplt<LessSensitive> soup;
    std::vector<BYTE> table(settings.WriteStructureTable(Intern, &soup, nullptr, 0));
    ASSERT_EQ(settings.WriteStructureTable(Intern, &soup, table.data(), DWORD(table.size())), table.size());

    PPDParser::CStructureTableView view;
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    const struct {
        int index;
        Texts rows;
    } expected[] = {
        {PPDParser::CStructureTableView::kUIConstraints, {u"*A X *B Y", u"*B *A - -"}},
        {PPDParser::CStructureTableView::kNonUIConstraints, {u"*C Z *D -"}},
        {PPDParser::CStructureTableView::kUIActions, {u"*E 1 *F 2"}},
        {PPDParser::CStructureTableView::kUIProxy, {u"*P *A X -"}},
    };
    for (const auto& e : expected) {
        Texts rows;
        SHORT slots[4];
        for (DWORD row = 0; view.Row(e.index, row, slots); ++row) {
            std::u16string text;
            for (SHORT slot : slots)
                text += (text.empty() ? u"" : u" ") + std::u16string(slot < 0 ? u"-" : soup.GetString(slot));
            rows.push_back(text);
        }
        EXPECT_EQ(rows, e.rows) << e.index;
    }

    // The walk lands on the table's end: a record appended there, whose rows run past the
    // buffer, is reached and refused.
    std::vector<BYTE> longer(table);
    longer.resize(table.size() + PPDParser::StructureRecord::kFixedSize);
    PPDParser::StructureRecord::RowCount::Put(longer.data() + table.size(), 1);
    KVCache defaults;
    KeyDefinitions definitions;
    ConstraintUtil walk(&soup, &defaults, &definitions);
    AssociationTree tree;
    for (int id : {PPDParser::kKwUIConstraints, PPDParser::kKwNonUIConstraints, PPDParser::kKwUIActions,
                   PPDParser::kKwUIProxy}) {
        EXPECT_EQ(walk.Associate(&tree, id, table.data(), DWORD(table.size())), 1) << id;
        EXPECT_EQ(walk.Associate(&tree, id, longer.data(), DWORD(longer.size())), 0) << id;
    }
}

// ---- Tree images --------------------------------------------------------------------------

// A tree as text, node by node: "key/option: key/option ...;".
std::string Dump(const AssociationTree& tree) {
    std::string out;
    for (auto node = tree.Begin(); node != tree.End(); ++node) {
        out += std::to_string(node->first.first.Value()) + "/" + std::to_string(node->first.second.Value()) + ":";
        if (const AssociationTree::List* list = node->second.Options()) {
            for (const COptConstraints& target : *list)
                out += " " + std::to_string(target.first.Value()) + "/" + std::to_string(target.second.Value());
        }
        out += ";";
    }
    return out;
}

TEST(TreeImages, ReadBackAsWritten) {
    const struct {
        const char* title;
        std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int32_t>>>> nodes;
        size_t longList;  // elements of one more node, for lists that take several records
    } cases[] = {
        {"no nodes", {}, 0},
        {"one node", {{{3, 7}, {{4, -1}}}}, 0},
        {"slots of every size", {{{-1, 0x7FFFFFFF}, {{-0x7FFFFFFF, 65536}, {0, 1}}}, {{2, -1}, {{-1, -1}}}}, 0},
        {"a list that fills one record", {}, 65535},
        {"a list one past a record", {{{1, 1}, {{2, 2}}}}, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        AssociationTree tree;
        for (const auto& [owner, targets] : c.nodes) {
            const std::pair<SoupSlotID, SoupSlotID> key(owner.first, owner.second);
            tree.SetKeyData(key, owner.first);
            for (const auto& [k, o] : targets)
                tree.AddOption(key, COptConstraints(SoupSlotID(k), SoupSlotID(o)));
        }
        if (c.longList) {
            const std::pair<SoupSlotID, SoupSlotID> key(SoupSlotID(9), SoupSlotID(9));
            tree.SetKeyData(key, SoupSlotID(9));
            for (size_t i = 0; i < c.longList; ++i)
                tree.AddOption(key, COptConstraints(SoupSlotID(int32_t(i)), SoupSlotID(int32_t(i % 7))));
        }
        std::vector<BYTE> image(WriteTreeImage(&tree, nullptr, 0));
        ASSERT_EQ(WriteTreeImage(&tree, image.data(), DWORD(image.size())), image.size());
        AssociationTree decoded;
        if (tree.IsEmpty()) {
            // The model reads this form itself: the decoder wants a record per entry.
            EXPECT_TRUE(IsEmptyTreeImage(image.data(), DWORD(image.size())));
            EXPECT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 0);
            continue;
        }
        EXPECT_FALSE(IsEmptyTreeImage(image.data(), DWORD(image.size())));
        ASSERT_EQ(DecodeTreeImage(&decoded, image.data(), DWORD(image.size())), 1);
        EXPECT_EQ(Dump(decoded), Dump(tree));
    }
}

// ---- Cache header -------------------------------------------------------------------------

// The header's language fields and directory come back in a model that loads the cache: the
// code page, locale and language code that the PPD gives, and the buffers' sizes.
TEST(CacheHeader, ReadBackAsWritten) {
    const struct {
        const char* language;
        const char* encoding;
    } cases[] = {{"English", "ISOLatin1"}, {"Japanese", "JIS83-RKSJ"}, {"French", "UTF-8"}, {"German", "WindowsANSI"}};
    std::set<UINT> codePages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string text = std::string("*PPD-Adobe: \"4.3\"\n*LanguageVersion: ") + c.language +
                                 "\n*LanguageEncoding: " + c.encoding +
                                 "\n*OpenUI *Tray: PickOne\n*DefaultTray: A\n*Tray A: \"a\"\n*CloseUI: *Tray\n";
        RoundTrip trip(text);
        ASSERT_TRUE(trip.loaded);
        ppdtest::TextFolder folder;
        PPDParser::CPPDSettings ppd;
        ASSERT_EQ(ppd.Read(Wide(folder.Write("language.ppd", text)).c_str()), 1);
        EXPECT_EQ(trip.read->GetCodePage(), ppd.CodePage());
        EXPECT_EQ(trip.read->GetLocaleId(), LCID(ppd.LanguageId()));
        EXPECT_EQ(trip.Text(trip.read->GetLanguageSlot()), ppd.LanguageCode());
        for (int n = 0; n < kCfgBufferCount; ++n) {
            DWORD size = 0;
            const bool present = trip.written->GetBuffer(n, &size) != nullptr;
            EXPECT_EQ(trip.read->GetBufferSize(n), present ? size : 0u) << n;
        }
        codePages.insert(trip.read->GetCodePage());
    }
    EXPECT_GT(codePages.size(), 1u) << "the cases should carry different code pages";
}

// ---- Settings blob fields -----------------------------------------------------------------

const std::string kEveryKind =
    "*OpenUI *Tray: PickOne\n*DefaultTray: Upper\n*Tray Upper: \"u\"\n*Tray Lower: \"l\"\n*CloseUI: *Tray\n"
    "*Range *Gap: (0;100;1;10;0):\"gap\"\n*JobNote *Memo: 12:\n*MixedMedia *Media: (2;3): Tray\n";

// A changed value of every kind travels through a blob of each key table into the defaults of
// the model that loads the cache. With a string-soup key in the table, texts travel as slots of
// the blob's own soup; without one, a note travels as its UTF-16 units, and mixed-media cells,
// which name soup texts, come back empty.
TEST(SettingsBlobFields, ReadBackAsWritten) {
    for (const bool withSoup : {true, false}) {
        SCOPED_TRACE(withSoup ? "with a blob soup" : "without a blob soup");
        RoundTrip trip(kHead + kEveryKind + (withSoup ? "*StringSoup *Words: 200: words\n" : ""));
        ASSERT_TRUE(trip.loaded);
        CfgSettings* model = trip.written.get();
        CBaseSoup* soup = model->GetSoup();
        KVCache changed(*model->GetDefaults());
        auto find = [&](const char16_t* keyword) { return changed.Find(soup->Find(keyword)); };
        ASSERT_NE(find(u"*Tray"), nullptr);
        find(u"*Tray")->SetOptionID(soup->Find(u"Lower"));
        ASSERT_EQ(find(u"*Gap")->SetText(soup, model->GetKeyDefinitions(), nullptr, u"42.5"), 1);
        ASSERT_EQ(find(u"*Memo")->SetText(soup, model->GetKeyDefinitions(), nullptr, u"a note \u00e9"), 1);
        ASSERT_EQ(find(u"*Media")->SetText(soup, model->GetKeyDefinitions(), u"RangeProp1_1", u"Upper"), 1);

        int cellsWithSoup = 0;
        for (int n = kCfgKeyTableFirst; n <= kCfgKeyTableLast; ++n) {
            SCOPED_TRACE(n);
            std::vector<BYTE> blob(model->WriteSettingsBlob(&changed, n, nullptr, 0));
            ASSERT_EQ(model->WriteSettingsBlob(&changed, n, blob.data(), DWORD(blob.size())), blob.size());
            KVCache read(*trip.read->GetDefaults());
            ASSERT_EQ(trip.read->ReadSettingsBlob(&read, n, blob.data(), DWORD(blob.size())), blob.size());
            std::vector<SoupSlotID> order;
            ASSERT_EQ(trip.read->GetKeyOrder(n, &order), 1);
            bool tableSoup = false;
            for (SoupSlotID key : order)
                tableSoup |= dynamic_cast<const CKeySoupSetting*>(read.Find(key)) != nullptr;
            for (SoupSlotID key : order) {
                const CKeySetting* expected = changed.Find(key);
                const CKeySetting* got = read.Find(key);
                ASSERT_NE(got, nullptr);
                EXPECT_TRUE(expected->IsEqual(got)) << Narrow(soup->GetString(key));
                const auto* media = dynamic_cast<const CKeyMMediaSetting*>(got);
                if (!media)
                    continue;
                const WCHAR* cell = media->GetCellText(1, 2);
                EXPECT_EQ(std::u16string(cell ? cell : u"-"), tableSoup ? u"Upper" : u"-");
                cellsWithSoup += tableSoup;
            }
        }
        EXPECT_EQ(cellsWithSoup, withSoup ? 1 : 0);
    }
}

// ---- Little-endian fields -----------------------------------------------------------------

template <class T>
std::vector<BYTE> Put(T value) {
    std::vector<BYTE> bytes(sizeof(T) + 2, 0xEE);
    PPDParser::LEField<T, 1>::Put(bytes.data(), value);
    return bytes;
}

template <class T>
void ExpectRoundTrip(T value, std::vector<BYTE> expected) {
    expected.insert(expected.begin(), 0xEE);
    expected.push_back(0xEE);
    const std::vector<BYTE> bytes = Put(value);
    EXPECT_EQ(bytes, expected) << +value;
    EXPECT_EQ((PPDParser::LEField<T, 1>::Get(bytes.data())), value);
}

TEST(LittleEndianFields, WriteTheirBytesAndReadThemBack) {
    ExpectRoundTrip<WORD>(0xABCD, {0xCD, 0xAB});
    ExpectRoundTrip<SHORT>(-1, {0xFF, 0xFF});
    ExpectRoundTrip<SHORT>(-32768, {0x00, 0x80});
    ExpectRoundTrip<DWORD>(0x01020304u, {0x04, 0x03, 0x02, 0x01});
    ExpectRoundTrip<int32_t>(-2, {0xFE, 0xFF, 0xFF, 0xFF});
    ExpectRoundTrip<int64_t>(-0x0102030405060708ll, {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE});
    ExpectRoundTrip<WCHAR>(u'\u20AC', {0xAC, 0x20});
    ExpectRoundTrip<double>(-2.5, {0, 0, 0, 0, 0, 0, 0x04, 0xC0});
    ExpectRoundTrip<double>(1e300, {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E});

    // Array elements follow one another at the element's size.
    std::vector<BYTE> bytes(9, 0);
    using Words = PPDParser::LEArray<SHORT, 1>;
    for (int i = 0; i < 4; ++i)
        Words::Put(bytes.data(), i, SHORT(-i - 1));
    EXPECT_EQ(bytes, (std::vector<BYTE>{0, 0xFF, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF, 0xFC, 0xFF}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Words::Get(bytes.data(), i), -i - 1);
}

}  // namespace
