// Decoding and encoding of a large real Get-Printer-Attributes answer (ippeveprinter with
// hundreds of media sizes and a large media-col-database), ours against libcups, both
// from and to memory.
#include "Bench.h"

#include "ipp/IPPObject.h"

#include <cups/ipp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

bool OursDecode(const std::string& bytes)
{
    MemoryBuffer buffer(bytes);
    std::istream in(&buffer);
    IPP::Response response;
    return response.Read(in);
}

bool CupsDecode(const std::string& bytes)
{
    ipp_t* message = ippNew();
    Source source{bytes};
    const bool ok = ippReadIO(&source, ReadFromString, 1, nullptr, message) == IPP_STATE_DATA;
    ippDelete(message);
    return ok;
}

// The fixture in one block of exactly its size, so that reading it leaves no freed memory
// behind in the heap.
std::string FixtureInOneBlock(const char* name)
{
    std::ifstream file(std::string(IPP_TEST_DATA) + "/" + name, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// In a helper process: the seconds of the first decoding (and freeing) of the answer and
// the page faults taken meanwhile, written to standard output. Read as a growing text, the
// fixture leaves about 128 KB of freed, already resident heap that a decoding may reuse; read
// in one block (untouchedHeap) it leaves none, and every page the decoding needs is new.
void FirstDecode(bool (*decode)(const std::string&), bool untouchedHeap)
{
    const std::string bytes =
        untouchedHeap ? FixtureInOneBlock("many-get-printer-attributes.bin") : Fixture("many-get-printer-attributes.bin");
    const auto start = std::chrono::steady_clock::now();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = decode(bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.9f %ld\n", ok ? seconds : -1.0, after.ru_minflt - before.ru_minflt);
}

// Seconds of the first decoding in a fresh process started with the helper, and its page
// faults; seconds negative when it could not be measured.
std::pair<double, long> FreshProcessSeconds(const char* helper)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {-1, 0};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string variable = std::string("IPP_BENCH_HELPER=") + helper;
    std::vector<char*> environment{const_cast<char*>(variable.c_str())};
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "IPP_BENCH_HELPER=", 17) != 0)
            environment.push_back(*entry);
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t child = 0;
    const int failed = posix_spawn(&child, program, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    char block[64];
    for (ssize_t got; !failed && (got = read(pipeEnds[0], block, sizeof block)) > 0;)
        output.append(block, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    if (failed || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, 0};
    char* end = nullptr;
    const double seconds = std::strtod(output.c_str(), &end);
    return {seconds, std::strtol(end, nullptr, 10)};
}

} // namespace

IPP_BENCH_HELPER(FirstDecodeOurs) { FirstDecode(OursDecode, false); }
IPP_BENCH_HELPER(FirstDecodeCups) { FirstDecode(CupsDecode, false); }
IPP_BENCH_HELPER(FirstDecodeOursUntouched) { FirstDecode(OursDecode, true); }
IPP_BENCH_HELPER(FirstDecodeCupsUntouched) { FirstDecode(CupsDecode, true); }

IPP_BENCH(CodecGetPrinterAttributes,
          "decoding and encoding of a 67 KB Get-Printer-Attributes answer from and to memory, "
          "in a loop and in fresh processes")
{
    const std::string bytes = Fixture("many-get-printer-attributes.bin");
    if (bytes.empty()) {
        std::printf("fixture many-get-printer-attributes.bin not found in %s\n", IPP_TEST_DATA);
        return;
    }
    std::printf("answer of %zu bytes\n", bytes.size());

    auto oursDecode = [&bytes] {
        if (!OursDecode(bytes))
            std::abort();
    };
    auto cupsDecode = [&bytes] {
        if (!CupsDecode(bytes))
            std::abort();
    };

    // The first decoding of a process, which also takes the heap from the system; medians
    // over alternating fresh processes.
    auto fresh = [](const char* what, const char* oursHelper, const char* cupsHelper) {
        std::vector<double> oursFresh, cupsFresh;
        std::vector<long> oursFaults, cupsFaults;
        for (int i = 0; i < 15; ++i) {
            const auto [ours, oursFaulted] = FreshProcessSeconds(oursHelper);
            const auto [cups, cupsFaulted] = FreshProcessSeconds(cupsHelper);
            oursFresh.push_back(ours);
            cupsFresh.push_back(cups);
            oursFaults.push_back(oursFaulted);
            cupsFaults.push_back(cupsFaulted);
        }
        std::sort(oursFaults.begin(), oursFaults.end());
        std::sort(cupsFaults.begin(), cupsFaults.end());
        std::sort(oursFresh.begin(), oursFresh.end());
        std::sort(cupsFresh.begin(), cupsFresh.end());
        const double oursFirst = oursFresh[oursFresh.size() / 2];
        const double cupsFirst = cupsFresh[cupsFresh.size() / 2];
        if (oursFresh.front() < 0 || cupsFresh.front() < 0) {
            std::printf("%s: could not be measured\n", what);
            return;
        }
        Bench::PrintRatio(what, oursFirst, cupsFirst, "<= 0.5", oursFirst <= 0.5 * cupsFirst);
        // Each page the decoding touches first is one fault, or one page made resident.
        std::printf("  page faults of that decoding: ours %ld, libcups %ld\n", oursFaults[oursFaults.size() / 2],
                    cupsFaults[cupsFaults.size() / 2]);
    };
    fresh("decode in a fresh process", "FirstDecodeOurs", "FirstDecodeCups");
    fresh("decode, fresh process, heap untouched", "FirstDecodeOursUntouched", "FirstDecodeCupsUntouched");

    auto [ours, theirs] = Bench::CompareSecondsPerCall(oursDecode, cupsDecode);
    Bench::PrintRatio("decode in a loop", ours, theirs, "<= 0.5", ours <= 0.5 * theirs);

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
    Bench::PrintRatio("encode", ours, theirs, "<= 1.0", ours <= theirs);
    ippDelete(message);
}
