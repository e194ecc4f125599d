// The system version as one comparable 64-bit value, the distribution version that a client may
// report instead, and the user-physical-pages functions over the run-time-bound entry points of
// "kernel32.dll" (unit tasking, Tasking Core).
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "int_darozu.h"
#include "nox_task.h"
#include "win32.h"

// Packs what Windows tells about itself into bit fields and answers questions about the result; a
// distribution version installed through _nox_OsVersionParam takes the place of the computed one
// in what is reported. The computed value is made once and kept, while the installed one can
// change and is guarded by a lock. The second half binds the page functions at run time: the
// public ones go through _nox_PhysicalPagesStart, which fills s_pages and tries to enable the
// lock-memory privilege. _nox_PhysicalPagesStop empties s_pages again, so a later page call starts
// afresh.
#define VERSION_ASSERT(message) nox_Assert(__LINE__, __FILE_NAME__, (message))

namespace {

/* ---- Version value ------------------------------------------------------------------------ */

// Product classes of the low word.
enum : uint32_t { kClassNone = 0, kClassEmbedded = 1, kClassWorkstation = 2, kClassHomeServer = 3, kClassServer = 4 };
constexpr uint32_t kFlagServerR2 = 0x02;
constexpr uint32_t kFlagX64 = 0x40;

// Windows' edition code of a version, reporting the combinations that should not occur.
uint32_t WindowsEdition(uint32_t major, uint32_t minor, uint32_t build, uint32_t productClass, bool x64) {
  // The result has meaning only within one major.minor: 2 is a server under 5.2 and 6.0 but an x64
  // client under 6.1. That suffices because _nox_VersionAtLeast compares major.minor before the
  // low word that holds the edition.
  const bool server = productClass == kClassHomeServer || productClass == kClassServer;
  if (major == 5 && minor == 2) {
    if (productClass == kClassHomeServer) return 1;
    if (productClass == kClassServer) return 2;
    if (!x64) VERSION_ASSERT("Expected Windows XP x64!");
    return 0;
  }
  if (major == 6 && minor == 0) {
    if (server) return 2;
    return x64 ? 1 : 0;
  }
  if (major == 6 && minor == 1) {
    if (!server) return x64 ? 2 : 1;
    if (build <= 7100) VERSION_ASSERT("Expected Windows Server 2008 r2!");
    return 0;
  }
  return 0;
}

// A failure yields 0, and the once-only caller keeps that 0 for the life of the process.
uint64_t s_OsVersionCompute() {
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof info);
  // The size tells GetVersionExA that this is the extended structure; the suite mask, product type
  // and service pack numbers come only with that one.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
    VERSION_ASSERT("Failed to get Windows version info");
    return 0;
  }
  SYSTEM_INFO system;
  std::memset(&system, 0, sizeof system);
  // The native query sees the real processor even from a 32-bit process under WOW64, so the x64
  // flag describes the system and not this process.
  GetNativeSystemInfo(&system);
  return _nox_OsVersionFromInfo(&info, _nox_PLATFORM_HERE, system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64,
                                GetSystemMetrics(SM_SERVERR2));
}

// The computed value (once) and the distribution version a client installed (0: none).
struct VersionState {
  std::once_flag once;
  uint64_t computed = 0;
  std::mutex lock;
  uint64_t distribution = 0;
} s_version;

// Calls _nox_OsVersionComputed with the lock held, so the computing path must never take
// s_version.lock: std::mutex is not recursive.
uint64_t Reported() {
  std::lock_guard<std::mutex> guard(s_version.lock);
  return s_version.distribution != 0 ? s_version.distribution : _nox_OsVersionComputed();
}

/* ---- User physical pages ------------------------------------------------------------------- */

using AllocateProc = BOOL(WINAPI *)(HANDLE, PULONG_PTR, PULONG_PTR);
using MapProc = BOOL(WINAPI *)(PVOID, ULONG_PTR, PULONG_PTR);
using FreeProc = BOOL(WINAPI *)(HANDLE, PULONG_PTR, PULONG_PTR);

// The lock covers starting and stopping only. The page functions read the pointers after it is
// released, so a stop must not overlap with them.
struct PhysicalPages {
  std::mutex lock;
  bool started = false;
  HMODULE kernel = nullptr;
  AllocateProc allocate = nullptr;
  MapProc map = nullptr;
  FreeProc free = nullptr;
  int canAllocate = 0;
} s_pages;

