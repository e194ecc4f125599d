// File mappings over the page file: a shared segment whose first page holds the object's state
// and whose following pages hold the data (shm.h).
#include "memoryapi.h"

#include <dlfcn.h>
#include <link.h>

#include "shm.h"
#include "view_guard.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace {

using namespace w32::kern;

// What a mapping handle stands for. It owns one reference to the segment and gives it back when
// destroyed; a view takes a reference of its own, so it stays usable after the handle is closed.
class MappingObject : public w32::Object {
public:
    MappingObject(Segment* seg, DWORD access) : seg_(seg), access_(access) {}
    ~MappingObject() override { ReleaseSegment(seg_); }
    Segment* segment() const { return seg_; }
    DWORD access() const { return access_; }

private:
    Segment* seg_;
    DWORD access_;
};

// One mapped view, holding its own segment reference until UnmapViewOfFile releases it.
struct View {
    Segment* seg;
    size_t length;  // whole pages
    DWORD protect;
};

// Guards the table of views, which is keyed by each view's base address.
std::mutex g_viewLock;
// Allocated once and never freed, so that code running during process exit can still use the
// table.
std::map<uintptr_t, View>& Views() {
    static auto* views = new std::map<uintptr_t, View>;
    return *views;
}

bool CanWrite(DWORD access) { return (access & FILE_MAP_WRITE) != 0; }
// Write access implies read access, matching the PROT_READ | PROT_WRITE that a writable view is
// mapped with.
bool CanRead(DWORD access) { return (access & (FILE_MAP_READ | FILE_MAP_WRITE)) != 0; }

}  // namespace

namespace {

// The loaded segment of a module that holds an address.
struct SegmentSearch {
    uintptr_t address;
    uintptr_t base;  // the module's load base: its handle
    uintptr_t start;
    uintptr_t end;
    uint32_t flags;
    bool found;
};

// Called for one loaded module after another; returning 1 stops the walk at the segment that holds
// the address, 0 goes on to the next module.
int FindSegment(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<SegmentSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        // Program headers hold addresses relative to the module's load base.
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (search->address < start || search->address >= start + ph.p_memsz) continue;
        search->start = start;
        search->end = start + ph.p_memsz;
        search->flags = ph.p_flags;
        search->found = true;
        return 1;
    }
    return 0;
}

