// Grouping statements into entries and writing them as key tables and the structure table,
// from the fixture PPD with its "*Include" and its extension module, and from small texts.
#include "driver/support/BaseIOPlugIn.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "PPDTestUtil.h"
#include "driver/framework/Soup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace PPDParser;
using ppdtest::Narrow;
using ppdtest::TextFolder;
using ppdtest::Wide;

// The writers pass their opaque context back with each text, and here it is the soup. Interning
// the same text twice yields the same slot, so a record holds a 16-bit number where the text would
// be; the result must therefore fit a SHORT.
SHORT SoupIntern(void* context, std::u16string_view text, uint32_t hash) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
}

// Settings read from texts and grouped the way the model builder does it.
struct Grouped {
    CPPDSettings settings;
    CStrSoupTmplt<LessSensitive> soup;

    // Needs all texts to have been read, because the entries are built from the statements
    // gathered so far. Proxies are expanded afterwards, since they work on the finished entry
    // lists of a category.
    void Group() {
        settings.BuildEntries(settings.Statements(), 1);
        for (int category = 0; category < kCategoryCount; ++category)
            settings.ExpandProxies(category);
    }

    // Sizes first, with a null buffer, then writes into a buffer of exactly that size; both calls
    // must return the same number. The 0xCC filler makes a byte that the writer forgot differ from
    // a written zero.
    std::vector<BYTE> KeyTable(int category) {
        const DWORD size = settings.WriteKeyTable(category, SoupIntern, &soup, nullptr, 0);
        std::vector<BYTE> table(size, 0xCC);
        EXPECT_EQ(settings.WriteKeyTable(category, SoupIntern, &soup, table.data(), size), size);
        return table;
    }

    // The same two calls as for a key table. The texts go into the same soup, so slots of both
    // tables can be read through Text().
    std::vector<BYTE> StructureTable() {
        const DWORD size = settings.WriteStructureTable(SoupIntern, &soup, nullptr, 0);
        std::vector<BYTE> table(size, 0xCC);
        EXPECT_EQ(settings.WriteStructureTable(SoupIntern, &soup, table.data(), size), size);
        return table;
    }

    // The text of a slot, "-" for none.
    std::string Text(SHORT slot) {
        // A negative slot means that there is no text, so it must not reach the soup's lookup. "-"
        // keeps such a slot visible in the expected strings.
        const WCHAR* text = slot < 0 ? nullptr : soup.GetString(slot);
        return text ? Narrow(text) : "-";
    }
};

// The fixture PPD and its extension text, read, grouped and expanded.
class FixtureEntries : public ::testing::Test {
protected:
    // Both sources are read into the same settings before the single Group() call, so the entry
    // lists mix keys of the PPD and of the extension. The ASSERTs end the setup at the first
    // failed read, before anything is grouped.
    void SetUp() override {
        ASSERT_EQ(m.settings.Read(Wide(PPD_FIXTURE_MODEL_DIR "/fixture.ppd").c_str()), 1);
        CResIOPlugIn prototype;
        // The prototype must be initialised with the module and the resource type before the read,
        // since the read itself names only the resource.
        ASSERT_TRUE(prototype.Init(Wide(PPD_FIXTURE_MODEL_DIR "/fixture.UI").c_str(), nullptr, u"PPD", nullptr, 0));
        ASSERT_EQ(m.settings.Read(u"IDR_PPDEXTENSIONS", &prototype), 1);
        m.Group();
    }

    // Finds the first entry of exactly this name. The pointer stays owned by the settings; the
    // result is null if the category lacks the name, so a test checks it before use unless an
    // earlier comparison has shown the entry to be there.
    const CPPDEntry* Entry(int category, const std::u16string& name) {
        for (const auto& entry : m.settings.Entries(category)) {
            if (entry->m_name == name)
                return entry.get();
        }
        return nullptr;
    }

    // Gives "name:kind" for each entry in list order, so that one comparison covers the
    // membership, the order and the kind. "*NXScale:1", for example, is a range key.
    std::vector<std::string> Names(int category) {
        std::vector<std::string> names;
        for (const auto& entry : m.settings.Entries(category))
            names.push_back(Narrow(entry->m_name) + ":" + std::to_string(entry->m_kind));
        return names;
    }

    // GoogleTest builds a new fixture object for each test, so entries and soup slots from one
    // test do not reach another.
    Grouped m;
};

