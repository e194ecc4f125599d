// The interrogator's thread, its wake-up pair and the life of its requests, with requests over
// local socket pairs: no DNS-SD daemon and no network are involved.
#include <atomic>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DNSAddrInfo.h"
#include "discovery/DNSBrowser.h"
#include "DNSDummyReq.h"
#include "discovery/DNSInterrogator.h"
#include "DNSResolve.h"
#include "TestUtil.h"

using DiscoveryTest::WaitUntil;

namespace {

// What happened to one test request; it outlives the request, which the interrogator deletes.
struct Trace {
    std::atomic<int> processed{0};
    std::atomic<int> finished{0};
    std::atomic<bool> deleted{false};
};

// A request served through a local socket pair: Poke() makes it readable, and its
// ProcessResult reads what came and answers the given result.
class PairRequest : public DNSRequest {
public:
    PairRequest(DNSInterrogator* interrogator, Trace& trace,
                DNSServiceErrorType result = kDNSServiceErr_NoError)
        : DNSRequest(interrogator), m_trace(trace), m_result(result) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) m_fds[0] = m_fds[1] = -1;
    }
    ~PairRequest() override {
        for (int fd : m_fds)
            if (fd >= 0) ::close(fd);
        m_trace.deleted = true;
    }
    int GetSocket() override { return m_fds[0]; }
    bool IsValid() override { return m_fds[0] >= 0; }
    bool Finish() override {
        ++m_trace.finished;
        return DNSRequest::Finish();
    }
    DNSServiceErrorType ProcessResult() override {
        char buffer[64];
        (void)!::recv(m_fds[0], buffer, sizeof(buffer), MSG_DONTWAIT);
        ++m_trace.processed;
        return m_result;
    }
    void Poke() { ASSERT_EQ(::send(m_fds[1], "x", 1, MSG_NOSIGNAL), 1); }

private:
    Trace& m_trace;
    DNSServiceErrorType m_result;
    int m_fds[2];
};

// A request that never becomes valid.
class InvalidRequest : public PairRequest {
public:
    using PairRequest::PairRequest;
    bool IsValid() override { return false; }
};

class DNSInterrogatorTest : public DiscoveryTest::BoundedTest {
protected:
    // A held request that the thread waits on, so that the thread sits in its wait.
    PairRequest* AddIdle(DNSInterrogator& interrogator, Trace& trace) {
        auto* request = new PairRequest(&interrogator, trace);
        EXPECT_TRUE(interrogator.AddRequest(request));
        EXPECT_TRUE(WaitUntil([&] { return interrogator.IsWaiting(); }));
        return request;
    }
};

} // namespace

TEST_F(DNSInterrogatorTest, StartsAndStopsWithAndWithoutRequests) {
    { DNSInterrogator idle; }

    Trace trace;
    {
        DNSInterrogator interrogator;
        AddIdle(interrogator, trace);
        EXPECT_NE(interrogator.WakeUpPort(), 0);
    }
    // The destructor woke the waiting thread, joined it and deleted the request.
    EXPECT_TRUE(trace.deleted);
    EXPECT_EQ(trace.finished, 0);

    // Stop alone ends the thread at its next wake-up.
    Trace late;
    {
        DNSInterrogator interrogator;
        interrogator.Stop();
        auto* request = new PairRequest(&interrogator, late);
        interrogator.AddRequest(request);
    }
    EXPECT_TRUE(late.deleted);
}

TEST_F(DNSInterrogatorTest, ServesRequestsAddedWhileWaiting) {
    DNSInterrogator interrogator;
    Trace idleTrace, trace;
    PairRequest* idle = AddIdle(interrogator, idleTrace);
    const int port = interrogator.WakeUpPort();

    auto* request = new PairRequest(&interrogator, trace);
    ASSERT_TRUE(interrogator.AddRequest(request));
    request->Poke();
    EXPECT_TRUE(WaitUntil([&] { return trace.processed >= 1; }));
    idle->Poke();
    EXPECT_TRUE(WaitUntil([&] { return idleTrace.processed >= 1; }));

    // One wake-up per wait: the pair went through without an error.
    EXPECT_EQ(interrogator.WakeUpPort(), port);
    EXPECT_TRUE(interrogator.IsActive(request));
    EXPECT_EQ(trace.finished, 0);
}

