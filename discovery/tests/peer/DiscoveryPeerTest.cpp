// Discovery against the private test network's avahi-daemon: services published with
// avahi-publish that point at an ippeveprinter on loopback. Run inside scripts/testnet; outside
// it every test is skipped, so that nothing is ever published on a real network.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "tests/support/AvahiPublication.h"
#include "discovery/DNSBrowser.h"
#include "discovery/DNSInterrogator.h"
#include "discovery/DNSMakerMarks.h"
#include "discovery/DNSMonitor.h"
#include "discovery/FindPrinterByURI.h"
#include "tests/support/IppEvePrinter.h"
#include "../TestUtil.h"

using DiscoveryTest::WaitUntil;
using namespace std::chrono_literals;

namespace {

// Avahi takes a moment to announce a service and to withdraw it.
constexpr auto kAnnounceWait = 20s;

using TestSupport::AvahiPublication;

// Records what a browse reports, for the test thread to wait on.
class Recorder : public DNSBrowserUpdater {
public:
    bool Added(const DNSServiceRecord& record) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("+" + record.GetServiceName());
        m_records[record.GetServiceName()] = record;
        return true;
    }
    bool Removed(const std::string& serviceName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("-" + serviceName);
        return true;
    }
    bool Ended() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("ended");
        return true;
    }

    int Count(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const std::string& e : m_events) count += e == event;
        return count;
    }
    bool WaitFor(const std::string& event, std::chrono::milliseconds limit = kAnnounceWait) {
        return WaitUntil([&] { return Count(event) > 0; }, limit);
    }
    DNSServiceRecord Record(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records[name];
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::map<std::string, DNSServiceRecord> m_records;
};

pid_t DaemonPid() {
    std::ifstream file("/run/avahi-daemon/pid");
    pid_t pid = -1;
    file >> pid;
    return pid;
}

class DiscoveryPeerTest : public DiscoveryTest::BoundedTest {
protected:
    void SetUp() override {
        BoundedTest::SetUp();
        if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
    }
};

const std::vector<std::string> kPrinterTXT = {"rp=ipp/print", "air=username,password",
                                              "product=(QMX)", "Duplex=T", "note=Room 12"};

} // namespace

TEST_F(DiscoveryPeerTest, BrowseReportsTheResolvedServiceAndItsRemoval) {
    TestSupport::IppEvePrinter printer;
    Recorder recorder;
    const std::string name = "QMX Peer Browse";
    {
        DNSInterrogator interrogator;
        auto* browser = new DNSBrowser(&interrogator, "_ipp._tcp.", "", &recorder);
        ASSERT_TRUE(browser->IsValid());
        EXPECT_EQ(browser->GetError(), kDNSServiceErr_NoError);
        ASSERT_TRUE(interrogator.AddRequest(browser));

        AvahiPublication publication(name, printer.Port(), kPrinterTXT);
        ASSERT_TRUE(recorder.WaitFor("+" + name));

        const DNSServiceRecord record = recorder.Record(name);
        EXPECT_EQ(record.GetHostAddress(), "127.0.0.1");
        EXPECT_EQ(record.GetPort(), printer.Port());
        EXPECT_FALSE(record.GetHostName().empty());
        EXPECT_EQ(record.GetDomain(), "local.");
        const std::map<std::string, std::string> expected = {
            {"rp", "ipp/print"}, {"air", "username,password"}, {"product", "(QMX)"},
            {"Duplex", "T"}, {"note", "Room 12"}};
        EXPECT_EQ(record.GetTXTRecords(), expected);
        EXPECT_EQ(record.GetURI().toString(), printer.HttpUri());
        EXPECT_TRUE(record.NeedsCredentials());
        EXPECT_TRUE(DNSMakerMarks::IsMakerPrinter(record.GetTXTRecords()));

        // The URI leads to the printer.
        Poco::Net::StreamSocket socket;
        EXPECT_NO_THROW(socket.connect(
            Poco::Net::SocketAddress(record.GetURI().getHost(), record.GetURI().getPort()),
            Poco::Timespan(5, 0)));

        publication.Stop();
        EXPECT_TRUE(recorder.WaitFor("-" + name));
        EXPECT_EQ(recorder.Count("+" + name), 1);
        EXPECT_EQ(recorder.Count("-" + name), 1);
        // The interrogator ends with its browse still running.
    }
    // Destroying the interrogator is no end of the browse that the updater hears about.
    EXPECT_EQ(recorder.Count("ended"), 0);
}

