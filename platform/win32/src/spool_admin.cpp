// Spooler administration: monitors listed and removed, printers listed, moved to another port
// and deleted once their queue allows it, drivers listed and removed.
#include "spool_admin.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "spool_monitor.h"
#include "spool_notify.h"
#include "winreg.h"
#include "winspool.h"

namespace w32::spool {

namespace {

// Sets the last error and returns FALSE in one expression, so a call can leave with return
// Fail(err) at any point.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The port every printer may print to without a monitor.
const char16_t kFilePort[] = u"FILE:";

// Lays records of one type and their texts into a caller's buffer (records first, texts after
// them), or only measures them. fill(i, put, record) fills record i, taking its texts from put.
template <class Info>
BOOL PackRecords(size_t count, const std::function<void(size_t, const std::function<LPWSTR(const std::u16string&)>&,
                                                        Info*)>& fill,
                 LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    // Two passes share this counter. It starts just past the record array and each text moves it
    // on. With 8-byte pointers, two MONITOR_INFO_1W records named "AB" and "C" need 16 + 6 + 4 =
    // 26 bytes, terminators included.
    size_t end = count * sizeof(Info);
    BYTE* base = nullptr;
    // Captures base and end by reference, so the same function measures while base is null and
    // copies once it is set. While measuring it returns null, so a fill must store the pointer
    // without reading through it.
    auto put = [&](const std::u16string& text) -> LPWSTR {
        const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
        LPWSTR at = base ? reinterpret_cast<LPWSTR>(base + end) : nullptr;
        if (base) std::memcpy(at, text.c_str(), bytes);
        end += bytes;
        return at;
    };
    // Measuring pass: the records are thrown away and only end counts. fill has to put the same
    // texts in both passes, since the size checked below is the one measured here.
    for (size_t i = 0; i < count; ++i) {
        Info info{};
        fill(i, put, &info);
    }
    *pcbNeeded = static_cast<DWORD>(end);
    *pcReturned = 0;
    // The needed size is already stored at this point, so a caller can ask with no buffer,
    // allocate that many bytes and call again.
    if (!buffer || cbBuf < end) return Fail(ERROR_INSUFFICIENT_BUFFER);
    base = buffer;
    // Rewound to the end of the record array, so that the second pass gives each text the offset
    // it was measured at.
    end = count * sizeof(Info);
    for (size_t i = 0; i < count; ++i) {
        Info info{};
        fill(i, put, &info);
        // The record is built in a local and copied bytewise, because a plain byte buffer from the
        // caller need not be aligned for Info.
        std::memcpy(buffer + i * sizeof(Info), &info, sizeof info);
    }
    *pcReturned = static_cast<DWORD>(count);
    return TRUE;
}

// Gives the library named by a monitor's key, or an empty string when the key or value is missing,
// is not REG_SZ, is too short or cannot be read. Callers take empty to mean that the monitor is
// not registered.
std::u16string MonitorLibrary(const std::u16string& name) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMonitorsKey) + u"\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::u16string library;
    if (RegQueryValueExW(key, u"Driver", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(WCHAR)) {
        // The size is in bytes and normally includes the terminator: 12 bytes make 6 units, of
        // which 5 remain once the trailing nulls are stripped below.
        library.assign(size / sizeof(WCHAR), u'\0');
        if (RegQueryValueExW(key, u"Driver", nullptr, &type, reinterpret_cast<LPBYTE>(library.data()), &size) !=
            ERROR_SUCCESS)
            library.clear();
        while (!library.empty() && library.back() == u'\0') library.pop_back();
    }
    RegCloseKey(key);
    return library;
}

// A registered monitor: one whose key names its library.
bool IsRegistered(const std::u16string& name, std::u16string* exact) {
    // Names are compared case-folded, but the registered spelling is handed back, because
    // DeleteMonitorW builds the key's path from it. On false, *exact is left untouched.
    const std::u16string folded = FoldCase(name);
    for (const auto& m : RegisteredMonitors()) {
        if (FoldCase(m) == folded && !MonitorLibrary(m).empty()) {
            *exact = m;
            return true;
        }
    }
    return false;
}

// Deletes depth first, because RegDeleteKeyW refuses a key that still has subkeys. This is not
// atomic: if one child fails, the siblings deleted before it stay deleted and the parent key
// remains.
LONG DeleteKeyTree(HKEY parent, const std::u16string& path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(parent, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> children;
    WCHAR name[256];
    // All names are collected before anything is deleted, since removing a subkey during
    // enumeration would shift the indexes and skip others. Key names have at most 255 characters,
    // so 256 units hold one with its terminator.
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) children.emplace_back(name);
    for (const auto& child : children) {
        rc = DeleteKeyTree(key, child);
        if (rc != ERROR_SUCCESS) break;
    }
    // The handle on the key is closed on both outcomes, and before the key itself is deleted
    // through its parent.
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? RegDeleteKeyW(parent, path.c_str()) : rc;
}

// The ports of the printers, folded.
DWORD PrinterPorts(std::vector<std::u16string>* ports) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, false);
    if (DWORD err = t.Begin()) return err;
    Database::Statement s(*db, "SELECT port FROM printers");
    if (DWORD err = s.Error()) return err;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) ports->push_back(FoldCase(s.Text(0)));
    // The loop also ends on an error, so only SQLITE_DONE counts as success. Otherwise a list cut
    // short could make a port look unused to DeleteMonitorW.
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Loads the registered monitors one after another until one lists the port, releasing each before
// the next. One that fails to load is skipped, so its ports count as unknown.
bool IsMonitorPort(const std::u16string& port) {
    const std::u16string folded = FoldCase(port);
    for (const auto& name : RegisteredMonitors()) {
        std::unique_ptr<Monitor> monitor;
        if (Monitor::Load(name, &monitor) != ERROR_SUCCESS) continue;
        for (const auto& p : monitor->Ports())
            if (FoldCase(p) == folded) return true;
    }
    return false;
}

