// A byte source that breaks part way, as a disk or a connection that fails while it is read:
// for the readers that must tell a broken source from one that ended, and keep the cause.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace TestSupport {

// Gives the first `breakAt` of its bytes, in pieces of at most `piece` bytes (so that a reader
// meets several refills), then throws on the next read: std::runtime_error(error), or
// std::bad_alloc as if memory ran out.
class BreakingBuffer : public std::streambuf {
public:
    enum class Fault { Error, OutOfMemory };
    static constexpr std::size_t kPiece = 4096;

    BreakingBuffer(std::string bytes, std::size_t breakAt, std::string error = "read error",
                   std::size_t piece = kPiece);
    BreakingBuffer(std::string bytes, std::size_t breakAt, Fault fault, std::size_t piece = kPiece);

protected:
    int_type underflow() override;

private:
    std::string m_bytes;
    std::size_t m_breakAt;
    std::size_t m_piece;
    Fault m_fault;
    std::string m_error;
    std::size_t m_offset = 0;
};

}  // namespace TestSupport
