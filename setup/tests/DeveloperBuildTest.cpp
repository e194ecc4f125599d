// What root installs from a build stands on its own. A build (the installer, libw32.so with the
// driver core's module, the system programs, the spooler host and the driver package, copied with
// their layout) is installed as root in two places: a developer's build in his home folder (user
// 65534's tree, folders 0755, as a clone), with W32_TRUSTED_CODE naming its build folder as the
// README says; and root's own build in a sticky folder (a stand-in for /tmp), without the setting.
// The system folder then holds root's own copies, never links into the build; no file in it or in
// the driver's folder has a RUNPATH or RPATH that leads out of the machine root, and the driver
// records the system folder's module. Then the build's names are another user's: he changes his
// tree, or the build in the sticky folder goes and she makes its names again; both put programs
// that leave marks and stand-ins of system libraries where the build's programs and libraries lay.
// Root's later commands without the setting ("system/net start spooler", a print run, "net stop
// spooler") run and load nothing of theirs. Needs root.
#include "ShellRun.h"
#include "tests/support/Child.h"
#include "tests/support/ClosedFolder.h"
#include "tests/support/MachineRoot.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 65534;

using setuptest::Quote;
using setuptest::Ran;
using setuptest::ReadFile;

Ran Shell(const std::string& command) { return setuptest::Shell(command, 120); }

// The system libraries that the build's programs and modules need, as stand-ins would take their
// names.
constexpr const char* kSystemLibraries[] = {"libgcc_s.so.1", "libstdc++.so.6", "libsqlite3.so.0", "libw32.so"};

