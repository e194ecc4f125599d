/*
 * Announces a service by running avahi-publish as a child process for as long as the object needs
 * it. The constructor puts the child's standard error on a pipe and reads it until "Established"
 * appears, the pipe ends or the wait runs out. Stop closes the pipe and ends the child, and the
 * destructor calls it.
 */
#include "tests/support/AvahiPublication.h"
#include "tests/support/Spawn.h"

#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr auto StopWait = std::chrono::seconds(5);

} // namespace

// Needs both the variable set to "1" and a readable pid file of the Avahi daemon.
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

    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    try {
        m_pid = Spawn(std::move(arguments), null, null, errors[1]);
    } catch (...) {
        ::close(null);
        ::close(errors[0]);
        ::close(errors[1]);
        throw;
    }
    ::close(null);
    ::close(errors[1]);
    // The parent's write end is closed by now, so a child that exits early shows as end of file in
    // the loop below.
    m_errors = errors[0];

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
        // Text is gathered across reads because the word may arrive split between two of them.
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
    EndProcess(m_pid, StopWait);
    m_pid = -1;
}

} // namespace TestSupport
