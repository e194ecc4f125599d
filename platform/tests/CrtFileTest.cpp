// The run time's descriptor, stream and path calls, as the support library makes them: narrow
// paths with '\', read-only files that root must not change, 64-bit positions, text mode.
#include "NarrowFileFixture.h"
#include "w32crt.h"
#include "win32.h"

#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds nothing to NarrowFileTest but a suite name. The tests make their calls with narrow paths
// and use the fixture's helpers to prepare files and to look at what is on disk.
class CrtFile : public NarrowFileTest {};

}  // namespace

TEST_F(CrtFile, OpenFlags) {
    // Each row puts a file in place or leaves it out, opens it, writes if the open passed and
    // compares the disk. Without _O_TRUNC a write replaces bytes where it stands: "XY" over
    // "abcdef" leaves "XYcdef", while _O_APPEND puts "de" behind "abc".
    struct {
        const char* what;
        int oflag;
        const char* before;  // null: no file
        int error;           // 0: opens
        // Null when the row writes nothing.
        const char* written;
        // Null when no file may exist afterwards, so a failed open must not have created one.
        const char* after;
    } cases[] = {
        {"read", _O_RDONLY | _O_BINARY, "abc", 0, nullptr, "abc"},
        {"missing", _O_RDWR, nullptr, ENOENT, nullptr, nullptr},
        {"create", _O_WRONLY | _O_CREAT, nullptr, 0, "new", "new"},
        {"overwrite in place", _O_WRONLY, "abcdef", 0, "XY", "XYcdef"},
        {"truncate", _O_WRONLY | _O_CREAT | _O_TRUNC, "abcdef", 0, "XY", "XY"},
        {"append", _O_WRONLY | _O_APPEND, "abc", 0, "de", "abcde"},
        {"exclusive over a file", _O_WRONLY | _O_CREAT | _O_EXCL, "abc", EEXIST, nullptr, "abc"},
        {"truncate read-only access", _O_RDONLY | _O_TRUNC, "abc", EINVAL, nullptr, "abc"},
        {"both access bits", _O_WRONLY | _O_RDWR, "abc", EINVAL, nullptr, "abc"},
        // Text mode is binary: no line end is added or taken away.
        {"text", _O_WRONLY | _O_TRUNC | _O_TEXT, "x", 0, "a\nb\r\n", "a\nb\r\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A name of its own for each row, so that no row meets a file left by an earlier one.
        const std::string name = "f" + std::to_string(i++);
        if (c.before) Put(name, c.before);
        // A successful call need not reset errno, so it is cleared for the check to see this
        // call's code.
        errno = 0;
        const int fd = _open(P(name).c_str(), c.oflag, _S_IREAD | _S_IWRITE);
        if (c.error) {
            EXPECT_EQ(fd, -1) << c.what;
            EXPECT_EQ(errno, c.error) << c.what;
        } else {
            ASSERT_GE(fd, 0) << c.what << ": " << std::strerror(errno);
            if (c.written) {
                EXPECT_EQ(_write(fd, c.written, unsigned(std::strlen(c.written))), int(std::strlen(c.written))) << c.what;
            }
            EXPECT_EQ(_close(fd), 0);
        }
        // Compared after refused opens too: an invalid _O_TRUNC must be turned down before the
        // file is emptied.
        if (c.after) EXPECT_EQ(Get(name), c.after) << c.what;
        else EXPECT_FALSE(std::filesystem::exists(Linux(name))) << c.what;
    }

    // Reading in text mode gives the bytes as they are.
    Put("crlf", "1\r\n2\r\n");
    const int fd = _open(P("crlf").c_str(), _O_RDONLY | _O_TEXT);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    // Six bytes, as stored. Turning each \r\n into \n would give four.
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "1\r\n2\r\n");
    // Zero marks the end of the file, not an error.
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 0);
    _close(fd);

    // A folder is no file to open.
    ASSERT_EQ(::mkdir(Linux("folder").c_str(), 0755), 0);
    errno = 0;
    // Linux itself lets a folder be opened for reading, so the call has to find out that this is
    // one and refuse it.
    EXPECT_EQ(_open(P("folder").c_str(), _O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
}

// Root may write anything, yet a file whose owner-write bit is clear stays as it is.
TEST_F(CrtFile, ReadOnlyFileIsNeverChanged) {
    Put("ro", "keep", 0444);
    struct stat before;
    ASSERT_EQ(::stat(Linux("ro").c_str(), &before), 0);
    const std::string path = P("ro");

    // Each of these flags asks for writing, and those with _O_TRUNC would empty the file if the
    // check came after the open.
    for (int oflag : {_O_WRONLY, _O_RDWR, _O_WRONLY | _O_TRUNC, _O_RDWR | _O_CREAT | _O_TRUNC, _O_WRONLY | _O_APPEND}) {
        errno = 0;
        EXPECT_EQ(_open(path.c_str(), oflag, _S_IREAD | _S_IWRITE), -1) << oflag;
        EXPECT_EQ(errno, EACCES) << oflag;
    }
    // "r+" and "a+" are here because the plus asks for writing, even where the first letter alone
    // would only read.
    for (const char* mode : {"w", "wb", "a", "r+", "w+t", "a+"}) {
        errno = 0;
        EXPECT_EQ(_fsopen(path.c_str(), mode, _SH_DENYNO), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    __utimbuf64 times = {1000000000, 1000000000};
    errno = 0;
    EXPECT_EQ(_utime64(path.c_str(), &times), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    // Null asks for the present time, and a read-only file refuses that as it refuses a given
    // time.
    EXPECT_EQ(_utime64(path.c_str(), nullptr), -1);
    EXPECT_EQ(errno, EACCES);

    // A descriptor that only reads cannot change the size.
    const int fd = _open(path.c_str(), _O_RDONLY);
    ASSERT_GE(fd, 0);
    errno = 0;
    // The two calls report differently: _chsize returns -1 and sets errno, while _chsize_s returns
    // the error code itself.
    EXPECT_EQ(_chsize(fd, 0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_chsize_s(fd, 0), EACCES);
    _close(fd);

    // Reading is allowed, and _access answers by the owner-write bit, not by what root may do.
    FILE* stream = _fsopen(path.c_str(), "r", _SH_DENYWR);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    // The modes are 0 for existence, 2 for writing, 4 for reading and 6 for both, so 6 fails
    // because its writing half does.
    struct {
        int mode;
        int result;
    } access[] = {{0, 0}, {4, 0}, {2, -1}, {6, -1}};
    for (const auto& a : access) {
        errno = 0;
        EXPECT_EQ(_access(path.c_str(), a.mode), a.result) << a.mode;
        if (a.result) {
            EXPECT_EQ(errno, EACCES) << a.mode;
        }
    }

    struct stat after;
    ASSERT_EQ(::stat(Linux("ro").c_str(), &after), 0);
    // Contents, time and mode are compared with the record taken at the start, so a call that
    // reported failure but still touched the file would show up here.
    EXPECT_EQ(Get("ro"), "keep");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode, before.st_mode);

    // A read-only folder is not removed.
    ASSERT_EQ(::mkdir(Linux("rodir").c_str(), 0555), 0);
    errno = 0;
    // On Linux the parent folder's permissions decide on removal, and root passes them anyway. The
    // refusal therefore has to come from a look at the folder's own owner-write bit.
    EXPECT_EQ(_rmdir(P("rodir").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(std::filesystem::is_directory(Linux("rodir")));
}

TEST_F(CrtFile, AccessModes) {
    Put("rw", "x");
    for (int mode : {0, 2, 4, 6}) EXPECT_EQ(_access(P("rw").c_str(), mode), 0) << mode;
    errno = 0;
    // Mode 1 would ask for execution, which this call does not know, so it is an invalid argument
    // even for a file that exists.
    EXPECT_EQ(_access(P("rw").c_str(), 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(_access(P("missing").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A file created without _S_IWRITE is read-only, yet the descriptor that created it writes.
TEST_F(CrtFile, CreatedReadOnlyIsWrittenThroughItsDescriptor) {
    // The permission argument acts on later opens, not on the descriptor that this call returns.
    const int fd = _open(P("made").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "data", 4), 4);
    // Cuts the four bytes just written to two, so the file reads "da" afterwards.
    EXPECT_EQ(_chsize(fd, 2), 0);
    EXPECT_EQ(_commit(fd), 0);
    _close(fd);
    EXPECT_EQ(Get("made"), "da");
    // From here the path is judged by the file's mode, so a check for writing and a new open for
    // writing both fail.
    EXPECT_EQ(_access(P("made").c_str(), 2), -1);
    EXPECT_EQ(_open(P("made").c_str(), _O_WRONLY), -1);
}

// Positions and sizes beyond 4 GiB, on a sparse file.
TEST_F(CrtFile, SixtyFourBitPositions) {
    const int fd = _open(P("big").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    // 5 GiB and 3 bytes, or 5368709123. A position cut to 32 bits would come out as 1073741827, so
    // a narrow step anywhere in the calls shows.
    const int64_t far = (int64_t(5) << 30) + 3;
    EXPECT_EQ(_lseeki64(fd, far, SEEK_SET), far);
    EXPECT_EQ(_telli64(fd), far);
    // One byte written at this position makes the length far + 1. The range before it is a hole,
    // so the test does not fill 5 GiB of disk.
    EXPECT_EQ(_write(fd, "z", 1), 1);
    EXPECT_EQ(_telli64(fd), far + 1);
    EXPECT_EQ(_filelengthi64(fd), far + 1);
    // Counted from the end: far + 1 less 1 is far. The next seek starts there and goes back two.
    EXPECT_EQ(_lseeki64(fd, -1, SEEK_END), far);
    EXPECT_EQ(_lseeki64(fd, -2, SEEK_CUR), far - 2);
    char c = 0;
    EXPECT_EQ(_lseeki64(fd, far, SEEK_SET), far);
    EXPECT_EQ(_read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'z');

    struct _stat32i64 wide;
    ASSERT_EQ(_stat32i64(P("big").c_str(), &wide), 0);
    EXPECT_EQ(wide.st_size, far + 1);
    struct _stat32 narrow;
    errno = 0;
    // The size does not fit the 32-bit field, so the call must fail with EOVERFLOW and not hand
    // out a cut number.
    EXPECT_EQ(_stat32(P("big").c_str(), &narrow), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(_fstat32(fd, &narrow), -1);

    // The first row goes before the start and the second has an origin that does not exist. The
    // third counts from the end: far + 1 - far - 2 is -1, one byte before the start.
    struct {
        int64_t offset;
        int origin;
    } refused[] = {{-1, SEEK_SET}, {0, 3}, {-far - 2, SEEK_END}};
    for (const auto& r : refused) {
        errno = 0;
        EXPECT_EQ(_lseeki64(fd, r.offset, r.origin), -1) << r.offset << " " << r.origin;
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(_chsize(fd, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_chsize_s(fd, -1), EINVAL);
    // Growing works beyond 32 bits as well, to 10737418246 bytes, through the variant that takes a
    // 64-bit size.
    EXPECT_EQ(_chsize_s(fd, far * 2), 0);
    EXPECT_EQ(_filelengthi64(fd), far * 2);
    EXPECT_EQ(_chsize(fd, 10), 0);
    EXPECT_EQ(_filelengthi64(fd), 10);
    // The same descriptor that overflowed the narrow record above fits it once the file is down to
    // 10 bytes.
    EXPECT_EQ(_fstat32(fd, &narrow), 0);
    EXPECT_EQ(narrow.st_size, 10);
    _close(fd);

    // A negative number and one too high to be open here. _isatty answers 0 for them, since "no
    // terminal" is also its result for a bad descriptor.
    for (int bad : {-1, 100000}) {
        errno = 0;
        EXPECT_EQ(_filelengthi64(bad), -1);
        EXPECT_EQ(_commit(bad), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(_chsize_s(bad, 0), EBADF);
        EXPECT_EQ(_isatty(bad), 0);
    }
}

TEST_F(CrtFile, StreamModes) {
    // The columns work as in the table of open flags, except that a null `after` means the open
    // fails with `error`. "r+b" starts at the front, so "Z" over "abc" gives "Zbc", while the
    // modes with "a" write behind what is there.
    struct {
        const char* mode;
        const char* before;  // null: no file
        const char* written;
        const char* after;  // null: the open fails
        int error;
    } cases[] = {
        {"r", "abc", nullptr, "abc", 0},
        {"rt", "a\r\n", nullptr, "a\r\n", 0},
        {"r", nullptr, nullptr, nullptr, ENOENT},
        {"w", "abc", "Z", "Z", 0},
        {"wt", nullptr, "a\nb\n", "a\nb\n", 0},
        {"a", "abc", "Z", "abcZ", 0},
        {"ab", nullptr, "Z", "Z", 0},
        {"r+b", "abc", "Z", "Zbc", 0},
        {"w+", "abc", "Z", "Z", 0},
        {"a+t", "abc", "Z", "abcZ", 0},
        {"q", "abc", nullptr, nullptr, EINVAL},
        {"", "abc", nullptr, nullptr, EINVAL},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "s" + std::to_string(i++);
        if (c.before) Put(name, c.before);
        errno = 0;
        FILE* stream = _fsopen(P(name).c_str(), c.mode, _SH_DENYNO);
        if (!c.after) {
            EXPECT_EQ(stream, nullptr) << c.mode;
            EXPECT_EQ(errno, c.error) << c.mode;
            // Without a stream there is nothing to write, read or close.
            continue;
        }
        ASSERT_NE(stream, nullptr) << c.mode << ": " << std::strerror(errno);
        if (c.written) {
            EXPECT_GE(std::fputs(c.written, stream), 0) << c.mode;
        }
        // Rows that only read must get the stored bytes: "a\r\n" counts three, with the \r kept
        // though the mode says text. The buffer is cleared first, so the text compared below it is
        // terminated.
        if (c.mode[0] == 'r' && !c.written) {
            char line[16] = {};
            EXPECT_EQ(std::fread(line, 1, sizeof line, stream), std::strlen(c.before)) << c.mode;
            EXPECT_STREQ(line, c.before) << c.mode;
        }
        // Closed before the file is looked at, because what was written may still be in the
        // stream's buffer.
        EXPECT_EQ(std::fclose(stream), 0);
        EXPECT_EQ(Get(name), c.after) << c.mode;
    }
    errno = 0;
    // The file and the mode are good, since the first row read this same file, so the sharing
    // value 0 must be what is refused.
    EXPECT_EQ(_fsopen(P("s0").c_str(), "r", 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_fsopen(nullptr, "r", _SH_DENYNO), nullptr);

    // A stream over a descriptor: text mode is binary there too.
    const int fd = _open(P("fd").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_isatty(fd), 0);
    // The stream takes the descriptor over, and fclose below closes both, so there is no _close
    // for it.
    FILE* stream = _fdopen(fd, "w+t");
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(std::fputs("x\ny\n", stream), 0);
    // The length is asked of the descriptor, which does not know of bytes still in the stream's
    // buffer, so they have to be flushed first.
    EXPECT_EQ(std::fflush(stream), 0);
    EXPECT_EQ(_commit(fd), 0);
    // Four bytes for "x\ny\n". Adding a \r to each line end would make six.
    EXPECT_EQ(_filelengthi64(fd), 4);
    std::fclose(stream);
    EXPECT_EQ(Get("fd"), "x\ny\n");
    EXPECT_EQ(_fdopen(0, "z"), nullptr);
}

TEST_F(CrtFile, StatusRecords) {
    Put("file", "12345", 0644);
    // The first number is the access time and the second the modification time. They differ so
    // that a swap of the two would be noticed.
    __utimbuf64 times = {1000000000, 1200000000};
    ASSERT_EQ(_utime64(P("file").c_str(), &times), 0);
    // A second name for the same file, which makes the link count 2 below.
    ASSERT_EQ(::link(Linux("file").c_str(), Linux("second").c_str()), 0);
    ASSERT_EQ(::mkdir(Linux("dir").c_str(), 0755), 0);

    struct _stat32 s;
    ASSERT_EQ(_stat32(P("file").c_str(), &s), 0);
    EXPECT_EQ(s.st_size, 5);
    EXPECT_EQ(s.st_mode & _S_IFMT, _S_IFREG);
    EXPECT_TRUE(s.st_mode & _S_IWRITE);
    EXPECT_EQ(s.st_nlink, 2);
    // The spellings of the C library's records read these too.
    EXPECT_EQ(s.st_atime, 1000000000);
    EXPECT_EQ(s.st_mtime, 1200000000);
    struct _stat32i64 w;
    ASSERT_EQ(_stat32i64(P("file").c_str(), &w), 0);
    EXPECT_EQ(w.st_size, 5);
    EXPECT_EQ(w.st_mtime, 1200000000);
    // Both records must give the same file number, so that a caller may compare files across the
    // two forms.
    EXPECT_EQ(w.st_ino, s.st_ino);

    // A separator at the end of a folder's path is accepted, as programs often pass one.
    ASSERT_EQ(_stat32(P("dir\\").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & _S_IFMT, _S_IFDIR);

    const int fd = _open(P("file").c_str(), _O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_fstat32(fd, &s), 0);
    EXPECT_EQ(s.st_mtime, 1200000000);
    _close(fd);

    // Without a record the time is now.
    ASSERT_EQ(_utime64(P("file").c_str(), nullptr), 0);
    ASSERT_EQ(_stat32(P("file").c_str(), &s), 0);
    // Widened to 64 bits before the subtraction so that it cannot wrap, with five seconds allowed
    // between the two clock readings.
    EXPECT_LE(std::abs(int64_t(s.st_mtime) - int64_t(::time(nullptr))), 5);

    // A folder missing in the middle of the path gives the same error as a missing file.
    for (const char* missing : {"none", "none\\deeper"}) {
        errno = 0;
        EXPECT_EQ(_stat32(P(missing).c_str(), &s), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(_utime64(P(missing).c_str(), &times), -1);
    }
    // Checked when the test is compiled, so a change to the record that moves st_size away from
    // byte 24 stops the build.
    static_assert(offsetof(struct _stat32i64, st_size) == 24, "the hooks' status record");
}

TEST_F(CrtFile, Folders) {
    EXPECT_EQ(_mkdir(P("a").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Linux("a")));
    errno = 0;
    EXPECT_EQ(_mkdir(P("a").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    // The call makes the last folder of the path only: "x" is not there, so "x\y" fails and "x" is
    // not made on the way.
    EXPECT_EQ(_mkdir(P("x\\y").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_mkdir(P("a\\b").c_str()), 0);
    errno = 0;
    // A folder that holds something stays, which is why "a\b" is removed before "a" at the end.
    EXPECT_EQ(_rmdir(P("a").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    Put("file", "x");
    errno = 0;
    EXPECT_EQ(_rmdir(P("file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(_rmdir(P("a\\b").c_str()), 0);
    EXPECT_EQ(_rmdir(P("a").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Linux("a")));
}

TEST_F(CrtFile, FullPathNeedsNoFile) {
    // With a null buffer the C library allocates the text itself, and it has to be released with
    // free.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string here = cwd;
    std::free(cwd);
    // The paths are worked out as text, whether or not anything exists there. In "\x\..\..\y" the
    // first ".." removes "x" and the second finds nothing above the root, so "/y" remains. A
    // separator at the end is kept, as in "rel\".
    struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"a\\b\\..\\c", here + "/a/c"},
        {"rel\\", here + "/rel/"},
        {".", here},
        {"", here},
        {"/x/./y//z", "/x/y/z"},
        {"\\x\\..\\..\\y", "/y"},
        {"/not/there/..", "/not"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        char buffer[4096];
        EXPECT_EQ(_fullpath(buffer, c.path, sizeof buffer), buffer) << c.path;
        EXPECT_EQ(std::string(buffer), c.expected) << c.path;
    }
    // With a null buffer the call allocates the result, and the length does not limit it: 2 is
    // given, yet "/p/q" needs 5 bytes. The caller frees the block.
    char* block = _fullpath(nullptr, "/p/q", 2);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "/p/q");
    std::free(block);
    // A null path stands for the current folder.
    block = _fullpath(nullptr, nullptr, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), here);
    std::free(block);
    // Five bytes hold "/abc" with its terminator exactly, while "/abcd" needs six and gives
    // ERANGE.
    char small[5];
    errno = 0;
    EXPECT_EQ(_fullpath(small, "/abcd", sizeof small), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_NE(_fullpath(small, "/abc", sizeof small), nullptr);

    char buffer[4096];
    ASSERT_EQ(_getcwd(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), here);
    // Here too the length of 1 does not limit a block that the call allocates.
    block = _getcwd(nullptr, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), here);
    std::free(block);
    errno = 0;
    // The size counts the characters without the terminator, so the buffer is declared one byte
    // too short.
    EXPECT_EQ(_getcwd(buffer, int(here.size())), nullptr);
    EXPECT_EQ(errno, ERANGE);
}

// Narrow paths are in the thread's ANSI code page; on disk the names are UTF-8.
TEST_F(CrtFile, PathsInTheAnsiCodePage) {
    // The same file is named in two ways, by bytes in the code page for the calls and by UTF-8
    // bytes for the look at the disk.
    struct {
        UINT codePage;
        const char* name;  // in that code page
        const char* onDisk;
    } cases[] = {
        {1252, "caf\xE9.txt", "caf\xC3\xA9.txt"},
        // The second byte of this Shift-JIS character is '\' (0x5C): it must not split the name.
        {932, "\x95\x5C.txt", "\xE8\xA1\xA8.txt"},
        {65001, "\xC3\xBC.txt", "\xC3\xBC.txt"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(W32SetThreadAnsiCodePage(c.codePage));
        // _O_EXCL makes the open fail if the name already exists, so a file found afterwards was
        // created by this row.
        const int fd = _open(P(c.name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
        ASSERT_GE(fd, 0) << c.codePage;
        _close(fd);
        // The byte E9 of code page 1252 must have become C3 A9 on disk.
        EXPECT_TRUE(std::filesystem::exists(Linux(c.onDisk))) << c.codePage;
        struct _stat32 s;
        EXPECT_EQ(_stat32(P(c.name).c_str(), &s), 0) << c.codePage;
        EXPECT_EQ(_access(P(c.name).c_str(), 6), 0) << c.codePage;
        char full[4096];
        ASSERT_NE(_fullpath(full, P(c.name).c_str(), sizeof full), nullptr);
        // The answer is in the code page again, not in UTF-8. For code page 932 the byte 5C inside
        // the character has to survive and not turn into '/'.
        EXPECT_EQ(std::string(full), Linux(c.name)) << c.codePage;
        FILE* stream = _fsopen(P(c.name).c_str(), "r", _SH_DENYNO);
        EXPECT_NE(stream, nullptr) << c.codePage;
        if (stream) std::fclose(stream);
    }
}

// __argv holds the arguments as the program received them, in the ANSI code page.
TEST_CHILD(crt_argv) {
    char** argv = __argv;
    if (!argv || !argv[0] || !argv[1] || !argv[2]) return 2;
    char accented[8] = {};
    // The expected text is made in the child with its own code page, so the test does not depend
    // on which one that is. The length -1 converts the terminator too.
    WideCharToMultiByte(CP_ACP, 0, u"caf\u00E9", -1, accented, sizeof accented, nullptr, nullptr);
    const char* expected[] = {"--test-child", "crt_argv", "two words", accented, ""};
    // Entry 0 is the program, so the arguments start at 1. The exit code names the first that
    // differs: 12 stands for "two words", at index 2.
    for (size_t i = 0; i < std::size(expected); ++i)
        if (!argv[i + 1] || std::strcmp(argv[i + 1], expected[i]) != 0) return 10 + int(i);
    // The program and five arguments fill the entries 0 to 5, so entry 6 must be the closing null.
    // Reading __argv again must give the same array, since a caller may keep the pointer.
    return argv[6] == nullptr && __argv == argv ? 0 : 3;
}

TEST(CrtArgv, FromTheKernelsCopy) {
    char** argv = __argv;
    ASSERT_NE(argv, nullptr);
    ASSERT_NE(argv[0], nullptr);
    // The accented letter is passed as its UTF-8 bytes C3 A9, and the child compares it after
    // conversion to its ANSI code page.
    TestSupport::Child child("crt_argv", {"two words", "caf\xC3\xA9", ""});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u);
}
