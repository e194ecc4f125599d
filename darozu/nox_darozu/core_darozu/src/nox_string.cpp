// Unit nox_string: comparisons, searches, lengths, duplicates and copies that tolerate NULL or
// stop at a bound, the byte-sequence search, and the argument splitter.
#include "nox_string.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "nox_report.h"
#include "nox_strings.h"

namespace {

constexpr const char kUnit[] = "nox_string";

void Report(int line, const char *message) { nox_Assert(line, kUnit, message); }

// ASCII upper case of every byte value; other bytes map to themselves.
struct UpperTable {
  unsigned char map[256];
  constexpr UpperTable() : map() {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>((b >= 'a' && b <= 'z') ? b - 32 : b);
  }
};
constexpr UpperTable kUpper;

// The result is signed, so bytes from 0x80 up sort before ASCII: 0xE9 becomes -23. The bounded
// case-insensitive comparisons take their order from this, and the AVX-512 form keeps it by
// comparing signed bytes.
inline signed char Upper(char c) { return static_cast<signed char>(kUpper.map[static_cast<unsigned char>(c)]); }
// The unbounded comparisons fold down instead, which orders the characters between 'Z' and 'a'
// differently: '_' is 95, so 'a' comes after it here as 97, but before it under Upper as 65.
inline int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// A bound given as int: a negative one sets no limit.
inline size_t Bound(int n) { return n < 0 ? SIZE_MAX : static_cast<size_t>(n); }

// The bound is tested before the character is read, so n = 0 touches nothing. The search ends at
// the terminator or the bound, whichever comes first.
const char *NIChr(const char *s, char c, size_t n) {
  const char upper = nox_ToUpper(c), lower = nox_ToLower(c);
  for (; n > 0; --n, ++s) {
    if (*s == upper || *s == lower) return s;
    if (*s == 0) return nullptr;
  }
  return nullptr;
}

#if defined(__x86_64__)
// The smallest page size on x86-64; where pages are larger, the tests below are just stricter than
// they need to be.
constexpr uintptr_t kPage = 4096;
// A block at page offset 4080 ends exactly at 4096 and passes; one at 4081 would reach the next
// page.
inline bool BlockInPage(const char *p) { return (reinterpret_cast<uintptr_t>(p) & (kPage - 1)) <= kPage - 16; }

// ASCII upper case of sixteen bytes.
inline __m128i Upper16(__m128i x) {
  // SSE2 compares bytes as signed only, so the letters are moved to the bottom of the signed
  // range. Adding 31 turns 'a' into -128 and 'z' into -103, while '{' becomes -102 and '`' becomes
  // 127; one test against -102 then picks out the 26 letters.
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - 'a')));
  const __m128i lower = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_sub_epi8(x, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}
#endif

// Compares a and b ignoring case sixteen characters at a time, while neither side's block
// crosses into the next page: true with the result when it found the end (a difference, a's
// terminator or the bound), else false with *done the characters found equal so far. A block
// may read past a terminator but never into another page, so it cannot fault; the sanitizer is
// told not to count those bytes.
__attribute__((no_sanitize_address, always_inline)) inline bool NICmpBlocks(const char *a, const char *b, size_t left, size_t *done, int *result) {
  size_t d = 0;
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const size_t remaining = left - d;
    if (remaining == 0) {
      *result = 0;
      return true;
    }
    if (!BlockInPage(a + d) || !BlockInPage(b + d)) break;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + d));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + d));
    const __m128i same = _mm_cmpeq_epi8(Upper16(x), Upper16(y));
    // A bit is set where the folded bytes differ or a has its terminator. A terminator in b alone
    // needs no test, because it differs from a's byte. The final mask drops the sixteen high bits
    // that the complement turned on.
    unsigned stop = (~static_cast<unsigned>(_mm_movemask_epi8(same)) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))) & 0xFFFF;
    // Puts the bound among the stops. With 5 characters left and the first difference at 7, bits 5
    // and 7 are set, the lowest is 5, and the result is 0 because the difference lies beyond the
    // bound.
    if (remaining < 16) stop |= 1u << remaining;
    if (stop == 0) {
      d += 16;
      continue;
    }
    const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
    if (i >= remaining) {
      *result = 0;
      return true;
    }
    // At a shared terminator both are 0, which gives the equal result.
    const signed char p = Upper(a[d + i]), q = Upper(b[d + i]);
    *result = p == q ? 0 : p < q ? -1 : 1;
    return true;
  }
#else
  (void)a;
  (void)b;
  (void)left;
  (void)result;