TEST_F(DiscoveryPeerTest, ABrowserTellsOfEachServiceOnce) {
    Recorder recorder;
    DNSInterrogator interrogator;
    auto* browser = new DNSBrowser(&interrogator, "_qmxpeer._tcp.", "", &recorder);
    ASSERT_TRUE(interrogator.AddRequest(browser));

    const DNSServiceRecord record("host.local.", "127.0.0.1", "Twice", "local.", "", 631);
    EXPECT_TRUE(browser->ServiceAdded(record));
    EXPECT_FALSE(browser->ServiceAdded(record));
    EXPECT_TRUE(browser->ServiceRemoved("Twice"));
    EXPECT_FALSE(browser->ServiceRemoved("Twice"));
    EXPECT_FALSE(browser->ServiceRemoved("Never"));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"+Twice", "-Twice"}));
}

TEST_F(DiscoveryPeerTest, FindPrinterByURIByNameAndByURI) {
    TestSupport::IppEvePrinter printer;
    const std::string port = std::to_string(printer.Port());
    const std::string byUri = "http://127.0.0.1:" + port + "/ipp/other";
    // A service named by the printer's URI text.
    const std::string shadowed = printer.HttpUri();
    AvahiPublication named(shadowed, 9, {"rp=named"});
    AvahiPublication other("QMX Peer Lookup", printer.Port(), {"rp=ipp/other", "product=(QMX)"});

    struct Case {
        std::string printer;
        std::string service;
        uint16_t port;
    };
    const std::vector<Case> cases = {
        {"QMX Peer Lookup", "QMX Peer Lookup", static_cast<uint16_t>(printer.Port())},
        {byUri, "QMX Peer Lookup", static_cast<uint16_t>(printer.Port())},
        {shadowed, shadowed, 9},
    };
    for (const Case& c : cases) {
        DNSServiceRecord record;
        ASSERT_TRUE(FindPrinterByURI(c.printer, record)) << c.printer;
        EXPECT_EQ(record.GetServiceName(), c.service) << c.printer;
        EXPECT_EQ(record.GetPort(), c.port) << c.printer;
        EXPECT_EQ(record.GetHostAddress(), "127.0.0.1") << c.printer;
    }
    // With a service named by that text and another whose URI is that text both known, the name
    // wins, whichever was resolved first. (Each look-up takes what its browse has resolved by
    // then, so which of two live services it sees first is the machine's timing.)
    const DNSServiceRecord byName("testnet.local.", "127.0.0.1", shadowed, "local.", "\x08rp=named", 9);
    const DNSServiceRecord byItsUri("testnet.local.", "127.0.0.1", "QMX Peer Shadow", "local.", "\x0Crp=ipp/print",
                                    static_cast<uint16_t>(printer.Port()));
    ASSERT_EQ(byItsUri.GetURI().toString(), shadowed);
    for (const bool nameFirst : {true, false}) {
        IPPLookupUpdater updater;
        updater.Added(nameFirst ? byName : byItsUri);
        updater.Added(nameFirst ? byItsUri : byName);
        DNSServiceRecord found;
        ASSERT_TRUE(updater.Find(shadowed, found));
        EXPECT_EQ(found.GetServiceName(), shadowed) << nameFirst;
        EXPECT_EQ(found.GetPort(), 9) << nameFirst;
    }
}

TEST_F(DiscoveryPeerTest, FindPrinterByURIWaitsForALateAnnouncementAndGivesUpOnAnAbsentPrinter) {
    TestSupport::IppEvePrinter printer;
    auto late = std::async(std::launch::async, [] {
        DNSServiceRecord record;
        return FindPrinterByURI("QMX Peer Late", record) && record.GetServiceName() == "QMX Peer Late";
    });
    std::this_thread::sleep_for(3s);
    AvahiPublication publication("QMX Peer Late", printer.Port(), kPrinterTXT);
    ASSERT_EQ(late.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(late.get());

    const auto start = std::chrono::steady_clock::now();
    DNSServiceRecord record;
    EXPECT_FALSE(FindPrinterByURI("http://127.0.0.1:1/absent", record));
    // Twenty tries, half a second apart.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_TRUE(record.GetServiceName().empty());
}

TEST_F(DiscoveryPeerTest, AddressLookUpAnswersInTheCallbackFormOfGetAddrInfo) {
    AvahiPublication publication("QMX Peer Address", 8631, {"rp=x"});
    DNSServiceRecord record;
    ASSERT_TRUE(FindPrinterByURI("QMX Peer Address", record));
    ASSERT_FALSE(record.GetHostName().empty());

    struct Answer {
        int calls = 0;
        DNSServiceErrorType error = 0;
        DNSServiceFlags flags = 0;
        std::string host;
        std::string address;
    } answer;
    auto reply = [](DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                    const char* hostname, const sockaddr* address, uint32_t, void* context) {
        auto* a = static_cast<Answer*>(context);
        ++a->calls;
        a->error = error;
        a->flags = flags;
        a->host = hostname ? hostname : "";
        if (address && address->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                        sizeof(text));
            a->address = text;
        }
    };
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(DNSServiceGetAddrInfo(&ref, 0, 0, kDNSServiceProtocol_IPv4,
                                    record.GetHostName().c_str(), reply, &answer),
              kDNSServiceErr_NoError);
    ASSERT_NE(ref, nullptr);
    const int fd = DNSServiceRefSockFD(ref);
    ASSERT_GE(fd, 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (answer.calls == 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            ASSERT_EQ(DNSServiceProcessResult(ref), kDNSServiceErr_NoError);
        }
    }
    DNSServiceRefDeallocate(ref);
    ASSERT_GE(answer.calls, 1);
    EXPECT_EQ(answer.error, kDNSServiceErr_NoError);
    EXPECT_TRUE(answer.flags & kDNSServiceFlagsAdd);
    EXPECT_EQ(answer.address, "127.0.0.1");
    EXPECT_FALSE(answer.host.empty());
}

