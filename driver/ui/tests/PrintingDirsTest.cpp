// The printing folders and the registry key class they read through.
#include "driver/ui/PrintingDirs.h"
#include "UiTestUtil.h"

#include <gtest/gtest.h>

#include "tests/support/TestUser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

const char16_t kMachineKey[] = u"Software\\NOX\\QMX_Printing";

// One row: the two registry values to set, and the install folder, runtime folder and program path
// expected from them. An empty expected text means that the folder or path is refused.
struct InstallCase {
    const char* name;
    const char16_t* installDir;  // null: no value
    const char16_t* app;         // null: no value
    const char16_t* dir1;
    const char16_t* dir2;
    const char16_t* dir3;
};

class PrintingDirsTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(PrintingDirsTest, FoldersFollowTheMachineKey) {
    const InstallCase& c = GetParam();
    // Both values are set in every row, since the rows share one key and a value left by an
    // earlier row would change the result. They must be in place before the object is made.
    uitest::SetRegString(HKEY_LOCAL_MACHINE, kMachineKey, u"InstallDir", c.installDir);
    uitest::SetRegString(HKEY_LOCAL_MACHINE, kMachineKey, u"QMX_Printing_App", c.app);
    const CPrintingDirs dirs;
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kInstallDir)), c.dir1);
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kRunTimeDir)), c.dir2);
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kAppPath)), c.dir3);
    // Success depends on the install folder alone. A refused program name, as in AppClimbsOut,
    // empties the third path but still counts as success.
    EXPECT_EQ(dirs.Succeeded(), *c.dir1 != 0);
}

// A missing program value gives the default QMXPrint.exe, while an empty one (AppEmpty) gives no
// path. An install folder that already ends in a slash of either kind gets no second one: C:\App/
// becomes C:\App/runtime\. The row's name becomes part of the test's name, so it must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    InstallDir, PrintingDirsTest,
    ::testing::Values(
        InstallCase{"Drive", u"C:\\App", nullptr, u"C:\\App\\", u"C:\\App\\runtime\\", u"C:\\App\\QMXPrint.exe"},
        InstallCase{"EndsInBackslash", u"C:\\App\\", nullptr, u"C:\\App\\", u"C:\\App\\runtime\\",
                    u"C:\\App\\QMXPrint.exe"},
        InstallCase{"EndsInSlash", u"C:\\App/", nullptr, u"C:\\App/", u"C:\\App/runtime\\", u"C:\\App/QMXPrint.exe"},
        InstallCase{"LinuxFolder", u"/opt/qmx", u"qmxprint", u"/opt/qmx\\", u"/opt/qmx\\runtime\\",
                    u"/opt/qmx\\qmxprint"},
        InstallCase{"Unc", u"\\\\server\\share", nullptr, u"\\\\server\\share\\", u"\\\\server\\share\\runtime\\",
                    u"\\\\server\\share\\QMXPrint.exe"},
        InstallCase{"Empty", u"", nullptr, u"", u"", u""},
        InstallCase{"Relative", u"App\\Sub", nullptr, u"", u"", u""},
        InstallCase{"DriveRelative", u"C:App", nullptr, u"", u"", u""},
        InstallCase{"Missing", nullptr, nullptr, u"", u"", u""},
        InstallCase{"MissingWithApp", nullptr, u"Other.exe", u"", u"", u""},
        InstallCase{"AppClimbsOut", u"C:\\App", u"..\\evil.exe", u"C:\\App\\", u"C:\\App\\runtime\\", u""},
        InstallCase{"AppInSubFolder", u"C:\\App", u"bin\\QMXPrint.exe", u"C:\\App\\", u"C:\\App\\runtime\\", u""},
        InstallCase{"AppAbsolute", u"C:\\App", u"D:\\x.exe", u"C:\\App\\", u"C:\\App\\runtime\\", u""},
        InstallCase{"AppDots", u"C:\\App", u"..", u"C:\\App\\", u"C:\\App\\runtime\\", u""},
        InstallCase{"AppEmpty", u"C:\\App", u"", u"C:\\App\\", u"C:\\App\\runtime\\", u""}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST(PrintingDirs, WorkingFolderIsTheOwnersAlone) {
    const CPrintingDirs dirs;
    const std::u16string working = dirs.GetDir(CPrintingDirs::kWorkingDir);
    // The temporary folder joined with its own separator: the job header carries this name to
    // the monitor and QMXPrint, which take it as it is spelt.
    WCHAR temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::u16string expected = temp;
    ASSERT_FALSE(expected.empty());
    // A temporary folder ending in a slash keeps slashes, so /tmp/ gives /tmp/QMX_Printing/. Any
    // other ending means a backslash, which is added if it is not there yet.
    const char16_t separator = expected.back() == u'/' ? u'/' : u'\\';
    if (expected.back() != separator) expected.push_back(separator);
    expected += u"QMX_Printing";
    expected.push_back(separator);
    EXPECT_EQ(uitest::Narrow(working), uitest::Narrow(expected));
    // stat takes a backslash as an ordinary character of a name, so the separators are turned into
    // slashes before the folder is looked up.
    std::string native = uitest::Narrow(working);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    struct stat st {};
    ASSERT_EQ(::stat(native.c_str(), &st), 0) << native;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder of the user's own that others could read is closed again.
    ASSERT_EQ(::chmod(native.c_str(), 0755), 0);
    // This object is not asked for a folder before the mode is read again, so making the object
    // must itself bring 0755 back to 0700.
    const CPrintingDirs again;
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kUserSessionDir)), u"");

    // An index out of range must give an empty text and not null, since building a std::u16string
    // from a null pointer is undefined.
    EXPECT_EQ(std::u16string(dirs.GetDir(5)), u"");
    EXPECT_EQ(std::u16string(dirs.GetDir(-1)), u"");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(2)), u"");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(0)), u"HKEY_LOCAL_MACHINE\\Software\\NOX\\QMX_Printing");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(1)), u"HKEY_CURRENT_USER\\Software\\NOX\\QMX_Printing");
}