#endif
  *done = d;
  // The next block would cross a page, or there are no blocks on this processor and *done is 0.
  // The caller goes on from *done with NICmpBytes.
  return false;
}

#if defined(__x86_64__)
// The same thirty-two characters at a time, where the processor has AVX2.
__attribute__((target("avx2"), no_sanitize_address, always_inline)) inline bool NICmpBlocks32(const char *a, const char *b, size_t left, size_t *done, int *result) {
  size_t d = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(128 - 'a'));
  const __m256i lowerEnd = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  for (;;) {
    const size_t remaining = left - d;
    if (remaining == 0) {
      *result = 0;
      return true;
    }
    // Both blocks must fit: offset 4064 is the last that holds thirty-two bytes. The texts may be
    // aligned differently, so either one can end the run.
    if (((reinterpret_cast<uintptr_t>(a + d) & (kPage - 1)) > kPage - 32) || ((reinterpret_cast<uintptr_t>(b + d) & (kPage - 1)) > kPage - 32)) break;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + d));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + d));
    // The same folding as Upper16. AVX2 has just a greater-than compare for signed bytes, so the
    // limit stands on the left.
    const __m256i ux = _mm256_sub_epi8(x, _mm256_and_si256(_mm256_cmpgt_epi8(lowerEnd, _mm256_add_epi8(x, shift)), caseBit));
    const __m256i uy = _mm256_sub_epi8(y, _mm256_and_si256(_mm256_cmpgt_epi8(lowerEnd, _mm256_add_epi8(y, shift)), caseBit));
    // Thirty-two flags fill the whole word, so the complement leaves no stray high bits to mask
    // off.
    uint32_t stop = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ux, uy))) |
                    static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero)));
    if (remaining < 32) stop |= uint32_t{1} << remaining;
    if (stop == 0) {
      d += 32;
      continue;
    }
    const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
    if (i >= remaining) {
      *result = 0;
      return true;
    }
    const signed char p = Upper(a[d + i]), q = Upper(b[d + i]);
    *result = p == q ? 0 : p < q ? -1 : 1;
    return true;
  }
  *done = d;
  return false;
}

// Upper case of thirty-two bytes with AVX-512: the letters are picked by a mask register, which
// the subtraction then uses, a third fewer instructions than the plain AVX2 form.
__attribute__((target("avx512bw,avx512vl"), always_inline)) inline __m256i Upper32Masked(__m256i x) {
  // The unsigned compare needs a single subtraction: 'a' to 'z' become 0 to 25, and anything below
  // 'a' wraps to a large value, as '`' does to 255.
  const __mmask32 letter = _mm256_cmplt_epu8_mask(_mm256_sub_epi8(x, _mm256_set1_epi8('a')), _mm256_set1_epi8(26));
  return _mm256_mask_sub_epi8(x, letter, x, _mm256_set1_epi8(0x20));
}

// NICmpBlocks32 where the processor has AVX-512 (BW and VL).
__attribute__((target("avx512bw,avx512vl"), no_sanitize_address, always_inline)) inline bool NICmpBlocksMasked(
    const char *a, const char *b, size_t left, size_t *done, int *result) {
  size_t d = 0;
  for (;;) {
    const size_t remaining = left - d;
    if (remaining == 0) {
      *result = 0;
      return true;
    }
    if (((reinterpret_cast<uintptr_t>(a + d) & (kPage - 1)) > kPage - 32) || ((reinterpret_cast<uintptr_t>(b + d) & (kPage - 1)) > kPage - 32)) break;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + d));
    const __m256i ux = Upper32Masked(x), uy = Upper32Masked(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + d)));
    const uint32_t differ = _mm256_cmpneq_epi8_mask(ux, uy);
    // testn sets the bit of each byte of x that is zero, which marks a's terminator.
    uint32_t stop = differ | _mm256_testn_epi8_mask(x, x);
    if (remaining < 32) stop |= uint32_t{1} << remaining;
    if (stop == 0) {
      d += 32;
      continue;
    }
    // The order of the first differing pair comes from the folded blocks, as signed characters,
    // without reading the texts again.
    const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
    // Stopping without a difference at i means that both texts ended there, so this covers the
    // bound and the common terminator together.
    if (i >= remaining || !((differ >> i) & 1)) {
      *result = 0;
      return true;
    }
    *result = (static_cast<uint32_t>(_mm256_cmplt_epi8_mask(ux, uy)) >> i) & 1 ? -1 : 1;
    return true;
  }
  *done = d;
  return false;
}

#endif

}  // namespace

// Null sorts before any text and equals another null. For two texts the sign of the result carries
// the order; strcmp does not fix its size.
int nox_StrCmp(const char *a, const char *b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return std::strcmp(a, b);
}

