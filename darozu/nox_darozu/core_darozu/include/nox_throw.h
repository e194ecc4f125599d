// The library's exception object: a failed check in the public headers builds one, which reports
// the failure first (so it is logged even when the exception is caught later) and then throws a
// plain integer code or one of std::bad_alloc, std::length_error and std::out_of_range.
#pragma once

#include <stdint.h>

#include "nox_export.h"
#include "nox_report.h"

#ifdef __cplusplus

namespace nox {

class NOX_API ThrowAssert {
 public:
  enum ThrowType : uint8_t { kIntCode = 0, kBadAlloc = 1, kLengthError = 2, kOutOfRange = 3 };
  enum ThrownFrom : uint8_t { kPlain = 0, kStringBuffer = 1 };

  // Reports "<exception>: <prefix><text>" at the level and throws the standard exception;
  // a type above 3 reports and returns.
  ThrowAssert(ThrowType type, const char *text, nox_LvlLog_t level, ThrownFrom from);
  // Reports and throws the code as an int.
  ThrowAssert(int code, nox_LvlLog_t level, ThrownFrom from);
  ThrowAssert &operator=(const ThrowAssert &other);

  // Where the reports say they come from: this header.
  static constexpr int kHeaderLine = __LINE__;
  static constexpr const char *kHeaderFile = "nox_darozu";

 private:
  void _ThrowThis();

  uint8_t throwType_;
  uint8_t thrownFrom_;
  uint8_t report_;
  uint8_t level_;
  int32_t line_;
  const char *file_;
  // The message text, or the integer code for type 0.
  union {
    const char *text;
    intptr_t code;
  } payload_;
};

static_assert(sizeof(ThrowAssert) == 8 + 2 * sizeof(void *), "ThrowAssert: fields as the header uses them");

}  // namespace nox

#endif
