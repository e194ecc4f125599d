#include "spool_db.h"
#include "sqlite_error.h"
#include "internal.h"
#include "winspool.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal.h"
#include "own_files.h"

namespace w32::spool {

namespace {

// Printers and jobs. Ids are never reused, so that a stale handle or job id cannot reach a newer
// printer or job. Ports, monitors, drivers and printer data get tables of their own beside these;
// printers name their port and driver by name, as the spooler's calls do.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS printers("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL UNIQUE,"
    "  port TEXT NOT NULL DEFAULT '',"
    "  driver TEXT NOT NULL DEFAULT '',"
    "  status INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS jobs("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  printer INTEGER NOT NULL REFERENCES printers(id) ON DELETE CASCADE,"
    "  document TEXT NOT NULL DEFAULT '',"
    "  user TEXT NOT NULL DEFAULT '',"
    "  machine TEXT NOT NULL DEFAULT '',"
    "  notify TEXT NOT NULL DEFAULT '',"
    "  datatype TEXT NOT NULL DEFAULT 'RAW',"
    "  processor TEXT NOT NULL DEFAULT 'WinPrint',"
    "  parameters TEXT,"
    "  status INTEGER NOT NULL DEFAULT 0,"
    "  status_text TEXT,"
    "  priority INTEGER NOT NULL DEFAULT 1,"
    "  total_pages INTEGER NOT NULL DEFAULT 0,"
    "  pages_printed INTEGER NOT NULL DEFAULT 0,"
    "  size INTEGER NOT NULL DEFAULT 0,"
    "  submitted INTEGER NOT NULL,"  // milliseconds since 1970, UTC
    "  start_time INTEGER NOT NULL DEFAULT 0,"
    "  until_time INTEGER NOT NULL DEFAULT 0,"
    "  elapsed INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS jobs_by_printer ON jobs(printer, id);"
    // The status a port's holder last set, by port name folded.
    "CREATE TABLE IF NOT EXISTS ports("
    "  folded TEXT PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  code INTEGER NOT NULL DEFAULT 0,"
    "  status TEXT,"
    "  severity INTEGER NOT NULL DEFAULT 0);"
    // The spooled data of a job that is complete and may be printed; claimed once the spooler
    // host has taken it to a port.
    "CREATE TABLE IF NOT EXISTS job_data("
    "  job INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,"
    "  path TEXT NOT NULL,"
    "  claimed INTEGER NOT NULL DEFAULT 0);"
    // The application that prints a job, once its port started or joined it: that process, by
    // id and start time (clock ticks since boot, as /proc gives it), and its program's name.
    // `handed` once the job's data has reached it (the job file complete and the application
    // told so): such a job is never sent again by the system.
    "CREATE TABLE IF NOT EXISTS job_handover("
    "  job INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,"
    "  pid INTEGER NOT NULL,"
    "  started INTEGER NOT NULL,"
    "  program TEXT NOT NULL DEFAULT '',"
    "  handed INTEGER NOT NULL DEFAULT 1);"
    // The job file a port made for a job in its owner's folder, by path and identity (device,
    // inode and birth time): should the job be sent again before its application had it (the host that sent it
    // died), the next sending's port knows that file for the leftover of its own job.
    "CREATE TABLE IF NOT EXISTS job_file("
    "  job INTEGER PRIMARY KEY REFERENCES jobs(id) ON DELETE CASCADE,"
    "  path TEXT NOT NULL,"
    "  device INTEGER NOT NULL,"
    "  inode INTEGER NOT NULL,"
    "  birth INTEGER NOT NULL DEFAULT 0);"
    // Change notifications: one row per open watch of a printer (0: the print server), naming
    // the event its owner waits on. Writers add their change to `changes` and set the event.
    "CREATE TABLE IF NOT EXISTS watchers("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  printer INTEGER NOT NULL,"
    "  event TEXT NOT NULL,"
    "  mask INTEGER NOT NULL,"          // the PRINTER_CHANGE_* bits that wake it
    "  changes INTEGER NOT NULL DEFAULT 0,"
    "  unreported INTEGER NOT NULL DEFAULT 0,"
    "  discarded INTEGER NOT NULL DEFAULT 0);"
    // Drivers of the PostScript core: the PPD, the plug-ins and the core's user-interface module.
    "CREATE TABLE IF NOT EXISTS drivers("
    "  folded TEXT PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  data_file TEXT NOT NULL,"
    "  config_file TEXT NOT NULL,"
    "  ui_plugin TEXT NOT NULL DEFAULT '',"
    "  render_plugin TEXT NOT NULL DEFAULT '');"
    // Printer data: a printer's named values with their type, gone with the printer.
    "CREATE TABLE IF NOT EXISTS printer_data("
    "  printer INTEGER NOT NULL REFERENCES printers(id) ON DELETE CASCADE,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(printer, folded));";

struct Cache {
    std::mutex lock;
    pid_t pid = 0;
    std::shared_ptr<Database> db;
    // Connections inherited through fork: never closed here, since closing could disturb the
    // database that the parent still uses.
    std::vector<std::shared_ptr<Database>> inherited;
};
Cache& TheCache() {
    static Cache* cache = new Cache;  // outlives static destructors
    return *cache;
}

constexpr char kTitle[] = "the spooler database";

std::string SpoolFolder() { return MachineRoot() + "/spool"; }
std::string DatabasePath() { return SpoolFolder() + "/spooler.db"; }

// A connection to the database, made when missing, with its tables.
DWORD Connect(const std::string& path, std::unique_ptr<own::Connection>* out) {
    own::Connection::Kind kind;
    kind.create = true;
    kind.guarded = true;
    kind.title = kTitle;
    kind.setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
    kind.schema = kSchema;
    kind.fromSqlite = &FromSqlite;
    return own::Connection::Open(path, kind, out);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

DWORD FromSqlite(int rc) {
    // A refused constraint is a caller's bad value (a duplicate name, say).
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return ERROR_INVALID_PARAMETER;
    return ErrorFromSqlite(rc, ERROR_INVALID_DATA);
}

DWORD Database::Open(std::shared_ptr<Database>* out) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.db) {
        if (cache.pid == ::getpid()) {
            *out = cache.db;
            return ERROR_SUCCESS;
        }
        cache.inherited.push_back(std::move(cache.db));
    }

