// One registry hive: a SQLite database holding a tree of keys and their typed values.
// Several processes may use a hive at once (write-ahead log, busy timeout, one transaction
// per registry call); within a process one connection per hive is shared, under a mutex.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "w32types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace w32::own {
class Connection;
}

namespace w32 {

class Hive {
public:
    static const int64_t kRootKey = 1;

    // The hive stored at path, shared by the callers of the process; a hive is made readable by
    // its owner alone (0600). create: make the database when it does not exist; machineOwned: a
    // hive of the machine root's owner (the machine's, the default user's), whose folder and
    // files, when an older version left them open to others, are made private first
    // (own_files.h).
    // Errors: ERROR_FILE_NOT_FOUND (no such hive), ERROR_ACCESS_DENIED, ERROR_CANTOPEN.
    static LONG Open(const std::string& path, bool create, bool machineOwned, std::shared_ptr<Hive>* hive);

    ~Hive();

    // Every operation below runs inside a transaction; a write transaction is taken before the
    // first read, so that concurrent writers queue instead of failing. A connection whose file was
    // replaced meanwhile is opened anew on the file in its place.
    class Transaction {
    public:
        Transaction(Hive& hive, bool write);
        ~Transaction();  // rolls back what was not committed
        LONG Begin();
        LONG Commit();

    private:
        Hive& hive_;
        std::unique_lock<std::mutex> lock_;
        bool write_;
        bool open_ = false;
    };

    // ERROR_KEY_DELETED when the key is gone (deleted through another handle or process).
    LONG CheckKey(int64_t key);
    // ERROR_FILE_NOT_FOUND when there is no such subkey.
    LONG FindChild(int64_t parent, std::u16string_view name, int64_t* child);
    LONG CreateChild(int64_t parent, std::u16string_view name, int64_t* child);
    // Subkeys in the order of their case-folded names; ERROR_NO_MORE_ITEMS past the last.
    LONG ChildAt(int64_t parent, DWORD index, std::u16string* name);
    // ERROR_ACCESS_DENIED for a key with subkeys and for the hive's root.
    LONG DeleteKey(int64_t key);

    // Values in the order they were first set; ERROR_FILE_NOT_FOUND / ERROR_NO_MORE_ITEMS.
    LONG GetValue(int64_t key, std::u16string_view name, DWORD* type, std::string* data);
    LONG SetValue(int64_t key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
    LONG ValueAt(int64_t key, DWORD index, std::u16string* name, DWORD* type, std::string* data);
    // ERROR_FILE_NOT_FOUND when the key has no such value.
    LONG DeleteValue(int64_t key, std::u16string_view name);

    // The DACL given when the key was created, kept in its binary form.
    LONG SetDacl(int64_t key, const std::string& dacl);
    // The DACL of the key, else of its nearest ancestor that has one (*own false then); *found
    // false when neither has one.
    LONG NearestDacl(int64_t key, std::string* dacl, bool* own, bool* found);

    struct Info {
        DWORD subKeys = 0;
        DWORD maxSubKeyLen = 0;  // UTF-16 units
        DWORD values = 0;
        DWORD maxValueNameLen = 0;  // UTF-16 units
        DWORD maxValueLen = 0;      // bytes
    };
    LONG QueryInfo(int64_t key, Info* info);

private:
    class Statement;
    Hive(std::unique_ptr<own::Connection> connection, bool machineOwned);
    // A connection to the hive at path (read-only when this process may not write it), with its
    // tables.
    static LONG Connect(const std::string& path, bool machineOwned, std::unique_ptr<own::Connection>* connection);
    sqlite3* Db() const;
    sqlite3_stmt* Prepare(const char* sql);
    // A connection to the file the path names now, in place of this one; the mutex held.
    LONG Reconnect();

    std::unique_ptr<own::Connection> connection_;
    const bool machineOwned_;
    std::mutex mutex_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;  // by the address of their text
};

}  // namespace w32

namespace w32 {

// Brings the registry's folder and the hives of the machine root's owner in it (the machine's and
// the default user's) to their owner's alone, whatever layout an older version left
// (own_files.h); connections of the process find their hive's new file at their next transaction.
// The first error.
LONG PrivateMachineHives();

// Judges the hives of the machine root's owner before anything of them is used
// (own::JudgeDatabase): ERROR_ACCESS_DENIED, with its line, for one that others could have written.
LONG JudgeMachineHives();

// What a hive is called where it is refused: "the machine hive", "the default user hive".
const char* HiveTitle(const std::string& path);

}  // namespace w32
