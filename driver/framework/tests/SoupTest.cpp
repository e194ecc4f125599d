#include "driver/framework/Soup.h"

#include "../TextHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Soup = CStrSoupTmplt<LessSensitive>;
using Bytes = std::vector<BYTE>;

std::unique_ptr<Soup> MakeSoup(std::initializer_list<std::u16string> texts) {
    auto soup = std::make_unique<Soup>();
    for (const auto& text : texts)
        soup->Add(text.c_str());
    return soup;
}

std::vector<std::u16string> Texts(CBaseSoup& soup) {
    std::vector<std::u16string> texts;
    for (int i = 0; i < soup.Count(); ++i) {
        const WCHAR* text = soup.GetString(i);
        texts.emplace_back(text ? text : u"<null>");
    }
    return texts;
}

Bytes Image(CBaseSoup& soup) {
    const DWORD size = soup.Serialize(nullptr, 0);
    Bytes image(size);
    EXPECT_EQ(soup.Serialize(image.data(), size), size);
    return image;
}

DWORD Field(const Bytes& image, size_t offset) {
    DWORD value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | image[offset + static_cast<size_t>(i)];
    return value;
}

void SetField(Bytes& image, size_t offset, DWORD value) {
    for (int i = 0; i < 4; ++i)
        image[offset + static_cast<size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

TEST(SoupTest, InterningIsExactAndCaseSensitive) {
    Soup soup;
    struct Step {
        const WCHAR* text;
        int32_t slot;
    };
    const Step steps[] = {
        {u"PageSize", 0}, {u"pagesize", 1}, {u"PageSize", 0}, {u"", 2},
        {u"PageSize ", 3}, {u"Page", 4},    {nullptr, -1},    {u"pagesize", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text ? std::string(step.text, step.text + std::char_traits<WCHAR>::length(step.text))
                               : std::string("null"));
        EXPECT_EQ(soup.FindOrAdd(step.text), SoupSlotID(step.slot));
    }
    EXPECT_EQ(soup.Count(), 5);
    EXPECT_EQ(Texts(soup), (std::vector<std::u16string>{u"PageSize", u"pagesize", u"", u"PageSize ", u"Page"}));

    EXPECT_EQ(soup.FindOrAdd(std::u16string(u"Page")), SoupSlotID(4));
    EXPECT_EQ(soup.FindOrAdd(std::u16string(u"Page"), true), SoupSlotID(4));
    EXPECT_EQ(soup.FindOrAdd(std::u16string(u"New"), false), SoupSlotID(5));
    EXPECT_EQ(soup.Find(u"PAGESIZE"), SoupSlotID());
    EXPECT_EQ(soup.Find(nullptr), SoupSlotID());
    EXPECT_EQ(soup.Add(nullptr), SoupSlotID());
    EXPECT_EQ(soup.Count(), 6);
}

TEST(SoupTest, AddKeepsDuplicatesAndFindAnswersTheLatest) {
    auto soup = MakeSoup({u"A", u"B"});
    EXPECT_EQ(soup->Add(u"A"), SoupSlotID(2));
    EXPECT_EQ(soup->Find(u"A"), SoupSlotID(2));
    EXPECT_EQ(soup->FindOrAdd(u"A"), SoupSlotID(2));
    EXPECT_EQ(Texts(*soup), (std::vector<std::u16string>{u"A", u"B", u"A"}));
}

TEST(SoupTest, GetStringAnswersNullOutsideTheSlots) {
    auto soup = MakeSoup({u"x", u"y"});
    for (int32_t slot : {-1, -2, 2, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(soup->GetString(slot), nullptr);
    }
    ASSERT_NE(soup->GetString(1), nullptr);
    EXPECT_EQ(std::u16string(soup->GetString(1)), u"y");
}

TEST(SoupTest, LessSensitiveComparesUnsignedUnitsAndPrefixesFirst) {
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        bool less;
    };
    const Case cases[] = {
        {u"a", u"b", true},          {u"b", u"a", false},          {u"a", u"a", false},
        {u"", u"a", true},           {u"a", u"", false},           {u"", u"", false},
        {u"ab", u"abc", true},       {u"abc", u"ab", false},       {u"B", u"a", true},
        {u"\uFFFF", u"a", false},    {u"a", u"\uFFFF", true},      {u"\U0001F600", u"\uFFFF", true},
    };
    LessSensitive less;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(less(c.a, c.b), c.less);
    }
}

TEST(SoupTest, ImageRoundTripKeepsEverySlot) {
    const std::vector<std::u16string> texts = {
        u"A", u"", u"A", u"*PageSize", u"pagesize", u"\U0001F600 beyond the BMP", u"\u65E5\u672C\u8A9E",
        u"\uFEFFsigned", u"tab\tand\r\nline",
    };
    Soup source;
    for (const auto& text : texts)
        source.Add(text.c_str());
    const Bytes image = Image(source);

    auto target = MakeSoup({u"old", u"texts", u"go"});
    ASSERT_TRUE(target->Deserialize(image.data(), static_cast<DWORD>(image.size())));
    EXPECT_EQ(Texts(*target), texts);
    EXPECT_EQ(target->Find(u"A"), SoupSlotID(2));
    EXPECT_EQ(target->Find(u"old"), SoupSlotID());
    EXPECT_EQ(Image(*target), image);
}

TEST(SoupTest, ImageLayoutIsHeaderOffsetsAndUtf8Strings) {
    auto soup = MakeSoup({u"A", u"\u00E9", u"\U0001F600"});
    const Bytes image = Image(*soup);
    ASSERT_EQ(image.size(), 70u);
    EXPECT_EQ(Field(image, 0), 48u);
    EXPECT_EQ(Field(image, 4), 12u);
    EXPECT_EQ(Field(image, 8), 70u);
    EXPECT_EQ(Field(image, 12), 3u);
    EXPECT_TRUE(std::all_of(image.begin() + 16, image.begin() + 48, [](BYTE b) { return b == 0; }));
    EXPECT_EQ(Field(image, 48), 60u);
    EXPECT_EQ(Field(image, 52), 62u);
    EXPECT_EQ(Field(image, 56), 65u);
    const Bytes strings(image.begin() + 60, image.end());
    EXPECT_EQ(strings, (Bytes{'A', 0, 0xC3, 0xA9, 0, 0xF0, 0x9F, 0x98, 0x80, 0}));
}

TEST(SoupTest, EmptySoupImageIsTheBareHeader) {
    Soup soup;
    EXPECT_EQ(soup.Serialize(nullptr, 0), 48u);
    Bytes buffer(64, 0xAB);
    EXPECT_EQ(soup.Serialize(buffer.data(), static_cast<DWORD>(buffer.size())), 48u);
    EXPECT_EQ(Field(buffer, 0), 48u);
    EXPECT_EQ(Field(buffer, 4), 0u);
    EXPECT_EQ(Field(buffer, 8), 48u);
    EXPECT_EQ(Field(buffer, 12), 0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + 16, buffer.begin() + 48, [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + 48, buffer.end(), [](BYTE b) { return b == 0xAB; }));

    auto target = MakeSoup({u"x"});
    ASSERT_TRUE(target->Deserialize(buffer.data(), 48));
    EXPECT_EQ(target->Count(), 0);
}

TEST(SoupTest, ShortBuffersWriteNothingOrLeaveOutWhatDoesNotFit) {
    auto soup = MakeSoup({u"a long text", u"b"});
    Bytes tooSmall(55, 0xAB);
    EXPECT_EQ(soup->Serialize(tooSmall.data(), 55), 56u);
    EXPECT_TRUE(std::all_of(tooSmall.begin(), tooSmall.end(), [](BYTE b) { return b == 0xAB; }));

    // Room for the table and "b" only: the long text is left out and reads back empty.
    Bytes partial(58, 0xAB);
    EXPECT_EQ(soup->Serialize(partial.data(), 58), 58u);
    EXPECT_EQ(Field(partial, 12), 2u);
    EXPECT_EQ(Field(partial, 48), 0u);
    EXPECT_EQ(Field(partial, 52), 56u);
    Soup target;
    ASSERT_TRUE(target.Deserialize(partial.data(), 58));
    EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"", u"b"}));
}

