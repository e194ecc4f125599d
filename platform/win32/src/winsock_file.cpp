// Sending files over sockets (TransmitFile) and the handles of C run-time descriptors.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "w32crt.h"
#include "winbase.h"
#include "winsock2.h"
#include "winsock_internal.h"

namespace {

BOOL Fail(int err) {
    w32::SocketFailure(err);
    return FALSE;
}

// Sends every byte of a buffer; false with errno set when the connection failed.
bool SendAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ECONNRESET;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// sendfile on a socket whose peer has gone raises SIGPIPE, which Windows does not have: the
// signal is held back on this thread while sending, and one that the send raised is taken away.
class SigPipeHold {
public:
    SigPipeHold() {
        sigset_t pending;
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeHold() {
        if (raised_ && !wasPending_) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void Raised() { raised_ = true; }

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
    bool raised_ = false;
};

// Sends count bytes of the file from its position, moving the position: true, or false with
// errno set (0 when the file ended first).
bool SendFileBytes(int socketFd, int fileFd, uint64_t count) {
    SigPipeHold hold;
    while (count > 0) {
        const size_t chunk = count > 0x7FFFF000u ? 0x7FFFF000u : static_cast<size_t>(count);
        const ssize_t n = ::sendfile(socketFd, fileFd, nullptr, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EPIPE) hold.Raised();
            return false;
        }
        if (n == 0) {
            errno = 0;
            return false;
        }
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

extern "C" BOOL WINAPI TransmitFile(SOCKET s, HANDLE file, DWORD bytesToWrite, DWORD /*bytesPerSend*/,
                                    LPOVERLAPPED overlapped, LPTRANSMIT_FILE_BUFFERS buffers, DWORD /*flags*/) {
    const int fd = s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s);
    if (!w32::IsSocket(fd)) return Fail(ENOTSOCK);
    if (overlapped) return Fail(EINVAL);
    int fileFd = -1;
    if (file) {
        fileFd = w32::DescriptorOfHandle(file);
        if (fileFd < 0) {
            errno = EBADF;
            return FALSE;  // ERROR_INVALID_HANDLE is set
        }
    }
    if (buffers && buffers->HeadLength && !SendAll(fd, buffers->Head, buffers->HeadLength)) return Fail(errno);
    if (fileFd >= 0) {
        uint64_t count = bytesToWrite;
        if (count == 0) {
            struct stat st;
            const off_t at = ::lseek(fileFd, 0, SEEK_CUR);
            if (at < 0 || ::fstat(fileFd, &st) != 0) return Fail(errno);
            count = st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
        }
        if (!SendFileBytes(fd, fileFd, count)) {
            if (errno != 0) return Fail(errno);
            // Fewer bytes than asked for: not a success, though what the file held was sent.
            errno = EINVAL;
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
    }
    if (buffers && buffers->TailLength && !SendAll(fd, buffers->Tail, buffers->TailLength)) return Fail(errno);
    return TRUE;
}

extern "C" intptr_t _get_osfhandle(int fd) {
    HANDLE h = w32::HandleForDescriptor(fd);
    return h ? reinterpret_cast<intptr_t>(h) : -1;
}
