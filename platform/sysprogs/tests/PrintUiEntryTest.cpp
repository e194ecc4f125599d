// The printer set-up command's forms on a machine root of their own: a package installed (its
// files copied to the driver folder, driver and INF registered, the printer added), a bad package
// or port refused with nothing copied, printer and driver removed (the driver refused while a
// printer uses it), and the other system programs' answers.
#include "platform/sysprogs/PrintUiEntry.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Converts in two calls, the first with no buffer to learn the length. The byte count is passed
// explicitly, so no terminating null is counted or written. An empty input, or a conversion that
// fails, gives an empty string and skips the second call.
std::u16string W(const std::string& s) {
    std::u16string out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The package's INF. Its source folder amd64 and its two file names have to match what SetUp
// creates, and "Entry Model" is the model that Install asks for.
const std::string kInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n"
    "[Manufacturer]\r\nNOX=Models,NTamd64\r\n"
    "[Models.NTamd64]\r\n\"Entry Model\" = Entry.Install\r\n"
    "[Entry.Install]\r\nCopyFiles=Entry.Files\r\nDataFile=entry.ppd\r\n"
    "[Entry.Files]\r\nentry.ppd\r\nentry.UI\r\n"
    "[SourceDisksNames.amd64]\r\n1 = Disk,,,amd64\r\n";

std::vector<std::u16string> Args(std::initializer_list<std::string> list) {
    std::vector<std::u16string> out;
    for (const auto& a : list) out.push_back(W(a));
    return out;
}

// Tells whether the name can be opened. The name is copied because OpenPrinterW takes a writable
// string, and the handle is closed at once so that the probe holds nothing open on a printer that
// a test goes on to delete.
bool HasPrinter(const std::u16string& name) {
    std::u16string n = name;
    HANDLE h = nullptr;
    if (!OpenPrinterW(n.data(), &h, nullptr)) return false;
    ClosePrinter(h);
    return true;
}

// Looks for the name in the spooler's driver list. A list that cannot be read counts as not having
// the driver.
bool HasDriver(const std::u16string& name) {
    DWORD needed = 0, count = 0;
    // This call has no buffer and serves to learn the size needed; its result is ignored because
    // it fails whenever there is something to list.
    EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count);
    // Eight-byte elements keep the structures, which hold pointers, aligned. The size is rounded
    // up: 100 bytes needed give 13 elements, or 104 bytes, and 0 bytes still give one element, so
    // the buffer is never null.
    std::vector<uint64_t> storage(needed / 8 + 1);
    if (!EnumPrinterDriversW(nullptr, nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &count))
        return false;
    const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(storage.data());
    for (DWORD i = 0; i < count; ++i)
        if (name == info[i].pName) return true;
    return false;
}

// The names in a folder, sorted because a directory is read in no fixed order. The order is by
// byte, capitals first, which is why the expected lists have entry.UI before entry.ppd. A folder
// that does not exist gives an empty list instead of an exception, so the INF store can be checked
// before anything has made it.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a package folder of its own. The driver folder, the INF store and the spooler's
// printers and drivers belong to the machine root and are shared by the tests, some of which
// expect both folders empty; a test that installs something therefore has to remove it again.
class PrintUi : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs at the same time, and tests of one run, out
        // of each other's folders.
        m_package = fs::temp_directory_path() / ("printui-" + std::to_string(::getpid()) + "-" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_package / "amd64");
        // Written in binary so that the line ends reach the reader exactly as they stand in the
        // text.
        std::ofstream(m_package / "entry.inf", std::ios::binary) << kInf;
        fs::copy_file(SETUP_PACKAGE_PPD, m_package / "amd64" / "entry.ppd");
        std::ofstream(m_package / "amd64" / "entry.UI") << "module";
        m_drivers = sysprogs::DriverFolder();
        // A fatal failure here keeps the test body from running, so no test works with an empty
        // driver folder path.
        ASSERT_FALSE(m_drivers.empty());
        // W32_ROOT must be set in the environment, as a path cannot be built from a null pointer.
        m_store = fs::path(std::getenv("W32_ROOT")) / "inf";
    }
    void TearDown() override { fs::remove_all(m_package); }

    // Runs the install form for "Entry Model" and gives back its answer: 0 when installed, 1 when
    // refused.
    int Install(const std::string& inf, const std::string& port, const std::string& printer) {
        return sysprogs::PrintUIEntry(Args({"/if", "/f", inf, "/r", port, "/m", "Entry Model", "/b", printer}));
    }

    fs::path m_package;
    fs::path m_drivers;
    fs::path m_store;
};

}  // namespace

