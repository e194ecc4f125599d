#include "ipp/ClientStreamBuffer.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

namespace IPP::Client {

StreamBufferException::StreamBufferException(const std::string& message) : m_message(message)
{
}

const char* StreamBufferException::what() const noexcept
{
    return m_message.c_str();
}

StreamBuffer::StreamBuffer(char* inputBuffer, char* outputBuffer, std::istream& source,
                           std::ostream& sink)
    : m_input(inputBuffer), m_output(outputBuffer), m_source(source), m_sink(sink)
{
}

void StreamBuffer::WriteWaiting()
{
    if (m_waiting > 0) {
        m_sink.write(m_output, m_waiting);
        m_waiting = -m_waiting;
    }
}

bool StreamBuffer::Refill()
{
    WriteWaiting();
    if (m_source.eof())
        return false;

    // The consumed part of the current input goes out next; its unconsumed tail starts the
    // new input.
    std::swap(m_input, m_output);
    const std::size_t kept = m_fill - m_position;
    if (kept > 0)
        std::memmove(m_input, m_output + m_position, kept);
    m_waiting = static_cast<std::ptrdiff_t>(m_position);
    m_position = 0;
    m_fill = kept;

    try {
        m_source.read(m_input + kept, static_cast<std::streamsize>(BlockSize - kept));
    } catch (...) {
        // The end of the document surfaces here as an exception too; only a read that
        // broke the source is a failure.
        if (m_source.bad())
            throw;
    }
    m_fill = kept + static_cast<std::size_t>(m_source.gcount());
    return m_fill > 0;
}

void StreamBuffer::Skip(std::size_t count)
{
    while (count > 0) {
        if (m_position + count < m_fill) {
            m_position += count;
            return;
        }
        count -= m_fill - m_position;
        m_position = m_fill;
        if (!Refill())
            throw StreamBufferException("End-of-file");
    }
}

void StreamBuffer::CopyAll()
{
    try {
        Refill();
        while (m_position < m_fill)
            Skip(m_fill - m_position);
    } catch (const StreamBufferException&) {
        // the normal end of the document
    }
    WriteWaiting();
}

void StreamBuffer::Flush()
{
    WriteWaiting();
    if (m_position > 0) {
        std::memcpy(m_output, m_input, m_position);
        const std::size_t kept = m_fill - m_position;
        if (kept > 0)
            std::memmove(m_input, m_input + m_position, kept);
        m_waiting = static_cast<std::ptrdiff_t>(m_position);
        m_fill = kept;
        m_position = 0;
        WriteWaiting();
    }
}

} // namespace IPP::Client
