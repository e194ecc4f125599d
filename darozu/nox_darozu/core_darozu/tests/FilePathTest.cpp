// Virtual path roots: the translation of "/JS_Root/" and "/scsi0/" paths with their "$"
// variables and buffer limits, how a process chooses its system root ("r:" argument, the
// registry's "ProgramPath", the current folder), the temporary folder, and the path functions
// built on the translation.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nox_darozu.h"
#include "tests/support/Child.h"
#include "fileapi.h"
#include "winreg.h"

namespace {

namespace fs = std::filesystem;

// Runs the call between starting and ending the capture and returns what it wrote to standard
// error. The plain function pointer takes its data through the context, so a test hands over a
// static function of a local struct and that struct's address.
std::string Captured(void (*call)(void *), void *context) {
  testing::internal::CaptureStderr();
  call(context);
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // The string must be writable, as mkdtemp replaces the X characters in place with the name it
    // made.
    std::string pattern = (fs::temp_directory_path() / "noxpath-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string Str() const { return path.string(); }
};

// Sets the process's system root for one test and puts the old one back.
class RootedPaths : public testing::Test {
 protected:
  // The system root belongs to the whole process, so the old one is copied before it is replaced.
  // root_ is read back instead of repeated, because the library adds the separator. The tests
  // expect paths below that value, and no folder of this name is created here.
  void SetUp() override {
    saved_ = nox_FileSystemRoot();
    ASSERT_EQ(nox_FileSetSystemRoot("/r/P/server"), 0);
    root_ = nox_FileSystemRoot();
  }
  // Runs after a failed assertion too, so one failing test does not leave its root to the next.
  void TearDown() override { nox_FileSetSystemRoot(saved_.c_str()); }
  std::string saved_;
  std::string root_;
};

// Covers both ends of setting a root: a missing separator is added and an existing one is not
// doubled, while an overlong or null root answers -1.
TEST_F(RootedPaths, RootGainsItsSeparatorAndOverlongRootsAreRefused) {
  EXPECT_EQ(root_, "/r/P/server/");
  EXPECT_EQ(nox_FileSetSystemRoot(std::string(259, 'a').c_str()), -1);
  EXPECT_EQ(nox_FileSetSystemRoot(nullptr), -1);
  EXPECT_EQ(std::string(nox_FileSystemRoot()), root_) << "a refused root leaves the old one";
  ASSERT_EQ(nox_FileSetSystemRoot("/d/"), 0);
  EXPECT_STREQ(nox_FileSystemRoot(), "/d/") << "no second separator";
}

// With process id 4711, "/JS_Root/x$$" becomes "/r/P/server/x4711", and the braces in "${$}y" end
// the variable before the "y". Below "/scsi0/" the text "$0" stays as it is. "/JS_Root/" matches
// in any case but "/SCSI0/" does not, and a prefix without its closing slash is not virtual. Paths
// that are not virtual keep their "$$".
TEST_F(RootedPaths, TranslationTable) {
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char *path;
    std::string expected;  // empty: not virtual, the same pointer comes back
  } cases[] = {
      {"/JS_Root/persist/a.txt", root_ + "persist/a.txt"},
      {"/js_root/a", root_ + "a"},
      {"/JS_ROOT/a", root_ + "a"},
      {"/scsi0/tmp/x", root_ + "tmp/x"},
      {"/JS_Root/x$$", root_ + "x" + pid},
      {"/JS_Root/x${$}y", root_ + "x" + pid + "y"},
      {"/scsi0/x$0", root_ + "x$0"},
      {"/scsi0/a\\b", root_ + "a\\b"},
      {"/SCSI0/x", ""},
      {"\\JS_Root\\x", ""},
      {"/JS_Root", ""},
      {"relative/x$$", ""},
      {"/scsi0", ""},
  };
  for (const Case &c : cases) {
    // The preset text shows whether the call wrote to the buffer at all.
    char buffer[NOX_PATH_SIZE] = "untouched";
    const char *result = nox_FileTranslatePathEx(buffer, sizeof buffer, c.path, 0);
    if (c.expected.empty()) {
      // Compares addresses, not text: the caller gets its own pointer back and must not expect the
      // result in the buffer. Only NOX_PATH_COPY, tried below, puts such a path into the buffer.
      EXPECT_EQ(result, c.path) << c.path;
      EXPECT_STREQ(buffer, "untouched") << c.path;
      char copy[NOX_PATH_SIZE];
      EXPECT_EQ(nox_FileTranslatePathEx(copy, sizeof copy, c.path, NOX_PATH_COPY), copy) << c.path;
      EXPECT_STREQ(copy, c.path);
    } else {
      // Must hold before the buffer is compared, as otherwise it would still contain the preset
      // text.
      ASSERT_EQ(result, buffer) << c.path;
      EXPECT_EQ(std::string(buffer), c.expected) << c.path;
    }
  }
}

// The order of the three runs matters. The report is held back for 30 seconds after it was made,
// so the first run must also be the first bad variable this process has met in that time.
TEST_F(RootedPaths, BadVariablesAreReportedOnceAndNeverReadPastTheEnd) {
  struct Run {
    const char *path;
    std::string result;
    // Has the signature Captured expects and gets its Run back from the context. The result is
    // copied into a string because the buffer ends with this function, and null becomes a visible
    // text because a string cannot be built from it.
    static void Translate(void *self) {
      Run *run = static_cast<Run *>(self);
      char buffer[NOX_PATH_SIZE];
      const char *out = nox_FileTranslatePath(buffer, run->path);
      run->result = out != nullptr ? out : "<null>";
    }
  };
  // Before the ordinal is known "$0" is a bad variable: its character stays.
  Run first{"/JS_Root/log_$0", ""};
  std::string out = Captured(Run::Translate, &first);
  // Only the "$" is lost: "log_$0" becomes "log_0", and in the next run "x${ab}" becomes "x{ab}"
  // with its braces.
  EXPECT_EQ(first.result, root_ + "log_0");
  EXPECT_TRUE(Has(out, "Bad '$' variable!")) << out;
  // Within the 30 seconds every further bad variable is silent.
  Run braces{"/JS_Root/x${ab}", ""};
  out = Captured(Run::Translate, &braces);
  EXPECT_EQ(braces.result, root_ + "x{ab}");
  EXPECT_FALSE(Has(out, "Bad '$' variable!")) << out;
  Run last{"/JS_Root/x$", ""};
  Captured(Run::Translate, &last);
  EXPECT_EQ(last.result, root_ + "x") << "a final '$' is dropped";
}

// Runs in a child because the ordinal would stay known to the process, while the test before this
// one relies on "$0" still being a bad variable.
TEST_CHILD(ordinal_variable) {
  // "$0" is the program's name with its ordinal once the ordinal is known.
  if (nox_FileSetSystemRoot("/r/") != 0) return 2;
  int ordinal = 2;
  if (nox_DarozuParamInstall(nox_DAROZU_APPLICATION_ORDINAL_PARAM, &ordinal, sizeof ordinal) <= 0) return 3;
  char buffer[NOX_PATH_SIZE];
  // Uses both spellings side by side, so each must give the name once. The expected text contains
  // the name of the test program and changes if that program is renamed.
  const char *out = nox_FileTranslatePath(buffer, "/JS_Root/log_$0${0}");
  const std::string expected = "/r/log_nox_darozu_tests-2nox_darozu_tests-2";
  if (out != nullptr && expected == out) return 0;
  std::fprintf(stderr, "\"%s\", expected \"%s\"\n", out != nullptr ? out : "<null>", expected.c_str());
  return 1;
}

TEST(FilePaths, OrdinalVariableOnceTheOrdinalIsKnown) {
  TestSupport::Child child("ordinal_variable", {});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
}

// Checks the limits to the byte. The root "/r/P/server/" has 12 characters, so 12 bytes cannot
// take it with an "a" and a terminator, while 13 bytes are just enough for the root alone.
TEST_F(RootedPaths, BuffersTooSmallGiveNull) {
  const std::string pid = std::to_string(getpid());
  char buffer[NOX_PATH_SIZE];
  const unsigned rootLen = static_cast<unsigned>(root_.size());
  EXPECT_EQ(nox_FileTranslatePathEx(buffer, static_cast<int>(rootLen), "/JS_Root/a", 0), nullptr);
  EXPECT_EQ(nox_FileTranslatePathEx(buffer, static_cast<int>(rootLen + 1), "/JS_Root/", 0), buffer)
      << "the root and its terminator fit";
  // With process id 4711 this is 17 characters long. A buffer of 17 bytes lacks room for the
  // terminator and is refused, and one of 18 bytes works.
  const std::string expanded = root_ + "x" + pid;
  EXPECT_EQ(nox_FileTranslatePathEx(buffer, static_cast<int>(expanded.size()), "/JS_Root/x$$", NOX_PATH_COPY), nullptr);
  EXPECT_STREQ(buffer, "") << "a failed copy leaves the buffer empty";
  EXPECT_EQ(nox_FileTranslatePathEx(buffer, static_cast<int>(expanded.size() + 1), "/JS_Root/x$$", 0), buffer);
  EXPECT_EQ(std::string(buffer), expanded);
  // A size of zero and a null buffer get the same answer as a buffer that is too small.
  EXPECT_EQ(nox_FileTranslatePathEx(buffer, 0, "/JS_Root/a", 0), nullptr);
  EXPECT_EQ(nox_FileTranslatePathEx(nullptr, 10, "/JS_Root/a", 0), nullptr);
}

TEST_F(RootedPaths, BadArgumentsAreReported) {
  struct Call {
    static void Run(void *) {
      char buffer[NOX_PATH_SIZE];
      // The class's own function is called with a flag value it does not accept, and the plain
      // function below with a null path, so each reports under its own name.
      EXPECT_EQ(nox_File_t::TranslatePathEx(buffer, sizeof buffer, "/JS_Root/a", 2), nullptr);
      EXPECT_EQ(nox_FileTranslatePathEx(buffer, sizeof buffer, nullptr, 0), nullptr);
    }
  };
  const std::string out = Captured(Call::Run, nullptr);
  EXPECT_TRUE(Has(out, "TranslatePathEx(): Bad argument(s)!")) << out;
  EXPECT_TRUE(Has(out, "nox_FileTranslatePathEx(): Bad argument(s)!")) << out;
}

TEST_F(RootedPaths, PathConstruction) {
  char buffer[NOX_PATH_SIZE];
  const char *parts[] = {"/JS_Root/", "persist/", "a.txt", nullptr, "ignored"};
  // The count says 5, but the null at index 3 ends the list, so "ignored" never reaches the path.
  ASSERT_EQ(nox_FilePathConstructEx(buffer, sizeof buffer, parts, 5, 0), buffer);
  EXPECT_EQ(std::string(buffer), root_ + "persist/a.txt") << "a NULL entry ends the list";
  const char *plain[] = {"a/", "b"};
  ASSERT_EQ(nox_FilePathConstructEx(buffer, sizeof buffer, plain, 2, 0), buffer);
  EXPECT_STREQ(buffer, "a/b") << "a plain path is copied";
  // Each part would fit alone. Together they make 300 characters, which the buffer cannot hold,
  // and the answer is null instead of a shortened path.
  const std::string long1(200, 'x'), long2(100, 'y');
  const char *tooLong[] = {long1.c_str(), long2.c_str()};
  EXPECT_EQ(nox_FilePathConstructEx(buffer, sizeof buffer, tooLong, 2, 0), nullptr);
  testing::internal::CaptureStderr();
  // The same parts worked above with 0 as the last argument, so the refusal here comes from the 1
  // alone.
  EXPECT_EQ(nox_FilePathConstructEx(buffer, sizeof buffer, plain, 2, 1), nullptr);
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "nox_FilePathConstructEx(): bad parameter(s)!"));
}

