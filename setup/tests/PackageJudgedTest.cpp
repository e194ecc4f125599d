// The installer puts into the machine root only what root would load: each case runs the installer
// program, as root, on a machine root of its own.
//   - A package is judged as code that root loads before anything is copied: another user's own
//     package, root's package with its amd64 folder or its parent left open to every user, with one
//     file of hers, with her link at a library's name or at the PPD's name (to a file only root may
//     read) is refused with the judge's one line, exit code 1, nothing of it copied and nothing of
//     hers run; root's own package, and a developer's package that W32_TRUSTED_CODE names, install.
//   - A refused INF leaves the machine root as it was; a reinstall over a monitor's library that is
//     not the package's replaces it (her library never runs) or, when the monitor is registered on
//     another library, is refused; a monitor whose library does not start is removed all the same.
//   - The undo leaves nothing of its own: the PPD's cache, a driver another installation's printer
//     uses (left with a line), cut copies of a killed installation (removed by the next one).
//   - What killed runs leave: staged packages, cut copies and what they put aside, a killed set-up
//     command's work, each cleared by the next run or by the undo, and named where it stays.
//   - Copies are fresh and never set-uid; an INF that is a FIFO, a folder, missing or larger than
//     any INF is refused with a line naming it; a run without /install or /uninstall, or with a
//     value naming a system program, is a usage error and removes nothing.
// Needs root: the packages of user 65534 and root's use of them.
#include "ShellRun.h"
#include "platform/cutcopy/CutCopyName.h"
#include "tests/support/Child.h"
#include "tests/support/ClosedFolder.h"
#include "tests/support/MachineRoot.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kHer = 65534;

std::string Narrow(const char16_t* text) {
    std::string out;
    if (!text) {
        return out;
    }
    const std::u16string wide(text);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    }
    return out;
}


using setuptest::Quote;
using setuptest::ReadFile;
using setuptest::Ran;

Ran Shell(const std::string& command) { return setuptest::Shell(command, 60); }

// The judge's refusal line, up to its advice.
std::string Refusal(const std::string& what, const fs::path& name, const std::string& reason) {
    return "w32: " + what + " " + name.string() + " is refused: " + reason +
           ". Check it, then make it and every folder on its way root's and closed to other users' writes";
}

const char* const kDll = "libCorvaniMobileMon.so";

// The options of an installation under names of the case's own.
std::string Options(const std::string& stem, const std::string& dll = kDll,
                    const std::string& uiDll = "libCorvaniMobileMonUI.so") {
    return Quote("/port-name=" + stem + ":") + " " + Quote("/monitor-name=" + stem + "Mon") + " " +
           Quote("/monitor-dll=" + dll) + " " + Quote("/monitor-uidll=" + uiDll) + " " +
           Quote("/printer-name=" + stem + " Printer") + " /printer-driver-name=CorvaniMobile";
}

void Own(const fs::path& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (!fs::is_symlink(fs::symlink_status(path))) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

// A copy of the built package in `folder` (made), every file and folder of `uid`'s.
void CopyPackage(const fs::path& folder, uid_t uid) {
    const fs::path built = fs::path(DRIVER_PACKAGE_INF).parent_path();
    fs::create_directories(folder / "amd64");
    Own(folder, uid, 0755);
    Own(folder / "amd64", uid, 0755);
    fs::copy_file(DRIVER_PACKAGE_INF, folder / "CorvaniMobile.inf");
    Own(folder / "CorvaniMobile.inf", uid, 0644);
    for (const auto& entry : fs::directory_iterator(built / "amd64")) {
        const fs::path to = folder / "amd64" / entry.path().filename();
        fs::copy_file(entry.path(), to);
        Own(to, uid, entry.path().extension() == ".ppd" ? 0644 : 0755);
    }
}

// A machine root of the case's own, with a folder for the marks her library leaves when loaded.
class Machine {
public:
    Machine() {
        char name[4096];
        std::snprintf(name, sizeof name, "%s/machine.XXXXXX", fs::temp_directory_path().c_str());
        if (::mkdtemp(name)) {
            base_ = name;
        }
        root_ = base_ / "root";
        marks_ = base_ / "marks";
        fs::create_directories(marks_);
        ::chmod(marks_.c_str(), 01777);
    }
    ~Machine() { TestSupport::RemoveWithObjects(base_); }

    const fs::path& Root() const { return root_; }
    const fs::path& Marks() const { return marks_; }
    fs::path System() const { return root_ / "system"; }
    fs::path Drivers() const { return root_ / "spool" / "drivers" / "x64" / "3"; }

    // The environment of a command on this machine root: the test's own, with the given settings.
    std::string Env(const std::string& more = "") const {
        return "env W32_ROOT=" + Quote(root_.string()) + " SETUP_TEST_MARKS=" + Quote(marks_.string()) + " " + more +
               " ";
    }
    Ran Setup(const fs::path& inf, const std::string& verb, const std::string& options,
              const std::string& more = "") const {
        return Shell(Env(more) + Quote(DRIVER_SETUP_APP) + " " + Quote(inf.string()) + " " + verb + " " + options);
    }
    // What the spooler and the registry hold (TEST_CHILD state).
    std::string State() const {
        return Shell(Env() + Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch + " state").output;
    }
    bool Marked() const { return !fs::is_empty(marks_); }

private:
    fs::path base_, root_, marks_;
};

// The names in a folder with their kinds, owners and modes; "" for a folder that is not there.
std::string Listing(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat sb {};
        ::lstat(entry.path().c_str(), &sb);
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(sb.st_mode & 07777));
        std::string kind = S_ISLNK(sb.st_mode) ? "link" : S_ISREG(sb.st_mode) ? "file" : "other";
        lines.push_back(entry.path().filename().string() + " " + kind + " " + std::to_string(sb.st_uid) + " " + mode +
                        " " + std::to_string(S_ISREG(sb.st_mode) ? sb.st_size : 0));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& line : lines) {
        all += line + "\n";
    }
    return all;
}

