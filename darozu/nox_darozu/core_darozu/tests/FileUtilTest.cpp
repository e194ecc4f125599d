// Path components with both separators, the non-relative test with its Linux rule, the current
// directory's buffer protocol, mode and size by path and by descriptor (beyond 4 GiB), and the
// rename's retry codes.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_fileutil.h"

namespace {

using darozu_test::ReadAll;
using darozu_test::WriteAll;

// These tests call the path and file helpers directly and compare what comes back with fixed
// expectations. The ones that only look at text run as plain tests, while those that need real
// files use this fixture, which adds nothing to its base and builds its paths on the base's dir.
// Where a helper reports bad arguments in words, the test captures standard error around the call
// and searches it for the message. The current-directory test changes a setting of the whole
// process, so it saves the old directory first and goes back at the end.
class FileUtilFolder : public darozu_test::FolderTest {};

TEST(FileUtil, BasenameWalksUpComponentsOfEitherSeparator) {
  // The up value counts the components kept in front of the last one, so for C:\dir\file.txt 0
  // gives file.txt and 1 gives dir\file.txt. The drive counts as a component of its own, a run of
  // separators parts two names only once, and a trailing separator starts no new component. A
  // count below 0 or beyond the components present gives the default.
  struct Case {
    const char *path;
    int up;
    const char *expected;  // nullptr: the default
  } cases[] = {
      {"C:\\dir\\file.txt", 0, "file.txt"},
      {"C:\\dir\\file.txt", 1, "dir\\file.txt"},
      {"C:\\dir\\file.txt", 2, "C:\\dir\\file.txt"},
      {"C:\\dir\\file.txt", 3, nullptr},
      {"/usr//lib/x.so", 0, "x.so"},
      {"/usr//lib/x.so", 1, "lib/x.so"},
      {"/usr//lib/x.so", 2, "usr//lib/x.so"},
      {"/usr//lib/x.so", 3, nullptr},  // the root has no name
      {"dir/", 0, "dir/"},
      {"/", 0, nullptr},
      {"\\\\", 0, nullptr},
      {"C:", 0, nullptr},
      {"C:name", 0, "name"},
      {"C:name", 1, "C:name"},
      {"name", 0, "name"},
      {"name", 1, nullptr},
      {"", 0, nullptr},
      {"a/b/c/d/e", 3, "b/c/d/e"},
      {"a/b", 4, nullptr},
      {"a/b", -1, nullptr},
  };
  const char *fallback = "<none>";
  for (const Case &c : cases) {
    const char *got = nox_BasenameEx(c.path, fallback, c.up);
    if (c.expected == nullptr) {
      // Both sides are char pointers, so this compares addresses: the caller must get back the
      // very default it passed, not a copy.
      EXPECT_EQ(got, fallback) << c.path << " up " << c.up;
    } else {
      ASSERT_NE(got, fallback) << c.path << " up " << c.up;
      EXPECT_STREQ(got, c.expected) << c.path << " up " << c.up;
      // Always a pointer into the caller's text.
      EXPECT_GE(got, c.path);
      // The strict bound rules out a pointer to the terminator, so a found name has at least one
      // character.
      EXPECT_LT(got, c.path + std::strlen(c.path));
    }
  }
  EXPECT_EQ(nox_BasenameEx(nullptr, fallback, 0), fallback);
}

TEST(FileUtil, PathSegsKeepsTheLastFourStartsInARing) {
  const char *path = "a/b/c/d/e";
  const char *segs[4] = {};
  // Start number i goes into slot i modulo 4: a, b, c and d fill slots 0 to 3 and e wraps round to
  // 0. The result is the slot of the last start, and stepping back from it (3, 2, 1) gives ever
  // longer tails.
  const int last = _nox_PathSegs(path, segs);
  // Five starts: the first ("a") was overwritten by the fifth.
  EXPECT_EQ(last, 0);
  EXPECT_STREQ(segs[0], "e");
  EXPECT_STREQ(segs[1], "b/c/d/e");
  EXPECT_STREQ(segs[2], "c/d/e");
  EXPECT_STREQ(segs[3], "d/e");

  testing::internal::CaptureStderr();
  const char *none[4] = {};
  // 0 is also a valid slot, as the call above shows, so only the message tells a NULL path apart.
  EXPECT_EQ(_nox_PathSegs(nullptr, none), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nox_Basename(): NULL pathname pointer!"), std::string::npos);
}

TEST(FileUtil, NonRelativePathsInBothModes) {
  // The expected answers for mode 0 (loose) and mode 1 (strict) differ in two rows only: C:x, with
  // a drive but no root, and \x, with a root but no drive. A digit before the colon makes no
  // drive.
  struct Case {
    const char *path;
    int loose;
    int strict;
  } cases[] = {
      {"C:", 1, 1},     {"C:\\x", 1, 1}, {"c:/x", 1, 1},     {"C:x", 1, 0},   {"\\x", 1, 0},
      {"\\\\srv\\x", 1, 1}, {"/x", 1, 1},   {"/", 1, 1},        {"//srv", 1, 1}, {"name", 0, 0},
      {"./x", 0, 0},    {"", 0, 0},      {"1:\\x", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nox_IsNonRelPath(c.path, 0), c.loose) << c.path;
    EXPECT_EQ(nox_IsNonRelPath(c.path, 1), c.strict) << c.path;
  }
}

TEST(FileUtil, ControlCharactersAreTheFirst32Bytes) {
  // The range runs past both ends of a byte, so -1 and 256 to 259 must give 0 as well. So must
  // 127, which the C library's iscntrl counts as a control character.
  for (int c = -1; c < 260; ++c) EXPECT_EQ(nox_IsCntrl(c), c >= 0 && c < 32 ? 1 : 0) << c;
}

TEST_F(FileUtilFolder, CurrentDirectoryAnswersEveryBufferForm) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Sizes include the terminator: a directory of 6 characters needs 7.
  const uint32_t needed = static_cast<uint32_t>(dir.size() + 1);

  // With no buffer, the size on entry picks the behaviour: 0 only asks for the length, while a
  // larger value asks for an allocation of that size.
  uint32_t size = 0;
  EXPECT_EQ(nox_GetCurrentDirectory(nullptr, &size), nullptr);  // a length query
  EXPECT_EQ(size, needed);

  size = 2;
  char small[2] = {'x', 'x'};
  EXPECT_EQ(nox_GetCurrentDirectory(small, &size), nullptr);
  EXPECT_EQ(size, needed);

  char exact[4096];
  // This is the smallest size that succeeds; one byte less is refused further down.
  size = needed;
  EXPECT_EQ(nox_GetCurrentDirectory(exact, &size), exact);
  EXPECT_STREQ(exact, dir.c_str());
  EXPECT_EQ(size, needed);

  size = needed + 10;
  char *mine = nox_GetCurrentDirectory(nullptr, &size);
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, dir.c_str());
  // A buffer the function allocated belongs to the caller, who releases it with free.
  std::free(mine);

