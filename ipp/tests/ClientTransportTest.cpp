// The wire behaviour of one send: the HTTP request, the streamed document, the answers and
// the upgrade to TLS, against a scripted loopback server.

#include "ClientTestServer.h"

#include "ipp/ClientException.h"
#include "ipp/ClientSettings.h"
#include "ipp/ClientTransport.h"
#include "ClientSession.h"
#include "tests/support/BreakingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <random>
#include <sstream>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>

using ClientTest::Connection;
using ClientTest::HttpRequest;
using ClientTest::IppAnswer;
using ClientTest::TestServer;

namespace {

// The uri goes into the printer-uri attribute; where the request is sent is decided by the address
// passed to SendRequest. Request id 1 is the one IppAnswer puts into its answers.
IPP::Request GetPrinterAttributesRequest(const std::string& uri)
{
    IPP::Request request;
    request.SetRequestId(1);
    request.SetOperationId(IPP::GetPrinterAttributes);
    request.GetGroup(IPP::OperationAttributes, false)
        .GetAttributes()
        .emplace_back("printer-uri", Value(uri));
    return request;
}

// The bytes a request must have on the wire; the tests compare a received body with these,
// followed by the document if there is one.
std::string Encoded(const IPP::Request& request)
{
    std::ostringstream out;
    request.Write(out);
    return out.str();
}

// Seeded with the size, so a failing size gives the same bytes on the next run, while blocks
// within one document differ and a lost or swapped one shows.
std::string RandomBytes(std::size_t size)
{
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string DecodeBasic(const std::string& header)
{
    const std::string prefix = "Basic ";
    // rfind from position 0 is a test for the prefix. Any other header comes back as a marker
    // text, so that the caller's comparison fails and shows what was sent.
    if (header.rfind(prefix, 0) != 0)
        return "<not basic: " + header + ">";
    std::istringstream in(header.substr(prefix.size()));
    Poco::Base64Decoder decoder(in);
    std::ostringstream out;
    out << decoder.rdbuf();
    return out.str();
}

// Records the one request of each connection and answers it with a fixed answer.
struct Recorder {
    // Filled on the server's thread. The handler stores the request before it sends the answer, so
    // a test may read this once SendRequest has returned with an answer; without one it must wait
    // for the handler first.
    std::vector<HttpRequest> requests;
    // Status line and headers, each ending in CRLF. The handler adds Content-Length and the
    // closing empty line, so a replacement must contain neither.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
    std::string body = IppAnswer(0x0000);

    TestServer::Handler Handler()
    {
        // The lambda keeps a pointer to the recorder, which must therefore be declared before the
        // server that runs it. If reading the request throws, nothing is recorded and the reason
        // is found in the server's Errors().
        return [this](Connection& connection) {
            requests.push_back(connection.ReadRequest());
            connection.Send(answer + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                            body);
        };
    }
};

TEST(ClientTransport, PlainRequestWithoutDocument)
{
    Recorder recorder;
    TestServer server(recorder.Handler());
    const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
    IPP::Response response;
    IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, nullptr);

    ASSERT_EQ(recorder.requests.size(), 1u) << server.Errors();
    const HttpRequest& sent = recorder.requests.front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/ipp/print");
    EXPECT_EQ(sent.version, "HTTP/1.1");
    EXPECT_EQ(sent.Header("content-type"), "application/ipp");
    EXPECT_EQ(sent.Header("user-agent"), "Kesto/2.0");
    EXPECT_EQ(sent.Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(sent.Header("connection"), "Close");
    EXPECT_FALSE(sent.Has("transfer-encoding"));
    EXPECT_FALSE(sent.Has("authorization"));
    // Without a document the length of the body is known before sending, so the request states it
    // and is not chunked.
    EXPECT_EQ(sent.Header("content-length"), std::to_string(Encoded(request).size()));
    EXPECT_EQ(sent.body, Encoded(request));
    EXPECT_EQ(response.GetStatusCode(), 0x0000);
    EXPECT_EQ(response.GetRequestId(), 1);
}

TEST(ClientTransport, RequestTargetIsTheEncodedPath)
{
    struct Case {
        std::string path;
        std::string target;
    };
    // The path goes out as it was written: escapes such as %20 and %25 are not decoded. An empty
    // path becomes "/", and a query is left out of the target.
    const Case cases[] = {{"/ipp/print", "/ipp/print"},
                          {"", "/"},
                          {"/printers/Front%20Desk", "/printers/Front%20Desk"},
                          {"/a%25b/%C3%BC", "/a%25b/%C3%BC"},
                          {"/printers/x?y=1", "/printers/x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder recorder;
        TestServer server(recorder.Handler());
        IPP::Response response;
        IPP::Client::SendRequest(GetPrinterAttributesRequest(server.Uri()), response, "",
                                 server.Uri(c.path), "", false, nullptr);
        ASSERT_EQ(recorder.requests.size(), 1u);
        EXPECT_EQ(recorder.requests.front().target, c.target);
    }
}

TEST(ClientTransport, BasicCredentialsOnlyWithAUserNameAndOnlyOverTls)
{
    ClientTest::InstallClientContext();
    struct Case {
        std::string user;
        std::string password;
        bool sent;
    };
    // An empty password is still sent as "u:", and the colons of a password must survive. The last
    // case is 701 bytes, which is 936 characters in Base64; an encoder that wraps its lines would
    // break the header there, which the check for CR and LF below would find.
    const Case cases[] = {{"u", "", true},
                          {"alice", "s3cret:with:colons", true},
                          {"", "password-alone", false},
                          {std::string(300, 'u'), std::string(400, 'p'), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.substr(0, 10));
        std::vector<HttpRequest> posts;
        // Plays a printer that upgrades: the first request is answered with 101 in clear, and
        // after the handshake its real answer follows over TLS. The second request on the
        // connection is the POST, and only that one is kept.
        TestServer server([&](Connection& connection) {
            connection.ReadRequest();
            connection.Send("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                            "Upgrade: TLS/1.2, HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            connection.StartTLS();
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            posts.push_back(connection.ReadRequest());
            connection.Answer(200, "OK", IppAnswer(0x0000));
        });
        IPP::Response response;
        IPP::Client::SendRequest(GetPrinterAttributesRequest(server.Uri()), response, c.user,
                                 server.Uri(), c.password, true, nullptr);
        server.WaitFinished(1);
        ASSERT_EQ(posts.size(), 1u);
        const HttpRequest& sent = posts.front();
        ASSERT_EQ(sent.Has("authorization"), c.sent);
        if (c.sent) {
            EXPECT_EQ(sent.Header("authorization").find_first_of("\r\n"), std::string::npos);
            EXPECT_EQ(DecodeBasic(sent.Header("authorization")), c.user + ":" + c.password);
        }

        // In clear a user name is refused before the printer is contacted; a password alone is
        // never sent.
        Recorder recorder;
        TestServer plain(recorder.Handler());
        if (c.user.empty()) {
            IPP::Client::SendRequest(GetPrinterAttributesRequest(plain.Uri()), response, c.user,
                                     plain.Uri(), c.password, false, nullptr);
            ASSERT_EQ(recorder.requests.size(), 1u);
            EXPECT_FALSE(recorder.requests.front().Has("authorization"));
            continue;
        }
        try {
            IPP::Client::SendRequest(GetPrinterAttributesRequest(plain.Uri()), response, c.user,
                                     plain.Uri(), c.password, false, nullptr);
            ADD_FAILURE() << "sent in clear";
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetCause(), "the printer must be reached over TLS to authenticate: "
                                    "credentials are never sent without TLS");
        }
        // The server was running and reachable, so a count of 0 means that no connection was
        // attempted.
        EXPECT_EQ(plain.Connections(), 0);
    }
}

TEST(ClientTransport, DocumentFollowsTheRequestInChunks)
{
    // The sizes lie on and beside one and two 32 KiB blocks. With size 0 the stream is there but
    // empty, and the request must still be chunked: the presence of a stream decides, not its
    // length.
    for (const std::size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 300001u}) {
        SCOPED_TRACE(size);
        Recorder recorder;
        TestServer server(recorder.Handler());
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        const std::string document = RandomBytes(size);
        std::istringstream in(document);
        IPP::Response response;
        IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, &in);

        ASSERT_EQ(recorder.requests.size(), 1u) << server.Errors();
        const HttpRequest& sent = recorder.requests.front();
        EXPECT_TRUE(sent.chunked);
        EXPECT_TRUE(sent.complete);
        EXPECT_FALSE(sent.Has("content-length"));
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes of
        // random bytes.
        EXPECT_TRUE(sent.body == Encoded(request) + document);
        // The caller's stream keeps its exception mask.
        EXPECT_EQ(in.exceptions(), std::ios::goodbit);
    }
}

TEST(ClientTransport, DocumentThatFailsDropsTheConnectionWithoutTheLastChunk)
{
    // Early faults leave nothing on the wire; later ones a body cut short, never a last chunk.
    for (const std::size_t breakAt : {0u, 70000u, 700000u, 3000000u}) {
        SCOPED_TRACE(breakAt);
        Recorder recorder;
        TestServer server(recorder.Handler());
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        // Longer than the largest break point of 3000000, so each break falls inside the document
        // and cannot pass for its end.
        const std::string bytes = RandomBytes(4000000);
        // A document whose reading breaks after some bytes.
        TestSupport::BreakingBuffer buffer(bytes, breakAt, "disk read error", 1000);
        std::istream in(&buffer);
        IPP::Response response;
        try {
            IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, &in);
            FAIL() << "a broken document was sent as complete";
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetOperationId(), IPP::GetPrinterAttributes);
            EXPECT_EQ(e.GetStatusCode(), 0x0500);
            EXPECT_EQ(e.GetCause(), "the document could not be read: disk read error");
        }
        // No answer is sent in this test that would order the two threads, so the handler must
        // have finished before its recorded requests are read.
        server.WaitFinished(1);
        ASSERT_LE(recorder.requests.size(), 1u);
        // By 700000 bytes the head and a part of the body must have gone out. With a break at 0 or
        // 70000 the server may have seen no request at all, and the loop then goes on to the next
        // case.
        if (breakAt > 500000) {
            ASSERT_EQ(recorder.requests.size(), 1u);
        }
        if (recorder.requests.empty())
            continue;
        const HttpRequest& sent = recorder.requests.front();
        EXPECT_TRUE(sent.chunked);
        EXPECT_FALSE(sent.complete);
        const std::string whole = Encoded(request) + bytes.substr(0, breakAt);
        // Strictly shorter: not even all the bytes read before the fault may have gone out. The
        // next check asks that those which did are an unchanged start of the request and the
        // document.
        EXPECT_LT(sent.body.size(), whole.size());
        EXPECT_EQ(whole.compare(0, sent.body.size(), sent.body), 0);
    }
}

