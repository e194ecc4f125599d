// The hooks of a file-system extension, through a fake extension that records where the library
// consults it and with which bypass flags: the hook record (secure files and the paths its
// predicate names), the hook object (paths it claims, a wrapper it builds in front of a plain
// file, the overrides of the reading operations), and the flags that bypass each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"

namespace {

namespace fs = std::filesystem;

// Shared by the hooks and the tests. It outlives a single test, so SetUp empties it, and a test
// clears it again before asserting that something was not called.
std::vector<std::string> g_calls;

// The suffixes come in a fixed order, object before record: a hook consulted with both bypass
// flags logs "open+noobject+norecord".
void Record(const char *what, uint32_t flags = 0) {
  std::string entry = what;
  if (flags & NOX_FILE_NO_HOOK_OBJECT) entry += "+noobject";
  if (flags & NOX_FILE_NO_HOOK_RECORD) entry += "+norecord";
  g_calls.push_back(entry);
}

// Compares the whole entry, suffixes included. "remove" does not match a logged "remove+noobject",
// so an expectation also pins the bypass flags that reached the hook.
bool Called(const char *entry) {
  for (const std::string &call : g_calls)
    if (call == entry) return true;
  return false;
}

/* ---- The hook record: paths holding "/rec/" -------------------------------------------------- */

int IsHooked(const char *path) { return std::strstr(path, "/rec/") != nullptr; }
// Does the real open itself. Without the record bypass, nox_FileOpen would ask the predicate about
// the same path and come straight back here.
nox_File_t *OpenHook(const char *path, uint32_t flags) {
  Record("open", flags);
  return nox_FileOpen(path, flags | NOX_FILE_NO_HOOK_OBJECT | NOX_FILE_NO_HOOK_RECORD);
}
// Reports the full size but drops the bytes, so a hooked write leaves the file's contents as they
// were.
int WriteHook(nox_File_t *, const void *, unsigned size) {
  Record("write");
  return static_cast<int>(size);
}
int PutcHook(nox_File_t *, int c) {
  Record("putc");
  return c;
}
int PutsHook(nox_File_t *, const char *) {
  Record("puts");
  return 1;
}
// Returns 3 whatever the format. Printing "%d" with 1 would yield one character, so a result of 3
// shows that the hook answered.
int VfprintfHook(nox_File_t *, const char *, va_list) {
  Record("vfprintf");
  return 3;
}
// Claims success without touching either path, so the source still being there tells a hooked move
// from a real one.
int MoveHook(const char *, const char *) {
  Record("move");
  return 0;
}
// Unlike the move hook, this one really removes the file. It adds the record bypass to keep from
// being called again, and passes on the flags it was given.
int RemoveHook(const char *path, uint32_t flags) {
  Record("remove", flags);
  return nox_FileRemove(path, flags | NOX_FILE_NO_HOOK_RECORD);
}
int ResizeHook(nox_File_t *, int64_t) {
  Record("resize");
  return 0;
}

// Returns the installer's result: the number of bytes taken over, or 0 when the version does not
// match.
int InstallRecord(const nox_FileIOHooks_t &record) {
  return nox_DarozuParamInstall(_nox_PARAM_FILE_PROC_TABLE, &record, sizeof record);
}

/* ---- The hook object: paths holding "/own/" (code 1) or "/deny/" (code 2) ------------------ */

int GetcOverride(nox_File_t *) { return 'Z'; }
// Accepts offset 99 alone, which lies past the end of the five-byte test file, and does not move
// the underlying file's position.
int SeekOverride(nox_File_t *, int64_t offset, int) {
  Record("seek");
  return offset == 99 ? 0 : -1;
}

// The library calls Claim to route a path. Some methods also decline by themselves, returning
// false so that the library does the work; the others answer for whatever path they are handed.
// The answers are chosen to differ from what the real file would give.
class FakeExtension : public nox_FileSysHook {
 public:
  // Sets overrides for getc and seek only. Block reads have none here, so they pass through the
  // wrapper to the plain file.
  FakeExtension() {
    getcOverride = GetcOverride;
    seekOverride = SeekOverride;
  }
  int Claim(const char *path) override {
    if (std::strstr(path, "/own/") != nullptr) return 1;
    if (std::strstr(path, "/deny/") != nullptr) return 2;
    return 0;
  }
  // Opens a file it owns behind a wrapper of its own, built in the file's one block.
  bool Open(nox_File_t **result, const char *path, uint32_t flags) override {
    // Logged before the claim is checked, so a declined open leaves an entry too. A missing entry
    // therefore means that the object was not asked at all.
    Record("object-open", flags);
    // False hands the open back to the library. True means the object has answered, even when the
    // result is null and the open failed.
    if (Claim(path) == 0) return false;
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) {
      *result = nullptr;
      return true;
    }
    void *block = nullptr;
    // The size of the wrapper is passed so that the block has room for it besides the file access.
    // The call hands the block back through its first argument, and the descriptor goes to the
    // access.
    _nox::FileAccess *access = _nox::FileAccess::MemConstruct(block, sizeof(_nox::FileWrapper), path, fd,
                                                                flags & ~NOX_FILE_UNBUFFERED);
    if (access == nullptr) {
      *result = nullptr;
      return true;
    }
    // Placement new allocates nothing: the wrapper lives in the room reserved above and shares one
    // lifetime with the access it forwards to. Neither may be deleted on its own.
    _nox::FileWrapper *wrapper = new (block) _nox::FileWrapper(0, access, flags);
    wrapper->hooked = 1;
    *result = wrapper;
    return true;
  }
  // Checks no claim and copies nothing, so the test can see it take over a copy between two plain
  // paths.
  int Copy(const char *, const char *, uint32_t flags) override {
    Record("object-copy", flags);
    return 0;
  }
  // For a claimed path it reports success and leaves the file on disk, which shows that the
  // library did not go on to remove it.
  bool Remove(int *result, const char *path, uint32_t flags) override {
    Record("object-remove", flags);
    if (Claim(path) == 0) return false;
    *result = 0;
    return true;
  }
  // Declines whatever the path and leaves the result unset, so the status the caller sees is the
  // library's own.
  bool Stat(int *, const char *, void *, uint32_t flags) override {
    Record("object-stat", flags);
    return false;
  }
  bool LinkCount(int *result, const char *path, uint32_t) override {
    if (Claim(path) == 0) return false;
    *result = 7;
    return true;
  }
  nox_Dir_s *DirOpen(const char *, const char *, uint32_t) override { return nullptr; }
  // Does not look at the path. Code 2 and unclaimed paths get other classes only because the
  // library does not bring them here.
  int Classify(const char *, uint32_t) override { return NOX_FILE_CLASS_SPECIAL; }
  int Move(const char *, const char *, uint32_t flags) override {
    Record("object-move", flags);
    return 0;
  }
  int ModTime(const char *, int32_t *time) override {
    *time = 42;
    return 0;
  }
  int SetModTime(const char *, int32_t, uint32_t) override { return 0; }
  int SetReadOnly(const char *, int, uint32_t) override { return 0; }
  int IsReadOnly(const char *, uint32_t) override { return 1; }
};

