// The client operations: the requests they build, how they read the answers and how every
// failure becomes an IPP::Client::Exception, against a scripted loopback server.

#include "ClientTestServer.h"

#include "ipp/Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include <Poco/Exception.h>

using ClientTest::Connection;
using ClientTest::IppAnswer;
using ClientTest::TestServer;
using IPP::Client::AttributeMap;

namespace {

// Answers every request with the next of the given HTTP answers (the last one repeats) and
// keeps the decoded IPP requests.
class Printer {
public:
    // The list must hold at least one answer. For an empty one `m_bodies.size() - 1` wraps to the
    // largest size, `std::min` picks index 0, and `at` throws std::out_of_range in the handler.
    explicit Printer(std::vector<std::string> bodies)
        : m_bodies(std::move(bodies)), m_server([this](Connection& connection) {
              const ClientTest::HttpRequest request = connection.ReadRequest();
              // Stored before the answer goes out, so a test whose call has returned finds its
              // request in Requests().
              m_requests.push_back(request.Ipp());
              // The index stops at the last answer: with two bodies, the first three requests get
              // bodies 0, 1 and 1.
              const std::string body = m_bodies.at(std::min(m_answered++, m_bodies.size() - 1));
              // HTTP always says 200 here; the IPP status under test travels inside the body.
              connection.Answer(200, "OK", body);
          })
    {
    }

    std::string Uri() const { return m_server.Uri(); }
    int Connections() const { return m_server.Connections(); }
    // This is the live list, not a copy. A further request may reallocate it, so take references
    // to its elements after the last call that sends one.
    const std::vector<IPP::Request>& Requests() const { return m_requests; }
    // Needs at least one request received, since `back()` on an empty vector is undefined.
    const IPP::Request& Last() const { return m_requests.back(); }

private:
    std::vector<std::string> m_bodies;
    std::size_t m_answered = 0;
    std::vector<IPP::Request> m_requests;
    // Declared last on purpose: members are built in this order and destroyed in reverse, so the
    // answers, the counter and the request list exist before the server can call the handler and
    // outlive the server.
    TestServer m_server;
};

IPP::Group MakeGroup(IPP::GroupTag tag, std::vector<IPP::Attribute> attributes)
{
    IPP::Group group(tag);
    group.GetAttributes() = std::move(attributes);
    return group;
}

// The id is not checked, so the failure cases can also build groups with 0 or a negative id.
IPP::Group JobGroup(int id)
{
    return MakeGroup(IPP::JobAttributes, {IPP::Attribute("job-id", IPP::TaggedValue(Value(id), IPP::Integer))});
}

// Joins the names of all groups with the tag, in message order and with duplicates kept. Two
// groups of one tag therefore look like a single one; a test that cares must count the groups as
// well.
std::vector<std::string> Names(const IPP::Request& request, IPP::GroupTag tag)
{
    std::vector<std::string> names;
    for (const IPP::Group& group : request.GetGroups())
        if (group.GetTag() == tag)
            for (const IPP::Attribute& attribute : group.GetAttributes())
                names.push_back(attribute.GetName());
    return names;
}

// Relies on the operation group being first in the message. The reference points into the request
// and lasts no longer than it does; a request without groups must not be passed.
const IPP::Group& OperationGroup(const IPP::Request& request)
{
    return request.GetGroups().front();
}

// The call fails with the operation and status, and with a cause that holds the given words.
template <typename Call>
void ExpectFailure(Call call, std::uint16_t operation, std::uint16_t status, const std::string& cause = "")
{
    // Catches the client's own exception type alone; anything else leaves the helper and fails the
    // test as an uncaught exception.
    try {
        call();
        // Records the failure without throwing, so control simply leaves the try block.
        ADD_FAILURE() << "no exception";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetOperationId(), operation);
        EXPECT_EQ(e.GetStatusCode(), status) << e.what();
        // With the default empty `cause` the search finds position 0 in any text, so this check
        // then accepts every cause. A test that needs an exact or an empty cause has to compare it
        // itself.
        EXPECT_NE(e.GetCause().find(cause), std::string::npos) << e.GetFullMessage();
    }
}

