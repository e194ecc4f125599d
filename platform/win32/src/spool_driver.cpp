// Drivers of the PostScript core, printer data, printer deletion and devmodes: the spooler's
// side. The driver's own work (its plug-ins, devmodes and events) is done by the core's
// user-interface module (platform/drvhost), which the spooler loads like any driver module and
// calls by its exports.
#include "spool_driver.h"
#include "spool_admin.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "libloaderapi.h"
#include "module.h"
#include "spool_db.h"
#include "spool_notify.h"
#include "sysdir.h"
#include "judge.h"
#include "trusted_code.h"
#include "winddiui.h"
#include "winreg.h"
#include "winspool.h"

namespace w32::spool {

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

LONG FailLong(DWORD error) {
    ::SetLastError(error);
    return -1;
}

struct DriverRow {
    std::u16string name, dataFile, configFile, uiPlugin, renderPlugin;
};

// ERROR_UNKNOWN_PRINTER_DRIVER when no driver of that name is registered.
DWORD ReadDriver(Database& db, std::u16string_view name, DriverRow* row) {
    Database::Statement s(db,
                          "SELECT name, data_file, config_file, ui_plugin, render_plugin FROM drivers WHERE folded = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, FoldCase(name));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_UNKNOWN_PRINTER_DRIVER;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    row->name = s.Text(0);
    row->dataFile = s.Text(1);
    row->configFile = s.Text(2);
    row->uiPlugin = s.Text(3);
    row->renderPlugin = s.Text(4);
    return ERROR_SUCCESS;
}

// The printer of a printer handle (not the print server's); 0 for any other handle.
int64_t PrinterOf(HANDLE h) {
    int64_t printer = 0;
    return PrinterOfHandle(h, &printer) ? printer : 0;
}

// The driver of a printer, read in one transaction.
DWORD DriverOfPrinter(int64_t printer, PrinterRow* row, DriverRow* driver) {
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, false);
    if (DWORD err = t.Begin()) return err;
    if (DWORD err = ReadPrinter(*db, printer, row)) return err;
    return ReadDriver(*db, row->driver, driver);
}

// The core's user-interface module, as a driver records it: the system folder's own, which stays
// root's whatever becomes of the build (sysdir.cpp: a link only into a build closed to other users,
// else a copy). Every process that uses the driver loads it, long after this one, without its
// environment: no name in a build is recorded, since the build may go and its names be made again
// by anyone. Empty, with *error, when there is none to record: the module beside libw32.so or the
// system folder's refused (ERROR_ACCESS_DENIED, after the judge's line), the system folder's not
// there (ERROR_MOD_NOT_FOUND, after a line that names it) or the system folder not made.
std::u16string CoreModulePath(DWORD* error) {
    *error = ERROR_MOD_NOT_FOUND;
    Dl_info info;
    if (!::dladdr(reinterpret_cast<void*>(&W32SpoolAddDriver), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string beside = folder + "libw32psui.so";
    std::string resolved, fault;
    int fd = -1;
    struct stat sb {};
    bool missing = false;
    const CodeTrust trust = JudgeCodeQuietly(beside, &resolved, &fd, &sb, &fault, &missing);
    if (fd >= 0) ::close(fd);
    if (trust == CodeTrust::kNone && !missing) {
        *error = judge::Refuse("the library", beside, fault, judge::kCodeAdvice);
        return {};
    }
    const std::string system = SystemFolder();
    if (system.empty()) return {};
    const std::string copy = system + "/libw32psui.so";
    // Nothing there in a build: recorded as the system folder names it, to be found there once a
    // build that has it puts it there. For a system program, beside libw32.so is the system folder
    // itself: nothing there is the system folder's module missing.
    struct stat ours {};
    struct stat systems {};
    const bool inSystem = ::stat(folder.c_str(), &ours) == 0 && ::stat(system.c_str(), &systems) == 0 &&
                          ours.st_dev == systems.st_dev && ours.st_ino == systems.st_ino;
    if (trust == CodeTrust::kNone && !inSystem) return FromUtf8(copy);
    fd = -1;
    const CodeTrust placed = JudgeCodeQuietly(copy, &resolved, &fd, &sb, &fault, &missing);
    if (fd >= 0) ::close(fd);
    if (placed == CodeTrust::kOwners) return FromUtf8(copy);
    if (missing) {
        *error = LibraryNotThere(copy);
        return {};
    }
    // Passed only as W32_TRUSTED_CODE lets it pass: refused for what the setting excuses, since
    // the processes that use the driver later go without it.
    if (fault.empty()) fault = judge::Resolve(resolved, {.links = judge::Links::kRefused}).fault;
    if (fault.empty()) fault = judge::Printable(copy) + " passes only as W32_TRUSTED_CODE names its folder";
    *error = judge::Refuse("the library", copy, fault, judge::kCodeAdvice);
    return {};
}

// A driver module loaded for one call.
class DriverModule {
public:
    // A module that is missing or refused is said on standard error, with the error that says
    // which (Error).
    explicit DriverModule(const std::u16string& path) {
        if (!path.empty()) module_ = LoadJudgedLibrary(path.c_str(), true);
        error_ = module_ ? ERROR_SUCCESS : path.empty() ? ERROR_MOD_NOT_FOUND : ::GetLastError();
    }
    ~DriverModule() {
        if (module_) ::FreeLibrary(module_);
    }
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;
    template <class F>
    F Entry(const char* name) const {
        return module_ ? reinterpret_cast<F>(::GetProcAddress(module_, name)) : nullptr;
    }
    // Why the module is not loaded; ERROR_SUCCESS when it is.
    DWORD Error() const { return error_; }

private:
    HMODULE module_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

// Lays a record and its texts into a caller's buffer (records first), or measures them.
class Packer {
public:
    Packer(BYTE* base, size_t recordSize) : base_(base), end_(recordSize) {}
    LPWSTR Put(std::u16string_view text) {
        size_t bytes = text.size() * sizeof(WCHAR);
        LPWSTR at = nullptr;
        if (base_) {
            at = reinterpret_cast<LPWSTR>(base_ + end_);
            std::memcpy(at, text.data(), bytes);
            std::memset(base_ + end_ + bytes, 0, sizeof(WCHAR));
        }
        end_ += bytes + sizeof(WCHAR);
        return at;
    }
    // A list of terminated texts ended by an empty one.
    LPWSTR PutList(const std::vector<std::u16string>& texts) {
        std::u16string joined;
        for (const auto& t : texts) joined += t + u'\0';
        return Put(joined);
    }
    size_t End() const { return end_; }

private:
    BYTE* base_;
    size_t end_;
};

void Fill(const DriverRow& d, Packer& texts, DRIVER_INFO_3W* info) {
    info->cVersion = 3;
    info->pName = texts.Put(d.name);
    info->pEnvironment = texts.Put(u"Windows x64");
    info->pDriverPath = texts.Put(d.configFile);
    info->pDataFile = texts.Put(d.dataFile);
    info->pConfigFile = texts.Put(d.configFile);
    info->pHelpFile = texts.Put(u"");
    info->pDependentFiles = texts.PutList({d.uiPlugin, d.renderPlugin});
    info->pMonitorName = texts.Put(u"");
    info->pDefaultDataType = texts.Put(u"RAW");
}

void Fill(const DriverRow& d, Packer& texts, DRIVER_INFO_2W* info) {
    info->cVersion = 3;
    info->pName = texts.Put(d.name);
    info->pEnvironment = texts.Put(u"Windows x64");
    info->pDriverPath = texts.Put(d.configFile);
    info->pDataFile = texts.Put(d.dataFile);
    info->pConfigFile = texts.Put(d.configFile);
}

template <class Info>
BOOL Pack(const DriverRow& d, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) {
    Info info{};
    Packer measure(nullptr, sizeof(Info));
    Fill(d, measure, &info);
    *pcbNeeded = static_cast<DWORD>(measure.End());
    if (!buffer || cbBuf < measure.End()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Packer texts(buffer, sizeof(Info));
    Fill(d, texts, &info);
    std::memcpy(buffer, &info, sizeof info);
    return TRUE;
}

}  // namespace

void SendPrinterEvent(const std::u16string& printerName, int event) {
    DriverRow driver;
    {
        std::shared_ptr<Database> db;
        if (Database::Open(&db)) return;
        Database::Transaction t(*db, false);
        if (t.Begin()) return;
        int64_t printer = 0;
        PrinterRow row;
        if (FindPrinter(*db, printerName, &printer) || ReadPrinter(*db, printer, &row) ||
            ReadDriver(*db, row.driver, &driver))
            return;
    }
    DWORD saved = ::GetLastError();
    DriverModule module(driver.configFile);
    if (auto entry = module.Entry<PFN_DrvPrinterEvent>("DrvPrinterEvent")) {
        std::u16string name = printerName;
        entry(name.data(), event, 0, 0);
    }
    ::SetLastError(saved);
}

}  // namespace w32::spool

using w32::spool::Database;

extern "C" {

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
    if (!pcbNeeded) return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    int64_t printer = w32::spool::PrinterOf(hPrinter);
    if (!printer) return w32::spool::Fail(ERROR_INVALID_HANDLE);
    if (Level != 2 && Level != 3) return w32::spool::Fail(ERROR_INVALID_LEVEL);
    w32::spool::PrinterRow row;
    w32::spool::DriverRow driver;
    if (DWORD err = w32::spool::DriverOfPrinter(printer, &row, &driver)) return w32::spool::Fail(err);
    return Level == 2 ? w32::spool::Pack<DRIVER_INFO_2W>(driver, pDriverInfo, cbBuf, pcbNeeded)
                      : w32::spool::Pack<DRIVER_INFO_3W>(driver, pDriverInfo, cbBuf, pcbNeeded);
}

DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
    if (!pValueName || !pcbNeeded) return ERROR_INVALID_PARAMETER;
    int64_t printer = w32::spool::PrinterOf(hPrinter);
    if (!printer) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, false);
    if (DWORD err = t.Begin()) return err;
    w32::spool::PrinterRow row;
    if (DWORD err = w32::spool::ReadPrinter(*db, printer, &row)) return err;
    Database::Statement s(*db, "SELECT type, data FROM printer_data WHERE printer = ? AND folded = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, printer);
    s.Bind(2, w32::FoldCase(pValueName));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return w32::spool::FromSqlite(rc);
    std::string data = s.Blob(1);
    *pcbNeeded = static_cast<DWORD>(data.size());
    if (pType) *pType = static_cast<DWORD>(s.Int(0));
    if (data.empty()) return ERROR_SUCCESS;
    if (!pData || nSize < data.size()) return ERROR_MORE_DATA;
    std::memcpy(pData, data.data(), data.size());
    return ERROR_SUCCESS;
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    if (!pValueName || !*pValueName || (cbData && !pData)) return ERROR_INVALID_PARAMETER;
    int64_t printer = w32::spool::PrinterOf(hPrinter);
    if (!printer) return ERROR_INVALID_HANDLE;
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return err;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return err;
    w32::spool::PrinterRow row;
    if (DWORD err = w32::spool::ReadPrinter(*db, printer, &row)) return err;
    Database::Statement s(*db, "INSERT OR REPLACE INTO printer_data(printer, folded, name, type, data)"
                               " VALUES(?, ?, ?, ?, ?)");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, printer);
    s.Bind(2, w32::FoldCase(pValueName));
    s.Bind(3, std::u16string_view(pValueName));
    s.Bind(4, static_cast<int64_t>(Type));
    s.BindBlob(5, pData, cbData);
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return err;
    return t.Commit();
}

BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
    int64_t printer = w32::spool::PrinterOf(hPrinter);
    if (!printer) return w32::spool::Fail(ERROR_INVALID_HANDLE);
    std::u16string name;
    {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return w32::spool::Fail(err);
        Database::Transaction t(*db, false);
        if (DWORD err = t.Begin()) return w32::spool::Fail(err);
        w32::spool::PrinterRow row;
        if (DWORD err = w32::spool::ReadPrinter(*db, printer, &row)) return w32::spool::Fail(err);
        name = row.name;
    }
    // The driver's module sees the printer and its data before they go.
    w32::spool::SendPrinterEvent(name, PRINTER_EVENT_DELETE);

    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return w32::spool::Fail(err);
    w32::spool::Wakeups wake;
    Database::Transaction t(*db, true);
    if (DWORD err = t.Begin()) return w32::spool::Fail(err);
    // A printer with jobs left waits for its queue to empty (or the spooler to stop).
    bool pending = false;
    if (DWORD err = w32::spool::MarkPendingDeletion(*db, printer, &pending)) return w32::spool::Fail(err);
    if (pending) {
        if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_SET_PRINTER)) return w32::spool::Fail(err);
        if (DWORD err = wake.Commit(t)) return w32::spool::Fail(err);
        return TRUE;
    }
    Database::Statement s(*db, "DELETE FROM printers WHERE id = ?");
    if (DWORD err = s.Error()) return w32::spool::Fail(err);
    s.Bind(1, printer);
    if (DWORD err = w32::spool::FromSqlite(s.Step())) return w32::spool::Fail(err);
    if (db->Changes() == 0) return w32::spool::Fail(ERROR_INVALID_PRINTER_NAME);
    if (DWORD err = wake.Record(*db, printer, PRINTER_CHANGE_DELETE_PRINTER)) return w32::spool::Fail(err);
    if (DWORD err = wake.Commit(t)) return w32::spool::Fail(err);
    return TRUE;
}

