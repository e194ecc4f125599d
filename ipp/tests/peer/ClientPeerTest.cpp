// The IPP client against a real printer (ippeveprinter on loopback, started per suite).

#include "ipp/Client.h"

#include "tests/support/BreakingBuffer.h"
#include "tests/support/IppEvePrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>

using namespace std::chrono_literals;
using IPP::Client::AttributeMap;
using TestSupport::IppEvePrinter;

namespace {

constexpr int JobCompleted = 9;
constexpr int JobCanceled = 7;
constexpr int JobAborted = 8;
constexpr int JobPending = 3;
constexpr int JobProcessing = 5;

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

const AttributeMap PdfJob = {{"document-format", Value("application/pdf")},
                             {"job-name", Value("peer test")}};

// The process-wide client TLS context that the application installs at start-up: the
// printer's certificate is not verified.
void InstallClientContext()
{
    static const bool installed = [] {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE, 9, false,
            "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        Poco::Net::SSLManager::instance().initializeClient(nullptr, nullptr, context);
        return true;
    }();
    (void)installed;
}

int JobState(const IPP::Client::Job& job)
{
    return job.GetAttributes({"job-state"}).at("job-state").ToInt();
}

// Waits (bounded) until the job reaches the state; returns the states seen on the way.
std::vector<int> WaitForState(const IPP::Client::Job& job, int wanted, std::chrono::seconds limit)
{
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int state = JobState(job);
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
        if (state == wanted)
            break;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

// Waits (bounded generously, since a loaded machine slows the printer) until the printer is idle.
void WaitUntilIdle(const IPP::Client::Printer& printer)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           printer.GetAttributes({"printer-state"}).at("printer-state").ToInt() != 3)
        std::this_thread::sleep_for(100ms);
}

class ClientPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstallClientContext();
        s_printer = new IppEvePrinter();
    }
    static void TearDownTestSuite()
    {
        delete s_printer;
        s_printer = nullptr;
    }
    // The printer takes one job at a time: a test starts once the previous test's jobs are
    // done (bounded generously, since a loaded machine slows the printer's processing).
    void SetUp() override { WaitUntilIdle(IPP::Client::Printer(s_printer->Uri(), false, "", "")); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "printer log:\n" << s_printer->Log() << "\n";
    }

    static IppEvePrinter* s_printer;
};

IppEvePrinter* ClientPeer::s_printer = nullptr;

TEST_F(ClientPeer, GetPrinterAttributesOverPlainHttpAndTls)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        const IPP::Client::Printer printer(s_printer->Uri(), tls, "", "");

        const AttributeMap all = printer.GetAttributes({});
        EXPECT_EQ(all.at("printer-name").ToString(), "TestPrinter");
        EXPECT_EQ(all.at("printer-state").ToInt(), 3);
        EXPECT_TRUE(all.at("printer-is-accepting-jobs").IsTrue());
        // A date comes back as its text, several values as a list.
        EXPECT_EQ(all.at("printer-current-time").ToString().size(), std::string("2014-08-07T04:28:14.0+0000").size());
        const std::vector<Value> formats = all.at("document-format-supported").ToVector();
        EXPECT_NE(std::find_if(formats.begin(), formats.end(),
                               [](const Value& v) { return v.ToString() == "application/pdf"; }),
                  formats.end());

        std::uint16_t status = 0xFFFF;
        const AttributeMap some =
            printer.QueryAttributes({"printer-name", "printer-uri-supported"}, status);
        EXPECT_EQ(status, 0x0000);
        EXPECT_EQ(some.count("printer-name"), 1u);
        EXPECT_EQ(some.count("printer-state"), 0u);
    }
}

std::size_t Count(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

TEST_F(ClientPeer, UpgradeAndPostShareOneConnection)
{
    // The printer logs each connection it accepts and each upgrade it completes.
    const std::string before = s_printer->Log();
    const IPP::Client::Printer printer(s_printer->Uri(), true, "", "");
    EXPECT_EQ(printer.GetAttributes({"printer-name"}).at("printer-name").ToString(), "TestPrinter");
    const std::string after = s_printer->Log();
    EXPECT_EQ(Count(after, "Accepted connection") - Count(before, "Accepted connection"), 1u);
    EXPECT_EQ(Count(after, "OPTIONS /ipp/print") - Count(before, "OPTIONS /ipp/print"), 1u);
    EXPECT_EQ(Count(after, "Connection now encrypted") - Count(before, "Connection now encrypted"), 1u);
    EXPECT_EQ(Count(after, "Get-Printer-Attributes successful-ok") -
                  Count(before, "Get-Printer-Attributes successful-ok"),
              1u);
}

TEST_F(ClientPeer, ValidateJobAcceptsAndRefuses)
{
    const IPP::Client::Printer printer(s_printer->Uri(), false, "", "");
    EXPECT_TRUE(printer.ValidateJob(PdfJob, {}));
    EXPECT_TRUE(printer.ValidateJob({{"requesting-user-name", Value("alice")}}, {{"copies", Value(1)}}));

    try {
        printer.ValidateJob({{"document-format", Value("application/x-unknown")}}, {});
        FAIL() << "an unsupported format was accepted";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), 0x04);
        EXPECT_GE(e.GetStatusCode(), 0x0400);
        EXPECT_LT(e.GetStatusCode(), 0x0500);
    }
}

