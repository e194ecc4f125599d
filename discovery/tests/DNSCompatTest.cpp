#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <avahi-common/malloc.h>
#include <gtest/gtest.h>

#include "DNSCompat.h"

// Once discovery has readied it, every block the compatibility library allocates comes zeroed,
// also where the C library hands back a block that held other bytes: a reference's unset
// callbacks then read as none instead of what the block held before.
TEST(DNSCompatTest, TheCompatibilityLibraryAllocatesZeroedBlocks) {
    PrepareCompatibilityLibrary();
    for (size_t size : {16u, 200u, 320u, 4096u}) {
        void* junk = std::malloc(size);
        ASSERT_NE(junk, nullptr);
        std::memset(junk, 0xA5, size);
        std::free(junk);
        auto* block = static_cast<unsigned char*>(avahi_malloc(size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char c) { return c == 0; })) << size;
        avahi_free(block);
    }
}
