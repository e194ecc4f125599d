// The utility operations against a small scripted IPP printer on loopback, and the console
// output of the browse mode.
#include "CredentialsInterface.h"
#include "discovery/DNSServiceRecord.h"
#include "IPPAppUpdater.h"
#include "ipp/IPPObject.h"
#include "PrintSettings.h"
#include "StoredSettings.h"
#include "UtilityModes.h"
#include "ConsoleText.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/Util/Application.h>

#include "win32.h"
#include "wincred.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

// A printer that answers Get-Printer-Attributes (and anything else) with a fixed status and
// printer group, and asks for HTTP Basic credentials unless it is given the ones it knows.
// Every request is recorded.
class ScriptedPrinter {
public:
    struct Seen {
        std::string method;
        bool upgrade = false;  // asked to switch to TLS
        std::string credentials;  // "user:password", empty without
        IPP::Request request;
    };

    ScriptedPrinter() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(2);
        params->setTimeout(Poco::Timespan(5, 0));
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_socket, params);
        m_server->start();
    }
    ~ScriptedPrinter() { m_server->stopAll(true); }

    std::string Uri() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/ipp/print"; }

    // Credentials that the printer accepts; none: every request is answered.
    void RequireCredentials(const std::string& user, const std::string& password)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_required = user + ":" + password;
    }
    void AnswerStatus(std::uint16_t status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = status;
    }
    void AnswerAttribute(const std::string& name, const std::vector<IPP::TaggedValue>& values)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attributes.emplace_back(name, values);
    }
    std::vector<Seen> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // The credentials of each request, "-" for one without.
    std::vector<std::string> Attempts()
    {
        std::vector<std::string> attempts;
        for (const Seen& seen : Requests()) {
            attempts.push_back(seen.credentials.empty() ? "-" : seen.credentials);
        }
        return attempts;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(ScriptedPrinter& printer) : m_printer(printer) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            m_printer.Serve(request, response);
        }

    private:
        ScriptedPrinter& m_printer;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(ScriptedPrinter& printer) : m_printer(printer) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_printer);
        }

    private:
        ScriptedPrinter& m_printer;
    };

    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
    {
        Seen seen;
        seen.method = request.getMethod();
        seen.upgrade = request.has("Upgrade");
        if (request.hasCredentials()) {
            const Poco::Net::HTTPBasicCredentials basic(request);
            seen.credentials = basic.getUsername() + ":" + basic.getPassword();
        }
        // A request without a length or chunks has no body (the upgrade's OPTIONS); reading
        // one would wait for the end of the connection.
        std::string body;
        if (request.hasContentLength() || request.getChunkedTransferEncoding()) {
            Poco::StreamCopier::copyToString(request.stream(), body);
        }
        std::istringstream in(body);
        seen.request.Read(in);

        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
        // One request per connection, as the client makes them; an upgrade is never granted.
        response.setKeepAlive(false);
        if (!m_required.empty() && seen.credentials != m_required) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED);
            response.set("WWW-Authenticate", "Basic realm=\"printer\"");
            response.setContentLength(0);
            response.send();
            return;
        }
        IPP::Response answer;
        answer.SetStatusCode(m_status);
        IPP::Group& group = answer.AddGroup(IPP::PrinterAttributes);
        for (const auto& [name, values] : m_attributes) {
            group.GetAttributes().emplace_back(name, values);
        }
        std::ostringstream out;
        answer.Write(out);
        response.setContentType("application/ipp");
        response.setContentLength(static_cast<std::streamsize>(out.str().size()));
        response.send() << out.str();
    }

    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    std::mutex m_mutex;
    std::string m_required;
    std::uint16_t m_status = 0;
    std::vector<std::pair<std::string, std::vector<IPP::TaggedValue>>> m_attributes;
    std::vector<Seen> m_seen;
};