TEST(ClientException, MessageNamesOperationAndStatus)
{
    struct Case {
        std::uint16_t operation;
        std::uint16_t status;
        const char* message;
    };
    // The codes are printed as four lower-case hex digits, so 0xFFFF reads 0xffff. Operation 0x16
    // has no name in the message, which leaves two spaces in a row after "operation".
    const Case cases[] = {
        {0x02, 0x040a, "IPP operation Print-Job returned error code 0x040a"},
        {0x04, 0x040a, "IPP operation Validate-Job returned error code 0x040a"},
        {0x0B, 0x0500, "IPP operation Get-Printer-Attributes returned error code 0x0500"},
        {0x16, 0x0406, "IPP operation  returned error code 0x0406"},
        {0x08, 0xFFFF, "IPP operation Cancel-Job returned error code 0xffff"},
    };
    for (const Case& c : cases) {
        const IPP::Client::Exception exception(c.operation, c.status);
        // The checks run on a copy, since an exception may be copied when thrown, and the copy has
        // to keep its text and both codes.
        const IPP::Client::Exception copy = exception;
        EXPECT_STREQ(copy.what(), c.message);
        EXPECT_EQ(copy.GetOperationId(), c.operation);
        EXPECT_EQ(copy.GetStatusCode(), c.status);
        // Without a cause the full message equals `what()`, with no trailing separator.
        EXPECT_EQ(copy.GetFullMessage(), c.message);
    }
    // A cause follows the message, which stays the same.
    const IPP::Client::Exception wrapped(0x0B, 0x0500, "Connection refused");
    EXPECT_STREQ(wrapped.what(), "IPP operation Get-Printer-Attributes returned error code 0x0500");
    EXPECT_EQ(wrapped.GetFullMessage(),
              "IPP operation Get-Printer-Attributes returned error code 0x0500: Connection refused");
}

TEST(ClientOperations, OperationAttributesReplaceTheStandardOnesInPlace)
{
    Printer printer({IppAnswer(0x0000)});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");
    EXPECT_TRUE(handle.ValidateJob({{"requesting-user-name", Value("alice")},
                                    {"attributes-natural-language", Value("de")},
                                    {"document-format", Value("application/pdf")}},
                                   {{"copies", Value(2)}, {"sides", Value("one-sided")}}));

    const IPP::Request& sent = printer.Last();
    EXPECT_EQ(sent.GetOperationId(), IPP::ValidateJob);
    // A fresh message has request id 0, so the 1 shows that the client sets it.
    EXPECT_EQ(sent.GetRequestId(), 1);
    EXPECT_EQ(sent.GetMajorVersion(), 1);
    EXPECT_EQ(sent.GetMinorVersion(), 1);
    // Each name occurs once. The caller's language takes the place of the standard en-us one,
    // second in the group, instead of being appended as a duplicate, while document-format, which
    // has no earlier entry, goes to the end.
    EXPECT_EQ(Names(sent, IPP::OperationAttributes),
              (std::vector<std::string>{"attributes-charset", "attributes-natural-language", "printer-uri",
                                        "requesting-user-name", "document-format"}));
    const IPP::Group& operation = OperationGroup(sent);
    // GetValue throws unless the attribute has exactly one value carrying the given tag, so these
    // lines check the number of values and the chosen tag along with the text.
    EXPECT_EQ(operation.GetValue("attributes-natural-language", IPP::NaturalLanguage).GetValue().ToString(), "de");
    EXPECT_EQ(operation.GetValue("requesting-user-name", IPP::NameWithoutLanguage).GetValue().ToString(), "alice");
    EXPECT_EQ(operation.GetValue("printer-uri", IPP::Uri).GetValue().ToString(), printer.Uri());
    EXPECT_EQ(operation.GetValue("document-format", IPP::MimeMediaType).GetValue().ToString(), "application/pdf");
    EXPECT_EQ(Names(sent, IPP::JobAttributes), (std::vector<std::string>{"copies", "sides"}));
}

