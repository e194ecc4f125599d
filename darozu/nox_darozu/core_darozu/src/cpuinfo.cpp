// CPU information: CPUID, the processor table that the CPU Info module fills once (logical
// processors, their physical CPUs and hyper-threads, packages, the start-time affinity mask and
// the feature flags), and the allowed-processor masks of the process and the calling thread.
// Masks use all 64 bits; processors from the 65th on stay out of the table.
#include <string.h>

#include "cpu_timer_internal.h"
#include "intrin.h"
#include "nox_darozu.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "win32.h"

namespace {

// A macro rather than a function, so that __LINE__ names the line that reports.
#define CPU_REPORT(text) nox_Assert(__LINE__, "nox_misc", (text))

// Left in leaf by the call that initialises a record. While it exceeds s_highestLeaf, a query made
// before choosing a leaf answers -1.
constexpr uint32_t kMarkerLeaf = 0xCDCDCDCDu;
constexpr unsigned kTableSize = 69;

// Entries 0 to 63 hold one code per logical processor: one bit from bit 16 up for the physical
// CPU, one bit from bit 15 down for the hyper-thread. The first thread of the second CPU is
// 0x20000 | 0x8000 = 0x28000.
uint64_t s_table[kTableSize];
// Stays 0 until a leaf-0 query succeeds, so nox_CPUID refuses every other leaf before that.
uint32_t s_highestLeaf = 0;
bool s_highestKnown = false;
bool s_constructed = false;

// Answers EAX, with 0 also standing for failure; the other registers stay in the record for the
// caller. The subleaf is the caller's to set.
uint32_t s_CPUIDLeaf(uint32_t leaf, nox_CPUID_t *record) {
  if (record->cpuType != 1) {
    CPU_REPORT("Bad cpuID in!");
    return 0;
  }
  record->leaf = leaf;
  return nox_CPUID(record) == 0 ? record->eax : 0;
}

// Besides comparing the vendor, this makes the leaf-0 query that raises s_highestLeaf, so it has
// to run before leaves 1 and 4 are asked for. The vendor text lies in EBX, EDX, ECX, in that
// order.
bool s_IsGenuineIntel(nox_CPUID_t *record) {
  record->subleaf = 0;
  if (s_CPUIDLeaf(0, record) == 0) return false;
  char vendor[13];
  memcpy(vendor, &record->ebx, 4);
  memcpy(vendor + 4, &record->edx, 4);
  memcpy(vendor + 8, &record->ecx, 4);
  vendor[12] = '\0';
  return strcmp(vendor, "GenuineIntel") == 0;
}

// Pins the whole process to the given processors and lets the scheduler move this thread there.
void s_SetCPUsAllowed(uint64_t mask) {
  if (nox_CPUsSetAllowedMaskEx(mask, nox_CPUS_PROCESS) == 0)
    CPU_REPORT("s_SetCPUsAllowed(): nox_CPUsSetAllowedMaskEx() failed!");
  nox_TaskSleep(0);
}

// The number of bits that index count things: the smallest s with 2^s >= count.
uint32_t BitsFor(uint32_t count) {
  // Counts 0 and 1 need 0 bits, 2 needs 1, 3 needs 2. The 64-bit shift lets the loop end for
  // counts above 2^31 too.
  uint32_t s = 0;
  while ((uint64_t(1) << s) < count) ++s;
  return s;
}

// CPUID describes the processor it runs on, so the process is pinned to one processor after
// another and asked there. Needs the process mask already in s_table; fills the per-processor
// codes and answers the number of physical CPUs.
uint32_t s_GetNumPhysicalCPUs(nox_CPUID_t *record, uint32_t n, uint32_t *packages) {
  if (!s_IsGenuineIntel(record) || (record->subleaf = 0, s_CPUIDLeaf(1, record), (record->edx & (1u << 28)) == 0))
    CPU_REPORT("s_GetNumPhysicalCPUs(): expected Intel CPU with Hyper-Threading Technology!");
  uint32_t cores = 0, packs = 0;
  uint8_t coreNumber[256] = {}, packageSeen[256] = {};
  uint64_t start = s_table[nox_CPU_INFO_PROCESS_MASK];
  uint64_t current = nox_CPUsGetAllowedMaskEx(nox_CPUS_PROCESS);
  if (start == 0 || current == 0) {
    CPU_REPORT("s_GetNumPhysicalCPUs: CPU affinity masks unavailable!");
  } else {
    uint32_t i = 0;
    // bit walks mask positions while i counts table slots, so gaps in the mask close up: mask
    // 0b1010 puts processor 1 in slot 0 and processor 3 in slot 1.
    for (uint32_t bit = 0; bit < 64 && i < n; ++bit) {
      uint64_t one = uint64_t(1) << bit;
      if (!(start & one)) continue;
      s_SetCPUsAllowed(one);
      record->subleaf = 0;
      record->leaf = 4;
      uint32_t c = 1;
      if (nox_CPUID(record) == 0 && (record->eax & 0x1F) != 0) c = 1 + ((record->eax >> 26) & 0x1F);
      record->subleaf = 0;
      s_CPUIDLeaf(1, record);
      if ((record->edx & (1u << 28)) == 0) {
        CPU_REPORT("NOT ALL PROCESSORS ARE THE SAME!");
        s_SetCPUsAllowed(current);
        // The slot is used up but stays 0, which CheckTable then reports as a missing ID.
        ++i;
        continue;
      }
      uint32_t logical = (record->ebx >> 16) & 0xFF, apic = (record->ebx >> 24) & 0xFF;
      if (logical % c != 0) CPU_REPORT("UNEXPECTED NUMBER OF CPU CORES!");
      // The low bits of the APIC ID number the thread, the rest the core. With 8 logical
      // processors and 4 cores, s is 1, so APIC ID 5 gives core 2, thread 1; the package shift is
      // 3, giving package 0.
      uint32_t s = BitsFor(logical / c);
      uint32_t core = apic >> s, ht = apic & ((1u << s) - 1);
      if (i >= 64) {
        CPU_REPORT("UNEXPECTED NUMBER OF CPUS!");
      } else {
        // Cores are numbered from 1 in the order they are met, since 0 marks a core not seen yet.
        if (coreNumber[core] == 0) {
          coreNumber[core] = static_cast<uint8_t>(++cores);
          _nox_LogInternal("darozu_obj", __FILE__, __LINE__, 2, "Detected Physical CPU %u: 0x%02X\n", cores, core);
        }
        s_table[i] = ((uint64_t(1) << (coreNumber[core] - 1)) << 16) | (0x8000u >> (ht & 15));
        uint32_t package = apic >> BitsFor(logical);
        if (!packageSeen[package]) {
          packageSeen[package] = 1;
          ++packs;
          _nox_LogInternal("darozu_obj", __FILE__, __LINE__, 2, "\tDetected Physical CPU Package %u: 0x%02X\n", packs,
                           package);
        }
      }
      // Undoes the pin before the next round, so the process leaves the loop with the mask it came
      // with.
      s_SetCPUsAllowed(current);
      ++i;
    }
    // The start mask held fewer processors than GetSystemInfo counted; clearing cores selects the
    // estimate below.
    if (i < n) {
      CPU_REPORT("BAD DETECTION LOGIC!");
      cores = 0;
    }
  }
  // Without a usable count, two threads per CPU are assumed. The caller gets here only with n
  // above 1, so the estimate is at least 1.
  uint32_t physical = cores != 0 ? cores : n / 2;
  *packages = packs != 0 ? packs : physical;
  return physical;
}

// GetSystemInfo's facts and leaf 1; true when hyper-threads can be told apart.
bool s_CPUDarozu(nox_CPUID_t *record, uint32_t *n) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  *n = info.dwNumberOfProcessors;
  bool intel = false, cpuidUsable = false;
  if (info.wProcessorLevel != 0) {
    // On 32-bit Intel architecture CPUID is used only from processor level 5 up. The vendor check
    // runs for other makers as well, because its leaf-0 query is what lets leaf 1 through.
    cpuidUsable = info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL || info.wProcessorLevel > 4;
    intel = cpuidUsable && s_IsGenuineIntel(record);
    record->subleaf = 0;
    if (cpuidUsable && s_CPUIDLeaf(1, record) != 0) s_table[nox_CPU_INFO_FEATURES] = record->edx;
  }
  // Default of one thread per CPU and one CPU per package; CPUInfoStartStop overwrites the last
  // two when detection runs.
  s_table[nox_CPU_INFO_LOGICAL] = s_table[nox_CPU_INFO_PHYSICAL] = s_table[nox_CPU_INFO_PACKAGES] = *n;
  return *n > 1 && intel && s_highestLeaf > 3 && (s_table[nox_CPU_INFO_FEATURES] & (1u << 28));
}

