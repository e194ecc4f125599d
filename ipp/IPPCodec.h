// Building blocks of the binary message encoding: the output block, big-endian integers
// and one tagged value with its name. Object::Write is made of these.
#pragma once

#include "ipp/IPPAttribute.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

namespace IPP {

// Longest name or text the encoder writes; longer ones are cut to this many bytes.
constexpr std::size_t MaxWrittenStringLength = 1023;

// Collects encoded bytes in a fixed block and hands each full block to the stream, so that
// a message of any size is written without growing a buffer. The destructor writes what is
// left when an exception ends the encoding early.
class OutputBuffer {
public:
    explicit OutputBuffer(std::ostream& out) : m_out(out) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer()
    {
        try {
            Flush();
        } catch (...) {
            // the stream's own exception, while another one is already on its way
        }
    }

    // Room for count bytes, at most Capacity; Commit tells where the writing ended.
    char* Reserve(std::size_t count)
    {
        if (count > Capacity - m_used)
            Flush();
        return m_bytes + m_used;
    }
    void Commit(const char* end) { m_used = static_cast<std::size_t>(end - m_bytes); }

    void Append(const char* bytes, std::size_t count)
    {
        if (count > Capacity) {
            Flush();
            m_out.write(bytes, static_cast<std::streamsize>(count));
            return;
        }
        char* at = Reserve(count);
        std::memcpy(at, bytes, count);
        Commit(at + count);
    }
    void Push(char byte)
    {
        char* at = Reserve(1);
        *at = byte;
        Commit(at + 1);
    }
    void Flush()
    {
        if (m_used > 0)
            m_out.write(m_bytes, static_cast<std::streamsize>(m_used));
        m_used = 0;
    }

private:
    static constexpr std::size_t Capacity = 16384;
    std::ostream& m_out;
    std::size_t m_used = 0;
    char m_bytes[Capacity];
};

void WriteUInt16(OutputBuffer& out, std::uint16_t number);
void WriteUInt32(OutputBuffer& out, std::uint32_t number);
// Tag, name (empty for an additional value), value length and value bytes, chosen by the
// kind of the Value. Throws Exception "Unhandled array object" before writing anything of
// the value when it is a list that cannot be encoded.
void WriteValue(OutputBuffer& out, const std::string& name, const TaggedValue& value);

} // namespace IPP