// Non-zero when the privilege is now enabled for the process's token.
int s_EnablePrivilege(const char *name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    VERSION_ASSERT("Cannot open process token");
    return 0;
  }
  int enabled = 0;
  TOKEN_PRIVILEGES wanted;
  std::memset(&wanted, 0, sizeof wanted);
  wanted.PrivilegeCount = 1;
  if (!LookupPrivilegeValueA(nullptr, name, &wanted.Privileges[0].Luid)) {
    _nox_LogInternal("darozu_obj", __FILE_NAME__, __LINE__, nox_LVL_PRINT, "Cannot get privilege value for %s.\n",
                     name);
  } else {
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds also when the account lacks the right; only the last error tells.
    AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    // Read before CloseHandle, which could change the last error.
    enabled = GetLastError() == ERROR_SUCCESS ? 1 : 0;
  }
  CloseHandle(token);
  return enabled;
}

PhysicalPages &StartedPages() {
  _nox_PhysicalPagesStart();
  return s_pages;
}

// Reports an operating-system failure of a page function with the system's text.
void ReportOsFailure(const char *prefix) {
  // No error code is passed in, so call this straight after the failed call, before another system
  // call can replace the last error.
  char text[256];
  VERSION_ASSERT(nox_OsErrText(prefix, sizeof text, text));
}

// Ends the process with code 1 after telling the user how to grant the right.
[[noreturn]] void NoLockPrivilege() {
  char display[128] = "";
  DWORD size = sizeof display;
  DWORD language = 0;
  if (!LookupPrivilegeDisplayNameA(nullptr, SE_LOCK_MEMORY_NAME, display, &size, &language)) display[0] = '\0';
  // Either variable may be unset; the null is replaced by "" below because %s must not get a null
  // pointer.
  const char *user = std::getenv("USERNAME");
  const char *domain = std::getenv("USERDOMAIN");
  nox_AlertBox("Cannot set %s\n  To add this privilege, execute secpol.msc, choose 'Local Policy/User Rights "
               "Assignment'\n  Dbl-clk '%s', then clk 'Add user or group' and type in '%s\\%s'\n  Clk 'Apply' and "
               "reboot your computer. If problem persists, have Network Administrator check\n  whether Active "
               "Directory overrides this policy.\n",
               SE_LOCK_MEMORY_NAME, display, domain != nullptr ? domain : "", user != nullptr ? user : "");
  ExitProcess(1);
}

}  // namespace

/* ---- Version value ------------------------------------------------------------------------ */

uint64_t _nox_OsVersionFromInfo(const struct _OSVERSIONINFOEXA *info, uint32_t platform, int nativeX64, int serverR2) {
  if (info == nullptr) return 0;
  const uint32_t major = info->dwMajorVersion;
  const uint32_t minor = info->dwMinorVersion;
  // The limits follow the packing: major has 4 bits, minor and the service pack minor 8 each, and
  // a service pack major above 99 would run into the edition's hundreds.
  if (major > 15 || minor > 255 || info->wServicePackMajor > 99 || info->wServicePackMinor > 255) {
    VERSION_ASSERT("Unsupported Windows version info");
    return 0;
  }
  // Version 5.0 and older keep class 0; 5.1 gets a class but neither flags nor an edition, which
  // begin at 5.2.
  const bool after50 = major > 5 || (major == 5 && minor > 0);
  const bool from52 = major > 5 || (major == 5 && minor >= 2);
  uint32_t productClass = kClassNone;
  if (after50) {
    // The order matters: the embedded suite bit wins over the product type, and the home server
    // bit counts only once a workstation is ruled out.
    if ((info->wSuiteMask & VER_SUITE_EMBEDDEDNT) != 0) productClass = kClassEmbedded;
    else if (info->wProductType == VER_NT_WORKSTATION) productClass = kClassWorkstation;
    else if ((info->wSuiteMask & VER_SUITE_WH_SERVER) != 0) productClass = kClassHomeServer;
    else productClass = kClassServer;
  }
  uint32_t flags = 0;
  uint32_t edition = 0;
  if (from52) {
    const bool server = productClass == kClassHomeServer || productClass == kClassServer;
    if (server && serverR2 != 0) flags |= kFlagServerR2;
    if (nativeX64) flags |= kFlagX64;
    if (platform == _nox_PLATFORM_WINDOWS)
      edition = WindowsEdition(major, minor, info->dwBuildNumber, productClass, nativeX64 != 0);
  }
  const uint32_t high = (platform & 0xFu) << 28 | major << 24 | minor << 16 | (info->dwBuildNumber & 0xFFFFu);
  // For example, 6.1 build 7601, x64 workstation, service pack 1: edition 2 gives 2 * 100 + 1 =
  // 201 (0xC9), class 2 and flag 0x40, so low is 0xC9000240; high is 0x06011DB1 plus the platform
  // in the top four bits.
  const uint32_t low = ((edition * 100 + info->wServicePackMajor) & 0xFFu) << 24 |
                       (info->wServicePackMinor & 0xFFu) << 16 | productClass << 8 | flags;
  return _nox_VERSION(high, low);
}

