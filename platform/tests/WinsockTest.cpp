// Windows Sockets as the support library uses them: start-up counting, sends that never raise
// SIGPIPE, closesocket waking a thread blocked on the socket, the Windows socket options, and
// TransmitFile from the handle of a run-time descriptor.
#include "NarrowFileFixture.h"
#include "w32crt.h"
#include "win32.h"
#include "winsock2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A connected pair of loopback TCP sockets.
struct TcpPair {
    int client = -1;
    int server = -1;
    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~TcpPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

// A listening loopback socket on a port of the system's choosing.
int Listener() {
    const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    return all;
}

// A generous bound that only keeps a broken wake-up from hanging the test program.
constexpr auto kHang = std::chrono::seconds(20);

}  // namespace

TEST(Winsock, StartupsAreCountedAndVersionsAgreed) {
    while (WSACleanup() == 0) {
    }
    EXPECT_EQ(GetLastError(), DWORD(WSANOTINITIALISED)) << "a clean-up without a start-up fails";
    struct {
        WORD asked;
        int result;
        WORD agreed;
    } cases[] = {
        {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)}, {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)}, {MAKEWORD(3, 1), 0, MAKEWORD(2, 2)},
        {MAKEWORD(2, 7), 0, MAKEWORD(2, 2)}, {MAKEWORD(1, 0), WSAVERNOTSUPPORTED, MAKEWORD(2, 2)},
        {MAKEWORD(0, 9), WSAVERNOTSUPPORTED, MAKEWORD(2, 2)},
    };
    int started = 0;
    for (const auto& c : cases) {
        WSADATA data;
        std::memset(&data, 0xAB, sizeof data);
        EXPECT_EQ(WSAStartup(c.asked, &data), c.result) << std::hex << c.asked;
        EXPECT_EQ(data.wVersion, c.agreed) << std::hex << c.asked;
        EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
        if (c.result == 0) ++started;
    }
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    for (int i = 0; i < started; ++i) EXPECT_EQ(WSACleanup(), 0) << i;
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "one clean-up per successful start-up";
    EXPECT_EQ(GetLastError(), DWORD(WSANOTINITIALISED));
}

TEST(Winsock, SendToAPeerThatHasGoneFailsWithoutSigpipe) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_EQ(closesocket(static_cast<SOCKET>(pair.server)), 0);
    pair.server = -1;
    // The first sends may still be taken by the kernel; the reset comes back within a few.
    const std::string block(65536, 'x');
    ssize_t n = 0;
    for (int i = 0; i < 100 && n >= 0; ++i) n = send(pair.client, block.data(), block.size(), 0);
    ASSERT_EQ(n, -1) << "the process is still here: no SIGPIPE";
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(Winsock, ClosesocketWakesAThreadBlockedOnTheSocket) {
    // In accept on a listening socket.
    const int listener = Listener();
    ASSERT_GE(listener, 0);
    auto accepted = std::async(std::launch::async, [listener] { return ::accept(listener, nullptr, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(closesocket(static_cast<SOCKET>(listener)), 0);
    ASSERT_EQ(accepted.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(accepted.get(), -1);

    // In recv on a connection whose peer says nothing.
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    const int server = pair.server;
    auto received = std::async(std::launch::async, [server] {
        char byte;
        return ::recv(server, &byte, 1, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(closesocket(static_cast<SOCKET>(server)), 0);
    pair.server = -1;
    ASSERT_EQ(received.wait_for(kHang), std::future_status::ready);
    EXPECT_LE(received.get(), 0);
    char byte;
    EXPECT_EQ(::recv(pair.client, &byte, 1, 0), 0) << "the peer sees the end";

    // Something that is not a socket is refused and left open.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(closesocket(static_cast<SOCKET>(fds[0])), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(GetLastError(), DWORD(WSAENOTSOCK));
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
}

TEST(Winsock, WindowsSocketOptions) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    const int s = pair.server;
    linger seen = {};
    socklen_t length = sizeof seen;
    // SO_DONTLINGER turns lingering off and on again with its former time.
    const linger five = {1, 5};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &five, sizeof five), 0);
    const int on = 1, off = 0;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_DONTLINGER, &on, sizeof on), 0);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &seen, &length), 0);
    EXPECT_EQ(seen.l_onoff, 0);
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_DONTLINGER, &off, sizeof off), 0);
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &seen, &length), 0);
    EXPECT_EQ(seen.l_onoff, 1);
    EXPECT_EQ(seen.l_linger, 5);
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_DONTLINGER, &on, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
    int keepAlive = 0;
    length = sizeof keepAlive;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length), 0);
    EXPECT_EQ(keepAlive, 1);

    // A receive time-out in milliseconds (the Windows form) and in the platform's own form.
    const DWORD ms = 1250;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms), 0);
    timeval limit = {};
    length = sizeof limit;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
    EXPECT_EQ(limit.tv_sec, 1);
    EXPECT_NEAR(limit.tv_usec, 250000, 10000) << "the kernel keeps it in its own ticks";
    const timeval brief = {0, 100000};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief), 0);
    char byte;
    EXPECT_EQ(::recv(s, &byte, 1, 0), -1) << "a silent peer ends the wait";
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

