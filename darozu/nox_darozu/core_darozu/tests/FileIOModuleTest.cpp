// The File I/O module: the temporary folder at the library's start (made, cleared with and
// without force, never through a link, never when a file holds its name), the list of
// applications in restricted-functionality mode, and the installation of an extension's hooks
// (the object, and the record merged entry by entry). What changes the process for good runs in
// a child of the test program, in a folder of its own that is the system root.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildBound.h"
#include "ChildFaults.h"
#include "NewsTestSupport.h"

#include "fileapi.h"
#include "nox_darozu.h"
#include "nox_file.h"
#include "nox_news.h"
#include "tests/support/Child.h"

namespace {

using darozu_test::Faults;
using darozu_test::ReadAll;
using darozu_test::WriteAll;

// Internal selectors of the File I/O module.
constexpr int kHookObject = -0x7FFC;
constexpr int kHookRecord = -0x7FFB;
constexpr int kRestricted = -0x7FF8;

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  nox_Dir_s *dir = nox_DirOpenEx(folder.c_str(), nullptr, NOX_FILE_NO_HOOK_OBJECT);
  if (dir == nullptr) return {"<no folder>"};
  while (const char *name = nox_DirNextEx(dir, NOX_DIR_ALL, nullptr, 0)) names.push_back(name);
  nox_DirClose(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The names in a child's tmp folder but the alert log, which the child's library writes there
// (its shut-down is a system event).
std::vector<std::string> NamesBesideTheAlertLog(const std::string &folder) {
  std::vector<std::string> names = Names(folder);
  names.erase(std::remove(names.begin(), names.end(), std::string("AlertLog.txt")), names.end());
  return names;
}

// A folder of the test's own that a child takes as its system root; removed at the end.
class RootFolder : public darozu_test::FolderTest {
 protected:
  // Runs the child with the root and extra arguments: its exit code.
  unsigned Run(const char *child, std::vector<std::string> args) {
    args.insert(args.begin(), root);
    TestSupport::Child process(child, args);
    if (!process.Started()) return 0xDEAD;
    return process.End(darozu_test::ChildHangGuardMs());
  }
  // The folder, which the children take as their system root.
  const std::string &root = dir;
};

// The child's client record: the root, and the clearing flags.
int InitWithRoot(const std::string &root, bool clear, bool force) {
  static std::string kept;
  kept = root;
  nox_DarozuInit_t init{};
  init.systemRoot = kept.c_str();
  init.clearTmpAtStart = clear ? 1 : 0;
  init.clearTmpForce = force ? 1 : 0;
  return _nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit);
}

// args: root, "clear" or "keep", "force" or "soft".
TEST_CHILD(fileio_start_tmp) {
  Faults f;
  const std::string root = args.at(0);
  if (chdir(root.c_str()) != 0) return 90;
  f.Check(InitWithRoot(root, args.at(1) == "clear", args.at(2) == "force") == 0, "init");
  const char *tmp = nox_FileSystemTmp();
  f.Check(tmp != nullptr && std::string(tmp) == root + "/tmp/", std::string("tmp is ") + (tmp ? tmp : "NULL"));
  struct stat status;
  f.Check(stat((root + "/tmp").c_str(), &status) == 0 && S_ISDIR(status.st_mode), "tmp is a folder");
  return f.count;
}

TEST_F(RootFolder, StartMakesTheTemporaryFolder) {
  EXPECT_EQ(Run("fileio_start_tmp", {"keep", "soft"}), 0u);
  EXPECT_EQ(NamesBesideTheAlertLog(root + "/tmp"), std::vector<std::string>{});
}

TEST_F(RootFolder, StartClearsTmpWithoutFollowingLinks) {
  struct Case {
    const char *force;
    std::vector<std::string> left;
  } cases[] = {
      {"soft", {"ro.txt"}},  // a read-only file stays without force, and the start goes on
      {"force", {}},
  };
  for (const Case &c : cases) {
    const std::string tmp = root + "/tmp";
    ASSERT_EQ(std::system(("chmod -R u+w '" + root + "'; rm -rf '" + root + "'/*").c_str()), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/full").c_str(), 0755), 0);
    ASSERT_TRUE(WriteAll(root + "/full/keep.txt", "keep"));
    ASSERT_TRUE(WriteAll(tmp + "/old.txt", "old"));
    ASSERT_TRUE(WriteAll(tmp + "/ro.txt", "ro"));
    ASSERT_EQ(chmod((tmp + "/ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((tmp + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteAll(tmp + "/sub/x", "x"));
    ASSERT_EQ(symlink((root + "/full").c_str(), (tmp + "/link").c_str()), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("fileio_start_tmp", {"clear", c.force}), 0u) << c.force;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Failed to clear tmp directory!") != std::string::npos, !c.left.empty()) << c.force << out;
    EXPECT_EQ(NamesBesideTheAlertLog(tmp), c.left) << c.force;
    // The folder behind the link is as full as before.
    EXPECT_EQ(ReadAll(root + "/full/keep.txt"), "keep") << c.force;
  }
  // Without the clearing flag everything stays.
  ASSERT_TRUE(WriteAll(root + "/tmp/stays.txt", "s"));
  EXPECT_EQ(Run("fileio_start_tmp", {"keep", "force"}), 0u);
  EXPECT_EQ(ReadAll(root + "/tmp/stays.txt"), "s");
}

// The user's own temporary folder of the machine root, as GetTempPathW answers it.
std::string UserTmpFolder() {
  WCHAR wide[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, wide);
  std::string narrow;
  for (DWORD i = 0; i < length; ++i) narrow += static_cast<char>(wide[i]);  // ASCII in the tests
  return narrow;
}

// args: root, the folder TEMP names, the user's own temporary folder. The client asks for the
// system's temporary folder and for clearing at start: it gets the user's own, whatever TEMP says,
// which the user's other programs share and which is never emptied.
TEST_CHILD(fileio_shared_tmp) {
  Faults f;
  const std::string root = args.at(0), named = args.at(1), own = args.at(2);
  if (chdir(root.c_str()) != 0) return 90;
  setenv("TEMP", named.c_str(), 1);
  nox_DarozuInit_t init{};
  init.systemRoot = root.c_str();
  init.useOSTmp = 1;
  init.clearTmpAtStart = 1;
  init.clearTmpForce = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  const char *tmp = nox_FileSystemTmp();
  f.Check(tmp != nullptr && std::string(tmp) == own, std::string("tmp is ") + (tmp ? tmp : "NULL"));
  f.Check(ReadAll(own + "other.txt") == "another program's", "the user's folder keeps its files");
  f.Check(ReadAll(named + "/other.txt") == "another user's", "the folder TEMP names keeps its files");
  return f.count;
}

TEST_F(RootFolder, TheSystemsSharedTmpIsTheUsersOwnAndNeverCleared) {
  const std::string named = root + "/shared";
  const std::string own = UserTmpFolder();
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(mkdir(named.c_str(), 0755), 0);
  ASSERT_TRUE(WriteAll(named + "/other.txt", "another user's"));
  ASSERT_TRUE(WriteAll(own + "other.txt", "another program's"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("fileio_shared_tmp", {named, own}), 0u);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("is the system's shared one: not cleared!"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(own + "other.txt"), "another program's");
  EXPECT_EQ(unlink((own + "other.txt").c_str()), 0);
}

// args: root. A file has the temporary folder's name.
TEST_CHILD(fileio_tmp_is_a_file) {
  Faults f;
  const std::string root = args.at(0);
  if (chdir(root.c_str()) != 0) return 90;
  InitWithRoot(root, true, true);
  f.Check(ReadAll(root + "/tmp") == "not a folder", "the file is untouched");
  return f.count;
}

TEST_F(RootFolder, AFileWhereTmpShouldBeFailsTheStart) {
  ASSERT_TRUE(WriteAll(root + "/tmp", "not a folder"));
  // The child's report goes to its standard error, which it shares with this process.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("fileio_tmp_is_a_file", {}), 0u);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Temp directory name \"" + root + "/tmp/\" already used as a file!"), std::string::npos) << out;
}

// args: root, the list's text, the expected flag.
TEST_CHILD(fileio_restricted) {
  Faults f;
  const std::string root = args.at(0);
  if (chdir(root.c_str()) != 0) return 90;
  if (nox_FileSetSystemRoot(root.c_str()) != 0) return 91;
  uint8_t flag = 7;
  f.Check(nox_DarozuParamLookup(kRestricted, &flag, 1) == 1, "lookup size");
  f.Check(flag == (args.at(2) == "1" ? 1 : 0), "flag for list \"" + args.at(1) + "\" is " + std::to_string(flag));
  return f.count;
}

TEST_F(RootFolder, RestrictedModeFollowsTheApplicationList) {
  // This program is "nox_darozu_tests", without an extension.
  struct Case {
    const char *list;  // nullptr: no list at all
    const char *flag;
  } cases[] = {
      {nullptr, "0"},
      {"nox_darozu_tests\n", "1"},
      {"NOX_Darozu_Tests\t# a comment\n", "1"},
      {"other\nnox_darozu_tests something\nmore\n", "1"},
      {"nox_darozu_testsuite\n", "0"},
      {"nox_darozu_tests", "0"},  // no white space after the name
      {"nox_darozu\n", "0"},
      {"# nox_darozu_tests\n", "0"},
  };
  ASSERT_EQ(mkdir((root + "/persist").c_str(), 0755), 0);
  for (const Case &c : cases) {
    std::remove((root + "/persist/Execrbl.tbl").c_str());
    if (c.list != nullptr) {
      ASSERT_TRUE(WriteAll(root + "/persist/Execrbl.tbl", c.list));
    }
    EXPECT_EQ(Run("fileio_restricted", {c.list != nullptr ? c.list : "<none>", c.flag}), 0u)
        << (c.list != nullptr ? c.list : "<none>");
  }
}


// args: root, "1" when the list names this program. The diagnostics survey's line of the module.
TEST_CHILD(fileio_survey) {
  Faults f;
  const std::string root = args.at(0);
  const bool listed = args.at(1) == "1";
  if (chdir(root.c_str()) != 0) return 90;
  nox_DarozuInit_t init{};
  init.systemRoot = root.c_str();
  init.noBackgroundBoot = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  nox::NewsConsumerObj surveyor;
  const uint32_t licence = news_test::ConnectSurveyor(surveyor);
  f.Check(licence != 0, "connected");
  char line[NOX_NEWS_SURVEY_LINE_SIZE] = {};
  nox_NewsSurveyBroadcast broadcast = {};
  broadcast.line = line;
  const int answer = nox_NewsBroadcastReportEx(nullptr, licence, 0x50A0000u, &broadcast, NOX_NEWS_BROADCAST_FIRST_ANSWER);
  if (listed) {
    f.Check(answer == 1, "answer " + std::to_string(answer));
    f.Check(std::string(line) == "Application (nox_darozu_tests) using restricted-functionality mode!",
            std::string("line ") + line);
  } else {
    f.Check(line[0] == '\0' && answer < 0, std::string("no line, not ") + line);
  }
  return f.count;
}

TEST_F(RootFolder, TheSurveyTellsOfRestrictedMode) {
  ASSERT_EQ(mkdir((root + "/persist").c_str(), 0755), 0);
  EXPECT_EQ(Run("fileio_survey", {"0"}), 0u);
  ASSERT_TRUE(WriteAll(root + "/persist/Execrbl.tbl", "nox_darozu_tests\n"));
  EXPECT_EQ(Run("fileio_survey", {"1"}), 0u);
}

int FakeRemove(const char *, uint32_t) { return 0; }
nox_File_t *FakeOpen(const char *, uint32_t) { return nullptr; }
int FakeMove(const char *, const char *) { return 0; }

// The hook record and object as installed by a client.
TEST_CHILD(fileio_hooks) {
  Faults f;
  nox_FileIOHooks_t before{};
  const int recordSize = static_cast<int>(sizeof before);
  f.Check(nox_DarozuParamLookup(kHookRecord, &before, recordSize) == recordSize, "record lookup");
  f.Check(before.version == NOX_DAROZU_INTERFACE_VERSION, "the record carries the version");

  nox_FileIOHooks_t given{};
  given.removeHook = FakeRemove;
  given.version = 0x21001;  // wrong
  f.Check(nox_DarozuParamInstall(kHookRecord, &given, recordSize) == 0, "a wrong version installs nothing");
  nox_FileIOHooks_t now{};
  nox_DarozuParamLookup(kHookRecord, &now, recordSize);
  f.Check(now.removeHook == before.removeHook, "unchanged");

  f.Check(nox_DarozuParamInstall(kHookRecord, &given, recordSize - 1) == -recordSize, "a short record is refused");

  given.version = NOX_DAROZU_INTERFACE_VERSION;
  given.removeHook = nullptr;
  given.openHook = FakeOpen;
  f.Check(nox_DarozuParamInstall(kHookRecord, &given, recordSize) == static_cast<int>(sizeof(void *)), "one entry taken");
  given.openHook = nullptr;
  given.moveHook = FakeMove;
  given.removeHook = FakeRemove;
  f.Check(nox_DarozuParamInstall(kHookRecord, &given, recordSize) == 2 * static_cast<int>(sizeof(void *)), "two taken");
  nox_DarozuParamLookup(kHookRecord, &now, recordSize);
  f.Check(now.openHook == FakeOpen && now.moveHook == FakeMove && now.removeHook == FakeRemove, "merged");
  f.Check(now.isHooked == before.isHooked && now.writeHook == before.writeHook, "the rest as before");

  // The object: a pointer, exactly.
  nox_FileSysHook *object = reinterpret_cast<nox_FileSysHook *>(&f);
  const int pointer = static_cast<int>(sizeof object);
  f.Check(nox_DarozuParamInstall(kHookObject, &object, 4) == -pointer, "a 4-byte object is refused");
  f.Check(nox_DarozuParamInstall(kHookObject, &object, pointer) == pointer, "installed");
  nox_FileSysHook *seen = nullptr;
  f.Check(nox_DarozuParamLookup(kHookObject, &seen, pointer) == pointer && seen == object, "looked up");
  f.Check(nox_DarozuParamLookup(kHookObject, &seen, 4) == -pointer, "a smaller buffer is refused");
  object = nullptr;
  f.Check(nox_DarozuParamInstall(kHookObject, &object, pointer) == pointer, "removed");
  nox_DarozuParamLookup(kHookObject, &seen, pointer);
  f.Check(seen == nullptr, "gone");
  return f.count;
}

TEST(FileIOModule, HooksInstallByPointerSizeAndMergeEntryByEntry) {
  TestSupport::Child child("fileio_hooks", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// args: root. A simple client without a root of its own works from its current folder.
TEST_CHILD(fileio_simple_core) {
  Faults f;
  const std::string root = args.at(0);
  if (chdir(root.c_str()) != 0) return 90;
  nox_DarozuInit_t init{};
  init.simpleCoreUseOnly = 1;
  f.Check(_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) == 0, "init");
  const char *systemRoot = nox_FileSystemRoot();
  f.Check(systemRoot != nullptr && std::string(systemRoot) == root + "/",
          std::string("root is ") + (systemRoot ? systemRoot : "NULL"));
  return f.count;
}

TEST_F(RootFolder, ASimpleClientTakesItsCurrentFolderAsRoot) { EXPECT_EQ(Run("fileio_simple_core", {}), 0u); }

}  // namespace