// Only reports; the table stays as it was filled. It runs after either way of filling it.
void CheckTable(uint32_t n, bool simple) {
  uint64_t p = s_table[nox_CPU_INFO_PHYSICAL];
  if (p == 0 || (simple && p > 32)) p = simple ? (n < 32 ? n : 32) : 1;
  if (p > 32) CPU_REPORT("Bad physical-CPU count!");
  uint64_t h = p != 0 ? n / p : 0;
  if (p == 0 || n % p != 0 || h == 0 || h > 16) CPU_REPORT("Bad HT count/CPU!");
  // The bits a code may use: 4 CPUs with 2 threads each allow 0xF0000 and 0xC000. The limits at 48
  // and 16 keep the shifts in range even after a bad count was reported.
  uint64_t physicalBits = (p >= 48 ? ~uint64_t(0) : ((uint64_t(1) << p) - 1)) << 16;
  uint64_t htBits = h >= 16 ? 0xFFFF : (0xFFFFu << (16 - h)) & 0xFFFF;
  for (uint32_t k = 0; k < 64; ++k) {
    uint64_t code = s_table[k];
    if (code != 0 && k >= n) {
      CPU_REPORT("Unexpected CPU!");
      continue;
    }
    if (code == 0) {
      if (k < n) CPU_REPORT("Missing logical-CPU ID!");
      continue;
    }
    if (__builtin_popcountll(code >> 16) != 1 || __builtin_popcountll(code & 0xFFFF) != 1)
      CPU_REPORT("Bad CPU physical and/or hyperthread ID code(s)!");
    if ((code & ~(physicalBits | htBits)) != 0) CPU_REPORT("CPU physical and/or hyperthread ID(s) out of range!");
    for (uint32_t j = 0; j < k; ++j)
      if (s_table[j] == code) {
        CPU_REPORT("Duplicate CPU!");
        break;
      }
  }
}

}  // namespace

