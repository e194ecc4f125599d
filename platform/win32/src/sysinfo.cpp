// The processors and the clocks: the performance counter over the monotonic clock, the system's
// processors and the affinity masks over the scheduler's CPU sets, and the processor override
// that test children use to see another machine.
#include "intrin.h"
#include "processthreadsapi.h"
#include "profileapi.h"
#include "sysinfoapi.h"
#include "winbase.h"

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

// What the environment's override says: the processor count (0: none) and the starting mask.
struct Override {
    DWORD count = 0;
    uint64_t mask = 0;
};

// Parsed once, on the first call. SystemMask() runs during loading and calls this, so changes the
// program later makes to these variables have no effect.
const Override& TheOverride() {
    static const Override o = [] {
        Override r;
        const char* count = getenv("W32_CPU_COUNT");
        if (count == nullptr || *count == '\0') return r;
        char* end = nullptr;
        unsigned long n = strtoul(count, &end, 10);
        // The whole string must be a decimal number from 1 to 64. Something like "8x" or "0"
        // returns with count still zero, which the callers read as no override.
        if (*end != '\0' || n < 1 || n > 64) return r;
        r.count = static_cast<DWORD>(n);
        // A shift by 64 is undefined in C++, so 64 processors get their own case; n = 4 gives 0xF.
        uint64_t all = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        r.mask = all;
        if (const char* mask = getenv("W32_CPU_MASK"); mask != nullptr && *mask != '\0') {
            unsigned long long m = strtoull(mask, &end, 16);
            // The starting mask is cut down to the processors that exist. With a count of 4, "1C"
            // becomes 0xC, while "F0" shares no bit with 0xF and leaves the full mask in place, so
            // the mask is never empty.
            if (*end == '\0' && (m & all) != 0) r.mask = m & all;
        }
        return r;
    }();
    return o;
}

// Only processors 0 to 63 fit the 64-bit mask; higher ones in the set are dropped.
uint64_t FromSet(const cpu_set_t& set) {
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        if (CPU_ISSET(k, &set)) mask |= uint64_t(1) << k;
    return mask;
}

cpu_set_t ToSet(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int k = 0; k < 64; ++k)
        if (mask & (uint64_t(1) << k)) CPU_SET(k, &set);
    return set;
}

// The processors this process may run on: the online ones (the low 64) that its affinity held
// when the substitute was loaded. A process started on a part of the machine (by taskset, or in
// a container's set of processors) can use no other, so that part is the machine to it.
uint64_t SystemMask() {
    if (TheOverride().count != 0) {
        DWORD n = TheOverride().count;
        return n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    }
    static const uint64_t mask = [] {
        uint64_t m = 0;
        if (FILE* f = fopen("/sys/devices/system/cpu/online", "r")) {
            unsigned a = 0, b = 0;
            int c = 0;
            // Reads a list of numbers and ranges. For "0-3,8" the first round has a = 0 and b = 3
            // and sets bits 0 to 3, the comma continues the loop, and the second round sets bit 8,
            // giving 0x10F. Any other character after an entry, such as the newline, ends it.
            while (fscanf(f, "%u", &a) == 1) {
                b = a;
                c = fgetc(f);
                if (c == '-') {
                    if (fscanf(f, "%u", &b) != 1) break;
                    c = fgetc(f);
                }
                for (unsigned k = a; k <= b && k < 64; ++k) m |= uint64_t(1) << k;
                if (c != ',') break;
            }
            fclose(f);
        }
        // Without a usable list the online processors are taken to be the lowest n, with n held
        // between 1 and 64.
        if (m == 0) {
            long n = sysconf(_SC_NPROCESSORS_ONLN);
            n = n < 1 ? 1 : n > 64 ? 64 : n;
            m = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        // The affinity narrows the mask only when the two overlap, so the result always has at
        // least one bit set.
        if (sched_getaffinity(0, sizeof set, &set) == 0 && (FromSet(set) & m) != 0) m &= FromSet(set);
        return m;
    }();
    return mask;
}

// Taken while the substitute is loaded, before the program can change its affinity.
[[maybe_unused]] const uint64_t g_systemAtLoad = SystemMask();

// The process's mask, kept here (Linux has masks per thread only); and with the override, each
// thread's mask, valid while its generation is the process's.
std::mutex g_maskLock;
// Zero means not yet determined. SetProcessAffinityMask refuses a zero mask, so the value never
// returns to that state. Guarded by g_maskLock.
uint64_t g_processMask = 0;
// Starts at 1 while each thread's copy starts at 0, so a thread's first look always takes the
// process's mask.
std::atomic<uint64_t> g_generation{1};
thread_local uint64_t t_threadMask = 0;
thread_local uint64_t t_threadGeneration = 0;

// The caller must hold g_maskLock. The first call fills the mask in, either from the override or
// from the affinity of the main thread, whose id is the process id; if that fails or lies outside
// the system mask, the whole system mask is used.
uint64_t ProcessMaskLocked() {
    if (g_processMask == 0) {
        if (TheOverride().count != 0) {
            g_processMask = TheOverride().mask;
        } else {
            cpu_set_t set;
            CPU_ZERO(&set);
            uint64_t m = sched_getaffinity(getpid(), sizeof set, &set) == 0 ? FromSet(set) & SystemMask() : 0;
            g_processMask = m != 0 ? m : SystemMask();
        }
    }
    return g_processMask;
}

// With the override this takes g_maskLock itself, and that mutex is not recursive, so it must not
// be called with the lock held. Without it the kernel is asked, and 0 means the query failed.
uint64_t CurrentThreadMask() {
    if (TheOverride().count != 0) {
        std::lock_guard<std::mutex> lock(g_maskLock);
        if (t_threadGeneration != g_generation.load()) {
            t_threadMask = ProcessMaskLocked();
            t_threadGeneration = g_generation.load();
        }
        return t_threadMask;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return FromSet(set);
}

WORD ProcessorFamily() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    unsigned family = (a >> 8) & 0xF;
    // The extended family counts only when the base field is full: base 0xF with extended 8 gives
    // 0x17.
    if (family == 0xF) family += (a >> 20) & 0xFF;
    return static_cast<WORD>(family);
}

}  // namespace

