#include "monitor/CSharedBuffer.h"
#include "monitor/JobStatusMessage.h"
#include "TestNames.h"
#include "tests/support/SmallShm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using monitortest::UniqueName;
using monitortest::Wide;

namespace {

const DWORD kPage = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));

std::string Content(CSharedBuffer& buffer) {
    const BYTE* copy = buffer.Snapshot();
    return copy ? std::string(reinterpret_cast<const char*>(copy), buffer.GetSize()) : std::string();
}

bool AllZero(const std::string& bytes, size_t from = 0) {
    return bytes.find_first_not_of('\0', from) == std::string::npos;
}

bool IsSignalled(HANDLE event) {
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(SharedBuffer, CreateAndOpenForms) {
    const std::u16string name = Wide(UniqueName("status"));
    CSharedBuffer created(name.c_str(), nullptr, 2048);
    ASSERT_EQ(created.GetSize(), 2048u);
    ASSERT_NE(created.GetEvent(), nullptr);
    EXPECT_TRUE(AllZero(Content(created)));

    // The open form sees the mapped region, which is whole pages.
    CSharedBuffer opened(name.c_str());
    EXPECT_EQ(opened.GetSize(), kPage);
    ASSERT_TRUE(opened.Write("*JobID:4\n*Status:drvPrint\n", 27));
    EXPECT_EQ(Content(created).substr(0, 27), std::string("*JobID:4\n*Status:drvPrint\n\0", 27));
    EXPECT_TRUE(IsSignalled(created.GetEvent())) << "both objects hold the same event";
    EXPECT_FALSE(IsSignalled(created.GetEvent())) << "the event is auto-reset";

    // A second creator of the same name maps its own size of the first creator's mapping, and
    // only when the mapping is large enough.
    CSharedBuffer smaller(name.c_str(), nullptr, 1000);
    EXPECT_EQ(smaller.GetSize(), 1000u);
    CSharedBuffer larger(name.c_str(), nullptr, 3 * kPage);
    EXPECT_EQ(larger.GetSize(), 0u);

    const std::string initial = "*JobID:1\n*Status:drvWaitInput\n";
    std::string block(512, '\0');
    block.replace(0, initial.size(), initial);
    const std::u16string other = Wide(UniqueName("status"));
    CSharedBuffer seeded(other.c_str(), block.data(), 512);
    ASSERT_EQ(seeded.GetSize(), 512u);
    EXPECT_EQ(Content(seeded), block);
}

TEST(SharedBuffer, OpeningNeverErasesAWrittenStatus) {
    const std::u16string name = Wide(UniqueName("status"));
    const std::string record = JobStatusMessage::Format("9", "drvWaitInput");
    CSharedBuffer first(name.c_str(), nullptr, CSharedBuffer::kDefaultSize);
    ASSERT_TRUE(first.Write(record.data(), static_cast<DWORD>(record.size())));

    // The monitor comes second with its own size and no initial data; a creator with initial
    // data that comes second does not overwrite either.
    CSharedBuffer monitor(name.c_str(), nullptr, 2048);
    ASSERT_EQ(monitor.GetSize(), 2048u);
    EXPECT_EQ(Content(monitor).substr(0, record.size()), record);
    const std::string seed(2048, 'x');
    CSharedBuffer seeded(name.c_str(), seed.data(), 2048);
    ASSERT_EQ(seeded.GetSize(), 2048u);
    EXPECT_EQ(Content(seeded).substr(0, record.size()), record);
    EXPECT_TRUE(AllZero(Content(seeded), record.size()));
}

TEST(SharedBuffer, WriteReplacesTheWholeContent) {
    const std::u16string name = Wide(UniqueName("status"));
    CSharedBuffer buffer(name.c_str(), nullptr, 256);
    ASSERT_EQ(buffer.GetSize(), 256u);
    HANDLE event = buffer.GetEvent();

    // A shorter second record leaves no trace of the first.
    const std::string longer = JobStatusMessage::Format("12", "a rather long status text");
    const std::string shorter = JobStatusMessage::Format("12", "drvPrint");
    ASSERT_TRUE(buffer.Write(longer.data(), static_cast<DWORD>(longer.size())));
    ASSERT_TRUE(buffer.Write(shorter.data(), static_cast<DWORD>(shorter.size())));
    std::string content = Content(buffer);
    EXPECT_EQ(content.substr(0, shorter.size()), shorter);
    EXPECT_TRUE(AllZero(content, shorter.size()));
    EXPECT_TRUE(IsSignalled(event));

    // Exactly the size fits; one byte more clears the buffer, copies nothing and still signals.
    const std::string full(256, 'f');
    EXPECT_TRUE(buffer.Write(full.data(), 256));
    EXPECT_EQ(Content(buffer), full);
    EXPECT_TRUE(IsSignalled(event));
    const std::string over(257, 'o');
    EXPECT_FALSE(buffer.Write(over.data(), 257));
    EXPECT_TRUE(AllZero(Content(buffer)));
    EXPECT_TRUE(IsSignalled(event));
    EXPECT_FALSE(buffer.Write(nullptr, 4));
    EXPECT_TRUE(IsSignalled(event));
}

TEST(SharedBuffer, ReadCopiesTheStartOrReportsTheSize) {
    const std::u16string name = Wide(UniqueName("status"));
    CSharedBuffer buffer(name.c_str(), nullptr, 64);
    ASSERT_TRUE(buffer.Write("0123456789", 10));

    const struct {
        bool destination;
        DWORD length;
        DWORD count;
        bool result;
    } cases[] = {
        {true, 4, 4, true},   {true, 64, 64, true}, {true, 65, 64, false},
        {false, 16, 64, true}, {false, 100, 64, false}, {true, 0, 64, true},
    };
    for (const auto& c : cases) {
        char out[128];
        std::memset(out, '#', sizeof out);
        DWORD count = 12345;
        EXPECT_EQ(buffer.Read(c.destination ? out : nullptr, c.length, &count), c.result) << c.length;
        EXPECT_EQ(count, c.count) << c.length;
        const size_t copied = c.destination && c.length ? std::min<DWORD>(c.length, 64) : 0;
        EXPECT_EQ(std::string(out, std::min<size_t>(copied, 10)), std::string("0123456789").substr(0, copied));
        EXPECT_EQ(out[copied], '#') << "nothing past the copy";
    }
}

TEST(SharedBuffer, ABufferThatFailedToBuildDoesNothing) {
    const std::u16string missing = Wide(UniqueName("missing"));
    const std::u16string name = Wide(UniqueName("status"));
    CSharedBuffer opened(missing.c_str());
    CSharedBuffer nullName(nullptr, nullptr, 4096);
    CSharedBuffer zeroSize(name.c_str(), nullptr, 0);
    CSharedBuffer nullOpen(nullptr);
    for (CSharedBuffer* empty : {&opened, &nullName, &zeroSize, &nullOpen}) {
        EXPECT_EQ(empty->GetSize(), 0u);
        EXPECT_EQ(empty->GetEvent(), nullptr);
        EXPECT_FALSE(empty->Write("x", 1));
        DWORD count = 7;
        char out[4] = "abc";
        EXPECT_FALSE(empty->Read(out, sizeof out, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_STREQ(out, "abc");
        EXPECT_EQ(empty->Snapshot(), nullptr);
    }
    // The failed open left no mapping behind: the name still does not open.
    CSharedBuffer again(missing.c_str());
    EXPECT_EQ(again.GetSize(), 0u);
}

TEST(SharedBuffer, CopiesWaitForTheLockThatAnotherHolderHas) {
    const std::string name = UniqueName("status");
    CSharedBuffer buffer(Wide(name).c_str(), nullptr, 128);
    ASSERT_EQ(buffer.GetSize(), 128u);
    HANDLE lock = CreateMutexW(nullptr, FALSE, Wide(name + "-Mtx").c_str());
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(WaitForSingleObject(lock, 1000), WAIT_OBJECT_0);

    std::atomic<bool> written{false};
    std::thread writer([&] {
        buffer.Write("*JobID:1\n*Status:drvPrint\n", 27);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written) << "the write went ahead while another holder had the lock";
    EXPECT_EQ(WaitForSingleObject(buffer.GetEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ReleaseMutex(lock);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(Content(buffer).substr(0, 8), "*JobID:1");
    CloseHandle(lock);
}

// The owner of a buffer's objects may cut its shared-memory file short under a view: every copy
// then fails and says why, and the process lives on.
TEST(SharedBuffer, ACopyThroughAViewWhoseFileWasCutShortFails) {
    const std::string name = UniqueName("status");
    CSharedBuffer buffer(Wide(name).c_str(), nullptr, 16 * kPage);
    ASSERT_EQ(buffer.GetSize(), 16 * kPage);
    ASSERT_TRUE(buffer.Write("*JobID:1\n*Status:drvPrint\n", 27));
    // The file, as any process of its owner finds it: in the owner's object folder, which the
    // machine root records.
    const std::string suffix = "k." + name.substr(name.find('\\') + 1);
    std::error_code none;
    const std::filesystem::path base =
        std::filesystem::read_symlink(std::string(std::getenv("W32_ROOT")) + "/objects", none);
    int cut = 0;
    const std::filesystem::path file = base / std::to_string(::geteuid()) / suffix;
    if (std::filesystem::exists(file)) {
        ASSERT_EQ(::truncate(file.c_str(), kPage), 0);
        ++cut;
    }
    ASSERT_EQ(cut, 1);

    EXPECT_EQ(buffer.Snapshot(), nullptr);
    EXPECT_EQ(buffer.GetFailure(), CSharedBuffer::kUnreadable);
    char out[8];
    DWORD count = 7;
    EXPECT_FALSE(buffer.Read(out, sizeof out, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(buffer.Write("x", 1));
    EXPECT_EQ(buffer.GetFailure(), CSharedBuffer::kUnreadable);
}

// A lock that another holder keeps is waited on only while the stop check says to go on.
TEST(SharedBuffer, AStopCheckEndsTheWaitForAHeldLock) {
    const std::string name = UniqueName("status");
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        HANDLE lock = CreateMutexW(nullptr, TRUE, Wide(name + "-Mtx").c_str());
        held = lock != nullptr;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (lock) {
            ReleaseMutex(lock);
            CloseHandle(lock);
        }
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::atomic<int> asked{0};
    // Made while the lock is held: the create form fills under the lock, so it gives up too.
    CSharedBuffer made(Wide(name).c_str(), nullptr, 128, [&] { return ++asked >= 2; });
    EXPECT_EQ(made.GetSize(), 0u);
    EXPECT_EQ(made.GetFailure(), CSharedBuffer::kStopped);
    EXPECT_EQ(asked, 2);
    done = true;
    holder.join();

    // Once the lock is free, a stop check that would give up is never asked.
    CSharedBuffer free(Wide(name).c_str(), nullptr, 128, [] { return true; });
    EXPECT_EQ(free.GetSize(), 128u);
    EXPECT_TRUE(free.Write("*JobID:1\n", 9));
    EXPECT_EQ(free.GetFailure(), CSharedBuffer::kNone);
}

// Where shared memory has no room left for the buffer's objects, the buffer is not made and tells
// so, whether its lock or only its mapping found no room. It runs again on a small /dev/shm of
// its own (tests/support/SmallShm.h), which it fills.
TEST(SharedBuffer, NoRoomInSharedMemoryIsTold) {
    if (!TestSupport::InSmallShm()) return TestSupport::RerunOnSmallShm(1u << 20);
    {
        // The objects' folder is made while there is room.
        CSharedBuffer first(Wide(UniqueName("status")).c_str(), nullptr, 128);
        ASSERT_EQ(first.GetSize(), 128u);
    }
    const std::string fill = "/dev/shm/" + UniqueName("fill");
    ASSERT_TRUE(TestSupport::FillSmallShm(fill));
    struct Case {
        const char* what;
        size_t pagesFree;
    } cases[] = {
        {"no page for its lock", 0},
        // A page each for the lock and the event: the mapping's pages are what is missing.
        {"room for its lock and event only", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TestSupport::GiveBackPages(fill, c.pagesFree));
        CSharedBuffer buffer(Wide(UniqueName("status")).c_str(), nullptr, 16 * kPage);
        EXPECT_EQ(buffer.GetSize(), 0u);
        EXPECT_EQ(buffer.GetEvent(), nullptr);
        EXPECT_EQ(buffer.GetFailure(), CSharedBuffer::kNoRoom);
    }
    ::unlink(fill.c_str());

    CSharedBuffer made(Wide(UniqueName("status")).c_str(), nullptr, 16 * kPage);
    EXPECT_EQ(made.GetSize(), 16 * kPage);
    EXPECT_EQ(made.GetFailure(), CSharedBuffer::kNone);
}