// Whether the file begins as an ELF file does.
bool IsElf(const fs::path& file) {
    constexpr char kMagic[] = {0x7f, 'E', 'L', 'F'};
    char magic[sizeof kMagic] = {};
    std::ifstream in(file, std::ios::binary);
    return in.read(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// The folders that a RUNPATH or RPATH of the ELF file names, "$ORIGIN" taken as the file's folder;
// nothing for another file. An ELF file that readelf does not read (for want of readelf, say)
// fails the test: an empty answer then would let any RUNPATH pass.
std::vector<fs::path> RunPaths(const fs::path& file) {
    std::vector<fs::path> folders;
    if (!IsElf(file)) return folders;
    const Ran read = Shell("readelf -d " + Quote(file.string()));
    EXPECT_EQ(read.exitCode, 0) << "readelf -d " << file << ": " << read.output;
    std::istringstream lines(read.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
        const size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string list = line.substr(open + 1, close - open - 1);
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(':', at);
            if (end == std::string::npos) end = list.size();
            std::string entry = list.substr(at, end - at);
            at = end + 1;
            for (const char* origin : {"${ORIGIN}", "$ORIGIN"}) {
                if (entry.rfind(origin, 0) == 0)
                    entry = file.parent_path().string() + entry.substr(std::strlen(origin));
            }
            folders.push_back(fs::path(entry).lexically_normal());
        }
    }
    return folders;
}

// The build's files that the system folder takes (libw32.so, the driver core's module, the system
// programs and the spooler host), where the build made them.
std::vector<fs::path> SystemFiles() {
    std::vector<fs::path> files = {W32_LIBRARY, W32PSUI_MODULE};
    const std::string programs = W32_SYSTEM_PROGRAMS;
    for (size_t at = 0; at <= programs.size();) {
        size_t end = programs.find(':', at);
        if (end == std::string::npos) end = programs.size();
        files.emplace_back(programs.substr(at, end - at));
        at = end + 1;
    }
    return files;
}

// Where the build's file lies in a copy of the build at `build`.
fs::path InBuild(const fs::path& build, const fs::path& file) { return build / file.lexically_relative(W32_BUILD_DIR); }

// The system folder's file of that name, in a copy of the build at `build`.
fs::path SystemFileIn(const fs::path& build, const std::string& name) {
    for (const fs::path& file : SystemFiles()) {
        if (file.filename() == name) return InBuild(build, file);
    }
    return {};
}

bool Inside(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    return p == f || p == f + "/" || p.rfind(f + "/", 0) == 0;
}

class InstalledBuild : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: a build of user 65534's, her names, and root's use of them";
        }
        if (!TestSupport::InPrivateFolder()) return;  // the case runs again where its folder is a tmpfs
        // Root's own folder, closed to others, as the home folders' parent.
        base_ = TestSupport::MakeClosedFolder("w32devbuild");
        ASSERT_FALSE(base_.empty());
        root_ = base_ / "machine";
        marks_ = base_ / "marks";
        ASSERT_EQ(::mkdir(marks_.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(marks_.c_str(), 01777), 0);
    }
    void TearDown() override {
        if (!root_.empty() && fs::exists(root_)) {
            Shell(RootsEnv() + Quote((root_ / "system" / "net").string()) + " stop spooler /yes");
            TestSupport::RemoveWithObjects(root_);
        }
        std::error_code ignored;
        if (!base_.empty()) {
            fs::remove_all(base_, ignored);
        }
    }

    // Root's environment for later commands: without the setting.
    std::string RootsEnv() const {
        return "env -u W32_TRUSTED_CODE W32_ROOT=" + Quote(root_.string()) +
               " SETUP_TEST_MARKS=" + Quote(marks_.string()) + " ";
    }

    static void Own(const fs::path& path, uid_t uid, mode_t mode) {
        ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
        if (!fs::is_symlink(fs::symlink_status(path))) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    }
    static void Folder(const fs::path& path, uid_t uid, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        Own(path, uid, mode);
    }
    static void Copy(const fs::path& from, const fs::path& to, uid_t uid, mode_t mode) {
        std::error_code error;
        ASSERT_TRUE(fs::copy_file(from, to, error)) << to << ": " << error.message();
        Own(to, uid, mode);
    }

    // The build's folders, the user's, with the layout of a build: its parents first.
    static std::vector<fs::path> Folders(const fs::path& build) {
        const fs::path package = build / "setup" / "package";
        std::vector<fs::path> folders = {build, build / "platform", build / "setup", package, package / "amd64"};
        for (const fs::path& file : SystemFiles()) {
            fs::path folder = build;
            for (const fs::path& part : InBuild(build, file).parent_path().lexically_relative(build)) {
                folder /= part;
                if (part != "." && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                    folders.push_back(folder);
                }
            }
        }
        return folders;
    }

    // The build's outputs, copied with their layout into `build` (made), all of the user's.
    static void LayBuild(const fs::path& build, uid_t uid) {
        for (const fs::path& folder : Folders(build)) {
            ASSERT_NO_FATAL_FAILURE(Folder(folder, uid, 0755));
        }
        const fs::path platform = build / "platform", package = build / "setup" / "package";
        // The installer beside libw32.so, where its own search finds it first.
        Copy(DRIVER_SETUP_APP, platform / "DriverSetupApp", uid, 0755);
        for (const fs::path& file : SystemFiles()) {
            Copy(file, InBuild(build, file), uid, 0755);
        }
        const fs::path built = fs::path(DRIVER_PACKAGE_INF).parent_path();
        Copy(DRIVER_PACKAGE_INF, package / "CorvaniMobile.inf", uid, 0644);
        for (const auto& entry : fs::directory_iterator(built / "amd64")) {
            Copy(entry.path(), package / "amd64" / entry.path().filename(), uid,
                 entry.path().extension() == ".ppd" ? 0644 : 0755);
        }
    }

    // What the other user makes of the build's names: the folders where missing, her programs that
    // leave a mark when they run, and her library (leaving a mark when loaded) under the names of
    // the system libraries in every folder of the build.
    void TakeNames(const fs::path& build, uid_t uid) {
        for (const fs::path& folder : Folders(build)) {
            if (!fs::exists(folder)) {
                ASSERT_NO_FATAL_FAILURE(Folder(folder, uid, 0755));
            }
            for (const char* library : kSystemLibraries) {
                fs::remove(folder / library);
                Copy(HER_LIBRARY, folder / library, uid, 0755);
            }
        }
        for (const fs::path& file : SystemFiles()) {
            if (file.filename() == "libw32.so") continue;
            const fs::path program = InBuild(build, file);
            fs::remove(program);
            std::ofstream(program) << "#!/bin/sh\ntouch " << (marks_ / program.filename()).string() << "\n";
            Own(program, uid, 0755);
        }
    }

    // What went wrong with the machine root's files: a link, or a RUNPATH or RPATH out of it.
    std::string LeadsOut() const {
        std::string faults;
        for (const fs::path& folder : {root_ / "system", root_ / "spool" / "drivers" / "x64" / "3"}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec)) {
                if (entry.is_symlink()) {
                    faults += entry.path().string() + " is a link to " + fs::read_symlink(entry.path()).string() + "\n";
                    continue;
                }
                for (const fs::path& searched : RunPaths(entry.path())) {
                    if (!Inside(searched, root_)) {
                        faults += entry.path().string() + " searches " + searched.string() + "\n";
                    }
                }
            }
        }
        return faults;
    }

    // The maps of the machine root's running spooler host.
    std::string SpoolerMaps() const {
        const std::string pid = ReadFile(root_ / "spool" / "w32spoold.pid");
        return pid.empty() ? std::string() : ReadFile("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/maps");
    }

    fs::path base_, root_, marks_;
};

}  // namespace

