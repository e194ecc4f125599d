// The library's exception object: report first, then throw.
#include "nox_throw.h"

#include <new>
#include <stdexcept>
#include <string>

#include "nox_task.h"

namespace nox {

namespace {

// Turns a library error into a logged report followed by a C++ exception. Both constructors fill
// in the fields and end in _ThrowThis, so for the throwing types construction never completes.
// throwType_ decides which payload member is valid, whether a standard exception or a plain int is
// thrown, and which name the report shows.
const char *const kExceptionNames[] = {"", "bad_alloc", "length_error", "out_of_range"};
constexpr const char *kStringBufferPrefix = "nox::_StrBuf<>::";

}  // namespace

ThrowAssert::ThrowAssert(ThrowType type, const char *text, nox_LvlLog_t level, ThrownFrom from)
    : throwType_(type),
      thrownFrom_(from),
      report_(1),
      level_(static_cast<uint8_t>(level)),
      line_(kHeaderLine),
      file_(kHeaderFile) {
  payload_.text = text;
  if (type == kIntCode) nox_Assert(__LINE__, __FILE__, "Bad throwType!");
  _ThrowThis();
}

ThrowAssert::ThrowAssert(int code, nox_LvlLog_t level, ThrownFrom from)
    : throwType_(kIntCode),
      thrownFrom_(from),
      report_(1),
      level_(static_cast<uint8_t>(level)),
      line_(kHeaderLine),
      file_(kHeaderFile) {
  payload_.code = code;
  _ThrowThis();
}

// Copies the stored fields and nothing more: no report is made and nothing is thrown.
ThrowAssert &ThrowAssert::operator=(const ThrowAssert &other) {
  throwType_ = other.throwType_;
  thrownFrom_ = other.thrownFrom_;
  report_ = other.report_;
  level_ = other.level_;
  line_ = other.line_;
  file_ = other.file_;
  payload_ = other.payload_;
  return *this;
}

void ThrowAssert::_ThrowThis() {
  const char *prefix = thrownFrom_ == kStringBuffer ? kStringBufferPrefix : "";
  if (throwType_ == kIntCode) {
    // The payload is a number: the report shows it, and nothing reads it as a text.
    long code = static_cast<long>(payload_.code);
    if (report_) {
      nox_AssertSometimes(nullptr, 0, level_, line_, file_, nox_AssertStr("%scode %d", prefix, static_cast<int>(code)));
    }
    throw static_cast<int>(code);
  }
  const char *text = payload_.text ? payload_.text : "";
  // The type is the index into kExceptionNames, so the table must follow the enumerators' order;
  // types past kOutOfRange get no name.
  const char *name = throwType_ <= kOutOfRange ? kExceptionNames[throwType_] : "";
  // The separator appears only if something follows the name: kLengthError with text "too long"
  // and no prefix reports "length_error: too long".
  const char *separator = (*name && (*prefix || *text)) ? ": " : "";
  if (report_) {
    nox_AssertSometimes(nullptr, 0, level_, line_, file_, nox_AssertStr("%s%s%s%s", name, separator, prefix, text));
  }
  switch (throwType_) {
    case kBadAlloc:
      // std::bad_alloc takes no message, so prefix and text show up in the report alone.
      throw std::bad_alloc();
    case kLengthError:
      throw std::length_error(std::string(prefix) + text);
    case kOutOfRange:
      throw std::out_of_range(std::string(prefix) + text);
    default:
      return;  // not an exception of ours: reported, nothing thrown
  }
}

}  // namespace nox
