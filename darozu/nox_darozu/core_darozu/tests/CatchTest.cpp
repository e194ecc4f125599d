// Catch points: what _nox_CatchAllExceptions reports for a procedure that returns, throws with
// nox_Throw or throws a C++ exception, nesting, the catch buffer put back, a throw without any
// catch point; and what the library's exception object reports and throws, type by origin by text.
#include <gtest/gtest.h>

#include <csetjmp>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "nox_task.h"
#include "nox_throw.h"
#include "tests/support/Child.h"

namespace {

// These procedures each end in a different way and ignore their argument. Throws7 leaves through
// nox_Throw and so has no return statement, while the three below it throw C++ exceptions: two
// integers and one text pointer.
int32_t Returns42(void *) { return 42; }
int32_t Throws7(void *) {
  nox_Throw(7);
}
int32_t ThrowsIntMinus5(void *) { throw -5; }
int32_t ThrowsText(void *) { throw "text"; }
int32_t ThrowsZero(void *) { throw 0; }

// Reads the current catch buffer by swapping: setting null returns the old pointer, and the second
// call puts it back. Between the two calls no buffer is set, so nothing that may throw belongs
// there.
jmp_buf *CurrentCatchBuf() {
  jmp_buf *current = nox_SetCatchBuf(nullptr);
  nox_SetCatchBuf(current);
  return current;
}

// A C++ exception gives outcome 2, and its value is the thrown integer when that is usable, as
// with -5. A text pointer has no integer to report and a thrown 0 would look like no error, so
// both give -1.
TEST(CatchAll, OutcomeAndValueForEachWayAProcedureEnds) {
  const struct {
    const char *name;
    nox_CatchProc_t proc;
    int outcome;
    int32_t value;
  } cases[] = {
      {"returns 42", Returns42, 0, 42},
      {"nox_Throw(7)", Throws7, 1, 7},
      {"throw -5", ThrowsIntMinus5, 2, -5},
      {"throw a text pointer", ThrowsText, 2, -1},
      {"throw 0", ThrowsZero, 2, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    jmp_buf *before = CurrentCatchBuf();
    // 99 is no expected outcome or value, so a field the call fails to write shows up in the
    // checks.
    nox_CatchResult_t result = {99, 99};
    EXPECT_EQ(_nox_CatchAllExceptions(&result, c.proc, nullptr, 1), c.outcome);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.value, c.value);
    EXPECT_EQ(CurrentCatchBuf(), before) << "the catch buffer is the one from before the call";
    nox_CatchResult_t again = {99, 99};
    // This variant takes no keep argument and must agree with the call above that passes 1.
    EXPECT_EQ(_nox_CCatchAllExceptions(&again, c.proc, nullptr), c.outcome);
    EXPECT_EQ(again.value, c.value);
  }
  // Throws7 is the second case, and the C++ exceptions thrown after it leave the recorded 7
  // untouched.
  EXPECT_EQ(nox_GetExceptionObject(), 7);
}

// With the last argument 0 the result is still filled in before the exception goes on: outcome
// becomes 2 and value goes from 99 to 0, while -5 reaches the handler here.
TEST(CatchAll, WithoutKeepTheCppExceptionTravelsOnToTheCaller) {
  nox_CatchResult_t result = {99, 99};
  int caught = 0;
  try {
    _nox_CatchAllExceptions(&result, ThrowsIntMinus5, nullptr, 0);
  } catch (int code) {
    caught = code;
  }
  EXPECT_EQ(caught, -5);
  EXPECT_EQ(result.outcome, 2);
  EXPECT_EQ(result.value, 0);
}

TEST(CatchAll, BadArgumentsDoNotCallTheProcedure) {
  EXPECT_EQ(_nox_CatchAllExceptions(nullptr, Returns42, nullptr, 1), -1);
  nox_CatchResult_t result = {99, 99};
  EXPECT_EQ(_nox_CatchAllExceptions(&result, nullptr, nullptr, 1), -1);
  // A missing procedure is also recorded in the result, but only in outcome; value keeps its 99.
  EXPECT_EQ(result.outcome, -1);
  EXPECT_EQ(result.value, 99);
}

struct Nested {
  nox_CatchResult_t inner;
};

// Returns 11 rather than the inner 7, so the outer result shows whether the inner throw leaked
// into it.
int32_t RunsAThrowingInnerCall(void *arg) {
  Nested *nested = static_cast<Nested *>(arg);
  _nox_CatchAllExceptions(&nested->inner, Throws7, nullptr, 1);
  return 11;
}

TEST(CatchAll, AThrowInANestedCallIsReportedByTheInnerCallOnly) {
  Nested nested = {{99, 99}};
  nox_CatchResult_t outer = {99, 99};
  EXPECT_EQ(_nox_CatchAllExceptions(&outer, RunsAThrowingInnerCall, &nested, 1), 0);
  EXPECT_EQ(outer.value, 11);
  EXPECT_EQ(nested.inner.outcome, 1);
  EXPECT_EQ(nested.inner.value, 7);
}

// A catch point made by hand, on a thread of its own (every thread has a record).
TEST(CatchPoint, HandMadeCatchPointNestsAndPutsTheOldBufferBack) {
  std::thread([] {
    jmp_buf own;
    jmp_buf *old = nox_SetCatchBuf(&own);
    // Changed between setjmp and the jump back, so without volatile its value would be
    // indeterminate afterwards.
    volatile int reached = 0;
    // setjmp returns twice: first 0, which leads to the throw, then nonzero through the jump. So
    // reached goes 0, 1, 2.
    if (setjmp(own) == 0) {
      reached = 1;
      nox_Throw(-3);
    } else {
      reached = 2;
      EXPECT_EQ(nox_GetExceptionObject(), -3);
    }
    // Getting &own back shows that the throw left the buffer installed. The old one must be
    // restored before own goes out of scope with this lambda.
    EXPECT_EQ(nox_SetCatchBuf(old), &own);
    EXPECT_EQ(reached, 2);
  }).join();
}

// The new thread has set no catch buffer. Returning 0 would mean that the throw came back, which
// the parent tells apart from an abort.
TEST_CHILD(throw_without_catch_point) {
  std::thread([] { nox_Throw(3); }).join();
  return 0;
}

TEST(CatchPoint, ThrowWithoutCatchPointReportsAndAborts) {
  TestSupport::Child child("throw_without_catch_point", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 128u + SIGABRT);
}

// The exception object: what it reports (at the level given) and what it throws.
TEST(ThrowAssert, TypeByOriginByText) {
  using T = nox::ThrowAssert;
  const char *const prefix = "nox::_StrBuf<>::";
  // Indexed by type, so entry 0 is unused. Type 4 has an empty name and is the one that throws
  // nothing.
  const char *const names[] = {"", "bad_alloc", "length_error", "out_of_range", ""};
  for (int type = 1; type <= 4; ++type) {
    for (T::ThrownFrom from : {T::kPlain, T::kStringBuffer}) {
      for (const char *text : {static_cast<const char *>(nullptr), "", "index 9"}) {
        const std::string body = std::string(from == T::kStringBuffer ? prefix : "") + (text != nullptr ? text : "");
        const std::string name = names[type];
        // The separator appears only between two non-empty parts: type 2 from the string buffer
        // with "index 9" gives "length_error: nox::_StrBuf<>::index 9", while type 1, plain,
        // without text gives just "bad_alloc".
        const std::string report = name + (!name.empty() && !body.empty() ? ": " : "") + body;
        SCOPED_TRACE(report);
        testing::internal::CaptureStderr();
        std::string what = "(nothing thrown)";
        try {
          T(static_cast<T::ThrowType>(type), text, nox_LVL_ERROR, from);
        } catch (const std::bad_alloc &) {
          // The text is not compared for this type; it is checked in the report alone.
          what = "bad_alloc";
        } catch (const std::length_error &e) {
          what = std::string("length_error ") + e.what();
        } catch (const std::out_of_range &e) {
          what = std::string("out_of_range ") + e.what();
        }
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("ERROR: " + report + " (line "), std::string::npos) << out;
        const std::string expected = type == 1   ? "bad_alloc"
                                     : type == 2 ? "length_error " + body
                                     : type == 3 ? "out_of_range " + body
                                                 : "(nothing thrown)";
        EXPECT_EQ(what, expected);
      }
    }
  }
  // An integer code is reported as a number, after the origin's prefix.
  for (T::ThrownFrom from : {T::kPlain, T::kStringBuffer}) {
    testing::internal::CaptureStderr();
    int thrown = 0;
    try {
      T(-12, nox_LVL_ERROR, from);
    } catch (int code) {
      thrown = code;
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrown, -12);
    const std::string report = std::string(from == T::kStringBuffer ? prefix : "") + "code -12";
    EXPECT_NE(out.find("ERROR: " + report + " (line "), std::string::npos) << out;
  }
}

}  // namespace