TEST_F(DNSInterrogatorTest, TwoWakeUpsInOneWaitReplaceThePairAndServingGoesOn) {
    DNSInterrogator interrogator;
    Trace idleTrace, first, second, later;
    PairRequest* idle = AddIdle(interrogator, idleTrace);
    const int port = interrogator.WakeUpPort();

    auto* a = new PairRequest(&interrogator, first);
    auto* b = new PairRequest(&interrogator, second);
    {
        // Holding the interrogator's mutex keeps the thread inside its wait while both
        // additions send their wake-up: 44 bytes arrive where 22 are expected.
        auto lock = interrogator.LockIfActive(idle);
        ASSERT_TRUE(lock);
        ASSERT_TRUE(interrogator.AddRequest(a));
        ASSERT_TRUE(interrogator.AddRequest(b));
    }
    EXPECT_TRUE(WaitUntil([&] { return interrogator.WakeUpPort() != port && interrogator.WakeUpPort() != 0; }));

    a->Poke();
    b->Poke();
    EXPECT_TRUE(WaitUntil([&] { return first.processed >= 1 && second.processed >= 1; }));

    // The new pair wakes the thread for a request added while it waits.
    ASSERT_TRUE(WaitUntil([&] { return interrogator.IsWaiting(); }));
    auto* c = new PairRequest(&interrogator, later);
    ASSERT_TRUE(interrogator.AddRequest(c));
    c->Poke();
    EXPECT_TRUE(WaitUntil([&] { return later.processed >= 1; }));
}

