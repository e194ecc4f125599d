// Request and response adjustments between IPP clients and a printer.
#include "ipp/IPPObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace IPP;

namespace {

// "name: 0x44 none, 0x44 basic" per attribute, one line each.
std::string Show(const Group& group)
{
    std::string text;
    for (const Attribute& attribute : group.GetAttributes()) {
        text += attribute.GetName() + ":";
        // The first value follows the name after a single space and later ones after a comma, so
        // expected strings depend on the order of values as well as on their tags.
        const char* separator = " ";
        for (const TaggedValue& value : attribute.GetValues()) {
            // Two hex digits give "0x44 " plus the terminator, six bytes in all, so a one-byte IPP
            // tag fits.
            char tag[8];
            std::snprintf(tag, sizeof tag, "0x%02x ", unsigned(value.GetTag()));
            // The tag goes through std::string because two plain char pointers cannot be added. A
            // nil value is spelled out as "nil" so that it stays visible in the expected text.
            text += separator + std::string(tag) +
                    (value.GetValue().IsNil() ? "nil" : value.GetValue().ToString());
            separator = ", ";
        }
        text += "\n";
    }
    return text;
}

// Builds the list used for requested-attributes. The strings carry no tag here; the expected
// outputs show them as keywords (0x44) once they sit in that attribute.
std::vector<Value> Texts(std::initializer_list<const char*> texts)
{
    std::vector<Value> values;
    for (const char* text : texts)
        values.emplace_back(text);
    return values;
}

// Builds the client's side of an exchange. The request id is nonzero because an id of 0 is
// answered as a bad request, which one test brings about on purpose by resetting it.
Request ClientRequest(std::uint16_t operation, std::vector<Value> requested = {})
{
    Request request;
    request.SetOperationId(operation);
    request.SetRequestId(7);
    std::vector<Attribute>& attributes = request.GetGroup(OperationAttributes, false).GetAttributes();
    attributes.emplace_back("printer-uri", Value("ipp://printer/ipp/print"));
    // An empty list leaves the attribute out altogether, so the default argument stands for a
    // client that names nothing, not for one that sends an empty list.
    if (!requested.empty())
        attributes.emplace_back("requested-attributes", Value(requested));
    return request;
}

// Starts a response with the same request id, 7, that ClientRequest uses. Tests add their groups
// to it before calling AdjustForClient.
Response PrinterAnswer()
{
    Response response;
    response.SetRequestId(7);
    return response;
}

// Passing true creates the printer group on first use, and later calls find the same one, so
// repeated calls append to a single group. The reference points into the response, so additions
// change it directly.
std::vector<Attribute>& Printer(Response& response)
{
    return response.GetGroup(PrinterAttributes, true).GetAttributes();
}

} // namespace