namespace {

// The run-time library's case-insensitive comparison, sixteen characters at a time while neither
// side's block crosses into the next page (where it may read past a terminator, but never into
// another page, so it cannot fault; the sanitizer is told not to count those bytes), one by one
// across a page end. Folding either way makes the same pairs equal, so the blocks find where the
// texts part; the result is then the difference of the lower-cased bytes there.
__attribute__((no_sanitize_address)) int CaseCompareBlocks(const char *a, const char *b) {
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    // Both pointers move in step but may sit at different page offsets, so both are tested before
    // each pair of loads.
    while (BlockInPage(a) && BlockInPage(b)) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
      const __m128i same = _mm_cmpeq_epi8(Upper16(x), Upper16(y));
      const unsigned stop =
          (~static_cast<unsigned>(_mm_movemask_epi8(same)) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))) &
          0xFFFF;
      if (stop != 0) {
        // The lowest set bit is the first place where the texts part or end. If they end together,
        // both bytes are 0 and so is the difference.
        const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
        return Lower(static_cast<unsigned char>(a[i])) - Lower(static_cast<unsigned char>(b[i]));
      }
      a += 16;
      b += 16;
    }
    // Sixteen single steps take the block that did not fit past its page end: from offset 4090 to
    // offset 10 of the next page. Reading byte by byte stops at the terminator, so the next page
    // is touched only if the text goes on there.
    for (int k = 0; k < 16; ++k, ++a, ++b) {
      const int x = Lower(static_cast<unsigned char>(*a)), y = Lower(static_cast<unsigned char>(*b));
      if (x != y || x == 0) return x - y;
    }
  }
#else
  for (;; ++a, ++b) {
    const int x = Lower(static_cast<unsigned char>(*a)), y = Lower(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
#endif
}

}  // namespace

#if defined(__x86_64__)
namespace {

// The same, thirty-two characters at a time, where the processor has AVX2.
__attribute__((target("avx2"), no_sanitize_address)) int CaseCompareBlocks32(const char *a, const char *b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(128 - 'a'));
  const __m256i lowerEnd = _mm256_set1_epi8(static_cast<char>(-128 + 26));
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  // The thirty-two byte counterpart of BlockInPage.
  auto inPage = [](const char *p) { return (reinterpret_cast<uintptr_t>(p) & (kPage - 1)) <= kPage - 32; };
  for (;;) {
    while (inPage(a) && inPage(b)) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
      const __m256i ux = _mm256_sub_epi8(x, _mm256_and_si256(_mm256_cmpgt_epi8(lowerEnd, _mm256_add_epi8(x, shift)), caseBit));
      const __m256i uy = _mm256_sub_epi8(y, _mm256_and_si256(_mm256_cmpgt_epi8(lowerEnd, _mm256_add_epi8(y, shift)), caseBit));
      const uint32_t stop = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ux, uy))) |
                            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, zero)));
      if (stop != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
        return Lower(static_cast<unsigned char>(a[i])) - Lower(static_cast<unsigned char>(b[i]));
      }
      a += 32;
      b += 32;
    }
    // Thirty-two steps here, to match the block: a pointer at offset 4065 or later is past the
    // page end afterwards, and block reading can resume.
    for (int k = 0; k < 32; ++k, ++a, ++b) {
      const int x = Lower(static_cast<unsigned char>(*a)), y = Lower(static_cast<unsigned char>(*b));
      if (x != y || x == 0) return x - y;
    }
  }
}

// The same with AVX-512 (BW and VL).
__attribute__((target("avx512bw,avx512vl"), no_sanitize_address, always_inline)) inline int CaseCompareBlocksMasked(const char *a,
                                                                                                               const char *b) {
  auto inPage = [](const char *p) { return (reinterpret_cast<uintptr_t>(p) & (kPage - 1)) <= kPage - 32; };
  for (;;) {
    while (inPage(a) && inPage(b)) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
      const uint32_t differ =
          _mm256_cmpneq_epi8_mask(Upper32Masked(x), Upper32Masked(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(b))));
      const uint32_t stop = differ | _mm256_testn_epi8_mask(x, x);
      if (stop != 0) {
        // Texts that end together compare equal without reading them again.
        const unsigned i = static_cast<unsigned>(__builtin_ctz(stop));
        // A clear differ bit means that the stop came from a's terminator, with b ending at the
        // same place.
        if (!((differ >> i) & 1)) return 0;
        return Lower(static_cast<unsigned char>(a[i])) - Lower(static_cast<unsigned char>(b[i]));
      }
      a += 32;
      b += 32;
    }
    for (int k = 0; k < 32; ++k, ++a, ++b) {
      const int x = Lower(static_cast<unsigned char>(*a)), y = Lower(static_cast<unsigned char>(*b));
      if (x != y || x == 0) return x - y;
    }
  }
}

