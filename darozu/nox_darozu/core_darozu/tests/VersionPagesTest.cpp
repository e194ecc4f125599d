// The system version value, its ordering, the distribution version, and user physical pages
// through the library.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_task.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

// Checks how a system version is packed into a 64-bit value, compared and overridden, and how user
// physical pages are granted, mapped and given back. Info builds a zeroed Windows version record
// with just the fields a case needs, and the tables run it through the library. An installed
// distribution version lasts for the whole process, so the test that sets one also clears it.
// Tests that give up the right to lock memory do so in child processes, which first stop the page
// functions so that they start again under the new limits.
OSVERSIONINFOEXA Info(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD suite = 0, WORD spMajor = 0,
                      WORD spMinor = 0) {
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  info.wProductType = productType;
  info.wSuiteMask = suite;
  info.wServicePackMajor = spMajor;
  info.wServicePackMinor = spMinor;
  return info;
}

constexpr BYTE kWork = VER_NT_WORKSTATION;
constexpr BYTE kServer = VER_NT_SERVER;

TEST(VersionValue, WindowsVersionsTable) {
  const struct {
    const char *what;
    OSVERSIONINFOEXA info;
    // Handed to the function beside the record, so a row may combine what no real system has:
    // "2000" sets both and still gets neither flag.
    int x64, serverR2;
    // The high word holds platform, major, minor and build: 0x16011DB1 is platform 1, version 6.1,
    // build 7601, and build 0x12345 is cut to 0x2345. The low word holds the service pack, its
    // minor number, the product class and the flags, 0x40 for x64 and 0x02 for server R2. Some
    // systems add 100 or 200 to the service pack, so Server 2008 with pack 1 gives 201. A pack of
    // 100 would blur those steps and is refused.
    uint32_t high, low;
    const char *report;  // "" for none
  } cases[] = {
      {"XP x64", Info(5, 2, 3790, kWork, 0, 2), 1, 0, 0x15020000u | 3790u, 0x02000240u, ""},
      {"XP not x64", Info(5, 2, 3790, kWork), 0, 0, 0x15020ECEu, 0x00000200u, "Expected Windows XP x64!"},
      {"Home Server 2003", Info(5, 2, 3790, kServer, VER_SUITE_WH_SERVER, 2, 1), 0, 0, 0x15020ECEu,
       (100u + 2u) << 24 | 1u << 16 | 0x0300u, ""},
      {"Server 2003 R2 x64", Info(5, 2, 3790, kServer), 1, 1, 0x15020ECEu, 200u << 24 | 0x0442u, ""},
      {"Server 2008", Info(6, 0, 6001, kServer, 0, 1), 1, 0, 0x16001771u, 201u << 24 | 0x0440u, ""},
      {"Vista x64", Info(6, 0, 6000, kWork), 1, 0, 0x16001770u, 100u << 24 | 0x0240u, ""},
      {"Vista", Info(6, 0, 6000, kWork), 0, 0, 0x16001770u, 0x00000200u, ""},
      {"7", Info(6, 1, 7601, kWork, 0, 1), 0, 0, 0x16011DB1u, 101u << 24 | 0x0200u, ""},
      {"7 x64", Info(6, 1, 7600, kWork), 1, 0, 0x16011DB0u, 200u << 24 | 0x0240u, ""},
      {"2008 R2", Info(6, 1, 7600, kServer), 1, 1, 0x16011DB0u, 0x00000442u, ""},
      {"2008 R2 build 7100", Info(6, 1, 7100, kServer), 0, 1, 0x16011BBCu, 0x00000402u,
       "Expected Windows Server 2008 r2!"},
      {"2008 R2 build 7101", Info(6, 1, 7101, kServer), 0, 0, 0x16011BBDu, 0x00000400u, ""},
      {"embedded", Info(6, 1, 7601, kServer, VER_SUITE_EMBEDDEDNT), 0, 0, 0x16011DB1u, 100u << 24 | 0x0100u, ""},
      // Before 5.1 there is no product class, and before 5.2 no flags.
      {"2000", Info(5, 0, 2195, kWork, 0, 4), 1, 1, 0x15000893u, 0x04000000u, ""},
      {"XP", Info(5, 1, 2600, kWork, 0, 3), 1, 0, 0x15010A28u, 0x03000200u, ""},
      {"build above 16 bits", Info(10, 0, 0x12345, kWork), 1, 0, 0x1A002345u, 0x00000240u, ""},
      {"major 16", Info(16, 0, 1, kWork), 1, 0, 0, 0, "Unsupported Windows version info"},
      {"minor 256", Info(6, 256, 1, kWork), 1, 0, 0, 0, "Unsupported Windows version info"},
      {"service pack 100", Info(6, 1, 1, kWork, 0, 100), 1, 0, 0, 0, "Unsupported Windows version info"},
      {"service pack minor 256", Info(6, 1, 1, kWork, 0, 1, 256), 1, 0, 0, 0, "Unsupported Windows version info"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const uint64_t value = _nox_OsVersionFromInfo(&c.info, _nox_PLATFORM_WINDOWS, c.x64, c.serverR2);
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(_nox_VERSION_HIGH(value), c.high) << std::hex << _nox_VERSION_HIGH(value);
    EXPECT_EQ(_nox_VERSION_LOW(value), c.low) << std::hex << _nox_VERSION_LOW(value);
    // A row without a report must leave the error output empty. A report does not always mean a
    // value of 0: "XP not x64" is reported and still gets its value, while the unsupported rows
    // give 0.
    if (*c.report == '\0') EXPECT_EQ(reports, "");
    else EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
  }
}

TEST(VersionValue, ThisSystemIsNotWindows) {
  // The same numbers as Windows 7 x64 on this platform: code 2 and no Windows edition.
  const OSVERSIONINFOEXA seven = Info(6, 1, 7600, kWork);
  const uint64_t here = _nox_OsVersionFromInfo(&seven, _nox_PLATFORM_HERE, 1, 0);
  // The Windows table gives 200 in the top byte of the low word for these same numbers; here that
  // byte stays 0 and only the class and the x64 flag remain.
  EXPECT_EQ(_nox_VERSION_HIGH(here), 0x26011DB0u);
  EXPECT_EQ(_nox_VERSION_LOW(here), 0x00000240u);

  // The running kernel's numbers, a workstation of x64.
  struct utsname names {};
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0, patch = 0;
  // Reading stops at the first text that does not fit, so a release like "6.8.12-generic" gives 6,
  // 8 and 12, and a missing part keeps its 0.
  std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);
  const uint64_t computed = _nox_OsVersionComputed();
  // For kernel 6.8.12 this is 0x2608000C. The patch number is cut to the 16 bits of the build
  // field, so it cannot spill into the minor number.
  EXPECT_EQ(_nox_VERSION_HIGH(computed), 2u << 28 | major << 24 | minor << 16 | (patch & 0xFFFF));
  EXPECT_EQ(_nox_VERSION_LOW(computed), 0x00000240u);
  EXPECT_EQ(_nox_OsVersionComputed(), computed) << "computed once";

  // Tasking Core's preset for services asks for Windows 6.0 or later: never true here.
  EXPECT_EQ(_nox_VersionAtLeast(computed, _nox_VERSION(0x16000000u, 0x200u)), 0);
  EXPECT_EQ(_nox_OsVersionAtLeast(_nox_VERSION(0x16000000u, 0x200u)), 0);
}

