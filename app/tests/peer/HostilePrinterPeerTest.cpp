// QMXPrint run as a program against printers that misbehave: small scripted IPP printers on
// loopback that trickle, answer states outside IPP's, speak another IPP version, refuse in every
// way or never finish; each run must end, with a non-zero exit code and a line that says why.
// Run inside scripts/testnet with the other peer tests.
#include "../JobTestSpool.h"
#include "../PlantedNames.h"
#include "tests/support/AvahiPublication.h"
#include "tests/support/Spawn.h"

#include "ipp/IPPObject.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// ---- a scripted printer -------------------------------------------------------------------

// What a script answers: the IPP answer, or bytes of its own making.
struct Answer {
    std::uint16_t status = 0x0000;
    std::vector<IPP::Group> groups;
    std::string statusMessage;
    std::uint8_t major = 1;
    int httpStatus = 200;
    // When set, the HTTP answer is these bytes sent one a second (and the rest is ignored).
    bool trickle = false;
};

IPP::Group Group(IPP::GroupTag tag, std::vector<IPP::Attribute> attributes)
{
    IPP::Group group(tag);
    group.GetAttributes() = std::move(attributes);
    return group;
}

IPP::Attribute Enum(const char* name, int value)
{
    return IPP::Attribute(name, IPP::TaggedValue(Value(value), IPP::Enum));
}

IPP::Attribute Integer(const char* name, int value)
{
    return IPP::Attribute(name, IPP::TaggedValue(Value(value), IPP::Integer));
}

// A successful answer with the one group.
Answer Success(IPP::Group group)
{
    Answer answer;
    answer.groups.push_back(std::move(group));
    return answer;
}

Answer PrinterState(int state)
{
    return Success(Group(IPP::PrinterAttributes, {Enum("printer-state", state)}));
}

Answer JobState(int state)
{
    return Success(Group(IPP::JobAttributes, {Integer("job-id", 1), Enum("job-state", state)}));
}

Answer JobCreated(int id)
{
    return Success(Group(IPP::JobAttributes, {Integer("job-id", id), Enum("job-state", 3)}));
}

std::string Encode(const Answer& answer)
{
    IPP::Response response;
    response.SetStatusCode(answer.status);
    response.SetRequestId(1);
    if (!answer.statusMessage.empty()) {
        response.GetGroup(IPP::OperationAttributes, false)
            .GetAttributes()
            .emplace_back("status-message", IPP::TaggedValue(Value(answer.statusMessage), IPP::TextWithoutLanguage));
    }
    for (const IPP::Group& group : answer.groups) {
        response.AddGroup(group.GetTag()).GetAttributes() = group.GetAttributes();
    }
    std::ostringstream out;
    response.Write(out);
    std::string bytes = out.str();
    bytes[0] = static_cast<char>(answer.major);
    return bytes;
}

// Gives each decoded request (the operation, the job name) to the test's script.
struct Seen {
    std::uint16_t operation = 0;
    std::string jobName;
    std::size_t documentBytes = 0; // what followed the request
    Clock::duration reading{};     // how long the printer took to read it
};
using Script = std::function<Answer(const Seen& request, int count)>;

class ScriptedPrinter {
public:
    explicit ScriptedPrinter(Script script)
        : m_script(std::move(script)), m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(4);
        params->setKeepAlive(false);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_socket, params);
        m_server->start();
    }
    ~ScriptedPrinter() { m_server->stopAll(true); }

    std::string Uri() const
    {
        return "ipp://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/ipp/print";
    }
    std::vector<Seen> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // From now on reads what follows a request as a printer on a slow link does: a block at a
    // time, each after a pause, through a small receive buffer.
    void ReadDocumentsSlowly(std::size_t block, std::chrono::milliseconds pause)
    {
        m_socket.setReceiveBufferSize(64 * 1024);
        m_slowBlock = block;
        m_slowPause = pause;
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(ScriptedPrinter& printer) : m_printer(printer) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            IPP::Request decoded;
            decoded.Read(request.stream());
            Seen seen{decoded.GetOperationId(), {}};
            const auto began = Clock::now();
            const std::size_t block = m_printer.m_slowBlock;
            const std::chrono::milliseconds pause = m_printer.m_slowPause;
            std::vector<char> bytes(block);
            while (request.stream()) {
                if (pause.count() > 0) {
                    std::this_thread::sleep_for(pause);
                }
                request.stream().read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                seen.documentBytes += static_cast<std::size_t>(request.stream().gcount());
            }
            seen.reading = Clock::now() - began;
            const auto& names = decoded.GetGroup(IPP::OperationAttributes, false).FindValues("job-name", false);
            if (!names.empty() && names.front().GetValue().IsString()) {
                seen.jobName = names.front().GetValue().ToString();
            }
            int count = 0;
            {
                std::lock_guard<std::mutex> lock(m_printer.m_mutex);
                m_printer.m_requests.push_back(seen);
                count = static_cast<int>(m_printer.m_requests.size());
            }
            const Answer answer = m_printer.m_script(seen, count);
            const std::string body = Encode(answer);
            response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.httpStatus));
            response.setContentType("application/ipp");
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            std::ostream& out = response.send();
            if (!answer.trickle) {
                out << body << std::flush;
                return;
            }
            for (char byte : body) {
                std::this_thread::sleep_for(1s);
                out << byte << std::flush;
                if (!out) {
                    return;
                }
            }
        }

    private:
        ScriptedPrinter& m_printer;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(ScriptedPrinter& printer) : m_printer(printer) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(m_printer);
        }

    private:
        ScriptedPrinter& m_printer;
    };

    Script m_script;
    std::atomic<std::size_t> m_slowBlock{65536};
    std::atomic<std::chrono::milliseconds> m_slowPause{std::chrono::milliseconds(0)};
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    mutable std::mutex m_mutex;
    std::vector<Seen> m_requests;
};

