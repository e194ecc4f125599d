// Bit fields through the stream records, the way clients' header code reads and writes them:
// random fields of 1 to 32 bits round trip across buffer changes in every unit size, and
// positioning to a field's first bit (inside a unit, in another buffer, behind or ahead) reads
// and overwrites exactly that field.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "StreamSupport.h"
#include "nox_stream.h"

using namespace stream_test;

namespace {

struct Field {
  uint32_t at;
  int width;
  uint32_t value;
};

std::vector<Field> RandomFields(std::mt19937 &rng, uint32_t room) {
  std::vector<Field> fields;
  uint32_t at = 0;
  for (;;) {
    int width = static_cast<int>(rng() % 32) + 1;
    if (at + width > room) break;
    uint32_t value = static_cast<uint32_t>(rng() & ((uint64_t{1} << width) - 1));
    fields.push_back({at, width, value});
    at += width;
  }
  return fields;
}

void ExpectAll(nox_Stream_t *s, const std::vector<Field> &fields, const std::string &where) {
  for (size_t i = 0; i < fields.size(); ++i)
    ASSERT_EQ(GetBits(s, fields[i].width), fields[i].value) << where << " field " << i;
}

TEST(StreamBits, RandomFieldsRoundTripAcrossBuffersAndPositions) {
  for (uint32_t sizeLog = 0; sizeLog <= 2; ++sizeLog) {
    const std::string where = "size log " + std::to_string(sizeLog);
    std::mt19937 rng(1234 + sizeLog);
    Chain chain(8, 64);  // 4096 bits in eight buffers
    nox_Stream_t record;
    nox_Stream_t *s = chain.Open(&record, nox_STREAM_WRITE | nox_STREAM_QUIET | sizeLog);
    ASSERT_EQ(s, &record);
    std::vector<Field> fields = RandomFields(rng, 4096 - 32);
    for (const Field &f : fields) PutBits(s, f.value, f.width);
    const uint32_t end = fields.back().at + fields.back().width;
    EXPECT_EQ(nox_StreamGetPosition(s, 0), static_cast<int32_t>(end)) << where;
    ASSERT_EQ(nox_StreamWriteFlushUnitBuffer(s), 0);
    EXPECT_GE(chain.changes, 7) << where;

    // To reading and back to the start in one conversion.
    ASSERT_EQ(nox_StreamConvert(s, -1, nox_STREAM_REWIND, nox_STREAM_WRITE | nox_STREAM_EOF | nox_STREAM_ERROR,
                                nullptr),
              1)
        << where;
    EXPECT_EQ(nox_StreamGetPosition(s, 0), 0) << where;
    ExpectAll(s, fields, where);

    // Straight to fields anywhere, in random order: the next bits read are the field.
    for (int round = 0; round < 300; ++round) {
      const Field &f = fields[rng() % fields.size()];
      ASSERT_EQ(nox_StreamPosition(s, 1, static_cast<int32_t>(f.at), 0), static_cast<int32_t>(f.at)) << where;
      ASSERT_EQ(nox_StreamGetPosition(s, 0), static_cast<int32_t>(f.at)) << where;
      ASSERT_EQ(GetBits(s, f.width), f.value) << where << " at " << f.at;
      ASSERT_EQ(nox_StreamGetPosition(s, 0), static_cast<int32_t>(f.at + f.width)) << where;
    }

    // Overwrite some fields in place; the others keep their bits.
    ASSERT_EQ(nox_StreamConvert(s, -1, nox_STREAM_WRITE, nox_STREAM_WRITE, nullptr), 1) << where;
    for (int round = 0; round < 40; ++round) {
      Field &f = fields[rng() % fields.size()];
      f.value = static_cast<uint32_t>(rng() & ((uint64_t{1} << f.width) - 1));
      ASSERT_EQ(nox_StreamPosition(s, 1, static_cast<int32_t>(f.at), 0), static_cast<int32_t>(f.at)) << where;
      PutBits(s, f.value, f.width);
      ASSERT_EQ(nox_StreamWriteFlushUnitBuffer(s), 0);
    }
    ASSERT_EQ(nox_StreamConvert(s, -1, nox_STREAM_REWIND, nox_STREAM_WRITE, nullptr), 1) << where;
    ExpectAll(s, fields, where);
    EXPECT_EQ(nox_StreamDestruct(s, nullptr, 0), 1);
  }
}

TEST(StreamBits, WholeBytesAcrossBuffers) {
  Chain chain(4, 20);
  nox_Stream_t record;
  nox_Stream_t *s = chain.Open(&record, nox_STREAM_WRITE | nox_STREAM_QUIET | 2);
  std::vector<uint8_t> bytes(70);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  PutBits(s, 0xDEADBEEF, 32);  // a full 32-bit unit, stored before the bytes
  EXPECT_EQ(nox_StreamDefaultWriteMem(nullptr, bytes.data(), 70, s), 70);
  EXPECT_EQ(nox_StreamDefaultWriteMem(nullptr, bytes.data(), 10, s), 6);  // the chain is full
  EXPECT_NE(s->flags & nox_STREAM_ERROR, 0u);
  std::vector<uint8_t> all = chain.All();
  EXPECT_EQ(LoadUnit(all.data(), 4), 0xDEADBEEFu);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), all.begin() + 4));

  nox_Stream_t reader;
  nox_Stream_t *r = chain.Open(&reader, nox_STREAM_QUIET);
  std::vector<uint8_t> back(80);
  EXPECT_EQ(nox_StreamReadMem(r, back.data(), 80), 80);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), all.begin()));
  EXPECT_EQ(nox_StreamReadMem(r, back.data(), 1), 0);
  EXPECT_NE(r->flags & nox_STREAM_EOF, 0u);
  // Back into an earlier buffer: recalled first, then from the start.
  EXPECT_EQ(nox_StreamPosition(r, 1, 50, 3), 50);
  EXPECT_EQ(nox_StreamPosition(r, 1, 6, 3), 6);
  EXPECT_EQ(GetBits(r, 8), all[6]);
}

}  // namespace