// nox_StrICmp with the AVX-512 blocks, which it inlines.
__attribute__((target("avx512bw,avx512vl"), no_sanitize_address)) int StrICmpMasked(const char *a, const char *b) {
  // The null rules repeat those of StrICmpWith. The target attribute is needed on this function,
  // because the compiler can inline the AVX-512 code only into a function built for the same
  // instruction sets.
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return CaseCompareBlocksMasked(a, b);
}

// Both sets are needed: BW for the byte operations and VL for using masks on 256-bit registers.
inline bool HasAvx512() { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"); }

// Puts the null rules in front of a comparison that itself expects two real texts.
template <int (*Compare)(const char *, const char *)>
int StrICmpWith(const char *a, const char *b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return Compare(a, b);
}

}  // namespace

// Runs while the loader is still binding symbols, before constructors, so the processor data must
// be set up by hand first, and the sanitizer's checks are kept out. It has C linkage because the
// ifunc attribute below names it by its plain symbol.
extern "C" __attribute__((no_sanitize_address)) decltype(&nox_StrICmp) nox_ResolveStrICmp() {
  __builtin_cpu_init();
  if (HasAvx512()) return &StrICmpMasked;
  return __builtin_cpu_supports("avx2") ? &StrICmpWith<CaseCompareBlocks32> : &StrICmpWith<CaseCompareBlocks>;
}

// The loader binds this name to whatever the resolver returned, so each candidate must have
// exactly this signature.
int nox_StrICmp(const char *a, const char *b) __attribute__((ifunc("nox_ResolveStrICmp")));
#else
int nox_StrICmp(const char *a, const char *b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return CaseCompareBlocks(a, b);
}
#endif

