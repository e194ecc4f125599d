// Developer traces to standard error, switched on by W32_DEBUG. The variable is looked
// at on every call so that a process can switch tracing on while it runs. And the debugger:
// whether one is attached, and a break into it.
#include "debugapi.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "internal.h"

namespace {

bool Enabled() { return std::getenv("W32_DEBUG") != nullptr; }

// One write per trace, so that traces of several threads do not interleave mid-line.
void Emit(const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

extern "C" void WINAPI OutputDebugStringW(LPCWSTR text) {
    if (!text || !Enabled()) return;
    const std::string utf8 = w32::ToUtf8(text);
    Emit(utf8.data(), utf8.size());
}

extern "C" void WINAPI OutputDebugStringA(LPCSTR text) {
    if (!text || !Enabled()) return;
    Emit(text, std::strlen(text));
}

namespace {

// The tracer's process id from /proc/self/status, 0 when none. Read with plain system calls: a
// report may ask while the process is in a bad state.
pid_t TracerPid() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    size_t have = 0;
    for (;;) {
        ssize_t r = ::read(fd, text + have, sizeof text - 1 - have);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        have += static_cast<size_t>(r);
        if (have == sizeof text - 1) break;
    }
    ::close(fd);
    text[have] = '\0';
    const char* line = std::strstr(text, "\nTracerPid:");
    if (!line) return 0;
    return static_cast<pid_t>(std::strtol(line + std::strlen("\nTracerPid:"), nullptr, 10));
}

}  // namespace

extern "C" BOOL WINAPI IsDebuggerPresent(void) { return TracerPid() != 0 ? TRUE : FALSE; }

extern "C" void WINAPI DebugBreak(void) {
    if (TracerPid() != 0) ::raise(SIGTRAP);
}
