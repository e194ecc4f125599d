// Win32 error numbers for SQLite results, shared by the stores kept in SQLite databases
// (registry hives, spooler, credentials).
#pragma once

#include "w32types.h"

namespace w32 {

// ERROR_SUCCESS for OK/ROW/DONE, the usual Win32 number for busy, access, full, memory,
// open, I/O and size failures, and `otherwise` for anything else (the store's "corrupt").
DWORD ErrorFromSqlite(int rc, DWORD otherwise);

}  // namespace w32
