// The millisecond tick count. A process started with W32_TICK_OFFSET (a decimal number of
// milliseconds) sees its tick count moved by that much, so that a test child can stand just
// before the count wraps at 2^32.
#include <cstdlib>
#include <ctime>

#include "processthreadsapi.h"

namespace {

DWORD Offset() {
  static const DWORD offset = [] {
    const char* text = std::getenv("W32_TICK_OFFSET");
    return text != nullptr ? static_cast<DWORD>(std::strtoull(text, nullptr, 10)) : 0u;
  }();
  return offset;
}

}  // namespace

extern "C" DWORD WINAPI GetTickCount(void) {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  const unsigned long long ms = static_cast<unsigned long long>(t.tv_sec) * 1000u + static_cast<unsigned long long>(t.tv_nsec / 1000000);
  return static_cast<DWORD>(ms) + Offset();
}
