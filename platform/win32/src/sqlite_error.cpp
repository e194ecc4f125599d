#include "sqlite_error.h"

#include <sqlite3.h>

namespace w32 {

DWORD ErrorFromSqlite(int rc, DWORD otherwise) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_IOERR:
            return ERROR_CANTWRITE;
        case SQLITE_TOOBIG:
            return ERROR_INVALID_PARAMETER;
        default:
            return otherwise;
    }
}

}  // namespace w32
