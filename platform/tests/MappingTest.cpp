/*
 * Checks memory mappings that no file of the caller's backs: their size in pages, the access a
 * handle allows, how long a name lives, the error codes of calls that fail, and sharing between
 * two processes. VirtualQuery, through RegionSize, tells how large a view really is. In the last
 * test the parent writes its text before it starts the child map_reply, and reads the answer only
 * once it has the child's exit code, so the two never use the view at once and need no lock.
 */
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <unistd.h>

using w32test::UniqueName;
using w32test::Wide;

namespace {

// Asked of the system at run time, since views are sized and queried in whole pages.
const SIZE_T kPage = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));

// Counts from the page that holds p to the end of its region. A failed query gives 0, which equals
// no page count expected here.
SIZE_T RegionSize(const void* p) {
    MEMORY_BASIC_INFORMATION mbi{};
    return VirtualQuery(p, &mbi, sizeof mbi) ? mbi.RegionSize : 0;
}

}  // namespace

// Opens the mapping by name, checks the parent's text and answers at offset 100.
TEST_CHILD(map_reply) {
    // Each step that fails has its own exit code, 1 to 4, so the parent's failed comparison tells
    // where the child stopped.
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(args.at(0)).c_str());
    if (!h) return 1;
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!view) return 2;
    // A length of 0 maps the whole object: the parent's 4096 bytes, which fill one page of that
    // size.
    if (RegionSize(view) != kPage) return 3;
    if (std::strcmp(view, args.at(1).c_str()) != 0) return 4;
    // The parent's text takes 16 bytes with its terminator, so an answer at offset 100 leaves it
    // whole.
    std::strcpy(view + 100, "from the child");
    UnmapViewOfFile(view);
    CloseHandle(h);
    return 0;
}

TEST(Mapping, NamedMappingIsSharedAndSizedByItsCreator) {
    std::u16string name = Wide(UniqueName("map"));
    // With pages of 4096 bytes, 5000 bytes are one page and 904 bytes more, so the view is rounded
    // up to two.
    HANDLE h1 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, name.c_str());
    ASSERT_NE(h1, nullptr);
    // A successful creation has to clear the last error as well: the handle alone does not tell a
    // new mapping from one that was there.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* v1 = static_cast<char*>(MapViewOfFile(h1, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(RegionSize(v1), 2 * kPage);
    std::strcpy(v1, "hello");

    // The name exists, so this opens the first mapping and ignores the size. Had 100000 bytes been
    // taken, the view would span 25 pages of 4096.
    HANDLE h2 = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, name.c_str());
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* v2 = static_cast<char*>(MapViewOfFile(h2, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(RegionSize(v2), 2 * kPage) << "the first creator fixed the size";
    EXPECT_STREQ(v2, "hello");

    HANDLE h3 = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(h3, nullptr);
    // The handle's own access sets the limit: this one was opened for reading, so a writable view
    // is refused although the mapping itself is read-write.
    EXPECT_EQ(MapViewOfFile(h3, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    auto* v3 = static_cast<const char*>(MapViewOfFile(h3, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(v3, nullptr);
    // v3 was mapped before this write, so it can show the new text only if the views share memory
    // and hold no copies.
    std::strcpy(v2, "changed");
    EXPECT_STREQ(v3, "changed");

    MEMORY_BASIC_INFORMATION mbi{};
    // An address one byte into the second page is rounded down to that page. The region runs from
    // there to the view's end, 2 - 1 = 1 page, while the allocation base stays the start of the
    // view.
    ASSERT_EQ(VirtualQuery(v3 + kPage + 1, &mbi, sizeof mbi), sizeof mbi);
    EXPECT_EQ(mbi.BaseAddress, v3 + kPage);
    EXPECT_EQ(mbi.AllocationBase, v3);
    EXPECT_EQ(mbi.RegionSize, kPage);
    EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_COMMIT));

    for (const void* v : {static_cast<const void*>(v1), static_cast<const void*>(v2), static_cast<const void*>(v3)})
        EXPECT_TRUE(UnmapViewOfFile(v));
    for (HANDLE h : {h1, h2, h3}) CloseHandle(h);
}

// A view counts as a user of the mapping just as a handle does; the name goes with the last of
// them.
TEST(Mapping, ViewKeepsTheMappingAfterItsHandlesClose) {
    std::u16string name = Wide(UniqueName("kept"));
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "still here");
    // From here until the next open, the view alone keeps the name and the contents.
    CloseHandle(h);
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    auto* other = static_cast<const char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    EXPECT_STREQ(other, "still here");
    UnmapViewOfFile(other);
    UnmapViewOfFile(view);
    CloseHandle(again);
    // Both views and both handles are gone by now, so the name must be unknown again.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Mapping, Failures) {
    std::u16string eventName = Wide(UniqueName("not-a-mapping"));
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
    // Exactly 100 bytes, so that a view of 101 is the smallest one that reaches beyond the end.
    HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    ASSERT_NE(small, nullptr);
    int local = 0;

    struct Case {
        const char* what;
        std::function<bool()> fails;
        DWORD error;
    } cases[] = {
        {"no size", [&] { return !CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"null file", [&] { return !CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 10, nullptr); },
         ERROR_INVALID_HANDLE},
        {"execute protection",
         [&] { return !CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 10, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"name of an event",
         [&] { return !CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, eventName.c_str()); },
         ERROR_INVALID_HANDLE},
        {"open missing", [&] { return !OpenFileMappingW(FILE_MAP_READ, FALSE, Wide(UniqueName("none")).c_str()); },
         ERROR_FILE_NOT_FOUND},
        {"view beyond the end", [&] { return !MapViewOfFile(small, FILE_MAP_READ, 0, 0, 101); },
         ERROR_INVALID_PARAMETER},
        {"unaligned offset", [&] { return !MapViewOfFile(small, FILE_MAP_READ, 0, 1, 10); }, ERROR_MAPPED_ALIGNMENT},
        {"view of an event", [&] { return !MapViewOfFile(ev, FILE_MAP_READ, 0, 0, 0); }, ERROR_INVALID_HANDLE},
        {"unmap what is no view", [&] { return !UnmapViewOfFile(&local); }, ERROR_INVALID_ADDRESS},
        {"query what is no view",
         [&] {
             MEMORY_BASIC_INFORMATION mbi{};
             return VirtualQuery(&local, &mbi, sizeof mbi) == 0;
         },
         ERROR_INVALID_PARAMETER},
    };
    // The lambdas hold references to ev, small and local, so they must run before the handles are
    // closed. The error is read straight after each call, before another call can change it.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    CloseHandle(small);
    CloseHandle(ev);
}

TEST(MappingAcrossProcesses, WrittenByOneProcessReadByTheOther) {
    std::string name = UniqueName("shared");
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, Wide(name).c_str());
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "from the parent");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(TestSupport::StartChild("map_reply", {name, "from the parent"}, &pi));
    // The exit code is there only after the child has ended, so its answer is complete when the
    // next line reads it.
    EXPECT_EQ(TestSupport::EndChild(pi), 0u);
    EXPECT_STREQ(view + 100, "from the child");
    UnmapViewOfFile(view);
    CloseHandle(h);
}