// Checks that a substitution needs the right name, tag, group and a single value all at once. A
// lone image/png with the MIME type tag in the operation group becomes application/postscript, but
// the same text as a keyword, next to a second value, or in the job group stays as it was.
TEST(IPPAdjust, RequestForPrinter)
{
    struct Case {
        const char* name;
        std::vector<TaggedValue> values;
        GroupTag group;
        const char* adjusted;
    };
    // The my-jobs rows follow the same pattern: one boolean true becomes false, while a keyword
    // tag or two values block the change. AdjustForClient does its own filtering by my-jobs on the
    // response, as the Get-Jobs test below shows.
    const Case cases[] = {
        {"document-format", {MakeMimeMediaType("image/urf")}, OperationAttributes,
         "document-format: 0x49 application/postscript\n"},
        {"document-format", {MakeMimeMediaType("image/png")}, OperationAttributes,
         "document-format: 0x49 application/postscript\n"},
        {"document-format", {MakeMimeMediaType("image/jpeg")}, OperationAttributes,
         "document-format: 0x49 application/postscript\n"},
        {"document-format", {MakeMimeMediaType("image/tiff")}, OperationAttributes,
         "document-format: 0x49 image/tiff\n"},
        {"document-format", {MakeKeyword("image/png")}, OperationAttributes,
         "document-format: 0x44 image/png\n"},
        {"document-format", {MakeMimeMediaType("image/png"), MakeMimeMediaType("image/jpeg")},
         OperationAttributes, "document-format: 0x49 image/png, 0x49 image/jpeg\n"},
        {"document-format", {MakeMimeMediaType("image/png")}, JobAttributes,
         "document-format: 0x49 image/png\n"},
        {"my-jobs", {TaggedValue(Value(true), Boolean)}, OperationAttributes, "my-jobs: 0x22 false\n"},
        {"my-jobs", {TaggedValue(Value(true), Keyword)}, OperationAttributes, "my-jobs: 0x44 true\n"},
        {"my-jobs", {TaggedValue(Value(true), Boolean), TaggedValue(Value(true), Boolean)},
         OperationAttributes, "my-jobs: 0x22 true, 0x22 true\n"},
    };
    for (const Case& c : cases) {
        Request request;
        // Groups already in a new request are dropped so that the one added next is at index 0,
        // where the result is read.
        request.GetGroups().clear();
        request.AddGroup(c.group).GetAttributes().emplace_back(c.name, c.values);
        request.AdjustForPrinter();
        EXPECT_EQ(Show(request.GetGroups().at(0)), c.adjusted);
    }
}

// A 2.0 request drops to 1.1 only when it is Get-Printer-Attributes (0x000b) and its list, at
// whatever position, names pdf-k-octets-supported. The last two rows change one condition each,
// version 2.1 and operation 0x0009, and keep their version.
TEST(IPPAdjust, RequestVersion)
{
    struct Case {
        const char* start; // the first four bytes of the request: version, operation
        std::vector<Value> requested;
        unsigned major, minor;
    };
    const Case cases[] = {
        {"\x02\x00\x00\x0b", Texts({"urf-supported"}), 2, 0},
        {"\x02\x00\x00\x0b", Texts({"urf-supported", "pdf-k-octets-supported"}), 1, 1},
        {"\x02\x00\x00\x0b", Texts({"pdf-k-octets-supported", "x", "urf-supported"}), 1, 1},
        {"\x02\x00\x00\x0b", {}, 2, 0},
        {"\x02\x01\x00\x0b", Texts({"urf-supported", "pdf-k-octets-supported"}), 2, 1},
        {"\x02\x00\x00\x09", Texts({"urf-supported", "pdf-k-octets-supported"}), 2, 0},
    };
    for (const Case& c : cases) {
        // The version changes only by decoding, so the request is decoded from bytes.
        Request request = ClientRequest(GetPrinterAttributes, c.requested);
        std::ostringstream out;
        request.Write(out);
        std::string bytes = out.str();
        // Overwrites the two version bytes and the two operation bytes, leaving the request id and
        // attributes as written. The length 4 must be explicit, since the literal contains zero
        // bytes and would otherwise end after the first byte. The operation set by ClientRequest
        // is replaced here too.
        bytes.replace(0, 4, std::string(c.start, 4));
        std::istringstream in(bytes);
        ASSERT_TRUE(request.Read(in));
        request.AdjustVersion();
        EXPECT_EQ(request.GetMajorVersion(), c.major);
        EXPECT_EQ(request.GetMinorVersion(), c.minor);
    }
}

