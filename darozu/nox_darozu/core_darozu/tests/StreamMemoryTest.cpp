// The stream manager on memory: one-block streams, positions in every unit log, conversions,
// marks, whole-byte reads and writes, destruction and the default memory methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StreamSupport.h"
#include "nox_stream.h"

using namespace stream_test;

namespace {

constexpr uint32_t kBlock = 64;

// A 64-byte pattern in a 4-aligned block, and a one-block stream over it.
struct MemoryStream {
  alignas(4) uint8_t block[kBlock];
  nox_Stream_t record;
  nox_Stream_t *s = nullptr;

  explicit MemoryStream(uint32_t flags, uint32_t length = kBlock) {
    for (uint32_t i = 0; i < kBlock; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    s = nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr, block, nullptr, length,
                            flags);
  }
};

// The stream's bit at bit position p: units in host order, most significant bit first.
int BitAt(const uint8_t *block, uint32_t unitBytes, uint32_t p) {
  uint32_t bits = unitBytes * 8;
  uint32_t unit = LoadUnit(block + p / bits * unitBytes, unitBytes);
  return (unit >> (bits - 1 - p % bits)) & 1;
}

uint32_t BitsAt(const uint8_t *block, uint32_t unitBytes, uint32_t p, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 1) | static_cast<uint32_t>(BitAt(block, unitBytes, p + i));
  return v;
}

TEST(StreamMemory, OneBlockStreamStandsOnTheCallersBlock) {
  MemoryStream m(0);
  ASSERT_EQ(m.s, &m.record);
  EXPECT_EQ(m.s->cur, m.block);
  EXPECT_EQ(m.s->curStart, m.block);
  EXPECT_EQ(m.s->curEnd, m.block + kBlock);
  EXPECT_EQ(m.s->prevBuf, nullptr);
  EXPECT_EQ(m.s->streamType, 1);
  EXPECT_EQ(m.s->procs, nox_StreamProcs1Block());
  EXPECT_EQ(m.s->flags & nox_STREAM_ALLOCATED, 0u);

  uint8_t got[kBlock + 8];
  EXPECT_EQ(nox_StreamReadMem(m.s, got, 10), 10);
  EXPECT_EQ(memcmp(got, m.block, 10), 0);
  EXPECT_EQ(nox_StreamGetPosition(m.s, 3), 10);
  // Reading past the block delivers what there is and marks the end, not an error.
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamReadMem(m.s, got, kBlock), static_cast<int>(kBlock - 10)); });
  EXPECT_TRUE(Has(out, "nox_StreamError(): Unrecoverable stream error!")) << out;
  EXPECT_EQ(memcmp(got, m.block + 10, kBlock - 10), 0);
  EXPECT_EQ(m.s->flags & (nox_STREAM_EOF | nox_STREAM_ERROR), nox_STREAM_EOF);
  EXPECT_EQ(nox_StreamReadMem(m.s, got, 1), 0);  // nothing while the end is marked
  EXPECT_EQ(nox_StreamDestruct(m.s, nullptr, 0), 1);
  EXPECT_EQ(m.record.cur, nullptr);
}

