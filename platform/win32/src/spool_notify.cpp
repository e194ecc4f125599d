// Printer change notifications across the processes of a machine.
//
// A watch is a row of the spooler's watchers table plus a named manual-reset event that only its
// owner creates. A writer adds its change to the rows that wait for it and, after committing,
// opens each row's event by name and sets it. A watch whose owner died leaves a name that
// nobody holds: the writer that opens it is its last user, so closing it removes the name, and
// the next writer, finding no event, deletes the row. Events are private to their owner, so a
// writer of another user (root aside) cannot wake a watch.
#include "winspool.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "handleapi.h"
#include "internal.h"
#include "shm.h"
#include "spool_notify.h"
#include "synchapi.h"

namespace w32::spool {

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The printer fields that a request may name and an answer carries.
bool IsReportedField(WORD field) {
    switch (field) {
        case PRINTER_NOTIFY_FIELD_PRINTER_NAME:
        case PRINTER_NOTIFY_FIELD_PORT_NAME:
        case PRINTER_NOTIFY_FIELD_DRIVER_NAME:
        case PRINTER_NOTIFY_FIELD_COMMENT:
        case PRINTER_NOTIFY_FIELD_LOCATION:
        case PRINTER_NOTIFY_FIELD_DEVMODE:
        case PRINTER_NOTIFY_FIELD_STATUS:
        case PRINTER_NOTIFY_FIELD_CJOBS:
            return true;
        default:
            return false;
    }
}

// A handle of FindFirstPrinterChangeNotification: the watch's own event (so that the wait
// functions and SetEvent take it as one) and what the watch asked for.
class ChangeNotification : public kern::SyncObject {
public:
    ChangeNotification(kern::Segment* seg, std::u16string event, int64_t row, int64_t printer, DWORD filter,
                       bool withRequest, std::vector<WORD> fields)
        : SyncObject(seg, EVENT_ALL_ACCESS),
          event_(std::move(event)),
          row_(row),
          printer_(printer),
          filter_(filter),
          withRequest_(withRequest),
          fields_(std::move(fields)) {}

    const std::u16string& Event() const { return event_; }
    int64_t Row() const { return row_; }
    int64_t Printer() const { return printer_; }  // 0: the print server
    DWORD Filter() const { return filter_; }
    bool WithRequest() const { return withRequest_; }
    // The requested printer fields that are reported, in the request's order.
    const std::vector<WORD>& Fields() const { return fields_; }