template <class Info>
std::vector<const Info*> Records(const std::function<BOOL(LPBYTE, DWORD, LPDWORD, LPDWORD)>& call,
                                 std::vector<uint64_t>* storage) {
    DWORD needed = 0, count = 0;
    call(nullptr, 0, &needed, &count);
    storage->assign(needed / 8 + 1, 0);
    std::vector<const Info*> records;
    if (!call(reinterpret_cast<LPBYTE>(storage->data()), needed, &needed, &count)) {
        return records;
    }
    for (DWORD i = 0; i < count; ++i) {
        records.push_back(reinterpret_cast<const Info*>(storage->data()) + i);
    }
    return records;
}

}  // namespace

// What the machine root's spooler and registry hold, without loading any monitor: its monitors
// with their libraries, drivers with their files, printers, and the installer's record.
TEST_CHILD(state) {
    // The machine root's system folder is there, as after any first use.
    WCHAR system[4096];
    if (GetSystemDirectoryW(system, 4096) == 0) {
        return 1;
    }
    std::vector<uint64_t> storage;
    std::vector<std::string> lines;
    for (const auto* m : Records<MONITOR_INFO_2W>(
             [](LPBYTE b, DWORD c, LPDWORD n, LPDWORD r) { return EnumMonitorsW(nullptr, 2, b, c, n, r); }, &storage)) {
        lines.push_back("monitor " + Narrow(m->pName) + " " + Narrow(m->pDLLName));
    }
    for (const auto* d :
         Records<DRIVER_INFO_2W>([](LPBYTE b, DWORD c, LPDWORD n,
                                    LPDWORD r) { return EnumPrinterDriversW(nullptr, nullptr, 2, b, c, n, r); },
                                 &storage)) {
        lines.push_back("driver " + Narrow(d->pName) + " " + Narrow(d->pDataFile) + " " + Narrow(d->pConfigFile));
    }
    for (const auto* p :
         Records<PRINTER_INFO_2W>([](LPBYTE b, DWORD c, LPDWORD n,
                                     LPDWORD r) { return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, c, n, r); },
                                  &storage)) {
        lines.push_back("printer " + Narrow(p->pPrinterName) + " " + Narrow(p->pPortName) + " " +
                        Narrow(p->pDriverName));
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NOX\\DriverSetupApp\\Monitors", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        WCHAR name[256];
        for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) {
            lines.push_back("record " + Narrow(name));
        }
        RegCloseKey(key);
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

namespace {

class PackageJudged : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: packages of user 65534, and root's use of them";
        }
        if (!TestSupport::InPrivateFolder()) return;  // the case runs again where its folder is a tmpfs
        // Root's, closed to others: a developer's package folder that W32_TRUSTED_CODE names must
        // not lie in the sticky /tmp.
        base_ = TestSupport::MakeClosedFolder("w32packages");
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty()) {
            fs::remove_all(base_, ignored);
        }
    }

    // A package folder of root's, as the build makes it.
    fs::path RootsPackage(const std::string& name) {
        const fs::path folder = base_ / name;
        CopyPackage(folder, 0);
        return folder;
    }

    fs::path base_;
};

}  // namespace

