#include "DNSCompat.h"

#include <cstdlib>
#include <mutex>

void QuietCompatibilityWarning() {
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}