TEST(ClientOperations, DefaultRequestingUserIsGuestAndJobIdComesFirst)
{
    // The first answer serves the query that GetJob sends, the second the cancel request.
    Printer printer({IppAnswer(0x0000, {JobGroup(7)}), IppAnswer(0x0000)});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "pw");
    const IPP::Client::Job job = handle.GetJob(7);
    job.Cancel();

    // Fatal when it fails, because the next line indexes the second request.
    ASSERT_EQ(printer.Requests().size(), 2u);
    const IPP::Request& cancel = printer.Requests()[1];
    EXPECT_EQ(cancel.GetOperationId(), IPP::CancelJob);
    // The job id goes after the charset and language but before the printer URI; the comparison is
    // of ordered lists, so a changed position fails.
    EXPECT_EQ(Names(cancel, IPP::OperationAttributes),
              (std::vector<std::string>{"attributes-charset", "attributes-natural-language", "job-id", "printer-uri",
                                        "requesting-user-name"}));
    const IPP::Group& operation = OperationGroup(cancel);
    EXPECT_EQ(operation.GetValue("job-id", IPP::Integer).GetValue().ToInt(), 7);
    EXPECT_EQ(operation.GetValue("requesting-user-name", IPP::NameWithoutLanguage).GetValue().ToString(), "guest");
    EXPECT_EQ(Names(cancel, IPP::JobAttributes).size(), 0u);
}

TEST(ClientOperations, RequestedAttributesOnlyWhenAsked)
{
    Printer printer({IppAnswer(0x0000)});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");
    // An empty list leaves the attribute out altogether rather than sending it without values.
    handle.GetAttributes({});
    handle.GetAttributes({"printer-state", "document-format-supported"});

    ASSERT_EQ(printer.Requests().size(), 2u);
    EXPECT_EQ(printer.Requests()[0].GetOperationId(), IPP::GetPrinterAttributes);
    // Names returns by value; binding the result to a const reference keeps the temporary alive to
    // the end of the test.
    const auto& names = Names(printer.Requests()[0], IPP::OperationAttributes);
    EXPECT_EQ(std::count(names.begin(), names.end(), "requested-attributes"), 0);
    // The tag argument makes GetValues throw if any of the values is not a keyword, or if the
    // attribute is missing.
    const std::vector<IPP::TaggedValue> requested =
        OperationGroup(printer.Requests()[1]).GetValues("requested-attributes", IPP::Keyword);
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(requested[0].GetValue().ToString(), "printer-state");
    EXPECT_EQ(requested[1].GetValue().ToString(), "document-format-supported");
}

TEST(ClientOperations, PrinterGroupBecomesAMap)
{
    // The explicit length is needed because the bytes include zeros: a plain literal would end
    // after seven bytes, and a dateTime value that is not exactly 11 bytes long gives an empty
    // text.
    const std::string dateBytes("\x07\xDE\x08\x07\x04\x1C\x0E\x00\x2B\x02\x00", 11);
    // The with-language name is a list of text, language and the number of its own tag, 0x36. The
    // name printer-info occurs twice to show what a map does with a repeated attribute.
    const IPP::Group printerGroup = MakeGroup(
        IPP::PrinterAttributes,
        {IPP::Attribute("printer-state", IPP::TaggedValue(Value(3), IPP::Enum)),
         IPP::Attribute("finishings-supported",
                        std::vector<IPP::TaggedValue>{IPP::TaggedValue(Value(3), IPP::Enum),
                                                      IPP::TaggedValue(Value(4), IPP::Enum)}),
         IPP::Attribute("printer-name",
                        IPP::TaggedValue(Value(std::vector<Value>{Value("Büro"), Value("de"), Value(0x36)}),
                                         IPP::NameWithLanguage)),
         IPP::Attribute("printer-current-time", IPP::TaggedValue(Value(dateBytes), IPP::DateTime)),
         IPP::Attribute("printer-info", IPP::TaggedValue(Value("first"), IPP::TextWithoutLanguage)),
         IPP::Attribute("printer-info", IPP::TaggedValue(Value("second"), IPP::TextWithoutLanguage))});
    Printer printer({IppAnswer(0x0000, {printerGroup})});
    const AttributeMap map = IPP::Client::Printer(printer.Uri(), false, "", "").GetAttributes({});

    EXPECT_TRUE(map.at("printer-state").IsInt());
    EXPECT_EQ(map.at("printer-state").ToInt(), 3);
    // Several values become a list in the order sent, whereas the single value of printer-state
    // above stays a plain integer.
    ASSERT_TRUE(map.at("finishings-supported").IsVector());
    EXPECT_EQ(map.at("finishings-supported").ToVector().size(), 2u);
    EXPECT_EQ(map.at("finishings-supported").ToVector()[1].ToInt(), 4);
    // Of the with-language list just the text part reaches the map; the language is dropped.
    EXPECT_EQ(map.at("printer-name").ToString(), "Büro");
    EXPECT_EQ(map.at("printer-current-time").ToString(), "2014-08-07T04:28:14.0+0200");
    // For a repeated name the later attribute wins.
    EXPECT_EQ(map.at("printer-info").ToString(), "second");
    // Six attributes were sent, but the two named printer-info share one key.
    EXPECT_EQ(map.size(), 5u);
}

