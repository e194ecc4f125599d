// CPU information: the CPUID record's set-up order, the processor table for the machine and for
// the 4- and 40-processor layouts (children that see those processors through the substitute's
// override), and the allowed masks, refused and widened.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "nox_darozu.h"
#include "sysinfoapi.h"
#include "tests/support/Child.h"
#include "win32.h"

namespace {

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

DWORD RunWithCpus(const char *count, const char *mask, const std::string &child, const std::vector<std::string> &args = {}) {
  setenv("W32_CPU_COUNT", count, 1);
  if (mask != nullptr) setenv("W32_CPU_MASK", mask, 1);
  TestSupport::Child c(child, args);
  unsetenv("W32_CPU_COUNT");
  unsetenv("W32_CPU_MASK");
  return c.End();
}

// The simple layout's code of logical processor k of n.
uint64_t SimpleCode(uint32_t k, uint32_t n) {
  uint32_t w = (n + 31) / 32;
  return ((uint64_t(1) << (k / w)) << 16) | (0x8000u >> (k % w));
}

}  // namespace

// A process whose library has not started: leaf 0 must come first.
TEST_CHILD(cpuid_order) {
  nox_CPUID_t record{};
  record.leaf = 5;
  if (nox_CPUID(&record) != -1) return 1;  // set-up needs leaf 0
  record.leaf = 0;
  if (nox_CPUID(&record) != 0 || record.cpuType != 1 || record.leaf != 0xCDCDCDCDu) return 2;
  if (nox_CPUID(&record) != -1) return 3;  // no leaf chosen
  record.leaf = 1;
  if (nox_CPUID(&record) != -1 || record.eax != 0) return 4;  // the highest leaf is not known yet
  record.leaf = 0;
  if (nox_CPUID(&record) != 0 || record.eax < 1 || record.terminator != 0) return 5;
  char vendor[13];
  memcpy(vendor, &record.ebx, 12);
  vendor[12] = '\0';
  if (strlen(vendor) != 12) return 6;
  record.leaf = 1;
  if (nox_CPUID(&record) != 0 || record.eax == 0) return 7;
  record.cpuType = 7;
  if (!Has(Captured([&] { nox_CPUID(&record); }), "nox_CPUID(): Unknown cpuType requested!")) return 8;
  if (!Has(Captured([] { nox_CPUID(nullptr); }), "nox_CPUID(): NULL cpuIDPtr specified!")) return 9;
  return 0;
}

// args: the processor count; the table must be the simple layout.
TEST_CHILD(cpu_layout) {
  uint32_t n = static_cast<uint32_t>(std::stoul(args.at(0)));
  std::string out = Captured([] { nox_CPUGetInfo(64); });  // the library starts here
  for (uint32_t k = 0; k < 64; ++k) {
    uint64_t expected = k < n ? SimpleCode(k, n) : 0;
    if (nox_CPUGetInfo(k) != expected) {
      printf("entry %u: 0x%llx, expected 0x%llx\n", k, static_cast<unsigned long long>(nox_CPUGetInfo(k)),
             static_cast<unsigned long long>(expected));
      return 1;
    }
  }
  for (unsigned i : {64u, 65u, 66u})
    if (nox_CPUGetInfo(i) != n) return 2;
  uint64_t all = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
  if (nox_CPUGetInfo(nox_CPU_INFO_PROCESS_MASK) != all) return 3;
  bool reportsHt = Has(out, "Bad HT count/CPU!");
  if (reportsHt != (n > 32 && n % 32 != 0)) {
    printf("%s", out.c_str());
    return 4;
  }
  return 0;
}

