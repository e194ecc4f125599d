/*
 * Plays a shared printer that is busy for a while. Serve counts down the busy answers left for the
 * request's IPP operation; while some remain it answers by itself, and after that it forwards
 * requests to the real printer. Both kinds of answer go into one log, which Answers and StatusesOf
 * read. The counters and the log are guarded by m_mutex, which is not held while forwarding or
 * replying.
 */
#include "tests/support/BusyFront.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

namespace TestSupport {

namespace {

// Logged as the status when the printer's answer is too short to hold an IPP header.
constexpr std::uint16_t kNoAnswer = 0xFFFF;
// An IPP message starts with the version (2 bytes), the operation or status (2) and the
// request id (4).
constexpr size_t kHeaderBytes = 8;

// Reads two bytes, high byte first: 0x01 0x02 gives 0x0102. The casts keep bytes above 0x7F from
// turning negative. The caller makes sure that at + 1 is inside the string.
std::uint16_t Word(const std::string& bytes, size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// Writes the tag, then name and value, each after a two-byte length, high byte first: "utf-8" is
// preceded by 0x00 0x05. Lengths above 65535 do not fit.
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
    // The request id is repeated so that the client can match the answer to its request. Serve
    // calls this only for bodies of at least 8 bytes, which keeps both substr calls in range.
    out += request.substr(4, 4);
    out += '\x01';  // operation attributes
    AppendAttribute(out, '\x47', "attributes-charset", "utf-8");
    AppendAttribute(out, '\x48', "attributes-natural-language", "en");
    AppendAttribute(out, '\x41', "status-message", "The printer is busy with another user's request.");
    out += '\x03';  // end of attributes
    return out;
}

}  // namespace

BusyFront::BusyFront(int printerPort, int busyAnswers)
    : m_printerPort(printerPort), m_busyAnswers(busyAnswers),
      // Several clients at once, as on a shared printer.
      m_front([this](Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) { Serve(request, response); },
              8, Poco::Timespan(30, 0)) {}

// Replaces the count for this operation, even one already partly used; 0 makes its requests go
// straight to the printer.
void BusyFront::SetBusy(std::uint16_t operation, int busyAnswers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyLeft[operation] = busyAnswers;
}

int BusyFront::Port() const { return m_front.Port(); }

std::string BusyFront::Uri() const { return m_front.Uri("http"); }

std::string BusyFront::IppUri() const { return m_front.Uri("ipp"); }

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
    // Anything else is forwarded without being counted or logged.
    const bool ipp = request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && body.size() >= kHeaderBytes;
    const std::uint16_t operation = ipp ? Word(body, 2) : 0;
    bool busy = false;
    if (ipp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Inserts the default count only for an operation not seen or set before. With a default
        // of 2, its first two requests are answered busy and the third is forwarded, independently
        // of other operations.
        auto left = m_busyLeft.try_emplace(operation, m_busyAnswers).first;
        if (left->second > 0) {
            --left->second;
            busy = true;
            m_answers.push_back({operation, kBusy});
        }
    }
    if (busy) {
        // The HTTP status is 200 because the refusal is in the IPP status inside the body.
        LoopbackFront::Reply(response, Poco::Net::HTTPResponse::HTTP_OK, "application/ipp", BusyAnswer(body));
        return;
    }
    Poco::Net::HTTPResponse answer;
    const std::string answerBody = LoopbackFront::Forward(m_printerPort, request, body, Poco::Timespan(30, 0), &answer);
    if (ipp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged once the printer has answered, so with several clients the log follows the order
        // of answers, not of arrivals.
        m_answers.push_back({operation, answerBody.size() >= kHeaderBytes ? Word(answerBody, 2) : kNoAnswer});
    }
    LoopbackFront::Reply(response, answer.getStatus(), answer.getContentType(), answerBody);
}

}  // namespace TestSupport
