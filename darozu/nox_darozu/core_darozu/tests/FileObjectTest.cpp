// File objects behind the handles: what each open mode allows, 64-bit positions, the operations
// a descriptor object does not offer, resizing, buffering, the end-of-file test, the standard
// handles (magic values, closed ones), refused handles, whole-file locks between processes, and
// the descriptor of an object whose construction fails.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"
#include "nox_internals.h"
#include "tests/support/Child.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope, so the handles opened in it should be closed before the test ends.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // mkdtemp writes the final name over the six X characters, so the pattern must be a writable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "noxobj-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error_code remove_all reports a failed clean-up there instead of throwing, and an
    // exception leaving a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string File(const char *name) const { return (path / name).string(); }
};

// Reads the file with the standard library instead of the functions under test, so the checks see
// what is really on disk. A file that cannot be opened gives an empty string, just as an empty
// file does.
std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the next line runs.
void Write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs each mode twice, first with a stream object and then with a descriptor object, and both
// must behave alike. With WRITE alone the read gives nothing and "AB" replaces "01", leaving
// "AB23456789". With APPEND the same write lands behind the "9" although the position was set to 0
// just before.
TEST(FileObjects, OpenModes) {
  TempFolder folder;
  const std::string path = folder.File("modes.txt");
  struct Case {
    uint32_t flags;
    bool reads;          // the first byte can be read
    const char *after;   // the file after writing "AB" (or trying to)
  } cases[] = {
      {NOX_FILE_READ, true, "0123456789"},
      {NOX_FILE_WRITE, false, "AB23456789"},
      {NOX_FILE_READ | NOX_FILE_WRITE, true, "AB23456789"},
      {NOX_FILE_WRITE | NOX_FILE_APPEND, false, "0123456789AB"},
      {NOX_FILE_READ | NOX_FILE_APPEND, true, "0123456789AB"},  // APPEND adds WRITE: "ab+"
      {NOX_FILE_OVERWRITE, false, "AB"},                        // OVERWRITE truncates and adds WRITE
      {NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_TEXT, true, "AB23456789"},
  };
  for (uint32_t kind : {0u, NOX_FILE_UNBUFFERED}) {
    for (const Case &c : cases) {
      // The ten bytes are written anew for every case, since the case before may have changed,
      // extended or truncated them.
      Write(path, "0123456789");
      const uint32_t flags = c.flags | kind;
      nox_File_t *file = nox_FileOpen(path.c_str(), flags);
      ASSERT_NE(file, nullptr) << std::hex << flags;
      char first = 0;
      EXPECT_EQ(nox_FileReadEx(file, &first, 1, 0) == 1, c.reads) << std::hex << flags;
      if (c.reads) {
        EXPECT_EQ(first, '0');
      }
      // Goes back over the byte just read, so that "AB" starts at offset 0. A C stream open for
      // both directions also needs a positioning call between a read and a following write.
      EXPECT_EQ(nox_FileSeekEx(file, 0, NOX_SEEK_SET, 0), 0);
      // The result is not compared because it depends on the mode: with READ alone the write is
      // refused. The contents after the close decide.
      nox_FileWriteEx(file, "AB", 2, 0);
      // The close comes before the contents are compared, because a buffered stream may hold the
      // two bytes back until then.
      EXPECT_EQ(nox_FileCloseEx(file, 0), 0);
      EXPECT_EQ(Contents(path), c.after) << std::hex << flags;
    }
  }
  // Text mode writes the bytes as they are.
  nox_File_t *text = nox_FileOpen(path.c_str(), NOX_FILE_WRITE | NOX_FILE_OVERWRITE | NOX_FILE_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_GE(nox_FilePutsEx(text, "a\nb\r\n", 0), 0);
  nox_FileCloseEx(text, 0);
  EXPECT_EQ(Contents(path), "a\nb\r\n");
  // A missing file opens only with CREATE.
  const std::string missing = folder.File("missing");
  EXPECT_EQ(nox_FileOpen(missing.c_str(), NOX_FILE_READ), nullptr);
  nox_File_t *created = nox_FileOpen(missing.c_str(), NOX_FILE_WRITE | NOX_FILE_CREATE | NOX_FILE_OVERWRITE);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(nox_FileCloseEx(created, 0), 0);
  EXPECT_EQ(Contents(missing), "");
}

// Walks one file through positions and sizes that 32 bits cannot hold, once per kind of object.
// The second round opens with OVERWRITE, so it starts again from size 0 although the first one
// left a file of more than 4 GiB.
TEST(FileObjects, PositionsAndSizesAre64Bit) {
  TempFolder folder;
  const std::string path = folder.File("sparse");
  // The value is 5368709127. Cut to 32 bits it would become 1073741831, so a narrowing anywhere on
  // the way shows up in the comparisons below.
  const int64_t far = (int64_t{5} << 30) + 7;  // past 4 GiB
  for (uint32_t kind : {0u, NOX_FILE_UNBUFFERED}) {
    nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_CREATE | NOX_FILE_OVERWRITE | kind);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(nox_FileSizeEx(file, 0), 0);
    // A stream sets its end mark only when a read runs into the end, so a freshly opened one
    // answers 0. The descriptor object already answers 1 at position 0 of 0 bytes.
    EXPECT_EQ(nox_FileEOFEx(file, 0), kind != 0 ? 1 : 0) << "a descriptor file at the end of an empty file";
    ASSERT_EQ(nox_FileSeekEx(file, far, NOX_SEEK_SET, 0), 0);
    EXPECT_EQ(nox_FileTellEx(file, 0), far);
    EXPECT_EQ(nox_FileWriteEx(file, "z", 1, 0), 1u);
    EXPECT_EQ(nox_FileSizeEx(file, 0), far + 1);
    EXPECT_EQ(nox_FileTellEx(file, 0), far + 1) << "Size leaves the position where it was";
    // The file now has far + 1 bytes, so one back from the end is far, and seven back from there
    // is exactly 5 GiB.
    ASSERT_EQ(nox_FileSeekEx(file, -1, NOX_SEEK_END, 0), 0);
    EXPECT_EQ(nox_FileTellEx(file, 0), far);
    ASSERT_EQ(nox_FileSeekEx(file, -7, NOX_SEEK_CUR, 0), 0);
    EXPECT_EQ(nox_FileTellEx(file, 0), int64_t{5} << 30);
    // Resizing works both ways: first down to 10 bytes, then up to far without writing anything.
    // The negative size is refused.
    EXPECT_EQ(nox_FileResizeEx(file, 10, 0), 0);
    EXPECT_EQ(nox_FileSizeEx(file, 0), 10);
    EXPECT_EQ(nox_FileResizeEx(file, far, 0), 0) << "a size past 4 GiB";
    EXPECT_EQ(nox_FileSizeEx(file, 0), far);
    EXPECT_EQ(nox_FileResizeEx(file, -1, 0), -1);
    EXPECT_EQ(nox_FileCloseEx(file, 0), 0);
  }
  nox_File_t *readOnly = nox_FileOpen(path.c_str(), NOX_FILE_READ);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(nox_FileResizeEx(readOnly, 0, 0), -1) << "Resize needs a file open for writing";
  // Still the size set by the last successful resize, which shows that neither the size of -1 nor
  // the refused resize to 0 touched the file.
  EXPECT_EQ(nox_FileSizeEx(readOnly, 0), far);
  nox_FileCloseEx(readOnly, 0);
}