    void Reset() {
        kern::SharedState* st = Shared();
        if (!kern::LockState(st)) return;
        st->signalled = 0;
        kern::UnlockState(st);
    }

private:
    std::u16string event_;
    int64_t row_;
    int64_t printer_;
    DWORD filter_;
    bool withRequest_;
    std::vector<WORD> fields_;
};

// A name no other watch of the machine uses, even one of a process that died before.
std::u16string NewEventName() {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex lock;
    uint64_t key;
    {
        std::lock_guard<std::mutex> guard(lock);
        key = random();
    }
    static const char hex[] = "0123456789abcdef";
    std::string name = "w32spool-watch-" + std::to_string(::getpid()) + "-";
    for (int i = 15; i >= 0; --i) name += hex[(key >> (i * 4)) & 15];
    return FromUtf8(name);
}

DWORD ForgetWatch(Database& db, const std::u16string& event) {
    Database::Statement s(db, "DELETE FROM watchers WHERE event = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, event);
    return FromSqlite(s.Step());
}

// In a transaction of its own; errors are not reported, since a row left behind is forgotten by
// the next writer anyway.
void ForgetWatch(const std::u16string& event) {
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    Database::Transaction t(*db, true);
    if (t.Begin() == ERROR_SUCCESS && ForgetWatch(*db, event) == ERROR_SUCCESS) t.Commit();
}

// Builds the answer of one FindNextPrinterChangeNotification call in one block that
// FreePrinterNotifyInfo frees: the record with its data items, then the texts they point to.
PRINTER_NOTIFY_INFO* BuildInfo(const ChangeNotification& watch, const PrinterRow& printer, bool discarded,
                               bool all, DWORD changes) {
    std::vector<WORD> fields;
    // The print server's watch has no printer whose fields it could give.
    if (!discarded && watch.Printer() != 0) {
        const bool countChanged = changes & (PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB);
        for (WORD f : watch.Fields())
            if (all || (f == PRINTER_NOTIFY_FIELD_CJOBS && countChanged)) fields.push_back(f);
    }
    auto textOf = [&](WORD f) -> const std::u16string* {
        static const std::u16string empty;
        switch (f) {
            case PRINTER_NOTIFY_FIELD_PRINTER_NAME: return &printer.name;
            case PRINTER_NOTIFY_FIELD_PORT_NAME: return &printer.port;
            case PRINTER_NOTIFY_FIELD_DRIVER_NAME: return &printer.driver;
            case PRINTER_NOTIFY_FIELD_COMMENT:
            case PRINTER_NOTIFY_FIELD_LOCATION: return &empty;
            default: return nullptr;
        }
    };
    const size_t count = fields.size();
    size_t head = offsetof(PRINTER_NOTIFY_INFO, aData) + (count ? count : 1) * sizeof(PRINTER_NOTIFY_INFO_DATA);
    size_t total = head;
    for (WORD f : fields)
        if (const std::u16string* text = textOf(f)) total += (text->size() + 1) * sizeof(WCHAR);
    auto* info = static_cast<PRINTER_NOTIFY_INFO*>(std::calloc(1, total));
    if (!info) return nullptr;
    info->Version = 2;
    info->Flags = discarded ? PRINTER_NOTIFY_INFO_DISCARDED : 0;
    info->Count = static_cast<DWORD>(count);
    BYTE* texts = reinterpret_cast<BYTE*>(info) + head;
    for (size_t i = 0; i < count; ++i) {
        PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
        d.Type = PRINTER_NOTIFY_TYPE;
        d.Field = fields[i];
        if (const std::u16string* text = textOf(fields[i])) {
            const size_t bytes = (text->size() + 1) * sizeof(WCHAR);
            std::memcpy(texts, text->c_str(), bytes);
            d.NotifyData.Data.cbBuf = static_cast<DWORD>(bytes);
            d.NotifyData.Data.pBuf = texts;
            texts += bytes;
        } else if (fields[i] == PRINTER_NOTIFY_FIELD_STATUS) {
            d.NotifyData.adwData[0] = printer.status;
        } else if (fields[i] == PRINTER_NOTIFY_FIELD_CJOBS) {
            d.NotifyData.adwData[0] = printer.jobs;
        }
        // DEVMODE: no device settings are kept, so the item is empty.
    }
    return info;
}

}  // namespace

Wakeups::~Wakeups() {
    if (!committed_ || events_.empty()) return;
    std::vector<std::u16string> gone;
    for (const std::u16string& name : events_) {
        HANDLE h = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!h) {
            // Another user's watch cannot be reached from here (its event is private), but it
            // is not gone.
            if (::GetLastError() == ERROR_FILE_NOT_FOUND) gone.push_back(name);
            continue;
        }
        ::SetEvent(h);
        ::CloseHandle(h);
    }
    if (gone.empty()) return;
    std::shared_ptr<Database> db;
    if (Database::Open(&db) != ERROR_SUCCESS) return;
    Database::Transaction t(*db, true);
    if (t.Begin() != ERROR_SUCCESS) return;
    for (const std::u16string& name : gone)
        if (ForgetWatch(*db, name) != ERROR_SUCCESS) return;
    t.Commit();
}

DWORD Wakeups::Commit(Database::Transaction& t) {
    DWORD err = t.Commit();
    committed_ = err == ERROR_SUCCESS;
    return err;
}