TEST_F(PackageJudged, APackageRootWouldNotLoadIsRefusedBeforeAnythingIsCopied) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    // Her library: loading it leaves a mark.
    const fs::path hers = base_ / "hers";
    fs::create_directories(hers);
    Own(hers, kHer, 0755);
    fs::copy_file(HER_LIBRARY, hers / kDll);
    Own(hers / kDll, kHer, 0755);
    // A file that only root may read.
    const fs::path secret = base_ / "secret";
    std::ofstream(secret) << "root's own\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // A sticky folder of root's that every user writes to, as /tmp.
    const fs::path sticky = base_ / "sticky";
    fs::create_directories(sticky);
    Own(sticky, 0, 01777);
    // Her link to a folder of root's, at `at`.
    auto herLink = [](const fs::path& target, const fs::path& at) {
        fs::create_symlink(target, at);
        Own(at, kHer, 0777);
    };

    struct Case {
        const char* what;
        std::function<fs::path()> make;  // the INF
        std::function<std::string(const fs::path& inf)> line;
    } cases[] = {
        {"her own package",
         [&] {
             const fs::path folder = base_ / "her-package";
             CopyPackage(folder, kHer);
             fs::copy_file(HER_LIBRARY, folder / "amd64" / kDll, fs::copy_options::overwrite_existing);
             Own(folder / "amd64" / kDll, kHer, 0755);
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             return Refusal("the INF", inf, "the folder " + inf.parent_path().string() + " belongs to user 65534");
         }},
        {"amd64 open to every user",
         [&] {
             const fs::path folder = RootsPackage("open-amd64");
             Own(folder / "amd64", 0, 0777);
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             const fs::path amd64 = inf.parent_path() / "amd64";
             return Refusal("the PPD", amd64 / "CorvaniMobile.ppd",
                            "the folder " + amd64.string() + " is writable by other users (mode 0777)");
         }},
        {"its parent open to every user",
         [&] {
             const fs::path parent = base_ / "open-parent";
             fs::create_directories(parent);
             Own(parent, 0, 0777);
             CopyPackage(parent / "package", 0);
             return parent / "package" / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             return Refusal(
                 "the INF", inf,
                 "the folder " + inf.parent_path().parent_path().string() + " is writable by other users (mode 0777)");
         }},
        {"a file of hers in root's package",
         [&] {
             const fs::path folder = RootsPackage("one-of-hers");
             Own(folder / "amd64" / "libQMXDrvUI.so", kHer, 0755);
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             const fs::path file = inf.parent_path() / "amd64" / "libQMXDrvUI.so";
             return Refusal("the library", file, file.string() + " belongs to user 65534");
         }},
        {"her link to her library",
         [&] {
             const fs::path folder = RootsPackage("link-to-hers");
             fs::remove(folder / "amd64" / kDll);
             fs::create_symlink(hers / kDll, folder / "amd64" / kDll);
             Own(folder / "amd64" / kDll, kHer, 0777);
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             const fs::path file = inf.parent_path() / "amd64" / kDll;
             return Refusal("the library", file, file.string() + " is a symbolic link");
         }},
        {"her link in her folder on the way to root's package",
         [&] {
             herLink(RootsPackage("through-her-folder"), hers / "package");
             return hers / "package" / "CorvaniMobile.inf";
         },
         [&](const fs::path& inf) {
             return Refusal("the INF", inf, "the folder " + hers.string() + " belongs to user 65534");
         }},
        {"her link in a sticky folder on the way to root's package",
         [&] {
             herLink(RootsPackage("through-sticky"), sticky / "package");
             return sticky / "package" / "CorvaniMobile.inf";
         },
         [&](const fs::path& inf) {
             return Refusal("the INF", inf, "the link " + (sticky / "package").string() + " belongs to user 65534");
         }},
        {"her link at the amd64 folder to root's files with a root-only file at the PPD's name",
         [&] {
             const fs::path folder = RootsPackage("amd64-of-hers");
             const fs::path roots = RootsPackage("roots-files") / "amd64";
             fs::copy_file(secret, roots / "CorvaniMobile.ppd", fs::copy_options::overwrite_existing);
             fs::remove_all(folder / "amd64");
             herLink(roots, folder / "amd64");
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             return " is refused: the link " + (inf.parent_path() / "amd64").string() + " belongs to user 65534. ";
         }},
        {"her link to a root-only file at the PPD's name",
         [&] {
             const fs::path folder = RootsPackage("link-to-secret");
             fs::remove(folder / "amd64" / "CorvaniMobile.ppd");
             fs::create_symlink(secret, folder / "amd64" / "CorvaniMobile.ppd");
             Own(folder / "amd64" / "CorvaniMobile.ppd", kHer, 0777);
             return folder / "CorvaniMobile.inf";
         },
         [](const fs::path& inf) {
             const fs::path file = inf.parent_path() / "amd64" / "CorvaniMobile.ppd";
             return Refusal("the PPD", file, file.string() + " is a symbolic link");
         }},
    };
    for (const auto& c : cases) {
        Machine machine;
        const fs::path inf = c.make();
        const Ran run = machine.Setup(inf, "/install", Options("Refused"));
        EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.line(inf)), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("Nothing was installed"), std::string::npos) << c.what << "\n" << run.output;
        // Nothing copied, registered or run.
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine.System() / kDll))) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine.System() / "libCorvaniMobileMonUI.so"))) << c.what;
        EXPECT_EQ(Listing(machine.Drivers()), "") << c.what;
        EXPECT_EQ(Listing(machine.Root() / "inf"), "") << c.what;
        EXPECT_EQ(machine.State(), "") << c.what;
        EXPECT_FALSE(machine.Marked()) << c.what << ": her library was loaded";
        EXPECT_EQ(ReadFile(secret), "root's own\n");
        EXPECT_EQ(Listing(machine.Root() / "users" / "0" / "Temp"), "") << c.what;
    }

    // Root's own package, and a developer's package whose folder W32_TRUSTED_CODE names: installed,
    // every copy root's, fresh, 0755 for code and 0644 for the PPD.
    const fs::path developers = base_ / "developer";
    CopyPackage(developers, kHer);
    const char* trusted = std::getenv("W32_TRUSTED_CODE");
    struct Installed {
        const char* what;
        fs::path inf;
        std::string more;
    } installs[] = {
        {"root's own package", RootsPackage("roots") / "CorvaniMobile.inf", ""},
        {"root's package through root's link in a sticky folder",
         [&] {
             fs::create_symlink(RootsPackage("roots-linked"), sticky / "roots");
             return sticky / "roots" / "CorvaniMobile.inf";
         }(),
         ""},
        {"a developer's package with W32_TRUSTED_CODE", developers / "CorvaniMobile.inf",
         "W32_TRUSTED_CODE=" + Quote(developers.string() + (trusted ? std::string(":") + trusted : std::string()))},
    };
    for (const auto& c : installs) {
        Machine machine;
        const Ran run = machine.Setup(c.inf, "/install", Options("Installed"), c.more);
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.output;
        struct stat sb {};
        ASSERT_EQ(::lstat((machine.System() / kDll).c_str(), &sb), 0) << c.what;
        EXPECT_TRUE(S_ISREG(sb.st_mode)) << c.what;
        EXPECT_EQ(sb.st_uid, 0u) << c.what;
        EXPECT_EQ(sb.st_mode & 07777, 0755u) << c.what;
        EXPECT_EQ(ReadFile(machine.System() / kDll), ReadFile(c.inf.parent_path() / "amd64" / kDll)) << c.what;
        const std::string drivers = Listing(machine.Drivers());
        for (const auto& entry : fs::directory_iterator(c.inf.parent_path() / "amd64")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("libCorvaniMobileMon", 0) == 0) {
                continue;
            }
            const std::string mode = entry.path().extension() == ".ppd" ? "0644" : "0755";
            EXPECT_NE(drivers.find(name + " file 0 " + mode + " "), std::string::npos) << c.what << "\n" << drivers;
        }
        const std::string state = machine.State();
        EXPECT_NE(state.find("monitor InstalledMon libCorvaniMobileMon.so"), std::string::npos) << state;
        EXPECT_NE(state.find("printer Installed Printer Installed: CorvaniMobile"), std::string::npos) << state;
        EXPECT_EQ(state.find(c.inf.parent_path().string()), std::string::npos) << state;
        // The copies that the set-up command installed from are gone with it.
        EXPECT_EQ(Listing(machine.Root() / "users" / "0" / "Temp"), "") << c.what;
        const Ran removed = machine.Setup(c.inf, "/uninstall", Options("Installed"), c.more);
        EXPECT_EQ(removed.exitCode, 0) << c.what << "\n" << removed.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(machine.System() / kDll))) << c.what;
        EXPECT_EQ(machine.State(), "") << c.what;
    }
}

