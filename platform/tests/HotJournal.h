// A hot rollback journal in SQLite's format, as another user could write one beside a database of
// root's: SQLite plays such a journal back into the database before it reads anything else.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace w32test {

// Writes at `journal` (0600) a hot rollback journal whose pages are those of the database at
// `from`: played back over any database, it makes that database a copy of `from`. False when
// `from` is no database or the journal could not be written whole.
inline bool WriteHotJournal(const std::string& from, const std::string& journal) {
    std::ifstream in(from, std::ios::binary);
    const std::string db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (db.size() < 100) return false;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(db[at]); };
    const uint32_t pageSize = byte(16) == 0 && byte(17) == 1 ? 65536u : (byte(16) << 8 | byte(17));
    const uint32_t pages = static_cast<uint32_t>(db.size() / pageSize);
    const uint32_t nonce = 0x5eed1e55;
    std::string out;
    const auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    out += std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    for (const uint32_t field : {pages, nonce, pages, 512u, pageSize}) put32(field);
    out.resize(512, '\0');
    for (uint32_t page = 0; page < pages; ++page) {
        const std::string data = db.substr(size_t(page) * pageSize, pageSize);
        uint32_t sum = nonce;
        for (int64_t i = int64_t(pageSize) - 200; i > 0; i -= 200) sum += static_cast<unsigned char>(data[size_t(i)]);
        put32(page + 1);
        out += data;
        put32(sum);
    }
    {
        std::ofstream file(journal, std::ios::binary | std::ios::trunc);
        file << out;
        if (!file.flush()) return false;
    }
    struct stat sb {};
    return ::stat(journal.c_str(), &sb) == 0 && static_cast<size_t>(sb.st_size) == out.size() &&
           ::chmod(journal.c_str(), 0600) == 0;
}

}  // namespace w32test
