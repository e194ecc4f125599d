// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, pre- and post-inverted), sixteen bytes
// per step through sixteen derived tables: table k gives the CRC contribution of a byte followed
// by k zero bytes, so the sixteen lookups of one step are independent of each other.
#include <cstring>

#include "nox_trees.h"

namespace {

struct Tables {
  uint32_t t[16][256];
  constexpr Tables() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

constexpr Tables kTables;

inline uint32_t Load32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian, as the byte order of the tables assumes
}

}  // namespace

const uint32_t *GetCRC32Table(void) { return kTables.t[0]; }

uint32_t CalcMoreCRC32(uint32_t crc, const void *data, size_t length) {
  if (data == nullptr || length == 0) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  const auto &t = kTables.t;
  uint32_t c = ~crc;
  while (length >= 16) {
    uint32_t a = Load32(p) ^ c, b = Load32(p + 4), d = Load32(p + 8), e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    length -= 16;
  }
  while (length--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

uint32_t CalcMoreStrCRC32(uint32_t crc, const char *text) {
  if (text == nullptr) return crc;
  return CalcMoreCRC32(crc, text, std::strlen(text) + 1);
}
