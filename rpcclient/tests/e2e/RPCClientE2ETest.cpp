// The printer choice of a host program outside the system, end to end: rpc_host loads
// libCorvaniMobileUIX.so, which starts the real QMXPrint as the RPC server; QMXPrint's printer
// dialog appears in the host dialog and the host's script thread picks a printer published by
// avahi for a real ippeveprinter. Each case runs the host on a machine root of its own and
// ends the server it caused (the process at the other end of the endpoint). Inside
// scripts/testnet only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SecureAuthFront.h"
#include "tests/support/AvahiPublication.h"
#include "tests/support/Child.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/LoggedProcess.h"
#include "wincred.h"
#include "win32.h"
#include "tests/support/MachineRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kEndpoint = "{7B48E7F5-A51D-44aa-90FA-7AA9BE79C979}";
const std::string kStartSettings = "{\"copies\":1}";

std::string Unique(const std::string& stem) {
    std::string name = TestSupport::UniqueName(stem);
    for (char& c : name)
        if (c == '.') c = '-';
    return name;
}

// The process serving the endpoint on the machine root, 0 when none answers.
pid_t ServerPid(const std::string& root, const std::string& endpoint = kEndpoint) {
    const std::string path = root + "/users/" + std::to_string(::geteuid()) + "/rpc/" + endpoint;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return 0;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    if (fd >= 0) ::close(fd);
    return pid;
}

void EndServer(const std::string& root, const std::string& endpoint = kEndpoint) {
    const pid_t pid = ServerPid(root, endpoint);
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
}

// The QMXPrint processes running on the machine root, serving or not: this program's, with the
// root in their environment.
std::vector<pid_t> ServerProcesses(const std::string& root) {
    std::vector<pid_t> found;
    const std::string program = fs::path(QMXPRINT_PATH).filename();
    const std::string wanted = "W32_ROOT=" + root;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "exe", gone).filename() != program || gone) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environ, variable, '\0');)
            if (variable == wanted) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
    }
    return found;
}