TEST(StreamMemory, RecordAndBuffersAllocatedByTheManagerGoBackToTheirMethods) {
  // Record only, record and buffers, buffers only for the caller's record: each is one block
  // that the destructor frees (the sanitizer build sees a wrong free or a leak).
  uint8_t block[32] = {1, 2, 3};
  nox_Stream_t *s = nox_StreamConstruct(nox_StreamProcs1Block(), nullptr, nox_MemMgtGetDefault(), nullptr, nullptr,
                                        block, nullptr, sizeof block, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->flags & nox_STREAM_ALLOCATED, 0u);
  EXPECT_EQ(s->curStart, block);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);

  s = nox_StreamConstruct(nox_StreamProcs1Block(), nullptr, nox_MemMgtGetDefault(), nullptr, nullptr, nullptr,
                          nullptr, 100, nox_STREAM_WRITE | 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->curStart) % 4, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->prevBuf) % 4, 0u);
  EXPECT_EQ(s->curEnd - s->curStart, 100);
  EXPECT_EQ(s->bitsLeft, 32);  // an empty unit
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);  // nothing written: no buffer to hand on
  nox_Stream_t mine;
  s = nox_StreamConstruct(nox_StreamProcs1Block(), &mine, nox_MemMgtGetDefault(), nullptr, nullptr, nullptr,
                          nullptr, 40, nox_STREAM_QUIET);
  ASSERT_EQ(s, &mine);
  EXPECT_NE(mine.flags & nox_STREAM_ALLOCATED, 0u);
  EXPECT_EQ(nox_StreamDestruct(s, nox_MemMgtGetDefault(), 0), 1);
  // Without memory methods nothing can be allocated.
  std::string out = Captured([&] {
    EXPECT_EQ(nox_StreamConstruct(nox_StreamProcs1Block(), nullptr, nullptr, nullptr, nullptr, block, nullptr, 32, 0),
              nullptr);
  });
  EXPECT_TRUE(Has(out, "nox_StreamConstruct(): nox_MemMgtAlloc() failed!")) << out;
}

TEST(StreamMemory, ConstructionRefusals) {
  uint8_t block[16];
  nox_Stream_t record;
  nox_StreamProcs_t small = *nox_StreamProcs1Block();
  small.dataStructSize = sizeof(nox_Stream_t) - 1;
  struct Case {
    const char *what;
    std::function<nox_Stream_t *()> call;
    const char *report;
  } cases[] = {
      {"no table", [&] { return nox_StreamConstruct(nullptr, &record, nullptr, nullptr, nullptr, block, nullptr, 16, 0); },
       "nox_StreamConstruct(): NULL methods specified!"},
      {"buffer without size",
       [&] { return nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr, block, nullptr, 0, 0); },
       "nox_StreamConstruct(): buffers specified improperly!"},
      {"block too small to split",
       [&] { return nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr, nullptr, block, 1, 0); },
       "nox_StreamConstruct(): inadequate buffer size!"},
      {"record too small",
       [&] { return nox_StreamConstruct(&small, &record, nullptr, nullptr, nullptr, block, nullptr, 16, 0); },
       "nox_StreamConstruct(): dataStructSize too small!"},
  };
  for (const Case &c : cases) {
    nox_Stream_t *got = reinterpret_cast<nox_Stream_t *>(1);
    std::string out = Captured([&] { got = c.call(); });
    EXPECT_EQ(got, nullptr) << c.what;
    EXPECT_TRUE(Has(out, c.report)) << c.what << ": " << out;
  }
  // The allocated bit is the manager's: a caller's is reported and dropped.
  nox_Stream_t *s = nullptr;
  std::string out = Captured([&] {
    s = nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr, block, nullptr, 16,
                            nox_STREAM_ALLOCATED | nox_STREAM_QUIET);
  });
  EXPECT_TRUE(Has(out, "nox_StreamConstruct(): illegal flags specified!")) << out;
  ASSERT_EQ(s, &record);
  EXPECT_EQ(record.flags, nox_STREAM_QUIET);
  // A caller's block split in two: B is its first half, A the second.
  s = nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr, nullptr, block, 16, 0);
  ASSERT_EQ(s, &record);
  EXPECT_EQ(record.prevBuf, block);
  EXPECT_EQ(record.curStart, block + 8);
  EXPECT_EQ(record.curEnd, block + 16);
}

TEST(StreamMemory, ReadPastTheEndLoudOrQuiet) {
  for (bool quiet : {false, true}) {
    MemoryStream m(quiet ? nox_STREAM_QUIET : 0, 4);
    m.s->cur = m.s->curEnd;
    std::string out = Captured([&] { nox_StreamReadNextBuffByStruct(m.s); });
    EXPECT_NE(m.s->flags & nox_STREAM_EOF, 0u) << quiet;
    EXPECT_EQ(m.s->flags & nox_STREAM_ERROR, 0u) << quiet;
    if (quiet) {
      // A byte reader goes on reading zero bytes.
      EXPECT_EQ(out, "");
      ASSERT_NE(m.s->cur, nullptr);
      ASSERT_EQ(m.s->curEnd - m.s->cur, 4);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(m.s->cur[i], 0);
    } else {
      EXPECT_TRUE(Has(out, "nox_StreamError(): Unrecoverable stream error!")) << out;
      EXPECT_TRUE(Has(out, "s_GetNextBuff(): nextBufferProc() failed!")) << out;
      EXPECT_EQ(m.s->cur, nullptr);
      EXPECT_EQ(m.s->curStart, nullptr);
    }
  }
}

