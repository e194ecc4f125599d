// User physical pages (address windowing): the pages are pages of one memory file of the
// process, mapped by offset into windows that VirtualAlloc reserves.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "file_overlapped.h"
#include "internal.h"
#include "memoryapi.h"
#include "privilege.h"
#include "process.h"
#include "processthreadsapi.h"

namespace {

// An all-ones number can never be below allocated_.size(), so Allocated refuses it when a caller
// passes it as a page.
constexpr ULONG_PTR kNoPage = ~static_cast<ULONG_PTR>(0);

size_t PageSize() {
    // Worked out once, on the first call; sysconf reports failure as -1, which falls back to 4096.
    static const size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

// A reserved window: what page each of its slots shows.
struct Window {
    // Slot i covers base + i * PageSize(), where the base is the window's key in windows_. The
    // slot count is also the length that Release unmaps.
    std::vector<ULONG_PTR> slots;
};

// The process's pages: the file, which pages of it are handed out and where each is mapped.
class PageStore {
public:
    static PageStore& Instance() {
        static PageStore* store = new PageStore;  // windows outlive static destruction
        return *store;
    }

    // The methods do not take it themselves: each exported function that uses the store holds it
    // from Own() until its work on the store is done.
    std::mutex lock;

    // With `lock` held: a process made by fork starts with no pages and no windows of its own.
    void Own() {
        // owner_ starts at 0, which getpid never returns, so the first call in a process also runs
        // the reset. Closing the inherited descriptor leaves the parent's own descriptor and pages
        // alone.
        if (owner_ == ::getpid()) return;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        next_ = 0;
        allocated_.clear();
        free_.clear();
        held_ = 0;
        mappedAt_.clear();
        windows_.clear();
        owner_ = ::getpid();
    }

    // Up to `wanted` pages into `pages`; the number given.
    size_t Allocate(size_t wanted, ULONG_PTR* pages) {
        const size_t budget = w32::LockableMemory() / PageSize();
        // The comparison keeps the unsigned subtraction from wrapping once the budget is used up.
        // With a budget of 10 pages, 8 held and 5 wanted, 2 are granted.
        size_t granted = std::min(wanted, budget > held_ ? budget - held_ : 0);
        const size_t reused = std::min(granted, free_.size());
        // Given-back pages are used first, and the file grows only for the rest. If it cannot
        // grow, the grant shrinks to the reusable pages, so the loop below never reaches next_++
        // for a page the file lacks.
        if (granted > reused && !Grow(granted - reused)) granted = reused;
        for (size_t i = 0; i < granted; ++i) {
            ULONG_PTR page;
            if (!free_.empty()) {
                page = free_.back();
                free_.pop_back();
            } else {
                page = next_++;
            }
            allocated_[page] = 1;
            pages[i] = page;
        }
        held_ += granted;
        return granted;
    }

    bool Allocated(ULONG_PTR page) const { return page < allocated_.size() && allocated_[page]; }

    // The window that holds [address, address + count pages), or null.
    Window* WindowOf(uintptr_t address, size_t count, size_t* first) {
        // upper_bound finds the first base above the address, so the entry before it is the only
        // window that can hold it. With 4096-byte pages and bases 0x10000 and 0x20000, address
        // 0x12000 steps back to 0x10000 and gives slot 2.
        auto it = windows_.upper_bound(address);
        if (it == windows_.begin()) return nullptr;
        --it;
        const size_t page = PageSize();
        if ((address - it->first) % page != 0) return nullptr;
        const size_t slot = (address - it->first) / page;
        if (slot + count > it->second.slots.size()) return nullptr;
        *first = slot;
        return &it->second;
    }

    // Shows `count` pages from `pages` (null: none) in the window's slots from `first`.
    bool Map(uintptr_t base, Window& window, size_t first, size_t count, const ULONG_PTR* pages) {
        const size_t size = PageSize();
        // All old records are cleared before any new one is written. If slots showing 5, 6 were
        // changed to 6, 5 in a single pass, clearing the second slot's old page 6 would wipe the
        // address just recorded for it.
        for (size_t i = 0; i < count; ++i) {
            const ULONG_PTR old = window.slots[first + i];
            if (old != kNoPage) mappedAt_[old] = 0;
            window.slots[first + i] = kNoPage;
        }
        const uintptr_t start = base + first * size;
        if (!pages) return Blank(start, count);
        // Runs of consecutive pages are one mapping each.
        for (size_t i = 0; i < count;) {
            // Pages 7, 8, 9, 3 make two mappings: a run of three at file page 7, then a run of one
            // at file page 3.
            size_t run = 1;
            while (i + run < count && pages[i + run] == pages[i] + run) ++run;
            void* at = reinterpret_cast<void*>(start + i * size);
            // MAP_FIXED replaces whatever the slots showed. MAP_SHARED sends writes to the memory
            // file, so a page keeps its contents when it is later shown at another address.
            if (::mmap(at, run * size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                       static_cast<off_t>(pages[i] * size)) == MAP_FAILED) {
                w32::SetLastErrorFromErrno(errno);
                // The slots from i on are already marked empty, so blanking them makes the address
                // space agree with the records. Runs mapped before the failure stay shown and
                // recorded.
                Blank(start + i * size, count - i);
                return false;
            }
            for (size_t k = 0; k < run; ++k) {
                window.slots[first + i + k] = pages[i + k];
                mappedAt_[pages[i + k]] = start + (i + k) * size;
            }
            i += run;
        }
        return true;
    }

    // A page may be shown in [start, end) when it is allocated and not shown outside that range,
    // whose slots all change.
    bool MayShow(ULONG_PTR page, uintptr_t start, uintptr_t end) const {
        if (!Allocated(page)) return false;
        // A page has no entry until it is first shown, and an entry of 0 after it is taken out of
        // a window; both count as not shown.
        auto it = mappedAt_.find(page);
        return it == mappedAt_.end() || it->second == 0 || (it->second >= start && it->second < end);
    }

    // The page must be allocated, which FreeUserPhysicalPages checks first; otherwise its number
    // would enter free_ twice and held_ would be counted down wrongly.
    void Free(ULONG_PTR page) {
        auto it = mappedAt_.find(page);
        if (it != mappedAt_.end() && it->second != 0) {
            // A non-zero address always lies in a live window, because Release zeroes the entries
            // of the window it drops; that is why stepping back from upper_bound needs no check
            // here. The slot is blanked before the page's memory is given up.
            auto w = std::prev(windows_.upper_bound(it->second));
            Map(w->first, w->second, (it->second - w->first) / PageSize(), 1, nullptr);
        }
        mappedAt_.erase(page);
        // The memory goes back to the system; the page reads zero when it is handed out again.
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(page * PageSize()),
                    static_cast<off_t>(PageSize()));
        allocated_[page] = 0;
        // The file never shrinks: the number is kept for reuse, and Allocate takes the last one
        // given back first.
        free_.push_back(page);
        --held_;
    }

    void* Reserve(void* address, size_t pages) {
        const size_t size = pages * PageSize();
        // PROT_NONE with MAP_NORESERVE claims only address space; memory comes with the pages
        // mapped in later.
        int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        // With this flag an address range already in use fails with EEXIST, where plain MAP_FIXED
        // would silently replace the mapping there.
        if (address) flags |= MAP_FIXED_NOREPLACE;
        void* base = ::mmap(address, size, PROT_NONE, flags, -1, 0);
        if (base == MAP_FAILED) {
            SetLastError(errno == EEXIST ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may
        // place the mapping elsewhere, so the result is compared with the request.
        if (address && base != address) {
            ::munmap(base, size);
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        windows_[reinterpret_cast<uintptr_t>(base)].slots.assign(pages, kNoPage);
        return base;
    }

    bool Release(uintptr_t base) {
        // Only the exact base of a window matches; an address inside one is refused.
        auto it = windows_.find(base);
        if (it == windows_.end()) return false;
        // The pages themselves stay allocated with their contents. They are only marked as not
        // shown, so they can be mapped into another window.
        for (ULONG_PTR page : it->second.slots)
            if (page != kNoPage) mappedAt_[page] = 0;
        ::munmap(reinterpret_cast<void*>(base), it->second.slots.size() * PageSize());
        windows_.erase(it);
        return true;
    }

private:
    PageStore() = default;

    // Lengthens the file by `count` fresh pages.
    bool Grow(size_t count) {
        // The file is created at the first growth, so a process that never allocates pages has no
        // descriptor for it.
        if (fd_ < 0) fd_ = ::memfd_create("w32-physical-pages", MFD_CLOEXEC);
        if (fd_ < 0) return false;
        // next_ is left alone here; Allocate advances it as it hands the new numbers out. The
        // added range reads as zeros.
        if (::ftruncate(fd_, static_cast<off_t>((next_ + count) * PageSize())) != 0) return false;
        allocated_.resize(next_ + count, 0);
        return true;
    }

    // Slots with no page: no access, no memory.
    static bool Blank(uintptr_t start, size_t count) {
        // mmap refuses a length of 0, while mapping or clearing no pages counts as success.
        if (count == 0) return true;
        // Mapping over the range, and not unmapping it, keeps the addresses reserved, so no other
        // mapping can land inside the window.
        if (::mmap(reinterpret_cast<void*>(start), count * PageSize(), PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
            w32::SetLastErrorFromErrno(errno);
            return false;
        }
        return true;
    }

    pid_t owner_ = 0;
    int fd_ = -1;
    ULONG_PTR next_ = 0;                    // pages the file holds
    std::vector<uint8_t> allocated_;        // by page number
    std::vector<ULONG_PTR> free_;           // given back, to be handed out again
    size_t held_ = 0;                       // pages handed out
    std::map<ULONG_PTR, uintptr_t> mappedAt_;  // page -> address, 0 when not shown
    std::map<uintptr_t, Window> windows_;   // by base address
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Only the calling process has pages here.
bool ThisProcess(HANDLE process) {
    // The pseudo handle is compared directly; a real handle is resolved to its process id, so one
    // opened on the caller itself is accepted too.
    if (process == GetCurrentProcess()) return true;
    pid_t pid = 0;
    return w32::kern::LiveProcessId(process, ~DWORD{0}, &pid) && pid == ::getpid();
}

}  // namespace

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    if (flAllocationType & MEM_COMMIT) return w32::CommitMemory(lpAddress, dwSize, flAllocationType, flProtect);
    if (flAllocationType != (MEM_RESERVE | MEM_PHYSICAL) || flProtect != PAGE_READWRITE || dwSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t page = PageSize();
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(lpAddress);
    void* start = reinterpret_cast<void*>(wanted - wanted % page);
    // The start is rounded down and the end up to whole pages. With 4096-byte pages, address
    // 0x10800 and size 0x1000 start at 0x10000 and take (0x800 + 0x1000 + 0xFFF) / 0x1000 = 2
    // pages.
    const size_t pages = (wanted - reinterpret_cast<uintptr_t>(start) + dwSize + page - 1) / page;
    PageStore& store = PageStore::Instance();
    std::lock_guard<std::mutex> guard(store.lock);
    store.Own();
    return store.Reserve(start, pages);
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    // Committed regions are tried first, so what goes on to the store is an address that must be a
    // window's base.
    if (w32::IsCommittedRegion(lpAddress)) return w32::ReleaseCommittedRegion(lpAddress, dwSize, dwFreeType);
    if (dwFreeType != MEM_RELEASE || dwSize != 0) return Fail(ERROR_INVALID_PARAMETER);
    PageStore& store = PageStore::Instance();
    std::lock_guard<std::mutex> guard(store.lock);
    store.Own();
    if (!store.Release(reinterpret_cast<uintptr_t>(lpAddress))) return Fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

BOOL WINAPI AllocateUserPhysicalPages(HANDLE hProcess, PULONG_PTR NumberOfPages, PULONG_PTR PageArray) {
    if (!NumberOfPages || (!PageArray && *NumberOfPages)) return Fail(ERROR_INVALID_PARAMETER);
    if (!ThisProcess(hProcess)) return Fail(ERROR_NOT_SUPPORTED);
    if (!w32::LockMemoryEnabled()) return Fail(ERROR_PRIVILEGE_NOT_HELD);
    PageStore& store = PageStore::Instance();
    std::lock_guard<std::mutex> guard(store.lock);
    store.Own();
    *NumberOfPages = store.Allocate(*NumberOfPages, PageArray);
    // Success does not mean the full number was given: the caller has to read *NumberOfPages,
    // which may be lower or even 0.
    return TRUE;
}

BOOL WINAPI MapUserPhysicalPages(PVOID VirtualAddress, ULONG_PTR NumberOfPages, PULONG_PTR PageArray) {
    PageStore& store = PageStore::Instance();
    std::lock_guard<std::mutex> guard(store.lock);
    store.Own();
    const uintptr_t address = reinterpret_cast<uintptr_t>(VirtualAddress);
    size_t first = 0;
    Window* window = store.WindowOf(address, NumberOfPages, &first);
    if (!window) return Fail(ERROR_INVALID_PARAMETER);
    if (PageArray) {
        // mappedAt_ holds one address per page, so a page may appear only once. Pages 4, 7, 4 sort
        // to 4, 4, 7 and the equal neighbours are refused. All checks come before Map, so a
        // refused call changes nothing.
        std::vector<ULONG_PTR> sorted(PageArray, PageArray + NumberOfPages);
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return Fail(ERROR_INVALID_PARAMETER);
        const uintptr_t end = address + NumberOfPages * PageSize();
        for (ULONG_PTR i = 0; i < NumberOfPages; ++i)
            if (!store.MayShow(PageArray[i], address, end)) return Fail(ERROR_INVALID_PARAMETER);
    }
    return store.Map(address - first * PageSize(), *window, first, NumberOfPages, PageArray) ? TRUE : FALSE;
}

BOOL WINAPI FreeUserPhysicalPages(HANDLE hProcess, PULONG_PTR NumberOfPages, PULONG_PTR PageArray) {
    if (!NumberOfPages || (!PageArray && *NumberOfPages)) return Fail(ERROR_INVALID_PARAMETER);
    if (!ThisProcess(hProcess)) return Fail(ERROR_NOT_SUPPORTED);
    PageStore& store = PageStore::Instance();
    std::lock_guard<std::mutex> guard(store.lock);
    store.Own();
    for (ULONG_PTR i = 0; i < *NumberOfPages; ++i) {
        // Pages before the bad entry stay freed and the count tells how many: for 3, 99, 4 with 99
        // not allocated, page 3 is freed, the count becomes 1 and page 4 is kept. A number listed
        // twice fails at its second place.
        if (!store.Allocated(PageArray[i])) {
            *NumberOfPages = i;
            return Fail(ERROR_INVALID_PARAMETER);
        }
        store.Free(PageArray[i]);
    }
    return TRUE;
}

// Accepts any sizes and changes nothing; the limit that Allocate applies comes from
// LockableMemory.
BOOL WINAPI SetProcessWorkingSetSize(HANDLE, SIZE_T, SIZE_T) { return TRUE; }

}  // extern "C"