// A user at the credentials prompt: each prompt takes the next scripted answer (a pair to
// enter, or nothing to decline; declines when the script has run out) and records the pair it
// was shown.
class ScriptedUser : public CredentialsInterface {
public:
    explicit ScriptedUser(std::deque<std::optional<std::pair<std::string, std::string>>> answers)
        : m_answers(std::move(answers))
    {
    }
    bool Prompt(std::pair<std::string, std::string>& credentials) override
    {
        shown.push_back(credentials.first + ":" + credentials.second);
        if (m_answers.empty() || !m_answers.front()) {
            if (!m_answers.empty()) {
                m_answers.pop_front();
            }
            return false;
        }
        credentials = *m_answers.front();
        m_answers.pop_front();
        return true;
    }
    std::vector<std::string> shown;

private:
    std::deque<std::optional<std::pair<std::string, std::string>>> m_answers;
};

// Collects the texts logged through it.
class Collector : public Poco::Channel {
public:
    void log(const Poco::Message& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(message.getText());
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

void InstallClientContext()
{
    static const bool installed = [] {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE, 9,
                                   false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        Poco::Net::SSLManager::instance().initializeClient(nullptr, nullptr, context);
        return true;
    }();
    (void)installed;
}

// The application whose logger the operations write to.
class TestApplication : public Poco::Util::Application {
public:
    using Poco::Util::Application::setLogger;
};

// An application whose log lines the test reads.
class Utility : public testing::Test {
protected:
    void SetUp() override
    {
        m_app = new TestApplication;
        m_collector = new Collector;
        Poco::Logger& logger = Poco::Logger::get("UtilityModesTest");
        logger.setChannel(m_collector);
        logger.setLevel(Poco::Message::PRIO_INFORMATION);
        m_app->setLogger(logger);
    }
    void TearDown() override { Poco::Logger::get("UtilityModesTest").setChannel(nullptr); }

    std::vector<std::string> Log() { return m_collector->Lines(); }

    Poco::AutoPtr<TestApplication> m_app;
    Poco::AutoPtr<Collector> m_collector;
};

// A port where nothing listens.
std::string DeadUri()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string uri = "http://127.0.0.1:" + std::to_string(socket.address().port()) + "/ipp/print";
    socket.close();
    return uri;
}

TEST_F(Utility, AttributesAreListedInNameOrder)
{
    ScriptedPrinter printer;
    printer.AnswerAttribute("printer-name", {IPP::TaggedValue(Value("Office"), IPP::NameWithoutLanguage)});
    printer.AnswerAttribute("copies-default", {IPP::TaggedValue(Value(1), IPP::Integer)});
    printer.AnswerAttribute("document-format-supported",
                            {IPP::MakeMimeMediaType("application/pdf"), IPP::MakeMimeMediaType("image/jpeg")});
    const IPP::Client::Printer handle(printer.Uri(), false, "", "");

    EXPECT_TRUE(PrintPrinterAttributes(*m_app, printer.Uri(), &handle));
    EXPECT_EQ(Log(), std::vector<std::string>({"ATTR: copies-default / 1",
                                               "ATTR: document-format-supported / [application/pdf, image/jpeg]",
                                               "ATTR: printer-name / Office"}));
    // Get-Printer-Attributes without a requested list.
    auto requests = printer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request.GetOperationId(), IPP::GetPrinterAttributes);
    EXPECT_TRUE(requests[0].request.GetGroup(IPP::OperationAttributes, false)
                    .FindValues("requested-attributes", false)
                    .empty());

    // No handle, and a printer that cannot be reached.
    std::map<std::string, Value> attributes;
    EXPECT_FALSE(QueryPrinterAttributes(nullptr, *m_app, printer.Uri(), attributes));
    const std::string dead = DeadUri();
    const IPP::Client::Printer unreachable(dead, false, "", "");
    std::string cause;
    EXPECT_FALSE(PrintPrinterAttributes(*m_app, dead, &unreachable, &cause));
    EXPECT_EQ(Log().back(), "Unable to read attributes (" + dead + ")");
    // What the client caught stays for the edge of the run.
    EXPECT_EQ(cause.rfind("Get-Printer-Attributes: the printer refused the connection (Connection refused", 0),
              0u)
        << cause;
}