// A soup of "ab" and "c": header, offsets 56 and 59, "ab\0c\0", 61 bytes.
Bytes SmallImage() {
    auto soup = MakeSoup({u"ab", u"c"});
    return Image(*soup);
}

TEST(SoupTest, MalformedImagesAreRefusedAndTheSoupKept) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        DWORD size;  // 0: the whole image
    };
    const Case cases[] = {
        {"below the header size", [](Bytes&) {}, 47},
        {"buffer shorter than the image size", [](Bytes&) {}, 60},
        {"table starts past the header", [](Bytes& b) { SetField(b, 0, 49); }, 0},
        {"table starts inside the size fields", [](Bytes& b) { SetField(b, 0, 8); }, 0},
        {"image size past the buffer", [](Bytes& b) { SetField(b, 8, 62); }, 0},
        {"image size before the table end", [](Bytes& b) { SetField(b, 8, 50); }, 0},
        {"table size disagrees with the count", [](Bytes& b) { SetField(b, 4, 12); }, 0},
        {"count runs the table past the image", [](Bytes& b) { SetField(b, 12, 4); SetField(b, 4, 16); }, 0},
        {"count whose table size wraps to zero", [](Bytes& b) { SetField(b, 12, 0x40000000); SetField(b, 4, 0); },
         0},
        {"offset inside the header", [](Bytes& b) { SetField(b, 48, 20); }, 0},
        {"offset inside the table", [](Bytes& b) { SetField(b, 52, 52); }, 0},
        {"offset at the image end", [](Bytes& b) { SetField(b, 52, 61); }, 0},
        {"offset far outside", [](Bytes& b) { SetField(b, 52, 0xFFFFFFF0); }, 0},
        {"strings overlap", [](Bytes& b) { SetField(b, 52, 57); }, 0},
        {"strings out of order", [](Bytes& b) { SetField(b, 48, 59); SetField(b, 52, 56); }, 0},
        {"last string without terminator", [](Bytes& b) { b[60] = 'x'; }, 0},
        {"terminator only past the image size", [](Bytes& b) { b[60] = 'x'; b.push_back(0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = SmallImage();
        c.spoil(image);
        auto soup = MakeSoup({u"kept", u"as it was"});
        EXPECT_FALSE(soup->Deserialize(image.data(), c.size ? c.size : static_cast<DWORD>(image.size())));
        EXPECT_EQ(Texts(*soup), (std::vector<std::u16string>{u"kept", u"as it was"}));
    }
    Soup soup;
    EXPECT_FALSE(soup.Deserialize(nullptr, 100));
}

TEST(SoupTest, ImagesWithinTheirBoundsAreRead) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::vector<std::u16string> texts;
    };
    const Case cases[] = {
        {"as written", [](Bytes&) {}, {u"ab", u"c"}},
        {"offset 0 reads as an empty text", [](Bytes& b) { SetField(b, 48, 0); }, {u"", u"c"}},
        {"both strings left out", [](Bytes& b) { SetField(b, 48, 0); SetField(b, 52, 0); }, {u"", u""}},
        {"buffer longer than the image", [](Bytes& b) { b.resize(100, 'z'); }, {u"ab", u"c"}},
        {"gap between the strings", [](Bytes& b) { SetField(b, 52, 60); }, {u"ab", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = SmallImage();
        c.change(image);
        Soup soup;
        ASSERT_TRUE(soup.Deserialize(image.data(), static_cast<DWORD>(image.size())));
        EXPECT_EQ(Texts(soup), c.texts);
    }
}

TEST(SoupTest, TruncatedOrCorruptedImagesNeverReadOutOfBounds) {
    const Bytes image = SmallImage();
    for (size_t length = 0; length < image.size(); ++length) {
        // Each prefix lives in a buffer of its own size, so a read past it is a real overrun.
        Bytes prefix(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
        Soup soup;
        EXPECT_FALSE(soup.Deserialize(prefix.data(), static_cast<DWORD>(length))) << length;
    }
    for (size_t at = 0; at < image.size(); ++at) {
        for (BYTE value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes spoilt = image;
            spoilt[at] = value;
            Soup soup;
            if (soup.Deserialize(spoilt.data(), static_cast<DWORD>(spoilt.size()))) {
                EXPECT_EQ(static_cast<DWORD>(soup.Count()), Field(spoilt, 12)) << at;
                for (int i = 0; i < soup.Count(); ++i)
                    EXPECT_NE(soup.GetString(i), nullptr) << at;
            }
        }
    }
}

TEST(SoupTest, CopyFromKeepsSlotsAndSurvivesSelfCopy) {
    auto source = MakeSoup({u"A", u"", u"A", u"B"});
    auto target = MakeSoup({u"junk"});
    target->CopyFrom(*source);
    EXPECT_EQ(Texts(*target), Texts(*source));
    EXPECT_EQ(target->Find(u"A"), SoupSlotID(2));
    EXPECT_EQ(target->Find(u"junk"), SoupSlotID());

    target->CopyFrom(*target);
    EXPECT_EQ(Texts(*target), (std::vector<std::u16string>{u"A", u"", u"A", u"B"}));
    EXPECT_EQ(target->Find(u"B"), SoupSlotID(3));
}

TEST(SoupTest, WellKnownKeywordsAreInternedOnRequest) {
    Soup soup;
    EXPECT_EQ(soup.GetWellKnown(5000, FALSE), SoupSlotID());
    EXPECT_EQ(soup.Count(), 0);
    const SoupSlotID slot = soup.GetWellKnown(5000, TRUE);
    ASSERT_EQ(slot, SoupSlotID(0));
    EXPECT_EQ(std::u16string(soup.GetString(slot)), u"*NX_TRUE_TYPE_SETTING");
    EXPECT_EQ(soup.GetWellKnown(5000, FALSE), slot);
    EXPECT_EQ(soup.GetWellKnown(5000, TRUE), slot);

    EXPECT_EQ(soup.GetWellKnown(5134, TRUE), SoupSlotID(1));
    EXPECT_EQ(std::u16string(soup.GetString(1)), u"UTF8");
    for (int32_t id : {4999, 5135, 0, -5000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(soup.GetWellKnown(id, TRUE), SoupSlotID());
    }
    EXPECT_EQ(soup.Count(), 2);
}

// The slot of a well-known keyword is the slot of this soup, whatever other soups hold and
// however this soup was refilled.
TEST(SoupTest, WellKnownSlotsBelongToTheirSoup) {
    const int32_t kPageSize = 5095;
    auto first = MakeSoup({u"x"});
    Soup second;
    EXPECT_EQ(first->GetWellKnown(kPageSize, TRUE), SoupSlotID(1));
    EXPECT_EQ(second.GetWellKnown(kPageSize, FALSE), SoupSlotID());
    EXPECT_EQ(second.GetWellKnown(kPageSize, TRUE), SoupSlotID(0));
    EXPECT_EQ(first->GetWellKnown(kPageSize, FALSE), SoupSlotID(1));

    auto holder = MakeSoup({u"q", u"r", u"*PageSize"});
    const Bytes image = Image(*holder);
    struct Refill {
        const char* name;
        std::function<void(Soup&)> refill;
        int32_t slot;  // the keyword's slot afterwards, without adding it
    };
    const Refill refills[] = {
        {"cleared", [](Soup& s) { s.Clear(); }, -1},
        {"cleared and refilled", [](Soup& s) { s.Clear(); s.Add(u"y"); s.Add(u"*PageSize"); }, 1},
        {"read from an image",
         [&image](Soup& s) { ASSERT_TRUE(s.Deserialize(image.data(), static_cast<DWORD>(image.size()))); }, 2},
        {"copied into", [&holder](Soup& s) { s.CopyFrom(*holder); }, 2},
    };
    for (const auto& r : refills) {
        SCOPED_TRACE(r.name);
        auto soup = MakeSoup({u"a", u"b", u"c", u"d"});
        ASSERT_EQ(soup->GetWellKnown(kPageSize, TRUE), SoupSlotID(4));
        r.refill(*soup);
        EXPECT_EQ(soup->GetWellKnown(kPageSize, FALSE), SoupSlotID(r.slot));
    }
}

TEST(SoupTest, ConcurrentInterningGivesEachTextOneSlot) {
    constexpr int kThreads = 8;
    constexpr int kTexts = 1000;
    Soup soup;
    std::vector<std::vector<SoupSlotID>> seen(kThreads, std::vector<SoupSlotID>(kTexts));
    std::vector<SoupSlotID> wellKnown(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            wellKnown[static_cast<size_t>(t)] = soup.GetWellKnown(5095, TRUE);
            for (int i = 0; i < kTexts; ++i) {
                // Half the threads walk the texts backwards, so both ends race.
                const int n = t % 2 ? kTexts - 1 - i : i;
                const std::u16string text = u"text " + std::u16string(1, static_cast<WCHAR>(u'A' + n % 26)) +
                                            std::u16string(static_cast<size_t>(n / 26 + 1), u'#');
                seen[static_cast<size_t>(t)][static_cast<size_t>(n)] = soup.FindOrAdd(text);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(soup.Count(), kTexts + 1);
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]) << t;
        EXPECT_EQ(wellKnown[static_cast<size_t>(t)], wellKnown[0]) << t;
    }
    EXPECT_EQ(std::u16string(soup.GetString(wellKnown[0])), u"*PageSize");
}

}  // namespace

namespace {

// Texts handed in as views with the caller's hash (the road of a model's key tables) find and
// take the same slots as C strings: a text ends at its first zero unit, wherever that lies.
TEST(SoupTest, ViewsWithTheirHashInternAsCStrings) {
    const std::u16string kSixteen = u"ABCDEFGHIJKLMNOP";
    struct Case {
        std::u16string text;
        std::u16string stored;
    };
    const Case cases[] = {
        {u"Page", u"Page"},
        {std::u16string(u"first\0x", 7), u"first"},
        {std::u16string(u"Pa\0ge", 5), u"Pa"},
        {std::u16string(u"\0Page", 5), u""},
        {kSixteen, kSixteen},
        {kSixteen + std::u16string(1, u'\0') + u"x", kSixteen},
        {kSixteen.substr(0, 11) + std::u16string(1, u'\0') + kSixteen, kSixteen.substr(0, 11)},
        {kSixteen.substr(0, 7) + std::u16string(1, u'\0'), kSixteen.substr(0, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored.begin(), c.stored.end()) + " of " + std::to_string(c.text.size()));
        Soup viewed;
        Soup plain;
        viewed.FindOrAdd(u"first");
        plain.FindOrAdd(u"first");
        const uint32_t hash = uint32_t(PPDParser::HashText(c.text));
        const SoupSlotID slot = viewed.FindOrAdd(std::u16string_view(c.text), hash);
        EXPECT_EQ(slot, plain.FindOrAdd(c.text.c_str()));
        EXPECT_EQ(viewed.FindOrAdd(std::u16string_view(c.text), hash), slot);
        EXPECT_EQ(viewed.Find(c.stored.c_str()), slot);
        EXPECT_EQ(Texts(viewed), Texts(plain));
    }
}

}  // namespace
