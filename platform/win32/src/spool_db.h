// The spooler's database: the machine's printers and job queues in one SQLite file under the
// machine root (<root>/spool/spooler.db). Any process may use it at once (write-ahead log, busy
// timeout, one transaction per spooler call); within a process one connection is shared, under a
// mutex, and a process made by fork opens its own. Its files are its owner's alone (own_files.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "w32types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace w32::own {
class Connection;
}

namespace w32::spool {

class Database {
public:
    // The machine's spooler database, made on first use; files that others could open, left by
    // an older version, are replaced first. Errors: ERROR_ACCESS_DENIED, ERROR_CANTOPEN and the
    // other results of FromSqlite.
    static DWORD Open(std::shared_ptr<Database>* db);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Holds the connection for one spooler call. A write transaction takes the database's write
    // lock before its first read, so that concurrent writers queue instead of failing; whatever
    // is not committed is rolled back. A connection whose file was replaced meanwhile is opened
    // anew on the file in its place.
    class Transaction {
    public:
        Transaction(Database& db, bool write);
        ~Transaction();
        DWORD Begin();
        DWORD Commit();

    private:
        Database& db_;
        std::unique_lock<std::mutex> lock_;
        bool write_;
        bool open_ = false;
    };

    // One statement, run inside a transaction. Texts are bound and read as UTF-16.
    class Statement {
    public:
        Statement(Database& db, const char* sql);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        // The preparation's error, ERROR_SUCCESS when it worked.
        DWORD Error() const { return error_; }
        void Bind(int i, int64_t v);
        void Bind(int i, std::u16string_view text);
        void BindNull(int i);
        void BindBlob(int i, const void* data, size_t size);
        // SQLITE_ROW, SQLITE_DONE or an error code of SQLite.
        int Step();
        // Makes the statement ready to run again, its values unbound.
        void Reset();
        int64_t Int(int col);
        bool IsNull(int col);
        std::u16string Text(int col);
        std::string Blob(int col);

    private:
        sqlite3_stmt* stmt_ = nullptr;
        DWORD error_;
    };

    // The id of the row that the last INSERT made.
    int64_t LastInsertId();
    // The number of rows that the last INSERT, UPDATE or DELETE changed.
    int Changes();

private:
    explicit Database(std::unique_ptr<own::Connection> connection);
    sqlite3* Db() const;
    // A connection to the file the path names now, in place of this one; the mutex held.
    DWORD Reconnect();

    std::unique_ptr<own::Connection> connection_;
    std::mutex mutex_;
};

// Brings the spool folder and the spooler's files in it to their owner's alone, whatever layout an
// older version left (own_files.h): the folder and its job folder closed to others, the database
// put on new files, and any other file others could open replaced by a private copy. The first
// error; the host's lock has a keeper of its own (HostLock).
DWORD PrivateSpoolFiles();

// Judges the spooler database before anything of it is used (own::JudgeDatabase):
// ERROR_ACCESS_DENIED, with its line, when others could have written it.
DWORD JudgeSpoolDatabase();

// The Win32 error for a result code of SQLite (ERROR_SUCCESS for OK, ROW and DONE).
DWORD FromSqlite(int rc);

// The printer's row for a name (without case); ERROR_INVALID_PRINTER_NAME when there is none.
DWORD FindPrinter(Database& db, std::u16string_view name, int64_t* printer);

// Drops the document still open on a printer handle that is being closed, as AbortPrinter does:
// its job and spooled data go, and nothing of it outlives the handle (spool_doc.cpp).
void DropOpenDocument(HANDLE printer);

}  // namespace w32::spool