TEST(ClientOperations, StatusesOfGetPrinterAttributes)
{
    struct Case {
        std::uint16_t status;
        bool groupSent;
        int thrown; // -1 none
    };
    // Success codes and 0x0402 return normally, with or without a printer group; the other errors
    // throw even when a group came with them.
    const Case cases[] = {{0x0000, true, -1}, {0x0001, true, -1}, {0x0402, false, -1},
                          {0x0402, true, -1}, {0x0400, true, 0x0400}, {0x0406, false, 0x0406},
                          {0x0500, true, 0x0500}};
    const IPP::Group printerGroup =
        MakeGroup(IPP::PrinterAttributes, {IPP::Attribute("printer-state", IPP::TaggedValue(Value(3), IPP::Enum))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Printer printer({IppAnswer(c.status, c.groupSent ? std::vector<IPP::Group>{printerGroup}
                                                        : std::vector<IPP::Group>{})});
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        // A start value that no case uses, so the check below proves that the call wrote the
        // status.
        std::uint16_t status = 0xFFFF;
        // The marker for no exception is negative because 0 is itself a valid status.
        if (c.thrown >= 0) {
            ExpectFailure([&] { handle.QueryAttributes({}, status); }, IPP::GetPrinterAttributes,
                          static_cast<std::uint16_t>(c.thrown));
            continue;
        }
        const AttributeMap map = handle.QueryAttributes({}, status);
        EXPECT_EQ(status, c.status);
        // With 0x0402 the attributes of a group that was sent are still delivered; without a group
        // the map is empty.
        EXPECT_EQ(map.size(), c.groupSent ? 1u : 0u);
    }
}

TEST(ClientOperations, AnswerOf401IsNotAuthenticated)
{
    // Every request gets an HTTP 401 with no IPP message in the body, so the 0x0402 expected below
    // has to come from the HTTP status.
    TestServer server([](Connection& connection) {
        connection.ReadRequest();
        connection.Answer(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"x\"\r\n");
    });
    const IPP::Client::Printer handle(server.Uri(), false, "", "");
    std::uint16_t status = 0;
    EXPECT_TRUE(handle.QueryAttributes({}, status).empty());
    EXPECT_EQ(status, 0x0402);
    // The same 401 that a query reports through its status argument is an exception for operations
    // that act on jobs.
    ExpectFailure([&] { handle.ValidateJob({}, {}); }, IPP::ValidateJob, 0x0402);
    std::istringstream document("doc");
    ExpectFailure([&] { handle.PrintJob(&document, {}, {}); }, IPP::PrintJob, 0x0402);
    // The subscription call reports the refusal by its return value and does not throw.
    EXPECT_FALSE(IPP::Client::Cups(server.Uri()).CreatePrinterSubscription({}));
}

TEST(ClientOperations, PrintJobNeedsAJobGroupWithAnIntegerJobId)
{
    struct Case {
        const char* name;
        std::vector<IPP::Group> groups;
        int jobId;         // 0: fails with 0x0500
        const char* cause; // of the failure
    };
    // The printer reports success in each case, so the 0x0500 of the failing ones is raised by the
    // client when it cannot read a positive job id from the answer. Digits sent as a keyword do
    // not count as an id.
    const Case cases[] = {
        {"job id", {JobGroup(42)}, 42, ""},
        {"no job group", {}, 0, "the answer has no job group"},
        {"job id as text",
         {MakeGroup(IPP::JobAttributes, {IPP::Attribute("job-id", IPP::TaggedValue(Value("42"), IPP::Keyword))})},
         0, "attribute \"job-id\" has a value of another kind"},
        {"two job ids",
         {MakeGroup(IPP::JobAttributes,
                    {IPP::Attribute("job-id", std::vector<IPP::TaggedValue>{IPP::TaggedValue(Value(1), IPP::Integer),
                                                                            IPP::TaggedValue(Value(2), IPP::Integer)})})},
         0, "attribute \"job-id\" has 2 values where one is expected"},
        {"job group without id",
         {MakeGroup(IPP::JobAttributes, {IPP::Attribute("job-state", IPP::TaggedValue(Value(3), IPP::Enum))})},
         0, "attribute \"job-id\" is missing"},
        {"job id zero", {JobGroup(0)}, 0, "the printer answered job id 0, which is not a positive number"},
        {"negative job id", {JobGroup(-7)}, 0, "the printer answered job id -7, which is not a positive number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printer printer({IppAnswer(0x0000, c.groups)});
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        std::istringstream document("%PDF");
        if (c.jobId == 0) {
            // Written out instead of using ExpectFailure because the cause must match exactly, not
            // merely contain some words.
            try {
                handle.PrintJob(&document, {}, {});
                ADD_FAILURE() << "no exception";
            } catch (const IPP::Client::Exception& e) {
                EXPECT_EQ(e.GetOperationId(), IPP::PrintJob);
                EXPECT_EQ(e.GetStatusCode(), 0x0500);
                const std::string message = e.what();
                // The expected ending is 27 characters long. It also shows that `what()` stops at
                // the status and leaves the cause to GetCause.
                EXPECT_EQ(message.substr(message.size() - 27), " returned error code 0x0500");
                EXPECT_EQ(e.GetCause(), c.cause);
            }
            continue;
        }
        EXPECT_EQ(handle.PrintJob(&document, {}, {}).GetId(), c.jobId);
        EXPECT_EQ(printer.Last().GetOperationId(), IPP::PrintJob);
    }
}

TEST(ClientOperations, PrintUriWithoutADocument)
{
    Printer printer({IppAnswer(0x0000, {JobGroup(5)})});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");
    // The null document selects Print-URI in place of Print-Job; the printer is to fetch the
    // document from document-uri.
    const IPP::Client::Job job =
        handle.PrintJob(nullptr, {{"document-uri", Value("http://127.0.0.1/doc.pdf")}}, {});
    EXPECT_EQ(job.GetId(), 5);
    EXPECT_EQ(printer.Last().GetOperationId(), IPP::PrintURI);
    EXPECT_EQ(OperationGroup(printer.Last()).GetValue("document-uri", IPP::Uri).GetValue().ToString(),
              "http://127.0.0.1/doc.pdf");
}

TEST(ClientOperations, StatusesOfValidatePrintAndCancel)
{
    for (const std::uint16_t status : {0x0001, 0x0400, 0x0402, 0x040a, 0x0500}) {
        SCOPED_TRACE(status);
        // GetJob must succeed before the job can be cancelled, so the first answer is a success
        // and the second, which repeats, carries the status under test. Both hold a job group
        // because PrintJob needs an id even with status 0x0001.
        Printer printer({IppAnswer(0x0000, {JobGroup(3)}), IppAnswer(status, {JobGroup(3)})});
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        const IPP::Client::Job job = handle.GetJob(3);
        std::istringstream document("%PDF");
        if (status < 0x0400) {
            EXPECT_TRUE(handle.ValidateJob({}, {}));
            EXPECT_EQ(handle.PrintJob(&document, {}, {}).GetId(), 3);
            job.Cancel();
            continue;
        }
        // The refusals carry a job group too, which shows that the status decides before any job
        // id is used.
        ExpectFailure([&] { handle.ValidateJob({}, {}); }, IPP::ValidateJob, status);
        ExpectFailure([&] { handle.PrintJob(&document, {}, {}); }, IPP::PrintJob, status);
        ExpectFailure([&] { job.Cancel(); }, IPP::CancelJob, status);
        // Attribute queries answer "not authenticated" with the status, not an exception.
        if (status == 0x0402)
            EXPECT_EQ(job.GetAttributes({}).at("job-id").ToInt(), 3);
        else
            ExpectFailure([&] { job.GetAttributes({}); }, IPP::GetJobAttributes, status);
    }
}

// A refusal keeps the printer's own words; without them the status is all there is.
TEST(ClientOperations, RefusalsCarryThePrintersStatusMessage)
{
    const IPP::Group words = MakeGroup(
        IPP::OperationAttributes,
        {IPP::Attribute("status-message", IPP::TaggedValue(Value("Unsupported format 'x'."), IPP::TextWithoutLanguage))});
    // The first refusal has a status message and the second has none.
    Printer printer({IppAnswer(0x040a, {words}), IppAnswer(0x040a)});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");
    std::istringstream document("%PDF");
    ExpectFailure([&] { handle.PrintJob(&document, {}, {}); }, IPP::PrintJob, 0x040a, "Unsupported format 'x'.");
    // Checked by hand because ExpectFailure would accept any cause here, while this one must be
    // empty.
    try {
        handle.ValidateJob({}, {});
        ADD_FAILURE() << "no exception";
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x040a);
        EXPECT_EQ(e.GetCause(), "");
        EXPECT_STREQ(e.what(), "IPP operation Validate-Job returned error code 0x040a");
    }
}

TEST(ClientOperations, JobIdZeroAsksThePrinterAndFailsLaterWithoutARequest)
{
    Printer printer({IppAnswer(0x0000)});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");
    // No job can be asked for id 0, so the client queries the printer for job-id instead. A
    // success without any group is enough, and the handle keeps id 0.
    const IPP::Client::Job job = handle.GetJob(0);
    EXPECT_EQ(job.GetId(), 0);
    ASSERT_EQ(printer.Requests().size(), 1u);
    EXPECT_EQ(printer.Last().GetOperationId(), IPP::GetPrinterAttributes);
    const auto requested = OperationGroup(printer.Last()).GetValues("requested-attributes", IPP::Keyword);
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].GetValue().ToString(), "job-id");

    ExpectFailure([&] { job.GetAttributes({"job-state"}); }, IPP::GetJobAttributes, 0x0500, "the job has no id");
    ExpectFailure([&] { job.Cancel(); }, IPP::CancelJob, 0x0500, "the job has no id");
    // Still the one connection made by GetJob: both calls above failed before contacting the
    // server.
    EXPECT_EQ(printer.Connections(), 1);
}