TEST_F(Utility, PostScriptSupportComesFromTheDocumentFormats)
{
    struct Case {
        const char* what;
        std::vector<IPP::TaggedValue> formats;
        bool expected;
    };
    const Case cases[] = {
        {"pdf and postscript",
         {IPP::MakeMimeMediaType("application/pdf"), IPP::MakeMimeMediaType("application/postscript")},
         true},
        {"postscript alone", {IPP::MakeMimeMediaType("application/postscript")}, true},
        {"pdf alone", {IPP::MakeMimeMediaType("application/pdf")}, false},
        {"a longer type", {IPP::MakeMimeMediaType("application/postscript-x")}, false},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPrinter printer;
        if (!c.formats.empty()) {
            printer.AnswerAttribute("document-format-supported", c.formats);
        }
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        EXPECT_EQ(SupportsPostScript(*m_app, printer.Uri(), &handle), c.expected);
    }
    EXPECT_FALSE(SupportsPostScript(*m_app, "http://127.0.0.1:1/", nullptr));
}

TEST_F(Utility, ProbeTellsAnswerFromAuthenticationFromFailure)
{
    struct Case {
        const char* what;
        std::uint16_t status;
        bool credentials;
        int expected;
    };
    const Case cases[] = {
        {"ok", 0x0000, false, ProbeAnswered},
        {"ok with substitutions", 0x0001, false, ProbeAnswered},
        {"0x0402 in the answer", 0x0402, false, ProbeWantsAuthentication},
        {"HTTP 401", 0x0000, true, ProbeWantsAuthentication},
        {"other client error", 0x0400, false, ProbeNoAnswer},
        {"server error", 0x0500, false, ProbeNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPrinter printer;
        printer.AnswerStatus(c.status);
        if (c.credentials) {
            printer.RequireCredentials("ann", "pw");
        }
        const IPP::Client::Printer handle(printer.Uri(), false, "", "");
        EXPECT_EQ(ProbePrinter(&handle, printer.Uri()), c.expected);
    }
    EXPECT_EQ(ProbePrinter(nullptr, "http://127.0.0.1:1/"), ProbeNoAnswer);
    const std::string dead = DeadUri();
    const IPP::Client::Printer unreachable(dead, false, "", "");
    EXPECT_EQ(ProbePrinter(&unreachable, dead), ProbeNoAnswer);
    // Client failures are not logged.
    EXPECT_TRUE(Log().empty());
}

TEST_F(Utility, ContactPrinterTriesCredentialsInTurn)
{
    using Answers = std::deque<std::optional<std::pair<std::string, std::string>>>;
    const std::pair<std::string, std::string> right("ann", "pw");
    struct Case {
        const char* what;
        bool stored;  // the URI has the right credentials stored
        std::string user, password;  // given by the caller
        bool prompt;
        Answers answers;
        int expected;
        std::vector<std::string> attempts;
        std::vector<std::string> shown;
        std::string finalUser, finalPassword;
    };
    // The printer is reached in clear ("/secure=No"), so credentials, once known, are never sent:
    // the contact ends there as wanting authentication, with them left to the caller.
    const Case cases[] = {
        {"declined after one prompt", false, "", "", true, {std::nullopt}, ProbeWantsAuthentication, {"-"}, {":"}, "", ""},
        {"entered at the prompt", false, "", "", true, {right}, ProbeWantsAuthentication, {"-"}, {":"}, "ann", "pw"},
        {"stored ones before any prompt", true, "", "", false, {}, ProbeWantsAuthentication, {"-"}, {}, "ann", "pw"},
        {"prompt goes first without the given ones", false, "bob", "x", true, {right}, ProbeWantsAuthentication,
         {"-"}, {"bob:"}, "ann", "pw"},
        {"given ones are not sent", false, "carol", "bad", false, {std::nullopt}, ProbeWantsAuthentication,
         {}, {}, "carol", "bad"},
        {"entries after the first prompt are not sent", false, "", "", true,
         {std::pair<std::string, std::string>("ann", "no"), right}, ProbeWantsAuthentication, {"-"}, {":"}, "ann",
         "no"},
        // Declining leaves the stored ones with the caller, though they were never tried.
        {"stored ones shown at the prompt", true, "", "", true, {std::nullopt}, ProbeWantsAuthentication, {"-"},
         {"ann:"}, "ann", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPrinter printer;
        printer.RequireCredentials("ann", "pw");
        if (c.stored) {
            ASSERT_TRUE(StoreCredentials("ann", "pw", printer.Uri()));
        }
        ScriptedUser user(c.answers);
        std::string userName = c.user, password = c.password;
        EXPECT_EQ(ContactPrinter(printer.Uri(), userName, password, &user, PrintSettings::SecureNo, c.prompt),
                  c.expected);
        EXPECT_EQ(printer.Attempts(), c.attempts);
        EXPECT_EQ(user.shown, c.shown);
        EXPECT_EQ(userName, c.finalUser);
        EXPECT_EQ(password, c.finalPassword);
        const std::string uri = printer.Uri();
        const std::u16string target(uri.begin(), uri.end());
        CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    }
}

TEST_F(Utility, ContactPrinterEndsWithoutPromptWhenThePrinterDoesNotAsk)
{
    ScriptedPrinter open;
    ScriptedUser user({});
    std::string userName, password;
    EXPECT_EQ(ContactPrinter(open.Uri(), userName, password, &user, PrintSettings::SecureNo, false), ProbeAnswered);
    EXPECT_EQ(open.Attempts(), std::vector<std::string>({"-"}));
    // Given credentials are not sent in clear, not even to a printer that would not ask.
    userName = "ann";
    password = "pw";
    EXPECT_EQ(ContactPrinter(open.Uri(), userName, password, &user, PrintSettings::SecureNo, false),
              ProbeWantsAuthentication);
    EXPECT_EQ(open.Attempts(), std::vector<std::string>({"-"}));

    const std::string dead = DeadUri();
    userName.clear();
    EXPECT_EQ(ContactPrinter(dead, userName, password, &user, PrintSettings::SecureNo, true), ProbeNoAnswer);
    EXPECT_TRUE(user.shown.empty());

    // Without a credentials interface a refusal counts as declined.
    ScriptedPrinter closed;
    closed.RequireCredentials("ann", "pw");
    userName.clear();
    password.clear();
    EXPECT_EQ(ContactPrinter(closed.Uri(), userName, password, nullptr, PrintSettings::SecureNo, true),
              ProbeWantsAuthentication);
    // No log line ever holds a password.
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

TEST_F(Utility, SecureModeDecidesTheUpgradeToTLS)
{
    InstallClientContext();
    struct Case {
        int secureMode;
        const char* user;
        bool tls;
    };
    const Case cases[] = {
        {0, "", false}, {0, "ann", true}, {1, "ann", false}, {1, "", false}, {2, "", true}, {7, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secureMode) + " '" + c.user + "'");
        ScriptedPrinter printer;
        std::string userName = c.user, password;
        ContactPrinter(printer.Uri(), userName, password, nullptr, c.secureMode, false);
        const auto requests = printer.Requests();
        // Asked for TLS, the client sends OPTIONS with an upgrade first; this printer does not
        // switch, so nothing is posted in clear. In clear a user name is never sent at all.
        if (c.secureMode == 1 && *c.user) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].upgrade, c.tls);
        EXPECT_EQ(requests[0].method, c.tls ? "OPTIONS" : "POST");
    }
}