// Every unit size, both directions, unit logs 0 to 6: an absolute position lands where it says,
// reads and writes go on from the exact bit, and the stream reports the position back.
TEST(StreamMemory, PositionTable) {
  const uint32_t offsets[] = {0, 1, 3, 7, 13, 31};
  for (uint32_t sizeLog = 0; sizeLog <= 2; ++sizeLog) {
    for (bool write : {false, true}) {
      const uint32_t flags = sizeLog | (write ? nox_STREAM_WRITE : 0);
      MemoryStream fresh(flags);
      for (int u = 0; u <= (write ? 3 : 6); ++u)
        EXPECT_EQ(nox_StreamGetPosition(fresh.s, u), 0) << "fresh, size log " << sizeLog << " u " << u;
      for (int u = 0; u <= 6; ++u) {
        for (uint32_t k : offsets) {
          const uint32_t bit = k << u;
          if (bit + 40 > kBlock * 8) continue;
          MemoryStream m(flags);
          const std::string where = "size log " + std::to_string(sizeLog) + (write ? " write" : " read") + " u " +
                                    std::to_string(u) + " k " + std::to_string(k);
          ASSERT_EQ(nox_StreamPosition(m.s, 1, static_cast<int32_t>(k), u), static_cast<int32_t>(k)) << where;
          EXPECT_EQ(nox_StreamGetPosition(m.s, 0), static_cast<int32_t>(bit)) << where;
          if (u <= 3 || !write) {
            EXPECT_EQ(nox_StreamGetPosition(m.s, u), static_cast<int32_t>(k)) << where;
          }
          if (!write) {
            EXPECT_EQ(GetBits(m.s, 13), BitsAt(m.block, 1u << sizeLog, bit, 13)) << where;
            EXPECT_EQ(nox_StreamGetPosition(m.s, 0), static_cast<int32_t>(bit + 13)) << where;
            // Relative steps back and forth.
            EXPECT_EQ(nox_StreamPosition(m.s, 0, -13, 0), static_cast<int32_t>(bit)) << where;
            EXPECT_EQ(nox_StreamPosition(m.s, 0, 5, 0), static_cast<int32_t>(bit + 5)) << where;
            EXPECT_EQ(GetBits(m.s, 9), BitsAt(m.block, 1u << sizeLog, bit + 5, 9)) << where;
          } else {
            uint8_t before[kBlock];
            memcpy(before, m.block, kBlock);
            PutBits(m.s, 0x155A, 13);
            EXPECT_EQ(nox_StreamGetPosition(m.s, 0), static_cast<int32_t>(bit + 13)) << where;
            EXPECT_EQ(nox_StreamWriteFlushUnitBuffer(m.s), 0);
            EXPECT_EQ(BitsAt(m.block, 1u << sizeLog, bit, 13), 0x155Au) << where;
            for (uint32_t p = 0; p < kBlock * 8; ++p)
              if (p < bit || p >= bit + 13) {
                ASSERT_EQ(BitAt(m.block, 1u << sizeLog, p), BitAt(before, 1u << sizeLog, p)) << where << " bit " << p;
              }
          }
        }
      }
    }
  }
}

