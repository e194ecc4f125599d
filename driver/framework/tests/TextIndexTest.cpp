// The text indexes behind the key tables: the slot cache of the table writers and the string
// soup's index, filled past their first size with texts that differ only at their ends, in their
// lengths or in one unit deep inside.
#include "driver/framework/PPDEntry.h"
#include "driver/framework/Soup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using PPDParser::SlotCache;

// Texts of every length from 1 to 40 units over a few shapes: a run of one unit, the run with
// its last unit changed, the run with one unit changed in its middle, and the run with a unit
// above the ASCII range at its end. Each text appears once.
std::vector<std::u16string> CloseTexts() {
    std::vector<std::u16string> texts;
    for (size_t length = 1; length <= 40; ++length) {
        const std::u16string run(length, u'a');
        texts.push_back(run);
        std::u16string last = run;
        last.back() = u'b';
        texts.push_back(last);
        if (length >= 3) {
            std::u16string middle = run;
            middle[length / 2] = u'c';
            texts.push_back(middle);
        }
        std::u16string wide = run;
        wide.back() = u'\u00e9';
        texts.push_back(wide);
    }
    // Enough further texts to make both tables grow several times.
    for (int i = 0; i < 3000; ++i)
        texts.push_back(u"*Option" + std::u16string(1, char16_t(u'A' + i % 26)) + u"-" +
                        std::u16string(size_t(i / 26 + 1), u'x'));
    return texts;
}

struct CountingIntern {
    std::map<std::u16string, SHORT> slots;
    int calls = 0;

    static SHORT Intern(void* context, std::u16string_view text, uint32_t) {
        auto& self = *static_cast<CountingIntern*>(context);
        ++self.calls;
        return self.slots.try_emplace(std::u16string(text), SHORT(self.slots.size())).first->second;
    }
};

TEST(TextIndex, SlotCacheAsksOncePerDistinctTextAndKeepsItsSlot) {
    const std::vector<std::u16string> texts = CloseTexts();
    CountingIntern intern;
    SlotCache slots(CountingIntern::Intern, &intern);
    std::vector<SHORT> first;
    for (const std::u16string& text : texts)
        first.push_back(slots(text));
    EXPECT_EQ(intern.calls, int(texts.size()));
    EXPECT_EQ(intern.slots.size(), texts.size());  // no two texts were taken for one

    // Asked again in reverse, through views of other copies: nothing new is interned, and the
    // prepared road answers as the plain one.
    for (size_t i = texts.size(); i-- > 0;) {
        const std::u16string copy = texts[i];
        EXPECT_EQ(slots(copy), first[i]) << i;
        EXPECT_EQ(slots.Slot(copy, slots.Prepare(copy)), first[i]) << i;
    }
    EXPECT_EQ(intern.calls, int(texts.size()));
    EXPECT_EQ(slots(std::u16string_view()), SHORT(-1));
}

TEST(TextIndex, SoupFindsEveryTextAfterGrowingAndAddAnswersTheLatest) {
    const std::vector<std::u16string> texts = CloseTexts();
    CStrSoupTmplt<LessSensitive> soup;
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(soup.FindOrAdd(texts[i]), SoupSlotID(int32_t(i))) << i;
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(soup.Find(texts[i].c_str()), SoupSlotID(int32_t(i))) << i;
        EXPECT_EQ(std::u16string(soup.GetString(SoupSlotID(int32_t(i)))), texts[i]) << i;
    }
    EXPECT_TRUE(soup.Find(u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa").IsInvalid());  // 41 units

    // A text added again takes a new slot, and finding it answers that slot from then on.
    const int32_t count = soup.Count();
    EXPECT_EQ(soup.Add(texts[5].c_str()), SoupSlotID(count));
    EXPECT_EQ(soup.Find(texts[5].c_str()), SoupSlotID(count));
    EXPECT_EQ(soup.FindOrAdd(texts[5]), SoupSlotID(count));
    EXPECT_EQ(soup.Count(), count + 1);

    // Cleared, it starts over at slot 0 and knows none of the texts.
    soup.Clear();
    EXPECT_TRUE(soup.Find(texts[0].c_str()).IsInvalid());
    EXPECT_EQ(soup.FindOrAdd(texts[1]), SoupSlotID(0));
}

}  // namespace
