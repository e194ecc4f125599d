#include "registry_hive.h"
#include "sqlite_error.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "own_files.h"

namespace w32 {

namespace {

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: a stale handle cannot reach a new key
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, folded));"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, '', '');"
    // The DACL a key was created with, in its binary form.
    "CREATE TABLE IF NOT EXISTS key_security("
    "  key INTEGER PRIMARY KEY,"
    "  dacl BLOB NOT NULL);";

LONG FromSqlite(int rc) {
    return static_cast<LONG>(ErrorFromSqlite(rc, ERROR_REGISTRY_CORRUPT));
}

DWORD FromSqliteCode(int rc) { return ErrorFromSqlite(rc, ERROR_REGISTRY_CORRUPT); }

std::string Folded(std::u16string_view name) {
    return ToUtf8(FoldCase(name));
}

struct HiveCache {
    std::mutex lock;
    std::map<std::string, std::pair<pid_t, std::shared_ptr<Hive>>> hives;
    // Connections inherited through fork: never closed here, since closing could disturb the
    // database that the parent still uses.
    std::vector<std::shared_ptr<Hive>> inherited;
};
HiveCache& Cache() {
    static HiveCache* cache = new HiveCache;  // outlives static destructors
    return *cache;
}

}  // namespace

class Hive::Statement {
public:
    Statement(Hive& hive, const char* sql) : stmt_(hive.Prepare(sql)), db_(hive.Db()) {}
    ~Statement() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The preparation's error, ERROR_SUCCESS when it worked.
    LONG Error() const { return stmt_ ? ERROR_SUCCESS : FromSqlite(sqlite3_errcode(db_)); }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void Bind(int i, const std::string& text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, const void* data, size_t size) {
        // A zero-length blob needs a non-null pointer; null would store SQL NULL.
        sqlite3_bind_blob64(stmt_, i, size ? data : "", size, SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::string Blob(int col) {
        const void* b = sqlite3_column_blob(stmt_, col);
        return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }

private:
    sqlite3_stmt* stmt_;
    sqlite3* db_;
};

const char* HiveTitle(const std::string& path) {
    if (path.ends_with("/machine.db")) return "the machine hive";
    if (path.ends_with("/default.db")) return "the default user hive";
    return "the registry hive";
}

LONG Hive::Connect(const std::string& path, bool machineOwned, std::unique_ptr<own::Connection>* connection) {
    own::Connection::Kind kind;
    kind.title = HiveTitle(path);
    kind.mayReadOnly = true;
    kind.guarded = machineOwned;
    kind.setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
    kind.schema = kSchema;
    kind.fromSqlite = &FromSqliteCode;
    return static_cast<LONG>(own::Connection::Open(path, kind, connection));
}

LONG Hive::Open(const std::string& path, bool create, bool machineOwned, std::shared_ptr<Hive>* hive) {
    HiveCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.hives.find(path);
    if (it != cache.hives.end()) {
        if (it->second.first == ::getpid()) {
            *hive = it->second.second;
            return ERROR_SUCCESS;
        }
        cache.inherited.push_back(it->second.second);
        cache.hives.erase(it);
    }

    // What others could have written is refused before anything else. Files of an older layout
    // that others could open are replaced before they are used; should that fail, they are used
    // as they are, as before.
    if (machineOwned) {
        if (LONG err = static_cast<LONG>(own::JudgeDatabase(path, HiveTitle(path)))) return err;
        own::PrivateFolder(path.substr(0, path.rfind('/')));
        own::PrivateDatabase(path, HiveTitle(path));
    }
    struct stat st;
    struct stat made {};
    bool madeHere = false;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        if (!create) return ERROR_FILE_NOT_FOUND;
        // Made readable by its owner alone before SQLite makes it, which would give every user
        // read access (and its log and index, which SQLite makes with the hive's own mode).
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        if (fd >= 0) {
            madeHere = ::fstat(fd, &made) == 0;
            ::close(fd);
        }
    }
    std::unique_ptr<own::Connection> connection;
    if (LONG err = Connect(path, machineOwned, &connection)) {
        // A hive this call made and could not open is not left behind.
        if (madeHere) own::RemoveMadeDatabase(path, made);
        return err;
    }
    std::shared_ptr<Hive> opened(new Hive(std::move(connection), machineOwned));
    cache.hives[path] = {::getpid(), opened};
    *hive = opened;
    return ERROR_SUCCESS;
}

Hive::Hive(std::unique_ptr<own::Connection> connection, bool machineOwned)
    : connection_(std::move(connection)), machineOwned_(machineOwned) {}

Hive::~Hive() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
}

sqlite3* Hive::Db() const { return connection_->Db(); }

LONG Hive::Reconnect() {
    std::unique_ptr<own::Connection> fresh;
    if (LONG err = Connect(connection_->Path(), machineOwned_, &fresh)) return err;
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    connection_ = std::move(fresh);
    return ERROR_SUCCESS;
}

