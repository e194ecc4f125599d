// Reads in the background: records filled and events set as reads end, ranges that run past the
// end of the file, cancelling, and a handle closed or a buffer freed while reads into it wait.
// A pipe keeps a read waiting for as long as a test likes, which is what the cancel and close
// cases use; on a regular file a read ends by itself an instant later. A read of a file whose
// bytes are in the page cache may end before ReadFile returns, as on Windows; an unbuffered
// handle (on a file system with direct input) always reads in the background.
#include "NarrowFileFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr DWORD kWait = 10000;

// A byte of the test file at an offset: a pattern no two nearby blocks share.
char PatternAt(uint64_t offset) { return static_cast<char>((offset * 131 + offset / 4096) & 0xFF); }

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = PatternAt(i);
    return text;
}

// One read: its record with a manual-reset event of its own, and a committed buffer.
struct Read {
    explicit Read(DWORD capacity) : size(capacity) {
        record.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        buffer = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~Read() {
        if (buffer) VirtualFree(buffer, 0, MEM_RELEASE);
        CloseHandle(record.hEvent);
    }
    // Issues the read; true when it went to the background, or ended at once with its count given
    // and its record and event telling so.
    bool Issue(HANDLE file, uint64_t offset, DWORD count) {
        record.Offset = static_cast<DWORD>(offset);
        record.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 12345;
        if (ReadFile(file, buffer, count, &n, &record))
            return n == record.InternalHigh && HasOverlappedIoCompleted(&record) && Signalled();
        return GetLastError() == DWORD(ERROR_IO_PENDING);
    }
    bool Signalled(DWORD ms = 0) const { return WaitForSingleObject(record.hEvent, ms) == WAIT_OBJECT_0; }
    // The outcome once the read ended: the error (0 for none) and the count.
    std::pair<DWORD, DWORD> Outcome() {
        DWORD n = 0;
        const DWORD error = GetOverlappedResult(nullptr, &record, &n, TRUE) ? 0 : GetLastError();
        return {error, n};
    }

    OVERLAPPED record{};
    DWORD size;
    char* buffer = nullptr;
};

class Overlapped : public NarrowFileTest {
protected:
    void SetUp() override {
        NarrowFileTest::SetUp();
        content_ = Pattern(kFileSize);
        Put("data.bin", content_);
    }
    void TearDown() override {
        if (writer_ >= 0) ::close(writer_);
        NarrowFileTest::TearDown();
    }

