// The printing folders and the registry key class they read through.
#include "driver/ui/PrintingDirs.h"
#include "UiTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const char16_t kMachineKey[] = u"Software\\NOX\\QMX_Printing";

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
    uitest::SetRegString(HKEY_LOCAL_MACHINE, kMachineKey, u"InstallDir", c.installDir);
    uitest::SetRegString(HKEY_LOCAL_MACHINE, kMachineKey, u"QMX_Printing_App", c.app);
    const CPrintingDirs dirs;
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kInstallDir)), c.dir1);
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kRunTimeDir)), c.dir2);
    EXPECT_EQ(std::u16string(dirs.GetDir(CPrintingDirs::kAppPath)), c.dir3);
    EXPECT_EQ(dirs.Succeeded(), *c.dir1 != 0);
}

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
    const char16_t separator = expected.back() == u'/' ? u'/' : u'\\';
    if (expected.back() != separator) expected.push_back(separator);
    expected += u"QMX_Printing";
    expected.push_back(separator);
    EXPECT_EQ(uitest::Narrow(working), uitest::Narrow(expected));
    std::string native = uitest::Narrow(working);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    struct stat st {};
    ASSERT_EQ(::stat(native.c_str(), &st), 0) << native;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder left open to others by an earlier run is closed again.
    ASSERT_EQ(::chmod(native.c_str(), 0777), 0);
    const CPrintingDirs again;
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::u16string user = dirs.GetDir(CPrintingDirs::kUserSessionDir);
    ASSERT_GE(user.size(), 14u);
    EXPECT_EQ(user.substr(user.size() - 14), u"\\QMX_Printing\\");

    EXPECT_EQ(std::u16string(dirs.GetDir(5)), u"");
    EXPECT_EQ(std::u16string(dirs.GetDir(-1)), u"");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(2)), u"");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(0)), u"HKEY_LOCAL_MACHINE\\Software\\NOX\\QMX_Printing");
    EXPECT_EQ(std::u16string(dirs.GetRegPath(1)), u"HKEY_CURRENT_USER\\Software\\NOX\\QMX_Printing");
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
        EXPECT_EQ(key.ReadString(u"Name", &text), c.reads) << label;
        if (c.reads) {
            EXPECT_EQ(text, u"value");
        }
        EXPECT_FALSE(key.ReadString(nullptr, &text));
        EXPECT_FALSE(key.ReadString(u"Missing", &text));
    }
}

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
