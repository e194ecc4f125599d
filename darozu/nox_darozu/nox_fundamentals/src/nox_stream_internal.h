// Inside the stream units: the unit arithmetic and buffer changes that the manager and the stdio
// procedures share.
#pragma once

#include <stdint.h>
#include <string.h>

#include "nox_report.h"
#include "nox_stream.h"

#define STREAM_REPORT(text) nox_Assert(__LINE__, "nox_stream", (text))

namespace nox_stream {

inline uint32_t UnitLog(const nox_Stream_t *s) { return s->flags & nox_STREAM_UNIT_SIZE_LOG_MASK; }
inline uint32_t UnitBytes(const nox_Stream_t *s) { return 1u << UnitLog(s); }
inline int UnitBits(const nox_Stream_t *s) { return 8 << UnitLog(s); }
inline bool Writing(const nox_Stream_t *s) { return (s->flags & nox_STREAM_WRITE) != 0; }

// Positions count units of 2^u bits; u = 3 is bytes.
inline uint32_t BytesToUnits(uint32_t n, int u) { return u <= 3 ? n << (3 - u) : n >> (u - 3); }
inline uint32_t UnitsToBytes(uint32_t k, int u) { return u <= 3 ? k >> (3 - u) : k << (u - 3); }
inline uint32_t BitRemainder(uint32_t k, int u) { return u < 3 ? (k & ((1u << (3 - u)) - 1)) << u : 0; }

// Bytes between the current buffer's start and `cur` (0 without a buffer).
inline uint32_t CurOffset(const nox_Stream_t *s) {
  return s->cur != nullptr && s->curStart != nullptr ? static_cast<uint32_t>(s->cur - s->curStart) : 0;
}

// The stream's position in units of 2^u bits, the current buffer starting at byte `base`.
uint32_t PositionUnits(const nox_Stream_t *s, uint32_t base, int u);

// A unit of 1, 2 or 4 bytes as a host-order integer.
inline uint32_t LoadUnit(const uint8_t *p, uint32_t bytes) {
  switch (bytes) {
    case 1:
      return *p;
    case 2: {
      uint16_t v;
      memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

inline void StoreUnit(uint8_t *p, uint32_t bytes, uint32_t v) {
  switch (bytes) {
    case 1:
      *p = static_cast<uint8_t>(v);
      break;
    case 2: {
      uint16_t h = static_cast<uint16_t>(v);
      memcpy(p, &h, 2);
      break;
    }
    default:
      memcpy(p, &v, 4);
      break;
  }
}

// Calls a next-buffer procedure: the new `cur`, or NULL when there is no further buffer (reported
// unless the stream is quiet).
uint8_t *GetNextBuff(nox_Stream_t *s, int32_t (*proc)(void *, nox_Stream_t *));

// Makes the next read buffer current as nox_StreamReadNextBuffByStruct does; false when there was
// none (a quiet stream then stands on its zero bytes).
bool ReadNextBuff(nox_Stream_t *s);

}  // namespace nox_stream
