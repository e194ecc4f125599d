// Spooler administration: monitors listed and removed (refused while a printer uses one of their
// ports), printers moved to another port, drivers listed and removed, printers deleted with jobs
// left waiting for their queue or the spooler's stop, and a running spooler host following the
// monitors as they are registered and removed.
#include "KernelTestUtil.h"
#include "w32spoolhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using w32test::Wide;

namespace {

// Ends in a backslash so that a monitor's name can be appended to give the path of its own key.
const char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// Polls the condition every 20 ms until it holds or the time is up. The steady clock keeps the
// limit right when the system time is changed. The call after the loop gives one last look, so a
// condition that came true during the final sleep still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The fake monitor of the host's tests under the name, with one port added through its channel.
void RegisterMonitorWithPort(const std::u16string& monitor, const std::u16string& port) {
    // Local copies, because the structure takes writable pointers. The asserts here only leave
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    std::u16string name = monitor, dll = Wide(W32_FAKE_MONITOR);
    MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    // The prefix makes OpenPrinterW open a channel to the monitor instead of a printer: for "Admin
    // Monitor" the object is ",XcvMonitor Admin Monitor". Administer access is requested because a
    // port is about to be added.
    std::u16string object = u",XcvMonitor " + monitor;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    ASSERT_TRUE(OpenPrinterW(object.data(), &xcv, &defaults));
    std::u16string input = port;
    // Starts at 1, so the check for 0 below passes only if the call really stored a result.
    DWORD needed = 0, status = 1;
    // The byte count includes the terminating null: "AdminPort:" has 10 characters, so (10 + 1) *
    // 2 = 22 bytes. The return value and the status are checked separately, as XcvDataW can
    // succeed in reaching the monitor while the monitor itself reports an error in the status.
    EXPECT_TRUE(XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(input.data()),
                         static_cast<DWORD>((input.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status));
    EXPECT_EQ(status, 0u);
    ClosePrinter(xcv);
}

template <class Info, class Call>
std::vector<Info> Enumerate(Call call, DWORD* firstError = nullptr) {
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(call(nullptr, 0, &needed, &count));
    if (firstError) *firstError = GetLastError();
    std::vector<uint64_t> storage(needed / 8 + 1);
    std::vector<Info> out;
    if (!call(reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &count)) return out;
    const auto* records = reinterpret_cast<const Info*>(storage.data());
    out.assign(records, records + count);
    // The texts stay inside the storage, which goes at return: keep only what the tests compare.
    return out;
}

// Asks for the size first, then reads the level 2 records into a buffer of that size. Each entry
// joins name and DLL as "name|dll", so one string comparison checks both. A failed read gives an
// empty list.
std::vector<std::u16string> MonitorNames() {
    std::vector<std::u16string> names;
    DWORD needed = 0, count = 0;
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &count);
    // 64-bit elements keep the records aligned for their pointers. The division rounds down and
    // the extra element makes up for it: 100 bytes give 100 / 8 + 1 = 13 elements, or 104 bytes,
    // and a size of 0 still gives a real buffer.
    std::vector<uint64_t> storage(needed / 8 + 1);
    if (!EnumMonitorsW(nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &count)) return names;
    const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(storage.data());
    // The record's texts point into the storage, so they are copied into strings before it is
    // freed at return.
    for (DWORD i = 0; i < count; ++i) names.push_back(info[i].pName + std::u16string(u"|") + info[i].pDLLName);
    return names;
}

// Owns copies of the texts, so it stays valid after the enumeration buffer is gone.
struct PrinterSeen {
    std::u16string name, port, driver;
    DWORD status = 0;
    DWORD jobs = 0;
};

// Takes a fresh snapshot of the local printers in the spooler's order, with the same two calls as
// MonitorNames. A failed read looks like an empty list, which is why the tests check that a
// printer is found before they look at its fields.
std::vector<PrinterSeen> Printers() {
    std::vector<PrinterSeen> printers;
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<uint64_t> storage(needed / 8 + 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed,
                       &count))
        return printers;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(storage.data());
    for (DWORD i = 0; i < count; ++i)
        printers.push_back({info[i].pPrinterName, info[i].pPortName, info[i].pDriverName, info[i].Status, info[i].cJobs});
    return printers;
}

// The result points into the caller's vector and lives only as long as it does. Where a temporary
// list is passed, the result may only be compared with null. The match is exact, including case.
const PrinterSeen* Find(const std::vector<PrinterSeen>& printers, const std::u16string& name) {
    for (const auto& p : printers)
        if (p.name == name) return &p;
    return nullptr;
}