uint64_t _nox_OsVersionComputed(void) {
  std::call_once(s_version.once, [] { s_version.computed = s_OsVersionCompute(); });
  return s_version.computed;
}

int _nox_VersionSamePlatform(uint64_t value, uint64_t reference) {
  return (_nox_VERSION_HIGH(value) >> 28) == (_nox_VERSION_HIGH(reference) >> 28) ? 1 : 0;
}

// Versions of different platforms are not comparable and give 0, so 0 does not by itself mean
// "earlier".
int _nox_VersionAtLeast(uint64_t value, uint64_t reference) {
  if (!_nox_VersionSamePlatform(value, reference)) return 0;
  const uint32_t key1 = (_nox_VERSION_HIGH(value) >> 16) & 0xFFFu;
  const uint32_t refKey1 = (_nox_VERSION_HIGH(reference) >> 16) & 0xFFFu;
  if (key1 != refKey1) return key1 > refKey1 ? 1 : 0;
  // The low word outranks the build: within one major.minor a higher service pack wins even with a
  // smaller build number. The build decides only when the low words are equal.
  if (_nox_VERSION_LOW(value) != _nox_VERSION_LOW(reference))
    return _nox_VERSION_LOW(value) > _nox_VERSION_LOW(reference) ? 1 : 0;
  const uint32_t rest = _nox_VERSION_HIGH(value) & 0xF000FFFFu;
  const uint32_t refRest = _nox_VERSION_HIGH(reference) & 0xF000FFFFu;
  return rest >= refRest ? 1 : 0;
}

int _nox_OsVersionAtLeast(uint64_t reference) {
  uint64_t reported = 0;
  // Any returned size other than the full 8 bytes counts as failure, and the answer is then 0.
  if (nox_DarozuParamLookup(nox_DAROZU_OS_VERSION, &reported, sizeof reported) != sizeof reported) {
    VERSION_ASSERT("Lookup(nox_DAROZU_OS_VERSION) failed!");
    return 0;
  }
  return _nox_VersionAtLeast(reported, reference);
}

int _nox_OsVersionParam(int selector, int size, void *destination, const void *source) {
  if (selector == nox_DAROZU_OS_VERSION) {
    if (source != nullptr) return 0;  // reported, never installed
    const uint64_t value = Reported();
    return _nox_DataRet(&value, sizeof value, destination, size);
  }
  if (selector != _nox_PARAM_OS_VERSION_SET) return 0;
  if (source == nullptr) {
    uint64_t value = 0;
    {
      std::lock_guard<std::mutex> guard(s_version.lock);
      value = s_version.distribution;
    }
    // With nothing installed a real read gets 0, but a null destination still goes on to
    // _nox_DataRet.
    if (value == 0 && destination != nullptr) return 0;
    return _nox_DataRet(&value, sizeof value, destination, size);
  }
  uint64_t wanted = 0;
  // A wrong size is answered with the negated size required, -8.
  if (size != sizeof wanted) return -static_cast<int>(sizeof wanted);
  std::memcpy(&wanted, source, sizeof wanted);
  const uint64_t computed = _nox_OsVersionComputed();
  // Platforms are tested separately because _nox_VersionAtLeast also gives 0 for a foreign
  // platform, which is accepted here. An equal version passes too.
  if (_nox_VersionSamePlatform(wanted, computed) && !_nox_VersionAtLeast(wanted, computed)) {
    nox_AssertWarn(__LINE__, __FILE_NAME__, "Darozu: Can't set same distrib, earlier version!");
    return 0;
  }
  std::lock_guard<std::mutex> guard(s_version.lock);
  s_version.distribution = wanted;
  return static_cast<int>(sizeof wanted);
}