// Compares bytes as signed, unlike nox_StrCmp, whose strcmp treats them as unsigned: 0xE9 sorts
// before 'a' here and after it there. A negative n sets no limit, and n = 0 gives equal even when
// one side is null.
int nox_StrNCmp(const char *a, const char *b, int n) {
  if (n == 0 || (a == nullptr && b == nullptr)) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  for (size_t left = Bound(n); left > 0; --left, ++a, ++b) {
    const signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

namespace {

// Up to sixteen characters one by one (across a page end): true with the result when the
// comparison ended.
__attribute__((always_inline)) inline bool NICmpBytes(const char *&a, const char *&b, size_t &left, int *result) {
  // The pointers and the count are references, so after sixteen equal characters the caller goes
  // on from where this stopped.
  for (int k = 0; k < 16; ++k, --left, ++a, ++b) {
    // The count is tested before either text is read, so nothing at or beyond the bound is
    // touched.
    if (left == 0 || (*a == *b && *a == 0)) {
      *result = 0;
      return true;
    }
    // Identical bytes skip the table; only differing ones need folding.
    if (*a == *b) continue;
    const signed char x = Upper(*a), y = Upper(*b);
    if (x != y) {
      *result = x < y ? -1 : 1;
      return true;
    }
  }
  return false;
}

// Alternates between block runs and up to sixteen single steps over a page end until one of them
// has the result. Without SSE2 the block step makes no progress and NICmpBytes does all the work.
__attribute__((no_sanitize_address, always_inline)) inline int NICmpSse2(const char *a, const char *b, size_t left) {
  for (int result = 0;;) {
    size_t at = 0;
    if (NICmpBlocks(a, b, left, &at, &result)) return result;
    a += at;
    b += at;
    left -= at;
    if (NICmpBytes(a, b, left, &result)) return result;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"), no_sanitize_address, always_inline)) inline int NICmpAvx2(const char *a, const char *b,
                                                                                      size_t left) {
  for (int result = 0;;) {
    size_t at = 0;
    // A thirty-two byte block can need two rounds of single steps to get over a page end: from
    // offset 4065 the first round reaches 4081, where no block fits yet, and the second reaches
    // the next page.
    if (NICmpBlocks32(a, b, left, &at, &result)) return result;
    a += at;
    b += at;
    left -= at;
    if (NICmpBytes(a, b, left, &result)) return result;
  }
}
__attribute__((target("avx512bw,avx512vl"), no_sanitize_address, always_inline)) inline int NICmpMasked(const char *a, const char *b,
                                                                                                      size_t left) {
  for (int result = 0;;) {
    size_t at = 0;
    if (NICmpBlocksMasked(a, b, left, &at, &result)) return result;
    a += at;
    b += at;
    left -= at;
    if (NICmpBytes(a, b, left, &result)) return result;
  }
}
#endif

}  // namespace

namespace {

// nox_StrNICmp over each block comparison, which each inlines.
__attribute__((no_sanitize_address)) int StrNICmpSse2(const char *a, const char *b, int n) {
  // Tested before the nulls, so a length of 0 makes even null and a text equal. The other two
  // forms keep the same order of tests, so the result does not depend on the processor.
  if (n == 0) return 0;
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return NICmpSse2(a, b, Bound(n));
}

#if defined(__x86_64__)
__attribute__((target("avx2"), no_sanitize_address)) int StrNICmpAvx2(const char *a, const char *b, int n) {
  if (n == 0) return 0;
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return NICmpAvx2(a, b, Bound(n));
}

__attribute__((target("avx512bw,avx512vl"), no_sanitize_address)) int StrNICmpMasked(const char *a, const char *b, int n) {
  if (n == 0) return 0;
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return NICmpMasked(a, b, Bound(n));
}
#endif

}  // namespace

#if defined(__x86_64__)
// The processor's best comparison is chosen once, when the library is loaded, so that a call
// costs no test of the processor and no second jump.
extern "C" __attribute__((no_sanitize_address)) decltype(&nox_StrNICmp) nox_ResolveStrNICmp() {
  __builtin_cpu_init();
  // AVX-512 is asked for first, as the widest choice in instructions; the SSE2 form is the
  // fallback and needs no test, since x86-64 includes SSE2.
  if (HasAvx512()) return &StrNICmpMasked;
  return __builtin_cpu_supports("avx2") ? &StrNICmpAvx2 : &StrNICmpSse2;
}

int nox_StrNICmp(const char *a, const char *b, int n) __attribute__((ifunc("nox_ResolveStrNICmp")));
#else
int nox_StrNICmp(const char *a, const char *b, int n) { return StrNICmpSse2(a, b, n); }
#endif

char *_nox_StrNChr(char *s, char c, unsigned n) {
  if (s == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  for (; n > 0; --n, ++s) {
    // Matching before testing for the end means that a search for NUL finds the terminator, if it
    // lies within n.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
  return nullptr;
}

const char *_nox_StrIChr(const char *s, char c) {
  if (s == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  return NIChr(s, c, SIZE_MAX);
}

const char *_nox_StrNIChr(const char *s, char c, int n) {
  if (s == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  // Zero means search nothing, while a negative n searches up to the terminator.
  if (n == 0) return nullptr;
  return NIChr(s, c, Bound(n));
}

// Looks for the first byte with _nox_StrNChr and compares the rest at each hit. n limits where a
// match may begin, not where it ends: with n = 3, "cd" is found in "abcd" at index 2. A pattern
// length of 0 matches at the start of the text.
char *_nox_StrNStrL(char *text, unsigned n, const char *pattern, unsigned patternLength) {
  if (text == nullptr || pattern == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  if (patternLength == 0) return text;
  if (pattern[0] == 0) {
    Report(__LINE__, "");
    return nullptr;
  }
  char *from = text;
  unsigned left = n;
  while (left > 0) {
    char *candidate = _nox_StrNChr(from, pattern[0], left);
    if (candidate == nullptr) return nullptr;
    // Counts off everything up to and including the candidate, so the next search starts one byte
    // later and overlapping matches are not missed.
    left -= static_cast<unsigned>(candidate - from) + 1;
    // Compared byte by byte so that nothing past the text's terminator is read.
    unsigned i = 1;
    for (; i < patternLength; ++i) {
      // If patternLength counts the terminator, the match must lie at the end of the text: "ab"
      // with length 3 matches the end of "xab" but nothing in "abc". With length 4 it cannot
      // match, because the comparison stops at the terminator.
      if (candidate[i] != pattern[i]) break;
      if (candidate[i] == 0) {
        ++i;  // the terminator may end a match, never continue one
        break;
      }
    }
    if (i == patternLength) return candidate;
    from = candidate + 1;
  }
  return nullptr;
}

const char *_nox_StrIStr(const char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  if (pattern[0] == 0) return text;
  for (const char *c = NIChr(text, pattern[0], SIZE_MAX); c != nullptr; c = NIChr(c + 1, pattern[0], SIZE_MAX))
    if (CaseCompareBlocks(c, pattern) == 0) return c;
  return nullptr;
}

const char *_nox_StrNIStr(const char *text, int n, const char *pattern) {
  if (text == nullptr || pattern == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  if (pattern[0] == 0) return text;
  size_t left = Bound(n);
  const char *from = text;
  while (left > 0) {
    const char *c = NIChr(from, pattern[0], left);
    if (c == nullptr) return nullptr;
    left -= static_cast<size_t>(c - from) + 1;
    if (CaseCompareBlocks(c, pattern) == 0) return c;
    from = c + 1;
  }
  return nullptr;
}

// Finds the pattern's first patternMax characters, ignoring case: "WORLDwide" with patternMax 5 is
// found in "hello world" at index 6. As in _nox_StrNStrL, n limits where the match begins. A
// negative n or patternMax sets no limit.
const char *_nox_StrNIStrN(const char *text, int n, const char *pattern, int patternMax) {
  if (text == nullptr || pattern == nullptr) {
    Report(__LINE__, "");
    return nullptr;
  }
  if (patternMax == 0 || pattern[0] == 0) return text;
  // At least 1, since an empty pattern and a patternMax of 0 have already returned.
  const size_t m = strnlen(pattern, Bound(patternMax));
  size_t left = Bound(n);
  const char *from = text;
  while (left > 0) {
    const char *c = NIChr(from, pattern[0], left);
    if (c == nullptr) return nullptr;
    left -= static_cast<size_t>(c - from) + 1;
    if (nox_StrNICmp(c, pattern, static_cast<int>(m)) == 0) return c;
    from = c + 1;
  }
  return nullptr;
}

// Works on raw bytes, so NULs are ordinary data. An empty buffer gives null even for an empty
// pattern; otherwise an empty pattern matches at the start.
const char *nox_MemMem(const char *buffer, const char *pattern, unsigned bufferLength, unsigned patternLength) {
  if (buffer == nullptr || pattern == nullptr || bufferLength == 0 || bufferLength < patternLength) return nullptr;
  if (patternLength == 0) return buffer;
  const char first = pattern[0];
  // Handled apart because the code below compares lastAt - 1 middle bytes, which would wrap to a
  // huge size for a single byte.
  if (patternLength == 1) return static_cast<const char *>(std::memchr(buffer, first, bufferLength));
  // Candidates are places where both the pattern's first and last bytes stand; sixteen places
  // are tested at once, the middle compared only for those.
  const size_t length = bufferLength, lastAt = patternLength - 1;
  const char last = pattern[lastAt];
  size_t i = 0;
#if defined(__x86_64__)
  const __m128i firsts = _mm_set1_epi8(first), lasts = _mm_set1_epi8(last);
  // The tail load sets the limit, since it reaches furthest. With 40 bytes and a pattern of 5,
  // blocks run at 0 and 16; at 32 the tail would end at 52, so the plain loop tests places 32 to
  // 35.
  for (; i + lastAt + 16 <= length; i += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + i));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + i + lastAt));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, firsts), _mm_cmpeq_epi8(tail, lasts))));
    // Takes the lowest bit first, so the earliest match is returned; a failed candidate's bit is
    // then cleared. For a pattern of 2 the middle is empty and memcmp of zero bytes counts as
    // equal.
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(buffer + i + bit + 1, pattern + 1, lastAt - 1) == 0) return buffer + i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i + lastAt < length; ++i)
    if (buffer[i] == first && buffer[i + lastAt] == last && std::memcmp(buffer + i + 1, pattern + 1, lastAt - 1) == 0)
      return buffer + i;
  return nullptr;
}