TEST_F(FixtureEntries, GroupsIntoTheEntryLists) {
    using Names_ = std::vector<std::string>;
    EXPECT_EQ(Names(0), Names_{});
    // The number after the colon is the entry kind: 0 is an option key and 6 a structure entry.
    // Both constraint keywords have an entry here though they describe no key, and they show up
    // again in the structure table.
    EXPECT_EQ(Names(1), (Names_{"*PPD-Adobe:0", "*FormatVersion:0", "*FileVersion:0", "*LanguageVersion:0",
                                "*LanguageEncoding:0", "*PCFileName:0", "*Manufacturer:0", "*ModelName:0",
                                "*NickName:0", "*ColorDevice:0", "*UIConstraints:6", "*NonUIConstraints:6",
                                "*ImageableArea:0", "*End:0"}));
    EXPECT_EQ(Names(2), Names_{"*Duplexer:0"});
    EXPECT_EQ(Names(3), Names_{});
    EXPECT_EQ(Names(4), Names_{"*%OutputFormat:0"});
    EXPECT_EQ(Names(5), (Names_{"*PageSize:0", "*Resolution:0", "*InputSlot:0"}));
    EXPECT_EQ(Names(6), (Names_{"*NXScale:1", "*NXLocalSoup:4", "*DAKTemplateName:3", "*NXMixed:5",
                                "*UIProxy:6", "*Booklet:0"}));
    EXPECT_EQ(Names(7), (Names_{"*NOXPropPage:0", "*NOXFlags:0", "*UIActions:6"}));

    const CPPDEntry* pageSize = Entry(5, u"*PageSize");
    ASSERT_NE(pageSize, nullptr);
    EXPECT_EQ(pageSize->m_translation, u"Page Size");
    ASSERT_EQ(pageSize->m_options.size(), 2u);
    EXPECT_EQ(pageSize->m_options[1]->m_option, u"A4");
    // The default is kept as its whole statement, not as a link to an option: m_value holds
    // "Letter", and matching it to an option row is left to the key table writer.
    ASSERT_NE(pageSize->m_default, nullptr);
    EXPECT_EQ(pageSize->m_default->m_value, u"Letter");
    ASSERT_EQ(pageSize->m_others.size(), 2u);  // the opening statement and the order dependency
    EXPECT_EQ(pageSize->m_others[0]->m_mainKeyword, u"*OpenUI");
    EXPECT_EQ(pageSize->m_others[1]->m_mainKeyword, u"*OrderDependency");
    EXPECT_EQ(pageSize->m_noneOption, nullptr);
    // Only a feature that has a "None" option gets this pointer. *Resolution has one, *PageSize
    // does not.
    EXPECT_EQ(Entry(5, u"*Resolution")->m_noneOption->m_option, u"None");
    EXPECT_EQ(Entry(1, u"*ColorDevice")->m_others.size(), 2u);
    // A default belongs to keys of other kinds too: this one is a note, and its default is the
    // "*Default..." statement itself.
    EXPECT_EQ(Entry(6, u"*DAKTemplateName")->m_default->m_mainKeyword, u"*DefaultDAKTemplateName");

    // The proxied name becomes an option key None/All/Some with the default None, once.
    const CPPDEntry* booklet = Entry(6, u"*Booklet");
    // Two proxy statements in the fixture name *Booklet, with the options Duplex and Again, yet
    // there is a single entry with three options. Neither proxied option becomes an option of the
    // key.
    ASSERT_NE(booklet, nullptr);
    std::vector<std::u16string> options;
    for (const CPPDStatement* option : booklet->m_options)
        options.emplace_back(option->m_option);
    EXPECT_EQ(options, (std::vector<std::u16string>{u"None", u"All", u"Some"}));
    EXPECT_EQ(booklet->m_default->m_value, u"None");
    EXPECT_EQ(booklet->m_noneOption, booklet->m_options[0]);

    // The lookup by keyword returns the very entry that stands in the category list, hence the
    // comparison of pointers. A keyword that makes no structure entry, such as *OpenUI, gives
    // null.
    EXPECT_EQ(m.settings.StructureEntry(kKwUIConstraints), Entry(1, u"*UIConstraints"));
    EXPECT_EQ(m.settings.StructureEntry(kKwNonUIConstraints), Entry(1, u"*NonUIConstraints"));
    EXPECT_EQ(m.settings.StructureEntry(kKwUIActions), Entry(7, u"*UIActions"));
    EXPECT_EQ(m.settings.StructureEntry(kKwUIProxy), Entry(6, u"*UIProxy"));
    EXPECT_EQ(m.settings.StructureEntry(kKwOpenUI), nullptr);
}