TEST(VersionValue, CompareTable) {
  const struct {
    // The build counts last, although it sits in the high word beside major and minor: 6.0 build 5
    // with low word 0x300 is later than build 9 with 0x200.
    uint64_t value, reference;
    int atLeast, samePlatform;
  } cases[] = {
      // Major and minor decide first, whatever the low words.
      {_nox_VERSION(0x16010000u, 0), _nox_VERSION(0x16000000u, 0xFFFFFFFFu), 1, 1},
      {_nox_VERSION(0x16000000u, 0xFFFFFFFFu), _nox_VERSION(0x16010000u, 0), 0, 1},
      // Then the whole low word, before the build.
      {_nox_VERSION(0x16000000u, 0x200u), _nox_VERSION(0x16000000u, 0x200u), 1, 1},
      {_nox_VERSION(0x16000000u, 0x1FFu), _nox_VERSION(0x16000000u, 0x200u), 0, 1},
      {_nox_VERSION(0x16000005u, 0x300u), _nox_VERSION(0x16000009u, 0x200u), 1, 1},
      // Equal keys: the build.
      {_nox_VERSION(0x16011DB1u, 0x200u), _nox_VERSION(0x16011DB0u, 0x200u), 1, 1},
      {_nox_VERSION(0x16011DB0u, 0x200u), _nox_VERSION(0x16011DB1u, 0x200u), 0, 1},
      // Never across platforms.
      {_nox_VERSION(0x26010000u, 0), _nox_VERSION(0x16000000u, 0x200u), 0, 0},
      {_nox_VERSION(0x16010000u, 0), _nox_VERSION(0x26000000u, 0), 0, 0},
      {_nox_VERSION(0xF6010000u, 0), _nox_VERSION(0x16000000u, 0), 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value << " vs " << c.reference);
    EXPECT_EQ(_nox_VersionAtLeast(c.value, c.reference), c.atLeast);
    // This looks at the top four bits alone, so platforms 1, 2 and 15 all differ whatever versions
    // follow.
    EXPECT_EQ(_nox_VersionSamePlatform(c.value, c.reference), c.samePlatform);
  }
}

