// Developer traces to standard error, switched on by W32_DEBUG. The variable is looked
// at on every call so that a process can switch tracing on while it runs.
#include "debugapi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