TEST_F(FixtureEntries, WritesKeyTables) {
    std::vector<BYTE> table = m.KeyTable(5);
    CKeyTableView view;
    // Attach checks the image and keeps reading from the caller's buffer, so the table must
    // outlive the use of the view.
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    EXPECT_EQ(view.Category(), 5);
    ASSERT_EQ(view.RecordCount(), 3u);
    EXPECT_EQ(view.CountOfKind(kEntryOption), 3u);
    // Offset 6 of the header holds the size of the whole image, which has to agree with what the
    // writer returned.
    EXPECT_EQ(ReadLE32(table.data() + 6), table.size());

    // *PageSize: name, translation, -1, default, two rows, the two other statements.
    DWORD size = 0;
    const BYTE* r = view.Record(0, &size);
    // An option record has 16 fixed bytes, 8 for each row and 2 for each other statement: 16 + 2 *
    // 8 + 2 * 2 = 36. The test with the partial buffer counts on these 36 bytes.
    ASSERT_EQ(size, 16u + 2 * 8 + 2 * 2);
    EXPECT_EQ(ReadSlot(r), kEntryOption);
    EXPECT_EQ(m.Text(ReadSlot(r + 4)), "*PageSize");
    EXPECT_EQ(m.Text(ReadSlot(r + 6)), "Page Size");
    EXPECT_EQ(ReadSlot(r + 8), -1);
    EXPECT_EQ(m.Text(ReadSlot(r + 10)), "Letter");
    EXPECT_EQ(ReadLE16(r + 12), 2);
    EXPECT_EQ(ReadLE16(r + 14), 2);
    // Rows start at offset 16 and take four slots of 2 bytes, so the second row covers offsets 24
    // to 31: option, translation, and the value in two slots.
    EXPECT_EQ(m.Text(ReadSlot(r + 24)), "A4");
    EXPECT_EQ(m.Text(ReadSlot(r + 26)), "A4");
    EXPECT_EQ(m.Text(ReadSlot(r + 28)), "<</PageSize[595 842]>>\\r\\nsetpagedevice");
    // Equal texts share a slot, so comparing the numbers is enough to show that the last two slots
    // of the row name the same text.
    EXPECT_EQ(ReadSlot(r + 28), ReadSlot(r + 30));
    // The other statements follow the last row, at 16 + 2 * 8 = 32, in the order of m_others, each
    // with just its value.
    EXPECT_EQ(m.Text(ReadSlot(r + 32)), "PickOne");
    EXPECT_EQ(m.Text(ReadSlot(r + 34)), "10 AnySetup *PageSize");

    // *Resolution: its default is no option, so a last row holds it.
    r = view.Record(1, &size);
    // Two options and the added row make 3. The added row carries only the default's name and has
    // -1 in its other three slots, which lets a reader of the table find the default among the
    // rows in any case.
    ASSERT_EQ(ReadLE16(r + 12), 3);
    const BYTE* last = r + 16 + 2 * 8;
    EXPECT_EQ(m.Text(ReadSlot(last)), "1200dpi");
    EXPECT_EQ(ReadSlot(last + 2), -1);
    EXPECT_EQ(ReadSlot(last + 4), -1);
    EXPECT_EQ(ReadSlot(last + 6), -1);
    // *InputSlot from the included text: its default is one of its options.
    EXPECT_EQ(ReadLE16(view.Record(2) + 12), 2);

    // The extension's keys: range, soup, note, mixed media and the proxied option key; the
    // proxy entry itself gives no record and leaves a spare directory slot.
    table = m.KeyTable(6);
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    ASSERT_EQ(view.RecordCount(), 5u);
    // The directory was laid out for all six entries, but records fill it from the front. With
    // five records the sixth slot, at index 5, stays 0, so readers must go by the record count and
    // not by the size of the directory.
    EXPECT_EQ(ReadLE32(table.data() + kImageHeaderSize + 4 * 5), 0u);
    // Indexed by entry kind: one option, range, note, soup and mixed media key each. The last
    // kind, structure, counts 0 because its entries give no record here.
    const DWORD expectedCounts[kEntryKindCount] = {1, 1, 0, 1, 1, 1, 0};
    for (int kind = 0; kind < kEntryKindCount; ++kind)
        EXPECT_EQ(view.CountOfKind(kind), expectedCounts[kind]) << kind;

    r = view.Record(0, &size);
    ASSERT_EQ(size, kRangeRecordSize);
    EXPECT_EQ(m.Text(ReadSlot(r + 4)), "*NXScale");
    EXPECT_EQ(m.Text(ReadSlot(r + 6)), "Scale");
    EXPECT_EQ(ReadLE16(r + 8), 0);
    EXPECT_EQ(m.Text(ReadSlot(r + 10)), "/NXScale exch def");
    EXPECT_EQ(ReadLE16(r + 12), 3);
    double numbers[4];
    // The doubles begin at offset 14 of the record, which is no multiple of 8, so they are copied
    // out and not read in place. The 32-bit number after them lies at 14 + 4 * 8 = 46.
    std::memcpy(numbers, r + 14, sizeof numbers);
    EXPECT_EQ(numbers[0], 25);
    EXPECT_EQ(numbers[1], 400);
    EXPECT_EQ(numbers[2], 100);
    // The fourth number is the default. The small-text case shows it: for (1;2;3;4;5) with the
    // default 7.5 the record holds 1, 2, 3, 7.5 and then 5, so the 4 of the list is replaced.
    EXPECT_EQ(numbers[3], 100);
    EXPECT_EQ(int32_t(ReadLE32(r + 46)), 1);

    r = view.Record(1, &size);
    ASSERT_EQ(size, kSoupRecordSize);
    EXPECT_EQ(m.Text(ReadSlot(r + 4)), "*NXLocalSoup");
    EXPECT_EQ(ReadSlot(r + 8), -1);
    EXPECT_EQ(ReadLE16(r + 10), 1000);

    r = view.Record(2, &size);
    ASSERT_EQ(size, kNoteRecordSize);
    EXPECT_EQ(m.Text(ReadSlot(r + 6)), "Template Name");
    EXPECT_EQ(ReadSlot(r + 8), -1);
    EXPECT_EQ(ReadSlot(r + 10), -1);
    EXPECT_EQ(ReadSlot(r + 12), -1);
    EXPECT_EQ(ReadSlot(r + 14), -1);  // the default's value is empty
    EXPECT_EQ(ReadLE16(r + 16), 256);

    r = view.Record(3, &size);
    ASSERT_EQ(size, kMixedMediaRecordSize);
    EXPECT_EQ(m.Text(ReadSlot(r + 8)), "Tray");
    // The first two numbers of the key's parenthesised list. In the small-text case (2;9;4) gives
    // 2 and 9, and a list that cannot be parsed gives 0 and 0 but still a record.
    EXPECT_EQ(ReadLE16(r + 10), 3);
    EXPECT_EQ(ReadLE16(r + 12), 7);

    r = view.Record(4, &size);
    EXPECT_EQ(m.Text(ReadSlot(r + 4)), "*Booklet");
    EXPECT_EQ(m.Text(ReadSlot(r + 10)), "None");
    // The default "None" is itself one of the three options, so no fourth row is added.
    EXPECT_EQ(ReadLE16(r + 12), 3);

    // A category without entries: the bare header.
    table = m.KeyTable(3);
    // Without entries there is no directory either, and the view must still accept the image. As
    // the buffer began as 0xCC, the zeros checked below were really written.
    ASSERT_EQ(table.size(), kImageHeaderSize);
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    EXPECT_EQ(view.RecordCount(), 0u);
    EXPECT_EQ(ReadLE16(table.data()), 3);
    for (size_t i = 10; i < kImageHeaderSize; ++i)
        EXPECT_EQ(table[i], 0) << i;
}