TEST(ClientOperations, FailuresWithoutAnIppStatus)
{
    // A port where nobody listens.
    int port = 0;
    {
        // The inner scope destroys the server before its port is used, which leaves a port number
        // that was valid a moment ago. The empty handler is never reached, as nothing connects in
        // between.
        TestServer closed([](Connection&) {});
        port = closed.Port();
    }
    // The status stays what it was; the cause names what was caught.
    struct Case {
        const char* name;
        std::string uri;
        // Expected from ValidateJob and from PrintJob with or without a document; `other` is for
        // the attribute queries, GetJob included.
        std::uint16_t validate;
        std::uint16_t other;
        const char* cause;
    };
    // Port 99999 is above the maximum of 65535, so parsing the URI fails before any connection.
    // Job submission and validation report that as 0x0406, the queries as 0x0500, whereas a
    // refused connection is 0x0500 for all of them.
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(port) + "/ipp", 0x0500, 0x0500, "Connection refused"},
        {"bad uri", "http://127.0.0.1:99999/ipp", 0x0406, 0x0500, "bad or invalid port number: 99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made outside the checks, so a handle with a bad URI must be constructible; the error
        // appears at the first operation.
        const IPP::Client::Printer handle(c.uri, false, "", "");
        std::istringstream document("%PDF");
        ExpectFailure([&] { handle.GetAttributes({}); }, IPP::GetPrinterAttributes, c.other, c.cause);
        ExpectFailure([&] { handle.ValidateJob({}, {}); }, IPP::ValidateJob, c.validate, c.cause);
        ExpectFailure([&] { handle.PrintJob(&document, {}, {}); }, IPP::PrintJob, c.validate, c.cause);
        ExpectFailure([&] { handle.PrintJob(nullptr, {}, {}); }, IPP::PrintURI, c.validate, c.cause);
        // GetJob contacts the printer itself, so it fails here and yields no handle.
        ExpectFailure([&] { handle.GetJob(4); }, IPP::GetJobAttributes, c.other, c.cause);
    }
    // Cups does not wrap transport errors: the Poco exceptions reach the caller as they are,
    // unlike those of the printer handle.
    EXPECT_THROW(IPP::Client::Cups("http://127.0.0.1:99999/").CreatePrinterSubscription({}), Poco::SyntaxException);
    EXPECT_THROW(IPP::Client::Cups(cases[0].uri).CreatePrinterSubscription({}), Poco::Exception);
}