TEST_F(PackageJudged, ARefusedInfLeavesTheMachineRootAsItWas) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path folder = RootsPackage("bad-inf");
    std::string inf = ReadFile(folder / "CorvaniMobile.inf");
    const size_t files = inf.find("[CorvaniMobile.Files]\r\n");
    ASSERT_NE(files, std::string::npos);
    inf.insert(files + std::string("[CorvaniMobile.Files]\r\n").size(), "/etc/passwd\r\n");
    std::ofstream(folder / "CorvaniMobile.inf", std::ios::binary | std::ios::trunc) << inf;

    Machine machine;
    // The machine root as a first use leaves it.
    const std::string state = machine.State();
    const std::string system = Listing(machine.System());
    const Ran run = machine.Setup(folder / "CorvaniMobile.inf", "/install", Options("BadInf"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("\"/etc/passwd\" is not a plain file name"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find((folder / "CorvaniMobile.inf").string()), std::string::npos) << run.output;
    EXPECT_EQ(machine.State(), state);
    EXPECT_EQ(Listing(machine.System()), system);
    EXPECT_EQ(Listing(machine.Drivers()), "");
    EXPECT_EQ(Listing(machine.Root() / "inf"), "");
}

TEST_F(PackageJudged, AReinstallReplacesAForeignLibraryOrIsRefused) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("roots") / "CorvaniMobile.inf";
    const std::string package = ReadFile(inf.parent_path() / "amd64" / kDll);
    struct Case {
        const char* what;
        const char* registered;  // the library the monitor is registered on
        int exitCode;
        const char* line;
    } cases[] = {
        {"the monitor on the package's library, another file in its place", kDll, 0, "its library is replaced"},
        {"the monitor on another library", "libElsewhere.so", 1,
         "The monitor ForeignMon is registered with the library libElsewhere.so, not libCorvaniMobileMon.so"},
    };
    for (const auto& c : cases) {
        Machine machine;
        // An earlier installation left her library, root's copy of it, where the monitor's is.
        ASSERT_EQ(machine.State(), "");
        const Ran registered = Shell(machine.Env() + Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch +
                                     " register ForeignMon " + c.registered);
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
        for (const char* library : {kDll, "libElsewhere.so"}) {
            fs::copy_file(HER_LIBRARY, machine.System() / library, fs::copy_options::overwrite_existing);
            ASSERT_EQ(::chmod((machine.System() / library).c_str(), 0755), 0);
        }
        const std::string before = machine.State();
        const Ran run = machine.Setup(inf, "/install", Options("Foreign"));
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_FALSE(machine.Marked()) << c.what << ": her library was loaded";
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadFile(machine.System() / kDll), package) << c.what;
            const Ran removed = machine.Setup(inf, "/uninstall", Options("Foreign"));
            EXPECT_EQ(removed.exitCode, 0) << c.what << "\n" << removed.output;
            EXPECT_EQ(machine.State(), "") << c.what;
            EXPECT_FALSE(fs::exists(machine.System() / kDll)) << c.what;
        } else {
            EXPECT_EQ(machine.State(), before) << c.what;
            EXPECT_EQ(ReadFile(machine.System() / kDll), ReadFile(HER_LIBRARY)) << c.what;
            EXPECT_EQ(Listing(machine.Drivers()), "") << c.what;
        }
    }
}

// Registers a monitor on a library, as an earlier installation did (no record of the installer's).
TEST_CHILD(register) {
    std::u16string name = TestSupport::Wide(args.at(0)), dll = TestSupport::Wide(args.at(1));
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) ? 0 : 1;
}

TEST_F(PackageJudged, AMonitorWhoseLibraryDoesNotStartIsRemoved) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("roots") / "CorvaniMobile.inf";
    Machine machine;
    const Ran installed = machine.Setup(inf, "/install", Options("Broken"));
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    // The library no longer starts: its bytes are no library's.
    std::ofstream(machine.System() / kDll, std::ios::trunc) << "no library";
    const Ran removed = machine.Setup(inf, "/uninstall", Options("Broken"));
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(removed.output.find("Port removal successful"), std::string::npos) << removed.output;
    EXPECT_NE(removed.output.find("does not start"), std::string::npos) << removed.output;
    EXPECT_EQ(removed.output.find("Error "), std::string::npos) << removed.output;
    EXPECT_EQ(machine.State(), "");
    EXPECT_FALSE(fs::exists(machine.System() / kDll));
    EXPECT_EQ(Listing(machine.Drivers()), "");
}

