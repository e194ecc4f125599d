// QMXPrint's utility modes against real peers of the private test network: services announced
// with avahi-publish that point at an ippeveprinter on loopback, and a printer that asks for
// credentials. Run inside scripts/testnet; outside it the tests are skipped, since they would
// talk to the machine's own DNS-SD daemon.
#include "tests/support/AvahiPublication.h"
#include "tests/support/BasicAuthFront.h"
#include "CredentialsInterface.h"
#include "tests/support/IppEvePrinter.h"
#include "PrintSettings.h"
#include "tests/support/Spawn.h"
#include "StoredSettings.h"
#include "UtilityModes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Avahi takes a moment to announce and to withdraw a service; the printer look-up of the
// command line gives up after about 10 s. The exit wait only catches a run that hangs: a busy
// machine can stretch a run's start and end well beyond the look-up's own 10 s.
constexpr auto kDiscoveryWait = 25s;
constexpr auto kExitWait = 90s;

std::string Unique(const std::string& stem)
{
    static int counter = 0;
    return stem + " " + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A child process with its standard input, output and error on pipes of the test's own. It
// dies with the test process; the destructor kills what is still running.
class Child {
public:
    explicit Child(std::vector<std::string> arguments)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        try {
            m_pid = TestSupport::Spawn(std::move(arguments), in[0], out[1], err[1]);
        } catch (...) {
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                ::close(fd);
            }
            throw;
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~Child()
    {
        CloseInput();
        TestSupport::EndProcess(m_pid, 0ms);
        ::close(m_out);
        ::close(m_err);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Write(const std::string& bytes)
    {
        if (m_in >= 0) {
            (void)!::write(m_in, bytes.data(), bytes.size());
        }
    }
    void CloseInput()
    {
        if (m_in >= 0) {
            ::close(m_in);
            m_in = -1;
        }
    }

    // Reads standard output and error until done holds or the time is up; done's answer.
    bool ReadUntil(const std::function<bool()>& done, Clock::duration wait)
    {
        const Clock::time_point deadline = Clock::now() + wait;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms || !Pump(static_cast<int>(left.count()))) {
                return done();
            }
        }
        return true;
    }

    // Waits for the end of the process and gives its exit code; -1 when it had to be killed.
    int Wait(Clock::duration wait)
    {
        const Clock::time_point deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            Pump(50);
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                while (Pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        TestSupport::EndProcess(m_pid, 0ms);
        m_pid = -1;
        return -1;
    }

    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }

private:
    // Takes what arrived within timeoutMs; false when both pipes have ended.
    bool Pump(int timeoutMs)
    {
        pollfd fds[2] = {{m_outOpen ? m_out : -1, POLLIN, 0}, {m_errOpen ? m_err : -1, POLLIN, 0}};
        if (!m_outOpen && !m_errOpen) {
            return false;
        }
        if (::poll(fds, 2, timeoutMs) <= 0) {
            return true;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? m_output : m_errors).append(buffer, static_cast<size_t>(n));
            } else {
                (i == 0 ? m_outOpen : m_errOpen) = false;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_outOpen = true;
    bool m_errOpen = true;
    std::string m_output;
    std::string m_errors;
};

// QMXPrint with the given options, on the test's machine root, drawing off screen.
std::unique_ptr<Child> StartQMXPrint(const std::vector<std::string>& options)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> arguments = {QMXPRINT_PATH};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<Child>(arguments);
}

std::vector<std::string> AttributeLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ATTR: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

class QMXPrintPeer : public testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::InsideTestNetwork()) {
            GTEST_SKIP() << "runs inside scripts/testnet only";
        }
    }
};

TEST_F(QMXPrintPeer, BrowseListsServicesWithTheirTXTItemsAndTheirRemoval)
{
    TestSupport::IppEvePrinter printer;
    const std::string port = std::to_string(printer.Port());
    const std::string office = Unique("QMX Office");
    const std::string lobby = Unique("QMX Lobby");
    TestSupport::AvahiPublication officeService(
        office, printer.Port(),
        {"rp=ipp/print", "air=username,password", "product=(QMX)", "Duplex=T", "note=Second floor"});
    TestSupport::AvahiPublication lobbyService(lobby, printer.Port(), {"rp=ipp/print", "note=Lobby"});

    const std::string officeLines = "+" + office + " (http://127.0.0.1:" + port +
                                    "/ipp/print)\n"
                                    "    Duplex : T\n"
                                    "    air : username,password\n"
                                    "    note : Second floor\n"
                                    "    product : (QMX)\n"
                                    "    rp : ipp/print\n";
    const std::string lobbyLines = "+" + lobby + " (http://127.0.0.1:" + port +
                                   "/ipp/print)\n"
                                   "    note : Lobby\n"
                                   "    rp : ipp/print\n";

    auto qmx = StartQMXPrint({"/printers", "/txtrecords"});
    const auto has = [&qmx](const std::string& text) { return qmx->Output().find(text) != std::string::npos; };
    ASSERT_TRUE(qmx->ReadUntil([&] { return has(officeLines) && has(lobbyLines); }, kDiscoveryWait))
        << "output:\n" << qmx->Output() << "\nerrors:\n" << qmx->Errors();

    officeService.Stop();
    ASSERT_TRUE(qmx->ReadUntil([&] { return has("-" + office + "\n"); }, kDiscoveryWait))
        << "output:\n" << qmx->Output();

    // A key ends the browse; the run had nothing but the browse to do.
    qmx->Write("q");
    EXPECT_EQ(qmx->Wait(kExitWait), 64);
    // Nothing but the updater's lines, each service once.
    const std::string output = qmx->Output();
    EXPECT_EQ(output.size(), officeLines.size() + lobbyLines.size() + office.size() + 2) << output;
    EXPECT_EQ(output.find(officeLines), output.rfind(officeLines));
    EXPECT_EQ(output.find("-" + lobby), std::string::npos);
}

