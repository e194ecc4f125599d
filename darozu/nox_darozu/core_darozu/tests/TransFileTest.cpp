// The older file interface: the truncate fix-up of the open with a source position (which flag
// combinations become an overwrite, at which level each unit hears about an ignored flag), the
// forwarding members on real files, and the members that only report.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_file.h"
#include "nox_filecompat.h"

namespace {

using darozu_test::ReadAll;
using darozu_test::WriteAll;

// Runs the older file calls against real files in a folder that the fixture provides, and compares
// file contents, return values and the reports on stderr. The truncate test opens an existing file
// under varying flags, writes three bytes and reads the file back, so the contents show whether
// the open emptied it. The forwarding test carries one file through writing, reading and deletion,
// each step relying on the one before. The last test needs no folder: it calls members that just
// report and fail.
class TransFile : public darozu_test::FolderTest {};

// The level name of the report line that holds text, or "" when none does.
std::string LevelOf(const std::string &out, const std::string &text) {
  // Finds the first place the text occurs; a later repeat of it is not looked at.
  const size_t at = out.find(text);
  if (at == std::string::npos) return "";
  const size_t lineStart = out.rfind('\n', at);
  // The piece runs from the start of the line to the first character of the text, which is enough
  // to hold the level in front of it. With no newline before it, lineStart is the largest size_t,
  // so at - lineStart wraps to at + 1: for at = 30 the first 31 characters are taken.
  const std::string line = out.substr(lineStart == std::string::npos ? 0 : lineStart + 1, at - lineStart);
  for (const char *level : {"WARNING", "ERROR", "PRINT", "FATAL"})
    if (line.find(std::string(level) + ": ") != std::string::npos) return level;
  // Keeps a line without a known level apart from a text that was not found at all.
  return "?";
}

TEST_F(TransFile, TruncateBecomesOverwriteOnlyForAPlainWrite) {
  const char kForced[] = "forcing NOX_FILE_OVERWRITE flag!";
  const char kIgnored[] = "_UNIMPLEMENTED_ flag NOX_FILE_TRUNCATE used, but _ignored_!";
  // The order of the rows matters, because the library remembers which units it has told about the
  // ignored flag: unitA.cpp gets ERROR first and WARNING the second time, while unitB.cpp starts
  // again at ERROR. The forced overwrite is a WARNING both times. Contents follow from writing 3
  // bytes over "old content": "new" if the file was emptied, "new content" if not.
  struct Case {
    uint32_t flags;
    const char *unit;
    const char *report;
    const char *level;
    const char *content;  // of the file after writing "new" at its start
  } cases[] = {
      {NOX_FILE_WRITE | NOX_FILE_TRUNCATE, "plain.cpp", kForced, "WARNING", "new"},
      {NOX_FILE_WRITE | NOX_FILE_TRUNCATE | NOX_FILE_CREATE, "plain.cpp", kForced, "WARNING", "new"},
      {NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_TRUNCATE, "unitA.cpp", kIgnored, "ERROR", "new content"},
      {NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_TRUNCATE, "unitA.cpp", kIgnored, "WARNING", "new content"},
      {NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_TRUNCATE, "unitB.cpp", kIgnored, "ERROR", "new content"},
      {NOX_FILE_WRITE | NOX_FILE_UNBUFFERED | NOX_FILE_TRUNCATE, "unitB.cpp", kIgnored, "WARNING", "new content"},
      {NOX_FILE_READ | NOX_FILE_WRITE, "unitC.cpp", nullptr, nullptr, "new content"},
  };
  for (const Case &c : cases) {
    const std::string path = dir + "/f.txt";
    // Put back for each row, since the row before has changed the file.
    WriteAll(path, "old content");
    testing::internal::CaptureStderr();
    nox_File_t *file = _nox_FileOpenAt(path.c_str(), c.unit, 77, c.flags);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_NE(file, nullptr) << c.unit << " " << std::hex << c.flags << out;
    EXPECT_EQ(nox_FileWriteEx(file, "new", 3, 0), 3u);
    // Closing comes before the read-back, so that no written bytes are still held in a buffer.
    EXPECT_EQ(nox_FileCloseEx(file, 0), 0);
    EXPECT_EQ(ReadAll(path), c.content) << c.unit << " " << std::hex << c.flags;
    // Without the truncate flag the open must not mention it at all.
    if (c.report == nullptr) {
      EXPECT_EQ(out.find("NOX_FILE_TRUNCATE"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(LevelOf(out, c.report), c.level) << c.unit << " " << std::hex << c.flags << out;
    // The report names the caller's unit and line.
    EXPECT_NE(out.find(std::string("(file \"") + c.unit + "\", line 77)"), std::string::npos) << out;
  }
}

TEST_F(TransFile, ForwardingMembersWorkOnRealFiles) {
  const std::string path = dir + "/old.txt";
  nox_File_t *file = _oldS_FileOpen_CAN_VID(path.c_str(), NOX_FILE_WRITE | NOX_FILE_CREATE);
  ASSERT_NE(file, nullptr);
  EXPECT_GT(_oldS_FilePrintf_CAN_VID(file, "%d %s\n", 42, "words"), 0);
  EXPECT_EQ(_oldS_FileWrite_CAN_VID(file, "tail\n", 5), 5u);
  EXPECT_EQ(_oldS_FileFlush_CAN_VID(file), 0);
  EXPECT_EQ(_oldS_FileClose_CAN_VID(file), 0);
  EXPECT_EQ(ReadAll(path), "42 words\ntail\n");

  file = _oldS_FileOpen_CAN_VID(path.c_str(), NOX_FILE_READ);
  ASSERT_NE(file, nullptr);
  int number = 0;
  char word[16] = {};
  // The width 15 leaves room for the terminator in word. The scan stops right after "words" and
  // leaves the newline unread, so the next line read gets just that newline.
  EXPECT_EQ(_oldS_FileScanf_CAN_VID(file, "%d %15s", &number, word), 2);
  EXPECT_EQ(number, 42);
  EXPECT_STREQ(word, "words");
  char line[16];
  ASSERT_NE(_oldS_FileGets_CAN_VID(file, line, sizeof line), nullptr);  // the rest of the first line
  ASSERT_NE(_oldS_FileGets_CAN_VID(file, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "tail\n");
  char rest[4];
  // Both lines are used up, so a read at the end of the file gives 0 bytes.
  EXPECT_EQ(_oldS_FileRead_CAN_VID(file, rest, sizeof rest), 0u);
  EXPECT_EQ(_oldS_FileClose_CAN_VID(file), 0);

  // The result is 0 for something that exists, a directory included, and -1 for something missing.
  EXPECT_EQ(_oldS_FileExists_CAN_VID(path.c_str()), 0);
  EXPECT_EQ(_oldS_FileExists_CAN_VID(dir.c_str()), 0);
  EXPECT_EQ(_oldS_FileExists_CAN_VID((dir + "/missing").c_str()), -1);
  // Deleting forces a read-only file away.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(_oldS_FileDelete_CAN_VID(path.c_str()), 0);
  EXPECT_EQ(_oldS_FileExists_CAN_VID(path.c_str()), -1);
  // The file is gone after the first delete, so a second one fails instead of counting as done.
  EXPECT_EQ(_oldS_FileDelete_CAN_VID(path.c_str()), -1);
}

TEST(TransFileShims, MembersNeverBuiltReportAndFail) {
  // Each call compares with the failure value of its own kind, -1, null or 0, and so turns it into
  // true. The lambdas capture nothing, which lets them be stored as plain function pointers.
  struct Case {
    const char *name;
    bool (*call)();
  } cases[] = {
      {"getc", [] { return _oldS_FileGetc_CAN_VID(NOX_STDIN) == -1; }},
      {"ungetc", [] { return _oldS_Ungetc_CAN_VID('x', NOX_STDIN) == -1; }},
      {"putc", [] { return _oldS_FilePutc_CAN_VID('x', NOX_STDOUT) == -1; }},
      {"puts", [] { return _oldS_FilePuts_CAN_VID("x", NOX_STDOUT) == -1; }},
      {"identify", [] { return _oldS_FileIdentify_CAN_VID("/x") == -1; }},
      {"root", [] { return _oldS_SystemRoot_CAN_VID() == nullptr; }},
      {"translate",
       [] {
         char buffer[NOX_PATH_SIZE];
         return _oldSI_TranslateRoot_CAN_VID(buffer, "/JS_Root/x") == nullptr;
       }},
      {"tmp", [] { return _oldS_TmpDir_CAN_VID() == nullptr; }},
      {"read-only", [] { return _oldS_FileIsRdOnly_CAN_VID("/x") == 0; }},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.call()) << c.name;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("NOT IMPLEMENTED!"), std::string::npos) << c.name << out;
    EXPECT_NE(out.find("FATAL: "), std::string::npos) << c.name << out;
  }
  // The capture keeps whatever the failed open prints out of the test's output; its text is not
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(_oldS_FileOpen_CAN_VID("/nonexistent/nox/x", NOX_FILE_READ), nullptr);
  testing::internal::GetCapturedStderr();
}

}  // namespace