// Returns max when there is no terminator within the first max bytes, and does not read beyond
// them.
int _nox_StrNLen(const char *s, int max) {
  if (s == nullptr || max < 0) {
    Report(__LINE__, "");
    return 0;
  }
  return static_cast<int>(strnlen(s, static_cast<size_t>(max)));
}

// The copy comes from malloc and belongs to the caller. Null comes back both for a null text and
// for a failed allocation.
char *nox_StrDup(const char *s) {
  if (s == nullptr) return nullptr;
  size_t size = std::strlen(s) + 1;
  char *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, s, size);
  return copy;
}

char *nox_StrNDup(const char *s, int max) {
  // A max of 0 gives null rather than an empty copy; a negative max copies the whole text.
  if (s == nullptr || max == 0) return nullptr;
  size_t length = strnlen(s, Bound(max));
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, s, length);
  copy[length] = 0;
  return copy;
}

// There is no bound here: dst must have room for src and its terminator, and the two must not
// overlap.
char *nox_StrCpy(char *dst, const char *src) {
  if (dst != nullptr && src != nullptr) std::strcpy(dst, src);
  return dst;
}

char *nox_StrNCpy(char *dst, const char *src, unsigned n) {
  if (dst != nullptr && src != nullptr && n != 0) {
    // The C copy: padded with NULs, no terminator when src has n or more characters.
    size_t length = strnlen(src, n);
    std::memcpy(dst, src, length);
    // With n = 5, "ab" is followed by three NULs; with n = 3, "abcdef" fills the buffer with "abc"
    // and nothing ends it.
    if (length < n) std::memset(dst + length, 0, n - length);
  }
  return dst;
}

