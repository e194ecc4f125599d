/*
 * Tests lookups of strings, raw data and dialog templates by id and language, using the resources
 * linked into the test program itself. The walk through a string block is also tested alone, on a
 * block built in memory. Strings come back as new[] texts that the tests free, while data and
 * templates are pointers that nobody here frees. Anything not found is answered with null.
 */
#include "driver/support/ResourceUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The test program's own resources come from SupportTests.rc.
namespace {

constexpr WORD kEnglish = 0x0409;
constexpr WORD kGerman = 0x0407;
constexpr WORD kFrench = 0x040C;

using WideText = std::unique_ptr<WCHAR[]>;

std::u16string Text(const WCHAR* text) {
    return text ? std::u16string(text) : u"<null>";
}

TEST(LoadResStringTest, FindsBlockInLanguageOrAnyOther) {
    struct Case {
        UINT id;
        WORD language;
        std::u16string expected;
    };
    // String resources are stored in blocks of sixteen: the block is id / 16 + 1 and the index id
    // % 16. So 33 is block 3, index 1, and 500 would be in block 32. The language is chosen for a
    // block as a whole, which is why 33 gives German text to an English request.
    const Case cases[] = {
        {1, kEnglish, u"one"},
        {1, kGerman, u"eins"},
        {1, kFrench, u"one"},            // no French block: any language
        {17, kEnglish, u"seventeen"},    // block 2, index 1
        {17, kGerman, u"seventeen"},     // block 2 exists only in English
        {33, kEnglish, u"dreiunddreissig"},
        {16, kEnglish, u"<null>"},       // empty entry before a used one
        {30, kEnglish, u"<null>"},       // entry after the block's last used one
        {2, kGerman, u"<null>"},
        {500, kEnglish, u"<null>"},      // no such block
    };
    HMODULE self = GetModuleHandleW(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " language " << c.language);
        WideText text(LoadResString(self, c.id, c.language, CP_THREAD_ACP));
        EXPECT_EQ(Text(text.get()), c.expected);
    }
    EXPECT_EQ(LoadResString(nullptr, 1, kEnglish, CP_THREAD_ACP), nullptr);
}

TEST(GetStringTableEntryTest, WalksCountedEntries) {
    // Sixteen entries: "" "ab" "" ... "" "xyz" (last).
    std::vector<WORD> block = {0, 2, u'a', u'b'};
    // These zeros are the empty entries 2 to 14, one count word each. With the two entries before
    // and the one after them the block has its sixteen. Entries have no terminator, so the only
    // way to one is over the counts of those before it.
    block.insert(block.end(), 13, 0);
    block.insert(block.end(), {3, u'x', u'y', u'z'});

    struct Case {
        UINT index;
        std::u16string expected;
    };
    // Index 16 lies just past the block, and walking on to it would read beyond the vector.
    const Case cases[] = {{1, u"ab"}, {15, u"xyz"}, {0, u"<null>"}, {14, u"<null>"}, {16, u"<null>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        WideText text(GetStringTableEntry(block.data(), c.index, CP_THREAD_ACP));
        EXPECT_EQ(Text(text.get()), c.expected);
    }
    EXPECT_EQ(GetStringTableEntry(nullptr, 1, CP_THREAD_ACP), nullptr);
}

TEST(LoadResourceDataTest, AnswersBytesInModuleAndSize) {
    const std::string sample = "*PPD-Adobe: \"4.3\"\n";
    HMODULE self = GetModuleHandleW(nullptr);
    for (WORD language : {kEnglish, kGerman}) {
        SCOPED_TRACE(language);
        DWORD size = 0;
        const void* data = LoadResourceData(self, u"PPD", u"IDR_SAMPLE", language, &size);
        ASSERT_NE(data, nullptr);
        // Must stop the test on a mismatch, because memcmp below reads size bytes from both sides.
        ASSERT_EQ(size, sample.size());
        EXPECT_EQ(std::memcmp(data, sample.data(), size), 0);
    }

    // The preset 99 shows whether the size was written: an empty resource sets it to 0, while the
    // failed lookups further down leave it alone.
    DWORD size = 99;
    EXPECT_EQ(LoadResourceData(self, u"PPD", u"IDR_EMPTY", kEnglish, &size), nullptr);
    EXPECT_EQ(size, 0u);

    size = 99;
    EXPECT_EQ(LoadResourceData(self, u"PPD", u"IDR_MISSING", kEnglish, &size), nullptr);
    EXPECT_EQ(LoadResourceData(self, u"NOTYPE", u"IDR_SAMPLE", kEnglish, &size), nullptr);
    EXPECT_EQ(LoadResourceData(nullptr, u"PPD", u"IDR_SAMPLE", kEnglish, &size), nullptr);
    EXPECT_EQ(size, 99u);
}

TEST(LoadDialogTemplateTest, FindsDialogTypeOnly) {
    HMODULE self = GetModuleHandleW(nullptr);
    for (WORD language : {kGerman, kEnglish}) {
        SCOPED_TRACE(language);
        const auto* units = static_cast<const WORD*>(LoadDialogTemplate(self, MAKEINTRESOURCEW(100), language));
        ASSERT_NE(units, nullptr);
        // An extended dialog template starts with version 1 and the signature 0xFFFF.
        EXPECT_EQ(units[0], 1);
        EXPECT_EQ(units[1], 0xFFFF);
    }
    // Resource 101 has the same bytes but is no dialog.
    EXPECT_EQ(LoadDialogTemplate(self, MAKEINTRESOURCEW(101), kGerman), nullptr);
    EXPECT_EQ(LoadDialogTemplate(nullptr, MAKEINTRESOURCEW(100), kGerman), nullptr);
}

}  // namespace
