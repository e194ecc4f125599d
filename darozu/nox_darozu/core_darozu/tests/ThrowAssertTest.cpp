// The library's exception object reports before it throws.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "nox_throw.h"

namespace {

// Constructs the exception object directly and checks both of its effects: the line it writes to
// stderr and what it then throws. Each case captures stderr around the construction, catches what
// comes out and searches the captured text, so the report must be complete before the throw leaves
// the constructor. The cases vary the throw type, the text, the level and the prefix, including
// types for which nothing is thrown.
TEST(ThrowAssert, ReportsTheExceptionNamePrefixAndTextThenThrowsIt) {
  testing::internal::CaptureStderr();
  try {
    nox::ThrowAssert(nox::ThrowAssert::kLengthError, "Append(): too long", nox_LVL_ERROR,
                     nox::ThrowAssert::kStringBuffer);
    // Reached only if the constructor returns, which would otherwise let the test pass without a
    // throw.
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::length_error &e) {
    // The kStringBuffer prefix is put in front of the caller's text in the exception as well as in
    // the report.
    EXPECT_STREQ(e.what(), "nox::_StrBuf<>::Append(): too long");
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("ERROR: length_error: "), std::string::npos) << out;
  EXPECT_NE(out.find("length_error: nox::_StrBuf<>::Append(): too long (line "), std::string::npos) << out;
}

TEST(ThrowAssert, NameAloneWhenThereIsNoPrefixOrText) {
  struct Case {
    nox::ThrowAssert::ThrowType type;
    const char *text;
    const char *report;
  } cases[] = {
      {nox::ThrowAssert::kBadAlloc, nullptr, "FATAL: bad_alloc (line "},
      {nox::ThrowAssert::kOutOfRange, "", "FATAL: out_of_range (line "},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    bool caught = false;
    try {
      nox::ThrowAssert(c.type, c.text, nox_LVL_FATAL, nox::ThrowAssert::kPlain);
    } catch (const std::bad_alloc &) {
      // An exception of the wrong type for the case is still caught here but leaves the flag
      // false, so the check below fails with the case's report text.
      caught = c.type == nox::ThrowAssert::kBadAlloc;
    } catch (const std::out_of_range &e) {
      caught = c.type == nox::ThrowAssert::kOutOfRange && std::string(e.what()).empty();
    }
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(caught) << c.report;
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  }
}

TEST(ThrowAssert, IntegerCodeIsReportedAsANumberAndThrownAsInt) {
  testing::internal::CaptureStderr();
  int thrown = 0;
  try {
    nox::ThrowAssert(-7, nox_LVL_SERIOUS, nox::ThrowAssert::kPlain);
  } catch (int code) {
    thrown = code;
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(thrown, -7);
  EXPECT_NE(out.find("SERIOUS"), std::string::npos) << out;
  EXPECT_NE(out.find("code -7"), std::string::npos) << out;
}

TEST(ThrowAssert, ATypeAboveThreeReportsTheTextAndReturns) {
  testing::internal::CaptureStderr();
  // The value 4 selects no exception, so construction ends normally and the text stands in the
  // report without a name before it.
  EXPECT_NO_THROW(
      nox::ThrowAssert(static_cast<nox::ThrowAssert::ThrowType>(4), "odd", nox_LVL_WARNING, nox::ThrowAssert::kPlain));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("WARNING: odd (line "), std::string::npos) << out;
  EXPECT_NE(out.find("in file nox_darozu)\n"), std::string::npos) << out;
}

TEST(ThrowAssert, LevelZeroTakesTheLevelFromALeadingPrefixElseFatal) {
  // The first case has no exception name, so "@5:" leads the message, is removed and gives ERROR.
  // In the second, the name leads, so the same characters stay in the message as ordinary text and
  // the level falls back to FATAL.
  struct Case {
    nox::ThrowAssert::ThrowType type;
    const char *text;
    const char *level;
  } cases[] = {
      {static_cast<nox::ThrowAssert::ThrowType>(5), "@5:plain", "ERROR: plain (line "},
      {nox::ThrowAssert::kOutOfRange, "@5:index", "FATAL: out_of_range: @5:index (line "},  // the name comes first
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // Type 5 returns and kOutOfRange throws; both are fine here, as just the report is examined.
    try {
      nox::ThrowAssert(c.type, c.text, nox_LVL_IGNORE, nox::ThrowAssert::kPlain);
    } catch (const std::out_of_range &) {
    }
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(c.level), std::string::npos) << out;
  }
}

}  // namespace