TEST_F(FixtureEntries, WritesTheStructureTable) {
    std::vector<BYTE> table = m.StructureTable();
    CStructureTableView view;
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    // Reads rows until the view answers false, so the loop relies on Row refusing the first index
    // past the end.
    auto rows = [&](int index) {
        std::vector<std::string> out;
        SHORT slots[4];
        for (DWORD row = 0; view.Row(index, row, slots); ++row)
            out.push_back(m.Text(slots[0]) + " " + m.Text(slots[1]) + " " + m.Text(slots[2]) + " " + m.Text(slots[3]));
        return out;
    };
    using Rows = std::vector<std::string>;
    EXPECT_EQ(rows(CStructureTableView::kUIConstraints),
              (Rows{"*Duplexer False *Duplex DuplexNoTumble", "*PageSize A4 *Resolution 600dpi"}));
    EXPECT_EQ(rows(CStructureTableView::kNonUIConstraints), (Rows{"*InputSlot Manual *Duplexer True"}));
    EXPECT_EQ(rows(CStructureTableView::kUIActions), (Rows{"*NXScale 100 *PageSize A4"}));
    // Statements of two words leave the last two slots of their row at -1, shown as "-".
    EXPECT_EQ(rows(CStructureTableView::kUIProxy), (Rows{"*Booklet Duplex - -", "*Booklet Again - -"}));
    EXPECT_EQ(ReadLE32(table.data() + 10), 4u);
    EXPECT_EQ(ReadLE32(table.data() + 6), table.size());
}