DWORD Wakeups::Record(Database& db, int64_t printer, DWORD change) {
    // A discarded watch is not woken again until its owner asked for a refresh.
    {
        Database::Statement s(db,
                              "SELECT event FROM watchers WHERE (printer = ? OR printer = 0) AND (mask & ?) != 0"
                              " AND discarded = 0");
        if (DWORD err = s.Error()) return err;
        s.Bind(1, printer);
        s.Bind(2, static_cast<int64_t>(change));
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) events_.push_back(s.Text(0));
        if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
    Database::Statement u(db,
                          "UPDATE watchers SET changes = changes | ?1, unreported = unreported + 1,"
                          " discarded = (discarded OR unreported + 1 > ?2)"
                          " WHERE (printer = ?3 OR printer = 0) AND (mask & ?1) != 0");
    if (DWORD err = u.Error()) return err;
    u.Bind(1, static_cast<int64_t>(change));
    u.Bind(2, static_cast<int64_t>(W32_PRINTER_NOTIFY_MAX_PENDING));
    u.Bind(3, printer);
    return FromSqlite(u.Step());
}

DWORD ReadPrinter(Database& db, int64_t printer, PrinterRow* row) {
    Database::Statement s(db,
                          "SELECT name, port, driver, status, (SELECT COUNT(*) FROM jobs WHERE printer = p.id)"
                          " FROM printers p WHERE id = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, printer);
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_INVALID_PRINTER_NAME;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    row->name = s.Text(0);
    row->port = s.Text(1);
    row->driver = s.Text(2);
    row->status = static_cast<DWORD>(s.Int(3));
    row->jobs = static_cast<DWORD>(s.Int(4));
    return ERROR_SUCCESS;
}

}  // namespace w32::spool

using w32::spool::ChangeNotification;
using w32::spool::Database;

