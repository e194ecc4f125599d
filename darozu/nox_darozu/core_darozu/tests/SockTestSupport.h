// Loopback helpers of the socket tests: a port nobody listens on, a connected pair, reading
// until the peer closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace sock_test {

constexpr uint32_t kLoopback = 0x7F000001u;

// A port that was free a moment ago (the system's choice for a socket bound to port 0).
inline uint32_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  socklen_t length = sizeof address;
  uint32_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

// A plain client socket connected to 127.0.0.1 at the port, from `source` when it is given; -1
// when the connection failed.
inline int Connect(uint32_t port, uint32_t source = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (source != 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      ::close(s);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(kLoopback);
  if (::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A connected pair of loopback TCP sockets (both -1 when it could not be made).
struct Pair {
  int a = -1;
  int b = -1;
  Pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
      a = Connect(ntohs(address.sin_port));
      if (a != -1) b = ::accept(listener, nullptr, nullptr);
    }
    ::close(listener);
  }
  ~Pair() {
    if (a != -1) ::close(a);
    if (b != -1) ::close(b);
  }
  Pair(const Pair &) = delete;
  Pair &operator=(const Pair &) = delete;
};

inline std::string ReadToEnd(int s) {
  std::string all;
  char chunk[65536];
  for (ssize_t n; (n = ::recv(s, chunk, sizeof chunk, 0)) > 0;) all.append(chunk, static_cast<size_t>(n));
  return all;
}

}  // namespace sock_test