extern "C" {

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Ticks are nanoseconds: 3 s and 5 ns give 3000000005. The multiplier must match the value
    // QueryPerformanceFrequency reports.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFrequency->QuadPart = 1000000000LL;
    return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
    if (info == nullptr) return;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = static_cast<DWORD>(page > 0 ? page : 4096);
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    uint64_t system = SystemMask();
    info->dwActiveProcessorMask = static_cast<DWORD_PTR>(system);
    // Counted from the mask, so the two fields agree: a process confined to processors 2 and 3
    // sees mask 0xC and a count of 2.
    info->dwNumberOfProcessors = static_cast<DWORD>(__builtin_popcountll(system));
    info->dwProcessorType = 8664;
    info->dwAllocationGranularity = 0x10000;
    info->wProcessorLevel = ProcessorFamily();
}

BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask, PDWORD_PTR lpSystemAffinityMask) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (lpProcessAffinityMask == nullptr || lpSystemAffinityMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_maskLock);
    *lpProcessAffinityMask = static_cast<DWORD_PTR>(ProcessMaskLocked());
    *lpSystemAffinityMask = static_cast<DWORD_PTR>(SystemMask());
    return TRUE;
}

BOOL WINAPI SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    uint64_t mask = dwProcessAffinityMask;
    if (mask == 0 || (mask & ~SystemMask()) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(g_maskLock);
    if (TheOverride().count == 0) {
        cpu_set_t set = ToSet(mask);
        // Every thread of the process, those that appear meanwhile included: read the list until
        // a pass finds nothing new to move.
        bool moved = true;
        for (int pass = 0; moved && pass < 8; ++pass) {
            moved = false;
            DIR* dir = opendir("/proc/self/task");
            if (dir == nullptr) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                pid_t tid = static_cast<pid_t>(atoi(e->d_name));
                cpu_set_t now;
                CPU_ZERO(&now);
                // Threads already on the mask are skipped without setting moved; otherwise each
                // pass would count them again and the loop would run to its limit of 8. A thread
                // that ended since it was listed fails both calls and is passed over.
                if (sched_getaffinity(tid, sizeof now, &now) == 0 && CPU_EQUAL(&now, &set)) continue;
                if (sched_setaffinity(tid, sizeof set, &set) == 0) moved = true;
            }
            closedir(dir);
        }
    }
    g_processMask = mask;
    // Makes every thread's stored mask stale, so under the override a new process mask replaces
    // earlier thread masks, as the loop above does with the real ones.
    g_generation.fetch_add(1);
    return TRUE;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask) {
    if (hThread != GetCurrentThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    uint64_t mask = dwThreadAffinityMask;
    uint64_t process;
    {
        // The lock is released at the end of this block because CurrentThreadMask() may take it
        // again.
        std::lock_guard<std::mutex> lock(g_maskLock);
        process = ProcessMaskLocked();
    }
    if (mask == 0 || (mask & ~process) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint64_t previous = CurrentThreadMask();
    if (TheOverride().count != 0) {
        std::lock_guard<std::mutex> lock(g_maskLock);
        t_threadMask = mask;
        // Stamping the current generation keeps this mask in force until the next
        // SetProcessAffinityMask.
        t_threadGeneration = g_generation.load();
        return static_cast<DWORD_PTR>(previous);
    }
    cpu_set_t set = ToSet(mask);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return static_cast<DWORD_PTR>(previous);
}

// Edits the result of a CPUID query in place so that it agrees with the override; without one, or
// for leaves other than 1, the registers stay as they are.
void WINAPI W32CpuidAdjust(int registers[4], int leaf, int /*subleaf*/) {
    DWORD n = TheOverride().count;
    if (n == 0) return;
    if (leaf == 1) {
        registers[3] &= ~(1 << 28);                                                  // no HTT
        // Only bits 16 to 23 are replaced: with 4 processors 0x00100800 becomes 0x00040800.
        registers[1] = (registers[1] & ~0x00FF0000) | static_cast<int>((n & 0xFF) << 16);  // logical count
    }
}

}  // extern "C"