TEST_F(DNSInterrogatorTest, AProcessingErrorFinishesAndDeletesTheRequest) {
    DNSInterrogator interrogator;
    Trace idleTrace, trace;
    AddIdle(interrogator, idleTrace);
    auto* failing = new PairRequest(&interrogator, trace, kDNSServiceErr_Unknown);
    ASSERT_TRUE(interrogator.AddRequest(failing));
    failing->Poke();
    EXPECT_TRUE(WaitUntil([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.processed, 1);
    EXPECT_EQ(trace.finished, 1);
    EXPECT_EQ(idleTrace.finished, 0);
}

TEST_F(DNSInterrogatorTest, AddingAndRemoving) {
    DNSInterrogator interrogator;
    Trace trace, invalidTrace, other;

    EXPECT_FALSE(interrogator.AddRequest(nullptr));

    // An invalid request is finished, refused and stays with the caller.
    auto invalid = std::make_unique<InvalidRequest>(&interrogator, invalidTrace);
    EXPECT_FALSE(interrogator.AddRequest(invalid.get()));
    EXPECT_EQ(invalidTrace.finished, 1);
    EXPECT_FALSE(interrogator.IsActive(invalid.get()));

    auto* request = new PairRequest(&interrogator, trace);
    ASSERT_TRUE(interrogator.AddRequest(request));
    EXPECT_TRUE(interrogator.IsActive(request));
    // Held already: refused, left as it is.
    EXPECT_FALSE(interrogator.AddRequest(request));
    EXPECT_TRUE(interrogator.IsActive(request));
    EXPECT_EQ(trace.finished, 0);

    EXPECT_TRUE(interrogator.RemoveRequest(request));
    EXPECT_FALSE(interrogator.IsActive(request));
    EXPECT_FALSE(interrogator.LockIfActive(request));
    EXPECT_TRUE(WaitUntil([&] { return trace.deleted.load(); }));
    EXPECT_EQ(trace.finished, 0);

    PairRequest unknown(&interrogator, other);
    EXPECT_FALSE(interrogator.RemoveRequest(&unknown));
}

TEST_F(DNSInterrogatorTest, RequestsStartedForAnotherEndWithIt) {
    DNSInterrogator interrogator;
    Trace parentTrace, childTrace, lateTrace, idleTrace;
    AddIdle(interrogator, idleTrace);

    auto* parent = new PairRequest(&interrogator, parentTrace);
    ASSERT_TRUE(interrogator.AddRequest(parent));
    auto* child = new PairRequest(&interrogator, childTrace);
    child->SetParent(parent);
    ASSERT_TRUE(interrogator.AddRequest(child));

    ASSERT_TRUE(interrogator.RemoveRequest(parent));
    EXPECT_FALSE(interrogator.IsActive(child));
    EXPECT_TRUE(WaitUntil([&] { return parentTrace.deleted && childTrace.deleted; }));

    // A request started for one that ended is refused.
    auto* sibling = new PairRequest(&interrogator, parentTrace);
    ASSERT_TRUE(interrogator.AddRequest(sibling));
    ASSERT_TRUE(interrogator.RemoveRequest(sibling));
    auto late = std::make_unique<PairRequest>(&interrogator, lateTrace);
    late->SetParent(sibling);
    EXPECT_FALSE(interrogator.AddRequest(late.get()));
}

TEST_F(DNSInterrogatorTest, RequestsWithoutInterrogatorAreInvalid) {
    DNSBrowser browser(nullptr, "_ipp._tcp.", "", nullptr);
    DNSResolve resolve("Printer", "_ipp._tcp.", "local.", nullptr, nullptr);
    DNSAddrInfo addrInfo("Printer", "_ipp._tcp.", "local.", "host.local.", "", 631, nullptr,
                         nullptr);
    for (DNSRequest* request : std::vector<DNSRequest*>{&browser, &resolve, &addrInfo}) {
        EXPECT_FALSE(request->IsValid());
        EXPECT_EQ(request->GetServiceRef(), nullptr);
        EXPECT_EQ(request->GetSocket(), -1);
        EXPECT_EQ(request->GetError(), kDNSServiceErr_Unknown);
        EXPECT_EQ(request->ProcessResult(), kDNSServiceErr_NoError);
        EXPECT_TRUE(request->Finish());
    }
    EXPECT_EQ(resolve.GetServiceName(), "Printer");
    EXPECT_EQ(addrInfo.GetHostName(), "host.local.");
    EXPECT_EQ(addrInfo.GetPort(), 631);
}

TEST_F(DNSInterrogatorTest, WakeUpPairCountsOnlyTheLastWakeUp) {
    struct Ends : DNSDefaultReqUpdater {
        int count = 0;
        bool OnEnd() override { return ++count > 0; }
    } ends;
    DNSDummyReq wakeUp(nullptr, &ends);
    ASSERT_TRUE(wakeUp.IsValid());
    EXPECT_GT(wakeUp.GetPort(), 0);
    EXPECT_EQ(wakeUp.GetServiceRef(), nullptr);

    // Nothing pending: an error, without reading.
    EXPECT_EQ(wakeUp.ProcessResult(), kDNSServiceErr_Unknown);

    ASSERT_EQ(wakeUp.Send(), DNSDummyReq::kWakeUpSize);
    ASSERT_TRUE(WaitUntil([&] {
        char byte;
        return ::recv(wakeUp.GetSocket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }));
    EXPECT_EQ(wakeUp.ProcessResult(), kDNSServiceErr_NoError);

    // Two wake-ups: the pending count is the last one's, 22 bytes stay unread and the next
    // processing finds nothing pending.
    ASSERT_EQ(wakeUp.Send(), DNSDummyReq::kWakeUpSize);
    ASSERT_EQ(wakeUp.Send(), DNSDummyReq::kWakeUpSize);
    ASSERT_TRUE(WaitUntil([&] {
        char bytes[44];
        return ::recv(wakeUp.GetSocket(), bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT) == 44;
    }));
    EXPECT_EQ(wakeUp.ProcessResult(), kDNSServiceErr_NoError);
    EXPECT_EQ(wakeUp.ProcessResult(), kDNSServiceErr_Unknown);
    char rest[64];
    EXPECT_EQ(::recv(wakeUp.GetSocket(), rest, sizeof(rest), MSG_DONTWAIT), 22);
    EXPECT_EQ(std::string(rest, 22), std::string(DNSDummyReq::kWakeUpText, 22));

    // Without an interrogator, finishing tells nobody.
    EXPECT_TRUE(wakeUp.Finish());
    EXPECT_EQ(ends.count, 0);
}

TEST(DNSServiceGetAddrInfoTest, RefusesWhatItCannotLookUp) {
    DNSServiceRef ref = nullptr;
    auto reply = [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                    const sockaddr*, uint32_t, void*) {};
    EXPECT_EQ(DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv6, "host.local.", reply,
                                    nullptr),
              kDNSServiceErr_Unsupported);
    EXPECT_EQ(DNSServiceGetAddrInfo(&ref, 0, 0, 0x10, "host.local.", reply, nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv4, nullptr, reply, nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv4, "host.local.", nullptr,
                                    nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(DNSServiceGetAddrInfo(nullptr, 0, 0, kDNSServiceProtocol_IPv4, "host.local.", reply,
                                    nullptr),
              kDNSServiceErr_BadParam);
    EXPECT_EQ(ref, nullptr);
    DNSServiceRefDeallocate(nullptr);
}
