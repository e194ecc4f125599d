// Bounded waits for a child process of the test's own: for its end, and for what it writes.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace TestSupport {

// Waits at most `limit` for the child `pid` to end, its status in *status: true when it ended
// within the wait; otherwise it is killed and reaped, and the answer is false.
inline bool WaitChild(pid_t pid, int* status, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t ended = ::waitpid(pid, status, WNOHANG);
        if (ended == pid) return true;
        if (ended < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, status, 0);
    return false;
}

// Reads `size` bytes from `fd` (a pipe from a child), waiting at most `limit` for them in all: how
// many it read before the writer closed its end, the wait ran out or the read failed.
inline size_t ReadWithin(int fd, void* into, size_t size, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{};
        ready.fd = fd;
        ready.events = POLLIN;
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t n = ::read(fd, static_cast<char*>(into) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Reads what comes from `fd` (a pipe from a child) into *text until every writer closed its end,
// waiting at most `limit` in all: false when the wait ran out first.
inline bool ReadAllWithin(int fd, std::string* text, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{};
        ready.fd = fd;
        ready.events = POLLIN;
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return false;
        const ssize_t n = polled < 0 ? -1 : ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        text->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace TestSupport
