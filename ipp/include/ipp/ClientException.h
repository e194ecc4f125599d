// The error of every failed IPP client operation: which operation failed, with which 16-bit
// status, and why. Failures that carry no IPP status of their own (transport, decoding, a
// missing job id) use 0x0500; their cause says what was met (the caught exception's text, the
// HTTP answer, where the answer's decoding stopped). A status the printer answered has the
// printer's "status-message" as its cause, when it sent one.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace IPP::Client {

class Exception : public std::exception {
public:
    // The message is "IPP operation <name> returned error code 0x<status>", the status as
    // four lower-case hexadecimal digits; it never includes the cause, so that it reads the
    // same whatever the cause.
    Exception(std::uint16_t operationId, std::uint16_t statusCode);
    Exception(std::uint16_t operationId, std::uint16_t statusCode, std::string cause);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* what() const noexcept override;
    std::uint16_t GetOperationId() const noexcept { return m_operationId; }
    std::uint16_t GetStatusCode() const noexcept { return m_statusCode; }
    // What made the operation fail, in words; empty when nothing more than the status is known.
    const std::string& GetCause() const noexcept { return m_cause; }
    // The message followed by ": <cause>" when there is a cause; for logs and the user.
    std::string GetFullMessage() const;

private:
    std::string m_message;
    std::string m_cause;
    std::uint16_t m_operationId;
    std::uint16_t m_statusCode;
};

// The words of a caught exception: a client Exception's full message, a POCO exception's
// display text, a standard exception's what(), "unknown exception" for anything else (and for
// a null pointer). Never throws.
std::string DescribeException(const std::exception_ptr& error) noexcept;

} // namespace IPP::Client