TEST_F(QMXPrintPeer, AttributesOfAPrinterNamedByURIOrByService)
{
    TestSupport::IppEvePrinter::Options options;
    options.name = Unique("Attribute Printer");
    TestSupport::IppEvePrinter printer(options);
    const std::string service = Unique("QMX Attributes");
    TestSupport::AvahiPublication published(service, printer.Port(), {"rp=ipp/print", "note=Attributes"});
    const std::string recordURI = "http://127.0.0.1:" + std::to_string(printer.Port()) + "/ipp/print";

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"http URI used directly", {printer.HttpUri(), "/attributes", "/secure=No"}},
        {"ipp URI used directly", {printer.Uri(), "/attributes", "/secure=No"}},
        {"service name looked up", {service, "/attributes"}},
        {"URI of the record used directly", {recordURI, "/attributes"}},
        // A URI is a URI and a name a name, whatever /secure says.
        {"ipp URI without /secure", {printer.Uri(), "/attributes"}},
        {"service name with /secure=No", {service, "/attributes", "/secure=No"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto qmx = StartQMXPrint(c.arguments);
        qmx->CloseInput();
        EXPECT_EQ(qmx->Wait(kExitWait), 0) << qmx->Errors();
        const std::vector<std::string> lines = AttributeLines(qmx->Errors());
        EXPECT_GT(lines.size(), 10u) << qmx->Errors();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "ATTR: printer-name / " + options.name), lines.end());
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    }

    // A printer that no service names: looked up for about 10 s, then the print mode gives up.
    auto qmx = StartQMXPrint({Unique("No Such Printer"), "/attributes"});
    qmx->CloseInput();
    EXPECT_EQ(qmx->Wait(kExitWait), 70);
    EXPECT_NE(qmx->Errors().find("Bonjour device not found (No Such Printer "), std::string::npos) << qmx->Errors();
    EXPECT_NE(qmx->Errors().find("The print mode failed: no printer named \"No Such Printer "), std::string::npos)
        << qmx->Errors();
    EXPECT_TRUE(AttributeLines(qmx->Errors()).empty());
}

// Exit codes of command lines that browse or subscribe: browsing lets a print option stand
// without a printer (the print mode is then skipped), and a subscription that the
// printer does not grant is no failure, while one that cannot be sent ends the run.
TEST_F(QMXPrintPeer, BrowsingAndSubscriptionsKeepTheirExitCodes)
{
    TestSupport::IppEvePrinter printer;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"browsing alone", {"/workgroups"}, 64},
        {"browsing suppresses the usage check", {"/printers", "/attributes"}, 64},
        {"subscription sent", {printer.HttpUri(), "/subscription=job-created"}, 64},
        {"subscription that cannot be sent", {"http://127.0.0.1:1/ipp/print", "/subscription=job-created"}, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto qmx = StartQMXPrint(c.arguments);
        qmx->CloseInput();  // no key to wait for: the browse ends at once
        EXPECT_EQ(qmx->Wait(kExitWait), c.exitCode) << qmx->Errors();
        EXPECT_EQ(qmx->Output().find("An IPP printing utility."), std::string::npos) << qmx->Output();
    }
}

// A user who enters the given credentials at every prompt, counting the prompts.
class User : public CredentialsInterface {
public:
    User(std::string name, std::string password) : m_name(std::move(name)), m_password(std::move(password)) {}
    bool Prompt(std::pair<std::string, std::string>& credentials) override
    {
        ++prompts;
        credentials = {m_name, m_password};
        return true;
    }
    int prompts = 0;

private:
    std::string m_name;
    std::string m_password;
};

// A printer reached in clear ("/secure=No") that asks for credentials never gets them: neither
// the pair the user enters at the prompt nor the one stored for it; the contact ends as wanting
// authentication, and what is stored stays stored.
TEST_F(QMXPrintPeer, ContactInClearNeverSendsCredentialsEnteredOrStored)
{
    TestSupport::IppEvePrinter::Options options;
    options.authentication = true;
    TestSupport::IppEvePrinter printer(options);
    TestSupport::BasicAuthFront front(printer.Port(), "ann", "pw");
    const std::string uri = front.Uri();

    // First contact: nothing stored, so the user is asked after the printer refused twice.
    User user("ann", "pw");
    std::string userName, password;
    ASSERT_EQ(ContactPrinter(uri, userName, password, &user, PrintSettings::SecureNo, false),
              ProbeWantsAuthentication);
    EXPECT_EQ(user.prompts, 1);
    EXPECT_EQ(front.Attempts(), std::vector<std::string>({"-", "-"}));
    EXPECT_EQ(userName, "ann");
    EXPECT_EQ(password, "pw");
    ASSERT_TRUE(StoreCredentials(userName, password, uri));

    // The stored pair is not sent either, and nobody is asked.
    User nobody("", "");
    userName.clear();
    password.clear();
    ASSERT_EQ(ContactPrinter(uri, userName, password, &nobody, PrintSettings::SecureNo, false),
              ProbeWantsAuthentication);
    EXPECT_EQ(nobody.prompts, 0);
    EXPECT_EQ(front.Attempts(), std::vector<std::string>({"-", "-", "-"}));

    std::string storedUser, storedPassword;
    EXPECT_TRUE(ReadStoredCredentials(storedUser, storedPassword, uri));
    EXPECT_EQ(storedUser, "ann");
    EXPECT_EQ(storedPassword, "pw");
}

}  // namespace