sqlite3_stmt* Hive::Prepare(const char* sql) {
    // Each statement text is prepared once per connection; the transaction's lock guards the map.
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(Db(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) return nullptr;
    statements_.emplace(sql, stmt);
    return stmt;
}

Hive::Transaction::Transaction(Hive& hive, bool write) : hive_(hive), lock_(hive.mutex_), write_(write) {}

Hive::Transaction::~Transaction() {
    if (open_) hive_.connection_->Rollback();
}

LONG Hive::Transaction::Begin() {
    // A hive is put on new files while older ones others could open are replaced: a connection
    // whose file was replaced opens the new one.
    const auto reconnect = [this] { return static_cast<DWORD>(hive_.Reconnect()); };
    if (LONG err = static_cast<LONG>(own::BeginOnCurrentFile(hive_.connection_, write_, reconnect))) return err;
    open_ = true;
    return ERROR_SUCCESS;
}

LONG Hive::Transaction::Commit() {
    LONG err = static_cast<LONG>(hive_.connection_->Commit());
    if (err == ERROR_SUCCESS) open_ = false;
    return err;
}

LONG Hive::CheckKey(int64_t key) {
    Statement s(*this, "SELECT 1 FROM keys WHERE id = ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    int rc = s.Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LONG Hive::FindChild(int64_t parent, std::u16string_view name, int64_t* child) {
    Statement s(*this, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, parent);
    s.Bind(2, Folded(name));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        *child = s.Int(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

LONG Hive::CreateChild(int64_t parent, std::u16string_view name, int64_t* child) {
    Statement s(*this, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    if (LONG err = s.Error()) return err;
    s.Bind(1, parent);
    s.Bind(2, ToUtf8(name));
    s.Bind(3, Folded(name));
    int rc = s.Step();
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    *child = sqlite3_last_insert_rowid(Db());
    return ERROR_SUCCESS;
}

LONG Hive::ChildAt(int64_t parent, DWORD index, std::u16string* name) {
    Statement s(*this, "SELECT name FROM keys WHERE parent = ? ORDER BY folded, name LIMIT 1 OFFSET ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, parent);
    s.Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        *name = FromUtf8(s.Text(0));
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : FromSqlite(rc);
}

LONG Hive::DeleteKey(int64_t key) {
    if (key == kRootKey) return ERROR_ACCESS_DENIED;
    {
        Statement s(*this, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        if (LONG err = s.Error()) return err;
        s.Bind(1, key);
        int rc = s.Step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
    for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM key_security WHERE key = ?",
                            "DELETE FROM keys WHERE id = ?"}) {
        Statement s(*this, sql);
        if (LONG err = s.Error()) return err;
        s.Bind(1, key);
        int rc = s.Step();
        if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
    return ERROR_SUCCESS;
}

LONG Hive::SetDacl(int64_t key, const std::string& dacl) {
    Statement s(*this, "INSERT OR REPLACE INTO key_security(key, dacl) VALUES(?, ?)");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    s.BindBlob(2, reinterpret_cast<const BYTE*>(dacl.data()), static_cast<DWORD>(dacl.size()));
    int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

LONG Hive::NearestDacl(int64_t key, std::string* dacl, bool* own, bool* found) {
    *found = false;
    *own = true;
    while (key != 0) {
        {
            // A hive that a reader opened from before keys had DACLs has no such table: no DACLs.
            Statement s(*this, "SELECT dacl FROM key_security WHERE key = ?");
            if (s.Error()) return ERROR_SUCCESS;
            s.Bind(1, key);
            int rc = s.Step();
            if (rc == SQLITE_ROW) {
                *dacl = s.Blob(0);
                *found = true;
                return ERROR_SUCCESS;
            }
            if (rc != SQLITE_DONE) return FromSqlite(rc);
        }
        Statement p(*this, "SELECT parent FROM keys WHERE id = ?");
        if (LONG err = p.Error()) return err;
        p.Bind(1, key);
        int rc = p.Step();
        if (rc == SQLITE_DONE) return ERROR_SUCCESS;
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        key = p.Int(0);
        *own = false;
    }
    return ERROR_SUCCESS;
}

LONG Hive::DeleteValue(int64_t key, std::u16string_view name) {
    Statement s(*this, "DELETE FROM vals WHERE key = ? AND folded = ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    s.Bind(2, Folded(name));
    int rc = s.Step();
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    return sqlite3_changes(Db()) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG Hive::GetValue(int64_t key, std::u16string_view name, DWORD* type, std::string* data) {
    Statement s(*this, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    s.Bind(2, Folded(name));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        *type = static_cast<DWORD>(s.Int(0));
        *data = s.Blob(1);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc);
}

LONG Hive::SetValue(int64_t key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
    // An existing value keeps its name as first written and its place in the enumeration.
    Statement s(*this,
                "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    s.Bind(2, ToUtf8(name));
    s.Bind(3, Folded(name));
    s.Bind(4, static_cast<int64_t>(type));
    s.BindBlob(5, data, size);
    int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

LONG Hive::ValueAt(int64_t key, DWORD index, std::u16string* name, DWORD* type, std::string* data) {
    Statement s(*this, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    s.Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        *name = FromUtf8(s.Text(0));
        *type = static_cast<DWORD>(s.Int(1));
        *data = s.Blob(2);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : FromSqlite(rc);
}

LONG Hive::QueryInfo(int64_t key, Info* info) {
    *info = Info();
    {
        Statement s(*this, "SELECT name FROM keys WHERE parent = ?");
        if (LONG err = s.Error()) return err;
        s.Bind(1, key);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            ++info->subKeys;
            DWORD len = static_cast<DWORD>(FromUtf8(s.Text(0)).size());
            if (len > info->maxSubKeyLen) info->maxSubKeyLen = len;
        }
        if (rc != SQLITE_DONE) return FromSqlite(rc);
    }
    Statement s(*this, "SELECT name, length(data) FROM vals WHERE key = ?");
    if (LONG err = s.Error()) return err;
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        ++info->values;
        DWORD len = static_cast<DWORD>(FromUtf8(s.Text(0)).size());
        if (len > info->maxValueNameLen) info->maxValueNameLen = len;
        DWORD size = static_cast<DWORD>(s.Int(1));
        if (size > info->maxValueLen) info->maxValueLen = size;
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace w32
