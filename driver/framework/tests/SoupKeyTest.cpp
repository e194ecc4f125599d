// Soup keys (a blob field holding the blob's string soup) and mixed-media keys (a matrix of
// texts that reach the blob through that soup).
#include "driver/framework/DrvState.h"
#include "KeyOptRecords.h"
#include "KeySoupSetting.h"
#include "driver/framework/Soup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using keytest::MixedMediaRecord;
using keytest::Record;
using keytest::SoupRecord;
using Soup = CStrSoupTmplt<LessSensitive>;

// The record is a temporary that dies with the statement, so the key may not keep a pointer into
// it. Sizes pass through SHORT: 65535 becomes -1 but keeps its 16 bits. The caller owns the key.
std::unique_ptr<CKeyMMediaSetting> Matrix(DWORD rows, DWORD columns, SHORT key = 7) {
    return std::unique_ptr<CKeyMMediaSetting>(
        CKeyMMediaSetting::Create(nullptr, MixedMediaRecord(key, SHORT(rows), SHORT(columns)).data()));
}

// Null means an empty cell; the marker text keeps that apart from a cell holding a text of length
// zero.
std::u16string CellText(const CKeyMMediaSetting& key, DWORD row, DWORD column) {
    const WCHAR* text = key.GetCellText(row, column);
    return text ? std::u16string(text) : std::u16string(u"<empty>");
}