// The user's folder is made in the user's documents folder only when every folder is asked for:
// the plug-ins, which ask for the others at every job, leave nothing in the home of the user they
// run as.
TEST(PrintingDirs, UsersFolderIsMadeOnlyWhenAskedFor) {
    const char* root = std::getenv("W32_ROOT");
    ASSERT_NE(root, nullptr);
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path documents = fs::path(root) / ("documents-" + std::to_string(::getpid()));
    ASSERT_EQ(::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1), 0);
    {
        const CPrintingDirs dirs;
        EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kUserSessionDir)), u"");
        // Even the documents folder itself must not appear, not just the QMX_Printing folder
        // inside it.
        EXPECT_FALSE(fs::exists(documents));
    }
    {
        // The false argument asks for the user's folder as well. The name is spelt with
        // backslashes, yet the folder on disk is the ordinary documents/QMX_Printing.
        const CPrintingDirs dirs(false);
        EXPECT_EQ(uitest::Narrow(dirs.GetDir(CPrintingDirs::kUserSessionDir)), documents.string() + "\\QMX_Printing\\");
        EXPECT_TRUE(fs::is_directory(documents / "QMX_Printing"));
    }
    ::unsetenv("XDG_DOCUMENTS_DIR");
    std::error_code ignored;
    fs::remove_all(documents, ignored);
}

