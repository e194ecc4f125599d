// sscanf with a va_list. The C library reads formatted text only with variadic arguments, so
// the format is cut into pieces of at most eight argument-taking conversions, each run by sscanf
// with exactly nine pointer arguments: the piece's own targets, then a "%n" appended to the piece
// that tells how far the piece read. The next piece reads from there. A %n of the caller's is
// run into a slot of ours and handed on as a position in the whole text.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nox_growbuf.h"
#include "nox_report.h"
#include "nox_strings.h"

namespace {

constexpr const char kUnit[] = "nox_string";
constexpr int kMaxConversions = 8;      // argument-taking conversions per piece
constexpr int kTargets = kMaxConversions + 1;
constexpr const char kCountSuffix[] = "%n";  // appended to every piece

struct Conversion {
  const char *start;    // its '%', or NULL at the end of the format
  const char *specEnd;  // just after its conversion character (or scan set)
  bool isCount;         // exactly "%n"
};

// Just after the conversion whose '%' is at p (p[1] is neither '%' nor NUL).
const char *SpecEnd(const char *p) {
  ++p;
  if (*p == '*') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'm') ++p;
  if (*p == 0) return p;
  if (*p != '[') return p + 1;
  // A scan set: a ']' right after '[' or "[^" belongs to the set, so may a '%'.
  ++p;
  if (*p == '^') ++p;
  if (*p == ']') ++p;
  while (*p != 0 && *p != ']') ++p;
  return *p ? p + 1 : p;
}

// The next conversion from p on that takes an argument; literal "%%" and suppressed ones are
// passed over.
Conversion NextConversion(const char *p) {
  for (;;) {
    p = std::strchr(p, '%');
    if (p == nullptr || p[1] == 0) return {nullptr, nullptr, false};
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    const char *end = SpecEnd(p);
    if (p[1] == '*') {
      p = end;
      continue;
    }
    return {p, end, p[1] == 'n'};
  }
}

int ScanPieces(const char *text, bool bounded, size_t textLeft, const char *format, va_list args) {
  GrowBuf<256> piece;
  const char *position = format;
  size_t consumed = 0;
  int assigned = 0;
  int lastCount = 0;
  while (*position != 0 && lastCount >= 0 && (!bounded || textLeft > 0)) {
    // a. Cut the next piece.
    const size_t limit = piece.Capacity() > 3 ? piece.Capacity() - 3 : 0;
    const char *formatEnd = position + std::strlen(position);
    bool isCount[kTargets] = {};
    int k = 0;
    bool passed = false;
    const char *pieceEnd = formatEnd;
    for (const char *q = position;;) {
      const Conversion conversion = NextConversion(q);
      if (conversion.start == nullptr) break;
      if (k == kMaxConversions) {
        pieceEnd = conversion.start;
        break;
      }
      const char *nextPercent = std::strchr(conversion.specEnd, '%');
      const size_t textEnd = static_cast<size_t>((nextPercent ? nextPercent : formatEnd) - position);
      if (k > 0 && !passed && textEnd > limit) {
        pieceEnd = conversion.start;
        break;
      }
      if (textEnd > limit) passed = true;
      isCount[k++] = conversion.isCount;
      q = conversion.specEnd;
    }
    const size_t pieceLength = static_cast<size_t>(pieceEnd - position);
    if (pieceLength > UINT32_MAX - sizeof kCountSuffix) break;
    char *pieceText = piece.SetSize(static_cast<uint32_t>(pieceLength + sizeof kCountSuffix));
    if (pieceText == nullptr) break;  // no room for the piece: the count so far stands
    std::memcpy(pieceText, position, pieceLength);
    std::memcpy(pieceText + pieceLength, kCountSuffix, sizeof kCountSuffix);
    position = pieceEnd;

    // b. The piece's targets; our slots take its %n conversions and the appended one.
    void *callerTarget[kTargets] = {};
    void *target[kTargets] = {};
    int slot[kTargets];
    for (int i = 0; i < kTargets; ++i) slot[i] = -1;
    for (int i = 0; i < k; ++i) {
      callerTarget[i] = va_arg(args, void *);
      target[i] = isCount[i] ? static_cast<void *>(&slot[i]) : callerTarget[i];
    }
    target[k] = &slot[k];

    // c. Run it.
    int result = std::sscanf(text + consumed, pieceText, target[0], target[1], target[2], target[3], target[4],
                             target[5], target[6], target[7], target[8]);

    // d. Count what it assigned (a library that counts the appended %n is corrected).
    lastCount = slot[k];
    if (result > k && lastCount >= 0) --result;
    if (result > 0) assigned += result;

    // e. The caller's %n get positions in the whole text.
    for (int i = 0; i < k; ++i) {
      if (slot[i] < 0) continue;
      if (!isCount[i]) {
        nox_Assert(__LINE__, kUnit, "Mismatch!");
      } else if (callerTarget[i] == nullptr) {
        nox_Assert(__LINE__, kUnit, "Bad %n pointer!");
      } else {
        *static_cast<int *>(callerTarget[i]) = static_cast<int>(consumed + static_cast<size_t>(slot[i]));
      }
    }

    // f. A piece that stopped before its end ends the scan.
    if (lastCount < 0) {
      if (assigned == 0 && result < 0) assigned = result;
      break;
    }
    consumed += static_cast<size_t>(lastCount);
    if (bounded) textLeft = static_cast<size_t>(lastCount) < textLeft ? textLeft - static_cast<size_t>(lastCount) : 0;
  }
  return assigned;
}

}  // namespace

int _nox_VSScanF(const char *text, const char *format, va_list args) {
  if (text == nullptr || format == nullptr) {
    nox_Assert(__LINE__, kUnit, "argument(s)!");
    return EOF;
  }
  return ScanPieces(text, false, 0, format, args);
}

int _nox_VSNScanF(const char *text, int textMax, const char *format, va_list args) {
  if (text == nullptr || format == nullptr) {
    nox_Assert(__LINE__, kUnit, "argument(s)!");
    return EOF;
  }
  if (textMax <= 0) return 0;
  // The text as far as the bound, terminated: what the bounded sscanf may read.
  const size_t length = strnlen(text, static_cast<size_t>(textMax));
  GrowBuf<256> copy;
  char *bounded = copy.SetSize(static_cast<uint32_t>(length + 1));
  if (bounded == nullptr) return 0;
  std::memcpy(bounded, text, length);
  bounded[length] = 0;
  return ScanPieces(bounded, true, static_cast<size_t>(textMax), format, args);
}