TEST(FilePaths, RealPathsAndTheirComparison) {
  TempFolder folder;
  const std::string dir = folder.Str();
  std::ofstream(folder.path / "f.txt") << "x";
  char buffer[NOX_PATH_SIZE];
  // The folder "sub" is never created, so the ".." has to be resolved in the text before the file
  // is looked up.
  const std::string messy = dir + "/sub/../f.txt";
  ASSERT_EQ(nox_FileRealPathEx(buffer, sizeof buffer, messy.c_str(), 0), buffer);
  EXPECT_EQ(std::string(buffer), dir + "/f.txt");
  const std::string backslashed = dir + "\\f.txt";
  ASSERT_EQ(nox_FileRealPathEx(buffer, sizeof buffer, backslashed.c_str(), 0), buffer);
  EXPECT_EQ(std::string(buffer), dir + "/f.txt") << "handed out with '/' only";
  const std::string missing = dir + "/none";
  // Without a flag the path must exist. NOX_PATH_MAY_NOT_EXIST lifts just that condition for the
  // same path.
  EXPECT_EQ(nox_FileRealPathEx(buffer, sizeof buffer, missing.c_str(), 0), nullptr);
  EXPECT_EQ(nox_FileRealPathEx(buffer, sizeof buffer, missing.c_str(), NOX_PATH_MAY_NOT_EXIST), buffer);
  // One buffer as input and output.
  std::strcpy(buffer, messy.c_str());
  // Input and output are the same memory here, so the function must not overwrite its input before
  // it is done reading it.
  ASSERT_EQ(nox_FileRealPathEx(buffer, sizeof buffer, buffer, 0), buffer);
  EXPECT_EQ(std::string(buffer), dir + "/f.txt");
  EXPECT_EQ(nox_FileRealPathEx(buffer, 5, messy.c_str(), 0), nullptr) << "a result that does not fit";

  EXPECT_EQ(nox_FilePathsCompare((dir + "/x/../f.txt").c_str(), (dir + "/f.txt").c_str()), 1);
  EXPECT_EQ(nox_FilePathsCompare((dir + "/F.txt").c_str(), (dir + "/f.txt").c_str()), 0) << "Linux names differ by case";
}