TEST(StreamMemory, TargetsThatCannotBeReached) {
  MemoryStream m(0);
  ASSERT_EQ(nox_StreamPosition(m.s, 1, 20, 3), 20);
  uint8_t *cur = m.s->cur;
  // A negative target leaves the stream where it stood.
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamStandardSetPosition(m.s, 0, -5, 3), -5); });
  EXPECT_TRUE(Has(out, "nox_StreamStandardSetPosition(): end-of-stream seek not implemented!")) << out;
  EXPECT_EQ(m.s->cur, cur);
  // No end-relative seeks on memory.
  out = Captured([&] { EXPECT_EQ(nox_StreamPosition(m.s, 1, -1, 3), -1); });
  EXPECT_TRUE(Has(out, "s_SeekEOS(): SEEK END OF STREAM NOT YET IMPLEMENTED!")) << out;
  // Before the start: the relative answer is the negative position itself.
  EXPECT_EQ(nox_StreamPosition(m.s, 0, -21, 3), -1);
  EXPECT_EQ(m.s->cur, cur);
  // Beyond the end of the one block: refused, and the stream keeps its place.
  EXPECT_EQ(nox_StreamPosition(m.s, 1, kBlock + 1, 3), -1);
  EXPECT_EQ(m.s->cur, cur);
  EXPECT_EQ(m.s->curStart, m.block);
  EXPECT_EQ(nox_StreamGetPosition(m.s, 3), 20);
  // Exactly at the end is a place to stand.
  MemoryStream end(0);
  EXPECT_EQ(nox_StreamPosition(end.s, 1, kBlock, 3), static_cast<int32_t>(kBlock));
  EXPECT_EQ(end.s->cur, end.s->curEnd);
}

TEST(StreamMemory, RelativeToAbsoluteBytes) {
  MemoryStream m(2);  // 32-bit units
  // Bit 44 lies inside the unit of bytes 4-7 with 20 bits unread: in bytes the stream stands
  // at 6, a partly read byte counting as taken.
  ASSERT_EQ(nox_StreamPosition(m.s, 1, 44, 0), 44);
  struct Case {
    uint32_t base;
    int32_t offset;
    int u;
    uint32_t bytes, remainder;
  } cases[] = {
      {0, 0, 3, 6, 0},  {0, 3, 3, 9, 0},  {0, -3, 3, 3, 0},    {0, 12, 0, 7, 4}, {0, -12, 0, 4, 4},
      {0, -1, 0, 5, 7}, {0, 2, 4, 10, 0}, {100, 1, 5, 110, 0}, {0, 9, 2, 10, 4},
  };
  for (const Case &c : cases) {
    uint32_t remainder = 99;
    EXPECT_EQ(nox_StreamRelPosUnitBitsToAbsBytes(m.s, c.base, c.offset, c.u, &remainder), c.bytes)
        << c.offset << " u " << c.u;
    EXPECT_EQ(remainder, c.remainder) << c.offset << " u " << c.u;
  }
  EXPECT_EQ(nox_StreamRelPosUnitBitsToAbsBytes(m.s, 0, 1, 3, nullptr), 7u);
}

TEST(StreamMemory, WholeBytesAfterBitsAndAPartlyTakenUnit) {
  // 32-bit units: a whole unread unit is delivered first, in memory order, then bytes.
  MemoryStream m(2);
  ASSERT_EQ(GetBits(m.s, 32), LoadUnit(m.block, 4));
  ASSERT_EQ(nox_StreamPosition(m.s, 1, 4, 3), 4);
  ASSERT_EQ(GetBits(m.s, 32), LoadUnit(m.block + 4, 4));  // position 8; the unit is taken
  m.s->bitsLeft = 32;                                     // ... but unread
  uint8_t got[6];
  EXPECT_EQ(nox_StreamReadMem(m.s, got, 6), 6);
  EXPECT_EQ(memcmp(got, m.block + 4, 6), 0);
  EXPECT_EQ(m.s->flags & nox_STREAM_UNIT_SIZE_LOG_MASK, 0u);  // now a byte stream
  EXPECT_EQ(m.s->bitsLeft, 0);
  EXPECT_EQ(nox_StreamGetPosition(m.s, 3), 10);

  // Fewer bytes than a waiting unit holds: whole bytes from its top, as a bit reader takes them.
  MemoryStream part(2);
  ASSERT_EQ(GetBits(part.s, 32), LoadUnit(part.block, 4));
  part.s->bitsLeft = 32;
  uint8_t one = 0;
  EXPECT_EQ(nox_StreamReadMem(part.s, &one, 1), 1);
  EXPECT_EQ(one, part.block[3]);
  EXPECT_EQ(part.s->bitsLeft, 24);
  EXPECT_EQ(GetBits(part.s, 8), part.block[2]);
  // A unit read only in part cannot be read as bytes.
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamReadMem(part.s, got, 2), 0); });
  EXPECT_TRUE(Has(out, "nox_StreamDefaultReadMem(): invalid stream for memory read!")) << out;
  EXPECT_NE(part.s->flags & nox_STREAM_ERROR, 0u);
}