TEST(ClientTransport, AnswersThatAreNoIppSuccessFail)
{
    const std::string ipp = IppAnswer(0x0000);
    const std::string notIpp = "the answer is no IPP message: ";
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        int status;        // -1: the send fails with 0x0500
        std::string cause; // of the failure
    };
    // In "200 html" the first eight bytes, "<html>he", are taken as the fixed IPP header, so the
    // next byte, 'l' or 0x6c, is the tag complained of at byte 8. "200 truncated" lacks just its
    // last byte, the end tag. The three 401 cases give 0x0402 whatever the body holds, even a
    // successful IPP answer. In "too long" the stated length alone is enough to fail, as the body
    // sent is small.
    const Case cases[] = {
        {"ipp answer", "HTTP/1.1 200 OK\r\n", ipp, 0x0000, ""},
        {"other 2xx", "HTTP/1.1 202 Accepted\r\n", IppAnswer(0x0001), 0x0001, ""},
        {"401 empty", "HTTP/1.1 401 Unauthorized\r\n", "", 0x0402, ""},
        {"401 html", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\n", "<html>no</html>", 0x0402, ""},
        {"401 ipp", "HTTP/1.1 401 Unauthorized\r\n", IppAnswer(0x0000), 0x0402, ""},
        {"200 empty", "HTTP/1.1 200 OK\r\n", "", -1, notIpp + "the message ends inside the header at byte 0"},
        {"200 html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "<html>hello</html>", -1,
         notIpp + "value tag 0x6c outside any group at byte 8"},
        {"200 truncated", "HTTP/1.1 200 OK\r\n", ipp.substr(0, ipp.size() - 1), -1,
         notIpp + "the message ends before a tag at byte " + std::to_string(ipp.size() - 1)},
        {"500 ipp", "HTTP/1.1 500 Internal Server Error\r\n", ipp, -1,
         "the printer answered HTTP 500 Internal Server Error"},
        {"426", "HTTP/1.1 426 Upgrade Required\r\n", ipp, -1, "the printer answered HTTP 426 Upgrade Required"},
        {"403", "HTTP/1.1 403 Forbidden\r\n", ipp, -1, "the printer answered HTTP 403 Forbidden"},
        {"too long", "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n", ipp, -1,
         "the answer's body is larger than 67108864 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.answer = c.head;
        recorder.body = c.body;
        // The recorder's handler would add a second Content-Length, so a case that states its own
        // gets a handler that sends the head as it is.
        const bool ownLength = c.head.find("Content-Length") != std::string::npos;
        TestServer server(ownLength ? TestServer::Handler([&](Connection& connection) {
            connection.ReadRequest();
            connection.Send(c.head + "\r\n" + c.body);
        })
                                    : recorder.Handler());
        IPP::Response response;
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        if (c.status < 0) {
            try {
                IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, nullptr);
                FAIL() << "reported as answered";
            } catch (const IPP::Client::Exception& e) {
                EXPECT_EQ(e.GetStatusCode(), 0x0500);
                EXPECT_EQ(e.GetOperationId(), IPP::GetPrinterAttributes);
                EXPECT_EQ(e.GetCause(), c.cause);
            }
            continue;
        }
        IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, nullptr);
        EXPECT_EQ(response.GetStatusCode(), c.status);
        if (c.status == 0x0402) {
            // Nothing of the body is taken: only the operation group of a new response.
            ASSERT_EQ(response.GetGroups().size(), 1u);
            EXPECT_EQ(response.GetGroups().front().GetAttributes().size(), 2u);
        }
    }
}