// A fresh directory for one test. The subdirectory names matter: they put "/rec/", "/own/" and
// "/deny/" into the paths, which is what IsHooked and Claim search for, while "plain" matches
// neither.
struct TempTree {
  fs::path path;
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "noxhook-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's writable buffer.
    path = mkdtemp(pattern.data());
    for (const char *sub : {"rec", "own", "deny", "plain"}) fs::create_directory(path / sub);
  }
  ~TempTree() {
    std::error_code ignored;
    // The overload with an error code reports failure there instead of throwing, which a
    // destructor must not do.
    fs::remove_all(path, ignored);
  }
  std::string File(const char *name) const { return (path / name).string(); }
};

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next line opens it.
void Write(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Installs the hooks for one test and takes them out again.
class FileHooks : public testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // Installs a null pointer in place of the hook object, which was a local of the test body and is
  // already destroyed here. The hook record is not reset, so the record test has to quiet it
  // itself.
  void TearDown() override {
    nox_FileSysHook *none = nullptr;
    nox_DarozuParamInstall(_nox_PARAM_FILE_PROCS, &none, sizeof none);
  }
  TempTree tree;
};

TEST_F(FileHooks, RecordTakesSecureFilesAndThePathsItNames) {
  // Zeroed first, so an entry that is not set below stays NULL and is skipped by the merge.
  nox_FileIOHooks_t record{};
  record.isHooked = IsHooked;
  record.openHook = OpenHook;
  record.writeHook = WriteHook;
  record.putcHook = PutcHook;
  record.putsHook = PutsHook;
  record.vfprintfHook = VfprintfHook;
  record.moveHook = MoveHook;
  record.removeHook = RemoveHook;
  record.resizeHook = ResizeHook;
  record.version = NOX_DAROZU_INTERFACE_VERSION;
  ASSERT_GT(InstallRecord(record), 0);
  const std::string hooked = tree.File("rec/f"), plain = tree.File("plain/f");
  Write(hooked, "x");
  Write(plain, "x");

  nox_File_t *file = nox_FileOpen(hooked.c_str(), NOX_FILE_READ | NOX_FILE_WRITE);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(Called("open")) << "a path the predicate names";
  EXPECT_EQ(nox_FileWriteEx(file, "ab", 2, 0), 2u);
  EXPECT_EQ(nox_FilePutcEx(file, 'c', 0), 'c');
  EXPECT_EQ(nox_FilePutsEx(file, "d", 0), 1);
  EXPECT_EQ(nox_FileFprintf(file, "%d", 1), 3);
  EXPECT_EQ(nox_FileResizeEx(file, 0, 0), 0);
  for (const char *entry : {"write", "putc", "puts", "vfprintf", "resize"}) EXPECT_TRUE(Called(entry)) << entry;
  // The earlier write is still in the log. The return value is 2 with or without the hook, so only
  // an emptied log can show the bypass.
  g_calls.clear();
  EXPECT_EQ(nox_FileWriteEx(file, "ab", 2, NOX_FILE_NO_HOOK_RECORD), 2u);
  EXPECT_FALSE(Called("write")) << "the bypass flag";
  nox_FileCloseEx(file, 0);

  g_calls.clear();
  file = nox_FileOpen(plain.c_str(), NOX_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Called("open")) << "a path the predicate does not name";
  nox_FileCloseEx(file, 0);
  file = nox_FileOpen(plain.c_str(), NOX_FILE_READ | NOX_FILE_SECURE | NOX_FILE_OVERWRITE);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(Called("open")) << "a secure file always goes to the record";
  nox_FileCloseEx(file, 0);
  g_calls.clear();
  file = nox_FileOpen(hooked.c_str(), NOX_FILE_READ | NOX_FILE_NO_HOOK_RECORD);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Called("open"));
  nox_FileCloseEx(file, 0);

  // The destination comes first, so the existing file is the source.
  EXPECT_EQ(nox_FileMove(tree.File("rec/g").c_str(), hooked.c_str(), 0), 0);
  EXPECT_TRUE(Called("move"));
  EXPECT_TRUE(fs::exists(hooked)) << "the hook did the move (here: nothing)";
  EXPECT_EQ(nox_FileRemove(hooked.c_str(), 0), 0);
  EXPECT_TRUE(Called("remove+noobject")) << "a removal hook gets the object bypass added";
  EXPECT_FALSE(fs::exists(hooked));

  // A record of another version installs nothing; a partial one merges.
  nox_FileIOHooks_t wrong = record;
  wrong.version = 1;
  EXPECT_EQ(InstallRecord(wrong), 0);
  nox_FileIOHooks_t partial{};
  partial.version = NOX_DAROZU_INTERFACE_VERSION;
  partial.putcHook = PutcHook;
  // Only one entry is set, so the result is the size of one pointer: 8 bytes on a 64-bit platform.
  EXPECT_EQ(InstallRecord(partial), static_cast<int>(sizeof(void *)));
  nox_FileIOHooks_t now{};
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_FILE_PROC_TABLE, &now, sizeof now), static_cast<int>(sizeof now));
  EXPECT_EQ(now.openHook, OpenHook) << "NULL entries leave the installed ones";
  // The test's hooks stay installed; a predicate that names no test path keeps them quiet.
  nox_FileIOHooks_t quiet{};
  // NULL entries would not uninstall anything, so the hooks that act on paths are replaced by ones
  // that forward. The open hook has to work even with a predicate that answers 0, because secure
  // files reach it regardless.
  quiet.version = NOX_DAROZU_INTERFACE_VERSION;
  quiet.isHooked = [](const char *) { return 0; };
  quiet.openHook = [](const char *path, uint32_t flags) {
    return nox_FileOpen(path, flags | NOX_FILE_NO_HOOK_OBJECT | NOX_FILE_NO_HOOK_RECORD);
  };
  quiet.removeHook = [](const char *path, uint32_t flags) { return nox_FileRemove(path, flags | NOX_FILE_NO_HOOK_RECORD); };
  quiet.moveHook = [](const char *destination, const char *source) {
    return nox_FileMove(destination, source, NOX_FILE_NO_HOOK_RECORD);
  };
  InstallRecord(quiet);
}