// A driver's row, copied out of the database so that the read transaction can end before the
// records are packed.
struct DriverEntry {
    std::u16string name, dataFile, configFile;
};

}  // namespace

// Runs inside the caller's write transaction and neither begins nor commits one, so the count and
// the mark hold together. When *pending comes back false with success, the queue was empty and
// nothing was changed.
DWORD MarkPendingDeletion(Database& db, int64_t printer, bool* pending) {
    *pending = false;
    Database::Statement count(db, "SELECT COUNT(*) FROM jobs WHERE printer = ?");
    if (DWORD err = count.Error()) return err;
    count.Bind(1, printer);
    int rc = count.Step();
    // COUNT(*) yields one row even for an empty queue, so any other result is a failure.
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (count.Int(0) == 0) return ERROR_SUCCESS;
    // The bit is OR-ed in, which keeps the other status bits and makes marking twice harmless: a
    // paused printer's status 1 becomes 5.
    Database::Statement mark(db, "UPDATE printers SET status = status | ? WHERE id = ?");
    if (DWORD err = mark.Error()) return err;
    mark.Bind(1, static_cast<int64_t>(PRINTER_STATUS_PENDING_DELETION));
    mark.Bind(2, printer);
    if (DWORD err = FromSqlite(mark.Step())) return err;
    *pending = true;
    return ERROR_SUCCESS;
}

// Reports no errors. A return before the commit lets the transaction's destructor roll everything
// back, so the printers keep their mark and a later call can try again.
void RemovePendingPrinters(bool spoolerStopping) {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    std::vector<std::string> spoolFiles;
    {
        Wakeups wake;
        Database::Transaction t(*db, true);
        if (t.Begin() != ERROR_SUCCESS) return;
        std::vector<int64_t> printers;
        {
            // The second parameter switches the queue test off: bound as 1 it makes the OR true
            // for each marked printer, bound as 0 only those without jobs match. The block
            // finalizes the statement before the deletions start.
            Database::Statement s(*db,
                                  "SELECT id FROM printers WHERE (status & ?) != 0 AND"
                                  " (? OR NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.printer = printers.id))");
            if (s.Error()) return;
            s.Bind(1, static_cast<int64_t>(PRINTER_STATUS_PENDING_DELETION));
            s.Bind(2, static_cast<int64_t>(spoolerStopping ? 1 : 0));
            while (s.Step() == SQLITE_ROW) printers.push_back(s.Int(0));
        }
        if (printers.empty()) return;
        for (int64_t printer : printers) {
            {
                // The paths must be read before the printer is deleted, because the cascade from
                // printers to jobs to job_data removes these rows with it. For an empty queue this
                // finds nothing.
                Database::Statement files(*db,
                                          "SELECT path FROM job_data WHERE job IN"
                                          " (SELECT id FROM jobs WHERE printer = ?)");
                if (files.Error()) return;
                files.Bind(1, printer);
                while (files.Step() == SQLITE_ROW) spoolFiles.push_back(ToUtf8(files.Text(0)));
            }
            // Deleting this one row is enough: with foreign keys on, the printer's jobs, their
            // data rows and its printer data go by cascade.
            Database::Statement del(*db, "DELETE FROM printers WHERE id = ?");
            if (del.Error()) return;
            del.Bind(1, printer);
            if (FromSqlite(del.Step()) != ERROR_SUCCESS) return;
            if (wake.Record(*db, printer, PRINTER_CHANGE_DELETE_PRINTER) != ERROR_SUCCESS) return;
        }
        if (wake.Commit(t) != ERROR_SUCCESS) return;
    }
    // Files are unlinked only after the commit and once the transaction is gone. Removing them
    // earlier would, after a rollback, leave job_data rows naming files that no longer exist.
    for (const auto& path : spoolFiles) ::unlink(path.c_str());
}

}  // namespace w32::spool

