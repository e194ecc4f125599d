// The system's version, the lock-memory privilege and user physical pages in their windows.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Checks the platform's Win32 calls against what the Linux kernel itself reports and permits. The
// version numbers are compared with those from uname, and the privilege calls with the names,
// sizes and errors they must give. The page tests then use the privilege: it is switched on first,
// pages are allocated as plain numbers, and a reserved window shows them at addresses. Cases that
// need a lower locked-memory limit run in a child process, so that the limit does not stay with
// the other tests, and the child's exit code tells which step failed.
TEST(Version, KernelReleaseNumbers) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    unsigned major = 0, minor = 0, patch = 0;
    // A field that the release string lacks keeps its 0. A release of "6.8.0-31-generic" gives 6,
    // 8 and 0; the text after the third number is not read.
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);

    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ex.wServicePackMajor = 7;  // cleared by the call
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwOSVersionInfoSize, sizeof ex);
    EXPECT_EQ(ex.dwMajorVersion, major);
    EXPECT_EQ(ex.dwMinorVersion, minor);
    EXPECT_EQ(ex.dwBuildNumber, patch);
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(ex.wServicePackMajor, 0);
    EXPECT_EQ(ex.wSuiteMask, 0);
    EXPECT_STREQ(ex.szCSDVersion, "");

    OSVERSIONINFOA plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    ASSERT_TRUE(GetVersionExA(&plain));
    EXPECT_EQ(plain.dwMajorVersion, major);

    // The size field tells the call which of the two structures it was handed, so only the two
    // exact sizes pass. Zero, one byte short of the plain structure and four bytes beyond the
    // extended one must all be refused.
    for (DWORD size : {0u, static_cast<DWORD>(sizeof plain - 1), static_cast<DWORD>(sizeof ex + 4)}) {
        OSVERSIONINFOEXA bad{};
        bad.dwOSVersionInfoSize = size;
        EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&bad))) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }

    SYSTEM_INFO native{};
    GetNativeSystemInfo(&native);
    EXPECT_EQ(native.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(native.dwPageSize, static_cast<DWORD>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0);
}

TEST(Privilege, NamesAndDisplayNames) {
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_LOCK_MEMORY_NAME, &luid));
    LUID again{};
    // Privilege names are compared without regard to letter case, so this spelling must give the
    // same LUID, in both its halves.
    ASSERT_TRUE(LookupPrivilegeValueA("", "selockmemoryprivilege", &again));
    EXPECT_EQ(again.LowPart, luid.LowPart);
    EXPECT_EQ(again.HighPart, luid.HighPart);

    const struct {
        const char* system;
        const char* name;
        DWORD error;
    } refused[] = {
        {nullptr, "SeNoSuchPrivilege", ERROR_NO_SUCH_PRIVILEGE},
        {"otherhost", SE_LOCK_MEMORY_NAME, ERROR_NOT_SUPPORTED},
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_FALSE(LookupPrivilegeValueA(c.system, c.name, &luid));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }

    const std::string display = "Lock pages in memory";
    char text[128];
    // Four characters are too few on purpose. The failing call reports the room needed with the
    // terminator, 20 + 1 = 21, and the second call passes that 21 straight back; on success the
    // size becomes 20, without the terminator.
    DWORD size = 4, language = 0;
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, SE_LOCK_MEMORY_NAME, text, &size, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, display.size() + 1);
    ASSERT_TRUE(LookupPrivilegeDisplayNameA(nullptr, SE_LOCK_MEMORY_NAME, text, &size, &language));
    EXPECT_EQ(text, display);
    EXPECT_EQ(size, display.size());
    EXPECT_EQ(language, static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)));
    // The successful call left 20 here. The full room is given again so that the next refusal can
    // come from the name alone and not from a short buffer.
    size = sizeof text;
    EXPECT_FALSE(LookupPrivilegeDisplayNameA(nullptr, "SeNoSuchPrivilege", text, &size, &language));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

