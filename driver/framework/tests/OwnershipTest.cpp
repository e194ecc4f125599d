// Handing settings and option lists over without copies: a settings map that adopts a setting,
// and a forest that takes a list whole or appends moved items.
#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KVCacheAdopt, StoresTheSettingItselfAndReplacesAnEarlierOne) {
    KVCache cache;
    auto* first = new CKeyOldSetting(SoupSlotID(5), SoupSlotID(1));
    cache.Adopt(first);
    EXPECT_EQ(cache.Find(SoupSlotID(5)), first);

    auto* second = new CKeyOldSetting(SoupSlotID(5), SoupSlotID(2));
    cache.Adopt(second);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find(SoupSlotID(5)), second);

    // The stored setting handed in again stays; nothing is freed twice.
    cache.Adopt(second);
    EXPECT_EQ(cache.Find(SoupSlotID(5)), second);

    // Nothing and a setting without a valid key change nothing (the latter is deleted).
    cache.Adopt(nullptr);
    cache.Adopt(new CKeyOldSetting(SoupSlotID(-1), SoupSlotID(3)));
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find(SoupSlotID(5))->GetOptionID(), SoupSlotID(2));
}

TEST(KeyForestMovedOptions, ANewListTakesTheItemsAndAnOldOneAppendsThem) {
    KeyOptionLists lists;
    lists.AddOptions(SoupSlotID(7), std::vector<SoupSlotID>{SoupSlotID(1), SoupSlotID(2)});
    std::vector<SoupSlotID> more{SoupSlotID(3), SoupSlotID(4)};
    lists.AddOptions(SoupSlotID(7), std::move(more));
    lists.SetKeyData(SoupSlotID(8), CKeyData(SoupSlotID(8), SoupSlotID(8), SoupSlotID()));
    lists.AddOptions(SoupSlotID(8), std::vector<SoupSlotID>{SoupSlotID(9)});

    ASSERT_NE(lists.Find(SoupSlotID(7)), nullptr);
    EXPECT_EQ(*lists.Find(SoupSlotID(7)),
              (std::vector<SoupSlotID>{SoupSlotID(1), SoupSlotID(2), SoupSlotID(3), SoupSlotID(4)}));
    ASSERT_NE(lists.Find(SoupSlotID(8)), nullptr);
    EXPECT_EQ(*lists.Find(SoupSlotID(8)), std::vector<SoupSlotID>{SoupSlotID(9)});
    ASSERT_NE(lists.FindKey(SoupSlotID(8)), nullptr);  // the datum set before stays
    EXPECT_EQ(lists.FindKey(SoupSlotID(8))->GetKey(), SoupSlotID(8));
}

}  // namespace