// Stops the test network's avahi-daemon and starts it again, so that later tests find it.
TEST_F(DiscoveryPeerTest, MonitorReportsEachPrinterRemovedWhenTheServiceStops) {
    const char* state = std::getenv("TESTNET_STATE");
    ASSERT_NE(state, nullptr);
    TestSupport::IppEvePrinter printer;
    AvahiPublication first("QMX Peer First", printer.Port(), kPrinterTXT);
    AvahiPublication second("QMX Peer Second", printer.Port(), {"rp=ipp/print"});

    // A monitor that goes while it knows printers tells its owner nothing.
    Recorder quiet;
    {
        DNSMonitor monitor(&quiet);
        ASSERT_TRUE(monitor.StartBrowse());
        ASSERT_TRUE(quiet.WaitFor("+QMX Peer First"));
    }
    EXPECT_EQ(quiet.Count("-QMX Peer First"), 0);

    Recorder owner;
    DNSMonitor monitor(&owner);
    EXPECT_FALSE(monitor.IsBrowsing());
    ASSERT_TRUE(monitor.StartBrowse());
    EXPECT_TRUE(monitor.IsBrowsing());
    EXPECT_FALSE(monitor.StartBrowse("_other._tcp."));
    ASSERT_TRUE(owner.WaitFor("+QMX Peer First"));
    ASSERT_TRUE(owner.WaitFor("+QMX Peer Second"));
    DNSServiceRecord record;
    ASSERT_TRUE(monitor.Lookup("QMX Peer Second", record));
    EXPECT_EQ(record.GetPort(), printer.Port());
    EXPECT_FALSE(monitor.Lookup("QMX Peer None", record));

    // A plain browser beside it hears the end of its browse.
    Recorder plain;
    DNSInterrogator interrogator;
    ASSERT_TRUE(interrogator.AddRequest(new DNSBrowser(&interrogator, "_ipp._tcp.", "", &plain)));
    ASSERT_TRUE(plain.WaitFor("+QMX Peer First"));

    const pid_t daemon = DaemonPid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return ::kill(daemon, 0) != 0; }, 10s));

    EXPECT_TRUE(WaitUntil([&] { return !monitor.IsBrowsing(); }));
    EXPECT_TRUE(owner.WaitFor("-QMX Peer First"));
    EXPECT_TRUE(owner.WaitFor("-QMX Peer Second"));
    EXPECT_EQ(owner.Count("-QMX Peer First"), 1);
    EXPECT_EQ(owner.Count("-QMX Peer Second"), 1);
    EXPECT_EQ(owner.Count("ended"), 0);
    EXPECT_FALSE(monitor.Lookup("QMX Peer First", record));
    EXPECT_TRUE(plain.WaitFor("ended"));
    EXPECT_EQ(plain.Count("ended"), 1);

    const std::string restart = std::string("avahi-daemon -f '") + state +
                                "/avahi-daemon.conf' --no-rlimits --no-chroot -D 2>/dev/null";
    ASSERT_EQ(std::system(restart.c_str()), 0);
    // The monitor may browse again once the service is back.
    EXPECT_TRUE(WaitUntil([&] { return monitor.StartBrowse(); }, 10s));
    EXPECT_TRUE(monitor.IsBrowsing());
}
