// The narrow file calls: paths in the ANSI code page with '\', read-only files that root must not
// change, moves that never replace unasked, folder listings with links, temporary names.
#include "NarrowFileFixture.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Runs the narrow Win32 file calls against real files and checks the outcome from both sides. A
// test lays out files with the fixture's Put or with POSIX calls, passes paths built by P to the
// call under test, then compares the return value and GetLastError with what Get, Exists or stat
// find on disk. Many tests are tables of cases, where SetLastError(0) comes first so that an error
// code left by an earlier call cannot satisfy the check. The listing tests share FindAll, which
// runs a whole find sequence and gathers the entries by name.
class FileAnsi : public NarrowFileTest {};

// What the tests compare of one WIN32_FIND_DATAA. The tag is taken from dwReserved0, which is
// expected to hold the reparse tag for a link and 0 for other entries.
struct Found {
    DWORD attributes;
    uint64_t size;
    DWORD tag;
};

// Every entry the pattern finds, in the order found; the names, in that order, go to *order.
std::map<std::string, Found> FindAll(const std::string& pattern, std::vector<std::string>* order = nullptr) {
    std::map<std::string, Found> found;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    // A pattern without a match gives an empty map, so a caller can expect "nothing found" as an
    // ordinary result.
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        EXPECT_EQ(data.cAlternateFileName[0], '\0') << data.cFileName;
        // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
        // High 1 and low 5 give 4294967301. A name listed twice would collapse in the map, while
        // *order keeps both.
        found[data.cFileName] = {data.dwFileAttributes, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                 data.dwReserved0};
        if (order) order->push_back(data.cFileName);
    } while (FindNextFileA(h, &data));
    // The loop ends on any failure, and only this code tells the end of the listing from a real
    // error. It is read before FindClose, which could change it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return found;
}

}  // namespace