TEST(FileObjects, StdioOperationsOnlyOnStdioObjects) {
  TempFolder folder;
  const std::string path = folder.File("text");
  Write(path, "line one\n42 x\n");
  // Opened for reading and writing, so the refusals below come from the kind of object and not
  // from a missing access right.
  nox_File_t *plain = nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_UNBUFFERED);
  ASSERT_NE(plain, nullptr);
  char buffer[32];
  EXPECT_EQ(nox_FileGetcEx(plain, 0), -1);
  EXPECT_EQ(nox_FileUngetcEx(plain, 'a'), -1);
  EXPECT_EQ(nox_FileGetsEx(plain, buffer, sizeof buffer, 0), nullptr);
  EXPECT_EQ(nox_FilePutcEx(plain, 'a', 0), -1);
  EXPECT_EQ(nox_FilePutsEx(plain, "a", 0), -1);
  EXPECT_EQ(nox_FileFprintf(plain, "%d", 1), -1);
  int number = 0;
  EXPECT_EQ(nox_FileFscanf(plain, "%d", &number), -1);
  EXPECT_EQ(nox_FileBufSizeSet(plain, 0), -1);
  // The refused calls leave no error mark on the object.
  EXPECT_EQ(nox_FileError(plain), 0);
  EXPECT_EQ(nox_FileCloseEx(plain, 0), 0);

  nox_File_t *stdio = nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_WRITE);
  ASSERT_NE(stdio, nullptr);
  // Set before the first read, since a C stream accepts a change of its buffering only before
  // other operations on it.
  EXPECT_EQ(nox_FileBufSizeSet(stdio, 0), 0) << "buffering off";
  EXPECT_EQ(nox_FileGetcEx(stdio, 0), 'l');
  // The pushed back character lives in the stream only. The next read returns "Line one", while
  // the file keeps its small "l", as the final comparison of the contents shows.
  EXPECT_EQ(nox_FileUngetcEx(stdio, 'L'), 'L');
  ASSERT_EQ(nox_FileGetsEx(stdio, buffer, sizeof buffer, 0), buffer);
  EXPECT_STREQ(buffer, "Line one\n");
  char word[8] = {};
  // The width 7 leaves room for the terminator in the 8 bytes of word. The scan stops right behind
  // the "x", so the newline is still there for the next read, and only the read after that one
  // meets the end.
  EXPECT_EQ(nox_FileFscanf(stdio, "%d %7s", &number, word), 2);
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(word, "x");
  EXPECT_EQ(nox_FileGetcEx(stdio, 0), '\n');
  EXPECT_EQ(nox_FileGetcEx(stdio, 0), -1);
  EXPECT_EQ(nox_FileEOFEx(stdio, 0), 1);
  nox_FileErrorClear(stdio);
  EXPECT_EQ(nox_FileEOFEx(stdio, 0), 0) << "clearing resets the end mark";
  // Moves to the end so that the output is appended, and separates the reads before from the
  // writes after, as C streams require.
  EXPECT_EQ(nox_FileSeekEx(stdio, 0, NOX_SEEK_END, 0), 0);
  EXPECT_GT(nox_FileFprintf(stdio, "%s=%d;", "n", 7), 0);
  EXPECT_EQ(nox_FilePutcEx(stdio, '!', 0), '!');
  EXPECT_EQ(nox_FileFlush(stdio), 0);
  EXPECT_EQ(nox_FileIsatty(stdio), 0);
  EXPECT_EQ(nox_FileCheckHandle(stdio), 1);
  EXPECT_EQ(nox_FileCloseEx(stdio, 0), 0);
  EXPECT_EQ(Contents(path), "line one\n42 x\nn=7;!");
  nox_File_t *again = nox_FileOpen(path.c_str(), NOX_FILE_READ);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FileSeekEx(again, 0, 7, 0), -1);
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "Invalid whence value"));
  nox_FileCloseEx(again, 0);
}

