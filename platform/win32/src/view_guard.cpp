#include "view_guard.h"

#include "fault_chain.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace w32::kern {

namespace {

// The signal handler reads this table, so it is a fixed array of atomics: no allocation and no
// lock on the handler's side. A slot is free while its base is 0.
struct Region {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> length{0};
    std::atomic<int> prot{0};
    std::atomic<uint32_t> damaged{0};
};

constexpr size_t kSlots = 8192;
Region g_regions[kSlots];
std::atomic<size_t> g_used{0};  // slots below this index may be in use
std::mutex g_registerLock;      // registering and forgetting, never the handler

struct sigaction g_previous;
std::once_flag g_installed;

size_t Page() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

Region* Find(uintptr_t address) {
    const size_t used = g_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; ++i) {
        const uintptr_t base = g_regions[i].base.load(std::memory_order_acquire);
        if (base != 0 && address >= base && address - base < g_regions[i].length.load(std::memory_order_acquire))
            return &g_regions[i];
    }
    return nullptr;
}

void OnBusError(int sig, siginfo_t* info, void* uc) {
    const int saved = errno;
    if (!RepairBusFault(info)) PassOnFault(g_previous, sig, info, uc);
    errno = saved;
}

void Install() { InstallFaultHandler(SIGBUS, OnBusError, SA_NODEFER, &g_previous); }

}  // namespace

bool RepairBusFault(const siginfo_t* info) {
    if (info->si_signo != SIGBUS || info->si_code == BUS_ADRALN || info->si_code <= 0) return false;
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    Region* region = Find(address);
    if (!region) return false;
    const uintptr_t base = region->base.load(std::memory_order_acquire);
    const size_t length = region->length.load(std::memory_order_acquire);
    const uintptr_t from = address / Page() * Page();
    if (base == 0 || from < base || from >= base + length) return false;
    // The file no longer reaches this page: what follows it is gone too.
    void* zeros = ::mmap(reinterpret_cast<void*>(from), base + length - from, region->prot.load(),
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) return false;
    region->damaged.store(1, std::memory_order_release);
    return true;
}

bool GuardRegion(void* base, size_t length, int prot) {
    std::call_once(g_installed, Install);
    std::lock_guard<std::mutex> guard(g_registerLock);
    const size_t used = g_used.load(std::memory_order_relaxed);
    size_t slot = used;
    for (size_t i = 0; i < used; ++i)
        if (g_regions[i].base.load(std::memory_order_relaxed) == 0) {
            slot = i;
            break;
        }
    if (slot == kSlots) return false;
    Region& r = g_regions[slot];
    r.length.store(length, std::memory_order_relaxed);
    r.prot.store(prot, std::memory_order_relaxed);
    r.damaged.store(0, std::memory_order_relaxed);
    r.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    if (slot == used) g_used.store(used + 1, std::memory_order_release);
    return true;
}

void UnguardRegion(const void* base) {
    std::lock_guard<std::mutex> guard(g_registerLock);
    const size_t used = g_used.load(std::memory_order_relaxed);
    for (size_t i = 0; i < used; ++i)
        if (g_regions[i].base.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(base)) {
            g_regions[i].base.store(0, std::memory_order_release);
            return;
        }
}

bool RegionDamaged(const void* address) {
    const Region* region = Find(reinterpret_cast<uintptr_t>(address));
    return region && region->damaged.load(std::memory_order_acquire) != 0;
}

}  // namespace w32::kern
