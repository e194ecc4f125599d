// The error of every failed IPP client operation: which operation failed and with which
// 16-bit status. Failures that carry no IPP status of their own (transport, decoding, a
// missing job id) use 0x0500.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace IPP::Client {

class Exception : public std::exception {
public:
    // The message is "IPP operation <name> returned error code 0x<status>", the status as
    // four lower-case hexadecimal digits.
    Exception(std::uint16_t operationId, std::uint16_t statusCode);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;

    const char* what() const noexcept override;
    std::uint16_t GetOperationId() const noexcept { return m_operationId; }
    std::uint16_t GetStatusCode() const noexcept { return m_statusCode; }

private:
    std::string m_message;
    std::uint16_t m_operationId;
    std::uint16_t m_statusCode;
};

} // namespace IPP::Client