// Reads the printer's whole level 2 record, replaces the port and writes the record back, so the
// other settings go back as they were read. Returns the error code of the first step that failed,
// or ERROR_SUCCESS.
DWORD SetPort(const std::u16string& printer, const std::u16string& port) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &h, &defaults)) return GetLastError();
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<uint64_t> storage(needed / 8 + 1);
    DWORD result = ERROR_SUCCESS;
    // The error is saved at once, because ClosePrinter below may change the thread's last error.
    if (!GetPrinterW(h, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed)) result = GetLastError();
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(storage.data());
    std::u16string newPort = port;
    // The record now points at a string outside its own buffer, so newPort has to live until
    // SetPrinterW has returned.
    info->pPortName = newPort.data();
    // Skipped when the read failed: the record would then hold no valid settings to write back.
    if (result == ERROR_SUCCESS && !SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(info), 0)) result = GetLastError();
    ClosePrinter(h);
    return result;
}

// Turns the call's result into an error code, so a test can compare success and each refusal in
// one expression.
DWORD DeleteMonitorNamed(const std::u16string& monitor) {
    std::u16string name = monitor;
    return DeleteMonitorW(nullptr, nullptr, name.data()) ? ERROR_SUCCESS : GetLastError();
}

// ERROR_SUCCESS means that the deletion was accepted, not that the printer is gone: with jobs left
// it stays listed as pending. The result is taken before the handle is closed, which could
// overwrite the last error.
DWORD DeletePrinterNamed(const std::u16string& printer) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return GetLastError();
    const DWORD result = DeletePrinter(h) ? ERROR_SUCCESS : GetLastError();
    ClosePrinter(h);
    return result;
}

}  // namespace