// A request id of 0 and a missing operation group must each lead to a bad request status, whatever
// the printer answered.
TEST(IPPAdjust, BadRequestsGetOnlyCharsetAndLanguage)
{
    Request noId = ClientRequest(GetPrinterAttributes);
    noId.SetRequestId(0);
    Request noOperationGroup = ClientRequest(GetPrinterAttributes);
    noOperationGroup.RemoveGroup(OperationAttributes);
    for (const Request* request : {&noId, &noOperationGroup}) {
        Response response = PrinterAnswer();
        // Gives the response some content, so that the single group expected below proves the
        // printer's data was thrown away.
        Printer(response).emplace_back("printer-state", MakeEnum(3));
        response.AdjustForClient(*request);
        EXPECT_EQ(response.GetStatusCode(), ClientErrorBadRequest);
        // This has to be an ASSERT, because the next check indexes the first group and must not
        // run on an empty list.
        ASSERT_EQ(response.GetGroups().size(), 1u);
        EXPECT_EQ(Show(response.GetGroups()[0]),
                  "attributes-charset: 0x47 utf-8\nattributes-natural-language: 0x48 en-us\n");
    }
}

TEST(IPPAdjust, VersionOneZeroAnswersBecomeOneOne)
{
    Response response = PrinterAnswer();
    // A minimal IPP message: version 1.0, status 0, request id 7 and the end-of-attributes tag
    // 0x03, which makes 2 + 2 + 4 + 1 = 9 bytes. The length is passed because most of those bytes
    // are zero.
    std::istringstream in(std::string("\x01\x00\x00\x00\x00\x00\x00\x07\x03", 9));
    ASSERT_TRUE(response.Read(in));
    response.AdjustForClient(ClientRequest(GetJobAttributes));
    EXPECT_EQ(response.GetMajorVersion(), 1);
    EXPECT_EQ(response.GetMinorVersion(), 1);
}

// Runs many printer attribute corrections in one pass, with "all" requested. The URI, security and
// authentication lists are parallel in IPP, so all three must end with two entries: the URI is
// doubled to match none/tls and none/basic.
TEST(IPPAdjust, PrinterAttributesForAllRequested)
{
    Response response = PrinterAnswer();
    std::vector<Attribute>& printer = Printer(response);
    printer.emplace_back("printer-uri-supported", Value("ipp://printer/ipp/print"));
    // State 0 is not a valid IPP printer state and is expected to become 3, idle.
    printer.emplace_back("printer-state", TaggedValue(Value(0), Enum));
    printer.emplace_back("sides-supported", MakeKeyword("one-sided"));
    // Only the value tagged as a MIME type is renamed to image/tiff; the keyword with the same
    // text stays. PNG and JPEG are then appended, which matches the request side, where those
    // formats are turned into PostScript.
    printer.emplace_back("document-format-supported",
                         std::vector<TaggedValue>{MakeMimeMediaType("application/postscript"),
                                                  MakeMimeMediaType("application/tiff"),
                                                  MakeKeyword("application/tiff")});
    // "A4 Paper" has a space and capitals, which a keyword may not have, so it is retagged as a
    // name (0x42) while the valid key keeps 0x44.
    printer.emplace_back("media-key-supported",
                         std::vector<TaggedValue>{MakeKeyword("iso_a4_210x297mm"), MakeKeyword("A4 Paper")});
    // Expected to vanish from the answer. The status still stays SuccessfulOk, because the client
    // asked for "all" and did not name this attribute.
    printer.emplace_back("media-col-database", TaggedValue(Value(""), BegCollection));
    printer.emplace_back("media-supported", std::vector<TaggedValue>{MakeKeyword("monarch-envelope"),
                                                                     MakeKeyword("iso_a4_210x297mm"),
                                                                     MakeKeyword("na-number-10-envelope")});
    printer.emplace_back("uri-security-supported", MakeKeyword("ssl3"));
    // The printer's own range must survive: [0, 10] is not replaced by the default that is filled
    // in when the attribute is missing. The JPEG counterpart is not added, since the request does
    // not name it.
    printer.emplace_back("pdf-k-octets-supported", MakeRange({Value(0), Value(10)}));

    response.AdjustForClient(ClientRequest(GetPrinterAttributes, Texts({"all", "pdf-k-octets-supported"})));
    EXPECT_EQ(response.GetStatusCode(), SuccessfulOk);
    EXPECT_EQ(Show(response.GetGroup(PrinterAttributes, false)),
              "printer-uri-supported: 0x45 ipp://printer/ipp/print, 0x45 ipp://printer/ipp/print\n"
              "printer-state: 0x23 3\n"
              "sides-supported: 0x44 one-sided, 0x44 two-sided-long-edge, 0x44 two-sided-short-edge\n"
              "document-format-supported: 0x49 application/postscript, 0x49 image/tiff, "
              "0x44 application/tiff, 0x49 image/png, 0x49 image/jpeg\n"
              "media-key-supported: 0x44 iso_a4_210x297mm, 0x42 A4 Paper\n"
              "media-supported: 0x44 iso_a4_210x297mm\n"
              "uri-security-supported: 0x44 none, 0x44 tls\n"
              "pdf-k-octets-supported: 0x33 [0, 10]\n"
              "uri-authentication-supported: 0x44 none, 0x44 basic\n");
}