extern "C" {

HANDLE WINAPI FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD,
                                                 LPVOID pPrinterNotifyOptions) {
    int64_t printer = 0;
    if (!w32::spool::PrinterOfHandle(hPrinter, &printer)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    const auto* request = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pPrinterNotifyOptions);
    if ((!request && fdwFilter == 0) || (request && (request->Version != 2 || (request->Count && !request->pTypes)))) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD mask = fdwFilter;
    std::vector<WORD> fields;
    for (DWORD i = 0; request && i < request->Count; ++i) {
        const PRINTER_NOTIFY_OPTIONS_TYPE& type = request->pTypes[i];
        if (type.Count && !type.pFields) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (type.Type == JOB_NOTIFY_TYPE && type.Count) mask |= PRINTER_CHANGE_JOB;
        if (type.Type != PRINTER_NOTIFY_TYPE || !type.Count) continue;
        mask |= PRINTER_CHANGE_SET_PRINTER;
        for (DWORD k = 0; k < type.Count; ++k)
            if (w32::spool::IsReportedField(type.pFields[k])) fields.push_back(type.pFields[k]);
    }

    const std::u16string name = w32::spool::NewEventName();
    bool existed = false;
    // Manual reset: the handle stays signalled until its owner takes the change.
    auto init = [](w32::kern::SharedState* st) { w32::kern::InitEvent(st, true, false); };
    w32::kern::Segment* seg = w32::kern::CreateSegment(w32::kern::Kind::Event, name.c_str(), 0, init, &existed);
    if (!seg) return INVALID_HANDLE_VALUE;

    std::shared_ptr<Database> db;
    DWORD err = Database::Open(&db);
    int64_t row = 0;
    if (err == ERROR_SUCCESS) {
        Database::Transaction t(*db, true);
        err = t.Begin();
        Database::Statement s(*db, "INSERT INTO watchers(printer, event, mask) VALUES(?, ?, ?)");
        if (err == ERROR_SUCCESS) err = s.Error();
        if (err == ERROR_SUCCESS) {
            s.Bind(1, printer);
            s.Bind(2, name);
            s.Bind(3, static_cast<int64_t>(mask));
            err = w32::spool::FromSqlite(s.Step());
        }
        if (err == ERROR_SUCCESS) {
            row = db->LastInsertId();
            err = t.Commit();
        }
    }
    if (err != ERROR_SUCCESS) {
        w32::kern::ReleaseSegment(seg);
        ::SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = w32::NewHandle(std::make_shared<ChangeNotification>(seg, name, row, printer, fdwFilter,
                                                                   request != nullptr, std::move(fields)));
    if (!h) {
        w32::spool::ForgetWatch(name);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL WINAPI FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pPrinterNotifyOptions,
                                              LPVOID* ppPrinterNotifyInfo) {
    auto watch = w32::LookupHandleAs<ChangeNotification>(hChange);
    if (!watch) return w32::spool::Fail(ERROR_INVALID_HANDLE);
    const auto* request = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pPrinterNotifyOptions);
    const bool refresh = request && (request->Flags & PRINTER_NOTIFY_OPTIONS_REFRESH);
    if (ppPrinterNotifyInfo) *ppPrinterNotifyInfo = nullptr;

    // Reset before reading, so that a change recorded after the read signals the handle again.
    watch->Reset();
    std::shared_ptr<Database> db;
    if (DWORD err = Database::Open(&db)) return w32::spool::Fail(err);
    DWORD changes = 0;
    bool discarded = false;
    w32::spool::PrinterRow printer;
    {
        Database::Transaction t(*db, true);
        if (DWORD err = t.Begin()) return w32::spool::Fail(err);
        Database::Statement s(*db, "SELECT changes, discarded FROM watchers WHERE id = ?");
        if (DWORD err = s.Error()) return w32::spool::Fail(err);
        s.Bind(1, watch->Row());
        int rc = s.Step();
        if (rc == SQLITE_DONE) return w32::spool::Fail(ERROR_INVALID_HANDLE);
        if (rc != SQLITE_ROW) return w32::spool::Fail(w32::spool::FromSqlite(rc));
        changes = static_cast<DWORD>(s.Int(0));
        discarded = s.Int(1) != 0 && !refresh;
        Database::Statement u(*db,
                              "UPDATE watchers SET changes = 0, unreported = 0, discarded = ? WHERE id = ?");
        if (DWORD err = u.Error()) return w32::spool::Fail(err);
        u.Bind(1, static_cast<int64_t>(discarded));
        u.Bind(2, watch->Row());
        if (DWORD err = w32::spool::FromSqlite(u.Step())) return w32::spool::Fail(err);
        if (watch->Printer() != 0) {
            if (DWORD err = w32::spool::ReadPrinter(*db, watch->Printer(), &printer)) return w32::spool::Fail(err);
        }
        if (DWORD err = t.Commit()) return w32::spool::Fail(err);
    }
    if (pdwChange) *pdwChange = changes & watch->Filter();
    if (ppPrinterNotifyInfo && watch->WithRequest()) {
        PRINTER_NOTIFY_INFO* info = w32::spool::BuildInfo(*watch, printer, discarded, refresh, changes);
        if (!info) return w32::spool::Fail(ERROR_NOT_ENOUGH_MEMORY);
        *ppPrinterNotifyInfo = info;
    }
    return TRUE;
}

BOOL WINAPI FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo) {
    if (!pPrinterNotifyInfo) return w32::spool::Fail(ERROR_INVALID_PARAMETER);
    std::free(pPrinterNotifyInfo);
    return TRUE;
}

BOOL WINAPI FindClosePrinterChangeNotification(HANDLE hChange) {
    auto watch = w32::LookupHandleAs<ChangeNotification>(hChange);
    if (!watch) return w32::spool::Fail(ERROR_INVALID_HANDLE);
    // The row goes first: a writer that still finds it opens an event that is about to go and
    // forgets the row itself.
    w32::spool::ForgetWatch(watch->Event());
    w32::ReleaseHandle(hChange);
    return TRUE;
}

}  // extern "C"
