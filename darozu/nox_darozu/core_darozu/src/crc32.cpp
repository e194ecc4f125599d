// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, pre- and post-inverted). Long buffers
// go through carry-less multiplication where the processor has it: four 128-bit lanes are folded
// forward 64 bytes at a time, then into one lane, then reduced to 32 bits (Barrett). Everything
// else goes sixteen bytes per step through sixteen derived tables: table k gives the CRC
// contribution of a byte followed by k zero bytes, so the lookups of one step are independent.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The table method on the inverted value.
uint32_t Tables16(uint32_t c, const unsigned char *p, size_t length) {
  const auto &t = kTables.t;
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
  return c;
}

#if defined(__x86_64__)

constexpr size_t kFoldMinimum = 64;

// One 128-bit lane folded forward onto the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold128(__m128i x, __m128i next, __m128i k) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), low);
}

// The inverted value continued over length bytes (at least 64, a multiple of 16). The constants
// are x^k mod P in the bit-reflected domain: k1/k2 fold 512 bits, k3/k4 128 bits, k5 64 bits,
// then P and its Barrett quotient mu.
__attribute__((target("pclmul,sse4.1"))) uint32_t Fold(uint32_t c, const unsigned char *p, size_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
  p += 64;
  length -= 64;
  while (length >= 64) {
    __m128i x5 = _mm_clmulepi64_si128(x1, k1k2, 0x00), x6 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i x7 = _mm_clmulepi64_si128(x3, k1k2, 0x00), x8 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)));
    p += 64;
    length -= 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  x1 = Fold128(Fold128(Fold128(x1, x2, k3k4), x3, k3k4), x4, k3k4);
  while (length >= 16) {
    x1 = Fold128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), k3k4);
    p += 16;
    length -= 16;
  }
  // 128 bits to 64, to 32, then the Barrett reduction.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10), low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool kHasFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

}  // namespace

const uint32_t *GetCRC32Table(void) { return kTables.t[0]; }

uint32_t CalcMoreCRC32(uint32_t crc, const void *data, size_t length) {
  if (data == nullptr || length == 0) return crc;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (length >= kFoldMinimum && kHasFold) {
    size_t folded = length & ~size_t{15};
    c = Fold(c, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  return ~Tables16(c, p, length);
}

uint32_t CalcMoreStrCRC32(uint32_t crc, const char *text) {
  if (text == nullptr) return crc;
  return CalcMoreCRC32(crc, text, std::strlen(text) + 1);
}