// The sizing protocol of both writers.
TEST_F(FixtureEntries, RefusesWhatItCannotWrite) {
    // The full size serves as the measure for the partial write below.
    const DWORD needed = m.settings.WriteKeyTable(5, SoupIntern, &m.soup, nullptr, 0);
    // The header together with a directory of one 4-byte offset for each of the three entries;
    // this is the least that the writer needs before it stores anything.
    const DWORD header = kImageHeaderSize + 4 * 3;
    std::vector<BYTE> small(header - 1, 0xAB);
    // One byte too few: the answer is the size of header and directory, not the full size, and the
    // 0xAB filler shows that the buffer was left alone. A return value above the buffer size thus
    // means that nothing was written.
    EXPECT_EQ(m.settings.WriteKeyTable(5, SoupIntern, &m.soup, small.data(), DWORD(small.size())), header);
    EXPECT_EQ(small, std::vector<BYTE>(header - 1, 0xAB));
    // Room for the header and the first record only.
    std::vector<BYTE> partial(header + 36);
    // The 36 bytes after the directory hold exactly the *PageSize record. The writer stops before
    // the next record, and the result is a sound table of one record whose total covers only what
    // was written.
    const DWORD written = m.settings.WriteKeyTable(5, SoupIntern, &m.soup, partial.data(), DWORD(partial.size()));
    EXPECT_LT(written, needed);
    CKeyTableView view;
    ASSERT_TRUE(view.Attach(partial.data(), written));
    EXPECT_EQ(view.RecordCount(), 1u);

    // Categories run from 0 to 7. A category outside them, or a missing intern callback, gives 0,
    // which no table can have as its size since even an empty one has a header.
    EXPECT_EQ(m.settings.WriteKeyTable(8, SoupIntern, &m.soup, nullptr, 0), 0u);
    EXPECT_EQ(m.settings.WriteKeyTable(-1, SoupIntern, &m.soup, nullptr, 0), 0u);
    EXPECT_EQ(m.settings.WriteKeyTable(5, nullptr, &m.soup, nullptr, 0), 0u);
    EXPECT_EQ(m.settings.WriteStructureTable(nullptr, &m.soup, nullptr, 0), 0u);
    BYTE tiny[10];
    // The structure writer likewise answers with its smallest size when the buffer cannot hold
    // even that.
    EXPECT_EQ(m.settings.WriteStructureTable(SoupIntern, &m.soup, tiny, sizeof tiny), kStructureHeaderSize);
}

// Records of small texts: what each writer makes of its entry's values.
struct RecordCase {
    const char* title;
    std::string text;
    int category;
    std::vector<int> fields;  // the record's 16-bit words from offset 8 on; empty: no record
};

// GoogleTest finds this by argument lookup and prints the title for a failing case in place of the
// bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.title; }

class RecordTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTable, WritesTheRecord) {
    const RecordCase& c = GetParam();
    TextFolder folder;
    Grouped m;
    ASSERT_EQ(m.settings.Read(Wide(folder.Write("records.ppd", c.text)).c_str()), 1);
    m.Group();
    // Slots of the texts that records may name, in a fixed order.
    for (const char16_t* text : {u"A", u"B", u"C", u"D", u"inv", u"text"})
        m.soup.FindOrAdd(std::u16string(text));
    // The table is written after the six texts were interned, so new texts start at slot 6. In the
    // *OpenUI case "*K" becomes 6 and "PickOne" 7, which is the 7 at the end of that row of
    // fields.
    std::vector<BYTE> table = m.KeyTable(c.category);
    CKeyTableView view;
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    if (c.fields.empty()) {
        EXPECT_EQ(view.RecordCount(), 0u);
        return;
    }
    ASSERT_EQ(view.RecordCount(), 1u);
    DWORD size = 0;
    const BYTE* record = view.Record(0, &size);
    std::vector<int> fields;
    // The first 8 bytes hold kind, size, name and translation and are left out. Words are read as
    // signed, so a missing text is -1. A double appears as four words, lowest first: 7.5 is
    // 0x401E000000000000 and reads 0, 0, 0, 0x401E.
    for (DWORD at = 8; at + 2 <= size; at += 2)
        fields.push_back(ReadSlot(record + at));
    EXPECT_EQ(fields, c.fields);
}

