// The watermark key's resource: the text that the rendering plug-in draws, handed out with the
// size-then-fill convention of the keys' other texts.
#include "KeyNoteSetting.h"
#include "KeyWatermarkStr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace {

TEST(KeyWatermarkStr, BuildResourceGivesTheTextToDraw) {
    CKeyWatermarkStr mark(CKeyNoteSetting(SoupSlotID(1), SoupSlotID(), SoupSlotID(), SoupSlotID(), 16, u"DRAFT"));
    const CKeyWatermarkStr& key = mark;

    EXPECT_EQ(key.BuildResource(nullptr, 0), 6u);
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(key.BuildResource(buffer, 5), 6u);  // too short: nothing written
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(key.BuildResource(buffer, 6), 6u);
    EXPECT_EQ(std::u16string(buffer), u"DRAFT");
    EXPECT_EQ(buffer[6], u'#');

    // The text set later; a clone draws the same.
    mark.SetNoteText(u"COPY");
    std::unique_ptr<CKeySetting> clone(mark.Clone());
    auto* copy = dynamic_cast<CKeyWatermarkStr*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->BuildResource(buffer, 16), 5u);
    EXPECT_EQ(std::u16string(buffer), u"COPY");

    // No text, nothing to draw.
    mark.SetNoteText(u"");
    EXPECT_EQ(mark.BuildResource(buffer, 16), 0u);
}

}  // namespace