// Asks for the size first, then fills a buffer of that size. The result is built from the returned
// count, not up to the first NUL, because the list separates its names and texts with NULs.
std::u16string Texts(CKeyMMediaSetting& key) {
    std::vector<WCHAR> buffer(key.GetText(nullptr, nullptr, 0));
    if (buffer.empty())
        return {};
    const DWORD written = key.GetText(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::u16string(buffer.data(), written);
}

// Runs the size call and the write call of the narrow or wide setup code, chosen by the size of T.
// The size may be more than what is written, so the text is cut by the second count, less its
// terminator.
template <class T>
std::basic_string<T> SetupText(const CKeyMMediaSetting& key, CDrvState& state) {
    const DWORD need = sizeof(T) == 1 ? key.GetSetupCodeA(&state, nullptr, 0) : key.GetSetupCodeW(&state, nullptr, 0);
    if (need == 0)
        return {};
    // The buffer has eight units more than the call is told about.
    std::vector<T> buffer(need + 8, T('#'));
    DWORD written;
    if constexpr (sizeof(T) == 1)
        written = key.GetSetupCodeA(&state, buffer.data(), need);
    else
        written = key.GetSetupCodeW(&state, buffer.data(), need);
    EXPECT_LE(written, need);
    EXPECT_GT(written, 0u);
    return written ? std::basic_string<T>(buffer.data(), written - 1) : std::basic_string<T>();
}

// ---- Soup keys ----------------------------------------------------------------------------

TEST(SoupKey, MakerReadsItsRecordOnly) {
    // The first number of the record is the key's slot, the second its size in UTF-16 units. The
    // own soup starts empty, and there is no option, hence -1.
    std::unique_ptr<CKeySoupSetting> key(CKeySoupSetting::Create(nullptr, SoupRecord(9, 100).data()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetKey(), SoupSlotID(9));
    EXPECT_EQ(key->GetOptionID(), SoupSlotID(-1));
    EXPECT_EQ(key->GetSize(), 100u);
    EXPECT_EQ(key->GetOwnSoup().Count(), 0);

    EXPECT_EQ(CKeySoupSetting::Create(nullptr, nullptr), nullptr);
    // A record of another kind is refused with null, just as a null record is.
    EXPECT_EQ(CKeySoupSetting::Create(nullptr, MixedMediaRecord(9, 1, 1).data()), nullptr);
}

TEST(SoupKey, HasNoTextAndNoPostScript) {
    CKeySoupSetting key(3, 10);
    CDrvState state;
    Soup soup;
    // The state gets a soup, so the zeros below come from the kind of key and not from a state
    // that lacks one.
    state.SetSoup(&soup);
    WCHAR wide[64];
    char narrow[64];
    EXPECT_EQ(key.GetText(&soup, wide, 64), 0u);
    EXPECT_EQ(key.SetText(&soup, nullptr, u"x", u"y"), 0);
    EXPECT_EQ(key.GetInvocation(&state), nullptr);
    EXPECT_EQ(key.GetSetupCodeW(&state, wide, 64), 0u);
    EXPECT_EQ(key.GetSetupCodeA(&state, narrow, 64), 0u);
    EXPECT_EQ(key.GetCommentW(&state, wide, 64), 0u);
}

// A clone gets a soup of its own with the same slots, so "kept" is found at slot 0 there too.
// Equality looks at the kind and the key slot, not at the texts held.
TEST(SoupKey, CloneCopiesTheOwnSoupAndEqualityIgnoresIt) {
    CKeySoupSetting key(3, 10);
    key.GetOwnSoup().FindOrAdd(u"kept");
    std::unique_ptr<CKeySetting> copy(key.Clone());
    auto* soupCopy = dynamic_cast<CKeySoupSetting*>(copy.get());
    ASSERT_TRUE(soupCopy);
    EXPECT_EQ(soupCopy->GetSize(), 10u);
    EXPECT_EQ(soupCopy->GetOwnSoup().Find(u"kept"), SoupSlotID(0));

    // From here the copy holds two texts and the original one, yet they still compare equal.
    soupCopy->GetOwnSoup().FindOrAdd(u"other");
    EXPECT_TRUE(key == *copy);
    EXPECT_TRUE(key.IsEqual(copy.get()));
    EXPECT_FALSE(key.IsEqual(nullptr));
    EXPECT_FALSE(key == CKeySoupSetting(4, 10));
    // The matrix has the same key slot 3, so only its kind makes it unequal.
    EXPECT_FALSE(key.IsEqual(Matrix(1, 1, 3).get()));
}

// A size of 100 units gives a field of 200 bytes. GetData and SetData both answer that size
// whether or not they moved data, so the answer tells the length of the field and is no sign of
// success.
TEST(SoupKey, BlobFieldCarriesTheSoupImage) {
    CKeySoupSetting key(3, 100);
    Soup blob;
    blob.FindOrAdd(u"A4");
    blob.FindOrAdd(u"");
    blob.FindOrAdd(u"Grün \U0001F600");

    // The field sits between two others; the one after it must survive.
    constexpr BYTE kFence = 0xA5;
    // 8 bytes before the field, 200 for it and 16 after it.
    std::vector<BYTE> buffer(8 + 200 + 16, kFence);
    EXPECT_EQ(key.GetData(&blob, nullptr, 0), 200u);
    // The call is told of 216 bytes, the field and the fence behind it, but may fill just the
    // first 200.
    EXPECT_EQ(key.GetData(&blob, buffer.data() + 8, DWORD(buffer.size() - 8)), 200u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8, [](BYTE b) { return b == kFence; }));
    EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](BYTE b) { return b == kFence; }));

    Soup back;
    // Loading replaces what the soup held: the count below is 3, not 4. The empty text counts as
    // an entry and keeps its slot, so later texts keep theirs.
    back.FindOrAdd(u"stale");
    EXPECT_EQ(key.SetData(&back, buffer.data() + 8, 200), 200u);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(std::u16string(back.GetString(0)), u"A4");
    EXPECT_EQ(std::u16string(back.GetString(1)), u"");
    EXPECT_EQ(std::u16string(back.GetString(2)), u"Grün \U0001F600");

    // A field one byte short loads nothing; a null soup or buffer does nothing either.
    Soup untouched;
    untouched.FindOrAdd(u"mine");
    EXPECT_EQ(key.SetData(&untouched, buffer.data() + 8, 199), 200u);
    EXPECT_EQ(key.SetData(nullptr, buffer.data() + 8, 200), 200u);
    EXPECT_EQ(key.SetData(&untouched, nullptr, 200), 200u);
    EXPECT_EQ(untouched.Count(), 1);

    // Too small a buffer is not written at all.
    std::vector<BYTE> small(199, kFence);
    EXPECT_EQ(key.GetData(&blob, small.data(), 199), 200u);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](BYTE b) { return b == kFence; }));
}

