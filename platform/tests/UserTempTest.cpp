// Each user's own temporary folder: what a thread acting as the user is given, and what the
// user's processes start with; never a folder that someone else owns or can enter.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestText.h"
#include "userenv.h"

namespace fs = std::filesystem;

namespace {

// The temporary folder a thread acting as the token's user is given; empty with the error.
std::string TempAs(HANDLE token, DWORD* error) {
    *error = 0;
    if (!ImpersonateLoggedOnUser(token)) return {};
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    *error = length ? 0 : GetLastError();
    RevertToSelf();
    return w32test::ToUtf8(std::u16string(buffer, length));
}

std::string EnvTempOf(HANDLE token) {
    LPVOID env = nullptr;
    if (!CreateEnvironmentBlock(&env, token, FALSE)) return {};
    std::string found;
    for (auto* entry = static_cast<const WCHAR*>(env); *entry; entry += std::u16string_view(entry).size() + 1) {
        const std::string text = w32test::ToUtf8(std::u16string(entry));
        if (text.rfind("TMPDIR=", 0) == 0) found = text.substr(7);
    }
    DestroyEnvironmentBlock(env);
    return found;
}

}  // namespace

TEST(UserTemp, EachUserHasAnOwnerOnlyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    HANDLE self = nullptr, nobody = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &self));
    if (!W32OpenUserToken(u"nobody", TOKEN_ALL_ACCESS, &nobody)) GTEST_SKIP() << "no account named nobody";

    DWORD error = 0;
    const std::string mine = TempAs(self, &error);
    ASSERT_FALSE(mine.empty()) << error;
    const std::string theirs = TempAs(nobody, &error);
    ASSERT_FALSE(theirs.empty()) << error;
    EXPECT_NE(mine, theirs);
    // Not the process's own temporary folder: that one is shared by whatever the process runs.
    const char* tmpdir = std::getenv("TMPDIR");
    EXPECT_NE(fs::path(mine), fs::path(tmpdir ? tmpdir : "/tmp") / "");
    for (const auto& [folder, token] : {std::pair{mine, self}, std::pair{theirs, nobody}}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        // The user's processes start with the same folder.
        EXPECT_EQ(fs::path(EnvTempOf(token)) / "", fs::path(folder)) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u);

    // A folder in that place that is not the user's own, or that others may enter, is refused.
    const std::string place = theirs.substr(0, theirs.size() - 1);
    struct Case {
        const char* what;
        void (*spoil)(const std::string&);
    } cases[] = {
        {"open to all", [](const std::string& p) { ::chmod(p.c_str(), 0777); }},
        {"someone else's", [](const std::string& p) { (void)!::chown(p.c_str(), 0, 0); }},
        {"a link", [](const std::string& p) {
             fs::remove_all(p);
             fs::create_symlink("/tmp", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(place);
        EXPECT_TRUE(TempAs(nobody, &error).empty());
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        fs::remove_all(place);
        // Once the spoiled folder is gone, a fresh one is made.
        EXPECT_EQ(TempAs(nobody, &error), theirs);
    }
    CloseHandle(self);
    CloseHandle(nobody);
}