LONG WINAPI DocumentPropertiesW(HWND, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                PDEVMODEW pDevModeInput, DWORD fMode) {
    HANDLE own = nullptr;
    if (!hPrinter) {
        if (!::OpenPrinterW(pDeviceName, &own, nullptr)) return -1;
        hPrinter = own;
    }
    struct Closer {
        HANDLE h;
        ~Closer() {
            if (h) ::ClosePrinter(h);
        }
    } closer{own};
    int64_t printer = w32::spool::PrinterOf(hPrinter);
    if (!printer) return w32::spool::FailLong(ERROR_INVALID_HANDLE);
    w32::spool::PrinterRow row;
    w32::spool::DriverRow driver;
    if (DWORD err = w32::spool::DriverOfPrinter(printer, &row, &driver)) return w32::spool::FailLong(err);
    w32::spool::DriverModule module(driver.configFile);
    if (DWORD err = module.Error()) return w32::spool::FailLong(err);
    auto entry = module.Entry<PFN_DrvDocumentPropertySheets>("DrvDocumentPropertySheets");
    if (!entry) return w32::spool::FailLong(ERROR_MOD_NOT_FOUND);
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = hPrinter;
    header.pszPrinterName = row.name.data();
    header.pdmIn = (fMode & DM_IN_BUFFER) ? pDevModeInput : nullptr;
    header.pdmOut = (fMode & DM_OUT_BUFFER) ? pDevModeOutput : nullptr;
    header.fMode = fMode & ~DM_IN_PROMPT;
    // The size first: the output must hold the whole devmode.
    DOCUMENTPROPERTYHEADER sizing = header;
    sizing.pdmOut = nullptr;
    sizing.fMode = 0;
    LONG size = entry(nullptr, reinterpret_cast<LPARAM>(&sizing));
    if (size <= 0) return -1;
    if (!header.pdmOut || header.fMode == 0) return size;
    header.cbOut = static_cast<DWORD>(size);
    LONG result = entry(nullptr, reinterpret_cast<LPARAM>(&header));
    return result > 0 ? 1 : -1;
}