// Only answers in an IPP version this client speaks are read; the rest of the message is the
// same valid answer.
TEST(ClientTransport, AnswersInAnUnspokenVersionFail)
{
    struct Case {
        std::uint8_t major;
        std::uint8_t minor;
        const char* cause; // empty: read
    };
    // 255.255 also checks that the version bytes are read as unsigned: as a signed char 255 would
    // be reported as -1.
    const Case cases[] = {
        {1, 0, ""}, {1, 1, ""}, {2, 0, ""}, {2, 2, ""},
        {0, 9, "the printer answered in IPP version 0.9, which this client does not speak"},
        {3, 0, "the printer answered in IPP version 3.0, which this client does not speak"},
        {255, 255, "the printer answered in IPP version 255.255, which this client does not speak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        std::string body = IppAnswer(0x0000);
        // An IPP message begins with one byte each for the major and the minor version, so two
        // bytes of an encoded answer can be replaced without moving anything else.
        body[0] = static_cast<char>(c.major);
        body[1] = static_cast<char>(c.minor);
        Recorder recorder;
        recorder.body = body;
        TestServer server(recorder.Handler());
        IPP::Response response;
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        try {
            IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, nullptr);
            // Reached when the send succeeded. A case that expects a failure has a cause here, so
            // an answer taken by mistake fails the test.
            EXPECT_EQ(std::string(c.cause), "");
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetStatusCode(), 0x0500);
            EXPECT_EQ(e.GetCause(), c.cause);
        }
    }
}