// A printer that accepts everything: idle, the job created with id 1, the job state as given by
// the script for Get-Job-Attributes.
Script Printing(std::function<Answer(int count)> jobState, std::function<Answer(const Seen&)> other = nullptr)
{
    return [jobState, other](const Seen& request, int count) {
        if (other) {
            Answer answer = other(request);
            if (answer.status != 0xFFFF) {
                return answer;
            }
        }
        switch (request.operation) {
        case IPP::PrintJob:
            return JobCreated(1);
        case IPP::GetJobAttributes:
            return jobState(count);
        case IPP::GetPrinterAttributes:
            return PrinterState(3);
        default:
            return Answer{};
        }
    };
}

Answer Unscripted()
{
    Answer answer;
    answer.status = 0xFFFF;
    return answer;
}

// ---- QMXPrint as a program ----------------------------------------------------------------

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    Clock::duration took{};
};

// QMXPrint copied into a folder of its own, with its settings file and its interpreter beside it.
class Program {
public:
    explicit Program(const std::string& settings)
    {
        std::string pattern = (fs::temp_directory_path() / "qmxhostile.XXXXXX").string();
        m_folder = ::mkdtemp(pattern.data()) ? pattern : "";
        const fs::path built = fs::path(QMXPRINT_PATH).parent_path();
        fs::copy_file(QMXPRINT_PATH, m_folder / "QMXPrint");
        for (const char* name : {"brontal", "T_incomplete.cfg"}) {
            fs::create_symlink(built / name, m_folder / name);
        }
        // libw32.so where the copy's RUNPATH ("$ORIGIN" first) finds it.
        fs::create_symlink(built.parent_path() / "platform" / "libw32.so", m_folder / "libw32.so");
        std::ofstream(m_folder / "QMXPrint.properties") << settings;
    }
    ~Program()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    fs::path Write(const std::string& name, const std::string& content) const
    {
        std::ofstream(m_folder / name, std::ios::binary) << content;
        return m_folder / name;
    }
    const fs::path& Folder() const { return m_folder; }