TEST_F(Utility, SubscriptionSendsBothGroupsAndAlwaysReturnsFalse)
{
    ScriptedPrinter printer;
    EXPECT_FALSE(CreateSubscription("dbus://", "0", printer.Uri(), "job-completed", "ann"));
    auto requests = printer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const IPP::Request& request = requests[0].request;
    EXPECT_EQ(request.GetOperationId(), IPP::CreatePrinterSubscription);
    EXPECT_EQ(requests[0].credentials, "");

    std::vector<std::string> layout;
    for (const IPP::Group& group : request.GetGroups()) {
        for (const IPP::Attribute& attribute : group.GetAttributes()) {
            const IPP::TaggedValue& value = attribute.GetValues().at(0);
            layout.push_back(std::to_string(group.GetTag()) + " " + attribute.GetName() + " " +
                             std::to_string(value.GetTag()) + " " + value.GetValue().ToString());
        }
    }
    EXPECT_EQ(layout, std::vector<std::string>({
                          "1 attributes-charset 71 utf-8",
                          "1 attributes-natural-language 72 en-us",
                          "1 printer-uri 69 " + printer.Uri(),
                          "1 requesting-user-name 66 ann",
                          "6 notify-events 68 job-completed",
                          "6 notify-recipient-uri 69 dbus://",
                          "6 notify-lease-duration 33 0",
                      }));

    // A lease duration is sent as a number; a failed request raises.
    EXPECT_FALSE(CreateSubscription("dbus://", "3600", printer.Uri(), "printer-stopped", ""));
    requests = printer.Requests();
    EXPECT_EQ(requests.back().request.GetGroup(IPP::SubscriptionAttributes, false)
                  .GetValue("notify-lease-duration", IPP::Integer)
                  .GetValue()
                  .ToInt(),
              3600);
    EXPECT_ANY_THROW(CreateSubscription("dbus://", "0", DeadUri(), "printer-stopped", ""));
}

