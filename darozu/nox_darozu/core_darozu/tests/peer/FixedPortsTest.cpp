// The library's services listen on fixed ports inside the kernel's ephemeral range, from which
// every outgoing connection takes its local port; a connection that holds one (open, or in
// TIME_WAIT for a minute after it) keeps the service from listening. The private test network
// keeps them out of that range's use, so a listener on each can be made however many connections
// came before; a service that cannot listen says why.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "RemotePeerSupport.h"

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "nox_darozu.h"
#include "nox_sock.h"

namespace {

using darozu_test::Faults;
using remote_test::PeerProcess;

// The remote news service listens on its base plus the application's port offset, a byte; the
// remote alert listener is one of them.
constexpr uint32_t kFirstFixed = NOX_REMOTE_NEWS_PORT_BASE;
constexpr uint32_t kLastFixed = NOX_REMOTE_NEWS_PORT_BASE + 0xFF;
static_assert(NOX_REMOTE_ALERT_PORT >= kFirstFixed && NOX_REMOTE_ALERT_PORT <= kLastFixed);

const char kRangeFile[] = "/proc/sys/net/ipv4/ip_local_port_range";
const char kReservedFile[] = "/proc/sys/net/ipv4/ip_local_reserved_ports";

std::string FirstLine(const char *path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool WriteSetting(const char *path, const std::string &value) {
  std::ofstream out(path);
  out << value << '\n';
  out.flush();
  return static_cast<bool>(out);
}

// The reserved ports as the kernel lists them: "631,8631-8632,45984-46239".
std::set<uint32_t> ReservedPorts(const std::string &list) {
  std::set<uint32_t> ports;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    const size_t dash = item.find('-');
    const uint32_t first = static_cast<uint32_t>(std::stoul(item.substr(0, dash)));
    const uint32_t last = dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(item.substr(dash + 1)));
    for (uint32_t port = first; port <= last; ++port) ports.insert(port);
  }
  return ports;
}

int Listener(uint32_t port) {
  const int fd = nox_SockOpenTCP(1, INADDR_LOOPBACK, port);
  if (fd >= 0 && listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A client connection from 127.0.0.1 at `localPort` to the listener, or -1.
int ConnectFromPort(uint32_t localPort, int listener) {
  sockaddr_in to = {};
  socklen_t length = sizeof to;
  if (getsockname(listener, reinterpret_cast<sockaddr *>(&to), &length) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(static_cast<uint16_t>(localPort));
  if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// In a network of its own, with the reservation of the test network and an ephemeral range
// narrowed around the fixed ports, connects to a listener until the range is used up, then
// listens on every fixed port.
TEST_CHILD(fixed_ports_after_exhaustion) {
  Faults f;
  const std::string reserved = FirstLine(kReservedFile);
  if (unshare(CLONE_NEWNET) != 0) {
    f.Check(false, std::string("unshare: ") + std::strerror(errno));
    return f.count;
  }
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo = {};
  std::strcpy(lo.ifr_name, "lo");
  f.Check(ioctl(control, SIOCGIFFLAGS, &lo) == 0, "loopback flags");
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  f.Check(ioctl(control, SIOCSIFFLAGS, &lo) == 0, "loopback up");
  close(control);
  if (!reserved.empty()) f.Check(WriteSetting(kReservedFile, reserved), "reservation " + reserved);
  const uint32_t low = kFirstFixed - 10, high = kLastFixed + 10;
  f.Check(WriteSetting(kRangeFile, std::to_string(low) + " " + std::to_string(high)), "narrowed range");

  const uint32_t target = low - 1000;
  const int listener = Listener(target);
  f.Check(listener >= 0, "listener on " + std::to_string(target));
  std::vector<int> clients;
  int lastError = 0;
  for (uint32_t i = 0; i <= high - low + 1; ++i) {
    const int fd = remote_test::ConnectFrom(0, INADDR_LOOPBACK, target);
    if (fd < 0) {
      lastError = errno;
      break;
    }
    clients.push_back(fd);
  }
  f.Check(lastError == EADDRNOTAVAIL, "the range was not used up after " + std::to_string(clients.size()) +
                                          " connections: " + std::strerror(lastError));

  int refused = 0;
  std::string first;
  for (uint32_t port = kFirstFixed; port <= kLastFixed; ++port) {
    const int fd = Listener(port);
    if (fd >= 0) close(fd);
    else if (++refused <= 4) first += " " + std::to_string(port) + " (" + std::strerror(errno) + ")";
  }
  f.Check(refused == 0, "no listener on " + std::to_string(refused) + " fixed ports, the first:" + first);
  for (int fd : clients) close(fd);
  close(listener);
  return f.count;
}

// args: folder, port offset. The library's output goes to the file "stderr" in the folder.
TEST_CHILD(remote_news_output) {
  Faults f;
  const std::string dir = args.at(0);
  const int out = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  f.Check(out >= 0 && dup2(out, STDERR_FILENO) == STDERR_FILENO, "output file");
  if (out >= 0) close(out);
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.remoteNewsEnable = 1;
  init.remoteNewsPortOffset = static_cast<uint8_t>(std::stoi(args.at(1)));
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  remote_test::Touch(dir + "/ready");
  remote_test::WaitForStop(dir);
  const nox_DarozuExit_t stay = {1, 0};
  _nox_DarozuExit(&stay);
  return f.count;
}

}  // namespace

TEST(FixedPorts, NoneIsLeftToOutgoingConnections) {
  uint32_t low = 0, high = 0;
  std::stringstream(FirstLine(kRangeFile)) >> low >> high;
  ASSERT_LT(low, high) << FirstLine(kRangeFile);
  const std::set<uint32_t> reserved = ReservedPorts(FirstLine(kReservedFile));
  std::string open;
  for (uint32_t port = kFirstFixed; port <= kLastFixed; ++port)
    if (port >= low && port <= high && reserved.count(port) == 0) open += " " + std::to_string(port);
  EXPECT_EQ(open, "") << "in the ephemeral range " << low << "-" << high << " and not reserved";
}

TEST(FixedPorts, EachTakesAListenerAfterOutgoingConnectionsUsedUpTheRange) {
  TestSupport::Child child("fixed_ports_after_exhaustion", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(60000), 0u);
}

// A connection whose local port is the service's keeps it from listening: the failure line keeps
// its text and adds the port and the system's cause.
TEST(FixedPorts, AServiceThatCannotListenSaysWhy) {
  constexpr int kOffset = 5;
  const int target = Listener(0);
  ASSERT_GE(target, 0);
  const int holder = ConnectFromPort(NOX_REMOTE_NEWS_PORT_BASE + kOffset, target);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  {
    PeerProcess server("remote_news_output", {std::to_string(kOffset)});
    ASSERT_TRUE(server.Started());
    const std::string head = "Task0xB3An(): nox_SockServiceCreate() failed!";
    std::string line;
    for (int i = 0; i < 6000 && line.empty(); ++i) {
      const std::string out = remote_test::ReadFile(server.Dir() + "/stderr");
      const size_t at = out.find(head);
      const size_t end = at == std::string::npos ? at : out.find('\n', at);
      if (end != std::string::npos) line = out.substr(at, end - at);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(line.find(head + " Port " + std::to_string(NOX_REMOTE_NEWS_PORT_BASE + kOffset) +
                        " on 127.0.0.1: Address already in use"),
              std::string::npos)
        << line;
    EXPECT_EQ(server.Stop(), 0u);
  }
  // Closed first, the listener resets the held connection: the port is left in no TIME_WAIT.
  close(target);
  close(holder);
}