// Installs by passing the value as input and no place for output. The answer is 8, the size of the
// value, when it is taken and 0 when it is refused.
int InstallDistribution(uint64_t value) {
  return _nox_OsVersionParam(_nox_PARAM_OS_VERSION_SET, sizeof value, nullptr, &value);
}

// The reverse direction: a place for output and no input. It gives the installed distribution
// version if there is one, otherwise the computed one.
uint64_t Reported() {
  uint64_t value = 0;
  EXPECT_EQ(_nox_OsVersionParam(nox_DAROZU_OS_VERSION, sizeof value, &value, nullptr), 8);
  return value;
}

TEST(VersionValue, DistributionVersionRules) {
  // The test relies on nothing being installed yet, which the next checks confirm.
  const uint64_t computed = _nox_OsVersionComputed();
  const uint32_t high = _nox_VERSION_HIGH(computed);
  EXPECT_EQ(Reported(), computed);
  uint64_t none = 1;
  EXPECT_EQ(_nox_OsVersionParam(_nox_PARAM_OS_VERSION_SET, sizeof none, &none, nullptr), 0) << "none is set";
  uint64_t fixed = 5;
  EXPECT_EQ(_nox_OsVersionParam(nox_DAROZU_OS_VERSION, sizeof fixed, nullptr, &fixed), 0) << "never installed";

  // The same platform only when not earlier than the running system.
  const uint64_t earlier = _nox_VERSION((high & 0xF0000000u) | 0x01000000u, 0);
  testing::internal::CaptureStderr();
  // The value keeps the running platform but claims version 1.0, which is below any kernel the
  // comparison meets here, so it is refused with a message and nothing changes.
  EXPECT_EQ(InstallDistribution(earlier), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Darozu: Can't set same distrib, earlier version!"),
            std::string::npos);
  EXPECT_EQ(Reported(), computed);
  // Adds one to the minor number, so 6.8 becomes 6.9. The low word may stay 0, since major and
  // minor are compared before it.
  const uint64_t later = _nox_VERSION(high + 0x00010000u, 0);
  EXPECT_EQ(InstallDistribution(later), 8);
  EXPECT_EQ(Reported(), later);
  uint64_t back = 0;
  EXPECT_EQ(_nox_OsVersionParam(_nox_PARAM_OS_VERSION_SET, sizeof back, &back, nullptr), 8);
  EXPECT_EQ(back, later);

  // Another platform is taken as it comes, whatever its numbers.
  const uint64_t windows = _nox_VERSION(0x15000000u, 0);
  EXPECT_EQ(InstallDistribution(windows), 8);
  EXPECT_EQ(Reported(), windows);
  uint32_t small = 0;
  // A wrong size is an error with a negative answer, unlike the 0 of a refused version, and the
  // installed value stays.
  EXPECT_LT(_nox_OsVersionParam(_nox_PARAM_OS_VERSION_SET, sizeof small, nullptr, &small), 0);
  EXPECT_EQ(Reported(), windows);

  // Platform 0 clears it again.
  EXPECT_EQ(InstallDistribution(0), 8);
  // Leaves the process as the test found it, so later callers see the running system again.
  EXPECT_EQ(Reported(), computed);
}