    HANDLE OpenData(DWORD flags) {
        return CreateFileA(P("data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags,
                           nullptr);
    }
    // A pipe read through an overlapped handle; the test writes into its other end.
    HANDLE OpenPipe() {
        const std::string path = Linux("pipe");
        if (::mkfifo(path.c_str(), 0600) != 0) return INVALID_HANDLE_VALUE;
        writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // so that opening for reading does not wait
        return CreateFileA(P("pipe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    void Feed(const std::string& text) const {
        ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    static constexpr size_t kFileSize = 3 * 65536 + 1000;
    std::string content_;
    int writer_ = -1;
};

TEST_F(Overlapped, ReadsInTheBackgroundEndWithTheirBytesOrTheEndOfTheFile) {
    DWORD perCluster = 0, sector = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(P("data.bin").c_str(), &perCluster, &sector, &freeClusters, &clusters));
    ASSERT_GE(sector, 512u);
    ASSERT_EQ(sector & (sector - 1), 0u) << sector;
    ASSERT_LT(sector, 65536u);
    EXPECT_GE(perCluster, 1u);
    EXPECT_GE(clusters, freeClusters);

    // Sector-aligned, as an unbuffered read must be; the last ones reach past the end.
    struct Case {
        uint64_t offset;
        DWORD count;
        DWORD error;
        DWORD expected;
    };
    const Case cases[] = {
        {0, 65536, 0, 65536},
        {65536, 2 * 65536, 0, 2 * 65536},
        {3 * 65536, 65536, 0, 1000},
        {kFileSize - kFileSize % sector, 4 * sector, 0, static_cast<DWORD>(kFileSize % sector)},
        {4 * 65536, 65536, ERROR_HANDLE_EOF, 0},
    };
    for (DWORD flags : {DWORD(FILE_FLAG_OVERLAPPED),
                        DWORD(FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN)}) {
        SCOPED_TRACE(flags);
        HANDLE file = OpenData(flags);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // All of them in flight at once, each into its own buffer.
        std::vector<std::unique_ptr<Read>> reads;
        for (const Case& c : cases) {
            reads.push_back(std::make_unique<Read>(c.count));
            ASSERT_NE(reads.back()->buffer, nullptr);
            ASSERT_TRUE(reads.back()->Issue(file, c.offset, c.count)) << GetLastError();
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(reads[i]->Signalled(kWait));
            EXPECT_TRUE(HasOverlappedIoCompleted(&reads[i]->record));
            EXPECT_EQ(reads[i]->Outcome(), std::make_pair(cases[i].error, cases[i].expected));
            EXPECT_EQ(std::string(reads[i]->buffer, cases[i].expected), content_.substr(std::min<uint64_t>(cases[i].offset, kFileSize), cases[i].expected));
            // Issuing the next read resets the event.
            if (i == 0) {
                ASSERT_TRUE(reads[0]->Issue(file, sector, sector));
                EXPECT_EQ(reads[0]->Outcome(), std::make_pair(DWORD(0), sector));
                EXPECT_EQ(std::string(reads[0]->buffer, sector), content_.substr(sector, sector));
            }
        }
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST_F(Overlapped, AHandleWithoutTheFlagReadsAtTheOffsetBeforeReturning) {
    HANDLE file = OpenData(0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Read read(4096);
    ResetEvent(read.record.hEvent);
    read.record.Offset = 70000;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(file, read.buffer, 100, &n, &read.record));
    EXPECT_EQ(n, 100u);
    EXPECT_TRUE(read.Signalled());
    EXPECT_EQ(read.Outcome(), std::make_pair(DWORD(0), DWORD(100)));
    EXPECT_EQ(std::string(read.buffer, 100), content_.substr(70000, 100));
    // The file pointer moved past what was read.
    char next[4];
    ASSERT_TRUE(ReadFile(file, next, 4, &n, nullptr));
    EXPECT_EQ(std::string(next, 4), content_.substr(70100, 4));

    read.record.Offset = static_cast<DWORD>(kFileSize);
    EXPECT_FALSE(ReadFile(file, read.buffer, 100, &n, &read.record));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
    EXPECT_EQ(n, 0u);
    // Writing stays synchronous.
    EXPECT_FALSE(WriteFile(file, next, 4, &n, &read.record));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(file);
}

TEST_F(Overlapped, APipeReadWaitsForDataAndCancelStopsOnlyTheCallersReads) {
    HANDLE pipe = OpenPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    Read first(64), second(64), third(64);
    ASSERT_TRUE(first.Issue(pipe, 0, 64));
    ASSERT_TRUE(second.Issue(pipe, 0, 64));
    // Another thread's read is not the caller's to cancel.
    std::thread([&] { EXPECT_TRUE(third.Issue(pipe, 0, 64)); }).join();

    DWORD n = 99;
    EXPECT_FALSE(GetOverlappedResult(pipe, &first.record, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_FALSE(HasOverlappedIoCompleted(&first.record));
    EXPECT_FALSE(first.Signalled(50));

    Feed("abc");
    ASSERT_TRUE(first.Signalled(kWait));
    EXPECT_EQ(first.Outcome(), std::make_pair(DWORD(0), DWORD(3)));
    EXPECT_EQ(std::string(first.buffer, 3), "abc");

    // The second read waits for data under way; the third waits its turn.
    std::memset(second.buffer, 'x', 64);
    ASSERT_TRUE(CancelIo(pipe));
    ASSERT_TRUE(second.Signalled(kWait));
    EXPECT_EQ(second.Outcome(), std::make_pair(DWORD(ERROR_OPERATION_ABORTED), DWORD(0)));
    EXPECT_EQ(second.buffer[0], 'x');
    EXPECT_FALSE(third.Signalled(50));
    Feed("defg");
    ASSERT_TRUE(third.Signalled(kWait));
    EXPECT_EQ(third.Outcome(), std::make_pair(DWORD(0), DWORD(4)));
    EXPECT_EQ(std::string(third.buffer, 4), "defg");

    EXPECT_TRUE(CancelIo(pipe));  // nothing left to cancel
    EXPECT_TRUE(CloseHandle(pipe));
    EXPECT_FALSE(CancelIo(pipe));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Overlapped, ClosingTheHandleEndsItsWaitingReadsAndNeverWritesAfterwards) {
    HANDLE pipe = OpenPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    Read first(64), second(64);
    std::memset(first.buffer, 'x', 64);
    std::memset(second.buffer, 'x', 64);
    ASSERT_TRUE(first.Issue(pipe, 0, 64));
    ASSERT_TRUE(second.Issue(pipe, 0, 64));
    EXPECT_TRUE(CloseHandle(pipe));
    for (Read* read : {&first, &second}) {
        ASSERT_TRUE(read->Signalled(kWait));
        EXPECT_EQ(read->Outcome(), std::make_pair(DWORD(ERROR_OPERATION_ABORTED), DWORD(0)));
    }
    // What arrives now is for no one: the buffers stay as they were.
    Feed("late");
    usleep(20000);
    EXPECT_EQ(first.buffer[0], 'x');
    EXPECT_EQ(second.buffer[0], 'x');

    // On a regular file the read under way finishes with its bytes and the rest end cancelled;
    // either way every read ends and its event is set. Unbuffered, the reads are all behind.
    for (DWORD flags : {DWORD(FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN),
                        DWORD(FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN)}) {
        SCOPED_TRACE(flags);
        HANDLE file = OpenData(flags);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::vector<std::unique_ptr<Read>> reads;
        for (int i = 0; i < 12; ++i) {
            reads.push_back(std::make_unique<Read>(65536));
            ASSERT_TRUE(reads.back()->Issue(file, (i % 3) * 65536, 65536));
        }
        EXPECT_TRUE(CloseHandle(file));
        for (size_t i = 0; i < reads.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(reads[i]->Signalled(kWait));
            const auto [error, count] = reads[i]->Outcome();
            if (error == 0) {
                ASSERT_EQ(count, 65536u);
                EXPECT_EQ(std::string(reads[i]->buffer, count), content_.substr((i % 3) * 65536, count));
            } else {
                EXPECT_EQ(error, DWORD(ERROR_OPERATION_ABORTED));
                EXPECT_EQ(count, 0u);
            }
        }
    }
}

TEST_F(Overlapped, AReadPartlyInTheCacheBringsAllItsBytes) {
    // The file leaves the page cache (where the file system lets it go), then its first 100000
    // bytes come back: a read over the first 192 KiB finds only its start there and the worker
    // reads the rest.
    {
        const int fd = ::open(Linux("data.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);  // no read-ahead past the bytes asked
        std::vector<char> warm(100000);
        ASSERT_EQ(::pread(fd, warm.data(), warm.size(), 0), static_cast<ssize_t>(warm.size()));
        ::close(fd);
    }
    HANDLE file = OpenData(FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Read read(3 * 65536);
    ASSERT_TRUE(read.Issue(file, 0, 3 * 65536));
    ASSERT_TRUE(read.Signalled(kWait));
    EXPECT_EQ(read.Outcome(), std::make_pair(DWORD(0), DWORD(3 * 65536)));
    EXPECT_EQ(std::string(read.buffer, 3 * 65536), content_.substr(0, 3 * 65536));
    // Across the end of the file, cached or not: the count is what the file holds.
    ASSERT_TRUE(read.Issue(file, 3 * 65536 - 4096, 3 * 65536));
    EXPECT_EQ(read.Outcome(), std::make_pair(DWORD(0), DWORD(4096 + 1000)));
    EXPECT_EQ(std::string(read.buffer, 5096), content_.substr(3 * 65536 - 4096));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Overlapped, FreeingABufferEndsTheReadsWaitingToFillIt) {
    HANDLE pipe = OpenPipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    Read read(64);
    ASSERT_TRUE(read.Issue(pipe, 0, 64));
    EXPECT_FALSE(read.Signalled(20));
    ASSERT_TRUE(VirtualFree(read.buffer, 0, MEM_RELEASE));
    read.buffer = nullptr;
    ASSERT_TRUE(read.Signalled(kWait));
    EXPECT_EQ(read.Outcome(), std::make_pair(DWORD(ERROR_OPERATION_ABORTED), DWORD(0)));
    // The data that comes later goes to the next read, not to the freed memory.
    Read next(64);
    ASSERT_TRUE(next.Issue(pipe, 0, 64));
    Feed("ok");
    ASSERT_TRUE(next.Signalled(kWait));
    EXPECT_EQ(next.Outcome(), std::make_pair(DWORD(0), DWORD(2)));
    CloseHandle(pipe);
}

TEST_F(Overlapped, CommittedMemoryIsZeroedPageAlignedAndReleasedOnce) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    auto* block = static_cast<unsigned char*>(VirtualAlloc(nullptr, 0x40000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
    EXPECT_EQ(std::count(block, block + 0x40000, 0), 0x40000);
    block[0x3FFFF] = 1;
    EXPECT_FALSE(VirtualFree(block + page, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(VirtualFree(block, 0x40000, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));

    // Memory released and committed again, of the same size or another, starts out zeroed too.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::pair<unsigned char*, size_t>> blocks;
        for (size_t size : {size_t(0x40000), size_t(0x40000), 3 * page, size_t(0x40000) - 100}) {
            auto* b = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(static_cast<size_t>(std::count(b, b + size, 0)), size);
            std::memset(b, 0xAB, size);
            blocks.emplace_back(b, size);
        }
        for (const auto& [b, size] : blocks) EXPECT_TRUE(VirtualFree(b, 0, MEM_RELEASE));
    }

    struct Refused {
        void* address;
        SIZE_T size;
        DWORD type;
        DWORD protect;
    };
    for (const Refused& r : {Refused{nullptr, 0, MEM_COMMIT, PAGE_READWRITE},
                             Refused{reinterpret_cast<void*>(0x10000000), 4096, MEM_COMMIT, PAGE_READWRITE},
                             Refused{nullptr, 4096, MEM_COMMIT | MEM_PHYSICAL, PAGE_READWRITE},
                             Refused{nullptr, 4096, MEM_COMMIT, 0x02 /* read-only */}}) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(r.address, r.size, r.type, r.protect), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(Overlapped, DiskSpaceOfAMissingPathFails) {
    DWORD sector = 0;
    EXPECT_FALSE(GetDiskFreeSpaceA(P("missing\\x").c_str(), nullptr, &sector, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A folder has no direct-I/O alignment of its own.
    EXPECT_TRUE(GetDiskFreeSpaceA(dir_.c_str(), nullptr, &sector, nullptr, nullptr));
    EXPECT_EQ(sector, 512u);
}

}  // namespace
