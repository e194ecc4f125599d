// The installer from end to end: on a fresh machine root with the spooler host started by
// "net start spooler", DriverSetupApp installs the driver package (monitor, port, driver and
// printer); a spooled job on the printer reaches a real IPP printer through the installed monitor
// and QMXPrint; installing again changes nothing; removing leaves no printer, storage key, driver,
// port, monitor, library, driver file or INF copy. Run inside scripts/testnet; skipped outside.
#include "../RoadHelpers.h"
#include "tests/support/AvahiPublication.h"
#include "tests/support/IppEvePrinter.h"
#include "tests/support/OwnTempFolder.h"
#include "tests/support/SpooledJob.h"
#include "win32.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// These names go into the installer's command line and are looked up again in the spooler's lists
// afterwards, so both sides have to use the same constants.
const char* const kPrinter = "Corvani E2E";
const char* const kDriver = "CorvaniMobile";
const char* const kPort = "CorvaniMobile:";
const char* const kMonitor = "CorvaniMobileMon";
const char* const kMonitorDll = "libCorvaniMobileMon.so";

// Converts UTF-8 to UTF-16 in two calls: the first measures, the second fills. The length is
// passed explicitly, so no terminator is counted or written into the result. Empty input or a
// failed measurement gives an empty string.
std::u16string W(const std::string& s) {
    std::u16string out;
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The reverse of W, with the same two calls and the same empty result on failure.
std::string N(const std::u16string& s) {
    std::string out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

using RoadHelpers::Eventually;

// The exit code stays -1 unless the command ended by itself, so a check for 0 also fails for a
// command killed by a signal.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs a command through the shell and waits for it. Standard output and error share one file
// named after this process, so two calls must not overlap.
Outcome Shell(const std::string& command) {
    const fs::path out = fs::temp_directory_path() / ("setup-e2e-" + std::to_string(::getpid()) + ".out");
    const int status = std::system((command + " >" + out.string() + " 2>&1").c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.output = text.str();
    fs::remove(out);
    return outcome;
}

// On success the call returns the length without the terminator; when the buffer is too small it
// returns the size needed. A result of 4096 or more therefore means that the buffer holds no path,
// and the answer is empty, as it is on failure.
std::string SystemFolder() {
    WCHAR buffer[4096];
    const UINT n = GetSystemDirectoryW(buffer, 4096);
    return n > 0 && n < 4096 ? N(std::u16string(buffer, n)) : std::string();
}

// Installing and uninstalling differ in the verb alone: removal has to name the same port, monitor
// and printer that were installed. The single quotes keep "Corvani E2E" one argument in the shell.
Outcome RunInstaller(const std::string& verb) {
    return Shell(std::string("'") + DRIVER_SETUP_APP + "' '" + DRIVER_PACKAGE_INF + "' " + verb + " '/port-name=" +
                 kPort + "' '/monitor-name=" + kMonitor + "' '/monitor-dll=" + kMonitorDll +
                 "' /monitor-uidll=libCorvaniMobileMonUI.so '/printer-name=" + kPrinter + "' '/printer-driver-name=" +
                 kDriver + "'");
}

// Counts occurrences rather than testing for one, so that a success message printed twice fails
// the test just as a missing one does.
int Count(const std::string& text, const std::string& line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// Lists one string field of the structures that a spooler enumeration returns. The first call,
// without a buffer, is made for the size it leaves in `needed`; its result is ignored because it
// fails whenever there is something to return. A failure of the second call gives an empty list,
// the same as no entries.
template <class Info>
std::vector<std::u16string> Names(const std::function<BOOL(LPBYTE, DWORD, LPDWORD, LPDWORD)>& call,
                                  LPWSTR Info::*field) {
    DWORD needed = 0, count = 0;
    call(nullptr, 0, &needed, &count);
    // Elements of 8 bytes align the buffer for structures that hold pointers. The extra one covers
    // the rounding and keeps the buffer from being empty: 20 bytes needed gives 3 elements, 0
    // gives 1.
    std::vector<uint64_t> storage(needed / 8 + 1);
    std::vector<std::u16string> names;
    if (!call(reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &count)) return names;
    const auto* info = reinterpret_cast<const Info*>(storage.data());
    // The structures point to strings inside `storage`, so the names are copied out before it is
    // freed.
    for (DWORD i = 0; i < count; ++i) names.emplace_back(info[i].*field);
    return names;
}

// Compares whole names, case included.
bool Listed(const std::vector<std::u16string>& names, const std::string& name) {
    for (const auto& n : names)
        if (N(n) == name) return true;
    return false;
}

// The level given to the call (2) decides which structure fills the buffer, so it must agree with
// the template argument here and in the three functions below.
std::vector<std::u16string> Printers() {
    return Names<PRINTER_INFO_2W>(
        [](LPBYTE b, DWORD c, LPDWORD n, LPDWORD r) { return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, b, c, n, r); },
        &PRINTER_INFO_2W::pPrinterName);
}
std::vector<std::u16string> Drivers() {
    return Names<DRIVER_INFO_2W>(
        [](LPBYTE b, DWORD c, LPDWORD n, LPDWORD r) { return EnumPrinterDriversW(nullptr, nullptr, 2, b, c, n, r); },
        &DRIVER_INFO_2W::pName);
}
std::vector<std::u16string> Monitors() {
    return Names<MONITOR_INFO_2W>(
        [](LPBYTE b, DWORD c, LPDWORD n, LPDWORD r) { return EnumMonitorsW(nullptr, 2, b, c, n, r); },
        &MONITOR_INFO_2W::pName);
}
// Ports are read at level 1, which already carries the name.
std::vector<std::u16string> Ports() {
    return Names<PORT_INFO_1W>([](LPBYTE b, DWORD c, LPDWORD n, LPDWORD r) { return EnumPortsW(nullptr, 1, b, c, n, r); },
                               &PORT_INFO_1W::pName);
}

// Reads the registry path that the printer's data holds under "PrinterStorage". The printer must
// exist to be opened, so this has to run before the uninstall. Any failure gives an empty string.
std::string PrinterStorage() {
    std::u16string name = W(kPrinter);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return {};
    WCHAR value[512] = {};
    DWORD type = 0, needed = 0;
    std::u16string valueName = u"PrinterStorage";
    const DWORD error = GetPrinterDataW(printer, valueName.data(), &type, reinterpret_cast<LPBYTE>(value), sizeof value,
                                        &needed);
    ClosePrinter(printer);
    return error == ERROR_SUCCESS ? N(value) : std::string();
}

// Asks for the job without a buffer, so a job that exists normally makes the call fail for lack of
// space. That still counts as queued: ERROR_INVALID_PARAMETER is the one error taken to mean that
// the job is gone. A printer that can't be opened gives false.
bool JobInQueue(DWORD jobId) {
    std::u16string name = W(kPrinter);
    HANDLE queue = nullptr;
    if (!OpenPrinterW(name.data(), &queue, nullptr)) return false;
    DWORD needed = 0;
    const BOOL read = GetJobW(queue, jobId, 1, nullptr, 0, &needed);
    // Taken before ClosePrinter, which may overwrite the last error.
    const DWORD error = GetLastError();
    ClosePrinter(queue);
    return read || error != ERROR_INVALID_PARAMETER;
}

}  // namespace

// The temporary folder the monitor gives a job of this test's own user.
using TestSupport::OwnTempFolder;

// The stages build on each other: the storage path read after installing is checked again after
// removal. ASSERT is used where the following steps could not run at all, EXPECT elsewhere, so
// that a failed check still lets the test go on to the uninstall.
TEST(InstallerEndToEnd, InstallsPrintsReinstallsAndRemovesEverything) {
    if (!TestSupport::InsideTestNetwork()) GTEST_SKIP() << "runs inside scripts/testnet only";
    const std::string system = SystemFolder();
    ASSERT_FALSE(system.empty());
    const fs::path root = fs::path(system).parent_path();
    // Resolves symbolic links, and throws if the program does not exist.
    const fs::path program = fs::canonical(QMXPRINT_PATH);
    // The printing application as an installation of QMXPrint records it; the installer itself
    // writes none of it.
    ASSERT_TRUE(TestSupport::RecordPrintingApplication(program));
    // The driver's working folder in the user's own temporary folder, where the job's file is made.
    const fs::path work = OwnTempFolder() / "QMX_Printing";
    fs::create_directories(work);
    // Replaces whatever mode the folder had, since it may exist already and a new one depends on
    // the umask.
    fs::permissions(work, fs::perms::owner_all);
    const fs::path spool = fs::temp_directory_path() / ("setup-e2e-" + std::to_string(::getpid()));
    fs::create_directories(spool);

    const Outcome started = Shell(system + "/net start spooler");
    ASSERT_EQ(started.exitCode, 0) << started.output;

    const Outcome installed = RunInstaller("/install");
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_EQ(Count(installed.output, "Port installation successful"), 1) << installed.output;
    EXPECT_EQ(Count(installed.output, "Printer installation successful"), 1) << installed.output;
    EXPECT_TRUE(Listed(Printers(), kPrinter));
    const std::string storage = PrinterStorage();
    EXPECT_FALSE(storage.empty());

    // The running spooler takes up the monitor installed after it started, and serves its port.
    TestSupport::IppEvePrinter::Options options;
    options.name = "Setup E2E " + std::to_string(::getpid());
    options.formats = "application/postscript,application/pdf";
    TestSupport::IppEvePrinter ipp(options);
    // Declared after the printer and so destroyed before it: the announcement is withdrawn while
    // the port it names is still served.
    TestSupport::AvahiPublication publication("QMX Setup " + std::to_string(::getpid()), ipp.Port(),
                                              {"rp=ipp/print", "product=(QMX)"}, "_ipp._tcp", 25s);
    ASSERT_TRUE(publication.Established());
    TestSupport::SpooledJobSettings settings;
    settings.uri = "http://127.0.0.1:" + std::to_string(ipp.Port()) + "/ipp/print";
    settings.printer = kPrinter;
    settings.spoolFolder = spool;
    settings.workFolder = work;
    settings.program = program;
    const TestSupport::SpooledJob job = TestSupport::MakeSpooledJob(settings);
    const DWORD jobId = W32SpoolSubmitJob(W(kPrinter).c_str(), W(job.document).c_str(), nullptr,
                                          W(job.spoolFile.string()).c_str());
    ASSERT_NE(jobId, 0u) << GetLastError();
    EXPECT_TRUE(Eventually([&] { return !JobInQueue(jobId); }, 150s)) << "the job stayed in the queue";
    // An empty queue does not prove delivery, so the size of the document the printer kept must
    // also match the job's file.
    EXPECT_TRUE(Eventually([&] { return ipp.KeptDocumentBytes(1) == job.jobFileBytes; }, 30s)) << ipp.Log();

    const Outcome again = RunInstaller("/install");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(Count(again.output, "Port installation successful"), 1) << again.output;
    EXPECT_EQ(Count(again.output, "Printer installation successful"), 1) << again.output;
    // The machine root was fresh, so a total of one shows that the second installation added no
    // other printer.
    EXPECT_EQ(Printers().size(), 1u);

    const Outcome removed = RunInstaller("/uninstall");
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(Count(removed.output, "Printer removal successful"), 1) << removed.output;
    EXPECT_EQ(Count(removed.output, "Port removal successful"), 1) << removed.output;
    EXPECT_FALSE(Listed(Printers(), kPrinter));
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(storage).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << storage;
    EXPECT_FALSE(Listed(Drivers(), kDriver));
    EXPECT_FALSE(Listed(Ports(), kPort));
    EXPECT_FALSE(Listed(Monitors(), kMonitor));
    EXPECT_FALSE(fs::exists(fs::path(system) / kMonitorDll));
    const fs::path drivers = root / "spool" / "drivers" / "x64" / "3";
    std::string left;
    // With the error code, a driver folder that does not exist yields no entries instead of
    // throwing, and passes as empty. The names are collected so that a failure shows what was
    // left.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(drivers, ec)) left += " " + entry.path().filename().string();
    EXPECT_EQ(left, "") << "left in the driver folder";
    EXPECT_TRUE(!fs::exists(root / "inf") || fs::is_empty(root / "inf"));

    // The spooler is stopped after the last check, because the lists above are asked of it.
    const Outcome stopped = Shell(system + "/net stop spooler /yes");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    fs::remove_all(spool);
}