// Slots: A 0, B 1, C 2, D 3, inv 4, text 5; the entry's name and translation come after.
const RecordCase kRecordCases[] = {
    {"RangeWithDefault", "*Range *R: (1;2;3;4;5):\"inv\"\n*DefaultR: 7.5\n", 1,
     // 0, invocation, 3, then four doubles and an int32 as 16-bit words
     {0, 4, 3, 0, 0, 0, 0x3FF0, 0, 0, 0, 0x4000, 0, 0, 0, 0x4008, 0, 0, 0, 0x401E, 5, 0}},
    {"RangeShortListAndNegatives", "*Range *R: ( -1.5 ; 2e1 ):\"inv\"\n", 1,
     {0, 4, 3, 0, 0, 0, int16_t(0xBFF8), 0, 0, 0, 0x4034, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"RangeNotInParentheses", "*Range *R: 1;2;3:\"inv\"\n", 1, {}},
    {"RangeWithoutColon", "*Range *R: (1;2;3) x:\"inv\"\n", 1, {}},
    {"RangeBadSeparator", "*Range *R: (1;2:\"inv\"\n", 1, {}},
    {"NoteWithText", "*JobNote *N: 12 : text\n", 1, {5, -1, -1, -1, 12}},
    // Offset 10 holds the last of the second and third other statements, offset 12 the
    // second when there is a third.
    {"NoteWithSecondAndThirdOthers", "*JobNote *N: 8:\n*N: A\n*N: B\n*DefaultN: C\n", 1, {-1, 1, 0, 2, 8}},
    {"NoteWithSecondOther", "*JobNote *N: 8:\n*N: A\n", 1, {-1, 0, -1, -1, 8}},
    {"NoteWithoutColon", "*JobNote *N: 8\n", 1, {}},
    {"Soup", "*StringSoup *S: 300: text\n", 1, {5, 300}},
    {"MixedMedia", "*MixedMedia *M: (2;9;4): text\n", 1, {5, 2, 9}},
    {"MixedMediaUnparsable", "*MixedMedia *M: (2;9\n", 1, {-1, 0, 0}},
    {"OptionDefaultIsAnOption", "*OpenUI *K: PickOne\n*DefaultK: B\n*K A: \"C\"\n*K B/D: \"\"\n*CloseUI: *K\n", 5,
     // -1, default, rows, others, two rows, the opening statement's value
     {-1, 1, 2, 1, 0, -1, 2, 2, 1, 3, -1, -1, 7}},
    {"OptionEmptyDefault", "*K A: \"\"\n*DefaultK: \"\"\n", 1, {-1, -1, 2, 0, 0, -1, -1, -1, -1, -1, -1, -1}},
    {"StructureGivesNoRecord", "*UIConstraints: *A B *C D\n", 1, {}},
};

// The title becomes part of the test's name, so titles must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Records, RecordTable, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.title; });

// A feature closed by "*CloseUI *Feature" (no colon, so not a sound statement) is closed all
// the same: the next feature keeps its own options.
TEST(Grouping, FeatureClosedWithoutColon) {
    TextFolder folder;
    Grouped m;
    ASSERT_EQ(m.settings.Read(Wide(folder.Write("close.ppd", "*OpenUI *A: PickOne\n*A X: \"\"\n*CloseUI *A\n"
                                                             "*OpenUI *B: PickOne\n*B Y: \"\"\n*CloseUI: *B\n"))
                                  .c_str()),
              1);
    m.Group();
    const auto& entries = m.settings.Entries(5);
    // Opened features go to list 5. Two entries there, with Y as the sole option of *B, show that
    // the close without a colon ended *A.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->m_name, u"*A");
    EXPECT_EQ(entries[1]->m_name, u"*B");
    ASSERT_EQ(entries[1]->m_options.size(), 1u);
    EXPECT_EQ(entries[1]->m_options[0]->m_option, u"Y");
}

// A word count per constraint statement: fewer than two words give no row, more than four keep
// the first four.
TEST(StructureTable, RowsOfConstraintStatements) {
    TextFolder folder;
    Grouped m;
    ASSERT_EQ(m.settings.Read(Wide(folder.Write("constraints.ppd",
                                                "*UIConstraints: *One\n*UIConstraints:   *A  B\t*C D *E F\n"
                                                "*UIConstraints: *G H\n*OpenUI *X: PickOne\n*UIProxy: *Y\n"
                                                "*CloseUI: *X\n"))
                                  .c_str()),
              1);
    m.Group();
    std::vector<BYTE> table = m.StructureTable();
    CStructureTableView view;
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    // Three statements but two rows: "*One" is a single word and is dropped, so the row numbers
    // are not the statement numbers.
    EXPECT_EQ(view.RowCount(CStructureTableView::kUIConstraints), 2u);
    SHORT slots[4];
    ASSERT_TRUE(view.Row(CStructureTableView::kUIConstraints, 0, slots));
    // Runs of blanks and tabs count as one separator, and "*E F" is cut off as the fifth and sixth
    // word.
    EXPECT_EQ(m.Text(slots[0]) + m.Text(slots[1]) + m.Text(slots[2]) + m.Text(slots[3]), "*AB*CD");
    ASSERT_TRUE(view.Row(CStructureTableView::kUIConstraints, 1, slots));
    EXPECT_EQ(m.Text(slots[2]), "-");
    // The proxy statement inside the feature is read as itself; of one word, it gives no row.
    EXPECT_EQ(view.RowCount(CStructureTableView::kUIProxy), 0u);
    // Slot 3 of the directory belongs to the proxy keyword. It is filled although there are no
    // rows, because the entry exists; a record with a row count of 0 is valid.
    EXPECT_NE(ReadLE32(table.data() + kImageHeaderSize + 4 * 3), 0u);
    EXPECT_FALSE(view.Row(CStructureTableView::kUIConstraints, 2, slots));
    EXPECT_FALSE(view.Row(4, 0, slots));
}

// Words of every length from 1 to 20 units, apart by blanks, tabs or both, in values shorter
// and longer than the eight units the search looks at a time: each word is found whole.
TEST(StructureTable, WordsOfEveryLength) {
    static const char* const kApart[] = {" ", "\t", " \t ", "   "};
    std::string text;
    std::vector<std::string> rows;
    // Each n gives one statement of two words and one of four. For n = 4 the words are "*kkkk",
    // "vvvv", "*" with 17 times m, and "ww", apart by a single blank. As the first words grow the
    // third shrinks, which shifts where the words begin.
    for (size_t n = 1; n <= 20; ++n) {
        const std::string words[4] = {"*" + std::string(n, 'k'), std::string(n, 'v'),
                                      "*" + std::string(21 - n, 'm'), std::string(1 + n % 3, 'w')};
        const std::string apart = kApart[n % 4];
        text += "*UIConstraints: " + words[0] + apart + words[1] + "\n";
        rows.push_back(words[0] + "|" + words[1] + "|-|-");
        // Here the separator also stands right after the colon and behind the last word, so
        // neither may yield an empty word.
        text += "*UIConstraints:" + apart + words[0] + apart + words[1] + apart + words[2] + apart + words[3] +
                apart + "\n";
        rows.push_back(words[0] + "|" + words[1] + "|" + words[2] + "|" + words[3]);
    }
    TextFolder folder;
    Grouped m;
    ASSERT_EQ(m.settings.Read(Wide(folder.Write("words.ppd", text)).c_str()), 1);
    m.Group();
    std::vector<BYTE> table = m.StructureTable();
    CStructureTableView view;
    ASSERT_TRUE(view.Attach(table.data(), DWORD(table.size())));
    // Twenty lengths with two statements each make 40 rows, in the order of the statements.
    ASSERT_EQ(view.RowCount(CStructureTableView::kUIConstraints), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SHORT slots[4];
        ASSERT_TRUE(view.Row(CStructureTableView::kUIConstraints, DWORD(i), slots));
        EXPECT_EQ(m.Text(slots[0]) + "|" + m.Text(slots[1]) + "|" + m.Text(slots[2]) + "|" + m.Text(slots[3]),
                  rows[i])
            << "row " << i;
    }
}

// Images read back are checked against their buffer: each corruption below is refused, and
// no truncation or random damage makes a view read outside the image.
TEST_F(FixtureEntries, MalformedImagesAreRejected) {
    const std::vector<BYTE> keyTable = m.KeyTable(5);
    const std::vector<BYTE> structure = m.StructureTable();
    CKeyTableView keys;
    CStructureTableView rows;
    // The sound images are attached first. This proves that a later refusal comes from the damage,
    // and it gives the views an old image that a failed Attach has to drop.
    ASSERT_TRUE(keys.Attach(keyTable.data(), DWORD(keyTable.size())));
    ASSERT_TRUE(rows.Attach(structure.data(), DWORD(structure.size())));
    // The first directory slot holds the offset of the first record from the start of the image,
    // so the damages below can aim at fields inside that record.
    const DWORD first = ReadLE32(keyTable.data() + kImageHeaderSize);
    const DWORD firstRows = ReadLE32(structure.data() + kImageHeaderSize);

    struct Damage {
        const char* what;
        bool keyTable;
        DWORD offset;
        DWORD value;
        int width;
    };
    // Each value is wrong in one respect only. Some test the arithmetic: 0x40000000 directory
    // slots of 4 bytes are 2^32 bytes, which is 0 in 32 bits, so a check that multiplies without
    // care would let them pass. Kind 6 is a known kind but has no record in a key table.
    const Damage damages[] = {
        {"directory offset", true, 2, 41, 4},
        {"total beyond the buffer", true, 6, DWORD(keyTable.size() + 1), 4},
        {"record count beyond the total", true, 10, 0x40000000, 4},
        {"category out of range", true, 0, 8, 2},
        {"kind counts disagree", true, 14, 2, 4},
        {"record offset inside the directory", true, kImageHeaderSize, kImageHeaderSize, 4},
        {"record offset beyond the total", true, kImageHeaderSize, DWORD(keyTable.size() - 2), 4},
        {"record kind unknown", true, first, 9, 2},
        {"record kind structure", true, first, 6, 2},
        {"record size disagrees", true, first + 2, 18, 2},
        {"option rows beyond the total", true, first + 12, 0xFFFF, 2},
        {"structure entry count", false, 10, 5, 4},
        {"structure record offset in the header", false, kImageHeaderSize, 20, 4},
        {"structure record offset beyond the total", false, kImageHeaderSize, DWORD(structure.size()), 4},
        {"structure keyword id", false, firstRows, 13, 2},
        {"structure rows beyond the total", false, firstRows + 2, 0x20000000, 4},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy for each case keeps the damages from adding up.
        std::vector<BYTE> image = d.keyTable ? keyTable : structure;
        if (d.width == 2)
            WriteLE16(image.data() + d.offset, WORD(d.value));
        else
            WriteLE32(image.data() + d.offset, d.value);
        if (d.keyTable) {
            EXPECT_FALSE(keys.Attach(image.data(), DWORD(image.size())));
            // After a refusal the view must be empty and must not go on answering from the image
            // attached before.
            EXPECT_EQ(keys.Record(0), nullptr);
        } else {
            EXPECT_FALSE(rows.Attach(image.data(), DWORD(image.size())));
            EXPECT_EQ(rows.RowCount(0), 0u);
        }
    }
    // A null image is refused even when a size comes with it.
    EXPECT_FALSE(keys.Attach(nullptr, 100));
    EXPECT_FALSE(rows.Attach(nullptr, 100));

    // Every shorter buffer is refused; random damage is either refused or stays inside.
    for (DWORD size = 0; size < keyTable.size(); ++size)
        EXPECT_FALSE(keys.Attach(keyTable.data(), size)) << size;
    for (DWORD size = 0; size < structure.size(); ++size)
        EXPECT_FALSE(rows.Attach(structure.data(), size)) << size;
    // The fixed seed makes the sequence the same in each run, so a failing round can be repeated.
    std::mt19937 random(8);
    for (int round = 0; round < 2000; ++round) {
        // Odd rounds damage the key table and even rounds the structure table, a thousand of each.
        // The checks below must use the same parity to pick the view.
        std::vector<BYTE> image = (round % 2) ? keyTable : structure;
        for (int flips = 0; flips < 3; ++flips)
            image[random() % image.size()] = BYTE(random());
        // A private copy sized exactly, so that any read past the end is a fault the
        // sanitizers and the allocator can see.
        std::vector<BYTE> exact(image);
        // Attach may well succeed, as the three changes can hit texts' slot numbers or store the
        // value that was there. Only then are the records walked.
        if (round % 2 && keys.Attach(exact.data(), DWORD(exact.size()))) {
            for (DWORD i = 0; i < keys.RecordCount(); ++i) {
                DWORD size = 0;
                const BYTE* record = keys.Record(i, &size);
                ASSERT_GE(record, exact.data());
                // The end of the record may equal the end of the buffer but not pass it. A null
                // record would already fail the check before this one.
                ASSERT_LE(record + size, exact.data() + exact.size());
            }
        } else if (!(round % 2) && rows.Attach(exact.data(), DWORD(exact.size()))) {
            SHORT slots[4];
            for (int index = 0; index < 4; ++index) {
                // Each row that the view counts must also be readable, so the count and Row have
                // to agree even on a damaged image that was accepted.
                for (DWORD row = 0; row < rows.RowCount(index); ++row)
                    ASSERT_TRUE(rows.Row(index, row, slots));
            }
        }
    }
}

}  // namespace
