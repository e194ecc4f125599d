// w32test_sqlite DATABASE SQL: runs the statements on the database with SQLite alone, as any user
// with a client of her own can, whatever the spooler's or the registry's code would say of it.
// Exit code 0 when they ran, 1 with SQLite's message on standard error when not.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: w32test_sqlite DATABASE SQL\n");
        return 64;
    }
    sqlite3* db = nullptr;
    char* message = nullptr;
    int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        rc = sqlite3_exec(db, argv[2], nullptr, nullptr, &message);
    }
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "w32test_sqlite: %s: %s\n", argv[1], message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
