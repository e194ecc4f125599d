// A printer shared with other users, as a client meets it: a front on loopback before a real
// printer that answers server-error-busy to the first requests of each kind of operation (as a
// printer does while it serves another user's request) and passes every later one to the
// printer, its answer passed back. Each request's operation and the status it got are kept, so
// that a test can tell which requests were turned away and which went through.
#pragma once

#include "tests/support/LoopbackFront.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class BusyFront {
public:
    // IPP operation ids and statuses that the tests name.
    static constexpr std::uint16_t kPrintJob = 0x0002;
    static constexpr std::uint16_t kValidateJob = 0x0004;
    static constexpr std::uint16_t kCancelJob = 0x0008;
    static constexpr std::uint16_t kGetJobAttributes = 0x0009;
    static constexpr std::uint16_t kGetPrinterAttributes = 0x000B;
    static constexpr std::uint16_t kBusy = 0x0507;

    struct Answer {
        std::uint16_t operation;
        // kBusy when the front answered; otherwise the printer's status (0xFFFF: no IPP answer).
        std::uint16_t status;
    };

    // Busy for the first `busyAnswers` requests of each operation.
    BusyFront(int printerPort, int busyAnswers);
    BusyFront(const BusyFront&) = delete;
    BusyFront& operator=(const BusyFront&) = delete;

    // From now on, busy for the first `busyAnswers` requests of `operation` counted from now
    // (a printer that stays busy: a large count).
    void SetBusy(std::uint16_t operation, int busyAnswers);

    int Port() const;
    // "http://127.0.0.1:<port>/ipp/print"
    std::string Uri() const;
    // The same front as an "ipp" URI.
    std::string IppUri() const;
    // Every request so far in the order they came.
    std::vector<Answer> Answers();
    // The statuses that the requests of one operation got, in order.
    std::vector<std::uint16_t> StatusesOf(std::uint16_t operation);

private:
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    int m_printerPort;
    int m_busyAnswers;
    std::mutex m_mutex;
    std::map<std::uint16_t, int> m_busyLeft;
    std::vector<Answer> m_answers;
    LoopbackFront m_front;  // last: it stops serving before the members above go
};

}  // namespace TestSupport