// Short limits for the length of one test; the defaults come back at its end.
class ShortRequestLimits {
public:
    // The limits hold for the whole process, so the old ones are saved before the new ones are
    // set. The arguments are seconds: 1 for a single read and 2 for the whole answer unless a test
    // says otherwise. The destructor puts the old limits back even when an ASSERT leaves the test
    // early.
    explicit ShortRequestLimits(int readTimeout = 1, int deadline = 2) : m_saved(IPP::Client::GetRequestLimits())
    {
        IPP::Client::SetRequestLimits({Poco::Timespan(readTimeout, 0), Poco::Timespan(deadline, 0)});
    }
    ~ShortRequestLimits() { IPP::Client::SetRequestLimits(m_saved); }

private:
    // Holds the limits found at construction. Two nested objects restore correctly, because they
    // are destroyed in reverse order.
    IPP::Client::RequestLimits m_saved;
};

// Sends bytes one at a time, each after a pause shorter than the read limit, until the client
// hangs up or the bytes run out.
void Trickle(Connection& connection, const std::string& bytes)
{
    // At 300 ms a byte no single wait reaches the read limit of 1 s, so just the overall deadline
    // can end the request. Once the client has closed, a later Send throws and ends the loop.
    for (char byte : bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        connection.Send(std::string(1, byte));
    }
}

