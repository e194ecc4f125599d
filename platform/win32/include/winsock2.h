// Windows Sockets 2 as the system's code uses it: IPv4 stream sockets.
//
// A SOCKET is this platform's socket descriptor, so the Berkeley calls (socket, bind, connect,
// listen, accept, recv, getsockopt, shutdown) are the C library's own, with its structures and
// constants (AF_INET, SOCK_STREAM, IPPROTO_TCP, SOL_SOCKET, sockaddr_in ...). A failed call
// returns SOCKET_ERROR (-1) or INVALID_SOCKET (the same -1 held in a SOCKET) and leaves its
// cause in errno, which WSAGetLastError reads as its Windows code.
//
// What differs from the C library is declared here: send never raises SIGPIPE (a peer that has
// gone away is an error result, as on Windows); setsockopt also takes SO_DONTLINGER and the
// Windows form of the time-outs (a DWORD of milliseconds); closesocket shuts the socket down
// before closing it, so a thread blocked in accept or recv on it wakes up; TransmitFile sends a
// file from a handle.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "fileapi.h"
#include "w32types.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

// SO_LINGER turned off (a non-zero value) or on again with its former time (0).
#define SO_DONTLINGER ((int)(~SO_LINGER))

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// What WSAStartup reports: the version agreed (the one asked for, 2.2 at most) and the highest
// offered (2.2).
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

// The Windows Sockets error codes (what WSAGetLastError answers).
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

// Head and tail bytes that TransmitFile sends around the file.
typedef struct _TRANSMIT_FILE_BUFFERS {
  LPVOID Head;
  DWORD HeadLength;
  LPVOID Tail;
  DWORD TailLength;
} TRANSMIT_FILE_BUFFERS, *LPTRANSMIT_FILE_BUFFERS;

// Flags of TransmitFile; the transfer is the same with any of them.
#define TF_DISCONNECT 0x01
#define TF_REUSE_SOCKET 0x02
#define TF_WRITE_BEHIND 0x04
#define TF_USE_DEFAULT_WORKER 0x00
#define TF_USE_SYSTEM_THREAD 0x10
#define TF_USE_KERNEL_APC 0x20

W32_BEGIN_DECLS

// Starts Windows Sockets for the caller: 0, or WSAVERNOTSUPPORTED for a version below 1.1 (the
// data then names 2.2 as offered), or WSAEFAULT without data. Versions above 2.2 agree on 2.2.
// Each successful start-up is counted and wants its WSACleanup.
int WINAPI WSAStartup(WORD versionRequested, LPWSADATA data);
// Ends one start-up: 0, or SOCKET_ERROR with WSANOTINITIALISED when none is left.
int WINAPI WSACleanup(void);
// The Windows code of the calling thread's last socket failure.
int WINAPI WSAGetLastError(void);

// The C library's send that never raises SIGPIPE: a send to a peer that has gone away fails with
// EPIPE (WSAECONNRESET) instead.
ssize_t send(int fd, const void* buffer, size_t length, int flags);
// The C library's setsockopt, which also takes SO_DONTLINGER (an int: non-zero turns lingering
// off) and SO_RCVTIMEO or SO_SNDTIMEO given as a DWORD of milliseconds (0: no time-out).
int setsockopt(int fd, int level, int name, const void* value, socklen_t length) __THROW;
// Shuts the socket down both ways (waking a thread blocked on it in accept or recv) and closes
// it: 0, or SOCKET_ERROR for something that is not a socket.
int WINAPI closesocket(SOCKET s);

// Sends bytesToWrite bytes of the file (0: up to its end) from the handle's position, after the
// buffers' head and before their tail, until every byte is sent; the handle's position moves past
// what was sent. bytesPerSend is ignored. Without overlapped I/O only: TRUE, or FALSE with the
// last error (WSAENOTSOCK, ERROR_INVALID_HANDLE, WSAECONNRESET ...) also in errno's code.
BOOL WINAPI TransmitFile(SOCKET s, HANDLE file, DWORD bytesToWrite, DWORD bytesPerSend, LPOVERLAPPED overlapped,
                         LPTRANSMIT_FILE_BUFFERS buffers, DWORD flags);

W32_END_DECLS