// The counterpart of the previous test: values that need no correction, and a request that names
// only printer-state, must leave the group exactly as it was.
TEST(IPPAdjust, PrinterAttributesLeftAloneWhereNothingIsWanted)
{
    Response response = PrinterAnswer();
    std::vector<Attribute>& printer = Printer(response);
    printer.emplace_back("printer-state", MakeEnum(4));
    printer.emplace_back("sides-supported", std::vector<TaggedValue>{MakeKeyword("one-sided"),
                                                                     MakeKeyword("two-sided-long-edge")});
    printer.emplace_back("document-format-supported", MakeMimeMediaType("application/pdf"));
    printer.emplace_back("uri-authentication-supported", MakeKeyword("requesting-user-name"));
    // Taken before the first adjustment. Both calls below work on the same response, so the second
    // also shows that an already adjusted answer stays stable.
    const std::string before = Show(response.GetGroup(PrinterAttributes, false));

    // Named attributes other than the URI lists: the printer's own values stay.
    response.AdjustForClient(ClientRequest(GetPrinterAttributes, Texts({"printer-state"})));
    EXPECT_EQ(Show(response.GetGroup(PrinterAttributes, false)), before);

    // Another operation never touches the URI lists.
    response.AdjustForClient(ClientRequest(GetJobAttributes));
    EXPECT_EQ(Show(response.GetGroup(PrinterAttributes, false)), before);
}

// The printer rejects both k-octets attributes, and the adjustment supplies them itself with the
// range 0 to 2147483647, the largest IPP integer. They must then leave the unsupported list; as
// that empties it, the group goes too and the status returns to SuccessfulOk.
TEST(IPPAdjust, KOctetsRangesAreAddedAndLeaveTheUnsupportedList)
{
    Response response = PrinterAnswer();
    response.SetStatusCode(SuccessfulOkIgnoredOrSubstitutedAttributes);
    response.GetGroup(UnsupportedAttributes, true)
        .GetAttributes()
        .emplace_back("requested-attributes", Value(Texts({"jpeg-k-octets-supported", "pdf-k-octets-supported"})));
    Printer(response).emplace_back("printer-state", MakeEnum(3));

    response.AdjustForClient(
        ClientRequest(GetPrinterAttributes, Texts({"printer-state", "jpeg-k-octets-supported", "pdf-k-octets-supported"})));
    EXPECT_EQ(response.GetStatusCode(), SuccessfulOk);
    // With false, GetGroup creates nothing, and a missing group shows up as one that is not valid.
    EXPECT_FALSE(response.GetGroup(UnsupportedAttributes, false).IsValid());
    EXPECT_EQ(Show(response.GetGroup(PrinterAttributes, false)),
              "printer-state: 0x23 3\n"
              "jpeg-k-octets-supported: 0x33 [0, 2147483647]\n"
              "pdf-k-octets-supported: 0x33 [0, 2147483647]\n");
}