// A printer that never completes its answer, or answers nothing, costs a request no more than
// the read limit or the overall deadline, over plain HTTP and over TLS alike.
TEST(ClientTransport, SlowPrintersAreGivenUpWithinTheLimits)
{
    ClientTest::InstallClientContext();
    const ShortRequestLimits limits;
    // The head is 71 bytes and the body 200, so trickling all of it would take 271 times 0.3 s,
    // about 81 s.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 200\r\n\r\n" +
                               std::string(200, '\0');
    // Takes the OPTIONS request through the switch to TLS but leaves it without its final answer,
    // so each case decides what follows.
    const auto upgrade = [](Connection& connection) {
        connection.ReadRequest();
        connection.Send("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                        "Upgrade: TLS/1.2, HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        connection.StartTLS();
    };
    const std::string deadline = "the printer did not complete its answer within 2 s";
    const std::string silent = "the printer sent nothing for 1 s";
    struct Case {
        const char* name;
        bool tls;
        std::function<void(Connection&)> serve;
        std::string cause; // empty: a time-out of one read (the library's words or the client's own)
    };
    const Case cases[] = {
        {"plain, answer trickles", false,
         [&](Connection& connection) {
             connection.ReadRequest();
             Trickle(connection, answer);
         },
         deadline},
        {"plain, silent", false,
         [](Connection& connection) {
             connection.ReadRequest();
             // Three seconds are longer than both the read limit and the deadline, so the client
             // has to give up before the printer closes the connection.
             std::this_thread::sleep_for(std::chrono::seconds(3));
         },
         ""},
        {"tls, silent after the upgrade", true,
         [&](Connection& connection) {
             upgrade(connection);
             std::this_thread::sleep_for(std::chrono::seconds(3));
         },
         silent},
        {"tls, answer to the request trickles", true,
         [&](Connection& connection) {
             upgrade(connection);
             // The OPTIONS request gets its answer at once, so the trickle falls on the answer to
             // the POST.
             connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
             connection.ReadRequest();
             Trickle(connection, answer);
         },
         deadline},
        {"tls, upgrade answer trickles", true,
         [&](Connection& connection) {
             connection.ReadRequest();
             // The 101 answer itself is slow here: its 104 bytes would take about 31 s, so the
             // deadline must cover the upgrade as well as the request after it.
             Trickle(connection, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                                 "Upgrade: TLS/1.2, HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
         },
         deadline},
    };
    // The first case finds the watcher of deadlines at rest (it rests once no request has been
    // watched for two seconds), which must still wake for it.
    {
        IPP::Response response;
        int closed = 0;
        {
            // The server is destroyed at the end of this block, which leaves a port number that
            // nobody listens on.
            TestServer server([](Connection&) {});
            closed = server.Port();
        }
        const std::string uri = "ipp://127.0.0.1:" + std::to_string(closed) + "/ipp/print";
        // The failing request is there to start the watcher; the pause of 2100 ms after it is just
        // longer than the two seconds after which the watcher rests.
        EXPECT_ANY_THROW(IPP::Client::SendRequest(GetPrinterAttributesRequest(uri), response, "", uri, "", false, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hanging up is what the client is meant to do in these cases, so the exceptions it causes
        // in the handler are dropped and do not reach Errors().
        TestServer server([&](Connection& connection) {
            try {
                c.serve(connection);
            } catch (const std::exception&) {
                // the client hung up
            }
        });
        IPP::Response response;
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        // The time is taken around SendRequest alone. The server's destructor waits for the
        // handler at the end of each round, which can take longer than the request did.
        const auto start = std::chrono::steady_clock::now();
        std::string caught;
        try {
            IPP::Client::SendRequest(request, response, "", server.Uri(), "", c.tls, nullptr);
        } catch (const IPP::Client::Exception& e) {
            caught = e.GetCause();
        } catch (const Poco::TimeoutException& e) {
            // A time-out of the socket itself may pass through as Poco's own exception; it is
            // given a fixed word so that one check below fits both kinds.
            caught = "time-out";
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        // A trickle of the whole answer would take a minute.
        EXPECT_LT(spent, std::chrono::seconds(10));
        // "ime" is found in "Timeout" as well as in "time-out", so the case of the first letter
        // does not matter. If the send succeeds, caught stays empty and either branch fails.
        if (c.cause.empty())
            EXPECT_TRUE(caught.find("ime") != std::string::npos || caught == silent) << caught;
        else
            EXPECT_EQ(caught, c.cause);
    }
}

// A document may take longer than the deadline to cross a slow link: a printer that takes it
// slowly but steadily gets it whole and its answer is read; one that stops taking it is given up
// after the read limit; an answer that trickles after the document is given up at the deadline,
// which runs from the document's end.
TEST(ClientTransport, DocumentsTakeAsLongAsTheyMoveAndTheAnswerIsBounded)
{
    // A read limit longer than the deadline, so that a loaded machine's pauses in the slow
    // printer's reading are not taken for a stall.
    const ShortRequestLimits limits(2, 1);
    // 2 MiB taken in pieces of 16384 bytes are 128 reads; with 20 ms before each that is at least
    // 2.56 s, well beyond the deadline of 1 s.
    const std::string document = RandomBytes(2 * 1024 * 1024);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 200\r\n\r\n" +
                               std::string(200, '\0');
    const auto slowly = [](Connection& connection) {
        connection.ReadSlowly(16384, std::chrono::milliseconds(20)); // about 800 KB/s: some 2.5 s in all
    };
    struct Case {
        const char* name;
        std::function<void(Connection&)> serve;
        std::string cause; // empty: answered
    };
    // Set by the test once SendRequest has ended, to release a printer that holds its connection
    // open; atomic because the handler reads it on the server's thread.
    std::atomic<bool> clientDone{false};
    // The moment the printer had read the whole document, in ticks of the steady clock; 0 means
    // that the running case did not record one.
    std::atomic<std::chrono::steady_clock::rep> documentEnd{0};
    // Not atomic: the handler writes it, and the test reads it after WaitFinished has seen the
    // connection's entry under the server's mutex.
    HttpRequest received;
    const Case cases[] = {
        {"taken slowly and steadily",
         [&](Connection& connection) {
             slowly(connection);
             received = connection.ReadRequest();
             connection.Answer(200, "OK", IppAnswer(0x0000));
         },
         ""},
        {"taken, then no more",
         [&](Connection& connection) {
             slowly(connection);
             // Takes an eighth of the document and then stops reading without closing. The
             // client's writes come to a halt once the buffers between the two are full.
             connection.ReadSome(256 * 1024);
             // The connection must stay open until the client gives up by itself, as closing it
             // would produce another failure. The 20 s bound ends the loop if the client does not
             // give up.
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             while (!clientDone && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
         },
         "the printer took no byte of the document for 2 s"},
        {"answer trickles after the document",
         [&](Connection& connection) {
             received = connection.ReadRequest();
             // Taken before the first byte of the answer, since the deadline under test runs from
             // the document's end and not from the start of the request.
             documentEnd = std::chrono::steady_clock::now().time_since_epoch().count();
             Trickle(connection, answer);
         },
         "the printer did not complete its answer within 1 s after the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before the server exists, because its handler uses all three from its own thread.
        clientDone = false;
        documentEnd = 0;
        received = HttpRequest();
        TestServer server([&](Connection& connection) {
            try {
                c.serve(connection);
            } catch (const std::exception&) {
                // the client hung up
            }
        });
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        std::istringstream in(document);
        IPP::Response response;
        const auto start = std::chrono::steady_clock::now();
        std::string caught;
        try {
            IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, &in);
        } catch (const IPP::Client::Exception& e) {
            caught = e.GetCause();
        }
        const auto end = std::chrono::steady_clock::now();
        // Must come before WaitFinished: the stalled printer waits for this flag, and the wait
        // would otherwise run into its own limit of 10 s.
        clientDone = true;
        server.WaitFinished(1);
        EXPECT_EQ(caught, c.cause);
        if (c.cause.empty()) {
            // Longer than the deadline, and the document arrived whole.
            EXPECT_GT(end - start, std::chrono::seconds(1));
            EXPECT_EQ(response.GetStatusCode(), 0x0000);
            EXPECT_TRUE(received.complete);
            EXPECT_TRUE(received.body == Encoded(request) + document);
        }
        // Only the last case records an end. The time spent on sending the document is left out,
        // so that a slow machine does not fail the check.
        if (documentEnd != 0) {
            // A trickle of the whole answer would take a minute.
            const std::chrono::steady_clock::time_point read{std::chrono::steady_clock::duration(documentEnd)};
            EXPECT_LT(end - read, std::chrono::seconds(10));
        }
    }
}

// A printer may state a longer body than the message it sends and then keep the connection
// open: a whole message is taken without waiting for the missing bytes; a message that is not
// whole still fails when the printer stops sending or hangs up.
TEST(ClientTransport, WholeMessageShorterThanItsStatedLengthIsTaken)
{
    const ShortRequestLimits limits;
    IPP::Group printerGroup(IPP::PrinterAttributes);
    // The last attribute is a collection with a member of its own, so finding the end of the
    // message takes a reader that follows nested values up to the end tag.
    printerGroup.GetAttributes() = {
        IPP::Attribute("printer-state", IPP::TaggedValue(Value(3), IPP::Enum)),
        IPP::Attribute("media-col-default",
                       IPP::TaggedValue(Value(std::map<std::string, Value>{{"media-source", Value("main")}}),
                                        IPP::BegCollection))};
    const std::string ipp = IppAnswer(0x0000, {printerGroup});
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: ";
    struct Case {
        const char* name;
        std::string body;
        std::size_t stated;
        bool hangUp; // else the printer waits longer than the read limit with the connection open
        std::string cause; // empty: answered
    };
    // The whole messages claim 40 bytes more than are sent. The cut ones state the true length but
    // lack three bytes, the end tag and the tail of the last attribute, so they cannot be read as
    // whole.
    const Case cases[] = {
        {"whole, printer waits", ipp, ipp.size() + 40, false, ""},
        {"whole, printer hangs up", ipp, ipp.size() + 40, true, ""},
        {"cut, printer hangs up", ipp.substr(0, ipp.size() - 3), ipp.size(), true,
         "the answer's body ends after " + std::to_string(ipp.size() - 3) + " of " + std::to_string(ipp.size()) +
             " bytes"},
        {"cut, printer waits", ipp.substr(0, ipp.size() - 3), ipp.size(), false, "time-out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](Connection& connection) {
            connection.ReadRequest();
            connection.Send(head + std::to_string(c.stated) + "\r\n\r\n" + c.body);
            // When it is to hang up the handler returns at once and the server closes the socket.
            // Otherwise 1500 ms pass, longer than the read limit of 1 s but shorter than the
            // deadline of 2 s, so it is the read limit that ends a cut answer.
            if (!c.hangUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        });
        IPP::Response response;
        std::string caught;
        try {
            IPP::Client::SendRequest(GetPrinterAttributesRequest(server.Uri()), response, "", server.Uri(), "",
                                     false, nullptr);
        } catch (const IPP::Client::Exception& e) {
            // The socket's own time-out or the watcher of silent connections, whichever comes first.
            const std::string cause = e.GetCause();
            // Both wordings of a time-out become one word, since which of the two comes first
            // depends on timing. The cause of the cut answer with a hang-up contains neither and
            // is compared in full.
            const bool timedOut = cause.find("ime") != std::string::npos || cause.rfind("the printer sent nothing", 0) == 0;
            caught = timedOut ? "time-out" : cause;
        } catch (const Poco::TimeoutException&) {
            caught = "time-out";
        }
        EXPECT_EQ(caught, c.cause);
        if (c.cause.empty()) {
            EXPECT_EQ(response.GetStatusCode(), 0x0000);
            const auto& attributes = response.GetGroup(IPP::PrinterAttributes, false).GetAttributes();
            // Both attributes, the nested one included, must be there, which shows that the
            // message was read to its end and not just accepted.
            ASSERT_EQ(attributes.size(), 2u);
            EXPECT_EQ(attributes[1].GetName(), "media-col-default");
        }
    }
}

TEST(ClientTransport, ConnectionFailuresAndBadUrisPassThrough)
{
    IPP::Response response;
    // The printer-uri in this request is not contacted; each call below gives its own address.
    const IPP::Request request = GetPrinterAttributesRequest("ipp://x/");
    // A closed port.
    int port = 0;
    {
        TestServer server([](Connection&) {});
        port = server.Port();
    }
    // The failure to connect keeps its Poco type and is not wrapped in the client's own exception.
    EXPECT_THROW(IPP::Client::SendRequest(request, response, "", "http://127.0.0.1:" + std::to_string(port) + "/",
                                          "", false, nullptr),
                 Poco::Net::NetException);
    // 99999 is above the highest port, 65535, so the address already fails to parse.
    EXPECT_THROW(IPP::Client::SendRequest(request, response, "", "http://127.0.0.1:99999/", "", false, nullptr),
                 Poco::SyntaxException);

    // The printer closes the connection without an answer.
    TestServer silent([](Connection& connection) { connection.ReadRequest(); });
    // The base type is expected because a close without an answer can surface as different Poco
    // exceptions, depending on how the client meets it.
    EXPECT_THROW(IPP::Client::SendRequest(request, response, "", silent.Uri(), "", false, nullptr),
                 Poco::Exception);
}

TEST(ClientTransport, PrinterThatHangsUpDuringTheDocumentIsATransportFailure)
{
    TestServer server([](Connection& connection) {
        // Answers without reading anything and returns, so the server closes the socket while the
        // client may still be sending.
        connection.Send("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // 8 MiB are meant to be more than the socket buffers take, so that the client is still writing
    // when the connection goes away.
    const std::string big = RandomBytes(8 * 1024 * 1024);
    std::istringstream in(big);
    IPP::Response response;
    // Either the early answer is read or the broken connection is reported; the process
    // survives the write into a closed connection.
    try {
        IPP::Client::SendRequest(GetPrinterAttributesRequest(server.Uri()), response, "", server.Uri(),
                                 "", false, &in);
        // If the early 401 is read in time, it is reported as status 0x0402 just as after a
        // complete request.
        EXPECT_EQ(response.GetStatusCode(), 0x0402);
    } catch (const Poco::Exception&) {
    } catch (const IPP::Client::Exception& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x0500);
    }
}

// --- upgrade to TLS ------------------------------------------------------------------------

class ClientTls : public ::testing::Test {
protected:
    // The context must be in place before the first upgrade; calling this for each test is cheap,
    // as the installation runs once per process.
    void SetUp() override { ClientTest::InstallClientContext(); }
};

TEST_F(ClientTls, UpgradeThenPostOnTheSameConnection)
{
    // The answers to OPTIONS as a CUPS printer gives them (chunked, without any chunk) and
    // as others do (a body of a stated length).
    const std::string secondAnswers[] = {
        "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
    for (const std::string& second : secondAnswers) {
        SCOPED_TRACE(second);
        HttpRequest options, post;
        TestServer server([&](Connection& connection) {
            options = connection.ReadRequest();
            connection.Send("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                            "Upgrade: TLS/1.2, HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            connection.StartTLS();
            // Sent over TLS before the POST is read. The client has to use up exactly this answer:
            // a "hello" left over would be read as the start of the answer to the POST, and
            // waiting for a last chunk after the chunked head would stall, since none comes.
            connection.Send(second);
            post = connection.ReadRequest();
            connection.Answer(200, "OK", IppAnswer(0x0000));
        });
        const std::string document = RandomBytes(40000);
        std::istringstream in(document);
        const IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        IPP::Response response;
        IPP::Client::SendRequest(request, response, "user", server.Uri(), "pw", true, &in);
        EXPECT_EQ(response.GetStatusCode(), 0x0000);
        // Errors() waits until the handler has finished, so options and post can be read from this
        // thread afterwards.
        ASSERT_TRUE(server.Errors().empty()) << server.Errors();

        EXPECT_EQ(options.method, "OPTIONS");
        EXPECT_EQ(options.target, "/ipp/print");
        EXPECT_EQ(options.Header("upgrade"), "TLS/1.0, HTTP/1.1");
        EXPECT_EQ(options.Header("connection"), "Upgrade");
        EXPECT_EQ(options.Header("user-agent"), "Kesto/2.0");
        EXPECT_FALSE(options.Has("authorization"));
        // The OPTIONS request may leave the length out or state 0, but it must not announce a
        // body.
        EXPECT_FALSE(options.Has("content-length") && options.Header("content-length") != "0");

        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(DecodeBasic(post.Header("authorization")), "user:pw");
        EXPECT_TRUE(post.body == Encoded(request) + document);

        // One connection; in clear only the OPTIONS request.
        EXPECT_EQ(server.Connections(), 1);
        // The server stops recording at StartTLS, so this holds what the client sent before the
        // handshake. at() throws if the connection left no entry.
        const std::string plain = server.PlainBytes().at(0);
        EXPECT_EQ(plain.find("POST"), std::string::npos);
        EXPECT_EQ(plain.find("Authorization"), std::string::npos);
    }
}

TEST_F(ClientTls, FailedUpgradeSendsNothingMoreInClear)
{
    // The cause tells the step; where a library's words follow, only the start is fixed.
    struct Case {
        const char* name;
        std::function<void(Connection&)> serve;
        const char* cause;
    };
    const Case cases[] = {
        {"no answer", [](Connection& c) { c.ReadRequest(); }, "upgrade to TLS failed: "},
        {"upgrade refused",
         [](Connection& c) {
             c.ReadRequest();
             c.Answer(200, "OK", "", "Allow: POST\r\n");
             // Gives a client that goes on in clear the chance to do so, so that its bytes would
             // be recorded. Otherwise the read ends when the client closes, or after the server's
             // 5 s time-out.
             c.ReadRequest(); // would be the POST in clear
         },
         "upgrade to TLS failed: the printer did not switch to TLS (HTTP 200 OK)"},
        {"switching then closed",
         [](Connection& c) {
             c.ReadRequest();
             // The handler returns after the 101, so the client begins its handshake on a
             // connection that is being closed.
             c.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: TLS/1.2\r\n\r\n");
         },
         "upgrade to TLS failed: "},
        {"switching then no TLS",
         [](Connection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: TLS/1.2\r\n\r\n");
             // Plain HTTP text arrives where the client expects the server's part of the
             // handshake.
             c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
             c.ReadRequest();
         },
         "upgrade to TLS failed: "},
        {"bytes behind the switch",
         [](Connection& c) {
             c.ReadRequest();
             // Head and extra bytes go out in one write, so the client may already hold the extra
             // ones in its buffer when it switches. Bytes that came in clear must not be carried
             // over into the TLS session.
             c.Send("HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\nGARBAGE");
             c.ReadRequest();
         },
         "upgrade to TLS failed: bytes follow the printer's switch to TLS"},
        {"handshake then hang-up",
         [](Connection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.1 101 Switching Protocols\r\nContent-Length: 0\r\n\r\n");
             c.StartTLS();
         },
         "upgrade to TLS failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.serve);
        std::istringstream in("document");
        IPP::Request request = GetPrinterAttributesRequest(server.Uri());
        // Another operation than the helper's default, so the check on GetOperationId shows that
        // the exception carries the id of the request that was sent.
        request.SetOperationId(IPP::PrintJob);
        IPP::Response response;
        try {
            IPP::Client::SendRequest(request, response, "user", server.Uri(), "secret", true, &in);
            FAIL() << "the send went on after a failed upgrade";
        } catch (const IPP::Client::Exception& e) {
            EXPECT_EQ(e.GetOperationId(), IPP::PrintJob);
            EXPECT_EQ(e.GetStatusCode(), 0x0500);
            EXPECT_EQ(e.GetCause().rfind(c.cause, 0), 0u) << e.GetCause();
            // Where the expected cause is just the common prefix, this demands that some
            // explanation follows it.
            EXPECT_GT(e.GetCause().size(), std::string("upgrade to TLS failed: ").size()) << e.GetCause();
        } catch (const Poco::Exception& e) {
            // a connection lost after the handshake
            EXPECT_STREQ(c.name, "handshake then hang-up") << e.displayText();
        }
        // PlainBytes() waits for the handler, so whatever its last ReadRequest received is part of
        // the check.
        for (const std::string& plain : server.PlainBytes()) {
            EXPECT_EQ(plain.find("POST"), std::string::npos);
            EXPECT_EQ(plain.find("Authorization"), std::string::npos);
            EXPECT_EQ(plain.find("document"), std::string::npos);
        }
        // The client must not try again over a second connection, with or without TLS.
        EXPECT_EQ(server.Connections(), 1);
    }
}

TEST(ClientSession, SessionOverACallersSocketNeverConnectsItself)
{
    TestServer server([](Connection& c) { c.ReadRequest(); });
    // Without a connection of its own, a plain Poco session would connect to the host and port set
    // below when the request is sent.
    Poco::Net::StreamSocket unconnected;
    IPP::Client::ClientPrinterImplementation::HTTPClientSessionWrap session(unconnected);
    session.setHost("127.0.0.1");
    session.setPort(static_cast<Poco::UInt16>(server.Port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/");
    EXPECT_THROW(session.sendRequest(request), Poco::Net::ConnectionAbortedException);
    // The server is listening on that very port, so 0 shows that no connection was tried, not that
    // one failed.
    EXPECT_EQ(server.Connections(), 0);
}

} // namespace
