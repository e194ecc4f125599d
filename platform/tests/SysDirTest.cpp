// The system folder: where it is, its links to (or copies of) the system programs, the library
// search by bare name (beside the program, then the system folder, never the current folder), and
// the WOW64 calls of a 64-bit system.
#include "KernelTestUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using w32test::ToUtf8;
using w32test::Wide;

namespace {

std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    return n > 0 && n < 4096 ? ToUtf8(std::u16string(buffer, n)) : std::string();
}

}  // namespace

// The system folder holds the system programs, libw32.so and the driver core's module of the
// build: links into it when the build and every folder on its way are root's and closed to other
// users (a build of root's own, in no sticky folder), else this user's own copies (a build in a
// checkout of a developer's own, which run-test names in W32_TRUSTED_CODE), never links into such
// a build. A build in a sticky folder is the installer's tests' (setup/tests/DeveloperBuildTest.cpp).
TEST(SysDir, TheSystemFolderIsTheRootsWithLinksToTheSystemPrograms) {
    const char* root = std::getenv("W32_ROOT");
    ASSERT_NE(root, nullptr);
    const std::string folder = SystemFolder();
    EXPECT_EQ(fs::canonical(folder), fs::canonical(root) / "system");
    bool linked = false, copied = false;
    for (const char* file : {"rundll32", "net", "taskkill", "cmd", "w32spoold", "libw32.so", "libw32psui.so"}) {
        const fs::path path = fs::path(folder) / file;
        EXPECT_EQ(::access(path.c_str(), X_OK), 0) << file;
        struct stat sb {};
        ASSERT_EQ(::lstat(path.c_str(), &sb), 0) << file;
        if (S_ISLNK(sb.st_mode)) {
            linked = true;
            EXPECT_TRUE(fs::read_symlink(path).is_absolute()) << file;
            EXPECT_EQ(fs::canonical(path), fs::read_symlink(path)) << file << ": a link to a path without links";
        } else {
            copied = true;
            EXPECT_TRUE(S_ISREG(sb.st_mode)) << file;
            EXPECT_EQ(sb.st_uid, ::geteuid()) << file;
            EXPECT_EQ(sb.st_mode & 07777, 0755u) << file;
            EXPECT_EQ(sb.st_nlink, 1u) << file;
        }
    }
    EXPECT_FALSE(linked && copied) << "the build is linked and copied at once";
    // The buffer rule: the size with the terminator when it does not fit, the length when it does.
    const UINT length = static_cast<UINT>(Wide(folder).size());
    WCHAR small[4];
    EXPECT_EQ(GetSystemDirectoryW(small, 4), length + 1);
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), length + 1);
    std::u16string exact(length + 1, u'\0');
    EXPECT_EQ(GetSystemDirectoryW(exact.data(), length + 1), length);
}

TEST(SysDir, ABareLibraryNameIsFoundInTheSystemFolderButNeverInTheCurrentFolder) {
    const fs::path system = SystemFolder();
    const std::string inSystem = TestSupport::UniqueName("libsystemonly") + ".so";
    const std::string inCurrent = TestSupport::UniqueName("libcurrentonly") + ".so";
    fs::copy_file(W32_FIXTURE_MODULE, system / inSystem);
    const fs::path current = fs::temp_directory_path() / TestSupport::UniqueName("cwd");
    fs::create_directories(current);
    fs::copy_file(W32_FIXTURE_MODULE, current / inCurrent);
    const fs::path before = fs::current_path();
    fs::current_path(current);

    HMODULE found = LoadLibraryW(Wide(inSystem).c_str());
    EXPECT_NE(found, nullptr) << GetLastError();
    HMODULE notFound = LoadLibraryW(Wide(inCurrent).c_str());
    EXPECT_EQ(notFound, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    if (found) FreeLibrary(found);
    if (notFound) FreeLibrary(notFound);

    fs::current_path(before);
    fs::remove_all(current);
    fs::remove(system / inSystem);
}

TEST(SysDir, NoProcessRunsUnderWow64AndRedirectionIsNothingToSwitch) {
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    // As callers find it: by name in kernel32.
    using Query = BOOL(WINAPI*)(HANDLE, LPBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel, nullptr);
    auto query = reinterpret_cast<Query>(GetProcAddress(kernel, "IsWow64Process"));
    ASSERT_NE(query, nullptr);
    wow64 = TRUE;
    EXPECT_TRUE(query(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    PVOID old = reinterpret_cast<PVOID>(1);
    EXPECT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(old, nullptr);
    EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
}
