#include "WinPrinterUpdater.h"

#include "JobTestSpool.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the watch reported, and on which threads.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32_t> counts;
    std::vector<std::thread::id> threads;

    static void Callback(void* user, int32_t jobCount)
    {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->counts.push_back(jobCount);
        self->threads.push_back(std::this_thread::get_id());
        self->changed.notify_all();
    }

    // Waits (bounded) until the last report is the count.
    bool WaitForLast(int32_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return !counts.empty() && counts.back() == count; });
    }

    std::vector<int32_t> Counts()
    {
        std::lock_guard<std::mutex> guard(lock);
        return counts;
    }
};

// The ids of this process's threads.
std::set<std::string> ThreadsOfThisProcess()
{
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(entry->d_name);
            }
        }
        closedir(tasks);
    }
    return ids;
}

// How many threads of `after` were not there `before` (threads that ended meanwhile do not count).
size_t NewThreads(const std::set<std::string>& before, const std::set<std::string>& after)
{
    size_t added = 0;
    for (const std::string& id : after) {
        added += before.count(id) == 0 ? 1 : 0;
    }
    return added;
}

// Destroys the watch on another thread and tells whether that ended in time; a hung destruction
// is left behind rather than hanging the test program.
bool DestroyedPromptly(std::unique_ptr<WinPrinterUpdater> watch)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread destroyer([done, w = watch.release()] {
        delete w;
        done->set_value();
    });
    const bool inTime = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (inTime) {
        destroyer.join();
    } else {
        destroyer.detach();
    }
    return inTime;
}

TEST(WinPrinterUpdaterTest, ReportsTheJobCountAtOnceAndFollowsTheQueue)
{
    const std::string name = jobtest::UniqueName("Watched Queue");
    const std::u16string wide = jobtest::Wide(name);
    ASSERT_TRUE(W32SpoolAddPrinter(wide.c_str(), u"CorvaniMobile:", u"QMX Driver"));
    const DWORD first = W32SpoolAddJob(wide.c_str(), u"One", nullptr);
    const DWORD second = W32SpoolAddJob(wide.c_str(), u"Two", nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    Recorder recorder;
    auto watch = std::make_unique<WinPrinterUpdater>(name, &Recorder::Callback, &recorder);
    ASSERT_EQ(recorder.Counts(), std::vector<int32_t>{2}) << "reported by the constructor";
    EXPECT_EQ(recorder.threads.front(), std::this_thread::get_id());

    ASSERT_NE(W32SpoolAddJob(wide.c_str(), u"Three", nullptr), 0u);
    EXPECT_TRUE(recorder.WaitForLast(3));
    ASSERT_TRUE(W32SpoolRemoveJob(first));
    ASSERT_TRUE(W32SpoolRemoveJob(second));
    EXPECT_TRUE(recorder.WaitForLast(1));

    EXPECT_TRUE(DestroyedPromptly(std::move(watch)));
    std::lock_guard<std::mutex> guard(recorder.lock);
    for (size_t i = 1; i < recorder.threads.size(); ++i) {
        EXPECT_NE(recorder.threads[i], std::this_thread::get_id()) << "later reports come from the watch thread";
    }
}

TEST(WinPrinterUpdaterTest, AWatchThatCannotOpenItsPrinterStaysIdle)
{
    Recorder recorder;
    const std::set<std::string> threads = ThreadsOfThisProcess();
    auto watch = std::make_unique<WinPrinterUpdater>(jobtest::UniqueName("No Such Printer"), &Recorder::Callback,
                                                     &recorder);
    EXPECT_EQ(NewThreads(threads, ThreadsOfThisProcess()), 0u) << "no watch thread";
    EXPECT_TRUE(DestroyedPromptly(std::move(watch)));
    EXPECT_TRUE(recorder.Counts().empty());
}

TEST(WinPrinterUpdaterTest, DestructionEndsAWatchThatIsWaiting)
{
    // A printer that sees no change, and the print server, which reports no count at all.
    const std::string name = jobtest::UniqueName("Quiet Queue");
    ASSERT_TRUE(W32SpoolAddPrinter(jobtest::Wide(name).c_str(), u"CorvaniMobile:", u"QMX Driver"));
    struct Case {
        std::string printer;
        std::vector<int32_t> reported;
    } cases[] = {{name, {0}}, {"", {}}};
    for (const Case& c : cases) {
        Recorder recorder;
        const std::set<std::string> threads = ThreadsOfThisProcess();
        auto watch = std::make_unique<WinPrinterUpdater>(c.printer, &Recorder::Callback, &recorder);
        EXPECT_EQ(NewThreads(threads, ThreadsOfThisProcess()), 1u) << "the watch thread of \"" << c.printer << "\"";
        EXPECT_TRUE(DestroyedPromptly(std::move(watch))) << c.printer;
        EXPECT_EQ(recorder.Counts(), c.reported) << c.printer;
    }
}

} // namespace