// When the client names media-col-database, its removal has to be reported: the name goes on the
// unsupported list and the status says attributes were ignored. Compare the "all" request above,
// where it is dropped without a report.
TEST(IPPAdjust, MediaColDatabaseIsReportedUnsupported)
{
    struct Case {
        std::vector<Value> alreadyUnsupported; // empty: no unsupported group
        const char* listed;
    };
    // The rows cover the list's starting states: no group yet, so one is created; another name,
    // which is kept in front; the name already there, which is not repeated; and a k-octets name,
    // which is taken off because its range is now supplied.
    const Case cases[] = {
        {{}, "requested-attributes: 0x44 media-col-database\n"},
        {Texts({"x-foo"}), "requested-attributes: 0x44 x-foo, 0x44 media-col-database\n"},
        {Texts({"media-col-database"}), "requested-attributes: 0x44 media-col-database\n"},
        {Texts({"jpeg-k-octets-supported"}), "requested-attributes: 0x44 media-col-database\n"},
    };
    for (const Case& c : cases) {
        Response response = PrinterAnswer();
        if (!c.alreadyUnsupported.empty())
            response.GetGroup(UnsupportedAttributes, true)
                .GetAttributes()
                .emplace_back("requested-attributes", Value(c.alreadyUnsupported));
        Printer(response).emplace_back("media-col-database", TaggedValue(Value(""), BegCollection));
        Printer(response).emplace_back("printer-state", MakeEnum(3));

        response.AdjustForClient(
            ClientRequest(GetPrinterAttributes, Texts({"media-col-database", "jpeg-k-octets-supported", "printer-state"})));
        EXPECT_EQ(response.GetStatusCode(), SuccessfulOkIgnoredOrSubstitutedAttributes);
        EXPECT_EQ(Show(response.GetGroup(UnsupportedAttributes, false)), c.listed);
        EXPECT_EQ(Show(response.GetGroup(PrinterAttributes, false)),
                  "printer-state: 0x23 3\njpeg-k-octets-supported: 0x33 [0, 2147483647]\n");
    }
}

// Filters the job groups by requesting-user-name when my-jobs is true, and strips attributes the
// client did not request.
TEST(IPPAdjust, GetJobsKeepsOnlyTheClientsJobs)
{
    struct Case {
        std::vector<Value> requested;
        bool myJobs;
        const char* kept; // one line per job group left
    };
    // In the second row nothing is requested, so only job-id remains, yet bob's job is still gone:
    // the owner must be compared before the user name is stripped. In the last row "all" is in the
    // list, and the expected result keeps every attribute and also bob's job, despite my-jobs
    // being true.
    const Case cases[] = {
        {Texts({"job-id", "job-originating-user-name"}), true,
         "job-id: 0x21 1\njob-originating-user-name: 0x42 alice\n|"
         "job-id: 0x21 3\njob-originating-user-name: 0x35 [alice, en, 53]\n|"},
        {{}, true, "job-id: 0x21 1\n|job-id: 0x21 3\n|"},
        {Texts({"job-id"}), false, "job-id: 0x21 1\n|job-id: 0x21 2\n|job-id: 0x21 3\n|"},
        {Texts({"job-id", "all"}), true,
         "job-id: 0x21 1\njob-originating-user-name: 0x42 alice\njob-name: 0x42 a\n|"
         "job-id: 0x21 2\njob-originating-user-name: 0x42 bob\njob-name: 0x42 b\n|"
         "job-id: 0x21 3\njob-originating-user-name: 0x35 [alice, en, 53]\njob-name: 0x42 c\n|"},
    };
    for (const Case& c : cases) {
        Request request = ClientRequest(GetJobs, c.requested);
        std::vector<Attribute>& operation = request.GetGroup(OperationAttributes, false).GetAttributes();
        operation.emplace_back("requesting-user-name", Value("alice"));
        operation.emplace_back("my-jobs", Value(c.myJobs));

        Response response = PrinterAnswer();
        // Job 3 carries its owner as an array of name, language and tag, where 0x35 prints as 53.
        // It must still match "alice", so the comparison has to use the first element of such a
        // value.
        const TaggedValue users[] = {
            TaggedValue(Value("alice"), NameWithoutLanguage), TaggedValue(Value("bob"), NameWithoutLanguage),
            TaggedValue(Value(std::vector<Value>{Value("alice"), Value("en"), Value(0x35)}), TextWithLanguage)};
        for (int i = 0; i < 3; ++i) {
            // AddGroup appends a new group on each pass, giving one per job, whereas GetGroup
            // would return an existing one.
            std::vector<Attribute>& job = response.AddGroup(JobAttributes).GetAttributes();
            job.emplace_back("job-id", Value(i + 1));
            job.emplace_back("job-originating-user-name", users[i]);
            job.emplace_back("job-name", Value(std::string(1, char('a' + i))));
        }
        response.AdjustForClient(request);
        std::string kept;
        // The bar after each group marks where one job ends, and other kinds of group in the
        // response are skipped.
        for (const Group& group : response.GetGroups())
            if (group.GetTag() == JobAttributes)
                kept += Show(group) + "|";
        EXPECT_EQ(kept, c.kept);
    }
}