    const std::string path = DatabasePath();
    // What others could have written is refused before anything else, its folder included.
    if (DWORD err = own::JudgeDatabase(path, kTitle)) return err;
    if (DWORD err = own::PrivateFolder(SpoolFolder())) return err;
    // Files of an older layout that others could open are replaced before they are used; should
    // that fail, they are used as they are, as before (a refused database is refused again on
    // connecting).
    own::PrivateDatabase(path, kTitle);
    std::unique_ptr<own::Connection> connection;
    if (DWORD err = Connect(path, &connection)) return err;
    std::shared_ptr<Database> db(new Database(std::move(connection)));
    cache.pid = ::getpid();
    cache.db = db;
    *out = db;
    return ERROR_SUCCESS;
}

DWORD JudgeSpoolDatabase() { return own::JudgeDatabase(DatabasePath(), kTitle); }

DWORD PrivateSpoolFiles() {
    const std::string spool = SpoolFolder();
    if (DWORD err = JudgeSpoolDatabase()) return err;
    if (DWORD err = own::PrivateFolder(spool)) return err;
    DWORD err = own::PrivateDatabase(DatabasePath(), kTitle);
    // The host's output, when it is a file of the folder, is written on: it stays as it is.
    struct stat out {};
    struct stat error {};
    const bool outKnown = ::fstat(STDOUT_FILENO, &out) == 0, errorKnown = ::fstat(STDERR_FILENO, &error) == 0;
    std::vector<std::string> folders = {spool};
    for (size_t at = 0; at < folders.size(); ++at) {
        const std::string folder = folders[at];
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat sb {};
            if (name == "." || name == ".." || ::lstat(path.c_str(), &sb) != 0) continue;
            if (S_ISDIR(sb.st_mode)) {
                // The job folder's files are looked at only once it is a folder closed to others:
                // a link there could lead anywhere.
                if (folder == spool && name == "jobs") {
                    const DWORD folderErr = own::PrivateFolder(path);
                    if (folderErr == ERROR_SUCCESS) folders.push_back(path);
                    if (err == ERROR_SUCCESS) err = folderErr;
                }
                continue;
            }
            // The host's lock, the database and the files being replaced have keepers of their own.
            if (folder == spool && (name == "host.lock" || name.rfind("spooler.db", 0) == 0)) continue;
            if (name.ends_with(".gate") || name.ends_with(".new") || name.find(".aside-") != std::string::npos)
                continue;
            if ((outKnown && SameFile(sb, out)) || (errorKnown && SameFile(sb, error))) continue;
            // Only what can be the spooler's own content is made private: a file of root's, or of
            // this process's user, that no one else could have written. What another user left,
            // or what a hand opened to writers, is not the spooler's to copy: it stays as it is,
            // and a job's data found so is refused when the job is to be printed.
            const bool owners = sb.st_uid == 0 || sb.st_uid == ::geteuid();
            if (!S_ISREG(sb.st_mode) || !owners || sb.st_nlink != 1 || (sb.st_mode & 022) != 0) continue;
            if (DWORD fileErr = own::PrivateFile(path); err == ERROR_SUCCESS) err = fileErr;
        }
    }
    return err;
}

