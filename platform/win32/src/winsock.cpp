// Windows Sockets over this platform's sockets: start-up counting, the Windows error codes of
// errno, and the few calls whose Windows behaviour differs from the C library's.
#include "winsock2.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

#include "internal.h"
#include "winsock_internal.h"

namespace {

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// Starts not yet matched by a WSACleanup. Only WSAStartup and WSACleanup touch it; the socket
// calls below work whatever its value.
std::atomic<unsigned> s_startups{0};

// The C library's setsockopt itself: this library's own is the one every caller reaches.
int SystemSetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
    // The raw system call goes past the setsockopt defined below, which would otherwise call
    // itself without end. It still returns -1 with errno set on failure.
    return static_cast<int>(::syscall(SYS_setsockopt, fd, level, name, value, length));
}

}  // namespace

namespace w32 {

int WsaErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        // Sockets here are never put in non-blocking mode, so a call that would block is one
        // whose time-out (SO_RCVTIMEO, SO_SNDTIMEO) ran out.
        case EAGAIN: return WSAETIMEDOUT;
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        // Both mean that the peer is gone: send below yields EPIPE where a signal would otherwise
        // be raised.
        case EPIPE:
        case ECONNRESET: return WSAECONNRESET;
        case ENOMEM:
        case ENOBUFS: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return WSAEINVAL;
    }
}

// errno is set as well as the last error because WSAGetLastError translates errno.
int SocketFailure(int err) {
    errno = err;
    SetLastError(static_cast<DWORD>(WsaErrorFromErrno(err)));
    return SOCKET_ERROR;
}

// A closed descriptor and one of a plain file both fail the SO_TYPE query. The query overwrites
// errno then, so callers name the error themselves.
bool IsSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

}  // namespace w32

// Errors are the return value itself, and only a successful start is counted, so a refused one
// needs no WSACleanup.
extern "C" int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (!data) return WSAEFAULT;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = kHighestVersion;
    // The major version is the low byte: 0x0101 is 1.1, while 0x0001 is 1.0 and is refused.
    const unsigned major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
    if (major < 1 || (major == 1 && minor < 1)) {
        data->wVersion = kHighestVersion;
        return WSAVERNOTSUPPORTED;
    }
    // A request above 2.2 is lowered to it (2.3 and 3.0 both give 2.2); a lower one, such as 1.1,
    // is granted as asked.
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? kHighestVersion : versionRequested;
    data->iMaxSockets = 0;
    data->iMaxUdpDg = 0;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    s_startups.fetch_add(1);
    return 0;
}

extern "C" int WINAPI WSACleanup(void) {
    // A plain decrement could take 0 round to the largest unsigned value. A failed exchange
    // reloads count, so the zero test runs again: of two threads racing for a count of 1, one
    // succeeds and the other fails.
    unsigned count = s_startups.load();
    do {
        if (count == 0) {
            SetLastError(WSANOTINITIALISED);
            return SOCKET_ERROR;
        }
    } while (!s_startups.compare_exchange_weak(count, count - 1));
    return 0;
}

// Reads errno at the time of the call, so a C library call made in between can change the answer.
extern "C" int WINAPI WSAGetLastError(void) { return w32::WsaErrorFromErrno(errno); }

// MSG_NOSIGNAL turns the SIGPIPE of a lost connection into an EPIPE failure. Going through sendto,
// with no address, keeps this function from calling itself.
extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    return ::sendto(fd, buffer, length, flags | MSG_NOSIGNAL, nullptr, 0);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) __THROW {
    if (level == SOL_SOCKET && name == SO_DONTLINGER) {
        if (!value || length < sizeof(int)) return w32::SocketFailure(value ? EINVAL : EFAULT);
        struct linger current = {0, 0};
        socklen_t currentLength = sizeof current;
        // The current setting is read first so that l_linger survives: {1, 10} with a nonzero
        // value becomes {0, 10}.
        if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &current, &currentLength) != 0) return SOCKET_ERROR;
        int dontLinger;
        std::memcpy(&dontLinger, value, sizeof dontLinger);
        current.l_onoff = dontLinger ? 0 : 1;
        return SystemSetSockOpt(fd, SOL_SOCKET, SO_LINGER, &current, sizeof current);
    }
    // The length tells a Windows time-out, a DWORD of milliseconds, from a struct timeval, which
    // is longer and passes through unchanged at the end.
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO) && value && length == sizeof(DWORD)) {
        DWORD milliseconds;
        std::memcpy(&milliseconds, value, sizeof milliseconds);
        struct timeval limit;
        limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
        // 1500 ms becomes 1 s and 500000 µs; the remainder stays below a full second, as timeval
        // requires.
        limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
        return SystemSetSockOpt(fd, level, name, &limit, sizeof limit);
    }
    return SystemSetSockOpt(fd, level, name, value, length);
}

extern "C" int WINAPI closesocket(SOCKET s) {
    // Values beyond an int become -1, which IsSocket refuses, rather than being narrowed to some
    // other descriptor's number.
    const int fd = s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s);
    if (!w32::IsSocket(fd)) return w32::SocketFailure(ENOTSOCK);
    // Shutting down first wakes a thread that waits in accept or recv on this socket; closing
    // alone would leave it waiting.
    ::shutdown(fd, SHUT_RDWR);
    // The result of shutdown is ignored, since it fails on a socket that is not connected, which
    // must be closed all the same.
    return ::close(fd) == 0 ? 0 : w32::SocketFailure(errno);
}
