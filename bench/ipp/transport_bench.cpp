// The IPP client transport: Get-Printer-Attributes round trips against ippeveprinter on
// loopback, ours against libcups (one connection per operation on both sides, as the
// application works), and document streaming into sinks that discard (the copier alone, and
// a whole Print-Job to a loopback server), with the memory used.
#include "Bench.h"

#include "ipp/Client.h"
#include "ipp/ClientStreamBuffer.h"
#include "ipp/ClientTransport.h"
#include "tests/support/IppEvePrinter.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace {

// Sizes are printed in GiB but rates in units of 1e9 bytes, so 8 GiB in 4 s prints as 2.15 GB/s.
constexpr double GiB = 1024.0 * 1024.0 * 1024.0;

// Endless-looking document of a given size made from one small block, so that the source
// itself holds no more than that block.
class GeneratedDocument : public std::streambuf {
public:
    // No get area is set here, so the first read finds it empty and goes to underflow.
    explicit GeneratedDocument(std::uint64_t size) : m_left(size), m_block(1 << 20)
    {
        // As 131 is odd, i * 131 cut to a char runs through all 256 byte values before it repeats.
        for (std::size_t i = 0; i < m_block.size(); ++i)
            m_block[i] = static_cast<char>(i * 131);
    }

protected:
    // Hands out the same block again and again. m_left falls when a block is offered, not when it
    // is read, so it counts the bytes not yet offered: a document of 2.5 MiB is offered as 1 MiB,
    // 1 MiB and 0.5 MiB, and the next call reports the end.
    int_type underflow() override
    {
        if (m_left == 0)
            return traits_type::eof();
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_block.size()));
        m_left -= size;
        setg(m_block.data(), m_block.data(), m_block.data() + size);
        return traits_type::to_int_type(m_block[0]);
    }
    // Copies straight out of the block for bulk reads; a result smaller than count means that the
    // document has ended.
    std::streamsize xsgetn(char* out, std::streamsize count) override
    {
        std::streamsize done = 0;
        while (done < count) {
            // The order of the two tests matters: underflow resets the get area and takes more
            // from m_left, so it may run just when the current block is used up.
            if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof()))
                break;
            const std::streamsize step = std::min<std::streamsize>(count - done, egptr() - gptr());
            std::memcpy(out + done, gptr(), static_cast<std::size_t>(step));
            // gbump takes an int, which is wide enough because a step is at most the block of 1
            // MiB.
            gbump(static_cast<int>(step));
            done += step;
        }
        return done;
    }

private:
    std::uint64_t m_left;
    std::vector<char> m_block;
};

// Counts and drops everything written to it.
class DiscardingSink : public std::streambuf {
public:
    std::uint64_t count = 0;

protected:
    // The sink sets no put area, so every write reaches xsputn or overflow at once and count is up
    // to date without a flush.
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<std::uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++count;
        return c;
    }
};

// The highest resident size the process has had so far, which Linux gives in KiB. It does not fall
// when memory is freed, so a difference of two calls shows just the growth beyond the earlier
// peak, and 0 when the work stayed under it.
long MaxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The client context as the application makes it, once per process.
void InstallClientContext()
{
    Poco::Net::initializeSSL();
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.verificationDepth = 9;
    params.loadDefaultCAs = false;
    params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
    params.ecdhCurve = "X25519:P-256";
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
    // The manager is a process-wide singleton that keeps this context for client sockets made
    // without one of their own, so this must run before the first TLS connection.
    Poco::Net::SSLManager::instance().initializeClient(nullptr, nullptr, context);
}

// The large printer description of the codec benchmark, when python3 can write it.
std::string ManyAttributesFile(const std::string& folder)
{
    const std::string script = std::string(IPP_TEST_DATA) + "/many-attributes.py";
    const std::string path = folder + "/many.conf";
    const std::string command = "python3 '" + script + "' > '" + path + "' 2>/dev/null";
    // An empty result tells the caller to leave out the large printer. The script is looked for
    // first, so that no shell is started when it is missing; a failing command may still leave an
    // empty many.conf in the folder.
    if (!std::ifstream(script) || std::system(command.c_str()) != 0)
        return {};
    return path;
}

// cupsDoRequest frees the request whether or not it succeeds, so only the answer is left for the
// caller to delete. The answer is null on failure, which ippDelete accepts.
ipp_t* CupsGetPrinterAttributes(http_t* http, const std::string& uri)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "guest");
    return cupsDoRequest(http, request, "/ipp/print");
}