TEST(ClientOperations, CreatePrinterSubscriptionGroupsAndStatuses)
{
    // The values surround the limit of success: 0x00FF still counts as created, 0x0100 no longer
    // does.
    for (const std::uint16_t status : {0x0000, 0x0001, 0x0002, 0x00FF, 0x0100, 0x0400, 0x0501}) {
        SCOPED_TRACE(status);
        Printer printer({IppAnswer(status)});
        const IPP::Client::Cups cups(printer.Uri());
        // Two subscription groups are passed on purpose, to show that groups of the same tag are
        // merged into one when sent.
        const bool created = cups.CreatePrinterSubscription(
            {{IPP::OperationAttributes,
              {IPP::Attribute("printer-uri", Value(printer.Uri())),
               IPP::Attribute("requesting-user-name", Value("bob"))}},
             {IPP::SubscriptionAttributes,
              {IPP::Attribute("notify-events", Value("job-completed")),
               IPP::Attribute("notify-lease-duration", Value(0))}},
             {IPP::SubscriptionAttributes, {IPP::Attribute("notify-recipient-uri", Value("ippget://x"))}}});
        EXPECT_EQ(created, status <= 0x00FF);

        const IPP::Request& sent = printer.Last();
        EXPECT_EQ(sent.GetOperationId(), IPP::CreatePrinterSubscription);
        EXPECT_EQ(sent.GetRequestId(), 1);
        // The charset and language come from the client, since the caller passes just the last two
        // names.
        EXPECT_EQ(Names(sent, IPP::OperationAttributes),
                  (std::vector<std::string>{"attributes-charset", "attributes-natural-language", "printer-uri",
                                            "requesting-user-name"}));
        EXPECT_EQ(Names(sent, IPP::SubscriptionAttributes),
                  (std::vector<std::string>{"notify-events", "notify-lease-duration", "notify-recipient-uri"}));
        // Needed besides the names, because Names would give the same list for two separate
        // subscription groups.
        EXPECT_EQ(sent.GetGroups().size(), 2u);
    }
}

