#include "DNSCompat.h"

#include <cstdlib>
#include <mutex>

#include <avahi-common/malloc.h>

namespace {

void* ZeroedAllocation(size_t size) { return std::calloc(1, size); }

// The C library's procedures, except that an allocation comes zeroed. Blocks stay the C
// library's, so those made before the change are freed and resized as before.
const AvahiAllocator kZeroingAllocator = {ZeroedAllocation, std::free, std::realloc, std::calloc};

}  // namespace

void PrepareCompatibilityLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
        avahi_set_allocator(&kZeroingAllocator);
    });
}