TEST(StreamMemory, WriteBytesAndBits) {
  MemoryStream m(nox_STREAM_WRITE | 1);  // 16-bit units
  PutBits(m.s, 0xABCD, 16);              // a full unit waits in unitBuf
  EXPECT_EQ(m.s->bitsLeft, 0);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(nox_StreamDefaultWriteMem(nullptr, bytes, 3, m.s), 3);
  EXPECT_EQ(LoadUnit(m.block, 2), 0xABCDu);
  EXPECT_EQ(memcmp(m.block + 2, bytes, 3), 0);
  EXPECT_EQ(m.s->bitsLeft, 8);  // an empty byte
  EXPECT_EQ(nox_StreamGetPosition(m.s, 3), 5);
  // Writing past the one block is an error: what fits is written.
  std::vector<uint8_t> many(kBlock, 0x5A);
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamDefaultWriteMem(nullptr, many.data(), kBlock, m.s), 59); });
  EXPECT_TRUE(Has(out, "nox_StreamError(): Unrecoverable stream error!")) << out;
  EXPECT_NE(m.s->flags & nox_STREAM_ERROR, 0u);
  EXPECT_EQ(m.block[kBlock - 1], 0x5A);
  // A reading stream refuses writes.
  MemoryStream r(0);
  out = Captured([&] { EXPECT_EQ(nox_StreamDefaultWriteMem(nullptr, bytes, 1, r.s), 0); });
  EXPECT_TRUE(Has(out, "nox_StreamDefaultWriteMem(): invalid stream for memory write!")) << out;
}

TEST(StreamMemory, ConversionsAndTheirRefusals) {
  MemoryStream m(0);
  std::string out = Captured([&] { nox_StreamConvert(m.s, 256, 0, 0, nullptr); });
  EXPECT_TRUE(Has(out, "nox_StreamConvert(): invalid argument(s)!")) << out;
  EXPECT_EQ(m.s->streamType, 1);
  out = Captured([&] { nox_StreamConvert(m.s, -1, nox_STREAM_QUIET, 0, nullptr); });
  EXPECT_TRUE(Has(out, "nox_StreamConvert(): invalid argument(s)!")) << out;
  EXPECT_EQ(m.s->flags & nox_STREAM_QUIET, 0u);  // outside the mask: not taken
  EXPECT_EQ(nox_StreamConvert(m.s, 9, nox_STREAM_QUIET, nox_STREAM_QUIET, nullptr), 1);
  EXPECT_EQ(m.s->streamType, 9);
  EXPECT_EQ(nox_StreamConvert(m.s, -1, 0, nox_STREAM_QUIET, nullptr), 1);
  EXPECT_EQ(m.s->streamType, 9);  // -1 keeps it
  EXPECT_EQ(m.s->flags & nox_STREAM_QUIET, 0u);

  // Direction and unit size at once: refused, and the stream still reads as before.
  MemoryStream both(0);
  ASSERT_EQ(GetBits(both.s, 12), BitsAt(both.block, 1, 0, 12));
  nox_Stream_t before = *both.s;
  EXPECT_EQ(nox_StreamConvert(both.s, -1, nox_STREAM_WRITE | 2, nox_STREAM_WRITE | 3, nullptr), 0);
  EXPECT_EQ(both.s->flags, before.flags);
  EXPECT_EQ(both.s->cur, before.cur);
  EXPECT_EQ(both.s->bitsLeft, before.bitsLeft);
  EXPECT_EQ(GetBits(both.s, 4), BitsAt(both.block, 1, 12, 4));
  // The unit size alone cannot change without a command either.
  EXPECT_EQ(nox_StreamConvert(both.s, -1, 1, 3, nullptr), 0);
}

