// Directories: the name patterns, the iterator (skip types, full paths, status records, names
// that hold '\'), recursive creation, and whole-tree removal, copy and move on trees that hold a
// read-only file, a link to a folder outside and a link loop: links are never followed, a copy
// into itself is refused, a failed copy leaves nothing behind, a move loses nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_darozu.h"
#include "tests/support/Child.h"

#include "nox_file.h"

namespace {

using darozu_test::ReadAll;
using darozu_test::WriteAll;

bool Exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

bool IsLink(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string LinkTarget(const std::string &path) {
  char target[512];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? "<none>" : std::string(target, static_cast<size_t>(n));
}

// The names in a folder, sorted ("." and ".." left out).
std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  nox_Dir_s *dir = nox_DirOpenEx(folder.c_str(), nullptr, NOX_FILE_NO_HOOK_OBJECT);
  if (dir == nullptr) return {"<no folder>"};
  while (const char *name = nox_DirNextEx(dir, NOX_DIR_ALL, nullptr, 0)) names.push_back(name);
  nox_DirClose(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class Dirs : public darozu_test::FolderTest {
 protected:
  void MakeDir(const std::string &relative) { ASSERT_EQ(mkdir((dir + "/" + relative).c_str(), 0755), 0) << relative; }
  void Link(const std::string &target, const std::string &relative) {
    ASSERT_EQ(symlink(target.c_str(), (dir + "/" + relative).c_str()), 0) << relative;
  }

  // A tree with a file, a read-only file, a subfolder with a file, a link to a folder outside
  // that holds a file, and two links that point at each other.
  void MakeTree(const std::string &root) {
    MakeDir(root);
    WriteAll(dir + "/" + root + "/a.txt", "alpha");
    WriteAll(dir + "/" + root + "/ro.txt", "read only");
    ASSERT_EQ(chmod((dir + "/" + root + "/ro.txt").c_str(), 0444), 0);
    MakeDir(root + "/sub");
    WriteAll(dir + "/" + root + "/sub/b.txt", "beta");
    if (!Exists(dir + "/outside")) {
      MakeDir("outside");
      WriteAll(dir + "/outside/keep.txt", "keep me");
    }
    Link(dir + "/outside", root + "/out");
    Link("loop2", root + "/loop1");
    Link("loop1", root + "/loop2");
  }
  void ExpectOutsideIntact() {
    EXPECT_EQ(ReadAll(dir + "/outside/keep.txt"), "keep me");
    EXPECT_EQ(Names(dir + "/outside"), std::vector<std::string>{"keep.txt"});
  }
};

// An extension that serves directory iterators itself: it counts what it was asked and hands out
// an ordinary iterator over the folder it was given.
class DirHook : public nox_FileSysHook {
 public:
  int Claim(const char *) override { return 0; }
  bool Open(nox_File_t **, const char *, uint32_t) override { return false; }
  int Copy(const char *, const char *, uint32_t) override { return -1; }
  bool Remove(int *, const char *, uint32_t) override { return false; }
  bool Stat(int *, const char *, void *, uint32_t) override { return false; }
  bool LinkCount(int *, const char *, uint32_t) override { return false; }
  nox_Dir_s *DirOpen(const char *path, const char *pattern, uint32_t flags) override {
    ++opened;
    lastFlags = flags;
    return new nox_Dir_s(path, pattern);
  }
  int Classify(const char *, uint32_t) override { return NOX_FILE_CLASS_NONE; }
  int Move(const char *, const char *, uint32_t) override { return -1; }
  int ModTime(const char *, int32_t *) override { return -1; }
  int SetModTime(const char *, int32_t, uint32_t) override { return -1; }
  int SetReadOnly(const char *, int, uint32_t) override { return -1; }
  int IsReadOnly(const char *, uint32_t) override { return 0; }
  int opened = 0;
  uint32_t lastFlags = 0;
};

// args: a folder with two files. Iterators come from the extension unless the caller opts out.
TEST_CHILD(dir_hook_open) {
  const std::string folder = args.at(0);
  DirHook hook;
  nox_FileSysHook *object = &hook;
  if (nox_DarozuParamInstall(-0x7FFC, &object, sizeof object) != static_cast<int>(sizeof object)) return 90;
  if (Names(folder).size() != 2 || hook.opened != 0) return 91;  // Names opts out
  nox_Dir_s *dir = nox_DirOpenEx(folder.c_str(), "*", 0x10);
  if (dir == nullptr || hook.opened != 1 || hook.lastFlags != 0x10) return 92;
  int count = 0;
  while (nox_DirNextEx(dir, NOX_DIR_ALL, nullptr, 0) != nullptr) ++count;
  nox_DirClose(dir);
  if (count != 2) return 93;
  // A tree removal walks through the extension's iterators too.
  if (nox_DirRemove(folder.c_str(), NOX_FILE_RECURSIVE) != 0 || hook.opened != 2) return 94;
  object = nullptr;
  nox_DarozuParamInstall(-0x7FFC, &object, sizeof object);
  return 0;
}

TEST_F(Dirs, IteratorsComeFromAnInstalledExtension) {
  MakeDir("served");
  WriteAll(dir + "/served/a", "a");
  WriteAll(dir + "/served/b", "b");
  TestSupport::Child child("dir_hook_open", {dir + "/served"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(), 0u);
  EXPECT_FALSE(Exists(dir + "/served"));
}

TEST(DirPatterns, WildcardsIgnoreCaseAndMatchTheEmptyRestOnlyWithAStar) {
  struct Case {
    const char *name;
    const char *pattern;
    int match;
  } cases[] = {
      {"a.txt", "*.TXT", 1}, {".txt", "*.TXT", 1},    {"a.txt.bak", "*.txt", 0}, {"ABC", "a?c", 1},
      {"ac", "a?c", 0},      {"", "*", 1},            {"anything", "*", 1},      {"", "x*", 0},
      {"x", "x*", 1},        {"xyz", "x**z", 1},      {"xyz", "*y*", 1},         {"xyz", "*q*", 0},
      {"abcabd", "*abd", 1}, {"abc", "abc", 1},       {"abc", "ab", 0},          {"ab", "abc", 0},
      {"a.b.c", "*.c", 1},   {"noext", "*.*", 0},     {"Report1.LOG", "report?.log", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(nox_FileNameWildcardMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FileNameWildcardMatch(nullptr, "*"), 0);
  EXPECT_EQ(nox_FileNameWildcardMatch("a", nullptr), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FATAL: "), std::string::npos);
}

TEST_F(Dirs, IteratorHandsOutEntriesBySkipTypeAndPattern) {
  WriteAll(dir + "/a.txt", "1");
  WriteAll(dir + "/.txt", "22");
  WriteAll(dir + "/B.TXT", "333");
  WriteAll(dir + "/c.log", "4444");
  MakeDir("sub.txt");

  struct Case {
    unsigned skip;
    const char *pattern;
    std::set<std::string> names;
  } cases[] = {
      {NOX_DIR_ALL, nullptr, {"a.txt", ".txt", "B.TXT", "c.log", "sub.txt"}},
      {NOX_DIR_SKIP_FILES, nullptr, {"sub.txt"}},
      {NOX_DIR_SKIP_DIRS, nullptr, {"a.txt", ".txt", "B.TXT", "c.log"}},
      {NOX_DIR_ALL, "*.txt", {"a.txt", ".txt", "B.TXT", "sub.txt"}},
      {NOX_DIR_SKIP_DIRS, "?.txt", {"a.txt", "B.TXT"}},
  };
  for (const Case &c : cases) {
    nox_Dir_s *it = nox_DirOpenEx(dir.c_str(), c.pattern, 0);
    ASSERT_NE(it, nullptr);
    std::set<std::string> seen;
    while (const char *full = nox_DirNextFullPathEx(it, c.skip, nullptr, 0)) {
      const std::string path = full;
      ASSERT_EQ(path.rfind(dir + "/", 0), 0u) << path;
      const std::string name = path.substr(dir.size() + 1);
      EXPECT_TRUE(seen.insert(name).second) << name;
      EXPECT_EQ(nox_DirClassify(it), name == "sub.txt" ? NOX_FILE_CLASS_DIR : NOX_FILE_CLASS_REGULAR) << name;
    }
    EXPECT_EQ(seen, c.names) << c.skip << " " << (c.pattern ? c.pattern : "<all>");
    // After the end it stays at the end.
    EXPECT_EQ(nox_DirNextEx(it, NOX_DIR_ALL, nullptr, 0), nullptr);
    nox_DirClose(it);
  }

  // A status record comes with each entry.
  nox_Dir_s *it = nox_DirOpenEx((dir + "/").c_str(), "c.*", 0);
  ASSERT_NE(it, nullptr);
  nox_Stat_t status = {};
  ASSERT_STREQ(nox_DirNextEx(it, NOX_DIR_ALL, &status, 0), "c.log");
  EXPECT_EQ(status.size, 4);
  EXPECT_EQ(status.mode & 0xF000, 0x8000);
  nox_DirClose(it);
}

TEST_F(Dirs, OpeningMissingEmptyAndBadFolders) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirOpenEx((dir + "/missing").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  MakeDir("empty");
  nox_Dir_s *it = nox_DirOpenEx((dir + "/empty").c_str(), nullptr, 0);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(nox_DirNextEx(it, NOX_DIR_ALL, nullptr, 0), nullptr);
  EXPECT_EQ(nox_DirClassify(it), NOX_FILE_CLASS_DIR);  // no entry: the folder itself
  nox_DirClose(it);

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirOpenEx(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(nox_DirNextEx(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(nox_DirNextFullPathEx(nullptr, 0, nullptr, 0), nullptr);
  EXPECT_EQ(nox_DirFullPath(nullptr), nullptr);
  EXPECT_EQ(nox_DirClassify(nullptr), -1);
  const std::string out = testing::internal::GetCapturedStderr();
  for (const char *text : {"nox_Dir_s(): INVALID PATHNAME!", "nox_DirNextEx(): NULL dir ptr!",
                           "nox_DirNextFullPathEx(): NULL dir ptr!", "nox_DirFullPath(): NULL dir pointer!",
                           "nox_DirClassify(): NULL dir pointer!"})
    EXPECT_NE(out.find(text), std::string::npos) << text << out;
  nox_DirClose(nullptr);
}

TEST_F(Dirs, ANameHoldingABackslashIsSkippedNotFollowed) {
  MakeDir("tree");
  MakeDir("tree/x");
  WriteAll(dir + "/tree/x/secret", "outside the walk");
  WriteAll(dir + "/tree/x\\secret", "odd name");
  WriteAll(dir + "/tree/plain", "p");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Names(dir + "/tree"), (std::vector<std::string>{"plain", "x"}));
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("x\\secret"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;  // level 5

  // Removing the tree removes what it can and never reaches the other file through the name.
  testing::internal::CaptureStderr();
  nox_DirRemove((dir + "/tree").c_str(), NOX_FILE_RECURSIVE | NOX_FILE_KEEP_TOP);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(dir + "/tree/plain"));
  EXPECT_FALSE(Exists(dir + "/tree/x/secret"));  // removed as part of x, by its own name
  EXPECT_EQ(ReadAll(dir + "/tree/x\\secret"), "odd name");
}

TEST_F(Dirs, CreateMakesMissingParentsOnlyWhenAsked) {
  MakeDir("t");
  WriteAll(dir + "/file", "f");
  struct Case {
    std::string path;
    uint32_t flags;
    int result;
    bool made;
  } cases[] = {
      {dir + "/t/a/b", 0, -1, false},
      {dir + "/t/a/b", NOX_FILE_RECURSIVE, 0, true},
      {dir + "/t/a/b", 0, 0, true},  // there already
      {dir + "/t", NOX_FILE_RECURSIVE, 0, true},
      {dir + "/file", NOX_FILE_RECURSIVE, -1, false},
      {dir + "/file/below", NOX_FILE_RECURSIVE, -1, false},
      {dir + "\\t\\w1\\w2\\", NOX_FILE_RECURSIVE, 0, true},
      {dir + "/t/single", 0, 0, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nox_DirCreateEx(c.path.c_str(), c.flags), c.result) << c.path;
    std::string linux = c.path;
    std::replace(linux.begin(), linux.end(), '\\', '/');
    struct stat status;
    EXPECT_EQ(stat(linux.c_str(), &status) == 0 && S_ISDIR(status.st_mode), c.made) << c.path;
  }
  EXPECT_EQ(ReadAll(dir + "/file"), "f");
}

// Two programs starting at once make the same folders (their temporary folder): each must find
// them made, whoever made which part.
TEST_F(Dirs, CreatingTheSameFoldersAtOnceSucceedsForEveryone) {
  constexpr int kThreads = 6, kRounds = 60;
  std::atomic<int> arrived{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // All threads start each round together.
        arrived.fetch_add(1);
        while (arrived.load() < kThreads * (round + 1)) std::this_thread::yield();
        const std::string deep = dir + "/r" + std::to_string(round) + "/a/b";
        if (nox_DirCreateEx(deep.c_str(), NOX_FILE_RECURSIVE) != 0) ++failures;
        const std::string flat = dir + "/f" + std::to_string(round);
        if (nox_DirCreateEx(flat.c_str(), 0) != 0) ++failures;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Dirs, RemoveNeverFollowsLinksAndKeepsReadOnlyFilesUnlessForced) {
  MakeTree("tree");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirRemove((dir + "/tree").c_str(), NOX_FILE_RECURSIVE), -1);
  testing::internal::GetCapturedStderr();
  // Everything but the read-only file went; the links went as links.
  EXPECT_EQ(Names(dir + "/tree"), std::vector<std::string>{"ro.txt"});
  ExpectOutsideIntact();

  EXPECT_EQ(nox_DirRemove((dir + "/tree").c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE), 0);
  EXPECT_FALSE(Exists(dir + "/tree"));
  ExpectOutsideIntact();

  // Emptying keeps the folder.
  MakeTree("tree2");
  EXPECT_EQ(nox_DirRemove((dir + "/tree2").c_str(), NOX_FILE_RECURSIVE | NOX_FILE_KEEP_TOP | NOX_FILE_FORCE_REMOVE), 0);
  EXPECT_EQ(Names(dir + "/tree2"), std::vector<std::string>{});
  ExpectOutsideIntact();

  // A link given as the folder to remove is refused; what it points to stays.
  Link(dir + "/outside", "linked");
  EXPECT_EQ(nox_DirRemove((dir + "/linked").c_str(), NOX_FILE_RECURSIVE | NOX_FILE_FORCE_REMOVE), -1);
  EXPECT_TRUE(IsLink(dir + "/linked"));
  ExpectOutsideIntact();

  // Without NOX_FILE_RECURSIVE only an empty folder goes.
  MakeDir("full");
  WriteAll(dir + "/full/x", "x");
  EXPECT_NE(nox_DirRemove((dir + "/full").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(dir + "/full/x"), "x");
  EXPECT_EQ(nox_DirRemove("", 0), -1);
}

TEST_F(Dirs, CopyCopiesLinksAsLinksAndRefusesItself) {
  MakeTree("src");
  EXPECT_EQ(nox_DirCopy((dir + "/dst").c_str(), (dir + "/src").c_str(), NOX_FILE_RECURSIVE), 0);
  EXPECT_EQ(Names(dir + "/dst"), (std::vector<std::string>{"a.txt", "loop1", "loop2", "out", "ro.txt", "sub"}));
  EXPECT_EQ(ReadAll(dir + "/dst/a.txt"), "alpha");
  EXPECT_EQ(ReadAll(dir + "/dst/ro.txt"), "read only");
  EXPECT_EQ(ReadAll(dir + "/dst/sub/b.txt"), "beta");
  EXPECT_TRUE(IsLink(dir + "/dst/out"));
  EXPECT_EQ(LinkTarget(dir + "/dst/out"), dir + "/outside");
  EXPECT_EQ(LinkTarget(dir + "/dst/loop1"), "loop2");
  ExpectOutsideIntact();

  // Without NOX_FILE_RECURSIVE the subfolders are left out.
  EXPECT_EQ(nox_DirCopy((dir + "/flat").c_str(), (dir + "/src").c_str(), 0), 0);
  EXPECT_EQ(Names(dir + "/flat"), (std::vector<std::string>{"a.txt", "loop1", "loop2", "out", "ro.txt"}));

  // Into itself or one of its subfolders: refused before anything is made.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirCopy((dir + "/src/sub/deeper").c_str(), (dir + "/src").c_str(), NOX_FILE_RECURSIVE | NOX_FILE_CREATE), -1);
  EXPECT_EQ(nox_DirCopy((dir + "/src").c_str(), (dir + "/src/").c_str(), NOX_FILE_RECURSIVE), -1);
  EXPECT_EQ(nox_DirCopy((dir + "/src/../src/x").c_str(), (dir + "/src").c_str(), NOX_FILE_RECURSIVE), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(Exists(dir + "/src/sub/deeper"));
  EXPECT_FALSE(Exists(dir + "/src/x"));
  EXPECT_EQ(Names(dir + "/src"), (std::vector<std::string>{"a.txt", "loop1", "loop2", "out", "ro.txt", "sub"}));

  // A missing parent is made only with NOX_FILE_CREATE.
  EXPECT_EQ(nox_DirCopy((dir + "/p/q").c_str(), (dir + "/src").c_str(), 0), -1);
  EXPECT_FALSE(Exists(dir + "/p"));
  EXPECT_EQ(nox_DirCopy((dir + "/p/q").c_str(), (dir + "/src").c_str(), NOX_FILE_CREATE), 0);
  EXPECT_EQ(ReadAll(dir + "/p/q/a.txt"), "alpha");
}

TEST_F(Dirs, CopyIntoAnExistingFolderReplacesOnlyWithOverwrite) {
  MakeDir("src");
  WriteAll(dir + "/src/same.txt", "new");
  WriteAll(dir + "/src/other.txt", "other");
  MakeDir("dst");
  WriteAll(dir + "/dst/same.txt", "old");
  WriteAll(dir + "/dst/mine.txt", "mine");

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirCopy((dir + "/dst").c_str(), (dir + "/src").c_str(), 0), -1);
  testing::internal::GetCapturedStderr();
  // The folder stays with what it held, and nothing of the failed copy.
  EXPECT_EQ(Names(dir + "/dst"), (std::vector<std::string>{"mine.txt", "same.txt"}));
  EXPECT_EQ(ReadAll(dir + "/dst/same.txt"), "old");

  EXPECT_EQ(nox_DirCopy((dir + "/dst").c_str(), (dir + "/src").c_str(), NOX_FILE_OVERWRITE), 0);
  EXPECT_EQ(Names(dir + "/dst"), (std::vector<std::string>{"mine.txt", "other.txt", "same.txt"}));
  EXPECT_EQ(ReadAll(dir + "/dst/same.txt"), "new");
}

TEST_F(Dirs, AFailedCopyLeavesNothing) {
  // Names that fit under the source but not under the deeper destination.
  MakeDir("s");
  MakeDir("s/inner");
  for (int i = 0; i < 5; ++i) WriteAll(dir + "/s/f" + std::to_string(i), "data");
  WriteAll(dir + "/s/inner/" + std::string(200, 'n'), "long");
  const std::string deep = dir + "/" + std::string(60, 'd');
  ASSERT_LT((dir + "/s/inner/" + std::string(200, 'n')).size(), 259u);
  ASSERT_GE((deep + "/inner/" + std::string(200, 'n')).size(), 260u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirCopy(deep.c_str(), (dir + "/s").c_str(), NOX_FILE_RECURSIVE), -1);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Pathname(s) too long!"), std::string::npos) << out;
  EXPECT_FALSE(Exists(deep));

  // Into a folder that was there: it keeps exactly what it held.
  MakeDir(std::string(60, 'd'));
  WriteAll(deep + "/before", "b");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirCopy(deep.c_str(), (dir + "/s").c_str(), NOX_FILE_RECURSIVE), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Names(deep), std::vector<std::string>{"before"});
  EXPECT_EQ(Names(dir + "/s").size(), 6u);  // the source is untouched
}

TEST_F(Dirs, MoveNeverLosesTheDestination) {
  MakeDir("a");
  WriteAll(dir + "/a/x", "from a");

  // Onto a folder with contents: refused even with NOX_FILE_OVERWRITE, both intact.
  MakeDir("full");
  WriteAll(dir + "/full/y", "in full");
  EXPECT_EQ(nox_DirMove((dir + "/full").c_str(), (dir + "/a").c_str(), NOX_FILE_OVERWRITE), -1);
  EXPECT_EQ(ReadAll(dir + "/full/y"), "in full");
  EXPECT_EQ(ReadAll(dir + "/a/x"), "from a");

  // Onto an existing empty folder: only with NOX_FILE_OVERWRITE.
  MakeDir("empty");
  EXPECT_EQ(nox_DirMove((dir + "/empty").c_str(), (dir + "/a").c_str(), 0), -1);
  EXPECT_EQ(ReadAll(dir + "/a/x"), "from a");
  EXPECT_EQ(nox_DirMove((dir + "/empty").c_str(), (dir + "/a").c_str(), NOX_FILE_OVERWRITE), 0);
  EXPECT_EQ(ReadAll(dir + "/empty/x"), "from a");
  EXPECT_FALSE(Exists(dir + "/a"));

  // A failed move puts the destination back where it was.
  MakeDir("target");
  WriteAll(dir + "/file", "a file");
  EXPECT_EQ(nox_DirMove((dir + "/file").c_str(), (dir + "/missing").c_str(), NOX_FILE_OVERWRITE), -1);
  EXPECT_EQ(ReadAll(dir + "/file"), "a file");
  EXPECT_EQ(nox_DirMove((dir + "/target").c_str(), (dir + "/missing").c_str(), NOX_FILE_OVERWRITE), -1);
  EXPECT_TRUE(Exists(dir + "/target"));
  std::vector<std::string> left = Names(dir);
  EXPECT_EQ(left, (std::vector<std::string>{"empty", "file", "full", "target"}));

  // To a new name, and a file over a file.
  EXPECT_EQ(nox_DirMove((dir + "/moved").c_str(), (dir + "/empty").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(dir + "/moved/x"), "from a");
  WriteAll(dir + "/other", "other file");
  EXPECT_EQ(nox_DirMove((dir + "/file").c_str(), (dir + "/other").c_str(), 0), -1);
  ASSERT_EQ(chmod((dir + "/file").c_str(), 0444), 0);
  EXPECT_EQ(nox_DirMove((dir + "/file").c_str(), (dir + "/other").c_str(), NOX_FILE_OVERWRITE | NOX_FILE_FORCE_REMOVE), -1);
  EXPECT_EQ(ReadAll(dir + "/file"), "a file");
  ASSERT_EQ(chmod((dir + "/file").c_str(), 0644), 0);
  EXPECT_EQ(nox_DirMove((dir + "/file").c_str(), (dir + "/other").c_str(), NOX_FILE_OVERWRITE), 0);
  EXPECT_EQ(ReadAll(dir + "/file"), "other file");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"file", "full", "moved", "target"}));
}

TEST_F(Dirs, DiskSpaceOfAFolder) {
  uint64_t total = 0, available = 0;
  ASSERT_EQ(nox_DirDiskSpaceGet(dir.c_str(), &total, &available), 0);
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  EXPECT_EQ(nox_DirDiskSpaceGet(dir.c_str(), nullptr, nullptr), 0);
  EXPECT_NE(nox_DirDiskSpaceGet((dir + "/missing/deeper").c_str(), &total, nullptr), 0);
}

}  // namespace
