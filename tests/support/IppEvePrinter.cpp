/*
 * Runs an ippeveprinter process on loopback for a test, with its spool, keys, log and job command
 * in one temporary folder. The constructor fills the folder and calls Start until the printer
 * accepts a connection, or throws with the log after the last attempt. The URIs depend on the port
 * that Start chose last, and kept documents are looked up in the spool by job number. The
 * destructor stops the process first and then removes the folder.
 */
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"
#include "tests/support/Spawn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Several attempts, because another process can take the port between FreeLoopbackPort closing it
// and the printer binding it. Without a fixed port in the options each attempt picks anew.
constexpr int StartAttempts = 5;
constexpr auto AnswerWait = std::chrono::seconds(10);
constexpr auto StopWait = std::chrono::seconds(5);
constexpr auto PollStep = std::chrono::milliseconds(20);

// A port that is free on loopback right now (the kernel's choice for an ephemeral bind).
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port is still 0 here, which lets the kernel choose; getsockname then tells which one it
    // chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    if (port == 0)
        throw std::runtime_error("no free loopback port");
    return port;
}

// A completed connect is enough to show that something listens on the port; the connection is
// closed without a byte sent.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string MakeFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ippeve.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return pattern;
}

} // namespace

IppEvePrinter::IppEvePrinter() : IppEvePrinter(Options{})
{
}

IppEvePrinter::IppEvePrinter(const Options& options)
{
    m_folder = MakeFolder();
    m_spool = m_folder + "/spool";
    m_log = m_folder + "/printer.log";
    std::filesystem::create_directories(m_spool);
    std::filesystem::create_directories(m_folder + "/keys");

    // The job command: waiting stands in for printing.
    const std::string command = m_folder + "/print-command";
    {
        std::ofstream script(command);
        // Milliseconds become the seconds that sleep expects: 1500 is written as "sleep 1.5".
        const double seconds = static_cast<double>(options.processing.count()) / 1000.0;
        script << "#!/bin/sh\nexec sleep " << seconds << "\n";
    }
    std::filesystem::permissions(command, std::filesystem::perms::owner_all);

    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        if (Start(options))
            return;
    }
    // Read before the folder goes, since the log lies inside it.
    const std::string log = Log();
    std::filesystem::remove_all(m_folder);
    throw std::runtime_error("ippeveprinter did not start:\n" + log);
}

IppEvePrinter::~IppEvePrinter()
{
    Stop();
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_folder, ignored);
}

bool IppEvePrinter::Start(const Options& options)
{
    m_port = options.port > 0 ? options.port : FreeLoopbackPort();

    std::vector<std::string> arguments = {"ippeveprinter", "-v", "-p", std::to_string(m_port),
                                          "-n", "localhost", "-d", m_spool, "-k", "-K",
                                          m_folder + "/keys", "-c", m_folder + "/print-command"};
    if (!options.formats.empty()) {
        arguments.push_back("-f");
        arguments.push_back(options.formats);
    }
    if (!options.advertise) {
        arguments.push_back("-r");
        arguments.push_back("off");
    }
    if (options.authentication)
        arguments.push_back("-A");
    // Extra arguments follow the built-in ones, and the printer's name stays last, after the
    // options.
    arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
    arguments.push_back(options.name);

    // A restart appends to the log of the attempts before.
    m_pid = SpawnWithLog(std::move(arguments), m_log, true);

    const auto deadline = std::chrono::steady_clock::now() + AnswerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // A printer that has already ended, for example because its port was taken, fails the
        // attempt at once instead of using up AnswerWait.
        if (!Running())
            return false;
        // The connection alone does not prove that our printer answered: another process may hold
        // the port while ours is ending. Hence the second look at Running.
        if (Accepts(m_port))
            return Running();
        std::this_thread::sleep_for(PollStep);
    }
    // Still alive but not answering at the deadline: ended here, so that the next attempt does not
    // leave it behind when it overwrites m_pid.
    Stop();
    return false;
}

std::string IppEvePrinter::Uri() const
{
    return "ipp://127.0.0.1:" + std::to_string(m_port) + "/ipp/print";
}

std::string IppEvePrinter::HttpUri() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/ipp/print";
}

std::string IppEvePrinter::KeptDocument(int jobId) const
{
    // The dash keeps job 1 from matching a file of job 12, such as "12-...".
    const std::string prefix = std::to_string(jobId) + "-";
    std::error_code error;
    // If the spool cannot be opened, the error code makes this an empty range and the result an
    // empty path.
    for (const auto& entry : std::filesystem::directory_iterator(m_spool, error)) {
        const std::string name = entry.path().filename().string();
        // ".prn" holds what the job command wrote, not the document.
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() != ".prn")
            return entry.path().string();
    }
    return {};
}

std::string IppEvePrinter::KeptDocumentBytes(int jobId) const
{
    const std::string path = KeptDocument(jobId);
    // An empty result means either that no document was found or that it holds no bytes.
    return path.empty() ? std::string() : ReadFile(path);
}

std::string IppEvePrinter::Log() const
{
    return ReadFile(m_log);
}

bool IppEvePrinter::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // waitpid also reaps the ended process, after which the system may give its number to another
    // one. Forgetting it here keeps a later Stop from signalling a stranger.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void IppEvePrinter::Stop()
{
    // EndProcess ignores a pid of 0 or less, so Stop may be called again or after the printer
    // ended by itself.
    EndProcess(m_pid, StopWait);
    m_pid = -1;
}

} // namespace TestSupport
