// Pass-through copier that streams a print document behind an IPP request: blocks of at
// most BlockSize bytes go from the source to the sink through two alternating buffers, so a
// document of any size is sent with constant memory.
#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <string>

namespace IPP::Client {

// Raised by StreamBuffer::Skip when the source ends first ("End-of-file").
class StreamBufferException : public std::exception {
public:
    explicit StreamBufferException(const std::string& message);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

class StreamBuffer {
public:
    static constexpr std::size_t BlockSize = 32768;

    // The two buffers of BlockSize bytes each belong to the caller, which frees them after
    // the copy. The source should throw on bad, fail and end of file so that a failing read
    // is told apart from the end of the document.
    StreamBuffer(char* inputBuffer, char* outputBuffer, std::istream& source, std::ostream& sink);
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Writes the waiting output, then reads the next block behind the unconsumed bytes.
    // False when the source is at its end or the buffer is empty. The end of file is not an
    // error; a read that leaves the source bad rethrows the source's exception.
    bool Refill();
    // Consumes count bytes, refilling as needed; StreamBufferException "End-of-file" when
    // the source ends first.
    void Skip(std::size_t count);
    // Forwards the whole source to the sink (call Flush afterwards for the last block).
    void CopyAll();
    // Writes what was consumed but not yet written.
    void Flush();

private:
    void WriteWaiting();

    char* m_input;
    char* m_output;
    std::size_t m_position = 0;  // consumed bytes of the input buffer
    std::size_t m_fill = 0;      // valid bytes of the input buffer
    std::ptrdiff_t m_waiting = 0; // bytes of the output buffer to write; negated once written
    std::istream& m_source;
    std::ostream& m_sink;
};

} // namespace IPP::Client
