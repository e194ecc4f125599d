#include "monitor/CSharedBuffer.h"
#include "monitor/JobStatusMessage.h"
#include "TestNames.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using monitortest::UniqueName;
using monitortest::Wide;

namespace {

constexpr const char* kJobId = "42";

// Status texts of different lengths (within the monitor's line limit), each naming its number,
// so that a reader can tell which record it holds and whether it holds all of it.
std::string StatusText(int n) {
    return "rec" + std::to_string(n) + ":" + std::string(static_cast<size_t>(n * 37 % 200), static_cast<char>('a' + n % 26));
}

std::string Record(int n) {
    return JobStatusMessage::Format(kJobId, StatusText(n));
}

// The number of the record a copy of the buffer holds, or -1 when the copy is not exactly one
// whole record followed by zeros.
int WholeRecord(const BYTE* copy, DWORD size) {
    if (!copy) return -1;
    const std::string bytes(reinterpret_cast<const char*>(copy), size);
    const JobStatusMessage message = JobStatusMessage::Read(copy, size);
    if (message.jobId != u"42" || message.status.rfind(u"rec", 0) != 0) return -1;
    int n = 0;
    for (size_t i = 3; i < message.status.size() && message.status[i] >= u'0' && message.status[i] <= u'9'; ++i) {
        n = n * 10 + (message.status[i] - u'0');
    }
    const std::string record = Record(n);
    if (bytes.compare(0, record.size(), record) != 0) return -1;
    if (bytes.find_first_not_of('\0', record.size()) != std::string::npos) return -1;
    return n;
}

}  // namespace

// Plays QMXPrint: creates the status buffer at its start and writes record 0, tells the parent
// through `ready`, waits for `go`, then writes records 1 to count, opening the buffer by name for
// each one. With an `ack` event it waits after each record until the reader took it.
// Arguments: buffer name, ready, go, ack (may be empty), count.
TEST_CHILD(status_writer) {
    const std::u16string name = Wide(args.at(0));
    CSharedBuffer own(name.c_str(), nullptr, CSharedBuffer::kDefaultSize);
    if (own.GetSize() == 0) return 10;
    const std::string first = Record(0);
    if (!own.Write(first.data(), static_cast<DWORD>(first.size()))) return 11;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(1)).c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, Wide(args.at(2)).c_str());
    HANDLE ack = args.at(3).empty() ? nullptr : CreateEventW(nullptr, FALSE, FALSE, Wide(args.at(3)).c_str());
    if (!ready || !go || !SetEvent(ready)) return 12;
    if (WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) return 13;
    const int count = std::stoi(args.at(4));
    for (int n = 1; n <= count; ++n) {
        CSharedBuffer report(name.c_str());
        const std::string record = Record(n);
        if (!report.Write(record.data(), static_cast<DWORD>(record.size()))) return 14;
        if (ack && WaitForSingleObject(ack, 10000) != WAIT_OBJECT_0) return 15;
    }
    return 0;
}

// The parent plays the monitor: it creates the buffer after the application wrote its first
// status, then wakes on the buffer's event or the application's end, copies the buffer and reads
// the record, until the application has ended.
TEST(StatusRelay, TheMonitorReadsEveryRecordWhole) {
    const struct {
        const char* name;
        bool acknowledged;  // the writer waits until each record was read
        int count;
    } cases[] = {
        {"one record per wake", true, 60},
        {"records as fast as they come", false, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = UniqueName("status");
        const std::string readyName = UniqueName("ready");
        const std::string goName = UniqueName("go");
        const std::string ackName = c.acknowledged ? UniqueName("ack") : std::string();
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, Wide(readyName).c_str());
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, Wide(goName).c_str());
        HANDLE ack = c.acknowledged ? CreateEventW(nullptr, FALSE, FALSE, Wide(ackName).c_str()) : nullptr;
        ASSERT_TRUE(ready && go);

        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(TestSupport::StartChild("status_writer",
                                            {name, readyName, goName, ackName, std::to_string(c.count)}, &pi));
        ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);

        CSharedBuffer monitor(Wide(name).c_str(), nullptr, 2048);
        ASSERT_EQ(monitor.GetSize(), 2048u);
        EXPECT_EQ(WholeRecord(monitor.Snapshot(), monitor.GetSize()), 0) << "the monitor's create erased the status";
        // The first record's set is still pending; the monitor shows that record, the test takes it here.
        WaitForSingleObject(monitor.GetEvent(), 0);
        SetEvent(go);

        std::vector<int> seen;
        int torn = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            const HANDLE waits[] = {pi.hProcess, monitor.GetEvent()};
            const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, 10000);
            if (waited != WAIT_OBJECT_0 && waited != WAIT_OBJECT_0 + 1) break;
            ended = waited == WAIT_OBJECT_0;
            const int n = WholeRecord(monitor.Snapshot(), monitor.GetSize());
            if (n < 0) {
                ++torn;
            } else if (!ended) {
                seen.push_back(n);
            } else {
                EXPECT_EQ(n, c.count) << "the last pass after the end shows the last record";
            }
            if (ack && !ended) SetEvent(ack);
        }
        EXPECT_TRUE(ended) << "the application did not end in time";
        EXPECT_EQ(TestSupport::EndChild(pi), 0u);
        EXPECT_EQ(torn, 0) << "copies that did not hold one whole record";
        ASSERT_FALSE(seen.empty());
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "records went back";
        if (c.acknowledged) {
            std::vector<int> all;
            for (int n = 1; n <= c.count; ++n) all.push_back(n);
            EXPECT_EQ(seen, all);
        }
        if (ack) CloseHandle(ack);
        CloseHandle(go);
        CloseHandle(ready);
    }
}