void nox_internal::CPUInfoStartStop(int start) {
  if (!start) return;
  if (s_constructed) {
    CPU_REPORT("_nox_CPUInfoSysStartStop(0) called twice!");
    return;
  }
  s_constructed = true;
  memset(s_table, 0, sizeof s_table);
  DWORD_PTR process = 0, system = 0;
  // Has to come after the memset and before any pinning: s_GetNumPhysicalCPUs reads this entry to
  // learn which processors to visit.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) s_table[nox_CPU_INFO_PROCESS_MASK] = process;
  nox_CPUID_t record{};
  // With cpuType 0 and leaf 0 this call only prepares the record; no processor query happens yet.
  nox_CPUID(&record);
  uint32_t n = 0;
  bool ht = s_CPUDarozu(&record, &n);
  uint64_t mask = nox_CPUsGetAllowedMask();
  if (mask == 0) nox_AssertWarn(__LINE__, "nox_misc", "@3:NOX Darozu: CPU affinity not available!");
  bool simple = !(mask != 0 && ht);
  if (!simple) {
    uint32_t packages = 0;
    uint32_t physical = s_GetNumPhysicalCPUs(&record, n, &packages);
    if (physical > n || packages > physical) CPU_REPORT("Bad CPU count!");
    s_table[nox_CPU_INFO_PHYSICAL] = physical;
    s_table[nox_CPU_INFO_PACKAGES] = packages;
  } else {
    // Threads per CPU number, rounded up so that at most 32 numbers are used. For n = 64, w is 2
    // and processor 5 becomes CPU 2, thread 1: 0x40000 | 0x4000 = 0x44000.
    uint32_t w = ((n == 0 ? 1 : n) + 31) / 32;
    for (uint32_t k = 0; k < n && k < 64; ++k)
      s_table[k] = ((uint64_t(1) << (k / w)) << 16) | (0x8000u >> (k % w));
  }
  CheckTable(n, simple);
}