// args: none; 8 processors shown, the process starting on 0xF.
TEST_CHILD(cpu_masks) {
  if (nox_CPUsGetAllowedMaskEx(nox_CPUS_PROCESS) != 0xF) return 1;
  if (nox_CPUsGetAllowedMask() != 0xF) return 2;
  if (nox_CPUsSetAllowedMaskEx(0x30, 0) != 0) return 3;  // outside the process: refused
  if (nox_CPUsGetAllowedMaskEx(nox_CPUS_PROCESS) != 0xF || nox_CPUsGetAllowedMask() != 0xF) return 4;
  if (nox_CPUsSetAllowedMask(0x3) != 1 || nox_CPUsGetAllowedMask() != 0x3) return 5;  // narrowed
  if (nox_CPUsSetAllowedMaskEx(0x30, nox_CPUS_WIDEN_PROCESS) != 1) return 6;       // widened
  if (nox_CPUsGetAllowedMaskEx(nox_CPUS_PROCESS) != 0x3F || nox_CPUsGetAllowedMask() != 0x30) return 7;
  if (nox_CPUsSetAllowedMaskEx(0x81, nox_CPUS_PROCESS) != 1) return 8;  // exactly this mask
  if (nox_CPUsGetAllowedMaskEx(nox_CPUS_PROCESS) != 0x81) return 9;
  if (nox_CPUsSetAllowedMaskEx(0x100, nox_CPUS_PROCESS) != 0) return 10;  // beyond the machine
  if (!Has(Captured([] { nox_CPUsSetAllowedMaskEx(0, 0); }), "nox_CPUsSetAllowedMaskEx(): invalid argument(s)!")) return 11;
  if (!Has(Captured([] { nox_CPUsSetAllowedMaskEx(1, 4); }), "nox_CPUsSetAllowedMaskEx(): invalid argument(s)!")) return 12;
  if (!Has(Captured([] { nox_CPUsGetAllowedMaskEx(1); }), "nox_CPUsGetAllowedMaskEx(): invalid flags specified!")) return 13;
  return 0;
}

TEST(CpuInfo, CpuidSetUpOrder) {
  TestSupport::Child c("cpuid_order", {});
  EXPECT_EQ(c.End(), 0u);
}

TEST(CpuInfo, LayoutsWithTheOverride) {
  for (const char *n : {"1", "4", "40", "64"}) EXPECT_EQ(RunWithCpus(n, nullptr, "cpu_layout", {n}), 0u) << n;
  // The 4-processor layout as the table gives it.
  EXPECT_EQ(SimpleCode(0, 4), 0x18000u);
  EXPECT_EQ(SimpleCode(3, 4), 0x88000u);
  EXPECT_EQ(SimpleCode(1, 40), 0x14000u);
}

TEST(CpuInfo, MasksRefusedAndWidened) { EXPECT_EQ(RunWithCpus("8", "f", "cpu_masks"), 0u); }

TEST(CpuInfo, TableOfThisMachine) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  uint64_t n = nox_CPUGetInfo(64);
  EXPECT_EQ(n, info.dwNumberOfProcessors);
  uint64_t physical = nox_CPUGetInfo(65), packages = nox_CPUGetInfo(66);
  EXPECT_GE(physical, 1u);
  EXPECT_LE(physical, n);
  EXPECT_LE(packages, physical);
  std::vector<int> threadsPerCore(64, 0);
  for (uint32_t k = 0; k < n; ++k) {
    uint64_t code = nox_CPUGetInfo(k);
    EXPECT_EQ(__builtin_popcountll(code >> 16), 1) << k;
    EXPECT_EQ(__builtin_popcountll(code & 0xFFFF), 1) << k;
    for (uint32_t j = 0; j < k; ++j) EXPECT_NE(nox_CPUGetInfo(j), code) << j << "/" << k;
    ++threadsPerCore[__builtin_ctzll(code >> 16) % 64];
  }
  // Where the machine has hyper-threads, every physical CPU has the same number of them.
  if (physical < n && physical * 2 <= n) {
    for (uint32_t p = 0; p < physical; ++p) EXPECT_EQ(threadsPerCore[p], static_cast<int>(n / physical)) << p;
  }
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  EXPECT_EQ(nox_CPUGetInfo(nox_CPU_INFO_PROCESS_MASK), process);
  std::string out = Captured([] { EXPECT_EQ(nox_CPUGetInfo(69), 0u); });
  EXPECT_TRUE(Has(out, "nox_CPUGetInfo(): infoReq parameter out of range!")) << out;
}