char *nox_StrCat(char *dst, const char *src) {
  if (dst != nullptr && src != nullptr) std::strcat(dst, src);
  return dst;
}

// n counts the characters added, not the size of dst, which needs room for its old text, up to n
// more characters and the terminator.
char *nox_StrNCat(char *dst, const char *src, unsigned n) {
  if (dst != nullptr && src != nullptr) {
    char *end = dst + std::strlen(dst);
    size_t length = strnlen(src, n);
    std::memcpy(end, src, length);
    end[length] = 0;
  }
  return dst;
}

int nox_StrNConcat(char *dst, const char *src, unsigned size) {
  if (dst == nullptr || src == nullptr || size == 0) {
    Report(__LINE__, "nox_StrNConcat(): bad parameter(s)!");
    return 0;
  }
  // Ends dst inside its buffer before strlen runs. The length is then at most size - 1, so at
  // least one byte of room is passed on: for "abc" in 8 bytes it is 5.
  dst[size - 1] = 0;
  size_t length = std::strlen(dst);
  return nox_StrNCopy(dst + length, src, static_cast<unsigned>(size - length));
}

// Returns the full length of src, so a result of size or more means that the copy was cut: "hello"
// into 4 bytes stores "hel" and returns 5. With a null dst or a size of 0 it only measures. A null
// src counts as empty.
unsigned nox_StrLCpy(char *dst, const char *src, unsigned size) {
  if (src == nullptr) src = "";
  size_t length = std::strlen(src);
  if (size != 0 && dst != nullptr) {
    size_t n = length < size ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
  }
  return static_cast<unsigned>(length);
}

unsigned nox_StrLCat(char *dst, const char *src, unsigned size) {
  if (dst == nullptr || src == nullptr || size == 0) return 0;
  size_t d = strnlen(dst, size);
  // There is no terminator within size, so dst is left as it is.
  if (d == size) return size;
  size_t n = strnlen(src, size - d - 1);
  std::memcpy(dst + d, src, n);
  dst[d + n] = 0;
  // This is the length now in dst, not the length that was wanted: adding "wxyz" to "abc" in 6
  // bytes gives "abcwx" and 5, so the result does not show that text was cut.
  return static_cast<unsigned>(d + n);
}

// Joins the texts and returns the length they need, even beyond the buffer. With flags 1 each
// keeps its terminator: "ab" and "cd" give "abcd" and 4 with flags 0, but "ab", NUL, "cd", NUL and
// 6 with flags 1. The list ends at a null entry, or after n entries if n is positive.
int nox_StrLCatList(char *buffer, int size, const char **list, int n, unsigned flags) {
  if (buffer == nullptr || list == nullptr || size <= 0 || flags > 1) {
    Report(__LINE__, "nox_StrLCatList(): bad parameter(s)!");
    return 0;
  }
  size_t written = 0, room = static_cast<size_t>(size);
  for (int i = 0; (n <= 0 || i < n) && list[i] != nullptr; ++i) {
    // Once the room is used up the remaining texts are just measured, and no pointer beyond the
    // buffer is formed.
    size_t length = room != 0 ? nox_StrLCpy(buffer + written, list[i], static_cast<unsigned>(room)) : std::strlen(list[i]);
    size_t step = length + (flags & 1);
    written += step;
    // nox_StrLCpy returns the uncut length, so a text that was cut always brings the room to 0.
    room = step < room ? room - step : 0;
  }
  return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

// Copies text that mixes single bytes with two-byte characters, in the byte ranges of Shift-JIS,
// and does not leave half a character at the cut. A lead byte is held back until its trail byte
// has been seen.
char *nox_StrNCpyK(char *dst, const char *src, unsigned size) {
  if (dst == nullptr) return nullptr;
  if (src == nullptr || size == 0) return dst;
  unsigned c = 0;
  int lead = -1;  // a held lead byte
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p != 0; ++p) {
    const unsigned b = *p;
    if (lead >= 0) {
      const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
      if (trail) {
        // Needs room for both bytes and the terminator. With size 4 a pair fits at c = 1 and ends
        // at 3; at c = 2 it does not, and the copy stops there.
        if (c + 2 >= size) break;
        dst[c] = static_cast<char>(lead);
        dst[c + 1] = static_cast<char>(b);
        c += 2;
      }
      // The lead is done with either way: a byte that is no valid trail is dropped together with
      // it, and so is a lead at the very end of the text.
      lead = -1;
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      lead = static_cast<int>(b);
    } else {
      if (c >= size - 1) break;
      dst[c++] = static_cast<char>(b);
    }
  }
  dst[c] = 0;
  // Ends the buffer at its last byte too; the bytes between the text's end and there are left as
  // they were.
  dst[size - 1] = 0;
  return dst;
}

