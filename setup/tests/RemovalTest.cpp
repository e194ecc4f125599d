// The printer and driver removal's escalation: the printer set-up command's removals scripted to
// work at once, after the spooler's restart, after the shell's restart or never, each restart at
// most once per removal, against the real spooler substitute. And once for real: a printer with a
// queued job stays, pending deletion, until net restarts the spooler. Another installation's printer
// keeps the driver; a killed set-up command's work is removed by the installer.
#include "CPrinterInstaller.h"
#include "RunCommand.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

enum class Goes { AtOnce, AfterSpoolerRestart, AfterShellRestart, Never };

std::u16string Word(const std::u16string& line, size_t index) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    std::u16string word = words && static_cast<int>(index) < count ? words[index] : u"";
    if (words) LocalFree(words);
    return word;
}

std::u16string PortOf(const std::u16string& printer) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return {};
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<uint64_t> storage(needed / 8 + 1);
    std::u16string port;
    if (GetPrinterW(h, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed))
        port = reinterpret_cast<PRINTER_INFO_2W*>(storage.data())->pPortName;
    ClosePrinter(h);
    return port;
}

bool Exists(const std::u16string& printer) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    ClosePrinter(h);
    return true;
}

// Runs the system's commands as the script says, on the real spooler: a printer's deletion
// works once its condition is met; the driver's deletion is the real one unless it is to stay.
class ScriptedSystem {
public:
    ScriptedSystem() {
        m_previous = SetCommandRunner([this](const std::u16string& application, const std::u16string& line) {
            return Run(application, line);
        });
    }
    ~ScriptedSystem() { SetCommandRunner(m_previous); }

    std::map<std::u16string, Goes> printers;
    bool driverStays = false;
    int spoolerStops = 0, spoolerStarts = 0, shellEnds = 0, shellStarts = 0;
    std::vector<std::u16string> commands;
    std::map<std::u16string, std::u16string> portAtDeletion;

private:
    int Run(const std::u16string& application, const std::u16string& line) {
        commands.push_back(line);
        EXPECT_EQ(application.substr(application.rfind(u'/') + 1), Word(line, 0));
        const std::u16string program = Word(line, 0);
        if (program == u"net") {
            (Word(line, 1) == u"stop" ? spoolerStops : spoolerStarts)++;
            return 0;
        }
        if (program == u"taskkill") return ++shellEnds, 0;
        if (program == u"cmd") return ++shellStarts, 0;
        EXPECT_EQ(program, u"rundll32");
        if (Word(line, 2) == u"/dl") {
            const std::u16string printer = Word(line, 4);
            if (!Exists(printer)) return 1;
            portAtDeletion[printer] = PortOf(printer);
            const Goes goes = printers.count(printer) ? printers[printer] : Goes::AtOnce;
            const bool now = goes == Goes::AtOnce || (goes == Goes::AfterSpoolerRestart && spoolerStarts > 0) ||
                             (goes == Goes::AfterShellRestart && shellStarts > 0);
            if (!now) return 1;
            std::u16string name = printer;
            HANDLE h = nullptr;
            if (!OpenPrinterW(name.data(), &h, nullptr)) return 1;
            const BOOL deleted = DeletePrinter(h);
            ClosePrinter(h);
            return deleted ? 0 : 1;
        }
        if (Word(line, 2) == u"/dd") {
            if (driverStays) return 1;
            std::u16string driver = Word(line, 4);
            return DeletePrinterDriverW(nullptr, nullptr, driver.data()) ? 0 : 1;
        }
        return 2;
    }

    CommandRunner m_previous;
};

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
}

}  // namespace

