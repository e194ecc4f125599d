// The document copier: every byte once and in order, in blocks of at most 32 KiB, and a
// source that breaks is told apart from one that ends.

#include "ipp/ClientStreamBuffer.h"
#include "tests/support/BreakingBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <streambuf>

using IPP::Client::StreamBuffer;
using IPP::Client::StreamBufferException;

namespace {

// Keeps what is written and the size of every write.
class RecordingSink : public std::streambuf {
public:
    std::string bytes;
    std::vector<std::streamsize> writes;

protected:
    // std::ostream::write hands a whole run of bytes to this function in one call, so each entry
    // in writes is the size of one write made by the copier.
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        bytes.append(data, static_cast<std::size_t>(count));
        writes.push_back(count);
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            bytes.push_back(traits_type::to_char_type(c));
            writes.push_back(1);
        }
        return c;
    }
};

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // The i / 251 term keeps blocks from looking alike. With i * 7 alone the pattern repeats every
    // 256 bytes and every 32768-byte block would be the same; with it, byte 0 is 0 and byte 32768
    // is 130, so a swapped or repeated block shows.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The copier gets raw pointers into these two blocks, so a Buffers must be declared before the
// copier and outlive it.
struct Buffers {
    std::unique_ptr<char[]> input = std::make_unique<char[]>(StreamBuffer::BlockSize);
    std::unique_ptr<char[]> output = std::make_unique<char[]>(StreamBuffer::BlockSize);
};

TEST(ClientStreamBuffer, CopiesEveryByteOnceInBlocks)
{
    // The sizes lie on and beside one and two blocks; 1000003 is 30 full blocks and a rest of
    // 16963 bytes.
    for (const std::size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 65537u, 1000003u}) {
        for (const bool throwing : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (throwing ? " throwing source" : ""));
            const std::string bytes = Pattern(size);
            std::istringstream source(bytes);
            // With this mask the stream throws when it reaches its end, and the copy must still
            // finish normally.
            if (throwing)
                source.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
            RecordingSink sink;
            std::ostream out(&sink);
            Buffers buffers;
            StreamBuffer copier(buffers.input.get(), buffers.output.get(), source, out);
            copier.CopyAll();
            copier.Flush();
            EXPECT_TRUE(sink.bytes == bytes);
            for (const std::streamsize write : sink.writes) {
                EXPECT_GT(write, 0);
                EXPECT_LE(write, static_cast<std::streamsize>(StreamBuffer::BlockSize));
            }
        }
    }
}

TEST(ClientStreamBuffer, SkipPastTheEndIsEndOfFile)
{
    std::istringstream source(Pattern(100));
    std::ostringstream out;
    Buffers buffers;
    StreamBuffer copier(buffers.input.get(), buffers.output.get(), source, out);
    ASSERT_TRUE(copier.Refill());
    // Skipping 60 of 100 bytes leaves 40, so the next skip of 41 is one too many.
    copier.Skip(60);
    try {
        copier.Skip(41);
        FAIL() << "skipped past the end";
    } catch (const StreamBufferException& e) {
        EXPECT_STREQ(e.what(), "End-of-file");
    }
    // Skipped bytes count as copied: after the flush all 100 are in the output, in spite of the
    // failed skip.
    copier.Flush();
    EXPECT_EQ(out.str(), Pattern(100));
}

TEST(ClientStreamBuffer, BrokenSourceIsNotTakenForTheEnd)
{
    // The break comes before the first byte, inside the first piece, exactly at a block's end, and
    // after two full blocks.
    for (const std::size_t breakAt : {0u, 5000u, 32768u, 70000u}) {
        SCOPED_TRACE(breakAt);
        const std::string bytes = Pattern(100000);
        // Pieces smaller than a block, and not dividing it, then the break.
        TestSupport::BreakingBuffer broken(bytes, breakAt, "read error", 7000);
        std::istream source(&broken);
        source.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
        RecordingSink sink;
        std::ostream out(&sink);
        Buffers buffers;
        StreamBuffer copier(buffers.input.get(), buffers.output.get(), source, out);
        EXPECT_THROW(copier.CopyAll(), std::runtime_error);
        EXPECT_TRUE(source.bad());
        // What went out before the fault is the start of the document, never more than it.
        EXPECT_LE(sink.bytes.size(), breakAt);
        EXPECT_EQ(bytes.compare(0, sink.bytes.size(), sink.bytes), 0);
    }
}

} // namespace