TEST_F(PackageJudged, CopiesAreFreshAndNeverSetUid) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("set-uid") / "CorvaniMobile.inf";
    const fs::path amd64 = inf.parent_path() / "amd64";
    ASSERT_EQ(::chmod((amd64 / kDll).c_str(), 04755), 0);
    ASSERT_EQ(::chmod((amd64 / "libQMXDrvUI.so").c_str(), 06755), 0);
    ASSERT_EQ(::chmod((amd64 / "CorvaniMobile.ppd").c_str(), 02644), 0);
    Machine machine;
    ASSERT_EQ(machine.State(), "");
    // Whatever stood at a copy's name is replaced, never written through: here a link to a file
    // that must stay as it is, beside the machine root (which holds nothing but its own).
    const fs::path kept = machine.Root().parent_path() / "kept";
    std::ofstream(kept) << "kept";
    fs::create_symlink(kept, machine.System() / kDll);
    const Ran run = machine.Setup(inf, "/install", Options("SetUid"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadFile(kept), "kept");
    struct stat sb {};
    ASSERT_EQ(::lstat((machine.System() / kDll).c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat((machine.Drivers() / "libQMXDrvUI.so").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat((machine.Drivers() / "CorvaniMobile.ppd").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
    const Ran removed = machine.Setup(inf, "/uninstall", Options("SetUid"));
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
}

// The undo's remainder, each case on a machine root of its own: a printer step that fails after
// the driver was added leaves nothing of the driver (its PPD's cache included); the removal of a
// second installation on the same driver leaves the first installation's printer and the driver,
// with a line; the cut copies of a killed installation are removed by the next one, when they are
// regular files or links of root's whose process is gone.
TEST_F(PackageJudged, TheUndoLeavesNothingOfItsOwn) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("undo") / "CorvaniMobile.inf";
    // A process id that no process has: a child that has ended and been reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
    struct Case {
        const char* what;
        std::function<void(const Machine&)> run;
    } cases[] = {
        {"a printer step that fails after the driver was added",
         [&](const Machine& machine) {
             const Ran run =
                 machine.Setup(inf, "/install",
                               Quote("/port-name=Undo:") + " /monitor-name=UndoMon " + Quote("/monitor-dll=") + kDll +
                                   " /monitor-uidll=libCorvaniMobileMonUI.so /printer-name=a,b"
                                   " /printer-driver-name=CorvaniMobile");
             EXPECT_EQ(run.exitCode, 1) << run.output;
             EXPECT_NE(run.output.find("What this run had installed was undone.\n"), std::string::npos) << run.output;
             EXPECT_EQ(machine.State(), "");
             EXPECT_EQ(Listing(machine.Drivers()), "");
             EXPECT_FALSE(fs::exists(machine.System() / kDll));
         }},
        {"a second installation on the same driver removed",
         [&](const Machine& machine) {
             ASSERT_EQ(machine.Setup(inf, "/install", Options("First")).exitCode, 0);
             ASSERT_EQ(machine.Setup(inf, "/install", Options("Second")).exitCode, 0);
             const std::string drivers = Listing(machine.Drivers());
             const Ran second = machine.Setup(inf, "/uninstall", Options("Second"));
             EXPECT_EQ(second.exitCode, 0) << second.output;
             EXPECT_NE(second.output.find("The driver CorvaniMobile is left with its files: the printer First Printer "
                                          "still uses it."),
                       std::string::npos)
                 << second.output;
             const std::string state = machine.State();
             EXPECT_NE(state.find("printer First Printer First: CorvaniMobile"), std::string::npos) << state;
             EXPECT_EQ(state.find("Second"), std::string::npos) << state;
             EXPECT_NE(state.find("driver CorvaniMobile"), std::string::npos) << state;
             EXPECT_EQ(Listing(machine.Drivers()), drivers);
             const Ran first = machine.Setup(inf, "/uninstall", Options("First"));
             EXPECT_EQ(first.exitCode, 0) << first.output;
             EXPECT_EQ(first.output.find("is left"), std::string::npos) << first.output;
             EXPECT_EQ(machine.State(), "");
             EXPECT_EQ(Listing(machine.Drivers()), "");
         }},
        {"cut copies of a killed installation",
         [&](const Machine& machine) {
             fs::create_directories(machine.Drivers());
             const std::vector<fs::path> cut = {machine.System() / ("." + std::string(kDll) + ".new-" + dead + "-0"),
                                                machine.Drivers() / (".CorvaniMobile.ppd.new-" + dead + "-3")};
             for (const auto& path : cut) std::ofstream(path) << std::string(4096, 'x');
             // A link of root's, as a killed link step leaves it, goes too.
             const fs::path link = machine.Drivers() / (".linked.new-" + dead + "-0");
             fs::create_symlink(machine.Root().parent_path() / "kept", link);
             // What stays: a copy under way (its process runs), another user's file, a name of
             // another pattern.
             const fs::path running = machine.Drivers() / (".CorvaniMobile.ppd.new-" + live + "-0");
             const fs::path hers = machine.Drivers() / (".hers.new-" + dead + "-0");
             const fs::path other = machine.Drivers() / (".CorvaniMobile.ppd.new-" + dead);
             std::ofstream(running) << "under way";
             std::ofstream(hers) << "hers";
             Own(hers, kHer, 0644);
             std::ofstream(other) << "other";
             const Ran run = machine.Setup(inf, "/install", Options("Cut"));
             EXPECT_EQ(run.exitCode, 0) << run.output;
             for (const auto& path : cut) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
             EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
             for (const auto& path : {running, hers, other}) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
             for (const auto& path : {running, hers, other}) fs::remove(path);
             // A removal takes them too.
             for (const auto& path : cut) std::ofstream(path) << "cut";
             EXPECT_EQ(machine.Setup(inf, "/uninstall", Options("Cut")).exitCode, 0);
             for (const auto& path : cut) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
             EXPECT_EQ(Listing(machine.Drivers()), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        ASSERT_EQ(machine.State(), "");
        c.run(machine);
    }
}

TEST_F(PackageJudged, AnInfThatIsNoInfsFileAndAMissingActionAreRefused) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path folder = RootsPackage("odd-infs");
    const fs::path fifo = folder / "fifo.inf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path large = folder / "large.inf";
    {
        std::ofstream out(large, std::ios::binary);
        out << ReadFile(folder / "CorvaniMobile.inf");
        out << std::string((1 << 20) + 1, ';');
    }
    const fs::path missing = folder / "missing.inf";
    const fs::path inf = folder / "CorvaniMobile.inf";

    Machine machine;
    const std::string state = machine.State();
    const std::string system = Listing(machine.System());
    // A file of root's that no installation made, in the system folder.
    std::ofstream(machine.System() / "libOther.so") << "root's";
    struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        std::string line;
    } cases[] = {
        {"a FIFO installed", Quote(fifo.string()) + " /install " + Options("Odd"), 1,
         "the INF " + fifo.string() + " is not a regular file"},
        {"a FIFO removed", Quote(fifo.string()) + " /uninstall " + Options("Odd"), 1,
         "the INF " + fifo.string() + " is not a regular file"},
        {"a folder", Quote(folder.string()) + " /install " + Options("Odd"), 1,
         "the INF " + folder.string() + " is not a regular file (a folder)"},
        {"an INF larger than any", Quote(large.string()) + " /install " + Options("Odd"), 1,
         "the INF " + large.string() + " holds "},
        {"a missing INF", Quote(missing.string()) + " /install " + Options("Odd"), 1,
         "the INF " + missing.string() + " is not there"},
        {"no action", Quote(inf.string()) + " " + Options("Odd"), 64,
         "nothing to do: give /install, /uninstall or both"},
        {"a library named by a path",
         Quote(inf.string()) + " /install " + Options("Odd", "/tmp/x/" + std::string(kDll)), 64,
         "the value \"/tmp/x/libCorvaniMobileMon.so\" of /monitor-dll is not a plain file name"},
        {"a system program as the user-interface library",
         Quote(inf.string()) + " /uninstall " + Options("Odd", kDll, "net"), 64,
         "the value \"net\" of /monitor-uidll names a file of the system folder's own"},
        {"a file no installation made", Quote(inf.string()) + " /uninstall " + Options("Odd", kDll, "libOther.so"), 0,
         "Port removal successful"},
    };
    for (const auto& c : cases) {
        const Ran run = Shell(machine.Env() + Quote(DRIVER_SETUP_APP) + " " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(machine.State(), state) << c.what;
        EXPECT_TRUE(fs::exists(machine.System() / "net")) << c.what;
        EXPECT_EQ(ReadFile(machine.System() / "libOther.so"), "root's") << c.what;
        EXPECT_EQ(Listing(machine.Drivers()), "") << c.what;
        EXPECT_EQ(Listing(machine.Root() / "inf"), "") << c.what;
    }
    fs::remove(machine.System() / "libOther.so");
    EXPECT_EQ(Listing(machine.System()), system);
}

namespace {

// A process id that no process has: a child that has ended and been reaped.
pid_t GonePid() {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    return gone;
}

// This process's start time (clock ticks after boot), as /proc gives it.
std::string OwnStart() {
    const std::string stat = ReadFile("/proc/self/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    return field;
}

// Whether the process has ended: no process has its id, or it is a zombie not yet reaped.
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z' || stat[end + 2] == 'X';
}

// Root's temporary folder in the machine root, as GetTempPathW makes it.
fs::path MadeTemp(const Machine& machine) {
    const fs::path temp = machine.Root() / "users" / "0" / "Temp";
    fs::create_directories(temp);
    ::chmod(temp.parent_path().c_str(), 0700);
    ::chmod(temp.c_str(), 0700);
    return temp;
}

// The files of a folder with their inodes, to tell a file put back from a copy of it.
std::string Inodes(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat sb {};
        ::lstat(entry.path().c_str(), &sb);
        lines.push_back(entry.path().filename().string() + " " + std::to_string(sb.st_ino));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// The machine root's rundll32 replaced by one that is killed half-way (fixtures/killed_rundll32.cpp):
// a file of root's that the system folder's placing leaves alone (not 0755).
void PlaceKilledRundll32(const Machine& machine) {
    const fs::path rundll32 = machine.System() / "rundll32";
    fs::remove(rundll32);
    fs::copy_file(KILLED_RUNDLL32, rundll32);
    ASSERT_EQ(::chmod(rundll32.c_str(), 0700), 0);
}

}  // namespace

// What killed runs left, each kind beside the others on one machine root, is cleared by the next
// installation and by the next removal: a staged package goes when its maker no longer runs (its id
// gone, or another process's now), and only when it and what it holds are root's own files and
// folders; a killed link step's link goes; what a killed run put aside goes back to its free name,
// or goes with a line that names it when its name holds another, newer file.
TEST_F(PackageJudged, WhatKilledRunsLeftIsClearedByTheNextRun) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("leftovers") / "CorvaniMobile.inf";
    const std::string dead = std::to_string(GonePid()), live = std::to_string(::getpid()), start = OwnStart();
    ASSERT_FALSE(start.empty());
    const std::string reused = std::to_string(std::stoull(start) + 1);
    struct Leftover {
        const char* what;
        std::function<fs::path(const Machine&, const fs::path& temp)> make;  // the leftover
        // Whether the run removes it; the line the output holds ("" for none).
        bool goes;
        std::function<std::string(const Machine&, const fs::path& left)> line;
        std::function<void(const Machine&, const fs::path& left)> check;
    };
    // A staged package as an installer makes it: the INF and the files in "amd64".
    auto staged = [](const fs::path& folder) {
        fs::create_directories(folder / "amd64");
        std::ofstream(folder / "CorvaniMobile.inf") << "[Version]\n";
        std::ofstream(folder / "amd64" / "CorvaniMobile.ppd") << std::string(16384, 'p');
        return folder;
    };
    auto removedLine = [](const Machine&, const fs::path& left) {
        return "The package that a killed run staged in " + left.string() + " was removed.";
    };
    auto none = [](const Machine&, const fs::path&) { return std::string(); };
    auto nothing = [](const Machine&, const fs::path&) {};
    const Leftover leftovers[] = {
        {"a killed run's staged package",
         [&](const Machine&, const fs::path& temp) {
             return staged(temp / ("package." + dead + "-" + start + ".aB3dE6"));
         },
         true, removedLine, nothing},
        {"a staged package whose maker's id another process has now",
         [&](const Machine&, const fs::path& temp) {
             return staged(temp / ("package." + live + "-" + reused + ".xY9zQ1"));
         },
         true, removedLine, nothing},
        {"a running installer's staged package",
         [&](const Machine&, const fs::path& temp) {
             return staged(temp / ("package." + live + "-" + start + ".rUn001"));
         },
         false, none,
         [](const Machine&, const fs::path& left) {
             EXPECT_EQ(ReadFile(left / "amd64" / "CorvaniMobile.ppd"), std::string(16384, 'p'));
         }},
        {"a link at a killed run's staged name",
         [&](const Machine& machine, const fs::path& temp) {
             const fs::path link = temp / ("package." + dead + "-" + start + ".lInk01");
             fs::create_symlink(staged(machine.Root().parent_path() / "kept-package"), link);
             return link;
         },
         false, none,
         [](const Machine& machine, const fs::path&) {
             EXPECT_TRUE(fs::exists(machine.Root().parent_path() / "kept-package" / "amd64" / "CorvaniMobile.ppd"));
         }},
        {"her folder at a killed run's staged name",
         [&](const Machine&, const fs::path& temp) {
             const fs::path folder = staged(temp / ("package." + dead + "-" + start + ".hErS01"));
             Own(folder, kHer, 0755);
             return folder;
         },
         false, none, nothing},
        {"her file in a killed run's staged package",
         [&](const Machine&, const fs::path& temp) {
             const fs::path folder = staged(temp / ("package." + dead + "-" + start + ".hErS02"));
             Own(folder / "amd64" / "CorvaniMobile.ppd", kHer, 0644);
             return folder;
         },
         false, none,
         [](const Machine&, const fs::path& left) {
             EXPECT_EQ(ReadFile(left / "amd64" / "CorvaniMobile.ppd"), std::string(16384, 'p'));
         }},
        {"a killed link step's link in the system folder",
         [&](const Machine& machine, const fs::path&) {
             const fs::path link = machine.System() / (".net.new-" + dead + "-0");
             fs::create_symlink(fs::path(W32_BUILD_DIR) / "platform" / "net", link);
             return link;
         },
         true, none, nothing},
        {"what a killed run put aside, its name free",
         [&](const Machine& machine, const fs::path&) {
             fs::create_directories(machine.Drivers());
             const fs::path aside = machine.Drivers() / (".spare.ppd.old-" + dead + "-1");
             std::ofstream(aside) << "what it replaced";
             return aside;
         },
         true,
         [](const Machine& machine, const fs::path& left) {
             return (machine.Drivers() / "spare.ppd").string() + " was put back from " + left.string() +
                    ", where a killed run had put it aside.";
         },
         [](const Machine& machine, const fs::path&) {
             EXPECT_EQ(ReadFile(machine.Drivers() / "spare.ppd"), "what it replaced");
         }},
        {"what a killed run put aside, another file at its name",
         [&](const Machine& machine, const fs::path&) {
             fs::create_directories(machine.Drivers());
             const fs::path aside = machine.Drivers() / (".other.ppd.old-" + dead + "-2");
             std::ofstream(aside) << "what it replaced";
             std::ofstream(machine.Drivers() / "other.ppd") << "what it put there";
             return aside;
         },
         true,
         [](const Machine& machine, const fs::path& left) {
             return left.string() + " was removed: what stands at " + (machine.Drivers() / "other.ppd").string() +
                    " is newer than what a killed run had put aside there.";
         },
         [](const Machine& machine, const fs::path&) {
             EXPECT_EQ(ReadFile(machine.Drivers() / "other.ppd"), "what it put there");
         }},
    };
    for (const char* verb : {"/install", "/uninstall"}) {
        SCOPED_TRACE(verb);
        Machine machine;
        ASSERT_EQ(machine.State(), "");
        const fs::path temp = MadeTemp(machine);
        std::vector<fs::path> made;
        for (const auto& leftover : leftovers) made.push_back(leftover.make(machine, temp));
        const Ran run = machine.Setup(inf, verb, Options("Leftover"));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        for (size_t i = 0; i < made.size(); ++i) {
            const Leftover& leftover = leftovers[i];
            SCOPED_TRACE(leftover.what);
            EXPECT_EQ(fs::exists(fs::symlink_status(made[i])), !leftover.goes);
            const std::string line = leftover.line(machine, made[i]);
            if (!line.empty()) {
                EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
            }
            if (!leftover.goes) {
                EXPECT_EQ(run.output.find(made[i].string() + " was "), std::string::npos) << run.output;
            }
            leftover.check(machine, made[i]);
        }
        if (std::string(verb) == "/install") {
            EXPECT_EQ(machine.Setup(inf, "/uninstall", Options("Leftover")).exitCode, 0);
        }
        EXPECT_EQ(machine.State(), "");
    }
}

// A printer set-up command killed half-way (kill -9) leaves its copies, its cut copies and the INF
// store's copy; the installer that started it removes them, puts back what the command replaced,
// and says "undone" only when the machine root is as it was before the run; what it cannot take
// (files that are not root's) is named.
TEST_F(PackageJudged, AKilledSetUpCommandIsUndoneAndTheWordsSayWhatIsLeft) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("killed") / "CorvaniMobile.inf";
    // The driver's files: the package's, but for the monitor's libraries.
    int driverFiles = 0;
    for (const auto& entry : fs::directory_iterator(inf.parent_path() / "amd64")) {
        driverFiles += entry.path().filename().string().rfind("libCorvaniMobileMon", 0) == 0 ? 0 : 1;
    }
    ASSERT_GE(driverFiles, 3);
    struct Case {
        const char* what;
        bool earlier;  // an installation of the same driver is there before
        int killAt;    // the copy put into place that the kill comes before
        const char* also;
    } cases[] = {
        {"killed before its first copy is in place", false, 1, ""},
        {"killed with two copies in place", false, 3, ""},
        {"killed with every copy in place, the driver added, the INF store's copy half made", false, driverFiles + 1,
         ""},
        {"killed while it replaces an earlier installation's files", true, 3, ""},
        {"killed with two copies in place that are no longer root's", false, 3, "owners"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        ASSERT_EQ(machine.State(), "");
        PlaceKilledRundll32(machine);
        if (c.earlier) {
            ASSERT_EQ(machine.Setup(inf, "/install", Options("Earlier")).exitCode, 0);
        }
        const std::string state = machine.State(), drivers = Inodes(machine.Drivers()),
                          store = Inodes(machine.Root() / "inf"), system = Inodes(machine.System());

        const Ran run =
            machine.Setup(inf, "/install", Options("Killed"),
                          "SETUP_TEST_KILL_AT=" + std::to_string(c.killAt) + " SETUP_TEST_KILL_ALSO=" + Quote(c.also));
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("The printer set-up command ended with 137"), std::string::npos) << run.output;
        EXPECT_EQ(machine.State(), state);
        EXPECT_EQ(Inodes(machine.System()), system);
        EXPECT_EQ(Inodes(machine.Root() / "inf"), store);
        EXPECT_EQ(Listing(machine.Root() / "users" / "0" / "Temp"), "");
        if (std::string(c.also) != "owners") {
            EXPECT_EQ(Inodes(machine.Drivers()), drivers);
            EXPECT_NE(run.output.find("; what it did is undone."), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("What this run had installed was undone.\n"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find(" left"), std::string::npos) << run.output;
        } else {
            // What is left is what the line names: the command's two copies, now another user's.
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(machine.Drivers())) left.push_back(entry.path().string());
            std::sort(left.begin(), left.end());
            ASSERT_EQ(left.size(), 2u) << Listing(machine.Drivers());
            EXPECT_NE(run.output.find("; the files " + left[0] + " and " + left[1] +
                                      " are left: check them, then remove them."),
                      std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("what it did is undone"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("What this run had installed was undone, but for what the lines above name."),
                      std::string::npos)
                << run.output;
            for (const auto& path : left) fs::remove(path);
        }
        if (c.earlier) {
            EXPECT_EQ(machine.Setup(inf, "/uninstall", Options("Earlier")).exitCode, 0);
            EXPECT_EQ(machine.State(), "");
            EXPECT_EQ(Listing(machine.Drivers()), "");
        }
    }
}

// An installer killed (kill -9) while its set-up command installs from its staged package leaves
// that package in its temporary folder; the next installation removes it, and says so.
TEST_F(PackageJudged, AnInstallerKilledWhileItsPackageIsStagedLeavesItToTheNextRun) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path inf = RootsPackage("staged") / "CorvaniMobile.inf";
    Machine machine;
    ASSERT_EQ(machine.State(), "");
    PlaceKilledRundll32(machine);
    const Ran killed =
        machine.Setup(inf, "/install", Options("Staged"), "SETUP_TEST_KILL_AT=1 SETUP_TEST_KILL_ALSO=installer");
    EXPECT_NE(killed.exitCode, 0) << killed.output;
    EXPECT_EQ(killed.output.find("Printer installation"), std::string::npos) << killed.output;
    // The set-up command, which its kill left to another parent, ends too: the cut copy it left
    // names it.
    for (const auto& entry : fs::directory_iterator(machine.Drivers())) {
        cutcopy::Parsed cut;
        ASSERT_TRUE(cutcopy::Parse(entry.path().filename().string(), &cut)) << entry.path();
        for (int waited = 0; !Ended(cut.pid) && waited < 2000; ++waited) ::usleep(10000);
        ASSERT_TRUE(Ended(cut.pid));
    }
    std::vector<fs::path> staged;
    for (const auto& entry : fs::directory_iterator(machine.Root() / "users" / "0" / "Temp"))
        staged.push_back(entry.path());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(fs::exists(staged[0] / "CorvaniMobile.inf"));

    const Ran next = machine.Setup(inf, "/install", Options("Staged"));
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_NE(next.output.find("The package that a killed run staged in " + staged[0].string() + " was removed."),
              std::string::npos)
        << next.output;
    EXPECT_EQ(Listing(machine.Root() / "users" / "0" / "Temp"), "");
    const Ran removed = machine.Setup(inf, "/uninstall", Options("Staged"));
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(machine.State(), "");
    EXPECT_EQ(Listing(machine.Drivers()), "");
    EXPECT_EQ(Listing(machine.Root() / "inf"), "");
}