// Leading separators of both kinds are skipped, then one component is compared as a whole:
// "/Foo/bar" equals "foo", but "foo" is not equal to "foobar". An empty name and "/" both have an
// empty first component and count as equal.
TEST(FilePaths, NamesCompareTheirFirstComponentIgnoringCase) {
  struct Case {
    const char *a, *b;
    int equal;
  } cases[] = {{"/Foo/bar", "foo", 1}, {"foo", "foobar", 0}, {"\\\\FOO\\x", "/foo/y", 1}, {"", "/", 1}, {"a", "b", 0}};
  for (const Case &c : cases) EXPECT_EQ(nox_FileNamesCompare(c.a, c.b), c.equal) << c.a << " " << c.b;
}

/* ---- The system root of a new process ------------------------------------------------------- */

// Each child reports its root on standard output and answers 0 when it equals args[0].
int RootIs(const std::string &expected) {
  const std::string root = nox_FileSystemRoot();
  if (root == expected) return 0;
  std::fprintf(stderr, "root \"%s\", expected \"%s\"\n", root.c_str(), expected.c_str());
  return 1;
}

TEST_CHILD(root_from_cwd) {
  // args: the folder to start in, the root expected
  if (chdir(args.at(0).c_str()) != 0) return 2;
  return RootIs(args.at(1));
}

