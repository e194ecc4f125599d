// The judge's refusal lines in a long-lived process refused under ever new names: every new
// refusal still writes its line, and the times kept of past lines are let go once they are older
// than the line's rate, so that what the process keeps stays bounded.
#include "judge.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Refuses `count` libraries named from `first` on, with standard error in a file of no name while
// it does: how many lines were written.
size_t RefuseNames(size_t first, size_t count) {
    const int out = ::memfd_create("refusal-lines", MFD_CLOEXEC);
    if (out < 0) return 0;
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(out, STDERR_FILENO);
    for (size_t i = first; i < first + count; ++i)
        w32::judge::Refuse("the library", "/refused/lib" + std::to_string(i) + ".so", "a reason of the test's",
                           "Nothing to do");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    size_t lines = 0;
    char buffer[65536];
    ssize_t n = 0;
    ::lseek(out, 0, SEEK_SET);
    while ((n = ::read(out, buffer, sizeof buffer)) > 0)
        lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    ::close(out);
    return lines;
}

}  // namespace

// Past a few thousand names, each new one still writes its line; and once the kept ones are older
// than the line's rate (a second), the next names let them go: the process keeps at most the names
// refused since, not every name it ever refused.
TEST(RefusalLines, PastAFewThousandNamesEachNewOneStillWritesItsLineAndOldOnesAreLetGo) {
    constexpr size_t kFirst = 5000;
    EXPECT_EQ(RefuseNames(0, kFirst), kFirst);
    const size_t kept = w32::judge::KeptRefusals();
    EXPECT_GE(kept, kFirst);
    // Older than the line's rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // More new names than were kept: past any point at which the kept ones are looked through.
    const size_t more = kept + 1000;
    EXPECT_EQ(RefuseNames(kFirst, more), more);
    const size_t after = w32::judge::KeptRefusals();
    EXPECT_LE(after, more) << "the names refused more than a second ago are still kept";
    EXPECT_GT(after, 0u);
}