// This clock adds up the processor time of all threads of the process and stands still while they
// wait, so time spent waiting for the printer does not count.
double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time of this process per call of each of two pieces of work (the printer's
// time is not in it): the median of alternating rounds, so that a change of machine load hits
// both alike.
std::pair<double, double> CompareProcessorSecondsPerCall(const std::function<void()>& first,
                                                         const std::function<void()>& second)
{
    // An odd number of rounds gives a true middle value: of 9 sorted results the one at index 4.
    // With 10 calls a round, each side runs 90 times.
    constexpr int Rounds = 9;
    constexpr int CallsPerRound = 10;
    auto round = [](const std::function<void()>& work) {
        const double start = ProcessorSeconds();
        for (int i = 0; i < CallsPerRound; ++i)
            work();
        return (ProcessorSeconds() - start) / CallsPerRound;
    };
    std::vector<double> a, b;
    for (int i = 0; i < Rounds; ++i) {
        a.push_back(round(first));
        b.push_back(round(second));
    }
    // Each side is sorted on its own, so the two medians may come from different rounds.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

void RoundTrips(const char* label, const TestSupport::IppEvePrinter& printer)
{
    const std::string uri = printer.Uri();
    const IPP::Client::Printer handle(uri, false, "", "");
    // This call also makes sure that the printer answers before any timing starts.
    const std::size_t attributes = handle.GetAttributes({}).size();

    // Built once and sent again by every timed call below, so the time of the plain send covers
    // sending and decoding but not the making of the request.
    IPP::Request request;
    request.SetRequestId(1);
    request.SetOperationId(IPP::GetPrinterAttributes);
    auto& operation = request.GetGroup(IPP::OperationAttributes, false).GetAttributes();
    operation.emplace_back("printer-uri", Value(uri));
    operation.emplace_back("requesting-user-name", Value("guest"));
    // The size is found by encoding the decoded answer again, not by counting received bytes,
    // which is why it is printed as approximate.
    std::size_t answerSize = 0;
    {
        IPP::Response response;
        IPP::Client::SendRequest(request, response, "", uri, "", false, nullptr);
        std::ostringstream out;
        response.Write(out);
        answerSize = out.str().size();
    }
    std::printf("%s: %zu printer attributes, answer of about %zu bytes\n", label, attributes, answerSize);

    const double oursSend = Bench::SecondsPerCall([&] {
        IPP::Response response;
        IPP::Client::SendRequest(request, response, "", uri, "", false, nullptr);
    }, 0.3, 7);
    const double oursHandle = Bench::SecondsPerCall([&] { handle.GetAttributes({}); }, 0.3, 7);
    // Connecting and closing belong to the timed work, so that libcups also pays for a new
    // connection with every operation.
    const double cupsFresh = Bench::SecondsPerCall([&] {
        http_t* http = httpConnect2("127.0.0.1", printer.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                    30000, nullptr);
        ippDelete(CupsGetPrinterAttributes(http, uri));
        httpClose(http);
    }, 0.3, 7);
    // Opened outside the timed work and used for all its calls. The result is printed as a
    // reference and enters no ratio.
    http_t* kept = httpConnect2("127.0.0.1", printer.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                30000, nullptr);
    const double cupsKept = Bench::SecondsPerCall([&] { ippDelete(CupsGetPrinterAttributes(kept, uri)); }, 0.3, 7);
    httpClose(kept);

    Bench::PrintRatio("round trip (send + decode)", oursSend, cupsFresh, "< 1", oursSend < cupsFresh);
    Bench::PrintRatio("round trip (handle, answer as a map)", oursHandle, cupsFresh, "< 1", oursHandle < cupsFresh);
    std::printf("%-40s libcups keeping one connection: %.2f us\n", "reference", cupsKept * 1e6);
    const auto [oursCpu, cupsCpu] = CompareProcessorSecondsPerCall([&] { handle.GetAttributes({}); }, [&] {
        http_t* http = httpConnect2("127.0.0.1", printer.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                    30000, nullptr);
        ippDelete(CupsGetPrinterAttributes(http, uri));
        httpClose(http);
    });
    Bench::PrintRatio("client processor time", oursCpu, cupsCpu, "< 1", oursCpu < cupsCpu);

    // Over TLS: the upgrade on every connection.
    const IPP::Client::Printer secure(uri, true, "", "");
    const auto [oursTls, cupsTls] = Bench::CompareSecondsPerCall([&] { secure.GetAttributes({}); }, [&] {
        http_t* http = httpConnect2("127.0.0.1", printer.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_REQUIRED, 1,
                                    30000, nullptr);
        // The answer is checked inside the timed work because a refused upgrade returns quickly
        // and would otherwise pass for a fast round trip.
        ipp_t* answer = CupsGetPrinterAttributes(http, uri);
        if (!answer)
            std::printf("libcups over TLS failed: %s\n", cupsLastErrorString());
        ippDelete(answer);
        httpClose(http);
    }, 0.1, 9);
    Bench::PrintRatio("round trip over TLS (handle)", oursTls, cupsTls, "< 1", oursTls < cupsTls);

    // Most of a TLS round trip is the printer's side of the handshake; this is the client's
    // own processor time per operation.
    const auto [oursTlsCpu, cupsTlsCpu] = CompareProcessorSecondsPerCall([&] { secure.GetAttributes({}); }, [&] {
        http_t* http = httpConnect2("127.0.0.1", printer.Port(), nullptr, AF_INET, HTTP_ENCRYPTION_REQUIRED, 1,
                                    30000, nullptr);
        ippDelete(CupsGetPrinterAttributes(http, uri));
        httpClose(http);
    });
    Bench::PrintRatio("client processor time over TLS", oursTlsCpu, cupsTlsCpu, "< 1", oursTlsCpu < cupsTlsCpu);
}

// A loopback HTTP server that reads a chunked request, drops its body and answers with an
// empty IPP success.
class DiscardingServer {
public:
    // Port 0 lets the system choose a free port, which Uri() reads back. The listener is bound
    // before the constructor returns, so a client may connect even if the thread has not reached
    // its first poll.
    DiscardingServer() : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        // The thread starts in the constructor body, when all members, m_stop among them, are
        // initialised.
        m_thread = std::thread([this] { Serve(); });
    }
    ~DiscardingServer()
    {
        // Serve looks at the flag between connections, so the join waits for the current request
        // to end, or up to about 20 ms for an idle poll to time out.
        m_stop = true;
        m_thread.join();
    }
    std::string Uri() const { return "http://127.0.0.1:" + std::to_string(m_listener.address().port()) + "/ipp/print"; }

private:
    // Serves one connection at a time, each with one request, and closes it after the answer. The
    // answer is the same each time, with request id 1 as in the Print-Job sent below.
    void Serve()
    {
        std::vector<char> buffer(1 << 20);
        const std::string answer = [] {
            IPP::Response response;
            response.SetRequestId(1);
            std::ostringstream out;
            response.Write(out);
            return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
                   std::to_string(out.str().size()) + "\r\n\r\n" + out.str();
        }();
        while (!m_stop) {
            if (!m_listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket socket = m_listener.acceptConnection();
            // Head, then chunks: "size\r\n" data "\r\n" ... "0\r\n\r\n".
            std::string pending;
            bool inHead = true;
            // The bytes of the current chunk still to be dropped. Like pending and inHead it
            // outlives a single receive, because chunks and lines may be split anywhere between
            // two receives.
            std::uint64_t skip = 0;
            bool done = false;
            while (!done) {
                const int received = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                if (received <= 0)
                    break;
                std::size_t offset = 0;
                const std::size_t size = static_cast<std::size_t>(received);
                while (offset < size && !done) {
                    // Chunk data is stepped over without looking at it, which keeps the server's
                    // share of the measured time small. For a chunk of 65536 bytes with 1000 of
                    // them in this block, skip stays at 64536 for the next receive.
                    if (skip > 0) {
                        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip, size - offset));
                        skip -= step;
                        offset += step;
                        continue;
                    }
                    // Outside chunk data the input is gathered byte by byte until pending ends in
                    // CRLF, so that a line cut in two by a receive is still seen whole.
                    pending.push_back(buffer[offset++]);
                    if (pending.size() < 2 || pending.compare(pending.size() - 2, 2, "\r\n") != 0)
                        continue;
                    // A line that is just CRLF ends the head; the header lines before it are
                    // dropped unread.
                    if (inHead) {
                        if (pending == "\r\n")
                            inHead = false;
                    } else if (pending != "\r\n") {
                        // The size is hexadecimal and stoull stops at the CR: "1000\r\n" gives
                        // 4096. The CRLF that follows the chunk's data arrives here as an empty
                        // line and is passed over by the test above.
                        const std::uint64_t chunk = std::stoull(pending, nullptr, 16);
                        if (chunk == 0)
                            done = true;
                        skip = chunk;
                    }
                    pending.clear();
                }
            }
            socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
            socket.close();
        }
    }

    Poco::Net::ServerSocket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

IPP_BENCH(TransportRoundTrips, "Get-Printer-Attributes round trips and client processor time, plain and over TLS, against ippeveprinter")
{
    // Comes before any printer handle is made, since RoundTrips also opens TLS connections.
    InstallClientContext();
    // Each printer has its own try block, so a failure with the first, at its start or while
    // measuring, is printed and the second is still tried.
    try {
        TestSupport::IppEvePrinter printer;
        RoundTrips("default printer", printer);
    } catch (const std::exception& e) {
        std::printf("skipped: %s\n", e.what());
    }

    // mkdtemp writes the chosen name over the X letters, so this must be a writable array.
    char pattern[] = "/tmp/ippbench.XXXXXX";
    if (!mkdtemp(pattern))
        return;
    const std::string folder = pattern;
    try {
        const std::string conf = ManyAttributesFile(folder);
        if (!conf.empty()) {
            TestSupport::IppEvePrinter::Options options;
            options.formats.clear();
            options.extraArguments = {"-a", conf};
            TestSupport::IppEvePrinter printer(options);
            RoundTrips("printer with many attributes", printer);
        }
    } catch (const std::exception& e) {
        std::printf("skipped: %s\n", e.what());
    }
    // The printer was destroyed at the end of its scope, also after an exception, so nothing it
    // runs still needs many.conf when the folder goes.
    std::filesystem::remove_all(folder);
}

IPP_BENCH(DocumentStreaming, "document copier and a whole Print-Job into discarding sinks: rate and memory")
{
    {
        const std::uint64_t size = 8ull << 30;
        GeneratedDocument document(size);
        std::istream source(&document);
        // With these bits set, a read through the stream that runs into the end throws instead of
        // just setting a flag.
        source.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
        DiscardingSink sink;
        std::ostream out(&sink);
        // Taken after the document has filled its block, so that block is not counted, and before
        // the copier's two blocks are allocated, so those are.
        const long before = MaxResidentKiB();
        const auto input = std::make_unique<char[]>(IPP::Client::StreamBuffer::BlockSize);
        const auto output = std::make_unique<char[]>(IPP::Client::StreamBuffer::BlockSize);
        const auto start = std::chrono::steady_clock::now();
        // The copier works on buffers and streams owned by this scope; being declared last, it is
        // destroyed before them.
        IPP::Client::StreamBuffer copier(input.get(), output.get(), source, out);
        copier.CopyAll();
        // Flushing belongs to the timed part, so that the time and sink.count cover the whole
        // output.
        copier.Flush();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = static_cast<double>(sink.count) / seconds / 1e9;
        std::printf("%-40s %.2f GiB in %.2f s: %.2f GB/s, peak memory +%ld KiB  (goal >= 1 GB/s: %s)\n",
                    "copier into a discarding stream", static_cast<double>(sink.count) / GiB, seconds, rate,
                    MaxResidentKiB() - before, rate >= 1.0 ? "met" : "NOT met");
    }
    {
        DiscardingServer server;
        // A small and a large document, 256 MiB and 4 GiB, show whether memory grows with the
        // size. The larger one no longer fits a 32-bit count.
        for (const std::uint64_t size : {256ull << 20, 4ull << 30}) {
            GeneratedDocument document(size);
            std::istream source(&document);
            // The peak carries over from the first size, so the second line shows just what 4 GiB
            // needed beyond 256 MiB. The server thread runs in this process, and its memory counts
            // too.
            const long before = MaxResidentKiB();
            const auto start = std::chrono::steady_clock::now();
            IPP::Request request;
            request.SetRequestId(1);
            request.SetOperationId(IPP::PrintJob);
            IPP::Response response;
            // The last argument is the document to send after the request; the round trips above
            // pass null for none. The server answers after the closing chunk, so waiting for the
            // answer puts the whole transfer into the measured time.
            IPP::Client::SendRequest(request, response, "", server.Uri(), "", false, &source);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double rate = static_cast<double>(size) / seconds / 1e9;
            std::printf("%-40s %.2f GiB in %.2f s: %.2f GB/s, peak memory +%ld KiB  (goal >= 1 GB/s: %s)\n",
                        "Print-Job to a loopback discarding server", static_cast<double>(size) / GiB, seconds, rate,
                        MaxResidentKiB() - before, rate >= 1.0 ? "met" : "NOT met");
        }
    }
}