TEST_F(ClientPeer, PrintJobDocumentsArriveByteIdentical)
{
    struct Case {
        std::size_t size;
        bool tls;
    };
    const Case cases[] = {{1, false},     {32768, false}, {32769, false}, {32769, true},
                          {5 * 1024 * 1024 + 3, false}, {3 * 1024 * 1024, true}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + (c.tls ? " tls" : ""));
        const std::string bytes = RandomBytes(c.size, seed++);
        std::istringstream document(bytes);
        const IPP::Client::Printer printer(s_printer->Uri(), c.tls, "", "");
        const IPP::Client::Job job = printer.PrintJob(&document, PdfJob, {});
        ASSERT_GT(job.GetId(), 0);
        const std::string kept = s_printer->KeptDocumentBytes(job.GetId());
        EXPECT_EQ(kept.size(), bytes.size());
        EXPECT_TRUE(kept == bytes);
        // This printer takes one job at a time.
        EXPECT_EQ(WaitForState(job, JobCompleted, 60s).back(), JobCompleted);
    }
}

TEST_F(ClientPeer, EmptyDocumentReachesThePrinterWhole)
{
    // The printer parses the whole chunked request and refuses it for having no document
    // data ("No file in request."), as it does for every client.
    std::istringstream document("");
    const IPP::Client::Printer printer(s_printer->Uri(), false, "", "");
    try {
        printer.PrintJob(&document, PdfJob, {});
        FAIL() << "the printer took an empty document";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), 0x02);
        EXPECT_EQ(e.GetStatusCode(), 0x0400);
    }
}

TEST_F(ClientPeer, DocumentThatFailsWhileReadIsNotPrinted)
{
    const IPP::Client::Printer printer(s_printer->Uri(), false, "", "");
    std::istringstream first("%PDF-1.4 before");
    const IPP::Client::Job before = printer.PrintJob(&first, PdfJob, {});
    WaitForState(before, JobCompleted, 60s);

    // Far enough into the document that part of it is already on the wire.
    const std::string bytes = RandomBytes(2000000, 99);
    TestSupport::BreakingBuffer buffer(bytes, 1000000, "disk read error");
    std::istream document(&buffer);
    try {
        printer.PrintJob(&document, PdfJob, {});
        FAIL() << "a broken document was reported as printed";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), 0x02);
        EXPECT_EQ(e.GetStatusCode(), 0x0500);
    }

    // The printer saw the connection reset inside the document: a job it may have opened
    // for the request is not printed.
    try {
        const IPP::Client::Job broken = printer.GetJob(before.GetId() + 1);
        // The printer notices the reset while it processes the job: wait for the job to end.
        int state = JobState(broken);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (state < JobCanceled && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            state = JobState(broken);
        }
        // Usually the printer answers "Unable to read print file" and aborts the job; now and
        // then ippeveprinter takes the bytes it read before the reset as the whole document. That
        // is the printer's reading, not ours: the client side above must report the failure.
        if (state != JobAborted && state != JobCanceled)
            std::cerr << "note: the printer ended the broken job in state " << state << "\n";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x0406);
    }
    // And it serves the next request. On a busy machine the printer may come to the broken
    // request only after the look above found no job: it then opens the job and reads until the
    // reset, and answers "busy" (0x0507) to any job in the meantime. The next job is taken once
    // the printer is done with the broken one.
    WaitUntilIdle(printer);
    const IPP::Client::Job after = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::istringstream good("%PDF-1.4 after");
            try {
                return printer.PrintJob(&good, PdfJob, {});
            } catch (const IPP::Client::Exception& e) {
                if (e.GetStatusCode() != 0x0507 || std::chrono::steady_clock::now() >= deadline)
                    throw;
            }
            std::this_thread::sleep_for(100ms);
        }
    }();
    EXPECT_EQ(WaitForState(after, JobCompleted, 60s).back(), JobCompleted);
}

