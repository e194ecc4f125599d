// Named objects made where the shared-memory folder has no room left for their pages. Each case
// runs again in a mount namespace of its own, on a /dev/shm of 1 MiB that it fills
// (tests/support/SmallShm.h); the machine's own /dev/shm is never filled.
#include "KernelTestUtil.h"
#include "tests/support/SmallShm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <unistd.h>

using w32test::ShmFileOf;
using w32test::UniqueName;
using w32test::Wide;

namespace {

constexpr size_t kShmBytes = 1u << 20;
const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// The filling file of the run, removed with the case.
class Filled {
public:
    Filled() : path_("/dev/shm/" + UniqueName("fill")) { full_ = TestSupport::FillSmallShm(path_); }
    ~Filled() { ::unlink(path_.c_str()); }
    bool Full() const { return full_; }
    // Gives back `pages` pages of the filling.
    bool Free(size_t pages) { return TestSupport::GiveBackPages(path_, pages); }

private:
    std::string path_;
    bool full_ = false;
};

struct Kind {
    const char* what;
    std::function<HANDLE(const std::u16string&)> make;
    std::function<HANDLE(const std::u16string&)> open;  // null: none to open it with
};

const Kind kKinds[] = {
    {"event", [](const std::u16string& n) { return CreateEventW(nullptr, TRUE, FALSE, n.c_str()); },
     [](const std::u16string& n) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, n.c_str()); }},
    {"mutex", [](const std::u16string& n) { return CreateMutexW(nullptr, FALSE, n.c_str()); },
     [](const std::u16string& n) { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, n.c_str()); }},
    {"semaphore", [](const std::u16string& n) { return CreateSemaphoreW(nullptr, 1, 4, n.c_str()); },
     [](const std::u16string& n) { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, n.c_str()); }},
    {"waitable timer", [](const std::u16string& n) { return CreateWaitableTimerW(nullptr, TRUE, n.c_str()); }, nullptr},
    {"mapping of 64 KiB",
     [](const std::u16string& n) {
         return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64u << 10, n.c_str());
     },
     [](const std::u16string& n) { return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, n.c_str()); }},
};

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// With no page left, no kind of named object is made: the creation fails at once with
// ERROR_DISK_FULL and leaves no name behind, rather than handing out an object whose pages reach
// nobody. Nor is a window: the window table, which lives beside the objects, is not made either.
TEST(FullSharedMemory, NoObjectIsMadeWithoutRoomForItsPages) {
    if (!TestSupport::InSmallShm()) return TestSupport::RerunOnSmallShm(kShmBytes);
    // The objects' folders are made while there is room: what fails below is only the pages.
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, Wide(UniqueName("Global\\first")).c_str());
    ASSERT_NE(first, nullptr);
    CloseHandle(first);
    Filled filled;
    ASSERT_TRUE(filled.Full());

    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const std::string name = UniqueName("Global\\full");
        SetLastError(ERROR_SUCCESS);
        HANDLE made = kind.make(Wide(name));
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        if (made) CloseHandle(made);
        EXPECT_EQ(ShmFileOf(name), "") << "a half-made object was left";
        if (kind.open) {
            EXPECT_EQ(kind.open(Wide(name)), nullptr) << "a half-made object can be opened";
        }
    }

    WNDCLASSW cls{};
    cls.lpfnWndProc = PlainProc;
    cls.lpszClassName = u"W32FullShmWindow";
    ASSERT_NE(RegisterClassW(&cls), 0);
    SetLastError(ERROR_SUCCESS);
    HWND window =
        CreateWindowExW(0, cls.lpszClassName, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    if (window) DestroyWindow(window);
}

// With a few pages left, what fits is made and what does not is refused; what was made keeps its
// pages, so that a write through one view is read through another.
TEST(FullSharedMemory, WhatFitsIsMadeAndShared) {
    if (!TestSupport::InSmallShm()) return TestSupport::RerunOnSmallShm(kShmBytes);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, Wide(UniqueName("Global\\first")).c_str());
    ASSERT_NE(first, nullptr);
    CloseHandle(first);
    Filled filled;
    ASSERT_TRUE(filled.Full());
    // A mapping takes one page for its state and its data's pages: three for 8 KiB.
    ASSERT_TRUE(filled.Free(3));

    const std::u16string large = Wide(UniqueName("Global\\large"));
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64u << 10, large.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));

    const std::u16string name = Wide(UniqueName("Global\\fits"));
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8u << 10, name.c_str());
    ASSERT_NE(mapping, nullptr) << GetLastError();
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "first page");
    std::strcpy(view + kPage, "second page");

    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    auto* seen = static_cast<const char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen, "first page");
    EXPECT_STREQ(seen + kPage, "second page");
    EXPECT_FALSE(W32ViewLostMemory(view));

    // Every page is taken now: the next object fails.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, Wide(UniqueName("Global\\after")).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));

    UnmapViewOfFile(seen);
    UnmapViewOfFile(view);
    CloseHandle(again);
    CloseHandle(mapping);
}