    // Runs to the end (killed after 60 s), with both output streams; with the environment given,
    // or the test's own.
    RunResult Run(std::vector<std::string> args, const std::vector<std::string>* environment = nullptr) const
    {
        RunResult result;
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            return result;
        }
        args.insert(args.begin(), (m_folder / "QMXPrint").string());
        const auto start = Clock::now();
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = TestSupport::Spawn(args, nothing, out[1], err[1], environment);
        ::close(nothing);
        ::close(out[1]);
        ::close(err[1]);
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int open = 2; open > 0;) {
            if (Clock::now() - start > 60s) {
                ::kill(pid, SIGKILL);
                break;
            }
            if (::poll(fds, 2, 200) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buffer[4096];
                    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        sinks[i]->append(buffer, static_cast<size_t>(n));
                    } else {
                        ::close(fds[i].fd);
                        fds[i].fd = -1;
                        --open;
                    }
                }
            }
        }
        for (pollfd& p : fds) {
            if (p.fd >= 0) {
                ::close(p.fd);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.took = Clock::now() - start;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

private:
    fs::path m_folder;
};

class HostilePrinter : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
    }
};

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Every printer that lies, refuses or never ends ends the run with 70 and one failure line that
// says why; printer text in it is escaped.
TEST_F(HostilePrinter, EveryFailureEndsTheRunWithItsCause)
{
    const Program program("ipp.requestDeadline = 4\nipp.readTimeout = 3\n");
    const std::string document = program.Write("page.pdf", "%PDF-1.4 page\n").string();
    Answer trickling = PrinterState(3);
    trickling.trickle = true;
    Answer http500;
    http500.httpStatus = 500;
    Answer http401;
    http401.httpStatus = 401;
    Answer format;
    format.status = 0x040A;
    format.statusMessage = "PDF only\x1b[2J\nFAKE LINE";
    Answer version3 = PrinterState(3);
    version3.major = 3;

    const auto validate = [](Answer answer) {
        return [answer](const Seen& request) { return request.operation == IPP::ValidateJob ? answer : Unscripted(); };
    };
    const auto idle = [](int) { return JobState(9); };
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> options;
        std::string cause;
    } cases[] = {
        {"answer trickles", Printing(idle, validate(trickling)), {},
         "Validate-Job: the printer did not complete its answer within 4 s"},
        {"HTTP 500", Printing(idle, validate(http500)), {}, "Validate-Job: the printer answered HTTP 500"},
        {"HTTP 401", Printing(idle, validate(http401)), {},
         "Validate-Job: the printer did not accept the user name and password (HTTP 401)"},
        {"format refused, with the printer's words escaped", Printing(idle, validate(format)), {},
         "Validate-Job: the printer does not support the document format "
         "(client-error-document-format-not-supported); the printer says: \"PDF only\\x1B[2J\\nFAKE LINE\""},
        {"IPP version 3", Printing(idle, validate(version3)), {},
         "Validate-Job: the printer answered in IPP version 3.1, which this client does not speak"},
        {"job id 0",
         Printing(idle, [](const Seen& r) { return r.operation == IPP::PrintJob ? JobCreated(0) : Unscripted(); }), {},
         "Print-Job: the printer answered job id 0, which is not a positive number"},
        {"job state 42", Printing([](int) { return JobState(42); }), {},
         "the printer answered the job state 42 for job #1, which is not an IPP job state"},
        {"printer state 42",
         Printing(idle, [](const Seen& r) { return r.operation == IPP::GetPrinterAttributes ? PrinterState(42) : Unscripted(); }),
         {}, "the printer answered the printer state 42, which is not an IPP printer state"},
        {"job canceled by the printer", Printing([](int) { return JobState(7); }), {},
         "the printer ended job #1 without printing it (canceled)"},
        {"credentials without TLS", Printing(idle), {"/username=alice", "/password=secret"},
         "the printer must be reached over TLS to authenticate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrinter printer(c.script);
        std::vector<std::string> args{printer.Uri(), document, "/secure=No"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = program.Run(args);
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_NE(r.err.find("The print mode failed: " + c.cause), std::string::npos) << r.err;
        EXPECT_EQ(Count(r.err, " failed: "), 1u) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_LT(r.took, 30s);
        if (c.options.size() == 2) {
            EXPECT_TRUE(printer.Requests().empty());
        }
    }
}

// A document that takes longer than the request deadline to cross a slow link is printed; the
// deadline bounds the answer to it, counted from the document's end.
TEST_F(HostilePrinter, ADocumentTakesAsLongAsItsLinkNeedsAndATricklingAnswerIsBounded)
{
    const Program program("ipp.requestDeadline = 2\nipp.readTimeout = 5\n");
    const std::string content = "%PDF-1.4\n" + std::string(6 << 20, 'x');
    const std::string document = program.Write("large.pdf", content).string();
    {
        SCOPED_TRACE("a slow printer");
        ScriptedPrinter printer(Printing([](int) { return JobState(9); }));
        printer.ReadDocumentsSlowly(16384, 10ms); // about 1.6 MB/s: some 4 s for the document
        const RunResult r = program.Run({printer.Uri(), document, "/secure=No"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::size_t printed = 0;
        for (const Seen& seen : printer.Requests()) {
            if (seen.operation == IPP::PrintJob) {
                printed = seen.documentBytes;
                EXPECT_GT(seen.reading, 2s);
            }
        }
        EXPECT_EQ(printed, content.size());
    }
    {
        SCOPED_TRACE("an answer that trickles after the document");
        Answer trickling = JobCreated(1);
        trickling.trickle = true;
        ScriptedPrinter printer(Printing([](int) { return JobState(9); }, [&](const Seen& request) {
            return request.operation == IPP::PrintJob ? trickling : Unscripted();
        }));
        const RunResult r = program.Run({printer.Uri(), document, "/secure=No"});
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_NE(r.err.find("Print-Job: the printer did not complete its answer within 2 s after the document"),
                  std::string::npos)
            << r.err;
        // The whole answer, a byte a second, would take more than a minute.
        EXPECT_LT(r.took, 30s);
    }
}

// A printer that answers every step as it should: exit 0, the job named after the document's
// file, each state reported once however long it lasts.
TEST_F(HostilePrinter, AcceptedJobEndsWithZeroAndStatesAreReportedOnChange)
{
    const Program program("");
    const fs::path document = program.Write("quarterly report.pdf", "%PDF-1.4 page\n");
    ScriptedPrinter printer(Printing([](int count) { return JobState(count < 8 ? 5 : 9); }));
    const RunResult r = program.Run({printer.Uri(), document.string(), "/secure=No"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string jobName;
    for (const Seen& seen : printer.Requests()) {
        if (seen.operation == IPP::PrintJob) {
            jobName = seen.jobName;
        }
    }
    EXPECT_EQ(jobName, "quarterly report.pdf");
    EXPECT_EQ(Count(r.err, "Job #1: "), 3u) << r.err; // processing, completed, "Processing completed"
    EXPECT_EQ(Count(r.err, "STATE_IDLE"), 2u) << r.err; // before the job and after it
}

// The document is checked before any printer is contacted, and shown as it was given.
TEST_F(HostilePrinter, UnusableDocumentsAreToldBeforeThePrinterIsContacted)
{
    const Program program("");
    ScriptedPrinter printer(Printing([](int) { return JobState(9); }));
    const fs::path empty = program.Write("empty.pdf", "");
    const fs::path unreadable = program.Write("secret.pdf", "%PDF");
    fs::permissions(unreadable, fs::perms::none);
    const bool root = ::geteuid() == 0;
    struct Case {
        std::string path;
        std::string cause;
    } cases[] = {
        {(program.Folder() / "missing.pdf").string(), " does not exist"},
        {empty.string(), " is empty"},
        {program.Folder().string(), " is a folder, not a file"},
        {"/dev/null", " is not a regular file"},
        {unreadable.string(), root ? "" : " cannot be read"},
    };
    for (const Case& c : cases) {
        if (c.cause.empty()) {
            continue; // root reads every file
        }
        SCOPED_TRACE(c.path);
        const RunResult r = program.Run({printer.Uri(), c.path, "/secure=No"});
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_NE(r.err.find("The print mode failed: the document " + c.path + c.cause), std::string::npos) << r.err;
    }
    EXPECT_TRUE(printer.Requests().empty());
}

// A printer that stays busy or a job that stays pending may be waited for, but deleting the
// Windows job ends the wait at once; so does it end a conversion that loops.
TEST_F(HostilePrinter, DeletingTheJobEndsAnEndlessWait)
{
    const Program program("conversion.timeLimit = 600\n");
    const fs::path pdf = program.Write("page.pdf", "%PDF-1.4 page\n");
    const fs::path loop = program.Write("loop.ps", "%!PS\n{ } loop\n");
    const bool ghostscript = std::system("command -v gs >/dev/null 2>&1") == 0;
    struct Case {
        const char* name;
        Script script;
        fs::path document;
        std::vector<std::string> options;
    } cases[] = {
        {"printer stays processing",
         Printing([](int) { return JobState(9); },
                  [](const Seen& r) { return r.operation == IPP::GetPrinterAttributes ? PrinterState(4) : Unscripted(); }),
         pdf, {}},
        {"job stays pending", Printing([](int) { return JobState(3); }), pdf, {}},
        {"conversion loops", Printing([](int) { return JobState(9); }), loop, {"/ps=DoConvert"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.options.empty() && !ghostscript) {
            continue;
        }
        const jobtest::WindowsJob windowsJob;
        ASSERT_TRUE(windowsJob.Valid());
        ScriptedPrinter printer(c.script);
        std::atomic<bool> done{false};
        std::thread user([&] {
            std::this_thread::sleep_for(4s);
            if (!done) {
                windowsJob.Control(JOB_CONTROL_DELETE);
            }
        });
        std::vector<std::string> args{printer.Uri(), c.document.string(), "/secure=No",
                                      "/jobstatus=JobID:" + windowsJob.IdText(),
                                      "/jobstatus=Printer:" + windowsJob.Printer()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = program.Run(args);
        done = true;
        user.join();
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_NE(r.err.find("deleted"), std::string::npos) << r.err;
        EXPECT_LT(r.took, 15s);
    }
}

// A conversion that loops is ended at its time limit, and the failure says so.
TEST_F(HostilePrinter, ConversionThatLoopsIsEndedAtItsTimeLimit)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Ghostscript is not installed";
    }
    const Program program("conversion.timeLimit = 3\n");
    const fs::path loop = program.Write("loop.ps", "%!PS\n{ } loop\n");
    ScriptedPrinter printer(Printing([](int) { return JobState(9); }));
    const RunResult r = program.Run({printer.Uri(), loop.string(), "/secure=No", "/ps=DoConvert"});
    EXPECT_EQ(r.exitCode, 70) << r.err;
    EXPECT_NE(r.err.find("The print mode failed: the conversion failed: the interpreter did not finish within 3 s"),
              std::string::npos)
        << r.err;
    EXPECT_LT(r.took, 20s);
    for (const Seen& seen : printer.Requests()) {
        EXPECT_NE(seen.operation, IPP::PrintJob);
    }
}

// Another user's links, files and folders at QMXPrint's temporary names of old in the folder that
// TMPDIR names (sticky, as /tmp is), for the next process ids: the conversion and the print go on
// as if they were not there, and nothing of hers or that she points at changes.
TEST_F(HostilePrinter, NamesTakenInTheSharedTemporaryFolderChangeNothing)
{
    if (std::system("command -v gs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Ghostscript is not installed";
    }
    const Program program("");
    const fs::path shared = program.Folder() / "shared";
    const fs::path target = program.Folder() / "target";
    fs::create_directories(shared);
    fs::create_directories(target);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
    const fs::path victim = program.Write("victim", "root's own\n");
    PlantedNames planted(shared, { victim }, target, 65534);
    planted.Plant(::getpid(), 1000, 26);
    ASSERT_EQ(planted.Count(), 1000u * 26u);
    const fs::path document =
        program.Write("letter.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont 72 720 moveto (Hi) show showpage\n");
    ScriptedPrinter printer(Printing([](int) { return JobState(9); }));
    const std::vector<std::string> environment = TestSupport::EnvironmentWith({ "TMPDIR=" + shared.string() });
    const RunResult r = program.Run({ printer.Uri(), document.string(), "/secure=No", "/ps=DoConvert" }, &environment);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool printed = false;
    for (const Seen& seen : printer.Requests()) {
        printed = printed || seen.operation == IPP::PrintJob;
    }
    EXPECT_TRUE(printed);
    std::ostringstream kept;
    kept << std::ifstream(victim).rdbuf();
    EXPECT_EQ(kept.str(), "root's own\n");
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(planted.Changed(), "");
}

// A converter that another user could have changed never runs: root's opened to every user's
// writes, or a link of root's to her file. The judge's one line, then QMXPrint's own failure
// line and 70; nothing is sent.
TEST_F(HostilePrinter, AConverterAnotherUserCouldChangeFailsTheConversion)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a file of another user's";
    }
    const Program program("");
    const fs::path mark = program.Folder() / "ran";
    const std::string script = "#!/bin/sh\ntouch '" + mark.string() + "'\nexit 0\n";
    const fs::path her = program.Folder() / "her";
    fs::create_directories(her);
    ASSERT_EQ(::chown(her.c_str(), 65534, 65534), 0);
    const fs::path herProgram = program.Write("her/brontal", script);
    ASSERT_EQ(::chown(herProgram.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(herProgram.c_str(), 0755), 0);
    const fs::path document = program.Write("letter.ps", "%!PS\nshowpage\n");
    const fs::path converter = program.Folder() / "brontal";
    const struct {
        const char* name;
        std::function<void()> place;
        std::string why;
    } cases[] = {
        { "loosened",
            [&] {
                program.Write("brontal", script);
                fs::permissions(converter, fs::perms::all);
            },
            " is writable by other users (mode 0777)" },
        { "a link of root's to her file", [&] { fs::create_symlink(herProgram, converter); },
            " belongs to user 65534" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(converter);
        c.place();
        ScriptedPrinter printer(Printing([](int) { return JobState(9); }));
        const RunResult r = program.Run({ printer.Uri(), document.string(), "/secure=No", "/ps=DoConvert" });
        EXPECT_EQ(r.exitCode, 70) << r.err;
        EXPECT_EQ(Count(r.err, " is refused: "), 1u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("The print mode failed: the conversion failed: "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(mark));
        for (const Seen& seen : printer.Requests()) {
            EXPECT_NE(seen.operation, IPP::PrintJob);
        }
    }
}

}  // namespace
