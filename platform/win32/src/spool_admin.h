// Spooler administration shared with the spooler's other calls and the spooler host: printers
// whose deletion waits for their queue.
#pragma once

#include <cstdint>

#include "spool_db.h"
#include "w32types.h"

namespace w32::spool {

// Within DeletePrinter's write transaction: when jobs are left in the printer's queue, marks it
// PRINTER_STATUS_PENDING_DELETION and sets *pending; the printer is then not deleted yet.
DWORD MarkPendingDeletion(Database& db, int64_t printer, bool* pending);

// Deletes the printers pending deletion whose queues are empty, or all of them with their
// jobs (and the jobs' spooled data) when the spooler stops.
void RemovePendingPrinters(bool spoolerStopping);

}  // namespace w32::spool
