// The machine-wide window table in shared memory.
#include "win_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liveness.h"
#include "object_folder.h"
#include "shm.h"

namespace w32::win {

namespace {

constexpr uint32_t kMagic = 0x57494e54;  // "WINT"
constexpr uint32_t kVersion = 2;
// How long the table's lock is waited for: its holders keep it for a short walk over the slots.
constexpr long kTableLockBoundMs = 5000;

void InitDesktop(SharedWindow* d) {
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->handle = kDesktopHandle;
    d->style = static_cast<uint32_t>(0x10000000L | 0x02000000L);  // WS_VISIBLE | WS_CLIPCHILDREN
    d->flags = kVisible;
    d->cx = kScreenWidth;
    d->cy = kScreenHeight;
    CopyText(d->className, kClassChars, u"#32769");
}

// The table's file stays open with a shared lock for as long as the process runs, as a named
// object's does: the last process to end removes it (RemoveIfLast), and one that was killed
// leaves it to the next process's sweep of the folder (SweepFolder).
int g_tableFd = -1;
int g_tableFolder = -1;

void RemoveIfLast() {
    if (g_tableFd < 0 || g_tableFolder < 0) return;
    kern::FolderLock lock(g_tableFolder, ::geteuid(), ::getegid());
    if (lock.Held() && ::flock(g_tableFd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(g_tableFolder, "windows", 0);
}

SharedTable* Map() {
    // The table is the process's own user's, whoever its threads act as.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const int folder = kern::ObjectFolder(uid, gid);
    if (folder < 0) return nullptr;
    kern::FolderLock lock(folder, uid, gid);
    if (!lock.Held()) return nullptr;
    SharedTable* table = nullptr;
    const int fd = ::openat(folder, "windows", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat sb {};
    if (fd >= 0 && ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == uid && (sb.st_mode & 077) == 0 &&
        sb.st_nlink == 1 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        const bool fresh = static_cast<size_t>(sb.st_size) < sizeof(SharedTable);
        if (!fresh || kern::SizeAndReserve(fd, sizeof(SharedTable))) {
            void* mem = ::mmap(nullptr, sizeof(SharedTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mem != MAP_FAILED) {
                table = static_cast<SharedTable*>(mem);
                if (fresh || table->magic != kMagic || table->version != kVersion || table->slotCount != kSlotCount ||
                    table->slotSize != sizeof(SharedWindow)) {
                    std::memset(static_cast<void*>(table), 0, sizeof(SharedTable));
                    table->slotCount = kSlotCount;
                    table->slotSize = sizeof(SharedWindow);
                    table->version = kVersion;
                    table->generation = 1;
                    InitDesktop(&table->slots[0]);
                    __atomic_store_n(&table->magic, kMagic, __ATOMIC_RELEASE);
                }
            }
        }
    }
    if (table) {
        g_tableFd = fd;
        g_tableFolder = folder;
        std::atexit(RemoveIfLast);
    } else if (fd >= 0) {
        ::close(fd);
    }
    return table;
}

bool Alive(const SharedWindow& w) {
    if (w.pid == 0) return true;  // the desktop
    if (w.pid == kern::CurrentPid()) {
        // A window of a process that had our id before us, unless a start time is unknown.
        const uint64_t own = kern::OwnStart();
        return own == 0 || w.processStart == 0 || w.processStart == own;
    }
    return kern::ProcessAlive(w.pid, w.processStart);
}

}  // namespace

SharedTable* Table() {
    static std::once_flag once;
    static SharedTable* table = nullptr;
    std::call_once(once, [] { table = Map(); });
    return table;
}

TableLock::TableLock() : table_(Table()) {
    if (!table_) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // no room for the table, or no folder for it
    } else if (!kern::LockWord(&table_->lock, kTableLockBoundMs, nullptr, nullptr)) {
        table_ = nullptr;
    }
}

TableLock::~TableLock() {
    if (table_) kern::UnlockWord(&table_->lock);
}

uint32_t HandleValue(HWND h) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v > 0 && v < 0x80000000u ? static_cast<uint32_t>(v) : 0;
}

HWND ToHwnd(uint32_t handle) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }

SharedWindow* FindSlot(SharedTable* t, uint32_t handle) {
    if (!t || handle == 0) return nullptr;
    SharedWindow* w = &t->slots[handle & (kSlotCount - 1)];
    if (w->handle != handle) return nullptr;
    if (!Alive(*w)) {
        FreeSlot(w);
        return nullptr;
    }
    return w;
}

SharedWindow* NewSlot(SharedTable* t) {
    SharedWindow* found = nullptr;
    for (uint32_t pass = 0; pass < 2 && !found; ++pass) {
        for (uint32_t i = 1; i < kSlotCount; ++i) {
            SharedWindow* w = &t->slots[i];
            if (w->handle == 0) {
                found = w;
                break;
            }
        }
        if (!found)  // free what ended processes left behind, then look again
            for (uint32_t i = 1; i < kSlotCount; ++i)
                if (t->slots[i].handle != 0 && !Alive(t->slots[i])) FreeSlot(&t->slots[i]);
    }
    if (!found) return nullptr;
    const uint32_t index = static_cast<uint32_t>(found - t->slots);
    std::memset(static_cast<void*>(found), 0, sizeof *found);
    if (++t->generation >= kGenerationLimit) t->generation = 1;
    found->pid = kern::CurrentPid();
    found->tid = static_cast<uint32_t>(kern::CurrentTid());
    found->uid = ::geteuid();
    found->processStart = kern::OwnStart();
    found->order = ++t->nextOrder;
    // The handle last: a process that dies before it leaves the slot free, and one that dies
    // after leaves a slot of an ended process, which the next look frees.
    __atomic_store_n(&found->handle, (t->generation << kSlotBits) | index, __ATOMIC_RELEASE);
    return found;
}

void FreeSlot(SharedWindow* w) { std::memset(static_cast<void*>(w), 0, sizeof *w); }

bool ReadWindow(HWND h, SharedWindow* out) {
    TableLock t;
    if (!t) return false;
    SharedWindow* w = FindSlot(t.operator->(), HandleValue(h));
    if (!w) return false;
    *out = *w;
    return true;
}

bool IsLocal(const SharedWindow& w) { return w.pid == kern::CurrentPid(); }

RECT ScreenWindowRect(SharedTable* t, const SharedWindow& w) {
    RECT r{w.x, w.y, w.x + w.cx, w.y + w.cy};
    if (w.parent != 0) {
        if (SharedWindow* p = FindSlot(t, w.parent)) {
            const RECT pc = ScreenClientRect(t, *p);
            r.left += pc.left;
            r.right += pc.left;
            r.top += pc.top;
            r.bottom += pc.top;
        }
    }
    return r;
}

RECT ScreenClientRect(SharedTable* t, const SharedWindow& w) {
    RECT r = ScreenWindowRect(t, w);
    r.left += w.insetLeft;
    r.top += w.insetTop;
    r.right = std::max(r.left, r.right - w.insetRight);
    r.bottom = std::max(r.top, r.bottom - w.insetBottom);
    return r;
}

RECT FrameInsets(DWORD style, DWORD exStyle) {
    int edge = 0;
    int caption = 0;
    if ((style & 0x00C00000L) == 0x00C00000L) {  // WS_CAPTION
        edge = 3;
        caption = 20;
    } else if (style & 0x00400000L) {  // WS_DLGFRAME
        edge = 3;
    } else if (style & 0x00800000L) {  // WS_BORDER
        edge = 1;
    }
    if ((style & 0x00040000L) && edge < 4) edge = 4;  // WS_THICKFRAME
    if (exStyle & 0x00000001L) edge = std::max(edge, 3);  // WS_EX_DLGMODALFRAME
    if (exStyle & 0x00000200L) edge += 2;                   // WS_EX_CLIENTEDGE
    if (exStyle & 0x00020000L) edge += 1;                   // WS_EX_STATICEDGE
    RECT r{edge, edge + caption, edge, edge};
    if (style & 0x00200000L) r.right += 17;   // WS_VSCROLL
    if (style & 0x00100000L) r.bottom += 17;  // WS_HSCROLL
    return r;
}

RECT FrameInsetsOf(const char16_t* className, DWORD style, DWORD exStyle) {
    if (className && FoldCase(className) == FoldCase(u"ComboBox")) style &= ~DWORD(0x00300000L);  // WS_VSCROLL, WS_HSCROLL
    return FrameInsets(style, exStyle);
}

void CopyText(char16_t* to, size_t capacity, std::u16string_view text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), to);
    std::fill(to + n, to + capacity, u'\0');
}

std::u16string TextOf(const char16_t* stored, size_t capacity) {
    size_t n = 0;
    while (n < capacity && stored[n]) ++n;
    return std::u16string(stored, n);
}

std::vector<uint32_t> ChildrenOf(SharedTable* t, uint32_t parent) {
    std::vector<std::pair<int64_t, uint32_t>> found;
    for (uint32_t i = 1; i < kSlotCount; ++i) {
        const SharedWindow& w = t->slots[i];
        if (w.handle != 0 && w.parent == (parent == kDesktopHandle ? 0 : parent)) found.emplace_back(w.order, w.handle);
    }
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> out;
    out.reserve(found.size());
    for (const auto& f : found)
        if (FindSlot(t, f.second)) out.push_back(f.second);
    return out;
}

}  // namespace w32::win