  size = needed - 1;  // an allocation of the given size that is too small
  EXPECT_EQ(nox_GetCurrentDirectory(nullptr, &size), nullptr);
  EXPECT_EQ(size, needed);

  char *any = nox_GetCurrentDirectory(nullptr, nullptr);
  ASSERT_NE(any, nullptr);
  EXPECT_STREQ(any, dir.c_str());
  std::free(any);

  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FileUtilFolder, ModeAndSizeByPathAndByDescriptor) {
  const std::string file = dir + "/f.bin";
  WriteAll(file, "12345");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  // The mask drops the permission bits, so the 0640 set above has no effect and only the file type
  // is compared.
  EXPECT_EQ(nox_GetFileModeByPath(file.c_str()) & 0xF000u, 0x8000u);
  EXPECT_EQ(nox_GetFileModeByPath(dir.c_str()) & 0xF000u, 0x4000u);
  // Windows separators reach the same file.
  std::string backslashed = file;
  backslashed[backslashed.rfind('/')] = '\\';
  EXPECT_EQ(nox_GetFileSizeByPath(backslashed.c_str()), 5);
  EXPECT_EQ(nox_GetFileModeByPath((dir + "/missing").c_str()), NOX_FILE_MODE_NONE);
  // The failure value is negative when read as signed, so callers may test the sign instead of the
  // constant.
  EXPECT_LT(static_cast<int32_t>(nox_GetFileModeByPath((dir + "/missing").c_str())), 0);
  EXPECT_EQ(nox_GetFileSizeByPath((dir + "/missing").c_str()), -1);

  // A sparse file beyond 4 GiB keeps its full size.
  const std::string big = dir + "/big.bin";
  int fd = open(big.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // The 5 is widened before the shift, which would overflow an int. A size cut to 32 bits would
  // come back as 1073741827 instead of 5368709123.
  const int64_t bigSize = (int64_t{5} << 30) + 3;
  ASSERT_EQ(ftruncate(fd, bigSize), 0);
  EXPECT_EQ(nox_GetFileSizeByPath(big.c_str()), bigSize);
  close(fd);

  int rd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(rd, 0);
  EXPECT_EQ(nox_GetFileModeByHandle(rd) & 0xF000u, 0x8000u);
  EXPECT_EQ(nox_GetFileSizeByHandle(rd), 5);
  close(rd);
  // The closed descriptor's number has not been reused, so both queries must fail.
  EXPECT_EQ(nox_GetFileModeByHandle(rd), NOX_FILE_MODE_NONE);
  EXPECT_EQ(nox_GetFileSizeByHandle(rd), -1);
}

TEST_F(FileUtilFolder, RenameTellsAnExistingTargetFromOtherFailures) {
  const std::string a = dir + "/a", b = dir + "/b";
  WriteAll(a, "from a");
  WriteAll(b, "was b");
  // Flag 0 refuses to replace the target and leaves both files as they were; flag 1 below replaces
  // it.
  EXPECT_EQ(nox_rename_ex(a.c_str(), b.c_str(), 0), NOX_RENAME_EXISTS);
  EXPECT_EQ(ReadAll(a), "from a");
  EXPECT_EQ(ReadAll(b), "was b");
  EXPECT_EQ(nox_rename_ex(a.c_str(), b.c_str(), 1), 0);
  EXPECT_EQ(ReadAll(b), "from a");
  EXPECT_EQ(ReadAll(a), "<missing>");
  EXPECT_EQ(nox_rename_ex(a.c_str(), b.c_str(), 1), -1);  // the source has gone

  // Windows separators, and a move to a fresh name.
  std::string winB = b, winC = dir + "/c";
  winB[winB.rfind('/')] = '\\';
  winC[winC.rfind('/')] = '\\';
  EXPECT_EQ(nox_rename_ex(winB.c_str(), winC.c_str(), 0), 0);
  EXPECT_EQ(ReadAll(dir + "/c"), "from a");

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_rename_ex("", b.c_str(), 0), -1);
  EXPECT_EQ(nox_rename_ex(nullptr, b.c_str(), 0), -1);
  const std::string bad = testing::internal::GetCapturedStderr();
  EXPECT_NE(bad.find("Bad argument(s)!"), std::string::npos) << bad;

  // Flag 2 is reported and otherwise ignored.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_rename_ex((dir + "/c").c_str(), (dir + "/d").c_str(), 2), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NOT IMPLEMENTED!"), std::string::npos);
  EXPECT_EQ(ReadAll(dir + "/d"), "from a");
}

}  // namespace
