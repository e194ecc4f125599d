// The installer program: exit codes and outcome lines of the failures an installation meets (each
// undone, or refused before any change), of usage errors, of help, and of installing and removing
// in one run.
#include "ShellRun.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using SetupRun = setuptest::Ran;

// Runs the installer with the arguments, as typed in the shell (a run that hangs is ended: exit 124).
SetupRun RunSetup(const std::string& arguments) {
    return setuptest::Shell(setuptest::Quote(DRIVER_SETUP_APP) + " " + arguments, 120);
}

// The outcome lines of a run, in order.
std::vector<std::string> Outcomes(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(" installation ") != std::string::npos || line.find(" removal ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The options of an installation under names of its own.
std::string Options(const std::string& stem, const std::string& port = "", const std::string& driver = "CorvaniMobile",
                    const std::string& monitor = "") {
    return "'/port-name=" + (port.empty() ? stem + "Port:" : port) + "' '/monitor-name=" +
           (monitor.empty() ? stem + " Monitor" : monitor) +
           "' /monitor-dll=libCorvaniMobileMon.so /monitor-uidll=libCorvaniMobileMonUI.so '/printer-name=" + stem +
           " Printer' '/printer-driver-name=" + driver + "'";
}

const std::string kInf = std::string("'") + DRIVER_PACKAGE_INF + "'";

bool MonitorRegistered(const std::string& name) {
    DWORD needed = 0, count = 0;
    EnumMonitorsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<uint64_t> storage(needed / 8 + 1);
    if (!EnumMonitorsW(nullptr, 1, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &count)) return false;
    const auto* info = reinterpret_cast<const MONITOR_INFO_1W*>(storage.data());
    for (DWORD i = 0; i < count; ++i) {
        std::string n;
        for (const char16_t* c = info[i].pName; *c; ++c) n += static_cast<char>(*c);
        if (n == name) return true;
    }
    return false;
}

}  // namespace

TEST(DriverSetupApp, FailuresGiveTheirExitCodesAndLines) {
    // A monitor of the name already registered on another library.
    std::u16string other = u"Elsewhere Monitor", otherDll = u"libElsewhere.so";
    MONITOR_INFO_2W info{other.data(), nullptr, otherDll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    // A printer of the name already there on another driver.
    ASSERT_TRUE(W32SpoolAddPrinter(u"Taken Printer", u"FILE:", u"Another Driver"));

    struct Case {
        const char* what;
        std::string arguments;
        int exitCode;
        std::vector<std::string> outcomes;
        const char* detail;  // a part of the output; empty for none
    } cases[] = {
        {"monitor on another library",
         kInf + " /install " + Options("Elsewhere", "", "CorvaniMobile", "Elsewhere Monitor"),
         1,
         {"Port installation failed", "Printer installation failed"},
         "The monitor Elsewhere Monitor is registered with the library libElsewhere.so, not libCorvaniMobileMon.so"},
        {"port name the monitor refuses",
         kInf + " /install " + Options("Refused", std::string(200, 'x') + ":"),
         1,
         {"Port installation failed", "Printer installation failed"},
         "The monitor Refused Monitor refuses the port xxx"},
        {"INF without the model",
         kInf + " /install " + Options("NoModel", "", "No Such Model"),
         1,
         {"Port installation failed", "Printer installation failed"},
         "the INF has no model named \"No Such Model\""},
        {"printer on another driver",
         kInf + " /install " + Options("Taken"),
         1,
         {"Port installation failed", "Printer installation failed"},
         "exists with the driver Another Driver"},
        {"unknown port removed",
         kInf + " /uninstall " + Options("Unknown", "UnknownPort:"),
         0,
         {"Printer removal successful", "Port removal successful"},
         ""},
        {"missing option", kInf + " /install /port-name=P:", 64, {}, "Required option not specified"},
        {"unknown option", kInf + " /install /colour=red " + Options("Bogus"), 64, {}, "Unknown option"},
        {"no arguments", "", 64, {}, "A print driver installer utility."},
        {"help with others", kInf + " /install /help " + Options("Helped"), 0, {}, "A print driver installer utility."},
        {"install and uninstall together",
         kInf + " /install /uninstall " + Options("Both"),
         0,
         {"Port installation successful", "Printer installation successful", "Printer removal successful",
          "Port removal successful"},
         ""},
    };
    for (const auto& c : cases) {
        const SetupRun run = RunSetup(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.output;
        EXPECT_EQ(Outcomes(run.output), c.outcomes) << c.what << "\n" << run.output;
        if (*c.detail) {
            EXPECT_NE(run.output.find(c.detail), std::string::npos) << c.what << "\n" << run.output;
        }
        if (c.exitCode == 64 || std::string(c.what) == "help with others") {
            EXPECT_NE(run.output.find("/printer-driver-name=value"), std::string::npos) << c.what;
        }
    }
    // Help installs nothing; installing and removing in one run leaves nothing, and a failed
    // installation undoes what it did.
    EXPECT_FALSE(MonitorRegistered("Helped Monitor"));
    EXPECT_FALSE(MonitorRegistered("Both Monitor"));
    EXPECT_FALSE(MonitorRegistered("Refused Monitor"));
    EXPECT_FALSE(MonitorRegistered("NoModel Monitor"));
    EXPECT_FALSE(MonitorRegistered("Taken Monitor"));
    EXPECT_TRUE(MonitorRegistered("Elsewhere Monitor"));
}