// Every call has its own answer for a refused handle, held in the table. The end-of-file test
// answers 1, so a loop that reads until the end stops instead of spinning.
TEST(FileObjects, RefusedHandles) {
  struct Call {
    const char *name;
    // A lambda without captures converts to this plain function pointer. The common int64_t result
    // lets calls with different return types share one table.
    int64_t (*run)(nox_File_t *);
    int64_t refused;
  } calls[] = {
      {"nox_FileEOFEx()", [](nox_File_t *f) -> int64_t { return nox_FileEOFEx(f, 0); }, 1},
      {"nox_FileSizeEx()", [](nox_File_t *f) -> int64_t { return nox_FileSizeEx(f, 0); }, 0},
      {"nox_FileTellEx()", [](nox_File_t *f) -> int64_t { return nox_FileTellEx(f, 0); }, -1},
      {"nox_FileCloseEx()", [](nox_File_t *f) -> int64_t { return nox_FileCloseEx(f, 0); }, -1},
      {"nox_FileReadEx()", [](nox_File_t *f) -> int64_t { char c; return nox_FileReadEx(f, &c, 1, 0); }, 0},
      {"nox_FileCheckHandle()", [](nox_File_t *f) -> int64_t { return nox_FileCheckHandle(f); }, 0},
  };
  for (const Call &c : calls) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(nullptr), c.refused) << c.name;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(out, (std::string("NOX File I/O: ") + c.name + " provided NULL handle!").c_str())) << out;
    // Values beside the magic ones are no handles; they are refused without being read.
    for (intptr_t value : {-1, -5}) EXPECT_EQ(c.run(reinterpret_cast<nox_File_t *>(value)), c.refused) << c.name;
  }
}

