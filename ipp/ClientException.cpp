#include "ClientException.h"

#include "IPPTags.h"

#include <cstdio>

namespace IPP::Client {

Exception::Exception(std::uint16_t operationId, std::uint16_t statusCode)
    : m_operationId(operationId), m_statusCode(statusCode)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(statusCode));
    m_message = "IPP operation " + OperationName(operationId) + " returned error code 0x" + digits;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    return m_message.c_str();
}

} // namespace IPP::Client
