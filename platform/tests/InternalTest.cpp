#include "internal.h"
#include "object_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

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

// The folder new object folders are made in: the setting when it names a real folder of the
// caller or root that nobody else may write, reached from "/" through no link that another user
// could have chosen (her link, or one in her folder, on the way or at the name itself), the
// shared-memory folder when there is no setting. A link of root's own in a folder that passes is
// followed, and the folder it leads to is the one taken.
TEST(ObjectFolderParent, TheSettingIsTakenOnlyWhenSound) {
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/parent.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    const char* before = std::getenv(w32::kern::kParentVariable);
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    const fs::path folder = scratch / "parent";

    const fs::path real = scratch / "real", sticky = scratch / "sticky";
    // A sound folder of root's (real/p), and a sticky folder holding a link to it, hers or root's.
    const auto linkInSticky = [&](uid_t owner) {
        return fs::create_directories(real / "p") && ::chmod(real.c_str(), 0700) == 0 &&
               ::chmod((real / "p").c_str(), 0700) == 0 && fs::create_directory(sticky) &&
               ::chmod(sticky.c_str(), 01777) == 0 && ::symlink(real.c_str(), (sticky / "l").c_str()) == 0 &&
               ::lchown((sticky / "l").c_str(), owner, owner) == 0;
    };
    constexpr uid_t kHer = 65534;
    const struct {
        const char* name;
        std::function<bool()> prepare;  // false: the case cannot be made here
        std::optional<std::string> setting;
        bool taken;
        std::string parent = "";  // the folder taken, when it is not the setting's name
    } cases[] = {
        {"owner only", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0700) == 0; }, folder,
         true},
        {"others may pass", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0711) == 0; }, folder,
         true},
        {"others may read", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0755) == 0; }, folder,
         true},
        {"the group may write", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0770) == 0; },
         folder, false},
        {"anybody may write", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0777) == 0; },
         folder, false},
        {"sticky, as the shared-memory folder",
         [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 01777) == 0; }, folder, false},
        {"root's link to a sound folder",
         [&] {
             fs::create_directory(real);
             fs::create_directory_symlink(real, folder);
             return ::chmod(real.c_str(), 0700) == 0;
         },
         folder, true, real},
        {"her link to a sound folder",
         [&] {
             fs::create_directory(real);
             fs::create_directory_symlink(real, folder);
             return ::chmod(real.c_str(), 0700) == 0 && ::lchown(folder.c_str(), kHer, kHer) == 0;
         },
         folder, false},
        {"her link on the way, in a sticky folder", [&] { return linkInSticky(kHer); }, sticky / "l" / "p", false},
        {"root's link on the way, in a sticky folder", [&] { return linkInSticky(0); }, sticky / "l" / "p", true,
         real / "p"},
        {"root's link on the way, in her folder",
         [&] {
             return fs::create_directories(real / "p") && ::chmod(real.c_str(), 0700) == 0 &&
                    ::chmod((real / "p").c_str(), 0700) == 0 && fs::create_directory(folder) &&
                    ::chmod(folder.c_str(), 0755) == 0 && ::symlink(real.c_str(), (folder / "l").c_str()) == 0 &&
                    ::chown(folder.c_str(), kHer, kHer) == 0;
         },
         folder / "l" / "p", false},
        {"a file",
         [&] {
             std::ofstream(folder) << "x";
             return fs::is_regular_file(folder);
         },
         folder, false},
        {"missing", [] { return true; }, folder, false},
        {"a relative path", [&] { return fs::create_directory(folder) && ::chmod(folder.c_str(), 0700) == 0; },
         folder.relative_path(), false},
        // Only root can give a folder away.
        {"another user's",
         [&] {
             return fs::create_directory(folder) && ::chmod(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), ::geteuid() + 1, gid_t(-1)) == 0;
         },
         folder, false},
        {"no setting", [] { return true; }, std::nullopt, true},
        {"an empty setting", [] { return true; }, std::string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove_all(real, ignored);
        fs::remove_all(sticky, ignored);
        if (!c.prepare()) {
            std::printf("skipped: %s (needs root)\n", c.name);
            continue;
        }
        if (c.setting)
            ::setenv(w32::kern::kParentVariable, c.setting->c_str(), 1);
        else
            ::unsetenv(w32::kern::kParentVariable);
        std::string parent;
        ::SetLastError(0);
        const bool taken = w32::kern::BaseParent(&parent);
        EXPECT_EQ(taken, c.taken);
        if (!taken) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        } else if (c.setting && !c.setting->empty()) {
            EXPECT_EQ(parent, c.parent.empty() ? *c.setting : c.parent);
        } else if (fs::is_directory("/dev/shm")) {
            EXPECT_EQ(parent, "/dev/shm");
        }
    }
    if (saved)
        ::setenv(w32::kern::kParentVariable, saved->c_str(), 1);
    else
        ::unsetenv(w32::kern::kParentVariable);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The machine root's object folder lies in the parent folder the process was given.
TEST(ObjectFolderParent, TheMachineRootsFolderIsMadeInIt) {
    ASSERT_GE(w32::kern::ObjectFolder(::geteuid(), ::getegid()), 0) << ::GetLastError();
    char buf[4096];
    const ssize_t n = ::readlink((w32::MachineRoot() + "/objects").c_str(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    const std::string base(buf, static_cast<size_t>(n));
    const char* set = std::getenv(w32::kern::kParentVariable);
    const std::string parent = set && *set ? set : "/dev/shm";
    EXPECT_EQ(base.rfind(parent + "/" + w32::ShmPrefix(), 0), 0u) << base;
}