TEST(Removal, EscalatesOnlyAsFarAsNeededAndRestartsEachAtMostOnce) {
    struct Case {
        const char* what;
        Goes printer;
        bool driverStays;
        bool result;
        int spoolerRestarts;
        int shellRestarts;
    } cases[] = {
        {"goes at once", Goes::AtOnce, false, true, 0, 0},
        {"goes after the spooler restart", Goes::AfterSpoolerRestart, false, true, 1, 0},
        {"goes after the shell restart", Goes::AfterShellRestart, false, true, 1, 1},
        {"never goes", Goes::Never, false, false, 1, 1},
        {"the driver stays", Goes::AtOnce, true, false, 1, 1},
    };
    const std::u16string ppd = u"" SETUP_PACKAGE_PPD;
    int serial = 0;
    for (const auto& c : cases) {
        const std::u16string n = u"-" + std::u16string(1, static_cast<char16_t>(u'a' + serial++));
        const std::u16string driver = u"Escalation Driver" + n, printer = u"Escalated" + n;
        ASSERT_TRUE(W32SpoolAddDriver(driver.c_str(), ppd.c_str(), nullptr, nullptr)) << GetLastError();
        ASSERT_TRUE(W32SpoolAddPrinter(printer.c_str(), u"SomePort:", driver.c_str()));

        ScriptedSystem system;
        system.printers[printer] = c.printer;
        system.driverStays = c.driverStays;
        CPrinterInstaller installer("");
        EXPECT_EQ(installer.Uninstall(Utf8(printer), Utf8(driver)), c.result) << c.what;
        EXPECT_EQ(system.spoolerStops, c.spoolerRestarts) << c.what;
        EXPECT_EQ(system.spoolerStarts, c.spoolerRestarts) << c.what;
        EXPECT_EQ(system.shellEnds, c.shellRestarts) << c.what;
        EXPECT_EQ(system.shellStarts, c.shellRestarts) << c.what;
        // The printer is taken off its port before it is deleted.
        EXPECT_EQ(system.portAtDeletion[printer], u"FILE:") << c.what;
        EXPECT_EQ(Exists(printer), c.printer == Goes::Never) << c.what;
        const std::vector<std::string> errors = installer.Log().TakeErrors();
        if (c.result) {
            EXPECT_TRUE(errors.empty()) << c.what;
        } else {
            ASSERT_FALSE(errors.empty()) << c.what;
            EXPECT_NE(errors.back().find(c.driverStays ? "Could not delete driver" : "Could not delete printer"),
                      std::string::npos)
                << c.what;
        }
        // What a failed removal left is cleared for the next case.
        if (Exists(printer)) {
            std::u16string name = printer;
            HANDLE h = nullptr;
            OpenPrinterW(name.data(), &h, nullptr);
            DeletePrinter(h);
            ClosePrinter(h);
        }
        std::u16string d = driver;
        DeletePrinterDriverW(nullptr, nullptr, d.data());
    }
}

// Another installation's printer on the same driver is not this removal's: it stays on its port,
// and so does the driver with its files, with a line that says so.
TEST(Removal, ADriverAnotherInstallationsPrinterUsesIsLeftWithALine) {
    const std::u16string ppd = u"" SETUP_PACKAGE_PPD;
    ASSERT_TRUE(W32SpoolAddDriver(u"Shared Driver", ppd.c_str(), nullptr, nullptr)) << GetLastError();
    ASSERT_TRUE(W32SpoolAddPrinter(u"First Printer", u"FirstPort:", u"Shared Driver"));
    ASSERT_TRUE(W32SpoolAddPrinter(u"Second Printer", u"SecondPort:", u"Shared Driver"));
    {
        ScriptedSystem system;
        CPrinterInstaller installer("");
        EXPECT_TRUE(installer.Uninstall("Second Printer", "Shared Driver"));
        EXPECT_FALSE(Exists(u"Second Printer"));
        EXPECT_TRUE(Exists(u"First Printer"));
        EXPECT_EQ(PortOf(u"First Printer"), u"FirstPort:");
        EXPECT_TRUE(installer.IsDriverInstalled(u"Shared Driver"));
        EXPECT_TRUE(installer.Log().TakeErrors().empty());
        EXPECT_EQ(installer.Log().TakeNotes(),
                  std::vector<std::string>{
                      "The driver Shared Driver is left with its files: the printer First Printer still uses it."});
        for (const auto& line : system.commands) EXPECT_NE(Word(line, 2), u"/dd") << Utf8(line);

        // The last installation's removal takes the driver.
        EXPECT_TRUE(installer.Uninstall("First Printer", "Shared Driver"));
        EXPECT_FALSE(Exists(u"First Printer"));
        EXPECT_FALSE(installer.IsDriverInstalled(u"Shared Driver"));
        EXPECT_TRUE(installer.Log().TakeNotes().empty());
    }
}

