/*
 * A stream buffer that serves its bytes in pieces up to a chosen offset and then throws instead of
 * reporting the end.
 */
#include "tests/support/BreakingBuffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace TestSupport {

// An offset past the data is cut to its size, so the fault then follows the last byte. A piece is
// at least 1 byte, or reading would never advance.
BreakingBuffer::BreakingBuffer(std::string bytes, std::size_t breakAt, std::string error, std::size_t piece)
    : m_bytes(std::move(bytes)),
      m_breakAt(std::min(breakAt, m_bytes.size())),
      m_piece(std::max<std::size_t>(piece, 1)),
      m_fault(Fault::Error),
      m_error(std::move(error)) {}

BreakingBuffer::BreakingBuffer(std::string bytes, std::size_t breakAt, Fault fault, std::size_t piece)
    : BreakingBuffer(std::move(bytes), breakAt, "read error", piece) {
    m_fault = fault;
}

// With a break at 5 and pieces of 2, it serves 2, 2 and 1 bytes, then throws.
BreakingBuffer::int_type BreakingBuffer::underflow() {
    if (m_offset >= m_breakAt) {
        if (m_fault == Fault::OutOfMemory) throw std::bad_alloc();
        throw std::runtime_error(m_error);
    }
    const std::size_t size = std::min(m_piece, m_breakAt - m_offset);
    char* start = m_bytes.data() + m_offset;
    setg(start, start, start + size);
    m_offset += size;
    return traits_type::to_int_type(*start);
}

}  // namespace TestSupport
