// The runtime folder Qt is given (XDG_RUNTIME_DIR): the session's when it is a real folder of the
// user's own closed to others, else one in the user's own temporary folder of the machine root,
// never Qt's own choice of "/tmp/runtime-<user>", a name in the shared folder.
#include "QTInitializator.h"

#include "win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* given = std::getenv("XDG_RUNTIME_DIR")) {
            _had = true;
            _given = given;
        }
        WCHAR own[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, own);
        ASSERT_GT(length, 0u);
        _expected = std::string(own, own + length) + "runtime";
        _existed = fs::exists(_expected);
        std::string pattern = (fs::temp_directory_path() / "runtime-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _scratch = pattern;
    }
    void TearDown() override
    {
        if (_had)
            ::setenv("XDG_RUNTIME_DIR", _given.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        if (!_existed)
            fs::remove_all(_expected, ignored);
        fs::remove_all(_scratch, ignored);
    }

    bool _had = false;
    std::string _given;
    std::string _expected;
    bool _existed = false;
    std::string _scratch;
};

TEST_F(RuntimeFolder, OnlyAFolderOfTheUsersOwnIsKept)
{
    const bool root = ::geteuid() == 0;
    const std::string good = _scratch + "/good";
    const struct {
        const char* name;
        std::function<std::string()> make; // the value of XDG_RUNTIME_DIR, or null for none
        bool kept;
    } cases[] = {
        { "not set", [] { return std::string(); }, false },
        { "empty", [] { return std::string("\x01"); }, false },
        { "a folder of the user's own",
            [&] {
                fs::create_directory(good);
                fs::permissions(good, fs::perms::owner_all);
                return good;
            },
            true },
        { "open to others",
            [&] {
                const std::string open = _scratch + "/open";
                fs::create_directory(open);
                fs::permissions(open, fs::perms::all);
                return open;
            },
            false },
        { "a link to a good folder",
            [&] {
                const std::string link = _scratch + "/link";
                fs::create_directory_symlink(good, link);
                return link;
            },
            false },
        { "relative", [] { return std::string("runtime"); }, false },
        { "missing", [&] { return _scratch + "/missing"; }, false },
        { "another user's",
            [&] {
                const std::string hers = _scratch + "/hers";
                fs::create_directory(hers);
                fs::permissions(hers, fs::perms::owner_all);
                if (root)
                    ::chown(hers.c_str(), 65534, 65534);
                return root ? hers : std::string();
            },
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = c.make();
        if (value.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", value == "\x01" ? "" : value.c_str(), 1);
        const std::string expected = c.kept ? value : _expected;
        EXPECT_EQ(ProvideRuntimeFolder(), expected);
        const char* now = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(std::string(now), expected);
        struct stat st { };
        ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A folder an older run left open is closed again, and kept.
    ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(::chmod(_expected.c_str(), 0755), 0);
    EXPECT_EQ(ProvideRuntimeFolder(), _expected);
    struct stat st { };
    ASSERT_EQ(::lstat(_expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
