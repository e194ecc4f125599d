// Files by name: classification, status, times, read-only state, removal, and the copies and
// moves that must never lose data: onto an existing file, onto the file itself or its own hard
// link, across two file systems, onto a read-only file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "nox_darozu.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Owns a fresh folder for one test: the constructor makes it and the destructor deletes it with
// all it holds. Keep it as a plain local, since a copy would delete the same folder a second time.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const fs::path &under = fs::temp_directory_path()) {
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a string that
    // can be changed, and the result points into that string.
    std::string pattern = (under / "noxfile-XXXXXX").string();
    const char *made = mkdtemp(pattern.data());
    // If the folder can't be made, path stays empty; the test across file systems relies on this
    // to skip itself.
    if (made != nullptr) path = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    // Gives back the owner's write bit that tests take away, because a folder without it would not
    // let its entries be deleted. The iterator does not enter linked folders, and a link whose
    // target is already gone only sets the ignored error code.
    for (auto &entry : fs::recursive_directory_iterator(path, ignored))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
  // The name may hold several parts, such as "tree/sub/b". The string is a temporary, so its
  // c_str() is good only within the call it is passed to.
  std::string File(const char *name) const { return (path / name).string(); }
};

// A file that can't be opened gives "<missing>" and an empty one gives "", so a lost file can't
// pass for an emptied one in a comparison.
std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The stream is a temporary that truncates the file, writes, and closes at the end of the
// statement, so the bytes are in place before the next line of a test runs.
void Write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Clears the owner's write bit alone: 0644 becomes 0444, while 0664 would become 0464.
void MakeReadOnly(const std::string &path) { fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove); }