TEST(StreamMemory, DirectionChangesKeepThePosition) {
  for (uint32_t sizeLog = 0; sizeLog <= 2; ++sizeLog) {
    MemoryStream m(sizeLog);
    const uint32_t n = 1u << sizeLog;
    ASSERT_EQ(GetBits(m.s, 11), BitsAt(m.block, n, 0, 11));
    ASSERT_EQ(nox_StreamConvert(m.s, -1, nox_STREAM_WRITE, nox_STREAM_WRITE, nullptr), 1);
    EXPECT_EQ(nox_StreamGetPosition(m.s, 0), 11) << sizeLog;
    uint8_t before[kBlock];
    memcpy(before, m.block, kBlock);
    PutBits(m.s, 0, 3);
    ASSERT_EQ(nox_StreamConvert(m.s, -1, 0, nox_STREAM_WRITE, nullptr), 1);
    EXPECT_EQ(nox_StreamGetPosition(m.s, 0), 14) << sizeLog;
    for (uint32_t p = 0; p < 64; ++p)
      EXPECT_EQ(BitAt(m.block, n, p), p >= 11 && p < 14 ? 0 : BitAt(before, n, p)) << sizeLog << " bit " << p;
    EXPECT_EQ(GetBits(m.s, 10), BitsAt(m.block, n, 14, 10)) << sizeLog;
  }
}

TEST(StreamMemory, RewindAndMarks) {
  MemoryStream m(nox_STREAM_QUIET);
  nox_StreamMark_t mark;
  ASSERT_EQ(nox_StreamPosition(m.s, 1, 61, 3), 61);
  EXPECT_EQ(nox_StreamDefaultSaveMark(nullptr, m.s, &mark), &mark);
  uint8_t got[8];
  EXPECT_EQ(nox_StreamReadMem(m.s, got, 8), 3);
  EXPECT_NE(m.s->flags & nox_STREAM_EOF, 0u);
  // Back to the mark: the end is forgotten and the bytes come again.
  EXPECT_EQ(nox_StreamDefaultSeekMark(nullptr, m.s, &mark), 1);
  EXPECT_EQ(m.s->flags & nox_STREAM_EOF, 0u);
  EXPECT_EQ(nox_StreamReadMem(m.s, got, 3), 3);
  EXPECT_EQ(memcmp(got, m.block + 61, 3), 0);
  // A mark inside a unit brings the unit's unread bits back too.
  MemoryStream bits(2);
  ASSERT_EQ(GetBits(bits.s, 5), BitsAt(bits.block, 4, 0, 5));
  nox_StreamDefaultSaveMark(nullptr, bits.s, &mark);
  ASSERT_EQ(GetBits(bits.s, 32), BitsAt(bits.block, 4, 5, 32));
  EXPECT_EQ(nox_StreamDefaultSeekMark(nullptr, bits.s, &mark), 1);
  EXPECT_EQ(GetBits(bits.s, 20), BitsAt(bits.block, 4, 5, 20));
  // A rewind goes back to the start and clears the end.
  ASSERT_EQ(nox_StreamReadMem(m.s, got, 8), 0);
  m.s->flags |= nox_STREAM_EOF;
  EXPECT_EQ(nox_StreamRewind(m.s), 1);
  EXPECT_EQ(m.s->cur, m.block);
  EXPECT_EQ(m.s->flags & nox_STREAM_EOF, 0u);
  // One-pass read streams cannot go back; a memory stream has no previous buffer to recall.
  MemoryStream once(nox_STREAM_ONE_PASS);
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamRewind(once.s), 0); });
  EXPECT_TRUE(Has(out, "nox_StreamRewind(): invalid stream for rewinding!")) << out;
  EXPECT_EQ(nox_StreamRecallBuffer(once.s, 0), 0);
}