TEST(SpoolAdmin, MonitorsAreListedAndRemovedOnlyWhenNoPrinterUsesTheirPorts) {
    // The list may already hold monitors, so later checks compare with this state instead of an
    // empty one.
    const auto before = MonitorNames();
    ASSERT_NO_FATAL_FAILURE(RegisterMonitorWithPort(u"Admin Monitor", u"AdminPort:"));
    const std::u16string dll = Wide(W32_FAKE_MONITOR);
    auto listed = [](const std::u16string& entry) {
        const auto names = MonitorNames();
        return std::find(names.begin(), names.end(), entry) != names.end();
    };
    EXPECT_TRUE(listed(u"Admin Monitor|" + dll));
    EXPECT_EQ(MonitorNames().size(), before.size() + 1);
    // The size rule: a size query fails with the size; a buffer one byte short gets nothing.
    DWORD needed = 0, count = 7;
    // Count starts at 7, a value no call here should leave, so the 0 expected below has to be
    // written by the spooler.
    EXPECT_FALSE(EnumMonitorsW(nullptr, 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // "Admin Monitor" has 13 characters and a terminating null, so its text alone takes 14 * 2 =
    // 28 bytes after the record. This is only a lower bound, as other monitors add to the size.
    EXPECT_GE(needed, sizeof(MONITOR_INFO_1W) + (13 + 1) * sizeof(WCHAR));
    std::vector<BYTE> small(needed - 1);
    EXPECT_FALSE(EnumMonitorsW(nullptr, 1, small.data(), needed - 1, &needed, &count));
    EXPECT_EQ(count, 0u);
    // Levels 1 and 2 are used above; level 3 has to be refused for the level itself, not for the
    // missing buffer.
    EXPECT_FALSE(EnumMonitorsW(nullptr, 3, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));

    EXPECT_EQ(DeleteMonitorNamed(u"No Such Monitor"), static_cast<DWORD>(ERROR_UNKNOWN_PRINT_MONITOR));
    // The printer's port belongs to the monitor, which is what blocks the removal below. The
    // driver name is not registered in this test, and the printer is added all the same.
    ASSERT_TRUE(W32SpoolAddPrinter(u"Admin Printer", u"AdminPort:", u"Some Driver"));
    EXPECT_EQ(DeleteMonitorNamed(u"Admin Monitor"), static_cast<DWORD>(ERROR_PRINT_MONITOR_IN_USE));
    // The refused removal must leave the entry as it was, DLL included.
    EXPECT_TRUE(listed(u"Admin Monitor|" + dll));

    // Moved to "FILE:", the printer no longer holds the monitor, which then goes with its ports.
    EXPECT_EQ(SetPort(u"Admin Printer", u"FILE:"), ERROR_SUCCESS);
    // The name is given in lower case on purpose: the monitor has to be found whatever the case.
    EXPECT_EQ(DeleteMonitorNamed(u"admin monitor"), ERROR_SUCCESS);
    // Compares the full lists, so the other monitors must also have kept their DLLs and their
    // order.
    EXPECT_EQ(MonitorNames(), before);
    // The registration has to be gone from the registry too, not just from the enumeration.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorsKey) + u"Admin Monitor").c_str(), 0, KEY_READ,
                            &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(DeleteMonitorNamed(u"Admin Monitor"), static_cast<DWORD>(ERROR_UNKNOWN_PRINT_MONITOR));
    EXPECT_EQ(DeletePrinterNamed(u"Admin Printer"), ERROR_SUCCESS);
}

TEST(SpoolAdmin, APrinterMovesOnlyToAMonitorsPortOrFile) {
    ASSERT_NO_FATAL_FAILURE(RegisterMonitorWithPort(u"Move Monitor", u"MovePort:"));
    ASSERT_TRUE(W32SpoolAddPrinter(u"Mover", u"FILE:", u"Driver A"));
    ASSERT_TRUE(W32SpoolAddPrinter(u"Stayer", u"MovePort:", u"Driver B"));
    // The rows depend on their order, since each starts from the port the one before it left. A
    // refused move repeats the earlier port in "after": the unknown port leaves "FILE:", and the
    // empty one leaves "file:". That row also shows that the file port is accepted in any case and
    // stored as it was spelled.
    struct Case {
        const char16_t* port;
        DWORD error;
        const char16_t* after;
    } cases[] = {
        {u"NoSuchPort:", ERROR_UNKNOWN_PORT, u"FILE:"},
        {u"MovePort:", ERROR_SUCCESS, u"MovePort:"},
        {u"file:", ERROR_SUCCESS, u"file:"},
        {u"", ERROR_INVALID_PARAMETER, u"file:"},
    };
    for (const auto& c : cases) {
        // SetPort hides the difference between a failed open, read or write, so the exact error
        // code matters here.
        EXPECT_EQ(SetPort(u"Mover", c.port), c.error) << w32test::ToUtf8(c.port);
        const auto printers = Printers();
        ASSERT_NE(Find(printers, u"Mover"), nullptr);
        EXPECT_EQ(Find(printers, u"Mover")->port, c.after) << w32test::ToUtf8(c.port);
    }
    // Listed in the order they were added.
    const auto printers = Printers();
    ASSERT_NE(Find(printers, u"Stayer"), nullptr);
    // Both pointers lead into the same vector, so the smaller one is the earlier entry. Mover was
    // added first and has to stay first although its port was changed several times.
    EXPECT_LT(Find(printers, u"Mover"), Find(printers, u"Stayer"));
    EXPECT_EQ(Find(printers, u"Stayer")->port, u"MovePort:");
    EXPECT_EQ(Find(printers, u"Stayer")->driver, u"Driver B");

    HANDLE server = nullptr;
    // A null name opens the print server itself. Such a handle is valid, but has no port to set.
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    // Only the port is filled in, with a value that a printer would accept, so the refusal must
    // come from the kind of handle.
    PRINTER_INFO_2W info{};
    std::u16string port = u"FILE:";
    info.pPortName = port.data();
    EXPECT_FALSE(SetPrinterW(server, 2, reinterpret_cast<LPBYTE>(&info), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ClosePrinter(server);
}

TEST(SpoolAdmin, DriversAreListedAndRemovedOnlyWhenNoPrinterUsesThem) {
    const std::u16string ppd = Wide(std::string(W32_FIXTURE_DIR) + "/fixture.ppd");
    // Both drivers share one PPD file; they differ by name alone.
    ASSERT_TRUE(W32SpoolAddDriver(u"Listed Driver", ppd.c_str(), nullptr, nullptr)) << GetLastError();
    ASSERT_TRUE(W32SpoolAddDriver(u"Other Driver", ppd.c_str(), nullptr, nullptr)) << GetLastError();
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &count));
    std::vector<uint64_t> storage(needed / 8 + 1);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed,
                                    &count));
    // Exactly two, so the test relies on starting with no drivers registered.
    ASSERT_EQ(count, 2u);
    const auto* drivers = reinterpret_cast<const DRIVER_INFO_2W*>(storage.data());
    EXPECT_EQ(std::u16string(drivers[0].pName), u"Listed Driver");
    EXPECT_EQ(std::u16string(drivers[0].pDataFile), ppd);
    EXPECT_EQ(std::u16string(drivers[1].pName), u"Other Driver");

    // The printer refers to the driver by name, and that reference is what makes the deletion
    // below fail.
    ASSERT_TRUE(W32SpoolAddPrinter(u"Driver User", u"FILE:", u"Listed Driver"));
    std::u16string name = u"Listed Driver";
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
    EXPECT_EQ(DeletePrinterNamed(u"Driver User"), ERROR_SUCCESS);
    // The same call that was refused succeeds once the only printer using the driver is gone.
    // Repeated, it finds no such driver.
    EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, name.data())) << GetLastError();
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
    // The buffer was sized for two drivers, so it is large enough for the one that is left.
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed,
                                    &count));
    EXPECT_EQ(count, 1u);
}