// Takes one handle through its lock states: unlocking is refused while nothing is locked, and a
// second lock while one is held. The shared request is refused too and leaves the exclusive lock
// in place, since the unlock after it still succeeds.
TEST(FileObjects, LockRequests) {
  TempFolder folder;
  const std::string path = folder.File("lock");
  Write(path, "x");
  nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_UNBUFFERED);
  ASSERT_NE(file, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FileLockChange(file, 0), -1) << "unlocking an unlocked file";
  EXPECT_EQ(nox_FileLockChange(file, NOX_FILE_LOCK_EX), 0);
  EXPECT_EQ(nox_FileLockChange(file, NOX_FILE_LOCK_EX), -1) << "locking a locked file";
  EXPECT_EQ(nox_FileLockChange(file, 1), -1) << "a shared lock";
  EXPECT_EQ(nox_FileLockChange(file, 0), 0);
  EXPECT_EQ(nox_FileLockChange(NOX_STDOUT, NOX_FILE_LOCK_EX), -1);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Has(out, "OPERATION NOT YET SUPPORTED!")) << out;
  EXPECT_TRUE(Has(out, "Can't lock standard in/out/err!")) << out;
  nox_FileCloseEx(file, 0);
  // Lock requests in the open flags are refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FileOpen(path.c_str(), NOX_FILE_READ | 0x10000), nullptr);
  EXPECT_EQ(nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_UNBUFFERED | 0x10000), nullptr);
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "file locking failed!"));
}

// Runs in a process of its own, and the returned number is what the parent gets from End(). 2
// means the file did not open, 1 that a lock was granted although the parent holds it, and 3 that
// the waiting request failed.
TEST_CHILD(file_lock) {
  // args: path, "try" (answer 0 when the lock is refused) or "wait" (take it, write the mark)
  nox_File_t *file = nox_FileOpen(args.at(0).c_str(), NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_UNBUFFERED);
  if (file == nullptr) return 2;
  int result;
  if (args.at(1) == "try") {
    result = nox_FileLockChange(file, NOX_FILE_LOCK_EX) == -1 ? 0 : 1;
  } else {
    result = nox_FileLockChange(file, NOX_FILE_LOCK_EX | NOX_FILE_LOCK_WAIT) == 0 ? 0 : 3;
    // Written only after the waiting call has returned, so the parent can tell from the file's
    // existence whether the wait is over.
    std::ofstream(args.at(0) + ".taken") << "1";
  }
  nox_FileCloseEx(file, 0);
  return result;
}