// A print run on the installed printer, as root's client: the driver's user-interface (the recorded
// core module and its plug-in) loaded for the printer's document settings, and a job queued for the
// running spooler, which takes it. Its own maps on standard output.
TEST_CHILD(print_run) {
    std::u16string printer = u"Dev Printer";
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.data(), &handle, nullptr)) return 1;
    const LONG size = DocumentPropertiesW(nullptr, handle, printer.data(), nullptr, nullptr, 0);
    std::u16string document = u"Run";
    DOC_INFO_1W info{document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    char data[] = "%!PS\nshowpage\n";
    DWORD written = 0;
    const bool queued = job != 0 && WritePrinter(handle, data, sizeof data - 1, &written) && EndDocPrinter(handle);
    // Taken by the spooler: out of the queue, or printing.
    for (int i = 0; queued && i < 100; ++i) {
        DWORD needed = 0;
        if (!GetJobW(handle, job, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INVALID_PARAMETER) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ClosePrinter(handle);
    std::printf("%s", ReadFile("/proc/self/maps").c_str());
    return size > 0 && queued ? 0 : 2;
}

TEST_F(InstalledBuild, RootsLaterCommandsRunAndLoadNothingOfTheBuildsNames) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    // A developer's build in his home folder, and root's build in a sticky folder.
    const fs::path home = base_ / "dev", sticky = base_ / "tmp";
    ASSERT_NO_FATAL_FAILURE(Folder(home, kOther, 0755));
    ASSERT_NO_FATAL_FAILURE(Folder(home / "qmx", kOther, 0755));
    ASSERT_NO_FATAL_FAILURE(Folder(sticky, 0, 01777));
    ASSERT_NO_FATAL_FAILURE(Folder(sticky / "qmx", 0, 0755));
    const struct {
        const char* what;
        fs::path build;
        uid_t owner;
        bool trusted;  // installed with W32_TRUSTED_CODE naming the build folder
        bool gone;     // the build goes before the other user takes its names
    } rows[] = {
        {"a developer's build, trusted", home / "qmx" / "build", kOther, true, false},
        {"root's build in a sticky folder", sticky / "qmx" / "build", 0, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(LayBuild(row.build, row.owner));
        const Ran installed =
            Shell(std::string(row.trusted ? "env " : "env -u W32_TRUSTED_CODE ") + "W32_ROOT=" + Quote(root_.string()) +
                  (row.trusted ? " W32_TRUSTED_CODE=" + Quote(row.build.string()) : std::string()) + " " +
                  Quote((row.build / "platform" / "DriverSetupApp").string()) + " " +
                  Quote((row.build / "setup" / "package" / "CorvaniMobile.inf").string()) +
                  " /install /port-name=DevPort: /monitor-name=DevMon /monitor-dll=libCorvaniMobileMon.so "
                  "/monitor-uidll=libCorvaniMobileMonUI.so '/printer-name=Dev Printer' "
                  "/printer-driver-name=CorvaniMobile");
        ASSERT_EQ(installed.exitCode, 0) << installed.output;

        // Root's own copies, fresh, none set-uid, none a link into the build; nothing there or in
        // the driver's folder searches for libraries out of the machine root.
        const fs::path system = root_ / "system";
        for (const char* name : {"rundll32", "net", "taskkill", "cmd", "w32spoold", "libw32.so", "libw32psui.so",
                                 "libCorvaniMobileMon.so"}) {
            struct stat sb {};
            ASSERT_EQ(::lstat((system / name).c_str(), &sb), 0) << name;
            EXPECT_TRUE(S_ISREG(sb.st_mode)) << name << " is no file of its own";
            EXPECT_EQ(sb.st_uid, 0u) << name;
            EXPECT_EQ(sb.st_mode & 07777, 0755u) << name;
            EXPECT_EQ(sb.st_nlink, 1u) << name;
        }
        EXPECT_EQ(ReadFile(system / "net"), ReadFile(SystemFileIn(row.build, "net")));
        EXPECT_EQ(LeadsOut(), "");
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
            if (fs::is_symlink(entry.symlink_status()) && entry.path().filename() != "objects") {
                const fs::path target = fs::read_symlink(entry.path());
                EXPECT_FALSE(Inside(target, row.build.parent_path().parent_path()))
                    << entry.path() << " links into the build: " << target;
            }
        }

        // The build's names are another user's now.
        if (row.gone) {
            fs::remove_all(row.build);
            ASSERT_NO_FATAL_FAILURE(TakeNames(row.build, kOther));
        } else {
            ASSERT_NO_FATAL_FAILURE(TakeNames(row.build, row.owner));
        }

        // Root, later, without the setting: the README's command, a print run, and the stop.
        const std::string env = RootsEnv();
        const std::string theirs = row.build.parent_path().string() + "/";
        const Ran started = Shell(env + Quote((system / "net").string()) + " start spooler");
        EXPECT_EQ(started.exitCode, 0) << started.output;
        const std::string maps = SpoolerMaps();
        EXPECT_FALSE(maps.empty());
        EXPECT_EQ(maps.find(theirs), std::string::npos) << maps;
        const Ran printed =
            Shell(env + Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch + " print_run");
        EXPECT_EQ(printed.exitCode, 0) << printed.output;
        EXPECT_EQ(printed.output.find(theirs), std::string::npos) << printed.output;
        EXPECT_EQ(SpoolerMaps().find(theirs), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(system / "net")));
        const Ran stopped = Shell(env + Quote((system / "net").string()) + " stop spooler /yes");
        EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
        EXPECT_TRUE(fs::is_empty(marks_)) << "their code ran";

        // The driver records the system folder's copy of the core's module, never the build's.
        const Ran state = Shell(env + Quote(TestSupport::SelfPath()) + " " + TestSupport::kChildSwitch + " state");
        EXPECT_NE(state.output.find("driver CorvaniMobile "), std::string::npos) << state.output;
        EXPECT_NE(state.output.find(" " + (system / "libw32psui.so").string()), std::string::npos) << state.output;
        EXPECT_EQ(state.output.find(theirs), std::string::npos) << state.output;

        TestSupport::RemoveWithObjects(root_);
        for (const auto& entry : fs::directory_iterator(marks_)) fs::remove_all(entry.path());
    }
}