// Only the expected root is read here. The "r:" arguments that follow it are on the process's
// command line, where the library finds them by itself.
TEST_CHILD(root_from_argument) { return RootIs(args.at(0)); }

// A 16-bit literal, because the registry functions take 16-bit characters while wchar_t has 32
// bits on Linux. The casts below only change the pointer type.
const char16_t kServerKey[] = u"SOFTWARE\\NOX\\SERVER";

// A key that does not exist is no error, as there is then no value to remove.
void DeleteProgramPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kServerKey), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, reinterpret_cast<LPCWSTR>(u"ProgramPath"));
    RegCloseKey(key);
  }
}

bool SetProgramPath(const std::string &value, bool withTerminator) {
  HKEY key = nullptr;
  // Opens the key if it exists and creates it otherwise, so the test does not depend on an earlier
  // run.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kServerKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  std::u16string wide = TestSupport::Wide(value);
  // The byte count alone decides whether the terminator is stored: "/a" takes 4 bytes without it
  // and 6 with it. Reading one unit past the text is allowed because c_str() ends with a zero.
  const DWORD bytes = static_cast<DWORD>((wide.size() + (withTerminator ? 1 : 0)) * sizeof(char16_t));
  const bool ok = RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"ProgramPath"), 0, REG_SZ,
                                 reinterpret_cast<const BYTE *>(wide.c_str()), bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Each case needs a new process, since a process settles its root once. The cases check the order
