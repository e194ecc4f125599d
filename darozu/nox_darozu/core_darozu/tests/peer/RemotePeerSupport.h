// Helpers of the remote news and remote alert tests, which run a library process with the remote
// news service (a child of the test program) and talk to it on its fixed port: a folder that the
// two processes share, a child that is told to stop through a file in it, and a raw client that
// can choose its source address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildFaults.h"
#include "nox_sock.h"
#include "tests/support/Child.h"

namespace remote_test {

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline void Touch(const std::string &path) {
  std::ofstream out(path);
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void AppendLine(const std::string &path, const std::string &line) {
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

// A child's side: waits (at most a minute) until the parent asks it to stop.
inline void WaitForStop(const std::string &dir) {
  for (int i = 0; i < 12000 && !Exists(dir + "/stop"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A TCP connection from `source` (host order, 0: any) to the address and port, or -1.
inline int ConnectFrom(uint32_t source, uint32_t address, uint32_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if ((source != 0 && bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) ||
      connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until something listens on 127.0.0.1 at the port (the service starts in a task of its
// own after the library's start); the probing connections end at once and get no reply.
inline bool WaitForListener(uint32_t port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = ConnectFrom(0, INADDR_LOOPBACK, port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One request as raw bytes from a chosen source; the reply's bytes, or "" when the peer closed
// without one.
inline std::string RawExchange(uint32_t source, uint32_t address, uint32_t port, uint16_t type, uint32_t value,
                               const std::string &payload) {
  const int fd = ConnectFrom(source, address, port);
  if (fd < 0) return "<no connection>";
  std::string bytes = "NoX?";
  const uint16_t version = htons(0x0100);
  const uint32_t v = htonl(value), length = htonl(static_cast<uint32_t>(payload.size() + 16));
  bytes.append(reinterpret_cast<const char *>(&version), 2);
  bytes.append(reinterpret_cast<const char *>(&type), 2);
  bytes.append(reinterpret_cast<const char *>(&v), 4);
  bytes.append(reinterpret_cast<const char *>(&length), 4);
  bytes += payload;
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[256];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<size_t>(n));
  close(fd);
  return reply;
}

// A library process started as a child of this test program, with a folder of its own; Stop
// asks it to end and gives its exit code and how long the ending took.
class PeerProcess {
 public:
  PeerProcess(const std::string &name, std::vector<std::string> args) {
    char pattern[] = "/tmp/nox_remote_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    args.insert(args.begin(), dir_);
    child_ = std::make_unique<TestSupport::Child>(name, args);
  }
  ~PeerProcess() {
    if (!stopped_) Stop();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string &Dir() const { return dir_; }
  bool Started() const { return child_->Started(); }
  // Waits (at most a minute) until the child has said, by its file "ready", that it is set up.
  bool WaitReady() const {
    for (int i = 0; i < 12000; ++i) {
      if (Exists(dir_ + "/ready")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  DWORD Stop(std::chrono::milliseconds *took = nullptr) {
    stopped_ = true;
    const auto begun = std::chrono::steady_clock::now();
    Touch(dir_ + "/stop");
    const DWORD code = child_->End(20000);
    if (took != nullptr)
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    return code;
  }

 private:
  std::string dir_;
  std::unique_ptr<TestSupport::Child> child_;
  bool stopped_ = false;
};

}  // namespace remote_test