namespace {

// The dynamic section of an ELF file as readelf -d shows it: the entries of its RUNPATH and RPATH
// as written ("$ORIGIN" kept), and the libraries it needs. A readelf that fails (on a file that is
// no ELF file, or for want of readelf) fails the test.
struct DynamicSection {
    std::vector<std::string> searched, needed;
};

DynamicSection ReadDynamic(const fs::path& file) {
    const Ran read = Shell("readelf -d " + Quote(file.string()));
    EXPECT_EQ(read.exitCode, 0) << "readelf -d " << file << ": " << read.output;
    DynamicSection section;
    std::istringstream lines(read.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string value = line.substr(open + 1, close - open - 1);
        if (line.find("(NEEDED)") != std::string::npos) section.needed.push_back(value);
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos) continue;
        for (size_t at = 0; at <= value.size();) {
            size_t end = value.find(':', at);
            if (end == std::string::npos) end = value.size();
            section.searched.push_back(value.substr(at, end - at));
            at = end + 1;
        }
    }
    return section;
}

}  // namespace

// What the system folder holds, root's copies (of a build in a sticky folder) or links into root's
// build in a folder closed to others, looks for libraries beside its own file alone: no RUNPATH
// but "$ORIGIN", and libw32.so there. So when the machine root is loosened by hand and holds her
// stand-in of a system library, the system programs that root runs there do not load it: they
// start, and refuse the machine root, and her library leaves no mark.
TEST_F(InstalledBuild, WhatTheSystemFolderHoldsLooksForLibrariesBesideItselfAlone) {
    if (!TestSupport::InPrivateFolder()) return TestSupport::RerunWithPrivateFolder();
    const fs::path sticky = base_ / "tmp", closed = base_ / "roots";
    ASSERT_NO_FATAL_FAILURE(Folder(sticky, 0, 01777));
    ASSERT_NO_FATAL_FAILURE(Folder(sticky / "qmx", 0, 0755));
    ASSERT_NO_FATAL_FAILURE(Folder(closed, 0, 0755));
    const struct {
        const char* what;
        fs::path build;
        bool linked;  // the system folder links into the build, else holds copies
    } rows[] = {
        {"root's build in a sticky folder", sticky / "qmx" / "build", false},
        {"root's build in a folder closed to others", closed / "build", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(LayBuild(row.build, 0));
        const std::string env = RootsEnv();
        const Ran installed = Shell(env + Quote((row.build / "platform" / "DriverSetupApp").string()) + " " +
                                    Quote((row.build / "setup" / "package" / "CorvaniMobile.inf").string()) +
                                    " /install /port-name=DevPort: /monitor-name=DevMon "
                                    "/monitor-dll=libCorvaniMobileMon.so /monitor-uidll=libCorvaniMobileMonUI.so "
                                    "'/printer-name=Dev Printer' /printer-driver-name=CorvaniMobile");
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
        const fs::path system = root_ / "system";
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(system / "net")), row.linked);
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(system)) {
            ++files;
            const DynamicSection section = ReadDynamic(entry.path());
            for (const std::string& searched : section.searched) {
                EXPECT_EQ(searched, "$ORIGIN") << entry.path();
            }
            if (std::find(section.needed.begin(), section.needed.end(), "libw32.so") != section.needed.end()) {
                EXPECT_TRUE(fs::is_regular_file(fs::canonical(entry.path()).parent_path() / "libw32.so"))
                    << entry.path() << " has no libw32.so beside it";
            }
        }
        EXPECT_GE(files, 8u);

        // The machine root loosened by hand, with her stand-in of the unwinder library in it, which
        // every program of the system needs and which stands in for it well enough to run.
        struct stat made {};
        ASSERT_EQ(::stat(root_.c_str(), &made), 0);
        const fs::path hers = root_ / "libgcc_s.so.1";
        ASSERT_NO_FATAL_FAILURE(Copy(HER_LIBRARY, hers, kOther, 0755));
        ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
        for (const std::string& command :
             {Quote((system / "net").string()) + " start spooler", Quote((system / "w32spoold").string())}) {
            const Ran ran = setuptest::Shell(env + command, 30);
            EXPECT_NE(ran.exitCode, 0) << command << ": " << ran.output;
            EXPECT_NE(ran.output.find(" is refused: "), std::string::npos) << command << ": " << ran.output;
            EXPECT_TRUE(fs::is_empty(marks_)) << command << " loaded her library";
        }
        fs::remove(hers);
        ASSERT_EQ(::chmod(root_.c_str(), made.st_mode & 07777), 0);

        Shell(env + Quote((system / "net").string()) + " stop spooler /yes");
        TestSupport::RemoveWithObjects(root_);
        for (const auto& entry : fs::directory_iterator(marks_)) fs::remove_all(entry.path());
    }
}