// Whatever stands at the working folder's name is looked at as it is, never through a link: only a
// folder of the user's own that no one else can write is used; anything else is left exactly as
// it was, not used, and named on standard error.
TEST(PrintingDirs, WorkingFolderIsOpenedNeverFollowed) {
    // Handing folders and links to another owner takes root, so the test is skipped where the
    // second user could not be made.
    TestSupport::TestUser other("qwf");
    if (!other.Made()) GTEST_SKIP() << "needs root to make another user";
    WCHAR temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const fs::path working = fs::path(uitest::Narrow(temp)) / "QMX_Printing";
    // A folder of root's outside the temporary folder, which a link may point at.
    const char* tmp = std::getenv("TMPDIR");
    const fs::path target = fs::path(tmp && *tmp ? tmp : "/tmp") / ("printing-dirs-" + std::to_string(::getpid()));
    const uid_t me = ::geteuid();
    const uid_t them = other.Uid();

    struct Case {
        const char* name;
        std::function<void()> place;
        bool used;
        mode_t mode;          // the mode found afterwards at the name (links not followed)
        uid_t owner;          // its owner afterwards
        const char* because;  // in the refusal line
    };
    // The returned function runs later, inside the loop, so owner and mode are captured by value.
    // Only working, which lives as long as the test, is held by reference.
    auto folderOf = [&](uid_t owner, mode_t mode) {
        return [&working, owner, mode] {
            ASSERT_EQ(::mkdir(working.c_str(), 0700), 0);
            // A group of -1 leaves the group as it is. The mode is set afterwards with chmod,
            // because the mode given to mkdir is reduced by the umask.
            ASSERT_EQ(::chown(working.c_str(), owner, owner == 0 ? 0 : static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(working.c_str(), mode), 0);
        };
    };
    // The two own-folder rows show the line drawn: 0755 is tightened to 0700 and used, while 0777
    // is refused and stays 0777.
    const Case cases[] = {
        {"missing", [] {}, true, S_IFDIR | 0700, me, nullptr},
        {"own folder readable by others", folderOf(me, 0755), true, S_IFDIR | 0700, me, nullptr},
        {"own folder writable by others", folderOf(me, 0777), false, S_IFDIR | 0777, me, "writable by other users"},
        {"another user's folder", folderOf(them, 0755), false, S_IFDIR | 0755, them, "belongs to user"},
        {"another user's open folder", folderOf(them, 0777), false, S_IFDIR | 0777, them, "belongs to user"},
        {"another user's link to a folder of root's",
         [&] {
             ASSERT_EQ(::symlink(target.c_str(), working.c_str()), 0);
             // lchown changes the owner of the link itself, where chown would follow it and change
             // the target.
             ASSERT_EQ(::lchown(working.c_str(), them, static_cast<gid_t>(-1)), 0);
         },
         false, S_IFLNK | 0777, them, "is a symbolic link"},
        {"root's own link to a folder of root's", [&] { ASSERT_EQ(::symlink(target.c_str(), working.c_str()), 0); },
         false, S_IFLNK | 0777, me, "is a symbolic link"},
        {"a file", [&] { std::ofstream(working) << "x"; }, false, S_IFREG | 0644, me, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // remove_all on a link removes the link and not what it points at. Both places are rebuilt
        // for each row, so no row sees what the one before it left.
        fs::remove_all(working, ignored);
        fs::remove_all(target, ignored);
        ASSERT_TRUE(fs::create_directory(target));
        ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        // The fixed umask gives the plain file a known mode: 0666 without 022 is 0644, as its row
        // expects.
        const mode_t mask = ::umask(022);
        c.place();
        ::umask(mask);

        // The capture spans the construction alone, so the refusal must be reported while the
        // object is being made, not at the later GetDir.
        testing::internal::CaptureStderr();
        const CPrintingDirs dirs;
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string found = uitest::Narrow(dirs.GetDir(CPrintingDirs::kWorkingDir));
        if (c.used) {
            // Joining with an empty name adds a trailing separator, and path comparison takes it
            // into account, so the folder found must end in one too.
            EXPECT_EQ(fs::path(found), working / "") << said;
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(found, "");
            EXPECT_FALSE(dirs.Succeeded());
            // One newline means one line of refusal, even though several things could be said
            // about the folder.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_NE(said.find("the working folder " + working.string() + " is refused: "), std::string::npos) << said;
            EXPECT_NE(said.find(c.because), std::string::npos) << said;
        }
        struct stat st {};
        // lstat describes what stands at the name itself. stat would report a link's target, and
        // the link rows could not be told from a folder.
        ASSERT_EQ(::lstat(working.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_IFMT | 07777), c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
        // A link's target is never touched.
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(fs::is_empty(target));
    }
    std::error_code ignored;
    fs::remove_all(working, ignored);
    fs::remove_all(target, ignored);
}

TEST(PathRegKey, RootNameIsMatchedAsAPrefix) {
    uitest::SetRegString(HKEY_CURRENT_USER, u"Software\\NOX\\PathKeyTest", u"Name", u"value");
    struct Case {
        const char16_t* path;
        int access;
        int view;
        bool open;
        bool reads;
    };
    // HKEY_CURRENT_USERX opens the same key, because the root name is compared as a prefix and the
    // extra letter is passed over. A root with no subkey, an unknown root, no root, view 2, access
    // 3 and a null path stay closed. kWrite opens the key but cannot read from it.
    const Case cases[] = {
        {u"HKEY_CURRENT_USER\\Software\\NOX\\PathKeyTest", PathRegKey::kRead, 0, true, true},
        {u"HKEY_CURRENT_USERX\\Software\\NOX\\PathKeyTest", PathRegKey::kRead, 1, true, true},
        {u"HKEY_CURRENT_USER\\Software\\NOX\\PathKeyTest", PathRegKey::kAll, 1, true, true},
        {u"HKEY_CURRENT_USER\\Software\\NOX\\PathKeyTest", PathRegKey::kWrite, 1, true, false},
        {u"HKEY_CURRENT_USER", PathRegKey::kRead, 0, false, false},
        {u"HKEY_NOWHERE\\Software", PathRegKey::kRead, 0, false, false},
        {u"Software\\NOX\\PathKeyTest", PathRegKey::kRead, 0, false, false},
        {u"HKEY_CURRENT_USER\\Software\\NOX\\PathKeyTest", PathRegKey::kRead, 2, false, false},
        {u"HKEY_CURRENT_USER\\Software\\NOX\\PathKeyTest", 3, 0, false, false},
        {nullptr, PathRegKey::kRead, 0, false, false},
    };
    for (const Case& c : cases) {
        const PathRegKey key(c.path, c.access, c.view);
        const std::string label = c.path ? uitest::Narrow(c.path) : "(null)";
        EXPECT_EQ(key.IsOpen(), c.open) << label << " access " << c.access << " view " << c.view;
        std::u16string text;
        // Reading is tried on closed keys too, where it must fail and not crash.
        EXPECT_EQ(key.ReadString(u"Name", &text), c.reads) << label;
        if (c.reads) {
            EXPECT_EQ(text, u"value");
        }
        EXPECT_FALSE(key.ReadString(nullptr, &text));
        EXPECT_FALSE(key.ReadString(u"Missing", &text));
    }
}

// C:x names a place relative to the drive's current folder, so it is neither an absolute path nor
// a plain file name.
TEST(PrintingDirs, PathRules) {
    EXPECT_TRUE(IsAbsolutePath(u"C:\\x"));
    EXPECT_TRUE(IsAbsolutePath(u"c:/x"));
    EXPECT_TRUE(IsAbsolutePath(u"/x"));
    EXPECT_FALSE(IsAbsolutePath(u"C:x"));
    EXPECT_FALSE(IsAbsolutePath(u"x\\y"));
    EXPECT_FALSE(IsAbsolutePath(u""));
    EXPECT_TRUE(IsPlainFileName(u"QMXPrint.exe"));
    EXPECT_FALSE(IsPlainFileName(u"a/b"));
    EXPECT_FALSE(IsPlainFileName(u"C:x"));
    EXPECT_FALSE(IsPlainFileName(u"."));
    EXPECT_FALSE(IsPlainFileName(u""));
}

}  // namespace
