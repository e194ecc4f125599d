#include "ipp/ClientException.h"

#include "ipp/IPPTags.h"

#include <Poco/Exception.h>

#include <cstdio>

namespace IPP::Client {

Exception::Exception(std::uint16_t operationId, std::uint16_t statusCode)
    : Exception(operationId, statusCode, std::string())
{
}

Exception::Exception(std::uint16_t operationId, std::uint16_t statusCode, std::string cause)
    : m_cause(std::move(cause)), m_operationId(operationId), m_statusCode(statusCode)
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

std::string Exception::GetFullMessage() const
{
    return m_cause.empty() ? m_message : m_message + ": " + m_cause;
}

std::string DescribeException(const std::exception_ptr& error) noexcept
{
    try {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Exception& e) {
            return e.GetFullMessage();
        } catch (const Poco::Exception& e) {
            return e.displayText();
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return "unknown exception";
    } catch (...) {
        // no memory left for the words
        return std::string();
    }
}

} // namespace IPP::Client
