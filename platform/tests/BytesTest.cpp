// The byte-order helpers, reader and writer of platform/bytes: numbers at any offset (odd ones
// too) in both orders, and a place that does not hold the whole number refused, never read or
// written past.
#include "platform/bytes/BinaryReader.h"
#include "platform/bytes/BinaryWriter.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/bytes/Fnv1a.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using w32bytes::Order;

TEST(Bytes, NumbersAtAnyOffsetInBothOrders) {
    const std::vector<uint8_t> bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    struct Case {
        size_t offset;
        Order order;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
    } cases[] = {
        {0, Order::kLittle, 0x1100, 0x33221100u, 0x7766554433221100ull},
        {1, Order::kLittle, 0x2211, 0x44332211u, 0x8877665544332211ull},
        {1, Order::kBig, 0x1122, 0x11223344u, 0x1122334455667788ull},
        {2, Order::kBig, 0x2233, 0x22334455u, 0x2233445566778899ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const std::span<const uint8_t> view(bytes);
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        ASSERT_TRUE(w32bytes::ReadAt(view, c.offset, &u16, c.order));
        ASSERT_TRUE(w32bytes::ReadAt(view, c.offset, &u32, c.order));
        ASSERT_TRUE(w32bytes::ReadAt(view, c.offset, &u64, c.order));
        EXPECT_EQ(u16, c.u16);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(u64, c.u64);

        // Written back at the same place, the same bytes, and none beside them touched.
        std::vector<uint8_t> out(bytes.size(), 0xEE);
        ASSERT_TRUE(w32bytes::WriteAt(std::span<uint8_t>(out), c.offset, c.u64, c.order));
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(c.offset), out.begin() + long(c.offset) + 8),
                  std::vector<uint8_t>(bytes.begin() + long(c.offset), bytes.begin() + long(c.offset) + 8));
        for (size_t i = 0; i < out.size(); ++i) {
            if (i < c.offset || i >= c.offset + 8) {
                EXPECT_EQ(out[i], 0xEE) << i;
            }
        }
    }
}

TEST(Bytes, PlacesPastTheEndAreRefused) {
    const std::vector<uint8_t> bytes(5, 0xAB);
    struct Case {
        size_t offset;
        bool fits32;
    } cases[] = {{0, true}, {1, true}, {2, false}, {5, false}, {6, false}, {SIZE_MAX - 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        uint32_t v = 7;
        EXPECT_EQ(w32bytes::ReadAt(std::span<const uint8_t>(bytes), c.offset, &v), c.fits32);
        EXPECT_EQ(v, c.fits32 ? 0xABABABABu : 7u);
        std::vector<uint8_t> out = bytes;
        EXPECT_EQ(w32bytes::WriteAt(std::span<uint8_t>(out), c.offset, uint32_t(0)), c.fits32);
        if (!c.fits32) {
            EXPECT_EQ(out, bytes);
        }
    }
}

TEST(Bytes, ReaderStopsForGoodAtAShortRead) {
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    w32bytes::BinaryReader big(bytes, Order::kBig);
    EXPECT_EQ(big.Read<uint8_t>(), 0x01);
    EXPECT_EQ(big.Read<uint16_t>(), 0x0203);  // from an odd offset
    EXPECT_EQ(big.Position(), 3u);
    uint32_t v = 9;
    EXPECT_TRUE(big.Read(&v));
    EXPECT_EQ(v, 0x04050607u);
    EXPECT_FALSE(big.Read(&v));  // nothing left
    EXPECT_FALSE(big.Good());

    w32bytes::BinaryReader little(bytes);
    EXPECT_EQ(little.Read<uint32_t>(), 0x04030201u);
    EXPECT_EQ(little.Read<uint32_t>(), 0u);  // three bytes left: refused, none taken
    EXPECT_FALSE(little.Good());
    EXPECT_EQ(little.Remaining(), 3u);
    EXPECT_EQ(little.Take(1), nullptr);  // a failed reader stays failed
}

TEST(Bytes, WriterAppendsInItsOrder) {
    std::vector<uint8_t> bytes = {0xFF};
    w32bytes::BinaryWriter(bytes).Write(uint16_t(0x0102)).Write(uint32_t(0x03040506)).WriteBytes("xy", 2);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 'x', 'y'}));
    std::string text;
    w32bytes::StringBinaryWriter(text, Order::kBig).Write(uint16_t(0x4142)).Write(uint8_t('C'));
    EXPECT_EQ(text, "ABC");
}

TEST(Bytes, Fnv1aInStepsMatchesTheWholeText) {
    // Fed in parts, the hash is that of the parts run together.
    w32bytes::Fnv1aHash<uint32_t> steps;
    steps.Add(std::string_view("foo")).Add('b').Add(std::string_view("ar"));
    EXPECT_EQ(steps.Value(), w32bytes::Fnv1a<uint32_t>(std::string_view("foobar")));
    EXPECT_EQ(steps.Value(), 0xBF9CF968u);  // the published value
    // A UTF-16 unit is one step of 16 bits.
    EXPECT_NE(w32bytes::Fnv1a<uint32_t>(std::u16string_view(u"\u0102")),
              w32bytes::Fnv1a<uint32_t>(std::string_view("\x02\x01")));
}

}  // namespace
