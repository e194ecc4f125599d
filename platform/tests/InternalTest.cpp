#include "internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(Internal, Utf8RoundTripKeepsSurrogatePairs) {
    std::u16string text = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(w32::FromUtf8(w32::ToUtf8(text)), text);
    EXPECT_EQ(w32::ToUtf8(u"\u00e9"), "\xC3\xA9");
}

TEST(Internal, MalformedUtf8BecomesReplacement) {
    EXPECT_EQ(w32::FromUtf8("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(w32::FromUtf8("\xFF" "b"), u"\uFFFDb");
}

TEST(Internal, HandlesAreDistinctAndReleasedOnce) {
    struct Thing : w32::Object {};
    HANDLE a = w32::NewHandle(std::make_shared<Thing>());
    HANDLE b = w32::NewHandle(std::make_shared<Thing>());
    EXPECT_NE(a, b);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(w32::LookupHandleAs<Thing>(a));
    EXPECT_TRUE(w32::ReleaseHandle(a));
    EXPECT_FALSE(w32::ReleaseHandle(a));
    EXPECT_FALSE(w32::LookupHandle(a));
    EXPECT_TRUE(w32::ReleaseHandle(b));
}

TEST(Internal, ErrnoMapsToWin32Numbers) {
    EXPECT_EQ(w32::ErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(w32::ErrorFromErrno(EACCES), 5u);
    EXPECT_EQ(w32::ErrorFromErrno(EEXIST), 183u);
    EXPECT_EQ(w32::ErrorFromErrno(ENOSPC), 112u);
    EXPECT_EQ(w32::ErrorFromErrno(EBUSY), 32u);
}

TEST(Internal, MachineRootFollowsEnvironment) {
    const char* env = std::getenv("W32_ROOT");
    if (env) {
        EXPECT_EQ(w32::MachineRoot(), std::string(env));
    }
    EXPECT_FALSE(w32::ShmPrefix().empty());
}

// The shared-memory names of a machine root carry the naming hash of its path; scripts/run-test
// computes the same value to clean up after a crashed test, so the hash must never change.
TEST(Internal, ShmPrefixCarriesTheNamingHashOfTheRoot) {
    EXPECT_EQ(w32::NameHash(""), 1469598103934665603ull);
    EXPECT_EQ(w32::NameHash("/tmp/w32root.XXXXXX"), 0x01f4c806a99b688cull);
    char expected[32];
    std::snprintf(expected, sizeof expected, "w32-%016llx-",
                  static_cast<unsigned long long>(w32::NameHash(w32::MachineRoot())));
    EXPECT_EQ(w32::ShmPrefix(), expected);
}