TEST(FileObjects, ALockHeldByOneProcessKeepsOutAnother) {
  TempFolder folder;
  const std::string path = folder.File("shared");
  Write(path, "x");
  nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_READ | NOX_FILE_WRITE);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(nox_FileLockChange(file, NOX_FILE_LOCK_EX), 0);
  {
    // The inner block finishes this child before the waiting one starts, so the two never compete
    // for the lock.
    TestSupport::Child child("file_lock", {path, "try"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << "a lock that does not wait fails at once";
  }
  TestSupport::Child waiter("file_lock", {path, "wait"});
  ASSERT_TRUE(waiter.Started());
  // Gives the waiting child time to reach its lock request. A child that starts more slowly has
  // written no mark either, so a busy machine does not make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(path + ".taken")) << "the waiting lock waits while the file is locked";
  ASSERT_EQ(nox_FileLockChange(file, 0), 0);
  // End() comes before the look at the mark, because the child writes the mark before it exits.
  EXPECT_EQ(waiter.End(), 0u);
  EXPECT_TRUE(fs::exists(path + ".taken")) << "and gets the lock once it is given back";
  nox_FileCloseEx(file, 0);
}

// Needs its own process, because it closes standard output and input for good and the test runner
// still needs its own. The return value is the number of failed checks.
TEST_CHILD(std_handles) {
  int faults = 0;
  // Goes on after a fault, so one run names them all. The text goes to standard error, which this
  // child leaves open.
  auto check = [&faults](bool ok, const char *what) {
    if (!ok) {
      std::fprintf(stderr, "child fault: %s\n", what);
      ++faults;
    }
  };
  check(nox_FileFprintf(NOX_STDOUT, "%s", "out ") == 4, "stdio output");
  check(nox_FileWriteEx(NOX_STDOUT_FD, "fd ", 3, 0) == 3, "descriptor output");
  check(nox_FileCheckHandle(NOX_STDERR) == 1, "standard error");
  check(nox_FileCloseEx(NOX_STDOUT, 0) == 0, "closing standard output");
  check(nox_FileCloseEx(NOX_STDIN_FD, 0) == 0, "closing the standard input descriptor");
  check(nox_FileFprintf(NOX_STDOUT, "x") == -1, "closed standard output refused");
  char c;
  check(nox_FileReadEx(NOX_STDIN_FD, &c, 1, 0) == 0, "closed standard input refused");
  check(nox_FileCheckHandle(NOX_STDOUT) == 0, "stays closed");
  // Closing the stream object for standard output does not mark the descriptor object as closed,
  // and only the handle that was closed is refused.
  check(nox_FileCheckHandle(NOX_STDOUT_FD) == 1, "its descriptor object is another object");
  return faults;
}

TEST(FileObjects, StandardHandles) {
  TestSupport::Child child("std_handles", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
  EXPECT_EQ(nox_FileCheckHandle(NOX_STDERR_FD), 1);
  EXPECT_EQ(nox_FileCheckHandle(NOX_STDIN), 1);
}

// The client's log output procedure throws at the report made while the stream is being made
// over the new descriptor: the open answers NULL, and the descriptor is closed.
int ThrowingOutput(intptr_t, const LogSite *, const LogRecord *record) {
  // Throws for this one report and accepts every other record, so unrelated reports in the process
  // pass. The null checks must come before strstr, which cannot take a null pointer.
  if (record != nullptr && record->message != nullptr && std::strstr(record->message, "invalid flags!") != nullptr)
    throw std::runtime_error("output refused");
  return 1;
}

// The iterator's own descriptor is listed as well. It adds the same one to every count, so two
// counts can be compared.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Answers 2 when the output procedure cannot be installed, 3 when an open gives a handle after
// all, and 1 when the second open leaves the number of descriptors changed.
TEST_CHILD(throwing_construction) {
  nox_LogOutputProc_t proc = ThrowingOutput;
  if (nox_DarozuParamInstall(_nox_PARAM_LOG_OUTPUT_PROC, &proc, sizeof proc) <= 0) return 2;
  // Neither read nor write: the descriptor opens for reading, then the stream's mode is refused.
  // The first open also settles what the report path keeps open for good.
  if (nox_FileOpen(args.at(0).c_str(), 0) != nullptr) return 3;
  const size_t before = OpenDescriptors();
  if (nox_FileOpen(args.at(0).c_str(), 0) != nullptr) return 3;
  return OpenDescriptors() == before ? 0 : 1;
}

// A child process keeps the throwing output procedure away from the other tests and gives the
// descriptor count a process where nothing else opens files.
TEST(FileObjects, AConstructionThatThrowsClosesItsDescriptor) {
  TempFolder folder;
  const std::string path = folder.File("plain");
  Write(path, "x");
  TestSupport::Child child("throwing_construction", {path});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u) << "1: the descriptor was left open";
}

}  // namespace