// A printer set-up command that ended on its own undid what it did; one that was killed did not,
// and what it left is removed by the installer: the outcome says "undone" only when it is so.
TEST(Removal, AKilledSetUpCommandIsUndoneOrWhatIsLeftIsNamed) {
    const std::u16string ppd = u"" SETUP_PACKAGE_PPD;
    struct Case {
        const char* what;
        int exitCode;        // the set-up command's
        bool leavesItsWork;  // false: it undid what it did
        bool driverStays;    // its deletion fails
        const char* line;
    } cases[] = {
        {"ended on its own", 1, false, false, "what it did is undone."},
        {"killed", 137, true, false, "what it did is undone."},
        {"killed, the driver cannot be deleted", 137, true, true,
         "the driver Killed Driver is left (remove them with /uninstall)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSystem system;
        system.driverStays = c.driverStays;
        std::vector<std::u16string> installs;
        // The set-up command registers the driver and adds the printer, then ends as the case says.
        CommandRunner scripted = SetCommandRunner(nullptr);
        SetCommandRunner([&](const std::u16string& application, const std::u16string& line) {
            if (Word(line, 2) != u"/if") return scripted(application, line);
            installs.push_back(line);
            if (c.leavesItsWork) {
                W32SpoolAddDriver(u"Killed Driver", ppd.c_str(), nullptr, nullptr);
                W32SpoolAddPrinter(u"Killed Printer", u"KilledPort:", u"Killed Driver");
            }
            return c.exitCode;
        });
        CPrinterInstaller installer("/pkg/x.inf");
        EXPECT_FALSE(installer.Install("Killed Printer", "Killed Driver", "KilledPort:"));
        SetCommandRunner(scripted);
        EXPECT_EQ(installs.size(), 1u);
        const std::vector<std::string> errors = installer.Log().TakeErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find(c.line), std::string::npos) << errors.back();
        EXPECT_EQ(installer.LeftSomething(), c.driverStays);
        EXPECT_FALSE(Exists(u"Killed Printer"));
        EXPECT_EQ(installer.IsDriverInstalled(u"Killed Driver"), c.driverStays);
        std::u16string driver = u"Killed Driver";
        DeletePrinterDriverW(nullptr, nullptr, driver.data());
    }
}

TEST(Removal, NothingToRemoveRunsNoCommand) {
    ScriptedSystem system;
    CPrinterInstaller installer("");
    EXPECT_TRUE(installer.Uninstall("Never Installed", "Never Installed Driver"));
    EXPECT_TRUE(system.commands.empty());
}

TEST(Removal, AValueHoldingAQuoteIsRefusedAndReported) {
    ScriptedSystem system;
    CPrinterInstaller installer("/tmp/pkg/x.inf");
    EXPECT_FALSE(installer.Install("Quote \"Printer\"", "Driver", "FILE:"));
    EXPECT_TRUE(system.commands.empty());
    const auto errors = installer.Log().TakeErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("double quote"), std::string::npos);
}

TEST(Removal, APrinterWithAQueuedJobStaysPendingUntilNetRestartsTheSpooler) {
    std::vector<std::u16string> commands;
    CommandRunner previous = SetCommandRunner([&](const std::u16string& application, const std::u16string& line) {
        commands.push_back(line);
        return RunProcess(application, line);
    });
    ASSERT_EQ(RunCommand(u"net start spooler"), 0);
    const std::u16string ppd = u"" SETUP_PACKAGE_PPD;
    ASSERT_TRUE(W32SpoolAddDriver(u"Queue Driver", ppd.c_str(), nullptr, nullptr));
    // No monitor serves the port: the job stays in the queue.
    ASSERT_TRUE(W32SpoolAddPrinter(u"Queued Printer", u"NobodysPort:", u"Queue Driver"));
    ASSERT_NE(W32SpoolAddJob(u"Queued Printer", u"waiting", nullptr), 0u);
    commands.clear();

    CPrinterInstaller installer("");
    EXPECT_TRUE(installer.Uninstall("Queued Printer", "Queue Driver"));
    EXPECT_FALSE(Exists(u"Queued Printer"));
    std::vector<std::u16string> restarts;
    for (const auto& line : commands)
        if (Word(line, 0) != u"rundll32") restarts.push_back(line);
    EXPECT_EQ(restarts, (std::vector<std::u16string>{u"net stop spooler /yes", u"net start spooler"}));
    EXPECT_EQ(RunCommand(u"net stop spooler /yes"), 0);
    SetCommandRunner(previous);
}