using w32::spool::Database;
using w32::spool::Fail;

extern "C" {

// Lists only the local machine's monitors, so a non-empty server name is refused. Level 1 gives
// names, level 2 adds the environment and the library.
BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    struct Entry {
        std::u16string name, library;
    };
    // The registry is read once into this list, so both passes of PackRecords see the same texts
    // even if a monitor is added or removed meanwhile.
    std::vector<Entry> monitors;
    for (const auto& name : w32::spool::RegisteredMonitors()) {
        std::u16string library = w32::spool::MonitorLibrary(name);
        // A key without a library is left out, by the same test as IsRegistered, so the monitors
        // listed are those DeleteMonitorW can find.
        if (!library.empty()) monitors.push_back({name, library});
    }
    using Put = std::function<LPWSTR(const std::u16string&)>;
    if (Level == 1)
        return w32::spool::PackRecords<MONITOR_INFO_1W>(
            monitors.size(), [&](size_t i, const Put& put, MONITOR_INFO_1W* info) { info->pName = put(monitors[i].name); },
            pMonitor, cbBuf, pcbNeeded, pcReturned);
    return w32::spool::PackRecords<MONITOR_INFO_2W>(
        monitors.size(),
        [&](size_t i, const Put& put, MONITOR_INFO_2W* info) {
            info->pName = put(monitors[i].name);
            info->pEnvironment = put(u"Windows x64");
            info->pDLLName = put(monitors[i].library);
        },
        pMonitor, cbBuf, pcbNeeded, pcReturned);
}

// Removes a monitor's registry keys, not its library file, and only while no printer uses one of
// its ports. The environment argument is ignored.
BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR, LPWSTR pMonitorName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pMonitorName || !*pMonitorName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string name;
    if (!w32::spool::IsRegistered(pMonitorName, &name)) return Fail(ERROR_UNKNOWN_PRINT_MONITOR);
    // A monitor whose library cannot be loaded serves no port, so no printer can be using it.
    std::unique_ptr<w32::spool::Monitor> monitor;
    if (w32::spool::Monitor::Load(name, &monitor) == ERROR_SUCCESS) {
        std::vector<std::u16string> used;
        // These names come back folded already, so only the monitor's own port names are folded in
        // the comparison below.
        if (DWORD err = w32::spool::PrinterPorts(&used)) return Fail(err);
        for (const auto& port : monitor->Ports())
            for (const auto& p : used)
                if (w32::FoldCase(port) == p) return Fail(ERROR_PRINT_MONITOR_IN_USE);
        // Lets go of the loaded monitor before the keys it is registered under are deleted.
        monitor.reset();
    }
    LONG rc = w32::spool::DeleteKeyTree(HKEY_LOCAL_MACHINE, std::u16string(w32::spool::kMonitorsKey) + u"\\" + name);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
    return TRUE;
}

