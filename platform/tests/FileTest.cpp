/*
 * Checks the Win32 file calls of a substitute running on Linux by doing each operation through the
 * API and then looking at the result with the standard library. Every test gets a fresh temporary
 * folder from the fixture, which removes it afterwards. Paths handed to the API are UTF-16 and
 * joined with a backslash, while setup and checking use the same place under its Linux path, so an
 * error in path translation shows up as a missing or wrong file. Failures are checked by the exact
 * last-error code, which has to be read before another API call can change it.
 */
#include "win32.h"

#include "TestText.h"
#include "tests/support/ScopedSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Holds one temporary folder per test. GoogleTest builds a new fixture object for each test, so
// file names may repeat between tests without clashing.
class File : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern
        // has to be a writable string, and the folder's real name is known only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "w32file.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A path in the test's folder, written with Windows separators.
    std::u16string P(const std::string& name) const {
        // Just the joint is a backslash; the folder part keeps its forward slashes, as in
        // "/tmp/w32file.abcdef\mode0". Each call given such a path therefore has to cope with both
        // separators at once.
        std::string path = dir_ + "\\" + name;
        return w32test::FromUtf8(path);
    }
    // The same file as P(name) names, for direct access that bypasses the calls under test.
    // Subfolders in the name must be written with forward slashes here.
    std::string Linux(const std::string& name) const { return dir_ + "/" + name; }

    // Replaces existing content. The stream is a temporary destroyed at the end of the statement,
    // so the data is flushed and the file closed before the next API call looks at it.
    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(Linux(name), std::ios::binary) << content;
    }
    // Returns an empty string both for an empty file and for one that cannot be opened, so a test
    // that must tell these apart also asks Exists.
    std::string Get(const std::string& name) const {
        std::ifstream in(Linux(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Linux(name)); }

    // Passes the share mode through unchanged, so 0 means exclusive use. The caller owns the
    // returned handle and closes it; an open handle would affect later opens of the same file.
    HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) const {
        return CreateFileW(P(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string dir_;
};

constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

// Runs each disposition against an absent and a present file. The two that may reuse a file,
// CREATE_ALWAYS and OPEN_ALWAYS, succeed on a present one yet report ERROR_ALREADY_EXISTS; that is
// how a caller learns the file was there before.
TEST_F(File, CreationModes) {
    struct {
        DWORD disposition;
        bool existsBefore;
        bool opens;
        DWORD error;
        const char* contentAfter;  // null: no file
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "hello"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "hello"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "hello"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A new name for each row, mode0 to mode9, keeps a file left by one row from changing the
        // starting state of the next.
        const std::string name = "mode" + std::to_string(i++);
        if (c.existsBefore) Put(name, "hello");
        // A marker value that no row expects. Rows with ERROR_SUCCESS thus prove that a successful
        // open resets the last error instead of leaving the old one.
        SetLastError(12345);
        HANDLE h = Open(name, kRW, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << name;
        EXPECT_EQ(GetLastError(), c.error) << name;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // A failed OPEN_EXISTING or TRUNCATE_EXISTING must not leave a new file behind, hence the
        // null rows expect absence.
        EXPECT_EQ(Exists(name), c.contentAfter != nullptr) << name;
        if (c.contentAfter) {
            EXPECT_EQ(Get(name), c.contentAfter) << name;
        }
    }

    // a missing folder is told apart from a missing file
    EXPECT_EQ(Open("none/file", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open("none/file", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Truncating needs write access. The file "f" does not exist either, so getting
    // ERROR_INVALID_PARAMETER instead of ERROR_FILE_NOT_FOUND shows that the arguments are judged
    // before the file is looked up.
    EXPECT_EQ(Open("f", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The steps share one file position, so their order matters: each expected offset follows from the
// read or seek before it.
TEST_F(File, ReadWriteAndPosition) {
    HANDLE h = Open("data", kRW, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);

    char buffer[16] = {};
    // Offset 6 is the "w" of the 11-byte "hello world". The read asks for 16 bytes but gets the 5
    // that are left, and n reports that count.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "world");
    EXPECT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // From the end: 11 - 5 = 6. The next seek is relative to that position: 6 - 6 = 0.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), 0u);
    // The last error matters even on success: 0xFFFFFFFF can be a valid low half of a position, so
    // callers tell it from INVALID_SET_FILE_POINTER by checking for ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    // beyond 4 GiB only with the high part
    LONG high = 1;
    // The position becomes 1 * 4294967296 + 16. The low half is returned and the high half is
    // written back through the pointer.
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    // A move by 0 asks for the current position, which no longer fits in 32 bits. Without a place
    // for the high half the call has to fail rather than return a cut-off 16.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(h));

    // the handle's access decides what it may do
    h = Open("data", GENERIC_READ, kShareRW, OPEN_EXISTING);
    // The refusal comes from the access requested at opening, not from the file's own permissions,
    // since the same file accepted writes through the earlier handle.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Both handles share reading and writing; with less sharing this second open would itself be
    // refused and the access check never reached.
    HANDLE w = Open("data", GENERIC_WRITE, kShareRW, OPEN_EXISTING);
    EXPECT_FALSE(ReadFile(w, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(w));
    EXPECT_TRUE(CloseHandle(h));
    // The content is unchanged by the refused write, and the earlier seek beyond 4 GiB did not
    // lengthen the file.
    EXPECT_EQ(Get("data"), "hello world");

    // Uses h after it was closed on purpose. No handle is opened in between, so the old value
    // cannot have been given to a new file.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Sharing is checked in both directions: the first handle's share mode must permit the second's
// access, and the second's share mode must permit the access the first already holds. In {kRW,
// kShareRW, GENERIC_READ, FILE_SHARE_READ} the first handle allows the reader, but the reader does
// not tolerate the first one's write access, so the open fails. The last row shows that a handle
// opened with no access at all still blocks others when it shares nothing.
TEST_F(File, ShareModesWithinTheProcess) {
    struct {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool allowed;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareRW, false},
        {GENERIC_READ, kShareRW, GENERIC_WRITE, FILE_SHARE_READ, true},
        {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
        {kRW, kShareRW, kRW, kShareRW, true},
        {kRW, kShareRW, GENERIC_READ, FILE_SHARE_READ, false},
        {0, 0, GENERIC_READ, kShareRW, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Rewritten for every row, because an allowed second open with CREATE_ALWAYS empties the
        // file.
        Put("shared", "keep");
        HANDLE first = Open("shared", c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // the second open truncates: a refused open must leave the content alone
        HANDLE second = Open("shared", c.secondAccess, c.secondShare, CREATE_ALWAYS);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed) << "case " << i;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            // Shows that sharing is decided before truncation; the other order would destroy data
            // although the open reports failure.
            EXPECT_EQ(Get("shared"), "keep");
        } else {
            EXPECT_TRUE(CloseHandle(second));
        }
        EXPECT_TRUE(CloseHandle(first));
        ++i;
    }
    // once the other handle is closed the open succeeds
    HANDLE exclusive = Open("shared", GENERIC_READ, 0, OPEN_EXISTING);
    // A share mode of 0 keeps out even a second reader that is itself willing to share.
    EXPECT_EQ(Open("shared", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(exclusive));
    HANDLE again = Open("shared", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
}

// The order matters: the file is made read-only, tried, made normal again and deleted, and the
// final table relies on "ro" being gone.
TEST_F(File, ReadOnlyAttributeAndDelete) {
    Put("ro", "data");
    // FILE_ATTRIBUTE_NORMAL stands for the absence of other attributes, so it is reported alone
    // and disappears once read-only is set.
    EXPECT_EQ(GetFileAttributesW(P("ro").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(SetFileAttributesW(P("ro").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(P("ro").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

    // refused even when running as root
    EXPECT_FALSE(DeleteFileW(P("ro").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open("ro", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Asks just for read access, but CREATE_ALWAYS would empty the file, so read-only must refuse
    // it too. The content check further down confirms that nothing was lost.
    EXPECT_EQ(Open("ro", GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE reader = Open("ro", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_EQ(Get("ro"), "data");

    // Setting NORMAL clears the read-only flag, without which the delete would be refused again.
    EXPECT_TRUE(SetFileAttributesW(P("ro").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(P("ro").c_str()));
    EXPECT_FALSE(Exists("ro"));

    struct {
        const char* name;
        DWORD error;
    } missing[] = {{"ro", ERROR_FILE_NOT_FOUND}, {"none/ro", ERROR_PATH_NOT_FOUND}};
    // Deleting and querying must agree on the reason: ERROR_FILE_NOT_FOUND when the folder exists,
    // ERROR_PATH_NOT_FOUND when the folder itself is missing.
    for (const auto& m : missing) {
        EXPECT_FALSE(DeleteFileW(P(m.name).c_str()));
        EXPECT_EQ(GetLastError(), m.error) << m.name;
        EXPECT_EQ(GetFileAttributesW(P(m.name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), m.error) << m.name;
    }
}

// The first handle shares reading and writing but not deletion, which is a separate permission, so
// the delete is refused until that handle is closed.
TEST_F(File, DeleteHonoursOpenHandles) {
    Put("busy", "x");
    HANDLE h = Open("busy", GENERIC_READ, kShareRW, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileW(P("busy").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(h));

    // With FILE_SHARE_DELETE the delete succeeds while the handle is open. Absence is checked
    // after closing, since under Windows rules the name may remain until the last handle goes.
    h = Open("busy", GENERIC_READ, kShareRW | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(DeleteFileW(P("busy").c_str()));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(Exists("busy"));
}

TEST_F(File, FoldersAndSeparators) {
    EXPECT_TRUE(CreateDirectoryW(P("a").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(P("a\\b").c_str(), nullptr));
    // Names the folder just made as "a\b", so ERROR_ALREADY_EXISTS proves that both separators
    // lead to the same place.
    EXPECT_FALSE(CreateDirectoryW(P("a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // One call creates one level; the missing parent "x" is an error and is not created on the
    // way.
    EXPECT_FALSE(CreateDirectoryW(P("x\\y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(P("a/b").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

    HANDLE h = Open("a\\b/f.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(Exists("a/b/f.txt"));

    // A folder cannot be opened or deleted as if it were a file; both attempts give
    // ERROR_ACCESS_DENIED rather than a not-found code.
    EXPECT_EQ(Open("a", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(P("a").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(RemoveDirectoryW(P("a\\b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // The reverse mistake, removing a file as a folder, has its own code.
    EXPECT_FALSE(RemoveDirectoryW(P("a\\b\\f.txt").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    // The file has to go first, as the folder was refused above for not being empty.
    EXPECT_TRUE(DeleteFileW(P("a\\b\\f.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(P("a\\b").c_str()));
    EXPECT_FALSE(Exists("a/b"));
}

// The steps build on each other: "src" becomes "dst", which is then copied to "copy" and "copy2",
// so moving a step changes what the later ones find.
TEST_F(File, MoveAndCopy) {
    Put("src", "new");
    Put("dst", "old");
    EXPECT_FALSE(MoveFileExW(P("src").c_str(), P("dst").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Get("dst"), "old");

    EXPECT_TRUE(SetFileAttributesW(P("dst").c_str(), FILE_ATTRIBUTE_READONLY));
    // Permission to replace does not override read-only on the target. The same holds for the copy
    // below, whose FALSE allows overwriting.
    EXPECT_FALSE(MoveFileExW(P("src").c_str(), P("dst").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CopyFileW(P("src").c_str(), P("dst").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get("dst"), "old");
    EXPECT_TRUE(SetFileAttributesW(P("dst").c_str(), FILE_ATTRIBUTE_NORMAL));

    EXPECT_TRUE(MoveFileExW(P("src").c_str(), P("dst").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(Exists("src"));
    EXPECT_EQ(Get("dst"), "new");

    EXPECT_TRUE(CopyFileW(P("dst").c_str(), P("copy").c_str(), TRUE));
    EXPECT_EQ(Get("copy"), "new");
    // TRUE makes an existing target an error. A copy reports ERROR_FILE_EXISTS here, where the
    // move above reported ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CopyFileW(P("dst").c_str(), P("copy").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // copying a file onto itself must not empty it
    EXPECT_FALSE(CopyFileW(P("copy").c_str(), P("copy").c_str(), FALSE));
    EXPECT_EQ(Get("copy"), "new");

    // the copy takes the read-only attribute along
    EXPECT_TRUE(SetFileAttributesW(P("dst").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(CopyFileW(P("dst").c_str(), P("copy2").c_str(), FALSE));
    EXPECT_EQ(GetFileAttributesW(P("copy2").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

    // a file held open without delete sharing cannot be moved away
    HANDLE h = Open("copy", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Moving takes the old name away, so it needs the same delete sharing as DeleteFileW.
    EXPECT_FALSE(MoveFileExW(P("copy").c_str(), P("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(File, TempAndShortPaths) {
    const TestSupport::ScopedVariable keep("TMPDIR");
    // The user's own folder in the machine root, whatever TMPDIR says.
    const std::u16string own =
        w32test::FromUtf8(std::string(std::getenv("W32_ROOT")) + "/users/" + std::to_string(::geteuid()) + "/Temp/");
    // Tries TMPDIR unset, set to a plain folder and set with a trailing slash. The cast gives
    // nullptr the type of the other entries, without which the list's element type could not be
    // deduced.
    for (const char* tmpdir : {static_cast<const char*>(nullptr), "/var/tmp", "/x/"}) {
        if (tmpdir)
            ::setenv("TMPDIR", tmpdir, 1);
        else ::unsetenv("TMPDIR");
        const DWORD length = static_cast<DWORD>(own.size());
        WCHAR buffer[MAX_PATH];
        // The result counts differently by outcome: if the buffer is too small it is the size
        // needed including the terminator, otherwise the length written without it. A buffer of
        // exactly length characters is thus one short and yields length + 1.
        EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);
        EXPECT_EQ(GetTempPathW(length, buffer), length + 1);
        EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), length);
        EXPECT_EQ(std::u16string(buffer), own) << (tmpdir ? tmpdir : "unset");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(w32test::ToUtf8(own).c_str(), &st), 0);
    // The folder must exist by now, belong to the effective user and be closed to group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The name has a blank and more than eight characters, so a real short form would differ. The
    // path is expected back unchanged, with the same size rules as for the temporary path.
    Put("long name.txt", "");
    const std::u16string path = P("long name.txt");
    const DWORD length = static_cast<DWORD>(path.size());
    WCHAR buffer[1024];
    EXPECT_EQ(GetShortPathNameW(path.c_str(), nullptr, 0), length + 1);
    EXPECT_EQ(GetShortPathNameW(path.c_str(), buffer, length), length + 1);
    EXPECT_EQ(GetShortPathNameW(path.c_str(), buffer, 1024), length);
    EXPECT_EQ(std::u16string(buffer), path);
    // in place, as callers may do
    EXPECT_EQ(GetShortPathNameW(buffer, buffer, 1024), length);
    EXPECT_EQ(std::u16string(buffer), path);

    // No file has this name, so the call reports failure with 0 instead of echoing the path.
    EXPECT_EQ(GetShortPathNameW(P("*.qmx").c_str(), buffer, 1024), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