int nox_CPUID(nox_CPUID_t *record) {
  if (record == nullptr) {
    CPU_REPORT("nox_CPUID(): NULL cpuIDPtr specified!");
    return -1;
  }
  if (record->cpuType == 0) {
    if (record->leaf != 0) return -1;
    record->cpuType = 1;
    record->leaf = kMarkerLeaf;
    record->subleaf = 0;
    return 0;
  }
  if (record->cpuType != 1) {
    CPU_REPORT("nox_CPUID(): Unknown cpuType requested!");
    return -1;
  }
  if (record->leaf > s_highestLeaf) {
    // Cleared so that a caller ignoring the -1 does not read the registers of its previous query.
    record->eax = record->ebx = record->edx = record->ecx = 0;
    record->terminator = 0;
    return -1;
  }
  int r[4];
  W32Cpuidex(r, static_cast<int>(record->leaf), static_cast<int>(record->subleaf));
  record->eax = static_cast<uint32_t>(r[0]);
  record->ebx = static_cast<uint32_t>(r[1]);
  record->ecx = static_cast<uint32_t>(r[2]);
  record->edx = static_cast<uint32_t>(r[3]);
  if (record->leaf == 0) {
    uint32_t highest;
    // An EAX of 0x500 to 0x5FF is not taken as a leaf count: the highest leaf becomes 1 and the
    // cleared vendor registers match no vendor.
    if ((record->eax & 0xFFFFFF00u) == 0x500u) {
      record->ebx = record->edx = record->ecx = 0;
      highest = 1;
    } else {
      highest = record->eax;
    }
    record->terminator = 0;
    if (!s_highestKnown) {
      s_highestLeaf = highest;
      s_highestKnown = true;
    }
  }
  return 0;
}

// The leaf-0 query that lets the other leaves through is the record's own first step; the table
// is filled by the CPU Info module when the library starts.
uint64_t nox_CPUGetInfo(unsigned index) {
  if (index >= kTableSize) {
    CPU_REPORT("nox_CPUGetInfo(): infoReq parameter out of range!");
    return 0;
  }
  if (!_nox_DarozuCoreStartedDone()) _nox_DarozuEnsureCoreStarted();
  return s_table[index];
}

uint64_t nox_CPUsGetAllowedMask(void) { return nox_CPUsGetAllowedMaskEx(0); }

uint64_t nox_CPUsGetAllowedMaskEx(int flags) {
  if (flags != 0 && flags != nox_CPUS_PROCESS) CPU_REPORT("nox_CPUsGetAllowedMaskEx(): invalid flags specified!");
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  if (flags == nox_CPUS_PROCESS) return process;
  // Windows offers the old thread mask only as the result of setting a new one, so the process
  // mask is set and the previous one put back. The thread may briefly run on more processors than
  // it was allowed.
  DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), process);
  if (previous != process && previous != 0 && SetThreadAffinityMask(GetCurrentThread(), previous) == 0) CPU_REPORT("");
  if (previous == 0) CPU_REPORT("nox_CPUsGetAllowedMaskEx(): thread affinity corrupted!");
  return previous;
}

int nox_CPUsSetAllowedMask(uint64_t mask) { return nox_CPUsSetAllowedMaskEx(mask, 0); }

int nox_CPUsSetAllowedMaskEx(uint64_t mask, int flags) {
  if (mask == 0 || flags >= 4 || flags < 0) CPU_REPORT("nox_CPUsSetAllowedMaskEx(): invalid argument(s)!");
  if (mask == 0) return 0;
  uint64_t known = 0;
  if (flags & nox_CPUS_PROCESS) {
    // known stays 0 on this path, so the process gets exactly mask. Otherwise a widened process
    // keeps its processors: process 0x3 and mask 0x6 give 0x7, or a refusal without the widen
    // flag.
    flags |= nox_CPUS_WIDEN_PROCESS;
  } else {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
      CPU_REPORT("GetProcessAffinityMask() failed!");
      return 0;
    }
    known = process;
  }
  if (mask & ~known) {
    if (!(flags & nox_CPUS_WIDEN_PROCESS)) return 0;
    if (!SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask | known))) {
      CPU_REPORT("SetProcessAffinityMask() failed!");
      return 0;
    }
  }
  if (!(flags & nox_CPUS_PROCESS)) return SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(mask)) != 0 ? 1 : 0;
  return 1;
}
