// The writers' side of printer change notifications, and what the notification calls read of a
// printer. Every spooler call that changes a queue records its change for the watches of that
// printer inside its own transaction, and wakes them once the transaction has committed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool_db.h"
#include "w32types.h"

namespace w32::spool {

// The events of the watches that a change woke. Declared before the writer's transaction, so
// that it is destroyed after it: the events are set once the change is visible and the
// connection is free again, and only when Commit succeeded.
class Wakeups {
public:
    Wakeups() = default;
    ~Wakeups();
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;

    // Commits the writer's transaction; the watches are woken only when that worked.
    DWORD Commit(Database::Transaction& t);

    // Within the writer's write transaction: adds the change (PRINTER_CHANGE_* bits) to every
    // watch of the printer and of the print server (printer 0: only the server's) that waits for
    // it, and notes the events to set.
    DWORD Record(Database& db, int64_t printer, DWORD change);

private:
    std::vector<std::u16string> events_;
    bool committed_ = false;
};

// A printer as the notification and printer calls report it.
struct PrinterRow {
    std::u16string name, port, driver;
    DWORD status = 0;
    DWORD jobs = 0;
};
// ERROR_INVALID_PRINTER_NAME when the printer is gone.
DWORD ReadPrinter(Database& db, int64_t printer, PrinterRow* row);

// The printer behind a handle of OpenPrinterW: true with its row (0 for the print server),
// false for any other handle.
bool PrinterOfHandle(HANDLE h, int64_t* printer);

}  // namespace w32::spool
