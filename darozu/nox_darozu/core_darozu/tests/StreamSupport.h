// Helpers of the stream tests: captured reports, a stream over a chain of small buffers (so that
// positions and bit fields cross buffer changes), and the bit reader and writer that clients keep
// in their own headers: units in host order, bits most significant first.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nox_stream.h"

namespace stream_test {

inline std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

inline bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline uint32_t UnitBytes(const nox_Stream_t *s) { return 1u << (s->flags & nox_STREAM_UNIT_SIZE_LOG_MASK); }
inline int UnitBits(const nox_Stream_t *s) { return 8 << (s->flags & nox_STREAM_UNIT_SIZE_LOG_MASK); }

inline uint32_t LoadUnit(const uint8_t *p, uint32_t n) {
  uint32_t v = 0;
  if (n == 1) return *p;
  if (n == 2) {
    uint16_t h;
    memcpy(&h, p, 2);
    return h;
  }
  memcpy(&v, p, 4);
  return v;
}

inline void StoreUnit(uint8_t *p, uint32_t n, uint32_t v) {
  if (n == 1) {
    *p = static_cast<uint8_t>(v);
  } else if (n == 2) {
    uint16_t h = static_cast<uint16_t>(v);
    memcpy(p, &h, 2);
  } else {
    memcpy(p, &v, 4);
  }
}

// Takes `count` (1..32) bits.
inline uint32_t GetBits(nox_Stream_t *s, int count) {
  const uint32_t n = UnitBytes(s);
  uint64_t v = 0;
  while (count > 0) {
    if (s->bitsLeft == 0) {
      if (s->cur >= s->curEnd) nox_StreamReadNextBuffByStruct(s);
      s->unitBuf = LoadUnit(s->cur, n);
      s->cur += n;
      s->bitsLeft = static_cast<int8_t>(UnitBits(s));
    }
    int take = count < s->bitsLeft ? count : s->bitsLeft;
    uint64_t bits = (uint64_t{s->unitBuf} >> (s->bitsLeft - take)) & ((uint64_t{1} << take) - 1);
    v = (v << take) | bits;
    s->bitsLeft = static_cast<int8_t>(s->bitsLeft - take);
    count -= take;
  }
  return static_cast<uint32_t>(v);
}

// Puts the low `count` (1..32) bits of v. A full unit is stored only when the next bit comes, so
// the stream's own flush finds it waiting.
inline void PutBits(nox_Stream_t *s, uint32_t v, int count) {
  const uint32_t n = UnitBytes(s);
  while (count > 0) {
    if (s->bitsLeft == 0) {
      StoreUnit(s->cur, n, s->unitBuf);
      s->cur += n;
      s->unitBuf = 0;
      s->bitsLeft = static_cast<int8_t>(UnitBits(s));
    }
    if (s->cur >= s->curEnd) nox_StreamWriteNextBuffByStruct(s);
    int take = count < s->bitsLeft ? count : s->bitsLeft;
    uint64_t bits = (uint64_t{v} >> (count - take)) & ((uint64_t{1} << take) - 1);
    s->unitBuf = static_cast<uint32_t>((uint64_t{s->unitBuf} << take) | bits);
    s->bitsLeft = static_cast<int8_t>(s->bitsLeft - take);
    count -= take;
  }
}

// A stream over several buffers of one size: each next-buffer call moves to the following one,
// the last one is the end (read) or an error (write). Rewinding goes back to the first.
struct Chain {
  std::vector<std::vector<uint32_t>> words;
  uint32_t size;
  int changes = 0;

  Chain(int count, uint32_t bytes) : words(count, std::vector<uint32_t>((bytes + 3) / 4)), size(bytes) {}
  uint8_t *Buffer(size_t i) { return reinterpret_cast<uint8_t *>(words[i].data()); }
  int IndexOf(const uint8_t *p) {
    for (size_t i = 0; i < words.size(); ++i)
      if (Buffer(i) == p) return static_cast<int>(i);
    return -1;
  }
  std::vector<uint8_t> All() {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < words.size(); ++i) bytes.insert(bytes.end(), Buffer(i), Buffer(i) + size);
    return bytes;
  }

  static int32_t Next(void *procData, nox_Stream_t *s, uint32_t endFlag) {
    auto *chain = static_cast<Chain *>(procData);
    int i = chain->IndexOf(s->curStart);
    if (i < 0 || i + 1 >= static_cast<int>(chain->words.size())) return nox_StreamError(s, endFlag);
    ++chain->changes;
    s->prevBuf = s->curStart;
    s->accessCount += static_cast<uint32_t>(s->curEnd - s->curStart);
    s->curStart = chain->Buffer(i + 1);
    s->curEnd = s->curStart + chain->size;
    return 0;
  }
  static int32_t NextRead(void *d, nox_Stream_t *s) { return Next(d, s, nox_STREAM_EOF); }
  static int32_t NextWrite(void *d, nox_Stream_t *s) { return Next(d, s, nox_STREAM_ERROR); }

  static const nox_StreamProcs_t *Procs() {
    static const nox_StreamProcs_t procs = {
        7,       sizeof(nox_Stream_t),      -1,        nullptr,   nullptr, nullptr, nullptr, nullptr,
        nox_StreamDefaultReadMem, nox_StreamDefaultWriteMem, NextRead, NextWrite, nox_StreamDefaultPosition,
        nullptr, nullptr};
    return &procs;
  }

  // A stream record of the caller's, standing at the first buffer.
  nox_Stream_t *Open(nox_Stream_t *record, uint32_t flags) {
    return nox_StreamConstruct(Procs(), record, nox_MemMgtGetDefault(), Buffer(0), this, Buffer(0), nullptr, size,
                               flags);
  }
};

}  // namespace stream_test