TEST_F(FileHooks, ObjectServesThePathsItClaims) {
  FakeExtension extension;
  nox_FileSysHook *hook = &extension;
  ASSERT_EQ(nox_DarozuParamInstall(_nox_PARAM_FILE_PROCS, &hook, sizeof hook), static_cast<int>(sizeof hook));
  // A size too small for a pointer is refused with the negated size needed, for example -8 where
  // pointers take 8 bytes.
  EXPECT_EQ(nox_DarozuParamInstall(_nox_PARAM_FILE_PROCS, &hook, 2), -static_cast<int>(sizeof hook));
  const std::string owned = tree.File("own/f"), denied = tree.File("deny/f"), plain = tree.File("plain/f");
  for (const std::string &path : {owned, denied, plain}) Write(path, "hello");

  // Code 1: the object answers; another code: the operation fails.
  EXPECT_EQ(nox_FileClassify(owned.c_str()), NOX_FILE_CLASS_SPECIAL);
  // The fake's Classify would have said special and its IsReadOnly 1, so the results for the
  // denied path show that code 2 fails before the object's method is used.
  EXPECT_EQ(nox_FileClassify(denied.c_str()), NOX_FILE_CLASS_NONE);
  EXPECT_EQ(nox_FileClassify(plain.c_str()), NOX_FILE_CLASS_REGULAR);
  EXPECT_EQ(nox_FileClassifyEx(owned.c_str(), NOX_FILE_NO_HOOK_OBJECT), NOX_FILE_CLASS_REGULAR);
  EXPECT_EQ(nox_FileIsReadOnlyEx(owned.c_str(), 0), 1);
  EXPECT_EQ(nox_FileIsReadOnlyEx(denied.c_str(), 0), 0);
  int32_t time = 0;
  EXPECT_EQ(nox_FileModTimeEx(owned.c_str(), &time, 0), 0);
  EXPECT_EQ(time, 42);
  EXPECT_EQ(nox_FileModTimeEx(denied.c_str(), &time, 0), -1);
  EXPECT_EQ(nox_FileLinkCount(owned.c_str(), 0), 7);
  EXPECT_EQ(nox_FileLinkCount(plain.c_str(), 0), 1) << "the object declined";

  g_calls.clear();
  EXPECT_EQ(nox_FileCopy(tree.File("own/g").c_str(), owned.c_str(), 0), -1) << "a special file is no copy source";
  EXPECT_EQ(nox_FileCopy(tree.File("plain/g").c_str(), plain.c_str(), NOX_FILE_HOOKED), 0);
  EXPECT_TRUE(Called("object-copy")) << "HOOKED gives the copy to the object unasked";
  EXPECT_FALSE(fs::exists(tree.File("plain/g")));
  EXPECT_EQ(nox_FileMove(tree.File("plain/h").c_str(), plain.c_str(), NOX_FILE_HOOKED), 0);
  EXPECT_TRUE(Called("object-move"));
  nox_Stat_t st;
  EXPECT_EQ(nox_FileStatByNameEx(plain.c_str(), &st, 0), 0);
  EXPECT_TRUE(Called("object-stat")) << "the object may decline a status";
  EXPECT_EQ(st.size, 5);

  // A file it opens behind its wrapper: reading overrides serve it unless bypassed.
  g_calls.clear();
  nox_File_t *file = nox_FileOpen(owned.c_str(), NOX_FILE_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(Called("object-open+norecord")) << "the object's open gets the record bypass";
  // The file holds "hello". The override returns 'Z' without reading, so the bypassed getc still
  // gets 'h'. The hooked seek to 99 moves nothing, the bypassed one goes to 1, getc takes 'e', and
  // a read of 7 finds the 3 bytes left, "llo".
  EXPECT_EQ(nox_FileGetcEx(file, 0), 'Z');
  EXPECT_EQ(nox_FileGetcEx(file, NOX_FILE_NO_HOOK_OBJECT), 'h');
  EXPECT_EQ(nox_FileSeekEx(file, 99, NOX_SEEK_SET, 0), 0);
  EXPECT_TRUE(Called("seek"));
  EXPECT_EQ(nox_FileSeekEx(file, 1, NOX_SEEK_SET, NOX_FILE_NO_HOOK_OBJECT), 0);
  EXPECT_EQ(nox_FileGetcEx(file, NOX_FILE_NO_HOOK_OBJECT), 'e');
  char rest[8] = {};
  EXPECT_EQ(nox_FileReadEx(file, rest, 7, 0), 3u) << "reading forwards to the plain file";
  EXPECT_STREQ(rest, "llo");
  EXPECT_EQ(nox_FileCheckHandle(file), 1);
  EXPECT_EQ(nox_FileCloseEx(file, 0), 0) << "the wrapper frees the whole block";

  // Plain files are the library's; the bypass flag skips the object.
  g_calls.clear();
  file = nox_FileOpen(plain.c_str(), NOX_FILE_READ | NOX_FILE_NO_HOOK_OBJECT);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Called("object-open"));
  // Flags are 0 here, so nothing in this call bypasses the override; what keeps it away is that
  // the library opened the file.
  EXPECT_EQ(nox_FileGetcEx(file, 0), 'h') << "no override for a file the object does not own";
  nox_FileCloseEx(file, 0);
  EXPECT_EQ(nox_FileRemove(owned.c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(owned)) << "the object took the removal";
  EXPECT_EQ(nox_FileRemove(owned.c_str(), NOX_FILE_NO_HOOK_OBJECT), 0);
  EXPECT_FALSE(fs::exists(owned));
}

}  // namespace