// Follows one driver through its whole life: installed with two printers, kept while they use it,
// then deleted with its files. The steps build on one another, so their order matters.
TEST_F(PrintUi, APackageIsInstalledAndRemovedAgain) {
    const std::string inf = (m_package / "entry.inf").string();
    EXPECT_EQ(Install(inf, "FILE:", "Entry Printer"), 0);
    EXPECT_TRUE(HasPrinter(u"Entry Printer"));
    EXPECT_TRUE(HasDriver(u"Entry Model"));
    EXPECT_EQ(Listing(m_drivers), (std::vector<std::string>{"entry.UI", "entry.ppd"}));
    // The number of copies is checked and not their names, so the test does not depend on how the
    // store names an INF.
    EXPECT_EQ(Listing(m_store).size(), 1u);

    // A second printer of the same model; installing a printer again on its own driver and port
    // keeps it (the files copied afresh), a printer name taken on another port is refused.
    EXPECT_EQ(Install(inf, "FILE:", "Entry Printer 2"), 0);
    EXPECT_EQ(Install(inf, "FILE:", "Entry Printer"), 0);
    EXPECT_EQ(Listing(m_drivers), (std::vector<std::string>{"entry.UI", "entry.ppd"}));
    // Added through the spooler and not the command, so that the name is already taken on NUL:
    // when the install on FILE: is tried.
    W32SpoolAddPrinter(u"Elsewhere Printer", u"NUL:", u"Entry Model");
    EXPECT_EQ(Install(inf, "FILE:", "Elsewhere Printer"), 1);
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dl", "/n", "Elsewhere Printer", "/q"})), 0);
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/o", "/n", "Entry Printer"})), 0);

    // Refused because both Entry printers still use the driver; the same command succeeds below
    // once they are gone.
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dd", "/m", "Entry Model", "/q"})), 1);
    EXPECT_TRUE(HasDriver(u"Entry Model"));
    // What the driver makes beside its PPD goes with it; other files stay.
    std::ofstream(m_drivers / "entry.PBJ") << "cache";
    // entry.PBJ shares its stem with the driver's entry.ppd and is expected to go with it.
    // other.PBJ does not, and has to survive.
    std::ofstream(m_drivers / "other.PBJ") << "cache";
    for (const char* printer : {"Entry Printer", "Entry Printer 2"})
        EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dl", "/n", printer, "/q"})), 0) << printer;
    // Deleting what is already gone is a refusal, not a quiet success; the driver is checked the
    // same way below.
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dl", "/n", "Entry Printer", "/q"})), 1);
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dd", "/m", "Entry Model", "/q"})), 0);
    EXPECT_FALSE(HasDriver(u"Entry Model"));
    EXPECT_EQ(Listing(m_drivers), std::vector<std::string>{"other.PBJ"});
    // Removed by hand because the command rightly left it, and other tests expect an empty driver
    // folder.
    fs::remove(m_drivers / "other.PBJ");
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dd", "/m", "Entry Model", "/q"})), 1);
    // The INF copy is the installer's to remove.
    for (const auto& name : Listing(m_store)) SetupUninstallOEMInfW(W(name).c_str(), SUOI_FORCEDELETE, nullptr);
}

