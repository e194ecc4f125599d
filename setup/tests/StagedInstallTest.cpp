// The installer hands the printer set-up command ("rundll32 printui.dll,PrintUIEntry /if") its own
// staged copy of the package it judged, never the package's names. A stand-in for the command
// records what it is handed and what those names hold while it runs, then changes the package at
// its names (the INF names no model, the PPD holds other bytes) before the real command runs: the
// command reads only the judged bytes, and they are what reaches the machine root.
#include "DriverSetupApp.h"
#include "RunCommand.h"
#include "ShellRun.h"
#include "app/frame/FrameArguments.h"
#include "platform/sysprogs/PrintUiEntry.h"
#include "tests/support/Child.h"
#include "win32.h"

#include <Poco/AutoPtr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using setuptest::Quote;
using setuptest::ReadFile;

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
}

// The words of a command line, split by the Windows rules as the command splits them.
std::vector<std::string> Words(const std::u16string& line) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> out;
    for (int i = 0; words && i < count; ++i) out.push_back(Narrow(words[i]));
    if (words) LocalFree(words);
    return out;
}

// The value that follows the option among the words; empty when there is none.
std::string ValueOf(const std::vector<std::string>& words, const std::string& option) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == option) return words[i + 1];
    return {};
}

// A copy of the built package in `folder` (made), the test's user's own.
void CopyPackage(const fs::path& folder) {
    const fs::path built = fs::path(DRIVER_PACKAGE_INF).parent_path();
    fs::create_directories(folder / "amd64");
    fs::copy_file(DRIVER_PACKAGE_INF, folder / "CorvaniMobile.inf");
    for (const auto& entry : fs::directory_iterator(built / "amd64"))
        fs::copy_file(entry.path(), folder / "amd64" / entry.path().filename());
}

// Runs the installer in this process with the arguments (after the program's name); its exit code.
int RunInstaller(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "DriverSetupApp");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Poco::AutoPtr<DriverSetupApp> app = new DriverSetupApp;
    app->InitApplication(FrameArguments(static_cast<int>(arguments.size()), argv.data()));
    return app->run();
}

}  // namespace

TEST(StagedInstall, TheSetUpCommandIsHandedTheStagedCopyNeverThePackagesNames) {
    const fs::path package = fs::temp_directory_path() / TestSupport::UniqueName("package");
    ASSERT_NO_THROW(CopyPackage(package));
    const fs::path inf = package / "CorvaniMobile.inf", ppd = package / "amd64" / "CorvaniMobile.ppd";
    const std::string judgedInf = ReadFile(inf), judgedPpd = ReadFile(ppd);
    ASSERT_FALSE(judgedPpd.empty());

    std::vector<std::string> handed;   // the set-up command's words
    std::string handedInf, handedPpd;  // what the names it was handed held while it ran
    const CommandRunner previous = SetCommandRunner([&](const std::u16string& application, const std::u16string& line) {
        const std::vector<std::string> words = Words(line);
        if (words.size() > 2 && words[2] == "/if") {
            handed = words;
            const fs::path given = ValueOf(words, "/f");
            handedInf = ReadFile(given);
            handedPpd = ReadFile(given.parent_path() / "amd64" / "CorvaniMobile.ppd");
            // The package changes at its names before the command reads anything.
            std::ofstream(inf, std::ios::binary | std::ios::trunc) << "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
            std::ofstream(ppd, std::ios::binary | std::ios::trunc) << "*PPD-Adobe: \"4.3\"\n*% changed at its name\n";
        }
        return RunProcess(application, line);
    });
    const std::vector<std::string> options = {"/port-name=StagedPort:",
                                              "/monitor-name=Staged Monitor",
                                              "/monitor-dll=libCorvaniMobileMon.so",
                                              "/monitor-uidll=libCorvaniMobileMonUI.so",
                                              "/printer-name=Staged Printer",
                                              "/printer-driver-name=CorvaniMobile"};
    std::vector<std::string> install = {inf.string(), "/install"};
    install.insert(install.end(), options.begin(), options.end());
    const int installed = RunInstaller(install);
    SetCommandRunner(previous);
    EXPECT_EQ(installed, 0);

    ASSERT_FALSE(handed.empty()) << "the set-up command was not run";
    const fs::path given = ValueOf(handed, "/f");
    EXPECT_EQ(given.string().rfind(package.string() + "/", 0), std::string::npos)
        << "the command was handed a name in the package: " << given;
    EXPECT_TRUE(handedInf == judgedInf) << "the INF handed holds other bytes than the one judged";
    EXPECT_TRUE(handedPpd == judgedPpd) << "the PPD beside the INF handed holds other bytes than the one judged";
    EXPECT_FALSE(fs::exists(fs::symlink_status(given.parent_path()))) << "the staged copy outlived the installation";
    const std::string drivers = sysprogs::DriverFolder();
    ASSERT_FALSE(drivers.empty());
    EXPECT_TRUE(ReadFile(fs::path(drivers) / "CorvaniMobile.ppd") == judgedPpd)
        << "the machine root holds another PPD than the one judged";

    // Removed again with the INF it was installed from.
    std::ofstream(inf, std::ios::binary | std::ios::trunc) << judgedInf;
    std::string removal = Quote(DRIVER_SETUP_APP) + " " + Quote(inf.string()) + " /uninstall";
    for (const std::string& option : options) removal += " " + Quote(option);
    const setuptest::Ran removed = setuptest::Shell(removal, 120);
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    fs::remove_all(package);
}