TEST(FileByName, ClassifyStatAndSizes) {
  TempFolder folder;
  // 5000 bytes is more than one block of 4096 and less than two, so the block count expected below
  // is 2, rounded up; the empty file has 0.
  Write(folder.File("five"), std::string(5000, 'x'));
  Write(folder.File("empty"), "");
  fs::create_directory(folder.path / "dir");
  struct Case {
    const char *name;
    int classification;
    // A size of -1 marks the folder row and sends it to the other branch of the loop, where no
    // size is expected.
    int64_t size;
    int64_t blocks;
  } cases[] = {{"five", NOX_FILE_CLASS_REGULAR, 5000, 2}, {"empty", NOX_FILE_CLASS_REGULAR, 0, 0}, {"dir", NOX_FILE_CLASS_DIR, -1, -1}};
  for (const Case &c : cases) {
    const std::string path = folder.File(c.name);
    EXPECT_EQ(nox_FileClassify(path.c_str()), c.classification) << c.name;
    // The regular files are asked for with a trailing separator too. POSIX stat refuses such a
    // path with ENOTDIR, so classification has to deal with the separator itself.
    EXPECT_EQ(nox_FileClassify((path + "/").c_str()), c.classification) << c.name << " with a trailing separator";
    nox_Stat_t st;
    ASSERT_EQ(nox_FileStatByNameEx(path.c_str(), &st, 0), 0) << c.name;
    EXPECT_EQ(st.blksize, 4096);
    // The mask keeps only the file type, 0x4000 for a folder and 0x8000 for a regular file; the
    // permission bits depend on the umask and are left out.
    EXPECT_EQ(st.mode & 0xF000, c.classification == NOX_FILE_CLASS_DIR ? 0x4000 : 0x8000) << c.name;
    if (c.size >= 0) {
      EXPECT_EQ(st.size, c.size) << c.name;
      EXPECT_EQ(st.blocks, c.blocks) << c.name;
      EXPECT_EQ(st.nlink, 1) << c.name;
      EXPECT_EQ(nox_FileSizeByNameEx(path.c_str(), 0), c.size) << c.name;
    } else {
      EXPECT_EQ(st.nlink, 0) << "folders have no link count";
      EXPECT_EQ(nox_FileSizeByNameEx(path.c_str(), 0), -1) << "a folder has no size";
    }
    // With this flag the count is 0 even for a file that has just reported 1, so 0 means that it
    // was not looked up.
    ASSERT_EQ(nox_FileStatByNameEx(path.c_str(), &st, NOX_FILE_NO_LINK_COUNT), 0);
    EXPECT_EQ(st.nlink, 0);
  }
  EXPECT_EQ(nox_FileClassify(folder.File("none").c_str()), NOX_FILE_CLASS_NONE);
  EXPECT_EQ(nox_FileSizeByNameEx(folder.File("none").c_str(), 0), -1);
  nox_Stat_t st;
  EXPECT_EQ(nox_FileStatByNameEx(folder.File("none").c_str(), &st, 0), -1);
  // The existing name comes first here and the new one second, the reverse of nox_FileMove and
  // nox_FileCopy, which take the destination first.
  EXPECT_EQ(nox_FileHardLink(folder.File("five").c_str(), folder.File("five2").c_str()), 0);
  EXPECT_EQ(nox_FileLinkCount(folder.File("five").c_str(), 0), 2);
  // Asked through the second name, the count is the same, as both names stand for one file.
  ASSERT_EQ(nox_FileStatByNameEx(folder.File("five2").c_str(), &st, 0), 0);
  EXPECT_EQ(st.nlink, 2);
  EXPECT_EQ(nox_FileHardLink(folder.File("five").c_str(), folder.File("five2").c_str()), -1) << "the name is taken";
  // The open file answers for its name.
  nox_File_t *file = nox_FileOpen(folder.File("five").c_str(), NOX_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(nox_FileGetClassification(file), NOX_FILE_CLASS_REGULAR);
  ASSERT_EQ(nox_FileStatEx(file, &st, 0), 0);
  EXPECT_EQ(st.size, 5000);
  nox_FileCloseEx(file, 0);
}

TEST(FileByName, TimesAndReadOnlyState) {
  TempFolder folder;
  const std::string path = folder.File("t");
  Write(path, "x");
  EXPECT_EQ(nox_FileSetModTimeEx(path.c_str(), 1000000000, 0), 0);
  // The time is handed over as a 32-bit signed number, whose largest value is 2147483647.
  int32_t time = 0;
  EXPECT_EQ(nox_FileModTimeEx(path.c_str(), &time, 0), 0);
  EXPECT_EQ(time, 1000000000);
  EXPECT_EQ(nox_FileModTimeEx(folder.File("none").c_str(), &time, 0), -1);

  EXPECT_EQ(nox_FileIsReadOnlyEx(path.c_str(), 0), 0);
  EXPECT_EQ(nox_FileSetReadOnly(path.c_str(), 1, 0), 0);
  EXPECT_EQ(nox_FileIsReadOnlyEx(path.c_str(), 0), 1);
  // POSIX lets an owner set an explicit time without write permission on the file, so this refusal
  // is a rule of the library and not of the system.
  EXPECT_EQ(nox_FileSetModTimeEx(path.c_str(), 5, 0), -1) << "a read-only file keeps its time";
  EXPECT_EQ(nox_FileSetReadOnly(path.c_str(), 0, 0), 0);
  EXPECT_EQ(nox_FileIsReadOnlyEx(path.c_str(), 0), 0);
  EXPECT_EQ(nox_FileSetReadOnly(folder.File("none").c_str(), 1, 0), -1);

  // A tree: files below, a folder inside, and a link to a folder outside that must stay as it is.
  TempFolder outside;
  // This file is reachable from the tree only through the link made below, so a change to it would
  // show that the link had been followed.
  Write(outside.File("o"), "o");
  fs::create_directories(folder.path / "tree" / "sub");
  Write(folder.File("tree/a"), "a");
  Write(folder.File("tree/sub/b"), "b");
  fs::create_directory_symlink(outside.path, folder.path / "tree" / "out");
  const std::string tree = folder.File("tree");
  // In this call the flag limits the change to files directly in the folder: tree/a changes and
  // tree/sub/b does not. For a status call the same flag leaves out the link count.
  EXPECT_EQ(nox_FileSetReadOnly(tree.c_str(), 1, NOX_FILE_NO_LINK_COUNT), 0) << "the files of the folder only";
  EXPECT_EQ(nox_FileIsReadOnlyEx(folder.File("tree/a").c_str(), 0), 1);
  EXPECT_EQ(nox_FileIsReadOnlyEx(folder.File("tree/sub/b").c_str(), 0), 0);
  EXPECT_EQ(nox_FileIsReadOnlyEx(tree.c_str(), 0), 0) << "the folder itself is left";
  EXPECT_EQ(nox_FileSetReadOnly(tree.c_str(), 1, NOX_FILE_RECURSIVE), 0);
  EXPECT_EQ(nox_FileIsReadOnlyEx(folder.File("tree/sub/b").c_str(), 0), 1);
  EXPECT_EQ(nox_FileIsReadOnlyEx(outside.File("o").c_str(), 0), 0) << "a link is never followed";
  // A plain chmod on the link would change the folder behind it, so that folder is checked as well
  // as the file in it.
  EXPECT_EQ(nox_FileIsReadOnlyEx(outside.path.c_str(), 0), 0);
  EXPECT_EQ(nox_FileSetReadOnly(tree.c_str(), 0, NOX_FILE_RECURSIVE), 0);
  EXPECT_EQ(nox_FileIsReadOnlyEx(folder.File("tree/sub/b").c_str(), 0), 0);
}

TEST(FileByName, Removal) {
  TempFolder folder;
  const std::string path = folder.File("r");
  Write(path, "x");
  fs::create_directory(folder.path / "d");
  EXPECT_EQ(nox_FileRemove(folder.File("d").c_str(), 0), -1) << "a folder";
  EXPECT_EQ(nox_FileRemove(folder.File("none").c_str(), 0), -1);
  MakeReadOnly(path);
  // Unlinking needs write permission on the folder, not on the file, so the system would allow
  // this. The library has to look at the file's own state to refuse.
  EXPECT_EQ(nox_FileRemove(path.c_str(), 0), -1) << "a read-only file";
  EXPECT_EQ(Contents(path), "x");
  EXPECT_EQ(nox_FileRemove(path.c_str(), NOX_FILE_FORCE_REMOVE), 0);
  EXPECT_FALSE(fs::exists(path));
  // A secure removal without an extension is a plain one, said once.
  Write(path, "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_FileRemove(path.c_str(), NOX_FILE_SECURE), 0);
  EXPECT_FALSE(fs::exists(path));
  Write(path, "x");
  EXPECT_EQ(nox_FileRemove(path.c_str(), NOX_FILE_SECURE), 0);
  const std::string out = testing::internal::GetCapturedStderr();
  // The first and last positions agree when the text occurs at most once; a second report would
  // set them apart. One capture spans both removals for this reason.
  EXPECT_EQ(out.find("removed plainly"), out.rfind("removed plainly")) << out;
  // Closing with OVERWRITE removes the file.
  nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_WRITE | NOX_FILE_CREATE);
  ASSERT_NE(file, nullptr);
  // On closing, this flag asks for removal, while on opening it asks for the old contents to be
  // dropped.
  EXPECT_EQ(nox_FileCloseEx(file, NOX_FILE_OVERWRITE), 0);
  EXPECT_FALSE(fs::exists(path));
  // A read-only file is truncated only with FORCE_REMOVE.
  Write(path, "old");
  MakeReadOnly(path);
  EXPECT_EQ(nox_FileOpen(path.c_str(), NOX_FILE_OVERWRITE), nullptr);
  testing::internal::CaptureStderr();
  file = nox_FileOpen(path.c_str(), NOX_FILE_OVERWRITE | NOX_FILE_FORCE_REMOVE);
  // The capture ends before the assertion, because a failed ASSERT_NE leaves the test at once and
  // a capture left open would break the next one. The text itself is dropped.
  testing::internal::GetCapturedStderr();
  ASSERT_NE(file, nullptr);
  nox_FileCloseEx(file, 0);
  EXPECT_EQ(Contents(path), "");
}

// One row for each operation, so that both go through the same steps; sourceStays holds the one
// result in which they differ.
struct MoveOrCopy {
  const char *name;
  int (*run)(const char *destination, const char *source, uint32_t flags);
  bool sourceStays;
};
const MoveOrCopy kMoveAndCopy[] = {{"move", nox_FileMove, false}, {"copy", nox_FileCopy, true}};

TEST(FileByName, MoveAndCopyOntoAnExistingFile) {
  TempFolder folder;
  const std::string src = folder.File("src"), dest = folder.File("dest");
  for (const MoveOrCopy &op : kMoveAndCopy) {
    Write(src, "new");
    Write(dest, "old");
    // The destination exists, so without OVERWRITE the call must fail and leave both files as they
    // were.
    EXPECT_EQ(op.run(dest.c_str(), src.c_str(), 0), -1) << op.name << " without OVERWRITE";
    EXPECT_EQ(Contents(dest), "old") << op.name;
    EXPECT_EQ(Contents(src), "new") << op.name;
    EXPECT_EQ(op.run(dest.c_str(), src.c_str(), NOX_FILE_OVERWRITE), 0) << op.name;
    EXPECT_EQ(Contents(dest), "new") << op.name;
    EXPECT_EQ(fs::exists(src), op.sourceStays) << op.name;
    // A read-only destination is replaced only with FORCE_REMOVE, and is intact otherwise.
    Write(src, "newer");
    MakeReadOnly(dest);
    // A bare rename would replace this file, as it asks for write permission on the folder only.
    // The destination's read-only state therefore has to be checked before anything is replaced.
    EXPECT_EQ(op.run(dest.c_str(), src.c_str(), NOX_FILE_OVERWRITE), -1) << op.name << " onto a read-only file";
    EXPECT_EQ(Contents(dest), "new") << op.name;
    EXPECT_EQ(Contents(src), "newer") << op.name;
    EXPECT_EQ(op.run(dest.c_str(), src.c_str(), NOX_FILE_OVERWRITE | NOX_FILE_FORCE_REMOVE), 0) << op.name;
    EXPECT_EQ(Contents(dest), "newer") << op.name;
    fs::permissions(dest, fs::perms::owner_write, fs::perm_options::add);
    // Into a missing file; folders are refused either way.
    fs::remove(dest);
    // The move has taken the source away and the copy has left it, so writing it again brings both
    // rounds to the same state.
    Write(src, "n");
    EXPECT_EQ(op.run(dest.c_str(), src.c_str(), 0), 0) << op.name;
    EXPECT_EQ(Contents(dest), "n") << op.name;
    fs::create_directory(folder.path / "d");
    EXPECT_EQ(op.run(folder.File("d").c_str(), dest.c_str(), NOX_FILE_OVERWRITE), -1) << op.name << " onto a folder";
    EXPECT_EQ(op.run(folder.File("e").c_str(), folder.File("d").c_str(), 0), -1) << op.name << " of a folder";
    EXPECT_EQ(op.run(folder.File("e").c_str(), folder.File("none").c_str(), 0), -1) << op.name << " of nothing";
    // fs::remove deletes a folder only when it is empty, which holds because the calls above were
    // refused. For a name that is already gone, such as src after a move, it just returns false.
    fs::remove(folder.path / "d");
    fs::remove(dest);
    fs::remove(src);
  }
}

TEST(FileByName, MoveAndCopyOntoItselfLoseNothing) {
  TempFolder folder;
  const std::string file = folder.File("f"), link = folder.File("hard");
  for (const MoveOrCopy &op : kMoveAndCopy) {
    Write(file, "precious");
    // The link must be gone before each round, since making it fails on a taken name; the removal
    // at the end of the loop sees to that.
    ASSERT_EQ(nox_FileHardLink(file.c_str(), link.c_str()), 0);
    for (uint32_t flags : {0u, NOX_FILE_OVERWRITE, NOX_FILE_OVERWRITE | NOX_FILE_FORCE_REMOVE}) {
      EXPECT_EQ(op.run(file.c_str(), file.c_str(), flags), -1) << op.name << " onto itself, flags " << flags;
      // The two names differ but the file is the same, so comparing paths is not enough. POSIX
      // rename does nothing and reports success for two links to one file, so the -1 needs a check
      // of its own.
      EXPECT_EQ(op.run(link.c_str(), file.c_str(), flags), -1) << op.name << " onto its hard link, flags " << flags;
      // The "." stays in the joined path, which gives a different string for the same file.
      EXPECT_EQ(op.run(file.c_str(), (folder.path / "." / "f").c_str(), flags), -1) << op.name << " by another spelling";
      EXPECT_EQ(Contents(file), "precious") << op.name;
      EXPECT_EQ(Contents(link), "precious") << op.name;
    }
    fs::remove(link);
  }
}

TEST(FileByName, MoveAcrossFileSystemsOntoAnExistingFile) {
  TempFolder memory("/dev/shm");
  TempFolder disk;
  struct stat a {}, b {};
  // The order matters: both stat calls must have filled a and b before their devices are compared.
  // On equal devices a rename would do, and the path under test, where rename fails with EXDEV,
  // would not be reached.
  if (memory.path.empty() || stat(memory.path.c_str(), &a) != 0 || stat(disk.path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  const std::string src = memory.File("src"), dest = disk.File("dest");
  Write(src, "moved");
  Write(dest, "old");
  EXPECT_EQ(nox_FileMove(dest.c_str(), src.c_str(), 0), -1);
  EXPECT_EQ(Contents(dest), "old");
  EXPECT_EQ(nox_FileMove(dest.c_str(), src.c_str(), NOX_FILE_OVERWRITE), 0);
  EXPECT_EQ(Contents(dest), "moved");
  EXPECT_FALSE(fs::exists(src));
  size_t names = 0;
  // Counts the entries left in the destination's folder; dest alone gives 1, and a leftover
  // temporary file would make it 2.
  for (auto &entry : fs::directory_iterator(disk.path)) names += entry.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(names, 1u) << "no temporary name is left beside the destination";
  // Back onto the other file system into a missing name.
  EXPECT_EQ(nox_FileMove(src.c_str(), dest.c_str(), 0), 0);
  EXPECT_EQ(Contents(src), "moved");
  EXPECT_FALSE(fs::exists(dest));
}

TEST(FileByName, SoftCopyReadsThroughTheFileLayer) {
  TempFolder folder;
  const std::string src = folder.File("src"), dest = folder.File("dest");
  std::string bytes(10000, '\0');
  // The values wrap at 256 and, 7 being odd, run through every byte value, zero and line ends
  // included, so a copy that treats the data as text would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(src, bytes);
  char buffer[4096];
  // The 10000 bytes don't fit the buffer evenly: two full parts of 4096 and a last one of 1808.
  EXPECT_EQ(nox_File_t::SoftCopy(dest.c_str(), src.c_str(), buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(Contents(dest), bytes);
  EXPECT_EQ(nox_FileIsReadOnlyEx(dest.c_str(), 0), 0);
  // The copy takes the source's owner read and write bits.
  MakeReadOnly(src);
  // The old copy is deleted by hand, because SoftCopy refuses the OVERWRITE flag, as shown below.
  fs::remove(dest);
  // Only 3 bytes of the buffer are offered, so the copy takes 3333 full parts and a last one of a
  // single byte.
  EXPECT_EQ(nox_File_t::SoftCopy(dest.c_str(), src.c_str(), buffer, 3, 0), 0) << "a small buffer";
  EXPECT_EQ(Contents(dest), bytes);
  EXPECT_EQ(nox_FileIsReadOnlyEx(dest.c_str(), 0), 1);
  // A missing source gives -2, apart from the -1 for bad parameters.
  EXPECT_EQ(nox_File_t::SoftCopy(folder.File("d2").c_str(), folder.File("none").c_str(), buffer, sizeof buffer, 0), -2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_File_t::SoftCopy(folder.File("d2").c_str(), src.c_str(), nullptr, sizeof buffer, 0), -1);
  EXPECT_EQ(nox_File_t::SoftCopy(folder.File("d2").c_str(), src.c_str(), buffer, sizeof buffer, NOX_FILE_OVERWRITE), -1);
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "SoftCopy(): invalid parameter(s)!"));
  // Bad parameters are refused before the destination is created, so no empty file stays behind.
  EXPECT_FALSE(fs::exists(folder.File("d2")));
}

TEST(FileByName, VirtualPathsReachTheRoot) {
  TempFolder folder;
  // The root is shared by the whole process, so it is copied here and put back at the end for the
  // tests that follow.
  const std::string saved = nox_FileSystemRoot();
  ASSERT_EQ(nox_FileSetSystemRoot(folder.path.c_str()), 0);
  fs::create_directory(folder.path / "persist");
  // The prefix stands for the system root, so the file lands in persist/v.txt below the test's
  // folder, as the check by its real path confirms.
  nox_File_t *file = nox_FileOpen("/JS_Root/persist/v.txt", NOX_FILE_WRITE | NOX_FILE_CREATE | NOX_FILE_OVERWRITE);
  ASSERT_NE(file, nullptr);
  nox_FileFprintf(file, "%d", 12);
  nox_FileCloseEx(file, 0);
  EXPECT_EQ(Contents(folder.File("persist/v.txt")), "12");
  // Both prefixes lead to the same root: a file written under one is read, moved and removed under
  // the other.
  EXPECT_EQ(nox_FileCopy("/scsi0/persist/w.txt", "/JS_Root/persist/v.txt", 0), 0);
  EXPECT_EQ(nox_FileMove("/scsi0/persist/x.txt", "/scsi0/persist/w.txt", 0), 0);
  // The prefix is accepted in lower case too.
  EXPECT_EQ(nox_FileClassify("/js_root/persist/x.txt"), NOX_FILE_CLASS_REGULAR);
  EXPECT_EQ(nox_FileRemove("/JS_Root/persist/x.txt", 0), 0);
  EXPECT_EQ(nox_FileClassify("/JS_Root/persist/x.txt"), NOX_FILE_CLASS_NONE);
  nox_FileSetSystemRoot(saved.c_str());
}

TEST(FileByName, OpenFlagWarnings) {
  TempFolder folder;
  const std::string path = folder.File("w");
  testing::internal::CaptureStderr();
  nox_File_t *file = nox_FileOpen(path.c_str(), NOX_FILE_WRITE | NOX_FILE_CREATE | NOX_FILE_TRUNCATE);
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(file, nullptr) << "TRUNCATE is ignored";
  EXPECT_TRUE(Has(out, "IGNORING UNDOCUMENTED/UNIMPLEMENTED/STUPID NOX_FILE_TRUNCATE FLAG!")) << out;
  nox_FileCloseEx(file, 0);
  testing::internal::CaptureStderr();
  // FORCE_REMOVE alone draws a warning but does not stop the copy, which succeeds because nothing
  // has the destination's name yet.
  EXPECT_EQ(nox_FileCopy(folder.File("c").c_str(), path.c_str(), NOX_FILE_FORCE_REMOVE), 0);
  EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "flags require NOX_FILE_OVERWRITE flag!"));
}

}  // namespace