// Each refusal has to leave no printer, no driver, no file and no INF copy. In the missing file
// case entry.ppd, listed first, is there, so a form that copied as it went would leave it behind.
// In the last case ..\entry.inf does exist, seen from amd64, so it is the name that is refused and
// not an absent file.
TEST_F(PrintUi, RefusedInstallationsCopyNothing) {
    const std::string inf = (m_package / "entry.inf").string();
    struct Case {
        const char* what;
        std::string inf;
        std::string port;
        std::string model;
        std::string infText;  // replaces the INF's text when not empty
    } cases[] = {
        {"unknown port", inf, "NoSuchPort:", "Entry Model", ""},
        {"unknown model", inf, "FILE:", "Other Model", ""},
        {"missing INF", (m_package / "none.inf").string(), "FILE:", "Entry Model", ""},
        {"file missing from the package", inf, "FILE:", "Entry Model",
         "[Manufacturer]\r\nNOX=Models\r\n[Models]\r\n\"Entry Model\"=I\r\n[I]\r\nCopyFiles=F\r\nDataFile=entry.ppd\r\n"
         "[F]\r\nentry.ppd\r\nmissing.dll\r\n[SourceDisksNames.amd64]\r\n1=D,,,amd64\r\n"},
        {"name leaving the package", inf, "FILE:", "Entry Model",
         "[Manufacturer]\r\nNOX=Models\r\n[Models]\r\n\"Entry Model\"=I\r\n[I]\r\nCopyFiles=F\r\nDataFile=entry.ppd\r\n"
         "[F]\r\nentry.ppd\r\n..\\entry.inf\r\n[SourceDisksNames.amd64]\r\n1=D,,,amd64\r\n"},
    };
    for (const auto& c : cases) {
        // The INF is overwritten in place and not restored, so the cases that need the original
        // text have to come before those with a text of their own.
        if (!c.infText.empty()) std::ofstream(m_package / "entry.inf", std::ios::binary) << c.infText;
        // Called directly because Install always asks for "Entry Model", while a case here names
        // another model.
        const int result = sysprogs::PrintUIEntry(
            Args({"/if", "/f", c.inf, "/r", c.port, "/m", c.model, "/b", "Refused Printer"}));
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_FALSE(HasPrinter(u"Refused Printer")) << c.what;
        EXPECT_FALSE(HasDriver(W(c.model))) << c.what;
        EXPECT_TRUE(Listing(m_drivers).empty()) << c.what;
        EXPECT_TRUE(Listing(m_store).empty()) << c.what;
    }
    // Forms the command does not offer are usage errors.
    for (const auto& args : {Args({}), Args({"/if", "/f"}), Args({"/dl", "/dd", "/n", "x"}), Args({"stray"}),
                             Args({"/dl"})})
        EXPECT_EQ(sysprogs::PrintUIEntry(args), 2);
}

// Every file the form copies is judged as code that root loads before any is copied, and the INF
// must be a regular file of an INF's size: a package file of another user's, a link at a file's
// name, an INF that is a FIFO (which must not hang the form) or larger than any INF install nothing.
TEST_F(PrintUi, WhatRootWouldNotLoadIsRefusedBeforeAnythingIsCopied) {
    // Changing a file's owner needs root, so without it the first case could not be set up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string inf = (m_package / "entry.inf").string();
    const fs::path ui = m_package / "amd64" / "entry.UI";
    const fs::path fifo = m_package / "fifo.inf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path large = m_package / "large.inf";
    // The semicolons alone are 1048577 bytes, one more than the 1048576 that are read at most.
    // They start a comment, so the INF is well formed and its size is what has to be refused.
    std::ofstream(large, std::ios::binary) << kInf << std::string((1 << 20) + 1, ';');
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string inf;
    } cases[] = {
        {"a file of another user's", [&] { ASSERT_EQ(::chown(ui.c_str(), 65534, 65534), 0); }, inf},
        {"a link at a file's name",
         [&] {
             // The old file goes first because a link cannot be made at a taken name. The link
             // points to a good file of the same package, so that being a link is all that is
             // wrong with it.
             fs::remove(ui);
             fs::create_symlink(m_package / "amd64" / "entry.ppd", ui);
         },
         inf},
        {"an INF that is a FIFO", [] {}, fifo.string()},
        {"an INF larger than any", [] {}, large.string()},
    };
    for (const auto& c : cases) {
        // Puts a good file back before each case. Without the removal the stream would write
        // through the link left by the case before, into entry.ppd, and a file given to another
        // user would keep that owner.
        fs::remove(ui);
        std::ofstream(ui) << "module";
        c.make();
        EXPECT_EQ(Install(c.inf, "FILE:", "Refused Printer"), 1) << c.what;
        EXPECT_FALSE(HasPrinter(u"Refused Printer")) << c.what;
        EXPECT_FALSE(HasDriver(u"Entry Model")) << c.what;
        EXPECT_TRUE(Listing(m_drivers).empty()) << c.what;
        EXPECT_TRUE(Listing(m_store).empty()) << c.what;
    }
}