// of the sources: an "r:" argument wins over the registry, and the registry over the current
// folder. The parent passes the registry value on by storing it before the child starts.
TEST(FileRoot, ChosenOncePerProcess) {
  TempFolder folder;
  const std::string dir = folder.Str();
  fs::create_directories(folder.path / "System32");
  fs::create_directories(folder.path / "app");
  fs::create_directories(folder.path / "prog" / "server");
  // A value left in the registry would win over the current folder and spoil the first cases.
  DeleteProgramPath();
  // The two children read their arguments differently: root_from_cwd takes the folder to start in
  // and then the expected root, root_from_argument the expected root and then the "r:" arguments.
  struct Case {
    const char *what;
    const char *child;
    std::vector<std::string> args;
  } cases[] = {
      {"the current folder", "root_from_cwd", {dir + "/app", dir + "/app/"}},
      {"a folder named System32 gives its parent", "root_from_cwd", {dir + "/System32", dir + "/"}},
      {"r: with its value", "root_from_argument", {dir + "/app/", "r:" + dir + "/app"}},
      {"r: followed by the value", "root_from_argument", {dir + "/app/", "r:", dir + "/app"}},
      {"the last r: counts", "root_from_argument", {dir + "/app/", "r:" + dir, "r:" + dir + "/app"}},
  };
  for (const Case &c : cases) {
    TestSupport::Child child(c.child, c.args);
    ASSERT_TRUE(child.Started()) << c.what;
    EXPECT_EQ(child.End(), 0u) << c.what;
  }
  // The registry's program folder, with and without a stored terminator, gives its "server"
  // folder; an "r:" argument comes first.
  for (bool terminated : {true, false}) {
    ASSERT_TRUE(SetProgramPath(dir + "/prog", terminated));
    // Starts in "app", which is itself a possible root, so an ignored registry value would show as
    // "app" instead of "prog/server".
    TestSupport::Child child("root_from_cwd", {dir + "/app", dir + "/prog/server/"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << "ProgramPath stored " << (terminated ? "with" : "without") << " its terminator";
  }
  {
    // ProgramPath still names the "prog" folder from the loop above, so the argument really has a
    // rival here.
    TestSupport::Child child("root_from_argument", {dir + "/app/", "r:" + dir + "/app"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << "r: before the registry";
  }
  // A registry folder that does not exist falls back to the current folder.
  ASSERT_TRUE(SetProgramPath(dir + "/gone", true));
  {
    TestSupport::Child child("root_from_cwd", {dir + "/app", dir + "/app/"});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 0u) << "a missing ProgramPath folder";
  }
  // The registry outlives this process, so the value is taken out again for the programs that
  // start later.
  DeleteProgramPath();
}

/* ---- The temporary folder ------------------------------------------------------------------- */

TEST_CHILD(tmp_from_environment) {
  // args: the expected folder, then variable=value pairs set before the library starts
  for (size_t i = 1; i < args.size(); ++i) {
    // Splits at the first "=", so a value may contain further ones.
    const size_t eq = args[i].find('=');
    setenv(args[i].substr(0, eq).c_str(), args[i].substr(eq + 1).c_str(), 1);
  }
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.useOSTmp = 1;
  // The variables are set by now, so the library meets them already at its start. A failed start
  // answers 2, and a wrong folder 1.
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return 2;
  const std::string tmp = nox_FileSystemTmp();
  if (tmp == args.at(0)) return 0;
  std::fprintf(stderr, "tmp \"%s\", expected \"%s\"\n", tmp.c_str(), args.at(0).c_str());
  return 1;
}

// useOSTmp stays 0 from the initialisation with empty braces, which selects the folder below the
// root. The root is passed without its final slash and the answer must still have exactly one
// before "tmp".
TEST_CHILD(tmp_under_root) {
  // args: the root folder; the folder of its own must be root/tmp/
  nox_DarozuInit_t init{};
  init.noBackgroundBoot = 1;
  init.systemRoot = args.at(0).c_str();
  if (_nox_DarozuInit(&init, NOX_DAROZU_INTERFACE_VERSION, 0, __FILE__, __LINE__, atexit) != 0) return 2;
  const std::string tmp = nox_FileSystemTmp();
  return tmp == args.at(0) + "/tmp/" ? 0 : 1;
}

// The user's own temporary folder of the machine root, as GetTempPathW answers it.
std::string UserTmpFolder() {
  WCHAR wide[MAX_PATH + 1] = {};
  // Returns the length without the terminator, and 0 on failure. The string is then empty, which
  // the caller checks for before it uses it.
  const DWORD length = GetTempPathW(MAX_PATH + 1, wide);
  std::string narrow;
  for (DWORD i = 0; i < length; ++i) narrow += static_cast<char>(wide[i]);  // ASCII in the tests
  return narrow;
}

// The system's temporary folder is the user's own, whatever the environment names: TEMP, TMPDIR
// and /tmp are shared by every user, who can take names there first.
TEST(FileTmp, TheSystemsFolderIsTheUsersOwnWhateverTheEnvironmentSays) {
  TempFolder folder;
  const std::string dir = folder.Str();
  // These folders really exist, so a library that followed one of the variables would have a
  // usable folder to pick, and the comparison would fail.
  for (const char *name : {"a", "b", "c", "d"}) fs::create_directories(folder.path / name);
  const std::string none = dir + "/none";
  const std::string own = UserTmpFolder();
  ASSERT_FALSE(own.empty());
  struct Case {
    const char *what;
    std::vector<std::string> env;
  } cases[] = {
      {"every variable set",
       {"TEMP=" + dir + "/a", "TEMPDIR=" + dir + "/b", "TMP=" + dir + "/c", "TMPDIR=" + dir + "/d"}},
      {"TMPDIR alone", {"TEMP=" + none, "TEMPDIR=" + none, "TMP=" + none, "TMPDIR=" + dir + "/d"}},
      {"the shared folder named", {"TEMP=/tmp", "TMPDIR=/tmp"}},
      {"none usable", {"TEMP=" + none, "TEMPDIR=" + none, "TMP=" + none, "TMPDIR=" + none}},
  };
  for (const Case &c : cases) {
    // The expected folder goes first and the settings follow. The child sets them in its own
    // environment, so this process and the other cases are not affected.
    std::vector<std::string> args = {own};
    args.insert(args.end(), c.env.begin(), c.env.end());
    TestSupport::Child child("tmp_from_environment", args);
    ASSERT_TRUE(child.Started()) << c.what;
    EXPECT_EQ(child.End(), 0u) << c.what;
  }
  TestSupport::Child child("tmp_under_root", {dir});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u) << "without useOSTmp the folder is the root's tmp";
}

// Makes two files before comparing, so the second name has to avoid a file that already exists.
TEST(FilePaths, UniqueFilesAreMadeInTheTemporaryFolder) {
  char first[NOX_PATH_SIZE], second[NOX_PATH_SIZE];
  testing::internal::CaptureStderr();
  std::error_code ignored;
  // The folder may not be there yet. A failure is ignored here, since the creation of the files
  // below would show it.
  fs::create_directories(nox_FileSystemTmp(), ignored);
  const char *a = nox_FileCreateUniqueEx(first, 0);
  const char *b = nox_FileCreateUniqueEx(second, 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(a, first);
  ASSERT_EQ(b, second);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(std::string(first).find('\\'), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // path begins with the temporary folder.
  EXPECT_EQ(std::string(first).rfind(nox_FileSystemTmp(), 0), 0u) << first;
  // Shows that the call made a real file and did not just think up a name.
  EXPECT_EQ(nox_FileClassify(first), NOX_FILE_CLASS_REGULAR);
  // The files lie outside any TempFolder, so the test has to remove them itself.
  EXPECT_EQ(nox_FileRemove(first, 0), 0);
  EXPECT_EQ(nox_FileRemove(second, 0), 0);
}

}  // namespace