TEST(ClientHandles, JobsKeepThePrinterAndHandlesCrossThreads)
{
    Printer printer({IppAnswer(0x0000, {JobGroup(9)})});
    // Starts as an empty handle and is assigned in the block below, so that it outlives the
    // printer handle it came from.
    IPP::Client::Job job;
    {
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        job = handle.GetJob(9);
    }
    // The thread owns its copy of the job and sends a request of its own, which the repeated
    // answer serves.
    std::thread other([copy = job] { EXPECT_EQ(copy.GetAttributes({}).at("job-id").ToInt(), 9); });
    // Joined before the server and the original job go out of scope, and before the original is
    // checked for still being usable.
    other.join();
    EXPECT_EQ(job.GetId(), 9);
}

// Default-made handles refer to nothing. Using one raises Poco's null pointer exception, not the
// client's own type, so a handler for IPP failures does not catch it.
TEST(ClientHandles, EmptyHandlesRaiseNullPointer)
{
    const IPP::Client::Job job;
    const IPP::Client::Printer printer;
    EXPECT_THROW(job.GetId(), Poco::NullPointerException);
    EXPECT_THROW(job.Cancel(), Poco::NullPointerException);
    EXPECT_THROW(printer.GetAttributes({}), Poco::NullPointerException);
}

} // namespace