// Supports level 2 on the local machine only; the flags are ignored, so they do not narrow the
// list.
BOOL WINAPI EnumPrintersW(DWORD, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    if (Name && *Name) return Fail(ERROR_INVALID_NAME);
    if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    std::vector<w32::spool::PrinterRow> printers;
    {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return Fail(err);
        // One read transaction covers the list of ids and the rows read by id, so a printer cannot
        // vanish between the two. It ends with the block, before any packing.
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        std::vector<int64_t> ids;
        // There is no filter on status, so a printer pending deletion stays listed until its row
        // is removed.
        Database::Statement s(*db, "SELECT id FROM printers ORDER BY id");
        if (DWORD err = s.Error()) return Fail(err);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
        if (rc != SQLITE_DONE) return Fail(w32::spool::FromSqlite(rc));
        for (int64_t id : ids) {
            w32::spool::PrinterRow row;
            if (DWORD err = w32::spool::ReadPrinter(*db, id, &row)) return Fail(err);
            printers.push_back(std::move(row));
        }
    }
    using Put = std::function<LPWSTR(const std::u16string&)>;
    return w32::spool::PackRecords<PRINTER_INFO_2W>(
        printers.size(),
        [&](size_t i, const Put& put, PRINTER_INFO_2W* info) {
            const auto& p = printers[i];
            info->pPrinterName = put(p.name);
            // Fields with no stored value get a pointer to an empty string instead of null, at a
            // cost of 2 bytes each in the buffer.
            info->pShareName = put(u"");
            info->pPortName = put(p.port);
            info->pDriverName = put(p.driver);
            info->pComment = put(u"");
            info->pLocation = put(u"");
            info->pSepFile = put(u"");
            info->pPrintProcessor = put(u"WinPrint");
            info->pDatatype = put(u"RAW");
            info->pParameters = put(u"");
            info->Attributes = PRINTER_ATTRIBUTE_LOCAL;
            info->Priority = DEF_PRIORITY;
            info->DefaultPriority = DEF_PRIORITY;
            info->Status = p.status;
            info->cJobs = p.jobs;
        },
        pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    std::vector<w32::spool::DriverEntry> drivers;
    {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return Fail(err);
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return Fail(err);
        // The table's primary key is a text, so it keeps a separate rowid, and the list follows
        // that instead of the names.
        Database::Statement s(*db, "SELECT name, data_file, config_file FROM drivers ORDER BY rowid");
        if (DWORD err = s.Error()) return Fail(err);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) drivers.push_back({s.Text(0), s.Text(1), s.Text(2)});
        if (rc != SQLITE_DONE) return Fail(w32::spool::FromSqlite(rc));
    }
    using Put = std::function<LPWSTR(const std::u16string&)>;
    return w32::spool::PackRecords<DRIVER_INFO_2W>(
        drivers.size(),
        [&](size_t i, const Put& put, DRIVER_INFO_2W* info) {
            info->cVersion = 3;
            info->pName = put(drivers[i].name);
            info->pEnvironment = put(u"Windows x64");
            info->pDriverPath = put(drivers[i].configFile);
            info->pDataFile = put(drivers[i].dataFile);
            info->pConfigFile = put(drivers[i].configFile);
        },
        pDriverInfo, cbBuf, pcbNeeded, pcReturned);
}

// Only the port is changed: the other members of the PRINTER_INFO_2W are ignored, and any command
// other than 0 is refused.
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    int64_t printer = 0;
    // Id 0 stands for the print server, which has no port to set.
    if (!w32::spool::PrinterOfHandle(hPrinter, &printer) || printer == 0) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    if (Command != 0) return Fail(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    if (!info || !info->pPortName || !*info->pPortName) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string port = info->pPortName;
    // The monitors are asked before the transaction: loading one reads the registry and may call
    // back into the spooler.
    const bool known = w32::FoldCase(port) == w32::FoldCase(w32::spool::kFilePort) || w32::spool::IsMonitorPort(port);

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    w32::spool::Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return Fail(err);
    w32::spool::PrinterRow row;
    if (DWORD err = w32::spool::ReadPrinter(*db, printer, &row)) return Fail(err);
    // An unchanged port succeeds before the monitors' answer is looked at, even if no monitor
    // serves it now, and causes neither a write nor a notification. The comparison is exact: going
    // from "FILE:" to "file:" passes on and stores the new spelling.
    if (row.port == port) return TRUE;
    if (!known) return Fail(ERROR_UNKNOWN_PORT);
    Database::Statement s(*db, "UPDATE printers SET port = ? WHERE id = ?");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, port);
    s.Bind(2, printer);
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return Fail(err);
    // Recorded before the commit, so a failure here still rolls the port change back.
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_SET_PRINTER)) return Fail(err);
    if (DWORD err = wake.Commit(t)) return Fail(err);
    return TRUE;
}

// Deletes the driver's database row only; the files it names are not touched. The environment
// argument is ignored.
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR, LPWSTR pDriverName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pDriverName || !*pDriverName) return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string folded = w32::FoldCase(pDriverName);
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return Fail(err);
    // The write transaction spans the search for users and the deletion, so no printer can be
    // given the driver in between.
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return Fail(err);
    {
        // Printers store the driver's name as it was given, without a folded column for it, so
        // each name is folded here instead of being matched in SQL.
        Database::Statement users(*db, "SELECT driver FROM printers");
        if (DWORD err = users.Error()) return Fail(err);
        while (users.Step() == SQLITE_ROW)
            if (w32::FoldCase(users.Text(0)) == folded) return Fail(ERROR_PRINTER_DRIVER_IN_USE);
    }
    Database::Statement s(*db, "DELETE FROM drivers WHERE folded = ?");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, folded);
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return Fail(err);
    // A DELETE that matches no row still succeeds, so the count of changed rows is what reveals an
    // unknown driver. It has to be read before another statement changes rows on this connection.
    if (db->Changes() == 0) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    if (DWORD err = t.Commit()) return Fail(err);
    return TRUE;
}

}  // extern "C"