TEST(IPPAppUpdater, WritesOneLinePerServiceAndItsTXTItems)
{
    // TXT items: rp, a duplicate key (the later wins), a key without value and one without "=".
    const std::string txt = std::string("\x0c" "rp=ipp/print") + "\x06" "note=a" + "\x06" "note=b" +
                            "\x07" "Duplex=" + "\x04" "flag";
    const DNSServiceRecord record("host.local.", "127.0.0.1", "Office Printer", "local.", txt, 8631);
    struct Case {
        bool txtDisplay;
        const char* expected;
    };
    const Case cases[] = {
        {false, "+Office Printer (http://127.0.0.1:8631/ipp/print)\n-Office Printer\n"},
        {true,
         "+Office Printer (http://127.0.0.1:8631/ipp/print)\n"
         "    Duplex : \n"
         "    flag : \n"
         "    note : b\n"
         "    rp : ipp/print\n"
         "-Office Printer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.txtDisplay);
        std::ostringstream out;
        IPPAppUpdater updater(c.txtDisplay, out);
        EXPECT_TRUE(updater.Added(record));
        EXPECT_TRUE(updater.Removed("Office Printer"));
        EXPECT_TRUE(updater.Ended());
        EXPECT_EQ(out.str(), c.expected);
    }
}

// Whoever announces a service chooses its name and TXT items: escape sequences and line breaks
// in them are shown escaped, so that they can neither forge lines nor drive the terminal.
TEST(IPPAppUpdater, ServiceTextIsShownEscaped)
{
    const auto item = [](const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; };
    const std::string txt = item("note=\x1b[2J\nFAKE\r\\x41") + item("k\ty=\xc2\x9b" "1m");
    const DNSServiceRecord record("host.local.", "127.0.0.1", "Office\x1b]0;title\x07\nPrinter", "local.", txt, 8631);
    std::ostringstream out;
    IPPAppUpdater updater(true, out);
    updater.Added(record);
    updater.Removed("Gone\n+Forged (ipp://x)");
    EXPECT_EQ(out.str(),
              "+Office\\x1B]0;title\\x07\\nPrinter (http://127.0.0.1:8631)\n"
              "    k\\ty : \\xC2\\x9B1m\n"
              "    note : \\x1B[2J\\nFAKE\\r\\\\x41\n"
              "-Gone\\n+Forged (ipp://x)\n");
}

// Every control character becomes visible text; letters of any script stay as they are.
TEST(ConsoleText, ControlCharactersAreEscaped)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"\xc2\x9b" "csi", "\\xC2\\x9Bcsi"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeForConsole(c.text), c.shown) << c.text;
    }
}

}  // namespace