TEST(SoupKey, ImageLargerThanItsFieldIsRefused) {
    CKeySoupSetting key(3, 40);  // an 80-byte field
    Soup blob;
    blob.FindOrAdd(u"a text that makes the image larger than the field");
    blob.FindOrAdd(u"and another one");
    // The test means something only if the image really outgrows the 80 bytes, so this is checked
    // first.
    ASSERT_GT(blob.Serialize(nullptr, 0), 80u);

    constexpr BYTE kFence = 0x5A;
    std::vector<BYTE> buffer(80 + 64, kFence);
    // The answer is still the field's size, although the image did not fit.
    EXPECT_EQ(key.GetData(&blob, buffer.data(), DWORD(buffer.size())), 80u);
    // The fields after it keep their bytes.
    EXPECT_TRUE(std::all_of(buffer.begin() + 80, buffer.end(), [](BYTE b) { return b == kFence; }));

    // The old text must go as well: a refused image empties the soup instead of leaving it as it
    // was.
    Soup back;
    back.FindOrAdd(u"stale");
    key.SetData(&back, buffer.data(), DWORD(buffer.size()));
    EXPECT_EQ(back.Count(), 0) << "a refused image reads back as an empty soup, not a partial one";

    // A field too small even for an empty image stays zero.
    std::vector<BYTE> field(16, kFence);
    EXPECT_FALSE(CKeySoupSetting::WriteImage(&blob, field.data(), 16));
    EXPECT_TRUE(std::all_of(field.begin(), field.end(), [](BYTE b) { return b == 0; }));
    // With a null soup the same 16 bytes are enough to succeed, so the failure above comes from
    // the soup's image.
    EXPECT_TRUE(CKeySoupSetting::WriteImage(nullptr, field.data(), 16));
}

// ---- Mixed-media keys ---------------------------------------------------------------------