// Ends every QMXPrint process on the machine root, a server that never came to listen included.
void EndServers(const std::string& root) {
    EndServer(root);
    for (pid_t pid : ServerProcesses(root)) {
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
}

// What the servers of a machine root did while a case ran, for the message of a failed choice:
// each QMXPrint process, when it came, when it began to listen on the endpoint and when it went
// (seconds from the watch's start, with the case's first host). A server that went without
// listening gave up or died; one that runs on without listening was not ready when the host
// stopped asking.
class ServerWatch {
public:
    explicit ServerWatch(std::string root) : root_(std::move(root)), start_(Clock::now()) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ServerWatch() { Stop(); }

    std::string Account() {
        Stop();
        std::string text = "servers on the case's root (seconds from the first host's start):";
        if (seen_.empty()) text += " no QMXPrint process was seen";
        for (const Seen& s : seen_) {
            text += "\n  QMXPrint " + std::to_string(s.pid) + ": came at " + Format(s.came) +
                    (s.listening < 0 ? ", never listened" : ", listening from " + Format(s.listening)) +
                    (s.went < 0 ? ", still running" : ", gone at " + Format(s.went));
        }
        return text + "\n";
    }

private:
    struct Seen {
        pid_t pid;
        double came;
        double listening = -1;
        double went = -1;
    };

    static std::string Format(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds);
        return text;
    }
    double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void Run() {
        while (!stop_.load()) {
            const double now = Now();
            const std::vector<pid_t> running = ServerProcesses(root_);
            for (pid_t pid : running)
                if (std::none_of(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.pid == pid; }))
                    seen_.push_back(Seen{pid, now});
            // The endpoint is asked only until its server was seen listening.
            bool asked = false;
            for (Seen& s : seen_) {
                if (s.went < 0 && std::find(running.begin(), running.end(), s.pid) == running.end()) s.went = now;
                if (s.went < 0 && s.listening < 0 && !asked) {
                    asked = true;
                    const pid_t serving = ServerPid(root_);
                    for (Seen& t : seen_)
                        if (t.pid == serving) t.listening = now;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    const std::string root_;
    const Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::vector<Seen> seen_;  // the watch's thread's until it stopped
    std::thread thread_;
};

// Reads the credentials stored for a target on the machine root it runs on.
TEST_CHILD(read_credential) {
    PCREDENTIALW credential = nullptr;
    const std::u16string target = TestSupport::Wide(args.at(0));
    if (!CredReadW(reinterpret_cast<LPCWSTR>(target.c_str()), CRED_TYPE_GENERIC, 0, &credential)) return 1;
    const std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    CredFree(credential);
    return blob.find("\"username\":\"" + args.at(1) + "\"") != std::string::npos &&
                   blob.find("\"password\":\"" + args.at(2) + "\"") != std::string::npos
               ? 0
               : 2;
}

// Whether this build's QMXPrint serves "/rpc=": a build without its server mode says so at once
// and ends. Asked once, on a machine root of its own.
bool QMXPrintServes() {
    static const bool serves = [] {
        const std::string root = TestSupport::ScratchFolder() + "/" + Unique("probe");
        fs::create_directory(root);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
        const std::string endpoint = "probe_" + std::to_string(::getpid());
        TestSupport::LoggedProcess probe({QMXPRINT_PATH, "/rpc=" + endpoint}, root + ".log", {"W32_ROOT=" + root});
        const bool missing = probe.WaitForLog("the RPC server is not available", 10s);
        EndServer(root, endpoint);
        return !missing;
    }();
    return serves;
}

class RPCClientE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
        root_ = TestSupport::ScratchFolder() + "/" + Unique("case");
        ASSERT_TRUE(fs::create_directory(root_));
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override {
        watch_.reset();
        if (!root_.empty()) EndServers(root_);
    }

    std::unique_ptr<TestSupport::AvahiPublication> Publish(const std::string& name, int port,
                                                           std::vector<std::string> txt = {}) {
        txt.insert(txt.begin(), {"rp=ipp/print", "product=(QMX)"});
        auto publication = std::make_unique<TestSupport::AvahiPublication>(name, port, txt);
        EXPECT_TRUE(publication->Established()) << name;
        return publication;
    }

    // rpc_host on this case's machine root, its output and error in one log beside the root.
    std::unique_ptr<TestSupport::LoggedProcess> Host(const std::string& job, const std::string& script,
                                                     const std::string& application = QMXPRINT_PATH) {
        const fs::path log = root_ + "-" + Unique("host") + ".log";
        if (!watch_) watch_ = std::make_unique<ServerWatch>(root_);
        return std::make_unique<TestSupport::LoggedProcess>(
            std::vector<std::string>{RPC_HOST, CORVANI_UIX_MODULE, application, job, kStartSettings}, log,
            std::vector<std::string>{"W32_ROOT=" + root_, "RPC_HOST_SCRIPT=" + script});
    }

    std::string root_;
    std::unique_ptr<ServerWatch> watch_;
};

TEST_F(RPCClientE2E, PrintHandsTheChosenPrinterToTheHost) {
    if (!QMXPrintServes()) GTEST_SKIP() << "this build's QMXPrint has no RPC server mode yet";
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Host Print");
    auto service = Publish(name, printer.Port());
    auto host = Host("Quarterly report", "pick=" + name + ";print");
    const int code = host->Wait(120s);
    const std::string log = host->Log();
    // A failed choice tells whether the server gave up, died or was not ready in time.
    const std::string servers = code == 0 ? std::string() : watch_->Account();
    EXPECT_EQ(code, 0) << log << servers;
    EXPECT_NE(log.find("script: print ok"), std::string::npos) << log;
    EXPECT_NE(log.find("result: true"), std::string::npos) << log;
    EXPECT_NE(log.find("\"printer\":\"" + name + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"uri\":\"" + printer.HttpUri() + "\""), std::string::npos) << log;

    // The server serves on: a second host is served by the same process.
    const pid_t serving = ServerPid(root_);
    ASSERT_GT(serving, 0) << (code == 0 ? watch_->Account() : servers);
    auto second = Host("Second letter", "pick=" + name + ";print");
    EXPECT_EQ(second->Wait(120s), 0) << second->Log();
    EXPECT_NE(second->Log().find("\"printer\":\"" + name + "\""), std::string::npos) << second->Log();
    EXPECT_EQ(ServerPid(root_), serving);
}

// Servers started together on one machine root: one takes the endpoint's single-instance lock
// and serves, every other finds it taken and ends by itself, none reports a lock it could not
// look at.
TEST_F(RPCClientE2E, OfServersStartedTogetherOneServes) {
    if (!QMXPrintServes()) GTEST_SKIP() << "this build's QMXPrint has no RPC server mode yet";
    constexpr int kServers = 4;
    ServerWatch watch(root_);
    std::vector<std::unique_ptr<TestSupport::LoggedProcess>> servers;
    for (int i = 0; i < kServers; ++i)
        servers.push_back(std::make_unique<TestSupport::LoggedProcess>(
            std::vector<std::string>{QMXPRINT_PATH, "/rpc=" + kEndpoint}, root_ + "-" + Unique("server") + ".log",
            std::vector<std::string>{"W32_ROOT=" + root_}));
    pid_t serving = 0;
    for (const auto until = Clock::now() + 120s; !serving && Clock::now() < until; std::this_thread::sleep_for(50ms))
        serving = ServerPid(root_);
    ASSERT_GT(serving, 0) << watch.Account();
    std::vector<pid_t> running = ServerProcesses(root_);
    for (const auto until = Clock::now() + 120s; running.size() > 1 && Clock::now() < until;
         std::this_thread::sleep_for(50ms))
        running = ServerProcesses(root_);
    EXPECT_EQ(running, std::vector<pid_t>{serving}) << watch.Account();
    EXPECT_EQ(ServerPid(root_), serving);
    for (const auto& server : servers)
        EXPECT_EQ(server->Log().find("lock of the RPC endpoint"), std::string::npos) << server->Log();
}

TEST_F(RPCClientE2E, CancelKeepsTheCallsText) {
    if (!QMXPrintServes()) GTEST_SKIP() << "this build's QMXPrint has no RPC server mode yet";
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Host Cancel");
    auto service = Publish(name, printer.Port());
    auto host = Host("Draft", "pick=" + name + ";cancel");
    EXPECT_EQ(host->Wait(120s), 1) << host->Log();
    const std::string log = host->Log();
    EXPECT_NE(log.find("result: false\nsettings: " + kStartSettings + "\n"), std::string::npos) << log;
}

TEST_F(RPCClientE2E, NoServerWarnsAfterTheBindAttempts) {
    const auto start = Clock::now();
    auto host = Host("Nothing", "", "/nonexistent/QMXPrint");
    EXPECT_EQ(host->Wait(60s), 1) << host->Log();
    EXPECT_GE(Clock::now() - start, 4s);
    const std::string log = host->Log();
    EXPECT_NE(log.find("Unable to display printer selection UI, please try again."), std::string::npos) << log;
    EXPECT_NE(log.find("result: false\nsettings: " + kStartSettings + "\n"), std::string::npos) << log;
}

TEST_F(RPCClientE2E, KilledServerEndsTheChoiceInSeconds) {
    if (!QMXPrintServes()) GTEST_SKIP() << "this build's QMXPrint has no RPC server mode yet";
    TestSupport::IppEvePrinter printer;
    const std::string name = Unique("QMX Host Killed");
    auto service = Publish(name, printer.Port());
    auto host = Host("Doomed", "pick=" + name);
    ASSERT_TRUE(host->WaitForLog("script: pick=" + name + " ok", 120s)) << host->Log();
    const auto killed = Clock::now();
    EndServer(root_);
    EXPECT_EQ(host->Wait(30s), 1) << host->Log();
    EXPECT_LT(Clock::now() - killed, 10s);
    const std::string log = host->Log();
    EXPECT_NE(log.find("Unable to display printer selection UI, please try again."), std::string::npos) << log;
    EXPECT_NE(log.find("result: false\nsettings: " + kStartSettings + "\n"), std::string::npos) << log;
}

// A printer that asks for credentials: Print brings up the server's credentials dialog over the
// host dialog; the pair entered there logs in over TLS, the call returns true and the pair is
// stored under the printer's address.
TEST_F(RPCClientE2E, CredentialsOfAPrinterThatAsksAreStored) {
    if (!QMXPrintServes()) GTEST_SKIP() << "this build's QMXPrint has no RPC server mode yet";
    TestSupport::IppEvePrinter printer;
    RPCClientE2ETest::SecureAuthFront front(printer.Port(), "ann", "secret");
    const std::string name = Unique("QMX Host Locked");
    auto service = Publish(name, front.Port(), {"air=username,password"});
    auto host = Host("Payroll", "pick=" + name + ";print;creds=ann:secret");
    EXPECT_EQ(host->Wait(120s), 0) << host->Log();
    const std::string log = host->Log();
    EXPECT_NE(log.find("script: creds=ann:secret ok"), std::string::npos) << log;
    EXPECT_NE(log.find("result: true"), std::string::npos) << log;
    EXPECT_NE(log.find("\"uri\":\"" + front.Uri() + "\""), std::string::npos) << log;
    // The printer was asked in clear first, then logged in to over TLS only.
    const std::vector<std::string> attempts = front.Attempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.front(), "clear -");
    EXPECT_EQ(attempts.back(), "tls ann:secret");
    for (const std::string& attempt : attempts)
        EXPECT_TRUE(attempt == "clear -" || attempt.rfind("tls ", 0) == 0) << attempt;

    // The pair is in the store of the case's machine root, under the printer's address.
    const std::string own = std::getenv("W32_ROOT");
    ::setenv("W32_ROOT", root_.c_str(), 1);
    TestSupport::Child reader("read_credential", {front.Uri(), "ann", "secret"});
    ::setenv("W32_ROOT", own.c_str(), 1);
    ASSERT_TRUE(reader.Started());
    EXPECT_EQ(reader.End(), 0u);
}

}  // namespace