TEST(SpoolAdmin, APrinterWithJobsLeftIsPendingUntilItsQueueEmptiesOrTheSpoolerStops) {
    ASSERT_TRUE(W32SpoolAddPrinter(u"Emptied", u"FILE:", u"D"));
    ASSERT_TRUE(W32SpoolAddPrinter(u"Stopped", u"FILE:", u"D"));
    ASSERT_TRUE(W32SpoolAddPrinter(u"Empty", u"FILE:", u"D"));
    // This job's number is kept because the job is removed later to empty the queue. The other job
    // only has to exist until the spooler stops.
    const DWORD first = W32SpoolAddJob(u"Emptied", u"doc", nullptr);
    ASSERT_NE(W32SpoolAddJob(u"Stopped", u"doc", nullptr), 0u);
    ASSERT_NE(first, 0u);

    // Without jobs a printer goes at once.
    EXPECT_EQ(DeletePrinterNamed(u"Empty"), ERROR_SUCCESS);
    EXPECT_EQ(Find(Printers(), u"Empty"), nullptr);
    for (const char16_t* name : {u"Emptied", u"Stopped"}) {
        // The deletion reports success although the printer stays listed with its one job; only
        // the status bit shows that it is going.
        EXPECT_EQ(DeletePrinterNamed(name), ERROR_SUCCESS);
        const auto printers = Printers();
        ASSERT_NE(Find(printers, name), nullptr);
        EXPECT_EQ(Find(printers, name)->status & PRINTER_STATUS_PENDING_DELETION, PRINTER_STATUS_PENDING_DELETION);
        EXPECT_EQ(Find(printers, name)->jobs, 1u);
    }

    W32_SPOOL_HOST_OPTIONS options{0, 20, 50};
    // Started after the deletions, so the host meets printers that are already pending.
    HANDLE host = W32SpoolHostStart(&options, nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(W32SpoolRemoveJob(first));
    // Polled, so the test does not depend on the printer vanishing in the same moment as its last
    // job.
    EXPECT_TRUE(WaitFor([] { return Find(Printers(), u"Emptied") == nullptr; }));
    // A running host alone does not finish a pending deletion: this printer still has its job and
    // must stay.
    EXPECT_NE(Find(Printers(), u"Stopped"), nullptr);
    EXPECT_TRUE(W32SpoolHostStop(host));
    // Checked without waiting: by the time the stop returns, the pending printer has to be gone,
    // even with its job never printed.
    EXPECT_EQ(Find(Printers(), u"Stopped"), nullptr);
}

TEST(SpoolAdmin, ARunningHostTakesUpMonitorsAddedLaterAndLetsGoOfDeletedOnes) {
    W32_SPOOL_HOST_OPTIONS options{0, 20, 50};
    HANDLE host = W32SpoolHostStart(&options, nullptr);
    ASSERT_NE(host, nullptr);
    // Reads the host's port list as one string, asking for its length first. The length is used as
    // a number of characters. Searching the string covers its full length, even past null
    // characters.
    auto served = [host] {
        DWORD needed = 0;
        W32SpoolHostPorts(host, nullptr, 0, &needed);
        std::u16string list(needed, u'\0');
        W32SpoolHostPorts(host, list.data(), needed, &needed);
        return list;
    };
    // The host is already running here, so it must notice the monitor without a restart.
    ASSERT_NO_FATAL_FAILURE(RegisterMonitorWithPort(u"Later Monitor", u"LaterPort:"));
    // The host follows the registration in its own time, so both the arrival and the departure of
    // the port are polled.
    EXPECT_TRUE(WaitFor([&] { return served().find(u"LaterPort:") != std::u16string::npos; }));
    // No printer uses the port, so the removal is allowed; being served by the host does not count
    // as use.
    EXPECT_EQ(DeleteMonitorNamed(u"Later Monitor"), ERROR_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return served().find(u"LaterPort:") == std::u16string::npos; }));
    EXPECT_TRUE(W32SpoolHostStop(host));
}