// Sets the lock-memory privilege on or off: TRUE or FALSE, and the last error.
std::pair<BOOL, DWORD> SetLockMemory(bool on, DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                     TOKEN_PRIVILEGES* previous = nullptr, DWORD previousSize = 0) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, SE_LOCK_MEMORY_NAME, &wanted.Privileges[0].Luid));
    wanted.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    DWORD length = 0;
    // A value that the call would not set by itself. AdjustTokenPrivileges returns TRUE even when
    // it assigned nothing, so callers must look at the last error, and a full success has to
    // overwrite this with ERROR_SUCCESS.
    SetLastError(12345);
    const BOOL ok = AdjustTokenPrivileges(token, FALSE, &wanted, previousSize, previous, previous ? &length : nullptr);
    // Read before CloseHandle, which may set a last error of its own.
    const DWORD error = GetLastError();
    CloseHandle(token);
    return {ok, error};
}

// The process's effective capabilities without the one to lock memory, and a locked-memory
// limit of `bytes`: what an ordinary user's process may do.
bool LimitLockedMemory(rlim_t bytes) {
    // Version 3 of the capability interface passes 64 bits as two 32-bit elements, hence the array
    // of two. Process id 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // The index picks the element and the remainder the bit: CAP_IPC_LOCK is 14, so bit 14 of
    // element 0 is cleared. The other capabilities are written back as they were read.
    data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
    // Just the soft limit changes. The hard limit is kept as read, so a value above it makes
    // setrlimit fail and the function return false.
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
}

// The steps build on each other: each one expects the previous state that the step before it left
// behind, so their order matters.
TEST(Privilege, AdjustReportsWhatWasAssigned) {
    // The tests run where memory may be locked (root, or a limit above 0).
    EXPECT_EQ(SetLockMemory(true), std::make_pair(TRUE, static_cast<DWORD>(ERROR_SUCCESS)));
    // Room for exactly one privilege entry, which is what a change of one privilege reports back,
    // aligned so that the bytes can be read as the structure.
    alignas(TOKEN_PRIVILEGES) unsigned char buffer[sizeof(TOKEN_PRIVILEGES)] = {};
    auto* previous = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
    EXPECT_EQ(SetLockMemory(false, TOKEN_ADJUST_PRIVILEGES, previous, sizeof buffer),
              std::make_pair(TRUE, static_cast<DWORD>(ERROR_SUCCESS)));
    EXPECT_EQ(previous->PrivilegeCount, 1u);
    EXPECT_EQ(previous->Privileges[0].Attributes, SE_PRIVILEGE_ENABLED);
    EXPECT_EQ(SetLockMemory(true, TOKEN_ADJUST_PRIVILEGES, previous, sizeof buffer).second,
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(previous->Privileges[0].Attributes, 0u) << "it was off";
    // Four bytes cannot hold the previous state, so the whole call fails, in contrast to a
    // privilege that is merely not assigned, where it returns TRUE.
    EXPECT_EQ(SetLockMemory(true, TOKEN_ADJUST_PRIVILEGES, previous, 4),
              std::make_pair(FALSE, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)));
    EXPECT_EQ(SetLockMemory(true, TOKEN_QUERY), std::make_pair(FALSE, static_cast<DWORD>(ERROR_ACCESS_DENIED)));

    // A privilege that is not known is not assigned; the call still succeeds.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES unknown{};
    unknown.PrivilegeCount = 1;
    unknown.Privileges[0].Luid.LowPart = 0xBAD;
    unknown.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &unknown, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    CloseHandle(token);
}

// Runs in a process of its own, because the dropped capability and the zero limit would otherwise
// last for the tests that follow. Each return value from 90 up names the step that failed; 0 is
// success.
TEST_CHILD(priv_nolock) {
    if (!LimitLockedMemory(0)) return 90;
    const auto result = SetLockMemory(true);
    if (result.first != TRUE) return 91;
    if (result.second != static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED)) return 92;
    ULONG_PTR count = 1, page = 0;
    // With the privilege not enabled, the allocation must fail outright instead of succeeding with
    // a count of 0.
    if (AllocateUserPhysicalPages(GetCurrentProcess(), &count, &page)) return 93;
    return GetLastError() == static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD) ? 0 : 94;
}