/* ---- User physical pages ------------------------------------------------------------------- */

void _nox_PhysicalPagesStart(void) {
  std::lock_guard<std::mutex> guard(s_pages.lock);
  if (s_pages.started) return;
  // Set before the work, so a failed load or a refused privilege is not tried again until
  // _nox_PhysicalPagesStop.
  s_pages.started = true;
  s_pages.kernel = LoadLibraryA("kernel32.dll");
  if (s_pages.kernel == nullptr) {
    VERSION_ASSERT("LoadLibrary(kernel32.dll) failed!");
  } else {
    s_pages.map = reinterpret_cast<MapProc>(GetProcAddress(s_pages.kernel, "MapUserPhysicalPages"));
    s_pages.free = reinterpret_cast<FreeProc>(GetProcAddress(s_pages.kernel, "FreeUserPhysicalPages"));
    s_pages.allocate = reinterpret_cast<AllocateProc>(GetProcAddress(s_pages.kernel, "AllocateUserPhysicalPages"));
  }
  s_pages.canAllocate = s_EnablePrivilege(SE_LOCK_MEMORY_NAME);
}

void _nox_PhysicalPagesStop(void) {
  std::lock_guard<std::mutex> guard(s_pages.lock);
  if (!s_pages.started) return;
  s_pages.allocate = nullptr;
  s_pages.map = nullptr;
  s_pages.free = nullptr;
  s_pages.canAllocate = 0;
  if (s_pages.kernel != nullptr) FreeLibrary(s_pages.kernel);
  s_pages.kernel = nullptr;
  s_pages.started = false;
}

int nox_CanAllocateUserPhysicalPages(void) { return StartedPages().canAllocate; }

int nox_AllocateUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers) {
  if (pageCount == nullptr) {
    VERSION_ASSERT("Invalid parameter(s)!");
    return 0;
  }
  PhysicalPages &pages = StartedPages();
  // The system overwrites *pageCount with the number granted, so the request is kept for the
  // comparison and for each retry.
  const uintptr_t wanted = *pageCount;
  // Does not return; callers that want to go on without the privilege must ask
  // nox_CanAllocateUserPhysicalPages first.
  if (!pages.canAllocate) NoLockPrivilege();
  // Free is needed as well, since a partial grant has to be handed back.
  if (pages.allocate == nullptr || pages.free == nullptr) {
    VERSION_ASSERT("AllocateUserPhysicalPages: no entry point!");
    *pageCount = 0;
    return 0;
  }
  // The system may grant fewer pages than asked while memory is short: give them back, wait
  // and ask again.
  constexpr int kAttempts = 21;
  // Up to 21 attempts with 20 pauses of 100 ms, so about two seconds at worst before giving up. A
  // call that fails outright, unlike a short grant, ends the process.
  for (int attempt = 1;; ++attempt) {
    if (!pages.allocate(GetCurrentProcess(), pageCount, pageNumbers)) {
      ReportOsFailure("AllocateUserPhysicalPages:");
      ExitProcess(1);
    }
    if (*pageCount == wanted) return 1;
    if (!pages.free(GetCurrentProcess(), pageCount, pageNumbers)) {
      ReportOsFailure("FreeUserPhysicalPages:");
      ExitProcess(1);
    }
    // Still short after the last attempt: the caller holds nothing and is told so.
    if (attempt == kAttempts) {
      *pageCount = 0;
      return 0;
    }
    Sleep(100);
    *pageCount = wanted;
  }
}

int nox_MapUserPhysicalPages(void *address, uintptr_t pageCount, uintptr_t *pageNumbers) {
  PhysicalPages &pages = StartedPages();
  // A missing entry point gives a silent 0 here, while a failed call is reported first; neither
  // ends the process.
  if (pages.map == nullptr) return 0;
  if (!pages.map(address, pageCount, pageNumbers)) {
    ReportOsFailure("MapUserPhysicalPages:");
    return 0;
  }
  return 1;
}

int nox_FreeUserPhysicalPages(uintptr_t *pageCount, uintptr_t *pageNumbers) {
  PhysicalPages &pages = StartedPages();
  if (pages.free == nullptr) return 0;
  if (!pages.free(GetCurrentProcess(), pageCount, pageNumbers)) {
    ReportOsFailure("FreeUserPhysicalPages:");
    return 0;
  }
  return 1;
}
