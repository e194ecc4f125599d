// The machine's name, the window station and the tick count's offset for test children.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/Child.h"
#include "tests/support/ScopedSettings.h"
#include "win32.h"
#include "winsta.h"

namespace {

TEST(MachineIdentity, ComputerNameIsTheShortHostNameInUpperCase) {
  char host[256] = {};
  // One byte less than the buffer, which starts zeroed, so the name stays terminated even if it is
  // cut short.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string expected;
  // The expected name ends at the first dot or at the length limit: build7.example.org gives
  // BUILD7.
  for (const char *p = host; *p && *p != '.' && expected.size() < MAX_COMPUTERNAME_LENGTH; ++p)
    expected += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(size, expected.size());
  // Room for the terminator alone. The size then comes back counting the terminator, unlike on
  // success: for BUILD7, 7 here and 6 above.
  DWORD small = 1;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameA(name, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small, expected.size() + 1);
}

TEST(MachineIdentity, WindowStationIsVisibleUnlessMarkedAsAService) {
  HWINSTA station = GetProcessWindowStation();
  ASSERT_NE(station, nullptr);
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // Held in an optional so that its scope can end at the reset below, before the test does.
  std::optional<TestSupport::ScopedVariable> service(std::in_place, "W32_SERVICE", std::nullopt);
  ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(needed, sizeof flags);
  EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, WSF_VISIBLE);
  W32MarkServiceProcess();
  // The handle from before the mark is asked again, so the flag must follow the process's present
  // state.
  ASSERT_TRUE(GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);
  service.reset();
  char name[4];
  SetLastError(0);
  EXPECT_FALSE(GetUserObjectInformationA(station, UOI_NAME, name, sizeof name, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 8u) << "\"WinSta0\" with its terminator";
  EXPECT_FALSE(GetUserObjectInformationA(nullptr, UOI_FLAGS, &flags, sizeof flags, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// 0 when its tick count is the parent's plus the offset (within ten seconds), else 1.
TEST_CHILD(tick_offset) {
  DWORD parent = static_cast<DWORD>(std::strtoul(args.at(0).c_str(), nullptr, 10));
  DWORD offset = static_cast<DWORD>(std::strtoul(args.at(1).c_str(), nullptr, 10));
  // Unsigned arithmetic carries this across the wrap. With parent 100000 and offset 4294907296 the
  // sum wraps to 40000, and a child reading 40050 has drift 50. A count below the sum gives a huge
  // drift and fails too.
  DWORD drift = GetTickCount() - parent - offset;
  return drift < 10000u ? 0 : 1;
}

TEST(MachineIdentity, TickCountOffsetForChildren) {
  DWORD now = GetTickCount();  // read first: this process keeps the offset it started with
  // 2^32 - 60000. Set before the child starts, since it inherits the environment then, and removed
  // afterwards so that later children do not get it.
  setenv("W32_TICK_OFFSET", "4294907296", 1);  // one minute before the count wraps
  TestSupport::Child child("tick_offset", {std::to_string(now), "4294907296"});
  unsetenv("W32_TICK_OFFSET");
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

}  // namespace
