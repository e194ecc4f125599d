// The Credential Manager over a per-user SQLite database. Each call opens its own connection
// and closes it again, so that several threads and processes may use the store at once and
// a forked child never shares a connection with its parent.
#include "wincred.h"
#include "sqlite_error.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace w32 {

namespace {

// Long enough for another process's store call to finish; a stuck one cannot block for good.
const int kBusyTimeoutMs = 10000;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS credentials("
    "  type INTEGER NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  target TEXT NOT NULL,"
    "  flags INTEGER NOT NULL,"
    "  comment TEXT,"
    "  written INTEGER NOT NULL,"
    "  blob BLOB NOT NULL,"
    "  persist INTEGER NOT NULL,"
    "  alias TEXT,"
    "  username TEXT,"
    "  PRIMARY KEY(type, folded));";

DWORD FromSqlite(int rc) {
    return ErrorFromSqlite(rc, ERROR_INVALID_DATA);
}

// The calling user's store folder, made 0700 when missing. A folder that is not a real folder
// of this user is refused: whoever owns it could read what is put there.
DWORD StoreFolder(std::string* folder) {
    const std::string users = MachineRoot() + "/users";
    ::mkdir(users.c_str(), 0755);
    *folder = users + "/" + std::to_string(::geteuid());
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    struct stat st;
    if (::lstat(folder->c_str(), &st) != 0) return ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 077) != 0 && ::chmod(folder->c_str(), 0700) != 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

// An open store; closes its connection when it goes.
class Store {
public:
    Store() = default;
    ~Store() {
        if (db_) sqlite3_close_v2(db_);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // create: make the store when it does not exist yet (else ERROR_NOT_FOUND).
    DWORD Open(bool create) {
        std::string folder;
        if (DWORD err = StoreFolder(&folder)) return err;
        const std::string path = folder + "/credentials.db";
        int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            if (errno == ENOENT) return ERROR_NOT_FOUND;
            return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);  // a link is refused
        }
        struct stat st;
        DWORD err = ERROR_SUCCESS;
        if (::fstat(fd, &st) != 0) {
            err = ErrorFromErrno(errno);
        } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            err = ERROR_ACCESS_DENIED;
        } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
            err = ErrorFromErrno(errno);
        }
        ::close(fd);
        if (err) return err;

        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) return FromSqlite(rc);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        return Exec(kSchema);
    }

    DWORD Exec(const char* sql) { return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
    sqlite3* Db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement(const Store& store, const char* sql) {
        if (sqlite3_prepare_v2(store.Db(), sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
        error_ = stmt_ ? ERROR_SUCCESS : FromSqlite(sqlite3_errcode(store.Db()));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    DWORD Error() const { return error_; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // A null text is stored as SQL NULL, so that reading gives null back.
    void Bind(int i, const WCHAR* text) {
        if (!text) {
            sqlite3_bind_null(stmt_, i);
            return;
        }
        const std::string utf8 = ToUtf8(text);
        sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    void Bind(int i, const std::string& utf8) {
        sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, const void* data, size_t size) {
        // A zero-length blob needs a non-null pointer; null would store SQL NULL.
        sqlite3_bind_blob64(stmt_, i, size ? data : "", size, SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::u16string Text(int col) {
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        if (!t) return std::u16string();
        return FromUtf8(std::string_view(reinterpret_cast<const char*>(t),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, col))));
    }
    std::string Blob(int col) {
        const void* b = sqlite3_column_blob(stmt_, col);
        return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    DWORD error_ = ERROR_SUCCESS;
};

std::string FoldedTarget(LPCWSTR target) { return ToUtf8(FoldCase(std::u16string_view(target, WLen(target)))); }

// Now as a FILETIME: 100 ns units since 1601-01-01.
int64_t FileTimeNow() {
    const int64_t kEpochDifference = 116444736000000000LL;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return kEpochDifference + std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// One optional text of a read credential, laid out in the block.
struct TextField {
    bool present = false;
    std::u16string text;
};

}  // namespace

}  // namespace w32

using namespace w32;

extern "C" BOOL WINAPI CredWriteW(PCREDENTIALW Credential, DWORD Flags) {
    if (!Credential) return Fail(ERROR_INVALID_PARAMETER);
    if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
    const CREDENTIALW& c = *Credential;
    if (c.Type != CRED_TYPE_GENERIC || c.AttributeCount != 0) return Fail(ERROR_NOT_SUPPORTED);
    const size_t targetLength = WLen(c.TargetName);
    if (targetLength == 0 || targetLength > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) return Fail(ERROR_INVALID_PARAMETER);
    if (c.CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE || (c.CredentialBlobSize && !c.CredentialBlob))
        return Fail(ERROR_INVALID_PARAMETER);
    if (c.Persist < CRED_PERSIST_SESSION || c.Persist > CRED_PERSIST_ENTERPRISE) return Fail(ERROR_INVALID_PARAMETER);
    if (WLen(c.Comment) > CRED_MAX_STRING_LENGTH || WLen(c.UserName) > CRED_MAX_USERNAME_LENGTH ||
        WLen(c.TargetAlias) > CRED_MAX_STRING_LENGTH)
        return Fail(ERROR_INVALID_PARAMETER);

    Store store;
    if (DWORD err = store.Open(true)) return Fail(err);
    Statement s(store,
                "INSERT OR REPLACE INTO credentials(type, folded, target, flags, comment, written, blob, persist, "
                "alias, username) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, static_cast<int64_t>(c.Type));
    s.Bind(2, FoldedTarget(c.TargetName));
    s.Bind(3, c.TargetName);
    s.Bind(4, static_cast<int64_t>(c.Flags));
    s.Bind(5, c.Comment);
    s.Bind(6, FileTimeNow());
    s.BindBlob(7, c.CredentialBlob, c.CredentialBlobSize);
    s.Bind(8, static_cast<int64_t>(c.Persist));
    s.Bind(9, c.TargetAlias);
    s.Bind(10, c.UserName);
    if (DWORD err = FromSqlite(s.Step())) return Fail(err);
    return TRUE;
}

extern "C" BOOL WINAPI CredReadW(LPCWSTR TargetName, DWORD Type, DWORD Flags, PCREDENTIALW* Credential) {
    if (Credential) *Credential = nullptr;
    if (!TargetName || !Credential) return Fail(ERROR_INVALID_PARAMETER);
    if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);

    Store store;
    if (DWORD err = store.Open(false)) return Fail(err);
    Statement s(store,
                "SELECT target, flags, comment, written, blob, persist, alias, username FROM credentials "
                "WHERE type = ? AND folded = ?");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, static_cast<int64_t>(Type));
    s.Bind(2, FoldedTarget(TargetName));
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return Fail(ERROR_NOT_FOUND);
    if (rc != SQLITE_ROW) return Fail(FromSqlite(rc));

    // Texts in the order target, comment, alias, user name; each column may be NULL.
    TextField texts[4];
    const int columns[4] = {0, 2, 6, 7};
    size_t size = sizeof(CREDENTIALW);
    for (int i = 0; i < 4; ++i) {
        texts[i].present = !s.IsNull(columns[i]);
        texts[i].text = s.Text(columns[i]);
        if (texts[i].present) size += (texts[i].text.size() + 1) * sizeof(WCHAR);
    }
    const std::string blob = s.Blob(4);
    size += blob.size();

    // One block: the record, then its texts, then the blob (bytes need no alignment).
    auto* block = static_cast<unsigned char*>(std::calloc(1, size));
    if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* c = reinterpret_cast<CREDENTIALW*>(block);
    unsigned char* next = block + sizeof(CREDENTIALW);
    LPWSTR placed[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!texts[i].present) continue;
        const size_t bytes = (texts[i].text.size() + 1) * sizeof(WCHAR);
        std::memcpy(next, texts[i].text.c_str(), bytes);
        placed[i] = reinterpret_cast<LPWSTR>(next);
        next += bytes;
    }
    c->Flags = static_cast<DWORD>(s.Int(1));
    c->Type = Type;
    c->TargetName = placed[0];
    c->Comment = placed[1];
    const int64_t written = s.Int(3);
    c->LastWritten.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) & 0xFFFFFFFFu);
    c->LastWritten.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
    c->CredentialBlobSize = static_cast<DWORD>(blob.size());
    if (!blob.empty()) {
        std::memcpy(next, blob.data(), blob.size());
        c->CredentialBlob = next;
    }
    c->Persist = static_cast<DWORD>(s.Int(5));
    c->TargetAlias = placed[2];
    c->UserName = placed[3];
    *Credential = c;
    return TRUE;
}

extern "C" BOOL WINAPI CredDeleteW(LPCWSTR TargetName, DWORD Type, DWORD Flags) {
    if (!TargetName) return Fail(ERROR_INVALID_PARAMETER);
    if (Flags != 0) return Fail(ERROR_INVALID_FLAGS);
    Store store;
    if (DWORD err = store.Open(false)) return Fail(err);
    Statement s(store, "DELETE FROM credentials WHERE type = ? AND folded = ?");
    if (DWORD err = s.Error()) return Fail(err);
    s.Bind(1, static_cast<int64_t>(Type));
    s.Bind(2, FoldedTarget(TargetName));
    if (DWORD err = FromSqlite(s.Step())) return Fail(err);
    if (sqlite3_changes(store.Db()) == 0) return Fail(ERROR_NOT_FOUND);
    return TRUE;
}

extern "C" VOID WINAPI CredFree(PVOID Buffer) { std::free(Buffer); }