TEST(StreamMemory, DestructionChecksItsFlags) {
  MemoryStream m(0);
  EXPECT_EQ(Captured([&] { EXPECT_EQ(nox_StreamDestruct(m.s, nullptr, 0x100), 1); }), "");
  MemoryStream n(0);
  std::string out = Captured([&] { EXPECT_EQ(nox_StreamDestruct(n.s, nullptr, 0x01), 1); });
  EXPECT_TRUE(Has(out, "nox_StreamDestruct(): freeFlags invalid!")) << out;
  EXPECT_EQ(nox_StreamDestruct(nullptr, nullptr, 0), 0);
  // A memory write stream that wrote cannot hand on its last buffer; quietly so when asked.
  MemoryStream w(nox_STREAM_WRITE);
  PutBits(w.s, 0x3FF, 10);
  out = Captured([&] { nox_StreamDestruct(w.s, nullptr, 0); });
  EXPECT_TRUE(Has(out, "nox_StreamDestruct(): flush write buffer failed!")) << out;
  EXPECT_EQ(w.block[0], 0xFF);
  EXPECT_EQ(w.block[1] >> 6, 3);  // the open unit was stored first
  MemoryStream q(nox_STREAM_WRITE | nox_STREAM_QUIET);
  PutBits(q.s, 0x1, 10);
  EXPECT_EQ(Captured([&] { nox_StreamDestruct(q.s, nullptr, 0); }), "");
}

TEST(StreamMemory, NullArgumentsAreReportedAndFail) {
  struct Case {
    const char *report;
    std::function<bool()> call;  // true when the failure value came back
  } cases[] = {
      {"nox_StreamPosition(): bad parameter(s)!", [] { return nox_StreamPosition(nullptr, 1, 0, 3) == -1; }},
      {"nox_StreamGetPosition(): bad parameter(s)!", [] { return nox_StreamGetPosition(nullptr, 3) == -1; }},
      {"nox_StreamRewind(): invalid stream for rewinding!", [] { return nox_StreamRewind(nullptr) == 0; }},
      {"nox_StreamRecallBuffer(): invalid stream!", [] { return nox_StreamRecallBuffer(nullptr, 0) == 0; }},
      {"nox_StreamReadMem(): NULL pointer(s)!", [] { return nox_StreamReadMem(nullptr, nullptr, 1) == -1; }},
      {"nox_StreamConvert(): invalid argument(s)!", [] { return nox_StreamConvert(nullptr, -1, 0, 0, nullptr) == 0; }},
      {"nox_StreamDefaultReadMem(): invalid stream for memory read!",
       [] { return nox_StreamDefaultReadMem(nullptr, nullptr, 1, nullptr) == 0; }},
      {"nox_StreamDefaultReallocMem(): bad parameter(s)!",
       [] { return nox_StreamDefaultReallocMem(nox_MemMgtGetDefault(), nullptr, 0x80000000u, 4) == nullptr; }},
      {"nox_StreamDefaultFreeMem(): bad parameter(s)!",
       [] { return nox_StreamDefaultFreeMem(nox_MemMgtGetDefault(), nullptr) == 0; }},
      {"nox_StreamError(): invalid stream!", [] { return nox_StreamError(nullptr, nox_STREAM_EOF) == -1; }},
  };
  for (const Case &c : cases) {
    bool failed = false;
    std::string out = Captured([&] { failed = c.call(); });
    EXPECT_TRUE(failed) << c.report;
    EXPECT_TRUE(Has(out, c.report)) << out;
  }
  // A unit log beyond 6 is refused as well.
  MemoryStream m(0);
  EXPECT_TRUE(Has(Captured([&] { EXPECT_EQ(nox_StreamGetPosition(m.s, 7), -1); }),
                  "nox_StreamGetPosition(): bad parameter(s)!"));
}

TEST(StreamMemory, ErrorFlags) {
  MemoryStream m(nox_STREAM_QUIET);
  EXPECT_EQ(nox_StreamError(m.s, nox_STREAM_EOF), -1);
  EXPECT_EQ(m.s->flags & (nox_STREAM_EOF | nox_STREAM_ERROR), nox_STREAM_EOF);
  EXPECT_EQ(nox_StreamError(m.s, nox_STREAM_EOF | nox_STREAM_QUIET), -1);  // anything else is an error alone
  EXPECT_EQ(m.s->flags & (nox_STREAM_EOF | nox_STREAM_ERROR), nox_STREAM_EOF | nox_STREAM_ERROR);
  EXPECT_NE(m.s->flags & nox_STREAM_QUIET, 0u);
}