// Root may write anything, yet a file whose owner-write bit is clear is neither written,
// truncated, removed nor replaced.
TEST_F(FileAnsi, ReadOnlyFileIsNeverChanged) {
    // Mode 0444 has no owner-write bit, which is what makes the file read-only here. "other"
    // serves as the source of the copy and the move.
    Put("ro", "keep", 0444);
    Put("other", "other");
    const std::string ro = P("ro");
    struct {
        const char* what;
        std::function<BOOL()> call;
    } cases[] = {
        {"delete", [&] { return DeleteFileA(ro.c_str()); }},
        {"copy over", [&] { return CopyFileA(P("other").c_str(), ro.c_str(), FALSE); }},
        {"move over", [&] { return MoveFileExA(P("other").c_str(), ro.c_str(), MOVEFILE_REPLACE_EXISTING); }},
        {"open to write", [&] {
             HANDLE h = CreateFileA(ro.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             // If the open fails, CloseHandle is not called and the error of CreateFileA stays
             // readable. If it wrongly succeeds, the handle is closed and the TRUE result fails
             // the check below.
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"truncate", [&] {
             HANDLE h = CreateFileA(ro.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"create always", [&] {
             HANDLE h = CreateFileA(ro.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << c.what;
        // A refusal is not enough: a call that truncated first and failed afterwards would leave
        // the file empty. The source is checked too, since a refused move must not remove it.
        EXPECT_EQ(Get("ro"), "keep") << c.what;
        EXPECT_EQ(Get("other"), "other") << c.what;
    }
    // Queries and a move of the file itself are allowed; clearing the attribute allows the rest.
    HANDLE h = CreateFileA(ro.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    // An access of 0 asks for queries only, so the open works on a read-only file. The attribute
    // stands alone, without FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(info.dwFileAttributes, DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(info.nFileSizeLow, 4u);
    CloseHandle(h);
    EXPECT_TRUE(MoveFileExA(ro.c_str(), P("ro2").c_str(), 0));
    // Setting FILE_ATTRIBUTE_NORMAL clears the read-only state, which is what lets the delete on
    // the next line succeed.
    EXPECT_TRUE(SetFileAttributesA(P("ro2").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA(P("ro2").c_str()));
    EXPECT_FALSE(Exists("ro2"));
}

TEST_F(FileAnsi, MoveNeverReplacesUnasked) {
    struct {
        const char* what;
        const char* target;  // what is at the target before: null for nothing, "link" for a hard link of the source
        DWORD flags;
        bool moves;
        DWORD error;
    } cases[] = {
        {"to a free name", nullptr, 0, true, 0},
        {"onto a file", "old", 0, false, ERROR_ALREADY_EXISTS},
        {"onto a file, replacing", "old", MOVEFILE_REPLACE_EXISTING, true, 0},
        {"onto its own hard link", "link", 0, false, ERROR_ALREADY_EXISTS},
        {"onto its own hard link, replacing", "link", MOVEFILE_REPLACE_EXISTING, true, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Both names use the same number, because i is raised only after the second one is built:
        // from0 and to0, then from1 and to1. No case sees the files of another.
        const std::string from = "from" + std::to_string(i), to = "to" + std::to_string(i++);
        Put(from, "source");
        if (c.target && std::string(c.target) == "link") ASSERT_EQ(::link(Linux(from).c_str(), Linux(to).c_str()), 0);
        else if (c.target) Put(to, c.target);
        SetLastError(0);
        EXPECT_EQ(MoveFileExA(P(from).c_str(), P(to).c_str(), c.flags), c.moves ? TRUE : FALSE) << c.what;
        if (!c.moves) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
        // The replacing move onto a hard link is the hard case: POSIX rename does nothing and
        // reports success when both names are the same file, so the source name would remain. It
        // has to be gone here as well.
        EXPECT_EQ(Exists(from), !c.moves) << c.what;
        // The || terms group before the ?:, so the old text is expected only where a move onto a
        // separate file was refused. A hard link reads "source" whether or not the move happened.
        EXPECT_EQ(Get(to), c.moves || !c.target || std::string(c.target) == "link" ? "source" : c.target) << c.what;
        struct stat st;
        ASSERT_EQ(::stat(Linux(to).c_str(), &st), 0) << c.what;
        // Two links remain only when the move onto the hard link was refused. After the replacing
        // move one name is left, so the count is 1.
        EXPECT_EQ(st.st_nlink, c.target && std::string(c.target) == "link" && !c.moves ? 2u : 1u) << c.what;
    }
    // A file moved onto its own name stays.
    Put("same", "x");
    // "/./same" spells the same directory entry differently. Unlike the hard link above, there is
    // no second name here, so removing the source would lose the file.
    EXPECT_TRUE(MoveFileExA(P("same").c_str(), (dir_ + "/./same").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get("same"), "x");
    // A folder moves; a missing source does not.
    ASSERT_EQ(::mkdir(Linux("folder").c_str(), 0755), 0);
    EXPECT_TRUE(MoveFileExA(P("folder").c_str(), P("folder2").c_str(), 0));
    EXPECT_FALSE(MoveFileExA(P("missing").c_str(), P("x").c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileAnsi, CopyDeleteAndHardLinks) {
    Put("a", "bytes");
    EXPECT_TRUE(CopyFileA(P("a").c_str(), P("b").c_str(), TRUE));
    EXPECT_EQ(Get("b"), "bytes");
    // The last argument TRUE forbids replacing, so the first copy creates b and this one fails. A
    // copy reports ERROR_FILE_EXISTS, where a move or a hard link onto a taken name reports
    // ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CopyFileA(P("a").c_str(), P("b").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));

    // The new name comes first and the existing file second, the reverse of CopyFileA.
    EXPECT_TRUE(CreateHardLinkA(P("c").c_str(), P("a").c_str(), nullptr));
    HANDLE h = CreateFileA(P("c").c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(::stat(Linux("a").c_str(), &st), 0);
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    // The file index is the inode number split into two 32-bit halves, so both hard links report
    // the same one. The volume number keeps only the low 32 bits of st_dev.
    EXPECT_EQ((uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, uint64_t(st.st_ino));
    EXPECT_EQ(info.dwVolumeSerialNumber, DWORD(st.st_dev));
    // A copy onto its own hard link would empty the file: refused, bytes intact.
    EXPECT_FALSE(CopyFileA(P("a").c_str(), P("c").c_str(), FALSE));
    EXPECT_EQ(Get("a"), "bytes");

    ASSERT_EQ(::mkdir(Linux("dir").c_str(), 0755), 0);
    // The errors separate a missing last part (file not found) from a missing folder on the way
    // (path not found), on either side of the link. A folder cannot be hard linked and gives
    // access denied.
    struct {
        const char* name;
        const char* existing;
        DWORD error;
    } refused[] = {
        {"c", "a", ERROR_ALREADY_EXISTS},
        {"d", "dir", ERROR_ACCESS_DENIED},
        {"e", "missing", ERROR_FILE_NOT_FOUND},
        {"e", "nofolder\\missing", ERROR_PATH_NOT_FOUND},
        {"nofolder\\e", "a", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_FALSE(CreateHardLinkA(P(r.name).c_str(), P(r.existing).c_str(), nullptr)) << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name << " " << r.existing;
    }

    EXPECT_TRUE(DeleteFileA(P("c").c_str()));
    EXPECT_FALSE(DeleteFileA(P("c").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA(P("dir").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileA(nullptr));

    // A folder opens for queries only, with backup semantics.
    h = CreateFileA(P("dir").c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    CloseHandle(h);
    // Without FILE_FLAG_BACKUP_SEMANTICS the same folder does not open, even for queries alone.
    EXPECT_EQ(CreateFileA(P("dir").c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// The copy has every byte, whether the kernel copies it or this process does: a large file, an
// empty one, one on another file system, and one that reports no size (/proc).
TEST_F(FileAnsi, CopyTakesEveryByte) {
    std::string large(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a block copied to the wrong offset could go
    // unnoticed. The i / 4099 term shifts the pattern: byte 0 is 0, while byte 8192 is 1.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7 + i / 4099);
    Put("large", large);
    Put("empty", "");
    // The process id keeps test runs at the same time from sharing this file.
    const std::string shm = "/dev/shm/w32ansi-" + std::to_string(::getpid());
    const bool haveShm = std::filesystem::is_directory("/dev/shm");
    if (haveShm) std::ofstream(shm, std::ios::binary) << "on another file system";
    std::ifstream proc("/proc/version", std::ios::binary);
    std::stringstream version;
    version << proc.rdbuf();
    // An empty text would make the /proc case pass even for a copy that trusted the reported size
    // of 0.
    ASSERT_FALSE(version.str().empty());
    struct {
        std::string from;
        std::string bytes;
    } cases[] = {
        {P("large"), large},
        {P("empty"), ""},
        {"/proc/version", version.str()},
        {haveShm ? shm : P("large"), haveShm ? "on another file system" : large},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string to = "copy" + std::to_string(i++);
        EXPECT_TRUE(CopyFileA(c.from.c_str(), P(to).c_str(), TRUE)) << c.from;
        // A plain comparison keeps a failure from printing megabytes of binary data.
        EXPECT_TRUE(Get(to) == c.bytes) << c.from;
    }
    if (haveShm) ::unlink(shm.c_str());
}

// Narrow paths are in the thread's ANSI code page; on disk the names are UTF-8.
TEST_F(FileAnsi, PathsInTheAnsiCodePage) {
    struct {
        UINT codePage;
        const char* name;  // in that code page
        const char* onDisk;
    } cases[] = {
        {1252, "caf\xE9", "caf\xC3\xA9"},
        // The second byte of this Shift-JIS character is '\' (0x5C): it must not split the name.
        {932, "\x95\x5C", "\xE8\xA1\xA8"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(W32SetThreadAnsiCodePage(c.codePage));
        // The calls get the name in code page bytes, the checks on disk its UTF-8 form: "caf\xE9"
        // is four bytes in 1252 and five on disk.
        const std::string name = c.name, onDisk = c.onDisk;
        HANDLE h = CreateFileA(P(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.codePage;
        CloseHandle(h);
        EXPECT_TRUE(Exists(onDisk)) << c.codePage;
        EXPECT_TRUE(CopyFileA(P(name).c_str(), P(name + "2").c_str(), TRUE)) << c.codePage;
        EXPECT_TRUE(Exists(onDisk + "2")) << c.codePage;
        EXPECT_TRUE(MoveFileExA(P(name + "2").c_str(), P(name + "3").c_str(), 0)) << c.codePage;
        EXPECT_TRUE(CreateHardLinkA(P(name + "4").c_str(), P(name + "3").c_str(), nullptr)) << c.codePage;
        // The attribute belongs to the file and not to the name. Set through name 3, it blocks
        // deleting name 4, and clearing it through name 4 frees both for the two deletes that
        // follow.
        EXPECT_TRUE(SetFileAttributesA(P(name + "3").c_str(), FILE_ATTRIBUTE_READONLY)) << c.codePage;
        EXPECT_FALSE(DeleteFileA(P(name + "4").c_str())) << c.codePage;
        EXPECT_TRUE(SetFileAttributesA(P(name + "4").c_str(), FILE_ATTRIBUTE_NORMAL)) << c.codePage;
        EXPECT_TRUE(DeleteFileA(P(name + "4").c_str())) << c.codePage;
        EXPECT_TRUE(DeleteFileA(P(name + "3").c_str())) << c.codePage;
        // The listing gives the name back in the code page.
        const auto found = FindAll(P("*"));
        EXPECT_EQ(found.count(name), 1u) << c.codePage;
        EXPECT_TRUE(DeleteFileA(P(name).c_str())) << c.codePage;
        EXPECT_FALSE(Exists(onDisk)) << c.codePage;
    }
}

TEST_F(FileAnsi, FindListsDotsLinksAndAttributes) {
    Put("a.txt", "12345");
    Put("ro.txt", "", 0444);
    Put("b.log", "x");
    Put("noext", "");
    ASSERT_EQ(::mkdir(Linux("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(Linux("sub").c_str(), Linux("dirlink").c_str()), 0);
    // This target is relative and resolves from the folder that holds the link. The next link has
    // no target at all and must still be listed.
    ASSERT_EQ(::symlink("a.txt", Linux("filelink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", Linux("dead").c_str()), 0);

    std::vector<std::string> order;
    const auto all = FindAll(P("*"), &order);
    ASSERT_GE(order.size(), 2u);
    // Only the two dot entries have a fixed place. The order of the others is left open.
    EXPECT_EQ(order[0], ".");
    EXPECT_EQ(order[1], "..");
    // Each link carries the reparse bit, and the folder bit only if its target is a folder. Its
    // size is 0, so filelink does not show the 5 bytes of a.txt.
    const DWORD link = FILE_ATTRIBUTE_REPARSE_POINT;
    struct {
        const char* name;
        DWORD attributes;
        uint64_t size;
    } expected[] = {
        {".", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"..", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a.txt", FILE_ATTRIBUTE_NORMAL, 5},
        {"ro.txt", FILE_ATTRIBUTE_READONLY, 0},
        {"b.log", FILE_ATTRIBUTE_NORMAL, 1},
        {"noext", FILE_ATTRIBUTE_NORMAL, 0},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dirlink", link | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"filelink", link, 0},
        {"dead", link, 0},
    };
    // Together with the lookups below, the equal count proves that nothing unexpected was listed.
    EXPECT_EQ(all.size(), std::size(expected));
    for (const auto& e : expected) {
        auto it = all.find(e.name);
        ASSERT_NE(it, all.end()) << e.name;
        EXPECT_EQ(it->second.attributes, e.attributes) << e.name;
        EXPECT_EQ(it->second.size, e.size) << e.name;
        EXPECT_EQ(it->second.tag, (e.attributes & link) ? DWORD(IO_REPARSE_TAG_SYMLINK) : 0u) << e.name;
    }

    // "*.*" also matches names without a dot, such as noext. "?" stands for exactly one character
    // here, so "?.txt" leaves out ro.txt, and "A.TXT" finds nothing because matching respects
    // case.
    struct {
        const char* pattern;
        std::set<std::string> names;
    } patterns[] = {
        {"*.*", {".", "..", "a.txt", "ro.txt", "b.log", "noext", "sub", "dirlink", "filelink", "dead"}},
        {"*.txt", {"a.txt", "ro.txt"}},
        {"?.txt", {"a.txt"}},
        {"*link", {"dirlink", "filelink"}},
        {"A.TXT", {}},
        {"b.log", {"b.log"}},
        {"sub", {"sub"}},
    };
    for (const auto& p : patterns) {
        std::set<std::string> names;
        for (const auto& [name, found] : FindAll(P(p.pattern))) names.insert(name);
        EXPECT_EQ(names, p.names) << p.pattern;
    }
    // Inside the linked folder, found through the link.
    Put("sub/inner", "");
    EXPECT_EQ(FindAll(P("dirlink\\in*")).count("inner"), 1u);

    // A folder that exists but holds no match gives file not found. A missing folder, or a file
    // used as one, gives path not found. A pattern ending in '\' names no entry and counts as file
    // not found.
    struct {
        std::string pattern;
        DWORD error;
    } refused[] = {
        {P("none*"), ERROR_FILE_NOT_FOUND},
        {P("missing\\*"), ERROR_PATH_NOT_FOUND},
        {P("a.txt\\*"), ERROR_PATH_NOT_FOUND},
        {P("sub\\"), ERROR_FILE_NOT_FOUND},
    };
    for (const auto& r : refused) {
        WIN32_FIND_DATAA data;
        SetLastError(0);
        EXPECT_EQ(FindFirstFileA(r.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << r.pattern;
        EXPECT_EQ(GetLastError(), r.error) << r.pattern;
    }

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(P("*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(h));
    // A closed find handle has to be recognised as stale, both by a second close and by a further
    // search step.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(FileAnsi, TempFileNamesAreExclusiveAndPrivate) {
    // With no mask, the mode checked below is the one the call asked for. Under a mask of 077, a
    // request for 0666 would also end as 0600 and hide the difference.
    const mode_t mask = ::umask(0);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[MAX_PATH];
        // The number 0 asks the call to choose one and create the file. Only the first three
        // characters of the prefix are used.
        const UINT unique = GetTempFileNameA(dir_.c_str(), "abcdef", 0, name);
        ASSERT_NE(unique, 0u);
        char expected[32];
        // The number is written in upper-case hex without padding, so 0x2F would give
        // "/abc2F.tmp".
        std::snprintf(expected, sizeof expected, "/abc%X.tmp", unique);
        EXPECT_EQ(std::string(name), dir_ + expected);
        struct stat st;
        ASSERT_EQ(::stat(name, &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(st.st_size, 0) << name;
        names.insert(name);
    }
    ::umask(mask);
    EXPECT_EQ(names.size(), 20u);

    // A given number only names the file.
    char name[MAX_PATH];
    // With a number other than 0 the call returns it unchanged and creates nothing. The folder
    // already ends in '\', so no second separator is added, and the text keeps the '\' as given.
    EXPECT_EQ(GetTempFileNameA((dir_ + "\\").c_str(), "x", 0x1234, name), 0x1234u);
    EXPECT_EQ(std::string(name), dir_ + "\\x1234.tmp");
    EXPECT_FALSE(Exists("x1234.tmp"));

    struct {
        std::string folder;
        DWORD error;
    } refused[] = {
        {P("missing"), ERROR_DIRECTORY},
        {std::string(MAX_PATH, 'd'), ERROR_DIRECTORY},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_EQ(GetTempFileNameA(r.folder.c_str(), "t", 0, name), 0u);
        EXPECT_EQ(GetLastError(), r.error);
    }
    std::string deep = dir_;
    // The loop stops at 255 characters or more. The shortest name to add, "/t" with one digit and
    // ".tmp", takes 7 more, which exceeds MAX_PATH (260). The folder does exist, so the error is
    // about the length and not the folder.
    while (deep.size() < MAX_PATH - 5) {
        deep += "/dddddddddddddddddddd";
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(deep.c_str(), "t", 0, name), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
}

// Every number but one is taken by files that are not the call's: it makes the free one and
// leaves the others alone; with none free it fails.
TEST_F(FileAnsi, TempFileNameNeverTakesAnExistingFile) {
    ASSERT_EQ(::mkdir(Linux("t").c_str(), 0755), 0);
    const UINT free = 0xBEEF;
    char name[64];
    // Numbers start at 1, since 0 means "choose one". That leaves 65534 taken names and a single
    // free one, so the call has to get past every collision to find it.
    for (UINT n = 1; n <= 0xFFFF; ++n) {
        if (n == free) continue;
        std::snprintf(name, sizeof name, "/t/p%X.tmp", n);
        const int fd = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The text shows whether the call opened or truncated a file it did not create.
    Put("t/p1.tmp", "mine");
    char made[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(P("t").c_str(), "p", 0, made), free);
    EXPECT_EQ(std::string(made), P("t") + "/pBEEF.tmp");
    EXPECT_EQ(Get("t/p1.tmp"), "mine");
    SetLastError(0);
    // The file just made took the last number, so the search has to end with an error instead of
    // going round forever.
    EXPECT_EQ(GetTempFileNameA(P("t").c_str(), "p", 0, made), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
}

TEST_F(FileAnsi, DiskFreeSpace) {
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA(P("").c_str(), &available, &total, &free));
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
    // f_blocks counts units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. The total
    // can be compared exactly, while the free figures may change as other processes write, so only
    // their order is checked.
    EXPECT_EQ(total.QuadPart, uint64_t(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    EXPECT_GT(total.QuadPart, 0u);
    // A null path is accepted, and so are null pointers for the figures the caller does not want.
    EXPECT_TRUE(GetDiskFreeSpaceExA(nullptr, nullptr, &total, nullptr));
    Put("file", "x");
    // The path has to be an existing folder. A file in its place gets ERROR_DIRECTORY, which
    // differs from both kinds of missing path.
    struct {
        std::string path;
        DWORD error;
    } refused[] = {
        {P("file"), ERROR_DIRECTORY},
        {P("missing"), ERROR_FILE_NOT_FOUND},
        {P("missing\\deeper"), ERROR_PATH_NOT_FOUND},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_FALSE(GetDiskFreeSpaceExA(r.path.c_str(), &available, &total, &free)) << r.path;
        EXPECT_EQ(GetLastError(), r.error) << r.path;
    }
}