// What an ordinary user's process may do: no capability to lock memory, and a locked-memory
// limit of `bytes`.
bool LimitLockedMemory(rlim_t bytes) {
  // Version 3 of the interface; process id 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 passes capabilities as two blocks of 32 bits, so both must be there even though one
  // bit changes.
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_IPC_LOCK is 14, so this clears bit 14 of block 0. It has to go because the kernel does not
  // apply the locked-memory limit to a holder of this capability. Threads started afterwards
  // inherit the reduced set.
  data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
  if (syscall(SYS_capset, &header, data) != 0) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
  // Only the soft limit changes. A value above the hard limit makes setrlimit fail, and the
  // function then answers false.
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
}

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(UserPhysicalPages, AllocateMapWriteRemapFree) {
  ASSERT_NE(nox_CanAllocateUserPhysicalPages(), 0) << "the tests run where memory may be locked";
  std::vector<uintptr_t> pages(6);
  // Goes in as the number of pages wanted and comes back as the number granted, so it is set again
  // before each later call.
  uintptr_t count = pages.size();
  ASSERT_EQ(nox_AllocateUserPhysicalPages(&count, pages.data()), 1);
  ASSERT_EQ(count, pages.size());
  auto *window =
      static_cast<unsigned char *>(VirtualAlloc(nullptr, 4 * kPage, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE));
  ASSERT_NE(window, nullptr);

  ASSERT_EQ(nox_MapUserPhysicalPages(window, 4, pages.data()), 1);
  // Marks pages 0 to 3 with 1 to 4, one byte at the start of each, so that a page can be
  // recognised at another address.
  for (size_t i = 0; i < 4; ++i) window[i * kPage] = static_cast<unsigned char>(i + 1);
  // Pages 2..5 in the window: the first two keep their marks at new places.
  ASSERT_EQ(nox_MapUserPhysicalPages(window, 4, pages.data() + 2), 1);
  // Page 2 was marked 3 and now stands first, page 3 was marked 4 and stands second. Page 4 was
  // never written and reads as 0.
  EXPECT_EQ(window[0], 3);
  EXPECT_EQ(window[kPage], 4);
  EXPECT_EQ(window[2 * kPage], 0);

  // A failure is reported with the system's text and answers 0.
  uintptr_t stranger = uintptr_t{1} << 30;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_MapUserPhysicalPages(window, 1, &stranger), 0);
  // 87 is the Windows code for an invalid parameter: the number passed is not a page this process
  // was granted.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("MapUserPhysicalPages:code 87:"), std::string::npos);
  // As in the Windows call, a null array takes the pages out of the window, here all four.
  EXPECT_EQ(nox_MapUserPhysicalPages(window, 4, nullptr), 1);

  count = pages.size();
  EXPECT_EQ(nox_FreeUserPhysicalPages(&count, pages.data()), 1);
  count = 1;
  testing::internal::CaptureStderr();
  // The first page number is offered again after it was given back, so it counts as unknown and
  // the call fails.
  EXPECT_EQ(nox_FreeUserPhysicalPages(&count, pages.data()), 0) << "freed already";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FreeUserPhysicalPages:code 87:"), std::string::npos);
  // Releasing takes size 0 and the start of the reservation, and frees the whole of it.
  EXPECT_TRUE(VirtualFree(window, 0, MEM_RELEASE));
}

