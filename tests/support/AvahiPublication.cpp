#include "AvahiPublication.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr auto StopWait = std::chrono::seconds(5);
constexpr auto PollStep = std::chrono::milliseconds(20);

} // namespace

bool InsideTestNetwork()
{
    const char* inner = std::getenv("TESTNET_INNER");
    return inner && std::string(inner) == "1" && ::access("/run/avahi-daemon/pid", R_OK) == 0;
}

AvahiPublication::AvahiPublication(const std::string& name, int port, const std::vector<std::string>& txt,
                                   const std::string& type, std::chrono::milliseconds wait)
{
    std::vector<std::string> arguments = {"avahi-publish", "-s", name, type, std::to_string(port)};
    arguments.insert(arguments.end(), txt.begin(), txt.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(errors[1], 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(null);
    ::close(errors[1]);
    m_errors = errors[0];
    if (m_pid < 0) {
        ::close(m_errors);
        m_errors = -1;
        throw std::runtime_error("fork failed");
    }

    // avahi-publish tells on its standard error when the service is established.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!m_established && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_errors, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t count = ::read(m_errors, buffer, sizeof buffer);
        if (count <= 0)
            break;
        said.append(buffer, static_cast<size_t>(count));
        m_established = said.find("Established") != std::string::npos;
    }
}

AvahiPublication::~AvahiPublication()
{
    Stop();
}

void AvahiPublication::Stop()
{
    if (m_errors >= 0) {
        ::close(m_errors);
        m_errors = -1;
    }
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopWait;
    while (::waitpid(m_pid, nullptr, WNOHANG) != m_pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(PollStep);
    }
    m_pid = -1;
}

} // namespace TestSupport