class WinsockFile : public NarrowFileTest {
protected:
    void SetUp() override {
        NarrowFileTest::SetUp();
        for (int i = 0; i < 300000; ++i) content_ += static_cast<char>('a' + (i * 7 + i / 26) % 26);
        Put("data.bin", content_);
        fd_ = _open(P("data.bin").c_str(), _O_RDONLY | _O_BINARY | _O_SEQUENTIAL);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) _close(fd_);
        NarrowFileTest::TearDown();
    }

    // What the peer receives from one TransmitFile call, and the call's result.
    std::string Transmit(HANDLE file, DWORD count, LPTRANSMIT_FILE_BUFFERS buffers, BOOL* ok) {
        TcpPair pair;
        EXPECT_GE(pair.server, 0);
        const int server = pair.server;
        auto received = std::async(std::launch::async, [server] { return ReadToEnd(server); });
        *ok = TransmitFile(static_cast<SOCKET>(pair.client), file, count, 0, nullptr, buffers, TF_USE_KERNEL_APC);
        ::shutdown(pair.client, SHUT_WR);
        return received.get();
    }

    std::string content_;
    int fd_ = -1;
};

TEST_F(WinsockFile, TransmitFileSendsFromTheHandlesPosition) {
    const intptr_t value = _get_osfhandle(fd_);
    ASSERT_NE(value, -1);
    HANDLE h = reinterpret_cast<HANDLE>(value);
    EXPECT_EQ(_get_osfhandle(fd_), value) << "one handle per descriptor";

    struct {
        LONG from;
        DWORD count;
        size_t expectedLength;  // the rest of the file when count is 0
    } cases[] = {
        {0, 10, 10}, {1000, 5000, 5000}, {299999, 1, 1}, {0, 0, 300000}, {123456, 0, 300000 - 123456},
        {0, 300000, 300000},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SetFilePointer(h, c.from, nullptr, FILE_BEGIN), DWORD(c.from));
        BOOL ok = FALSE;
        const std::string got = Transmit(h, c.count, nullptr, &ok);
        EXPECT_TRUE(ok) << c.from << "+" << c.count;
        EXPECT_TRUE(got == content_.substr(static_cast<size_t>(c.from), c.expectedLength))
            << c.from << "+" << c.count << ": " << got.size() << " bytes";
        EXPECT_EQ(_lseeki64(fd_, 0, SEEK_CUR), static_cast<int64_t>(c.from + c.expectedLength))
            << "the descriptor's position moved with the handle's";
    }

    // Head and tail around the file.
    char head[] = "HEAD:", tail[] = ":TAIL";
    TRANSMIT_FILE_BUFFERS buffers = {head, 5, tail, 5};
    ASSERT_EQ(SetFilePointer(h, 100, nullptr, FILE_BEGIN), 100u);
    BOOL ok = FALSE;
    EXPECT_EQ(Transmit(h, 3, &buffers, &ok), "HEAD:" + content_.substr(100, 3) + ":TAIL");
    EXPECT_TRUE(ok);

    // More than the file holds from there: what there is goes, and the call says it fell short.
    ASSERT_EQ(SetFilePointer(h, 299990, nullptr, FILE_BEGIN), 299990u);
    EXPECT_EQ(Transmit(h, 20, nullptr, &ok), content_.substr(299990));
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));
}

TEST_F(WinsockFile, TransmitFileFailuresAndDescriptorHandles) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(TransmitFile(static_cast<SOCKET>(fds[1]), h, 10, 0, nullptr, nullptr, 0));
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ::close(fds[0]);
    ::close(fds[1]);

    // A peer that has gone: a failure, not SIGPIPE.
    {
        TcpPair pair;
        ASSERT_GE(pair.server, 0);
        ::close(pair.server);
        pair.server = -1;
        ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
        BOOL ok = TRUE;
        for (int i = 0; i < 50 && ok; ++i) {
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            ok = TransmitFile(static_cast<SOCKET>(pair.client), h, 0, 0, nullptr, nullptr, 0);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    }

    // Descriptors that are not open have no handle.
    EXPECT_EQ(_get_osfhandle(-1), -1);
    const int closed = ::dup(fd_);
    ::close(closed);
    errno = 0;
    EXPECT_EQ(_get_osfhandle(closed), -1);
    EXPECT_EQ(errno, EBADF);

    // Closing the handle by mistake leaves the descriptor open; the next handle works.
    CloseHandle(h);
    EXPECT_NE(::fcntl(fd_, F_GETFD), -1);
    HANDLE again = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    EXPECT_EQ(SetFilePointer(again, 7, nullptr, FILE_BEGIN), 7u);
    char byte = 0;
    EXPECT_EQ(_read(fd_, &byte, 1), 1);
    EXPECT_EQ(byte, content_[7]);
}

TEST(Winsock, EveryCodeHasAText) {
    for (DWORD code : {WSAEINTR, WSAEBADF, WSAEACCES, WSAEFAULT, WSAEINVAL, WSAEMFILE, WSAEWOULDBLOCK, WSAEINPROGRESS,
                       WSAEALREADY, WSAENOTSOCK, WSAEDESTADDRREQ, WSAEMSGSIZE, WSAEPROTOTYPE, WSAENOPROTOOPT,
                       WSAEPROTONOSUPPORT, WSAESOCKTNOSUPPORT, WSAEOPNOTSUPP, WSAEAFNOSUPPORT, WSAEADDRINUSE,
                       WSAEADDRNOTAVAIL, WSAENETDOWN, WSAENETUNREACH, WSAECONNABORTED, WSAECONNRESET, WSAENOBUFS,
                       WSAEISCONN, WSAENOTCONN, WSAESHUTDOWN, WSAETIMEDOUT, WSAECONNREFUSED, WSAEHOSTUNREACH,
                       WSAVERNOTSUPPORTED, WSANOTINITIALISED}) {
        char text[256] = {};
        EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr),
                  0u)
            << code;
    }
}