namespace nox {

// position_ is where unread text begins, counted from Str(). There is no argument to return until
// NextArgInfo has run.
ProcessStringArgs::ProcessStringArgs(char *text) : StringFixed(text), arg_{nullptr, 0}, position_(0) {}

ProcessStringArgs::ProcessStringArgs(char *text, unsigned length)
    : StringFixed(text, length), arg_{nullptr, 0}, position_(0) {}

ProcessStringArgs::ProcessStringArgs(const nox_StringInfo_t &info) : StringFixed(info), arg_{nullptr, 0}, position_(0) {}

ProcessStringArgs &ProcessStringArgs::operator=(const ProcessStringArgs &other) {
  StringFixed::operator=(other);
  // Copies the pointer, so both objects' current arguments refer to the same characters.
  arg_ = other.arg_;
  position_ = other.position_;
  return *this;
}

// Drops what was already read and the spaces after it, so that Str() starts at the next argument,
// and returns the delimiter that ends it. With keep set, a leading delimiter is left in place.
char ProcessStringArgs::_SkipSpaceChooseDelimit(char delimiter, bool keep) {
  const unsigned length = Length();
  if (position_ > length) {
    Report(__LINE__, "Bad position!");
    position_ = length;
  }
  char *text = Str();
  unsigned p = position_;
  while (p < length && text[p] == ' ') ++p;
  if (!keep) {
    // A delimiter of 0 means choose by the text: an opening quote of either kind must be closed by
    // the same kind, and anything else ends at a space.
    if (delimiter == 0) delimiter = (text[p] == '\'' || text[p] == '"') ? text[p] : ' ';
    if (p < length && text[p] == delimiter) ++p;
  }
  if (p > 0) {
    // The text is moved up by p and position_ with it. p starts at position_ and only grows, so
    // position_ becomes 0 here.
    UseBuffer(text + p, length - p);
    position_ = position_ > p ? position_ - p : 0;
  }
  return delimiter;
}

// Cuts the next argument out in place. For say "hi there" now, the first call gives say with
// position_ 4, the second skips the quote and gives hi there with position_ 9, and the third finds
// no delimiter and gives now up to the end.
void ProcessStringArgs::_FindNextArg(char delimiter) {
  const char d = _SkipSpaceChooseDelimit(delimiter, false);
  char *text = Str();
  const int e = Find(d);
  // Find gives a negative index when d is absent, and the position is then set again below for a
  // space delimiter.
  position_ = static_cast<uint32_t>(e + 1);
  unsigned argLength;
  // A closing quote counts only before a space or the end of the text. For "ab"c the argument is
  // empty, no terminator is written, and the next call starts at c.
  if (d != ' ' && (e < 0 || (text[e + 1] != 0 && text[e + 1] != ' '))) {
    argLength = 0;  // unterminated quote, or a delimiter followed by more text
  } else if (e < 0) {
    argLength = Length();
    position_ = Length();
  } else {
    // Overwrites the delimiter in the text itself, so the argument can be used as a C string and
    // the text must be writable.
    text[e] = 0;
    argLength = static_cast<unsigned>(e);
  }
  arg_.text = text;
  arg_.length = argLength;
}

// The reference is to this object's own arg_, which the next call overwrites. Once the text is
// used up, further calls give arguments of length 0.
const nox_StringInfo_t &ProcessStringArgs::NextArgInfo(char delimiter) {
  _FindNextArg(delimiter);
  return arg_;
}

StringFixed &ProcessStringArgs::RemainingArgs() {
  _SkipSpaces();
  // The rest is now unread from its first character, so a later NextArgInfo starts there. The
  // result is this same object, and such a call changes it too.
  position_ = 0;
  return *this;
}

bool ProcessStringArgs::SkipArgChars(unsigned n) {
  // Summed in 64 bits so that a huge n cannot wrap: 5 plus 0xFFFFFFFF would be 4 in 32 bits and
  // would pass. On failure the position stays as it was.
  if (static_cast<uint64_t>(position_) + n > Length()) return false;
  position_ += n;
  return true;
}

}  // namespace nox