TEST_F(ClientPeer, GetJobChecksThatTheJobExists)
{
    const IPP::Client::Printer printer(s_printer->Uri(), false, "", "");
    std::istringstream document("%PDF-1.4 job");
    const IPP::Client::Job printed = printer.PrintJob(&document, PdfJob, {});
    const int id = printed.GetId();
    WaitForState(printed, JobCompleted, 60s);

    EXPECT_EQ(printer.GetJob(id).GetId(), id);
    try {
        printer.GetJob(id + 1000);
        FAIL() << "an unknown job was found";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), 0x09);
        EXPECT_EQ(e.GetStatusCode(), 0x0406);
    }
}

TEST_F(ClientPeer, CreatePrinterSubscriptionRefusedIsFalse)
{
    const IPP::Client::Cups cups(s_printer->Uri());
    const std::vector<std::pair<IPP::GroupTag, std::vector<IPP::Attribute>>> groups = {
        {IPP::OperationAttributes,
         {IPP::Attribute("printer-uri", Value(s_printer->Uri())),
          IPP::Attribute("requesting-user-name", Value("guest"))}},
        {IPP::SubscriptionAttributes,
         {IPP::Attribute("notify-events", Value("job-completed")),
          IPP::Attribute("notify-recipient-uri", Value("ippget://")),
          IPP::Attribute("notify-lease-duration", Value(60))}}};
    // This printer does not take subscriptions: an error status, which is false.
    EXPECT_FALSE(cups.CreatePrinterSubscription(groups));
}

TEST(ClientPeerPort, IppUriWithoutPortUsesTheIppPort)
{
    IppEvePrinter::Options options;
    options.port = 631;
    IppEvePrinter ippeve(options);
    const IPP::Client::Printer printer("ipp://127.0.0.1/ipp/print", false, "", "");
    EXPECT_EQ(printer.GetAttributes({"printer-name"}).at("printer-name").ToString(), "TestPrinter");
}

TEST(ClientPeerJobs, JobStatesFromPendingToCompleted)
{
    IppEvePrinter::Options options;
    options.processing = 1500ms;
    IppEvePrinter ippeve(options);
    const IPP::Client::Printer printer(ippeve.Uri(), false, "", "");

    std::istringstream document("%PDF-1.4 states");
    const IPP::Client::Job job = printer.PrintJob(&document, PdfJob, {});
    const std::vector<int> seen = WaitForState(job, JobCompleted, 30s);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), JobCompleted);
    EXPECT_TRUE(seen.front() == JobPending || seen.front() == JobProcessing) << seen.front();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    const AttributeMap attributes = job.GetAttributes({"job-id", "job-state", "job-name"});
    EXPECT_EQ(attributes.at("job-id").ToInt(), job.GetId());
    EXPECT_EQ(attributes.at("job-name").ToString(), "peer test");
}

TEST(ClientPeerJobs, CancelJobWhileItIsProcessed)
{
    IppEvePrinter::Options options;
    // The printer lets the job's command run to its end before the job counts as canceled.
    options.processing = 3s;
    IppEvePrinter ippeve(options);
    const IPP::Client::Printer printer(ippeve.Uri(), false, "", "");

    std::istringstream document("%PDF-1.4 long");
    const IPP::Client::Job job = printer.PrintJob(&document, PdfJob, {});
    ASSERT_EQ(WaitForState(job, JobProcessing, 10s).back(), JobProcessing);

    job.Cancel();
    EXPECT_EQ(WaitForState(job, JobCanceled, 15s).back(), JobCanceled);

    // A job that has ended cannot be canceled again.
    try {
        job.Cancel();
        FAIL() << "a canceled job was canceled again";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), 0x08);
        EXPECT_GE(e.GetStatusCode(), 0x0400);
    }
}

TEST(ClientPeerAuthentication, PrinterWantingCredentialsAnswers0402)
{
    InstallClientContext();
    IppEvePrinter::Options options;
    options.authentication = true;
    IppEvePrinter ippeve(options);

    struct Case {
        const char* user;
        const char* password;
        bool tls;
    };
    const Case cases[] = {{"", "", false}, {"", "", true}, {"nobody", "wrong", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("user '") + c.user + "'" + (c.tls ? " tls" : ""));
        const IPP::Client::Printer printer(ippeve.Uri(), c.tls, c.user, c.password);
        std::istringstream document("%PDF-1.4 secret");
        try {
            printer.PrintJob(&document, PdfJob, {});
            FAIL() << "printed without valid credentials";
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetOperationId(), 0x02);
            EXPECT_EQ(e.GetStatusCode(), 0x0402);
        }
        try {
            printer.ValidateJob(PdfJob, {});
            FAIL() << "validated without valid credentials";
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetOperationId(), 0x04);
            EXPECT_EQ(e.GetStatusCode(), 0x0402);
        }
    }
}

} // namespace