TEST_CHILD(pages_short) {
  // Room for 3 pages: 5 asked stay partial through every attempt, and nothing is kept.
  _nox_PhysicalPagesStop();
  // Codes from 90 up tell the parent which step failed; 90 is the setup itself.
  if (!LimitLockedMemory(3 * kPage)) return 90;
  std::vector<uintptr_t> pages(5);
  uintptr_t count = 5;
  if (nox_AllocateUserPhysicalPages(&count, pages.data()) != 0) return 91;
  if (count != 0) return 92;
  // Three pages fit only if the failed request gave back whatever it had locked; a single page
  // kept would leave room for two.
  count = 3;
  if (nox_AllocateUserPhysicalPages(&count, pages.data()) != 1 || count != 3) return 93;
  return 0;
}

TEST(UserPhysicalPages, StillShortAfterEveryAttempt) {
  // The lowered limit and the dropped capability would stay with the test program, so they are
  // confined to a child.
  TestSupport::Child child("pages_short", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

TEST_CHILD(pages_retry) {
  // Room for 3 pages, 2 held: asking for 3 stays partial until another thread gives its 2 back.
  _nox_PhysicalPagesStop();
  if (!LimitLockedMemory(3 * kPage)) return 90;
  uintptr_t held[2] = {};
  uintptr_t heldCount = 2;
  if (nox_AllocateUserPhysicalPages(&heldCount, held) != 1) return 91;
  // Gives the pages back after a quarter of a second, while the main thread is already asking. Its
  // call must therefore keep trying for at least that long.
  std::thread giver([&held] {
    usleep(250000);
    uintptr_t count = 2;
    nox_FreeUserPhysicalPages(&count, held);
  });
  std::vector<uintptr_t> pages(3);
  uintptr_t count = 3;
  // At first one page of room is left, 3 allowed less 2 held; the two returned make it the 3 that
  // are asked for.
  const int answer = nox_AllocateUserPhysicalPages(&count, pages.data());
  // Joined before any return: destroying a thread that can still be joined ends the program, and
  // the thread uses the local array.
  giver.join();
  if (answer != 1) return 92;
  return count == 3 ? 0 : 93;
}

TEST(UserPhysicalPages, PartialAllocationAskedAgainUntilGranted) {
  TestSupport::Child child("pages_retry", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

TEST_CHILD(pages_no_privilege) {
  // The privilege is looked at when the page functions start: here with no right to lock memory.
  _nox_PhysicalPagesStop();
  // With a limit of 0 and no capability nothing can be locked, while the children with room for 3
  // pages still count as allowed to allocate.
  if (!LimitLockedMemory(0)) return 90;
  if (nox_CanAllocateUserPhysicalPages() != 0) return 91;
  uintptr_t count = 1, page = 0;
  // The count and the page are valid, so the missing privilege is the only reason for the process
  // to end here.
  nox_AllocateUserPhysicalPages(&count, &page);
  return 92;  // never here: the process ends with code 1
}

TEST(UserPhysicalPages, WithoutThePrivilegeTheProcessEnds) {
  TestSupport::Child child("pages_no_privilege", {});
  ASSERT_TRUE(child.Started());
  // Code 1 comes from the library ending the process; the child's own returns are 90 to 92, so
  // none of them can pass for it.
  EXPECT_EQ(child.End(), 1u);
}

}  // namespace