TEST(StreamMemory, ReadyTablesLeaveTheReservedEntriesEmpty) {
  for (const nox_StreamProcs_t *t : {nox_StreamProcs1Block(), nox_StreamProcsFILEStdIO()}) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->reserved4, nullptr);
    EXPECT_EQ(t->reserved7, nullptr);
    EXPECT_EQ(t->reserved13, nullptr);
    EXPECT_EQ(t->reserved14, nullptr);
    EXPECT_EQ(t->dataStructSize, static_cast<int32_t>(sizeof(nox_Stream_t)));
  }
  EXPECT_EQ(nox_StreamProcs1Block()->defaultBufSize, -1);
  EXPECT_EQ(nox_StreamProcsFILEStdIO()->defaultBufSize, 32768);
  EXPECT_EQ(nox_StreamProcsFILEStdIO()->streamType, 2);
  const nox_MemMgt_t *d = nox_MemMgtGetDefault();
  EXPECT_EQ(d->reallocProc, nox_StreamDefaultReallocMem);
  EXPECT_EQ(d->freeProc, nox_StreamDefaultFreeMem);
}

TEST(StreamMemory, DefaultMemoryAlignmentTable) {
  const nox_MemMgt_t *d = nox_MemMgtGetDefault();
  struct Case {
    uint32_t alignment;
    bool reported;
    bool made;
    uint32_t aligned;  // the alignment the block has
  } cases[] = {{0, false, true, 4}, {256, false, true, 256}, {3, true, true, 3}, {512, true, false, 0}};
  for (const Case &c : cases) {
    for (int round = 0; round < 8; ++round) {
      void *b = nullptr;
      std::string out = Captured([&] { b = nox_StreamDefaultReallocMem(d, nullptr, 40, c.alignment); });
      EXPECT_EQ(Has(out, "nox_StreamDefaultReallocMem(): bad parameter(s)!"), c.reported) << c.alignment;
      ASSERT_EQ(b != nullptr, c.made) << c.alignment;
      if (b == nullptr) continue;
      auto *p = static_cast<uint8_t *>(b);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.aligned, 0u) << c.alignment;
      EXPECT_LT(p[-1], c.aligned) << c.alignment;
      memset(p, 0xEE, 40);
      EXPECT_EQ(nox_StreamDefaultFreeMem(d, b), 1);
    }
  }
  // The offset byte can be 255 with 256-byte alignment: a raw block one byte past a boundary.
  bool seen255 = false;
  std::vector<void *> held;
  for (int i = 0; i < 2000 && !seen255; ++i) {
    void *b = nox_StreamDefaultReallocMem(d, nullptr, 1 + i % 7, 256);
    ASSERT_NE(b, nullptr);
    seen255 = static_cast<uint8_t *>(b)[-1] == 255;
    held.push_back(b);
  }
  for (void *b : held) nox_StreamDefaultFreeMem(d, b);
  EXPECT_TRUE(seen255);
}

TEST(StreamMemory, DefaultMemoryResizeKeepsContentsAndAlignment) {
  const nox_MemMgt_t *d = nox_MemMgtGetDefault();
  auto *b = static_cast<uint8_t *>(nox_StreamDefaultReallocMem(d, nullptr, 100, 64));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>(i);
  const uint32_t steps[][2] = {{5000, 64}, {300, 8}, {70000, 256}, {50, 16}, {100000, 4}};
  uint32_t kept = 100;
  for (const auto &step : steps) {
    b = static_cast<uint8_t *>(nox_StreamDefaultReallocMem(d, b, step[0], step[1]));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % step[1], 0u) << step[0];
    if (step[0] < kept) kept = step[0];
    for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(b[i], static_cast<uint8_t>(i)) << step[0];
  }
  EXPECT_EQ(nox_StreamDefaultFreeMem(d, b), 1);
}

}  // namespace
