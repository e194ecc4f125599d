#include "tests/support/BusyFront.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

namespace TestSupport {

namespace {

constexpr std::uint16_t kNoAnswer = 0xFFFF;
// An IPP message starts with the version (2 bytes), the operation or status (2) and the
// request id (4).
constexpr size_t kHeaderBytes = 8;

std::uint16_t Word(const std::string& bytes, size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void AppendAttribute(std::string& out, char tag, const std::string& name, const std::string& value) {
    const auto length = [&out](size_t n) {
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    };
    out += tag;
    length(name.size());
    out += name;
    length(value.size());
    out += value;
}

// The answer of a busy printer to the request that starts with `request`.
std::string BusyAnswer(const std::string& request) {
    std::string out = request.substr(0, 2);
    out += static_cast<char>(BusyFront::kBusy >> 8);
    out += static_cast<char>(BusyFront::kBusy & 0xFF);
    out += request.substr(4, 4);
    out += '\x01';  // operation attributes
    AppendAttribute(out, '\x47', "attributes-charset", "utf-8");
    AppendAttribute(out, '\x48', "attributes-natural-language", "en");
    AppendAttribute(out, '\x41', "status-message", "The printer is busy with another user's request.");
    out += '\x03';  // end of attributes
    return out;
}

}  // namespace

class BusyFront::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(BusyFront& front) : m_front(front) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_front.Serve(request, response);
    }

private:
    BusyFront& m_front;
};

class BusyFront::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(BusyFront& front) : m_front(front) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(m_front);
    }

private:
    BusyFront& m_front;
};

BusyFront::BusyFront(int printerPort, int busyAnswers)
    : m_printerPort(printerPort), m_busyAnswers(busyAnswers), m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    auto* params = new Poco::Net::HTTPServerParams;
    // Several clients at once, as on a shared printer.
    params->setMaxThreads(8);
    params->setTimeout(Poco::Timespan(30, 0));
    m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_socket, params);
    m_server->start();
}

BusyFront::~BusyFront() { m_server->stopAll(true); }

void BusyFront::SetBusy(std::uint16_t operation, int busyAnswers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyLeft[operation] = busyAnswers;
}

int BusyFront::Port() const { return m_socket.address().port(); }

std::string BusyFront::Uri() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/ipp/print"; }

std::string BusyFront::IppUri() const { return "ipp://127.0.0.1:" + std::to_string(Port()) + "/ipp/print"; }

std::vector<BusyFront::Answer> BusyFront::Answers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

std::vector<std::uint16_t> BusyFront::StatusesOf(std::uint16_t operation) {
    std::vector<std::uint16_t> statuses;
    for (const Answer& answer : Answers()) {
        if (answer.operation == operation) statuses.push_back(answer.status);
    }
    return statuses;
}

void BusyFront::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // The whole request is read first, a document included, as a printer does before it answers.
    std::string body;
    if (request.hasContentLength() || request.getChunkedTransferEncoding())
        Poco::StreamCopier::copyToString(request.stream(), body);
    response.setKeepAlive(false);
    const bool ipp = request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && body.size() >= kHeaderBytes;
    const std::uint16_t operation = ipp ? Word(body, 2) : 0;
    bool busy = false;
    if (ipp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto left = m_busyLeft.try_emplace(operation, m_busyAnswers).first;
        if (left->second > 0) {
            --left->second;
            busy = true;
            m_answers.push_back({operation, kBusy});
        }
    }
    if (busy) {
        const std::string answer = BusyAnswer(body);
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentType("application/ipp");
        response.setContentLength(static_cast<std::streamsize>(answer.size()));
        response.send() << answer;
        return;
    }
    std::string answerBody;
    Poco::Net::HTTPResponse answer;
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(m_printerPort));
        session.setTimeout(Poco::Timespan(30, 0));
        Poco::Net::HTTPRequest forward(request.getMethod(), request.getURI(), Poco::Net::HTTPMessage::HTTP_1_1);
        forward.setContentType(request.getContentType());
        forward.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(forward) << body;
        Poco::StreamCopier::copyToString(session.receiveResponse(answer), answerBody);
    } catch (const Poco::Exception&) {
        answer.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY);
        answerBody.clear();
    }
    if (ipp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back({operation, answerBody.size() >= kHeaderBytes ? Word(answerBody, 2) : kNoAnswer});
    }
    response.setStatusAndReason(answer.getStatus());
    response.setContentType(answer.getContentType());
    response.setContentLength(static_cast<std::streamsize>(answerBody.size()));
    response.send() << answerBody;
}

}  // namespace TestSupport