TEST(MixedMediaKey, MakerReadsItsRecordOnly) {
    // The matrix has 2 x 3 cells of 4 bytes each, which gives the 24-byte field below.
    auto key = Matrix(2, 3);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetKey(), SoupSlotID(7));
    EXPECT_EQ(key->GetRows(), 2u);
    EXPECT_EQ(key->GetColumns(), 3u);
    EXPECT_TRUE(key->HasCells());
    EXPECT_EQ(key->GetData(nullptr, nullptr, 0), 24u);
    EXPECT_EQ(Texts(*key), u"");

    EXPECT_EQ(CKeyMMediaSetting::Create(nullptr, nullptr), nullptr);
    EXPECT_EQ(CKeyMMediaSetting::Create(nullptr, SoupRecord(7, 10).data()), nullptr);
    // The largest matrix a record can name holds no cells rather than gigabytes of them.
    auto huge = Matrix(65535, 65535);
    ASSERT_TRUE(huge);
    EXPECT_FALSE(huge->HasCells());
    // Without cells the key takes no room in a blob, and SetText has nothing to write to, so it
    // answers 0.
    EXPECT_EQ(huge->GetData(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(huge->SetText(nullptr, nullptr, u"RangeNum0", u"1-3"), 0);
}

// RangeNum<r> names column 0 of row r, and RangeProp<r>_<c> names column c + 1. In a 2 x 3 matrix
// RangeProp0_1 is therefore cell (0, 2), while RangeProp0_2 would be column 3 and is refused.
// Names are case-sensitive and come without the leading asterisk that GetText writes.
TEST(MixedMediaKey, SetTextNamesOneCell) {
    struct Case {
        const char16_t* name;
        int result;
        DWORD row, column;
    };
    // Row and column are not looked at where the expected result is 0.
    const Case cases[] = {
        {u"RangeNum0", 1, 0, 0},     {u"RangeNum1", 1, 1, 0},      {u"RangeProp0_1", 1, 0, 2},
        {u"RangeProp1_0", 1, 1, 1},  {u"RangeNum2", 0, 0, 0},      {u"RangeProp0_2", 0, 0, 0},
        {u"RangeProp0_5", 0, 0, 0},  {u"RangeProp2_0", 0, 0, 0},   {u"RangeProp0", 0, 0, 0},
        {u"RangeProp0_-1", 0, 0, 0}, {u"RangeNum-1", 0, 0, 0},     {u"*RangeNum0", 0, 0, 0},
        {u"rangenum0", 0, 0, 0},     {u"Range", 0, 0, 0},          {u"", 0, 0, 0},
        {u"RangeNum99999999999", 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto key = Matrix(2, 3);
        EXPECT_EQ(key->SetText(nullptr, nullptr, c.name, u"A4"), c.result) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        if (c.result == 1) {
            EXPECT_EQ(CellText(*key, c.row, c.column), u"A4");
        } else {
            EXPECT_EQ(Texts(*key), u"") << "a refused name changes no cell";
        }
    }

    auto key = Matrix(2, 3);
    EXPECT_EQ(key->SetText(nullptr, nullptr, nullptr, u"A4"), 0);
    EXPECT_EQ(key->SetText(nullptr, nullptr, u"RangeNum0", nullptr), 0);
    // With no columns there is not even a column 0, so RangeNum0 is out of range.
    EXPECT_EQ(Matrix(2, 0)->SetText(nullptr, nullptr, u"RangeNum0", u"A4"), 0);
}

// The list is name, NUL, text, NUL for each filled cell, then one more NUL. For the single cell
// that is 14 + 3 + 1 = 18 units.
TEST(MixedMediaKey, TextListsFilledCellsInRowMajorOrder) {
    auto key = Matrix(2, 3);
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeProp1_1", u"A4"), 1);
    const std::u16string one(u"*RangeProp1_1\0A4\0\0", 18);
    // The size call answers an upper bound: 35 units here, of which 18 are then written.
    EXPECT_EQ(key->GetText(nullptr, nullptr, 0), 2u + 33u);
    EXPECT_EQ(Texts(*key), one);

    // Row 1 is filled before row 0 to show that the list follows the cells' places, not the order
    // of the calls.
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeNum1", u"5-9"), 1);
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeNum0", u"1-3"), 1);
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeProp1_1", u"Letter"), 1);
    // The literal is split before each digit because "\01" would be read as one octal escape. The
    // length is 15 + 15 + 21 + 1 = 52.
    const std::u16string all(u"*RangeNum0\0" u"1-3\0*RangeNum1\0" u"5-9\0*RangeProp1_1\0Letter\0\0", 52);
    EXPECT_EQ(Texts(*key), all);

    // Without room for a pair it is left out, and the list still ends.
    std::vector<WCHAR> small(40, u'#');
    // Two pairs take 30 units and the third needs 21 more, which passes 40. The closing NUL makes
    // the count 31.
    const DWORD written = key->GetText(nullptr, small.data(), 40);
    EXPECT_EQ(std::u16string(small.data(), written),
              std::u16string(u"*RangeNum0\0" u"1-3\0*RangeNum1\0" u"5-9\0\0", 31));
}

TEST(MixedMediaKey, SetupCodeWritesOneFeaturePerFilledCell) {
    keytest::TestState t;
    auto key = Matrix(2, 3);
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeProp1_1", u"A4"), 1);
    // The feature line carries the cell's name without the asterisk, and each line ends in CR LF.
    const std::string block = "%%BeginFeature: RangeProp1_1 A4\r\n  %%EmptyOption\r\n%%EndFeature\r\n";
    EXPECT_EQ(SetupText<char>(*key, t.state), block);
    EXPECT_EQ(SetupText<WCHAR>(*key, t.state), std::u16string(block.begin(), block.end()));

    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeNum0", u"1-3"), 1);
    // RangeNum0 was set last but comes first, since the code follows the cells' order as the text
    // list does.
    const std::string both =
        "%%BeginFeature: RangeNum0 1-3\r\n  %%EmptyOption\r\n%%EndFeature\r\n" + block;
    EXPECT_EQ(SetupText<char>(*key, t.state), both);

    // Too small a buffer gets nothing and learns the size it needs.
    const DWORD need = key->GetSetupCodeA(&t.state, nullptr, 0);
    std::string small(20, '#');
    EXPECT_EQ(key->GetSetupCodeA(&t.state, small.data(), DWORD(small.size())), need);
    EXPECT_EQ(small[0], '\0');

    // Narrow texts go out in the PPD's code page, or in UTF-8 after a byte order mark.
    t.state.SetCodePage(1252);
    auto texts = Matrix(1, 3);
    ASSERT_EQ(texts->SetText(nullptr, nullptr, u"RangeProp0_0", u"Grün"), 1);
    ASSERT_EQ(texts->SetText(nullptr, nullptr, u"RangeProp0_1", u"\uFEFFGrün"), 1);
    const std::string narrow = SetupText<char>(*texts, t.state);
    EXPECT_NE(narrow.find("RangeProp0_0 Gr\xFCn\r\n"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("RangeProp0_1 \xEF\xBB\xBFGr\xC3\xBCn\r\n"), std::string::npos) << narrow;

    // Clear empties every cell; no soup in the state means no code either.
    key->Clear();
    EXPECT_EQ(key->GetSetupCodeA(&t.state, nullptr, 0), 0u);
    EXPECT_EQ(Texts(*key), u"");
    ASSERT_EQ(texts->SetText(nullptr, nullptr, u"RangeNum0", u"1"), 1);
    // The matrix still has filled cells, so the zero comes from the state without a soup.
    CDrvState noSoup;
    EXPECT_EQ(texts->GetSetupCodeA(&noSoup, nullptr, 0), 0u);
}

// A clone takes the cells along with their texts, and later edits on one side do not reach the
// other. Equality goes by kind and key slot, so two matrices with different cells are equal.
TEST(MixedMediaKey, CloneKeepsCellsAndEqualityIgnoresThem) {
    auto key = Matrix(2, 3);
    ASSERT_EQ(key->SetText(nullptr, nullptr, u"RangeNum1", u"2-4"), 1);
    std::unique_ptr<CKeySetting> copy(key->Clone());
    auto* matrix = dynamic_cast<CKeyMMediaSetting*>(copy.get());
    ASSERT_TRUE(matrix);
    EXPECT_EQ(CellText(*matrix, 1, 0), u"2-4");

    ASSERT_EQ(matrix->SetText(nullptr, nullptr, u"RangeProp0_0", u"A3"), 1);
    EXPECT_EQ(CellText(*key, 0, 1), u"<empty>") << "the copy has cells of its own";
    EXPECT_TRUE(*key == *matrix);
    EXPECT_TRUE(key->IsEqual(copy.get()));
    EXPECT_FALSE(*key == *Matrix(2, 3, 8));
    EXPECT_FALSE(key->IsEqual(nullptr));
    // It shares slot 7 with the matrix and differs in kind.
    CKeySoupSetting soupKey(7, 10);
    EXPECT_FALSE(key->IsEqual(&soupKey));
}

// A settings blob made of a soup key's field and a mixed-media key's cells, written the way the
// settings model writes one: the cells' texts are collected into the blob soup first, then each
// field is written.
class MixedMediaBlob : public ::testing::Test {
protected:
    // Fills four of the six cells and builds both fields from them. The order of steps matters:
    // the texts must be in the blob soup before the soup field is written, or its image would lack
    // the texts that the cells name.
    void SetUp() override {
        source = Matrix(2, 3);
        ASSERT_EQ(source->SetText(nullptr, nullptr, u"RangeNum0", u"1-3"), 1);
        ASSERT_EQ(source->SetText(nullptr, nullptr, u"RangeProp0_1", u"Thick"), 1);
        ASSERT_EQ(source->SetText(nullptr, nullptr, u"RangeNum1", u"4-"), 1);
        ASSERT_EQ(source->SetText(nullptr, nullptr, u"RangeProp1_0", u"Tray2"), 1);

        Soup blobSoup;
        blobSoup.FindOrAdd(u"another key's text");
        // Even the size call, with no buffer, adds the cells' texts to the soup. Together with the
        // text already there that makes 1 + 4 = 5.
        EXPECT_EQ(source->GetData(&blobSoup, nullptr, 0), 24u);
        EXPECT_EQ(blobSoup.Count(), 5);
        soupField.resize(soupKey.GetData(&blobSoup, nullptr, 0));
        cells.resize(24);
        soupKey.GetData(&blobSoup, soupField.data(), DWORD(soupField.size()));
        // The cells are written last; their texts already have slots, the same ones that the soup
        // field now holds.
        source->GetData(&blobSoup, cells.data(), DWORD(cells.size()));
    }

    // Checks every cell, the two empty ones included, and that no translation is left to do.
    void ExpectSourceTexts(const CKeyMMediaSetting& key) {
        EXPECT_FALSE(key.IsPending());
        EXPECT_EQ(CellText(key, 0, 0), u"1-3");
        EXPECT_EQ(CellText(key, 0, 1), u"<empty>");
        EXPECT_EQ(CellText(key, 0, 2), u"Thick");
        EXPECT_EQ(CellText(key, 1, 0), u"4-");
        EXPECT_EQ(CellText(key, 1, 1), u"Tray2");
        EXPECT_EQ(CellText(key, 1, 2), u"<empty>");
    }

    // 200 units give a 400-byte field, which has to hold the image of all five texts; a refused
    // image would leave the cells untranslatable.
    CKeySoupSetting soupKey{3, 200};
    std::unique_ptr<CKeyMMediaSetting> source;
    std::vector<BYTE> soupField;
    std::vector<BYTE> cells;
};

// A cell is a 32-bit little-endian number: 0 for empty, otherwise the blob slot plus one. Cell (r,
// c) lies at byte 4 * (3r + c).
TEST_F(MixedMediaBlob, CellsHoldBlobSoupSlots) {
    // Without a blob soup no text can be named: every cell reads empty.
    std::vector<BYTE> bare(24, 0xFF);
    // The buffer starts as FF bytes, so the zeros found afterwards were written by the call.
    source->GetData(nullptr, bare.data(), 24);
    EXPECT_TRUE(std::all_of(bare.begin(), bare.end(), [](BYTE b) { return b == 0; }));
    // In the blob, cell (0, 0) names blob slot 1 ("1-3"), the first text after the other key's.
    EXPECT_EQ(PPDParser::ReadLE32(cells.data()), 2u);
    EXPECT_EQ(PPDParser::ReadLE32(cells.data() + 4), 0u);
}

// With the blob soup loaded, SetData turns blob slots into slots of the key's own soup at once.
TEST_F(MixedMediaBlob, SoupFieldReadFirst) {
    Soup blobSoup;
    auto target = Matrix(2, 3);
    target->SetText(nullptr, nullptr, u"RangeNum0", u"own text first");  // own slots differ from blob slots
    soupKey.SetData(&blobSoup, soupField.data(), DWORD(soupField.size()));
    EXPECT_EQ(target->SetData(&blobSoup, cells.data(), DWORD(cells.size())), 24u);
    ExpectSourceTexts(*target);
    // A later call translates nothing twice.
    target->SetData(&blobSoup, nullptr, 0);
    ExpectSourceTexts(*target);
}

// The cells' field may come before the soup's field in a blob. The key then keeps the blob slots
// and marks itself pending until a later call finds texts in the soup.
TEST_F(MixedMediaBlob, CellsReadBeforeTheSoupField) {
    Soup blobSoup;
    auto target = Matrix(2, 3);
    target->SetData(&blobSoup, cells.data(), DWORD(cells.size()));
    EXPECT_TRUE(target->IsPending()) << "an empty blob soup cannot translate yet";
    soupKey.SetData(&blobSoup, soupField.data(), DWORD(soupField.size()));
    // This second call, without data, does the translation that the first one had to put off.
    target->SetData(&blobSoup, nullptr, 0);
    ExpectSourceTexts(*target);
}

// A null soup puts off the translation just as an empty one does.
TEST_F(MixedMediaBlob, CellsReadWithoutSoupThenTranslatedLater) {
    Soup blobSoup;
    auto target = Matrix(2, 3);
    target->SetData(nullptr, cells.data(), DWORD(cells.size()));
    EXPECT_TRUE(target->IsPending());
    std::unique_ptr<CKeySetting> copy(target->Clone());  // the pending mark travels with a copy
    soupKey.SetData(&blobSoup, soupField.data(), DWORD(soupField.size()));
    target->SetData(&blobSoup, nullptr, 0);
    ExpectSourceTexts(*target);
    // The original has been translated by now, but the copy has its own mark and cells and needs
    // its own call.
    copy->SetData(&blobSoup, nullptr, 0);
    ExpectSourceTexts(*dynamic_cast<CKeyMMediaSetting*>(copy.get()));
}

// While pending, the numbers in the cells are blob slots. Every reader must treat the cells as
// empty, or it would look those numbers up in the wrong soup.
TEST_F(MixedMediaBlob, PendingCellsReadEmpty) {
    // A blob whose soup never arrives (a refused image) leaves cells that name no own text.
    auto target = Matrix(2, 3);
    target->GetOwnSoup().FindOrAdd(u"unrelated");
    // This text gets own slot 1. Cell (0, 0) holds 2, so reading it as an own slot would wrongly
    // show "texts".
    target->GetOwnSoup().FindOrAdd(u"texts");
    target->SetData(nullptr, cells.data(), DWORD(cells.size()));
    ASSERT_TRUE(target->IsPending());
    EXPECT_EQ(Texts(*target), u"");
    keytest::TestState t;
    EXPECT_EQ(target->GetSetupCodeA(&t.state, nullptr, 0), 0u);
    Soup blobSoup;
    std::vector<BYTE> out(24, 0xFF);
    // Writing out a pending key gives zero cells and adds nothing to the new blob's soup.
    target->GetData(&blobSoup, out.data(), 24);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE b) { return b == 0; }));
    EXPECT_EQ(blobSoup.Count(), 0);

    // Editing such a key starts from empty cells.
    ASSERT_EQ(target->SetText(nullptr, nullptr, u"RangeNum1", u"7"), 1);
    EXPECT_FALSE(target->IsPending());
    EXPECT_EQ(Texts(*target), std::u16string(u"*RangeNum1\0" u"7\0\0", 14));
}

// The value 1000 stands for slot 999, but the soup has one text. The cell becomes 0, while its
// valid neighbour is still translated.
TEST_F(MixedMediaBlob, CellNamingNoBlobTextBecomesEmpty) {
    Soup blobSoup;
    blobSoup.FindOrAdd(u"only one text");
    std::vector<BYTE> bad(24, 0);
    PPDParser::WriteLE32(bad.data(), 1);         // blob slot 0
    PPDParser::WriteLE32(bad.data() + 4, 1000);  // no such blob slot
    auto target = Matrix(2, 3);
    target->SetData(&blobSoup, bad.data(), 24);
    EXPECT_EQ(CellText(*target, 0, 0), u"only one text");
    EXPECT_EQ(target->GetCell(0, 1), 0u);

    // A buffer too small for all cells is not read.
    auto untouched = Matrix(2, 3);
    // 23 bytes are one short of 24. The answer is the full field size again, and the key stays as
    // it was, without a pending mark.
    EXPECT_EQ(untouched->SetData(&blobSoup, bad.data(), 23), 24u);
    EXPECT_EQ(untouched->GetCell(0, 0), 0u);
    EXPECT_FALSE(untouched->IsPending());
}

}  // namespace