Database::Database(std::unique_ptr<own::Connection> connection) : connection_(std::move(connection)) {}

sqlite3* Database::Db() const { return connection_->Db(); }

DWORD Database::Reconnect() {
    std::unique_ptr<own::Connection> fresh;
    if (DWORD err = Connect(connection_->Path(), &fresh)) return err;
    connection_ = std::move(fresh);
    return ERROR_SUCCESS;
}

Database::~Database() = default;

int64_t Database::LastInsertId() { return sqlite3_last_insert_rowid(Db()); }

int Database::Changes() { return sqlite3_changes(Db()); }

Database::Transaction::Transaction(Database& db, bool write) : db_(db), lock_(db.mutex_), write_(write) {}

Database::Transaction::~Transaction() {
    if (open_) db_.connection_->Rollback();
}

DWORD Database::Transaction::Begin() {
    // The database is put on new files while older ones others could open are replaced: a
    // connection whose file was replaced opens the new one.
    if (DWORD err = own::BeginOnCurrentFile(db_.connection_, write_, [this] { return db_.Reconnect(); })) return err;
    open_ = true;
    return ERROR_SUCCESS;
}

DWORD Database::Transaction::Commit() {
    DWORD err = db_.connection_->Commit();
    if (err == ERROR_SUCCESS) open_ = false;
    return err;
}

Database::Statement::Statement(Database& db, const char* sql) {
    int rc = sqlite3_prepare_v2(db.Db(), sql, -1, &stmt_, nullptr);
    error_ = rc == SQLITE_OK ? ERROR_SUCCESS : FromSqlite(rc);
}

Database::Statement::~Statement() { sqlite3_finalize(stmt_); }

void Database::Statement::Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }

void Database::Statement::Bind(int i, std::u16string_view text) {
    std::string utf8 = ToUtf8(text);
    sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void Database::Statement::BindNull(int i) { sqlite3_bind_null(stmt_, i); }

void Database::Statement::BindBlob(int i, const void* data, size_t size) {
    // A zero-length blob is still a blob, not NULL.
    static const char none = 0;
    sqlite3_bind_blob(stmt_, i, size ? data : &none, static_cast<int>(size), SQLITE_TRANSIENT);
}

std::string Database::Statement::Blob(int col) {
    const void* b = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return b && n > 0 ? std::string(static_cast<const char*>(b), static_cast<size_t>(n)) : std::string();
}

int Database::Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void Database::Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Database::Statement::Int(int col) { return sqlite3_column_int64(stmt_, col); }

bool Database::Statement::IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::u16string Database::Statement::Text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    if (!t) return {};
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(t),
                                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col))));
}

DWORD FindPrinter(Database& db, std::u16string_view name, int64_t* printer) {
    Database::Statement s(db, "SELECT id FROM printers WHERE folded = ?");
    if (DWORD err = s.Error()) return err;
    s.Bind(1, FoldCase(name));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_INVALID_PRINTER_NAME;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    *printer = s.Int(0);
    return ERROR_SUCCESS;
}

}  // namespace w32::spool