// The installer hands the set-up command its own copies of what it judged: whatever stands at the
// package's names afterwards, the command installs the judged bytes, and the copies go with the
// staged package.
TEST_F(PrintUi, AStagedPackageInstallsTheBytesThatWereJudged) {
    // Stages the package, then changes the files it came from, then installs from the staged INF.
    // Had the command gone back to the package's own names, it would find an INF without a model
    // and a PPD with other bytes.
    const fs::path ppd = m_package / "amd64" / "entry.ppd";
    std::ifstream original(ppd, std::ios::binary);
    const std::string judged((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    fs::path staging;
    {
        // The block ends the staged package's life before the checks below, which expect its
        // folder to be gone by then.
        sysprogs::StagedPackage staged;
        std::string text, error;
        ASSERT_TRUE(sysprogs::ReadInf((m_package / "entry.inf").string(), true, &text, &error)) << error;
        std::vector<std::pair<std::string, int>> files;
        for (const char* file : {"entry.ppd", "entry.UI"}) {
            const int fd = sysprogs::OpenPackageFile((m_package / "amd64" / file).string(), u"the library", &error);
            ASSERT_GE(fd, 0) << file << ": " << GetLastError();
            files.emplace_back(file, fd);
        }
        // Make takes the open descriptors and not paths, so the copies come from the very files
        // that were judged. The test still owns the descriptors and closes them before it checks
        // the result, so that a failure leaves none open.
        const bool made = staged.Make((m_package / "entry.inf").string(), text, "amd64", files, &error);
        for (const auto& file : files) ::close(file.second);
        ASSERT_TRUE(made) << error;
        staging = fs::path(staged.Inf()).parent_path();
        WCHAR temp[4096];
        const DWORD length = GetTempPathW(4096, temp);
        ASSERT_GT(length, 0u);
        // Joining the temporary folder with the last part of the name gives the same path again,
        // which shows that the staging folder lies directly in it.
        EXPECT_EQ(fs::path(std::u16string(temp, length)) / staging.filename(), staging);
        // Exactly 0700: its owner has full access, group and others none.
        EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);

        // The package changes at its names: the INF names another model, the PPD holds other bytes.
        std::ofstream(m_package / "entry.inf", std::ios::binary | std::ios::trunc) << "[Manufacturer]\r\n";
        std::ofstream(ppd, std::ios::trunc) << "changed";
        // Runs inside the block because the staged INF and files exist only as long as the object
        // does.
        EXPECT_EQ(Install(staged.Inf(), "FILE:", "Staged Printer"), 0);
    }
    EXPECT_FALSE(fs::exists(staging));
    std::ifstream installed(m_drivers / "entry.ppd", std::ios::binary);
    // Compared with the bytes read before the package was changed, so "changed" in the driver
    // folder would fail here.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>()), judged);
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dl", "/n", "Staged Printer", "/q"})), 0);
    EXPECT_EQ(sysprogs::PrintUIEntry(Args({"/dd", "/m", "Entry Model", "/q"})), 0);
    for (const auto& name : Listing(m_store)) SetupUninstallOEMInfW(W(name).c_str(), SUOI_FORCEDELETE, nullptr);
}

// Runs the real programs through the shell, with no package to set up. The order matters: the
// first stop needs a spooler that is not running, the second start needs the one the first start
// left running, and the last stop ends it again. For net, 1 is a usage error and 2 a command that
// could not be carried out.
TEST(SystemPrograms, AnswerAsTheInstallerExpects) {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    ASSERT_GT(n, 0u);
    std::string system;
    // Takes each UTF-16 unit as one byte, which holds for a system folder with an ASCII path.
    for (UINT i = 0; i < n; ++i) system += static_cast<char>(buffer[i]);
    const fs::path errors = fs::temp_directory_path() / ("sysprogs-" + std::to_string(::getpid()) + ".err");
    struct Case {
        const char* command;
        int exitCode;
        const char* stderrPart;
    } cases[] = {
        {"net stop spooler /yes", 2, "not started"},
        {"net start spooler", 0, ""},
        {"net start spooler", 2, "already been started"},
        {"net stop spooler /yes", 0, ""},
        {"net pause spooler", 1, "only"},
        {"taskkill /f /im explorer.exe", 128, "no desktop shell"},
        {"cmd /c \"start explorer\"", 1, "no desktop shell"},
        {"rundll32 shell32.dll,Control_RunDLL", 1, "only \"printui.dll,PrintUIEntry\""},
        {"rundll32 printui.dll,PrintUIEntry /dl /n \"No Printer\" /q", 1, "no printer named \"No Printer\""},
    };
    for (const auto& c : cases) {
        // The shell splits the line, so the quotes inside a command keep "No Printer" one
        // argument. Redirecting with > empties the error file each time, so a case never sees the
        // output of the one before.
        const std::string line = system + "/" + c.command + " >/dev/null 2>" + errors.string();
        const int status = std::system(line.c_str());
        // The exit code means something only when the process ended by itself, so this has to be
        // checked first.
        ASSERT_TRUE(WIFEXITED(status)) << c.command;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
        std::ifstream in(errors);
        std::ostringstream text;
        text << in.rdbuf();
        // An empty expected part asks for silence: a start or stop that succeeds must write
        // nothing to standard error.
        if (*c.stderrPart) {
            EXPECT_NE(text.str().find(c.stderrPart), std::string::npos) << c.command << ": " << text.str();
        } else {
            EXPECT_EQ(text.str(), "") << c.command;
        }
    }
    fs::remove(errors);
}