// Checks the job attribute corrections, which depend on both the operation and the names
// requested.
TEST(IPPAdjust, JobAttributesForTheClient)
{
    struct Case {
        std::uint16_t operation;
        std::vector<Value> requested;
        std::vector<Attribute> job;
        const char* adjusted;
    };
    // A lone state 4 (held) becomes 9 (completed) for Get-Job-Attributes but stays 4 for Get-Jobs;
    // both gain a reason of none. A requested sheet count that is missing is added as unknown
    // (0x12). Unsupported or unknown values of the time-at and date-time-at attributes become
    // no-value (0x13), while job-printer-up-time keeps its 0x12 and a real time such as 12 is
    // untouched.
    const Case cases[] = {
        {GetJobAttributes, {}, {Attribute("job-state", MakeEnum(4))},
         "job-state: 0x23 9\njob-state-reasons: 0x44 none\n"},
        {GetJobs, Texts({"all"}), {Attribute("job-state", MakeEnum(4))},
         "job-state: 0x23 4\njob-state-reasons: 0x44 none\n"},
        {GetJobAttributes, {}, {Attribute("job-state", MakeEnum(5)), Attribute("job-state-reasons", MakeKeyword("job-printing"))},
         "job-state: 0x23 5\njob-state-reasons: 0x44 job-printing\n"},
        {GetJobAttributes, Texts({"job-media-sheets-completed"}), {Attribute("job-id", Value(3))},
         "job-id: 0x21 3\njob-media-sheets-completed: 0x12 nil\n"},
        {GetJobAttributes, Texts({"job-media-sheets-completed"}), {Attribute("job-media-sheets-completed", Value(2))},
         "job-media-sheets-completed: 0x21 2\n"},
        {GetJobAttributes, {},
         {Attribute("time-at-completed", TaggedValue(Value(""), Unsupported)),
          Attribute("date-time-at-creation", TaggedValue(Value(""), Unknown)),
          Attribute("time-at-creation", Value(12)),
          Attribute("job-printer-up-time", TaggedValue(Value(""), Unknown))},
         "time-at-completed: 0x13 \ndate-time-at-creation: 0x13 \ntime-at-creation: 0x21 12\n"
         "job-printer-up-time: 0x12 \n"},
    };
    for (const Case& c : cases) {
        Response response = PrinterAnswer();
        // Replaces the new group's whole attribute list with a copy of the row's, so the output
        // holds just these attributes and whatever the adjustment adds.
        response.AddGroup(JobAttributes).GetAttributes() = c.job;
        response.AdjustForClient(ClientRequest(c.operation, c.requested));
        EXPECT_EQ(Show(response.GetGroup(JobAttributes, false)), c.adjusted);
    }
}