// Answers for addresses inside loaded modules: dladdr names the module's base, and the walk over
// program headers finds the segment's bounds and flags.
bool QueryModuleAddress(uintptr_t addr, PMEMORY_BASIC_INFORMATION info) {
    Dl_info where{};
    if (!::dladdr(reinterpret_cast<void*>(addr), &where) || !where.dli_fbase) return false;
    SegmentSearch search{addr, reinterpret_cast<uintptr_t>(where.dli_fbase), 0, 0, 0, false};
    ::dl_iterate_phdr(FindSegment, &search);
    if (!search.found) return false;
    const uintptr_t page = addr / PageSize() * PageSize();
    // With 4096-byte pages, address 0x3010 in a segment ending at 0x5234 gives page 0x3000, end
    // 0x6000 and a region of 0x3000 bytes.
    const uintptr_t end = (search.end + PageSize() - 1) / PageSize() * PageSize();
    // Taken from the segment's flags in the program header, so a protection changed later with
    // mprotect does not show here.
    DWORD protect = (search.flags & PF_W) ? ((search.flags & PF_X) ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE)
                                          : ((search.flags & PF_X) ? PAGE_EXECUTE_READ : PAGE_READONLY);
    *info = MEMORY_BASIC_INFORMATION{};
    info->BaseAddress = reinterpret_cast<PVOID>(page);
    info->AllocationBase = where.dli_fbase;
    info->AllocationProtect = protect;
    info->RegionSize = end - page;
    info->State = MEM_COMMIT;
    info->Protect = protect;
    info->Type = MEM_IMAGE;
    return true;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    if (hFile != INVALID_HANDLE_VALUE) {
        // Mappings of open files are not needed by the system.
        ::SetLastError(hFile ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DWORD protect = flProtect & ~SEC_COMMIT;
    // The two halves form one 64-bit size: high 1 and low 0 mean 4 GiB. Zero is refused below, as
    // there is no file to take a size from.
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || size == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An existing object is still a success: the caller gets a valid handle and learns of it only
    // from the last error, ERROR_ALREADY_EXISTS.
    bool existed = false;
    Segment* seg = CreateSegment(Kind::Mapping, lpName, size, nullptr, &existed);
    if (!seg) return nullptr;
    DWORD access = protect == PAGE_READWRITE ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
    HANDLE h = w32::NewHandle(std::make_shared<MappingObject>(seg, access));
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    Segment* seg = OpenSegment(Kind::Mapping, lpName);
    if (!seg) return nullptr;
    // The requested access is kept with the handle, and MapViewOfFile checks each view against it.
    return w32::NewHandle(std::make_shared<MappingObject>(seg, dwDesiredAccess));
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    auto obj = w32::LookupHandleAs<MappingObject>(hFileMappingObject);
    if (!obj) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool write = CanWrite(dwDesiredAccess);
    if (!CanRead(dwDesiredAccess)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A writable view needs a handle with write access; a read-only view is content with either.
    if (write ? !CanWrite(obj->access()) : !CanRead(obj->access())) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Segment* seg = obj->segment();
    // The size the page records, once the file was seen to hold it: the page may be written by
    // another user.
    uint64_t size = 0;
    if (!MappingSize(seg, &size)) return nullptr;
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % PageSize() != 0) {
        ::SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // Zero bytes asks for everything from the offset on. With size 10000 and offset 4096 that is
    // 5904 bytes, which 4096-byte pages round up to a length of 8192.
    uint64_t bytes = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : (offset < size ? size - offset : 0);
    // The offset is tested first so that size - offset cannot wrap, and comparing with that
    // difference avoids the overflow that offset + bytes could have.
    if (offset >= size || bytes > size - offset) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t length = (bytes + PageSize() - 1) / PageSize() * PageSize();
    int prot = write ? PROT_READ | PROT_WRITE : PROT_READ;
    // Data starts after the state page, so offset 0 of the mapping is at PageSize() in the file.
    void* base = ::mmap(nullptr, length, prot, MAP_SHARED, seg->fd, static_cast<off_t>(PageSize() + offset));
    if (base == MAP_FAILED) {
        w32::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // The file may be shrunk from now on: the view is guarded before anyone reads it.
    GuardRegion(base, length, prot);
    // The view's own reference, taken while obj still holds the segment.
    AcquireSegment(seg);
    std::lock_guard<std::mutex> guard(g_viewLock);
    Views()[reinterpret_cast<uintptr_t>(base)] = View{seg, length, write ? PAGE_READWRITE : PAGE_READONLY};
    return base;
}

// Takes only the exact base that MapViewOfFile returned; an address further inside a view is not
// found.
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    View view{};
    {
        std::lock_guard<std::mutex> guard(g_viewLock);
        auto it = Views().find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == Views().end()) {
            ::SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // Copied and erased under the lock, so of two threads unmapping the same base only one
        // goes on. It must also precede munmap: once the range is free, a new view may get the
        // same base, and its entry would be the one erased.
        view = it->second;
        Views().erase(it);
    }
    // Unguarded while the range is still this view's; after munmap the same addresses may belong
    // to something else.
    UnguardRegion(lpBaseAddress);
    ::munmap(const_cast<void*>(lpBaseAddress), view.length);
    ReleaseSegment(view.seg);
    return TRUE;
}

BOOL WINAPI W32ViewLostMemory(LPCVOID lpAddress) { return RegionDamaged(lpAddress) ? TRUE : FALSE; }

SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uintptr_t addr = reinterpret_cast<uintptr_t>(lpAddress);
    // Held to the end, since the iterator is read below and UnmapViewOfFile could otherwise erase
    // its entry.
    std::lock_guard<std::mutex> guard(g_viewLock);
    // Finds the first view that begins beyond the address, so only the one before it can hold the
    // address. For a view at 0x10000 of length 0x2000, 0x11010 is inside, while 0x12000 is past
    // its end and is looked up among the modules.
    auto it = Views().upper_bound(addr);
    if (it == Views().begin() || addr >= std::prev(it)->first + std::prev(it)->second.length) {
        if (QueryModuleAddress(addr, lpBuffer)) return sizeof(MEMORY_BASIC_INFORMATION);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    --it;
    uintptr_t page = addr / PageSize() * PageSize();
    *lpBuffer = MEMORY_BASIC_INFORMATION{};
    lpBuffer->BaseAddress = reinterpret_cast<PVOID>(page);
    lpBuffer->AllocationBase = reinterpret_cast<PVOID>(it->first);
    lpBuffer->AllocationProtect = it->second.protect;
    // Counts from the queried page to the view's end, not from its base: 0x11010 in that view
    // gives 0x12000 - 0x11000 = 0x1000.
    lpBuffer->RegionSize = it->first + it->second.length - page;
    lpBuffer->State = MEM_COMMIT;
    lpBuffer->Protect = it->second.protect;
    lpBuffer->Type = MEM_MAPPED;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // extern "C"
