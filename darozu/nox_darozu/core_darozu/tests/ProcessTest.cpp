// Process, privilege and debugger queries.
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nox_darozu.h"
#include "tests/support/Child.h"
#include "winsta.h"

namespace {

TEST_CHILD(process_facts) {
  // Asked twice: the facts are found once and stay.
  int first = nox_IsService();
  if (nox_IsService() != first) return 90;
  int admin = nox_HasAdminPrivs();
  if (admin != (geteuid() == 0 ? 1 : 0) || nox_HasAdminPrivs() != admin) return 91;
  // A mark set later changes nothing: the finding is not repeated.
  W32MarkServiceProcess();
  if (nox_IsService() != first) return 92;
  return first;
}

TEST(Process, ServiceOnlyWhenMarkedByTheSpoolerHost) {
  unsetenv("W32_SERVICE");
  {
    TestSupport::Child child("process_facts", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << "an ordinary process";
  }
  setenv("W32_SERVICE", "1", 1);
  {
    TestSupport::Child child("process_facts", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 1u) << "a process started by a service";
  }
  unsetenv("W32_SERVICE");
}

TEST(Process, DebuggerQueries) {
  EXPECT_EQ(nox_CheckDebugger(), 0) << "the tests run without a debugger";
  const int before = nox_SetDebugger(1);
  EXPECT_EQ(nox_SetDebugger(0), 1);
  EXPECT_EQ(nox_SetDebugger(0), 0);
  nox_SetDebugger(before);
}

}  // namespace
