// The machine-wide window table: one POSIX shared-memory segment per machine root that every
// process of it maps, holding what any process may read of any window (owner, parent, id, class,
// styles, rectangle, caption). What only the owner process keeps (procedure, user data, control
// state) is in win_local.h.
//
// A window handle is a positive 31-bit value: the slot's generation above its index, so that a
// handle of a window that is gone never names the window that reuses the slot. Slots of processes
// that ended are freed by whoever next looks for a free slot, and by IsWindow.
#pragma once

#include "internal.h"
#include "windef.h"

#include "shm.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace w32::win {

inline constexpr uint32_t kSlotBits = 12;
inline constexpr uint32_t kSlotCount = 1u << kSlotBits;  // slot 0 is the desktop
inline constexpr uint32_t kGenerationLimit = 1u << (31 - kSlotBits);
inline constexpr size_t kClassChars = 64;
inline constexpr size_t kTextChars = 256;  // a caption longer than this is cut in the table
inline constexpr uint32_t kDesktopHandle = (1u << kSlotBits) | 0u;
inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

// Window flags in the table.
enum : uint32_t {
    kVisible = 1,     // WS_VISIBLE is also kept in the style
    kDestroying = 2,  // WM_DESTROY has been sent
};

// One window. Positions are those of the window rectangle relative to the parent's client area
// (to the screen for a top-level window); the client area lies `inset*` inside it.
struct SharedWindow {
    uint32_t handle;  // 0 when the slot is free
    uint32_t parent;  // child windows: the parent; 0 for top-level windows
    uint32_t owner;   // top-level windows: the owner window, or 0
    int32_t pid;
    uint32_t tid;
    uint32_t uid;
    uint64_t processStart;  // the owner process's start time, against reuse of its id
    int32_t id;
    uint32_t style;
    uint32_t exStyle;
    uint32_t flags;
    int32_t x, y, cx, cy;
    int32_t insetLeft, insetTop, insetRight, insetBottom;
    int64_t order;  // Z order among siblings: smaller is nearer the top
    char16_t className[kClassChars];
    char16_t text[kTextChars];
};

struct SharedTable {
    uint32_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t slotSize;
    kern::WordLock lock;  // guards everything below
    uint32_t generation;
    uint32_t pad;
    int64_t nextOrder;
    int64_t topOrder;
    SharedWindow slots[kSlotCount];
};

// The table of the machine root, mapped on first use; null when it cannot be made.
SharedTable* Table();

// Holds the table's lock; false when it could not be had within a bound (a holder that keeps it:
// last error ERROR_TIMEOUT; ERROR_INVALID_HANDLE for a lock word written over) or when there is no
// table (ERROR_NOT_ENOUGH_MEMORY). A holder that died is taken over.
class TableLock {
public:
    TableLock();
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    explicit operator bool() const { return table_ != nullptr; }
    SharedTable* operator->() const { return table_; }

private:
    SharedTable* table_;
};

uint32_t HandleValue(HWND h);
HWND ToHwnd(uint32_t handle);

// Lock held: the live slot of that handle, or null (a slot of an ended process is freed here).
SharedWindow* FindSlot(SharedTable* t, uint32_t handle);
// Lock held: a fresh slot for the calling process and thread, or null when the table is full.
SharedWindow* NewSlot(SharedTable* t);
void FreeSlot(SharedWindow* w);

// A copy of a window's shared fields; false when the handle names no window.
bool ReadWindow(HWND h, SharedWindow* out);

// True when the window belongs to this process.
bool IsLocal(const SharedWindow& w);

// Rectangles from the table (lock held): the window and client rectangles in screen coordinates.
RECT ScreenWindowRect(SharedTable* t, const SharedWindow& w);
RECT ScreenClientRect(SharedTable* t, const SharedWindow& w);

// The non-client border that a style gives a window.
RECT FrameInsets(DWORD style, DWORD exStyle);
// The same for a window of a class: a combo box's scroll bar styles are those of the list it
// drops, not of its selection field.
RECT FrameInsetsOf(const char16_t* className, DWORD style, DWORD exStyle);

void CopyText(char16_t* to, size_t capacity, std::u16string_view text);
std::u16string TextOf(const char16_t* stored, size_t capacity);

// Handles of the children of `parent` (0: the top-level windows), top first.
std::vector<uint32_t> ChildrenOf(SharedTable* t, uint32_t parent);

}  // namespace w32::win