TEST(Privilege, NotHeldWhenMemoryMayNotBeLocked) {
    TestSupport::Child child("priv_nolock", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
}

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A window of `pages` pages, released at the end of the scope.
struct WindowScope {
    explicit WindowScope(size_t pages)
        : base(static_cast<unsigned char*>(VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_PHYSICAL,
                                                        PAGE_READWRITE))) {}
    ~WindowScope() {
        if (base) VirtualFree(base, 0, MEM_RELEASE);
    }
    // Null when the reservation failed. A test that releases the window itself must set this to
    // null, or the destructor would release the address a second time.
    unsigned char* base;
};

TEST(PhysicalPages, EntryPointsOfKernel32) {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    // The address looked up by name must be the very function the test is linked with, so that a
    // program gets the same behaviour whichever way it reaches the call.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "AllocateUserPhysicalPages")),
              reinterpret_cast<void*>(&AllocateUserPhysicalPages));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "MapUserPhysicalPages")),
              reinterpret_cast<void*>(&MapUserPhysicalPages));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "FreeUserPhysicalPages")),
              reinterpret_cast<void*>(&FreeUserPhysicalPages));
    EXPECT_TRUE(FreeLibrary(kernel));
    EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), 1 << 20, 1 << 24));
}

TEST(PhysicalPages, AllocateMapWriteRemapFree) {
    ASSERT_EQ(SetLockMemory(true).second, static_cast<DWORD>(ERROR_SUCCESS));
    ULONG_PTR pages[4] = {};
    ULONG_PTR count = 4;
    ASSERT_TRUE(AllocateUserPhysicalPages(GetCurrentProcess(), &count, pages));
    ASSERT_EQ(count, 4u);
    WindowScope window(4);
    ASSERT_NE(window.base, nullptr);

    // Each page marked through the window, then shown in the reverse order: the marks follow
    // the pages, not the addresses.
    ASSERT_TRUE(MapUserPhysicalPages(window.base, 4, pages));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(window.base[i * kPage + 17], 0) << "a new page is zeroed";
        window.base[i * kPage + 17] = static_cast<unsigned char>('A' + i);
    }
    ULONG_PTR reversed[4] = {pages[3], pages[2], pages[1], pages[0]};
    ASSERT_TRUE(MapUserPhysicalPages(window.base, 4, reversed));
    // Address i now shows page 3 - i, whose mark is 'A' + 3 - i, that is 'D' - i: the first
    // address reads 'D' and the last one 'A'.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(window.base[i * kPage + 17], 'D' - i);

    // A second window shows page 0 only once it is out of the first.
    WindowScope other(2);
    ASSERT_NE(other.base, nullptr);
    // After the reversal page 0 sits at the fourth address of the first window, and a page can be
    // shown at one address at a time.
    EXPECT_FALSE(MapUserPhysicalPages(other.base, 1, &pages[0]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A null array takes pages out of the window. The fourth address is the one that holds page 0,
    // which frees it for the second window.
    ASSERT_TRUE(MapUserPhysicalPages(window.base + 3 * kPage, 1, nullptr));
    ASSERT_TRUE(MapUserPhysicalPages(other.base + kPage, 1, &pages[0]));
    EXPECT_EQ(other.base[kPage + 17], 'A');

    // Refusals change nothing.
    ULONG_PTR twice[2] = {pages[1], pages[1]};
    // Stands for a page number that the allocation did not give out.
    ULONG_PTR stranger = 1u << 30;
    const struct {
        const char* what;
        void* address;
        ULONG_PTR count;
        ULONG_PTR* pages;
    } refused[] = {
        {"the same page twice", window.base, 2, twice},
        {"a page not allocated", window.base, 1, &stranger},
        {"past the window's end", window.base + 3 * kPage, 2, pages},
        {"not a page boundary", window.base + 1, 1, &pages[3]},
        {"outside every window", &stranger, 1, &pages[3]},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MapUserPhysicalPages(c.address, c.count, c.pages));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The first address still shows page 3, so neither the refused pair nor the refused stranger
    // displaced it.
    EXPECT_EQ(window.base[17], 'D');

    // Freeing stops at the first page that is not allocated; the mapped ones leave their windows.
    ULONG_PTR toFree[3] = {pages[0], pages[3], stranger};
    // Pages 0 and 3 are freed, then the stranger stops the call. It fails, yet the count comes
    // back as 2, the number of pages really freed.
    count = 3;
    EXPECT_FALSE(FreeUserPhysicalPages(GetCurrentProcess(), &count, toFree));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(MapUserPhysicalPages(other.base, 1, &pages[2])) << "page 2 is still shown in the first window";
    count = 2;
    // The first two entries of toFree are overwritten with the numbers of the new pages, and those
    // are what the rest of the test must use for them.
    ASSERT_TRUE(AllocateUserPhysicalPages(GetCurrentProcess(), &count, toFree));
    ASSERT_EQ(count, 2u);
    // The third address still showed page 1, which this mapping displaces; page 1 stays allocated
    // and keeps its mark for the check after the release.
    ASSERT_TRUE(MapUserPhysicalPages(window.base + 2 * kPage, 2, toFree));
    EXPECT_EQ(window.base[2 * kPage + 17], 0) << "a page given back comes again zeroed";
    EXPECT_EQ(window.base[3 * kPage + 17], 0);

    // Releasing a window leaves its pages allocated and free to be shown elsewhere.
    ASSERT_TRUE(VirtualFree(window.base, 0, MEM_RELEASE));
    // Keeps the destructor of the scope from releasing the window again.
    window.base = nullptr;
    ASSERT_TRUE(MapUserPhysicalPages(other.base + kPage, 1, &pages[1]));
    EXPECT_EQ(other.base[kPage + 17], 'B');

    // The four pages still allocated: 1 and 2 from the first call and the two that replaced 0 and
    // 3. Page 1 is freed while the second window shows it.
    ULONG_PTR all[4] = {pages[1], pages[2], toFree[0], toFree[1]};
    count = 4;
    EXPECT_TRUE(FreeUserPhysicalPages(GetCurrentProcess(), &count, all));
    EXPECT_EQ(count, 4u);
}

TEST(PhysicalPages, WindowsOnlyForPhysicalPages) {
    const struct {
        SIZE_T size;
        DWORD type;
        DWORD protect;
    } refused[] = {
        {kPage, MEM_RESERVE, PAGE_READWRITE},
        {kPage, MEM_RESERVE | MEM_PHYSICAL, PAGE_READONLY},
        {0, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE},
    };
    // In row order: a reservation without MEM_PHYSICAL, a protection other than PAGE_READWRITE,
    // and a size of zero.
    for (const auto& c : refused) {
        EXPECT_EQ(VirtualAlloc(nullptr, c.size, c.type, c.protect), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    WindowScope window(1);
    ASSERT_NE(window.base, nullptr);
    EXPECT_EQ(VirtualAlloc(window.base, kPage, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    // A release takes the exact base with a size of 0. An address past the window, or the base
    // with a size given, is refused and leaves the window to the scope's destructor.
    EXPECT_FALSE(VirtualFree(window.base + kPage, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(window.base, kPage, MEM_RELEASE));
}

TEST_CHILD(pages_partial) {
    // Room for 5 pages: 8 asked give 5, and what is given back can be had again.
    if (!LimitLockedMemory(5 * kPage)) return 90;
    if (SetLockMemory(true).second != static_cast<DWORD>(ERROR_SUCCESS)) return 91;
    std::vector<ULONG_PTR> pages(8);
    ULONG_PTR count = 8;
    if (!AllocateUserPhysicalPages(GetCurrentProcess(), &count, pages.data()) || count != 5) return 92;
    ULONG_PTR more = 2;
    // With the limit used up, the call still succeeds and reports 0 pages, so a caller must read
    // the count and not just the result. The array has room for these two behind the first five.
    if (!AllocateUserPhysicalPages(GetCurrentProcess(), &more, pages.data() + 5) || more != 0) return 93;
    ULONG_PTR back = 2;
    if (!FreeUserPhysicalPages(GetCurrentProcess(), &back, pages.data())) return 94;
    more = 3;
    // Two pages were given back, so of the three asked for two are given.
    if (!AllocateUserPhysicalPages(GetCurrentProcess(), &more, pages.data()) || more != 2) return 95;
    return 0;
}

TEST(PhysicalPages, PartialWhenLockableMemoryRunsShort) {
    TestSupport::Child child("pages_partial", {});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
}

}  // namespace