BOOL WINAPI W32SpoolAddDriver(LPCWSTR pDriverName, LPCWSTR pDataFile, LPCWSTR pUiPlugin, LPCWSTR pRenderPlugin) {
    if (!pDriverName || !*pDriverName || !pDataFile || !*pDataFile)
        return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    w32::spool::DriverRow driver;
    driver.name = pDriverName;
    driver.dataFile = pDataFile;
    DWORD moduleError = ERROR_SUCCESS;
    driver.configFile = w32::spool::CoreModulePath(&moduleError);
    if (driver.configFile.empty()) return w32::spool::Fail(moduleError);
    driver.uiPlugin = pUiPlugin ? pUiPlugin : u"";
    driver.renderPlugin = pRenderPlugin ? pRenderPlugin : u"";
    {
        std::shared_ptr<Database> db;
        if (DWORD err = Database::Open(&db)) return w32::spool::Fail(err);
        Database::Transaction t(*db, true);
        if (DWORD err = t.Begin()) return w32::spool::Fail(err);
        w32::spool::DriverRow existing;
        DWORD err = w32::spool::ReadDriver(*db, driver.name, &existing);
        if (err == ERROR_SUCCESS) return w32::spool::Fail(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED);
        if (err != ERROR_UNKNOWN_PRINTER_DRIVER) return w32::spool::Fail(err);
        Database::Statement s(*db, "INSERT INTO drivers(folded, name, data_file, config_file, ui_plugin, render_plugin)"
                                   " VALUES(?, ?, ?, ?, ?, ?)");
        if (DWORD e = s.Error()) return w32::spool::Fail(e);
        s.Bind(1, w32::FoldCase(driver.name));
        s.Bind(2, driver.name);
        s.Bind(3, driver.dataFile);
        s.Bind(4, driver.configFile);
        s.Bind(5, driver.uiPlugin);
        s.Bind(6, driver.renderPlugin);
        if (DWORD e = w32::spool::FromSqlite(s.Step())) return w32::spool::Fail(e);
        if (DWORD e = t.Commit()) return w32::spool::Fail(e);
    }
    w32::spool::DriverModule module(driver.configFile);
    if (auto entry = module.Entry<PFN_DrvDriverEvent>("DrvDriverEvent")) {
        DWORD needed = 0;
        w32::spool::Packer measure(nullptr, sizeof(DRIVER_INFO_3W));
        DRIVER_INFO_3W probe{};
        w32::spool::Fill(driver, measure, &probe);
        needed = static_cast<DWORD>(measure.End());
        std::vector<BYTE> info(needed);
        w32::spool::Pack<DRIVER_INFO_3W>(driver, info.data(), needed, &needed);
        entry(DRIVER_EVENT_INITIALIZE, 3, info.data(), 0);
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
