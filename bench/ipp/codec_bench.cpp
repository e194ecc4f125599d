// Decoding and encoding of a large real Get-Printer-Attributes answer (ippeveprinter with
// hundreds of media sizes and a large media-col-database), ours against libcups, both
// from and to memory.
#include "Bench.h"

#include "ipp/IPPObject.h"

#include <cups/ipp.h>

#include <cstring>
#include <malloc.h>
#include <tuple>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

// Reads the bytes in place, as the transport does with a body it holds in memory.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const std::string& bytes)
    {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// Appends to a string kept between calls.
class StringSink : public std::streambuf {
public:
    explicit StringSink(std::string& out) : m_out(out) {}

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        m_out.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            m_out.push_back(static_cast<char>(c));
        return c;
    }

private:
    std::string& m_out;
};

struct Source {
    const std::string& bytes;
    std::size_t position = 0;
};

ssize_t ReadFromString(void* context, ipp_uchar_t* buffer, size_t length)
{
    Source& source = *static_cast<Source*>(context);
    const std::size_t count = std::min(length, source.bytes.size() - source.position);
    std::memcpy(buffer, source.bytes.data() + source.position, count);
    source.position += count;
    return static_cast<ssize_t>(count);
}

ssize_t WriteToString(void* context, ipp_uchar_t* buffer, size_t length)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), length);
    return static_cast<ssize_t>(length);
}

std::string Fixture(const char* name)
{
    std::ifstream file(std::string(IPP_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

IPP_BENCH(CodecGetPrinterAttributes)
{
    const std::string bytes = Fixture("many-get-printer-attributes.bin");
    if (bytes.empty()) {
        std::printf("fixture many-get-printer-attributes.bin not found in %s\n", IPP_TEST_DATA);
        return;
    }
    std::printf("answer of %zu bytes\n", bytes.size());

    auto oursDecode = [&bytes] {
        MemoryBuffer buffer(bytes);
        std::istream in(&buffer);
        IPP::Response response;
        if (!response.Read(in))
            std::abort();
    };
    auto cupsDecode = [&bytes] {
        ipp_t* message = ippNew();
        Source source{bytes};
        if (ippReadIO(&source, ReadFromString, 1, nullptr, message) != IPP_STATE_DATA)
            std::abort();
        ippDelete(message);
    };
    auto [ours, theirs] = Bench::CompareSecondsPerCall(oursDecode, cupsDecode);
    Bench::PrintRatio("decode", ours, theirs, "<= 0.5", ours <= 0.5 * theirs);

    // Each decoded answer is freed at once; the allocator then hands the top of the heap
    // back to the system, and the next round takes page faults to get it again. In a
    // virtual machine a fault can cost tens of microseconds, more than the decoding itself,
    // so the figure is also given with the heap kept.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::tie(ours, theirs) = Bench::CompareSecondsPerCall(oursDecode, cupsDecode);
    Bench::PrintRatio("decode, heap kept", ours, theirs, "<= 0.5", ours <= 0.5 * theirs);

    IPP::Response decoded;
    {
        MemoryBuffer buffer(bytes);
        std::istream in(&buffer);
        decoded.Read(in);
    }
    ipp_t* message = ippNew();
    Source source{bytes};
    ippReadIO(&source, ReadFromString, 1, nullptr, message);

    std::string oursOut, cupsOut;
    oursOut.reserve(2 * bytes.size());
    cupsOut.reserve(2 * bytes.size());
    std::tie(ours, theirs) = Bench::CompareSecondsPerCall(
        [&decoded, &oursOut] {
            oursOut.clear();
            StringSink sink(oursOut);
            std::ostream stream(&sink);
            decoded.Write(stream);
        },
        [message, &cupsOut] {
            cupsOut.clear();
            ippSetState(message, IPP_STATE_IDLE);
            if (ippWriteIO(&cupsOut, WriteToString, 1, nullptr, message) != IPP_STATE_DATA)
                std::abort();
        });
    if (oursOut != bytes || cupsOut != bytes)
        std::printf("warning: an encoding differs from the answer\n");
    Bench::PrintRatio("encode", ours, theirs, "<= 1.5", ours <= 1.5 * theirs);
    ippDelete(message);
}
