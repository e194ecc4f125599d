/*
 * Checks that two handles, or two processes, reach the same auto-reset event through its name,
 * whichever side makes it first. The parent test starts file_ready_waiter as a child process and
 * passes it the event's name, the name of a second event and a number of waits. The child sets
 * that second event once its own file-ready handle exists, which lets the parent time its set. The
 * child's exit code carries the result back.
 */
#include "monitor/FileReadyEvent.h"
#include "TestNames.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <string>

using monitortest::UniqueName;
using monitortest::Wide;

// Waits on the file-ready event as QMXPrint does, in waits of 1000 ms, at most `args[2]` of
// them. Exit code 0 when the event ended the wait, 1 when every wait timed out, 2 when one
// set was seen twice, 3 when the event could not be made.
TEST_CHILD(file_ready_waiter) {
    HANDLE event = CreateFileReadyEvent(Wide(args.at(0)).c_str());
    if (!event) return 3;
    HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(1)).c_str());
    // Set only after the file-ready event exists, so the parent knows from then on that creating
    // the same name opens the child's event.
    if (waiting) SetEvent(waiting);
    int code = 1;
    for (int i = std::stoi(args.at(2)); i > 0; --i) {
        const DWORD waited = WaitForSingleObject(event, 1000);
        if (waited == WAIT_OBJECT_0) {
            // The wait that succeeded has used up the signal, so an immediate second wait must
            // time out; if it succeeds, one set was seen twice.
            code = WaitForSingleObject(event, 0) == WAIT_TIMEOUT ? 0 : 2;
            break;
        }
        if (waited != WAIT_TIMEOUT) break;
    }
    if (waiting) CloseHandle(waiting);
    CloseHandle(event);
    return code;
}

TEST(FileReadyEvent, NeedsAName) {
    EXPECT_EQ(CreateFileReadyEvent(nullptr), nullptr);
    EXPECT_EQ(CreateFileReadyEvent(u""), nullptr);

    // Both sides reach one auto-reset event through the name; one set releases one wait.
    const std::u16string name = Wide(UniqueName("ready"));
    HANDLE monitor = CreateFileReadyEvent(name.c_str());
    HANDLE application = CreateFileReadyEvent(name.c_str());
    ASSERT_NE(monitor, nullptr);
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(WaitForSingleObject(application, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "created unsignalled";
    ASSERT_TRUE(SetEvent(monitor));
    EXPECT_EQ(WaitForSingleObject(application, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(application, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(application);
    CloseHandle(monitor);
}

TEST(FileReadyEvent, SetInOneProcessEndsTheWaitInTheOther) {
    enum Order { kSetBeforeTheWait, kMonitorCreatesFirst, kApplicationCreatesFirst, kNeverSet };
    const struct {
        const char* name;
        Order order;
        DWORD exitCode;
    } cases[] = {
        {"set before the application waits", kSetBeforeTheWait, 0},
        {"monitor creates, application waits, monitor sets", kMonitorCreatesFirst, 0},
        {"application creates and waits, monitor sets", kApplicationCreatesFirst, 0},
        {"never set", kNeverSet, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName("ready");
        const std::string waitingName = UniqueName("waiting");
        HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, Wide(waitingName).c_str());
        ASSERT_NE(waiting, nullptr);
        HANDLE event = nullptr;
        if (c.order != kApplicationCreatesFirst) event = CreateFileReadyEvent(Wide(name).c_str());
        // The signal stays until a wait takes it, and the open handle keeps the named event alive
        // until the child opens it.
        if (c.order == kSetBeforeTheWait) SetEvent(event);

        PROCESS_INFORMATION pi{};
        // Twenty waits give a slow start up to 20 seconds, while the case that must time out needs
        // just one.
        const std::string waits = c.order == kNeverSet ? "1" : "20";
        ASSERT_TRUE(TestSupport::StartChild("file_ready_waiter", {name, waitingName, waits}, &pi));
        EXPECT_EQ(WaitForSingleObject(waiting, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
        if (c.order == kApplicationCreatesFirst) event = CreateFileReadyEvent(Wide(name).c_str());
        ASSERT_NE(event, nullptr);
        // The first case is not set again here, since a second set could be taken for a signal
        // seen twice.
        if (c.order == kMonitorCreatesFirst || c.order == kApplicationCreatesFirst) SetEvent(event);

        EXPECT_EQ(TestSupport::EndChild(pi), c.exitCode);
        CloseHandle(event);
        CloseHandle(waiting);
    }
}
