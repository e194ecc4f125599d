// The descriptor table over file objects: lowest free descriptor first, dup rings and what closing
// their members does, targets that are in use (closed first) or cannot be made ready (left as
// they are), the per-descriptor operations on real files, Validate on healthy and corrupted
// tables, the standard-stream entries, and modes 1 and 2 under threads.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_file.h"
#include "nox_filecompat.h"
#include "tests/support/Child.h"

namespace {

using ::testing::HasSubstr;
using darozu_test::Faults;
using darozu_test::ReadAll;
using darozu_test::WriteAll;

constexpr uint32_t kReadWrite = NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_CREATE;

// The pool's members as laid out, for the tests that corrupt a table on purpose.
struct EntryView {
  int32_t nextDesc;
  nox_File_t *file;
};
struct PoolView {
  nox_Sem_t sem;
  int32_t lockedFirst, lockedLast;
  nox::FileDescProtectMode mode;
  EntryView *pool;
  int32_t size;
  int32_t freeListRoot;
};
static_assert(sizeof(PoolView) == sizeof(nox::FileDescPool), "the pool's layout");

PoolView &View(nox::FileDescPool &pool) { return *reinterpret_cast<PoolView *>(&pool); }

// How many descriptors of this process have the file open (the library opens files of its own
// now and then: only the test's files are counted).
int OpenFds(const std::string &path, bool under = false) {
  int count = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(d)) {
      char target[512];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      const std::string opened(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (under ? opened.compare(0, path.size(), path) == 0 : opened == path) ++count;
    }
    closedir(d);
  }
  return count;
}

std::string ReadDesc(nox::FileDescPool &pool, int d) {
  EXPECT_EQ(pool.SeekPos(d, 0, NOX_SEEK_SET, 0), 0);
  char buffer[64] = {};
  const unsigned n = pool.Read(d, buffer, sizeof buffer - 1, 0);
  return std::string(buffer, n);
}

class FileDescPoolTest : public darozu_test::FolderTest {
 protected:
  std::string File(const std::string &name, const std::string &text = "") {
    const std::string path = dir + "/" + name;
    WriteAll(path, text);
    return path;
  }
};

const nox::FileDescProtectMode kModes[] = {nox::kFileDescNoLock, nox::kFileDescLockTable, nox::kFileDescLockAll};

TEST_F(FileDescPoolTest, LowestFreeDescriptorFirstInEveryMode) {
  for (nox::FileDescProtectMode mode : kModes) {
    {
      nox::FileDescPool small(mode, 1);
      EXPECT_EQ(small.Size(), 3);
      EXPECT_FALSE(small.LegalDesc(3));
      EXPECT_TRUE(small.LegalDesc(2));
      EXPECT_FALSE(small.LegalDesc(-1));
      EXPECT_EQ(small.Open(File("a").c_str(), NOX_FILE_READ), -1) << "a full table";
    }
    nox::FileDescPool pool(mode, 6);
    EXPECT_EQ(pool.Size(), 6);
    EXPECT_EQ(pool.Open(File("a").c_str(), NOX_FILE_READ), 3) << mode;
    EXPECT_EQ(pool.Open(File("b").c_str(), NOX_FILE_READ), 4);
    EXPECT_EQ(pool.Open(File("c").c_str(), NOX_FILE_READ), 5);
    EXPECT_EQ(pool.Open(File("d").c_str(), NOX_FILE_READ), -1);
    EXPECT_EQ(pool.Close(4), 0);
    EXPECT_EQ(pool.Open((dir + "/missing/x").c_str(), NOX_FILE_READ), -99);
    EXPECT_EQ(pool.Open(File("e").c_str(), NOX_FILE_READ), 4) << "the failed open left 4 free";
    EXPECT_EQ(pool.Close(3), 0);
    EXPECT_EQ(pool.Close(5), 0);
    EXPECT_EQ(pool.Open(File("f").c_str(), NOX_FILE_READ), 3);
    EXPECT_EQ(pool.Open(File("g").c_str(), NOX_FILE_READ), 5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(FileDescPoolTest, DescriptorOperationsReachTheFile) {
  nox::FileDescPool pool;
  const int d = pool.Open(File("data", "").c_str(), kReadWrite);
  ASSERT_EQ(d, 3);
  EXPECT_EQ(pool.Write(d, "hello world", 11, 0), 11u);
  EXPECT_EQ(pool.TellPos(d, 0), 11);
  EXPECT_EQ(pool.SeekPos(d, 6, NOX_SEEK_SET, 0), 0);
  char buffer[16] = {};
  EXPECT_EQ(pool.Read(d, buffer, 5, 0), 5u);
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(pool.Read(d, buffer, 5, 0), 0u);
  EXPECT_NE(pool.IsEOF(d, 0), 0);
  EXPECT_EQ(pool.IsError(d), 0);
  EXPECT_EQ(pool.Isatty(d), 0);
  nox_Stat_t status{};
  EXPECT_EQ(pool.Stat(d, &status, 0), 0);
  EXPECT_EQ(status.size, 11);
  EXPECT_EQ(pool.Close(d), 0);
  EXPECT_EQ(ReadAll(dir + "/data"), "hello world");

  // A free descriptor reaches the file layer as no file; one outside the table is reported too.
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.Read(d, buffer, 5, 0), 0u);
  EXPECT_EQ(pool.TellPos(d, 0), -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("NULL handle"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Bad fileDesc!")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.Write(256, "x", 1, 0), 0u);
  EXPECT_EQ(pool.Close(-1), -1);
  out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("Bad fileDesc!"));
  EXPECT_EQ(pool.Close(d), -1) << "closed twice";
  // The descriptor lock was given back every time: the next operation goes through.
  EXPECT_EQ(pool.Open(File("again").c_str(), NOX_FILE_READ), 3);
}

TEST_F(FileDescPoolTest, DupRingsShareOneFileClosedWithTheLastMember) {
  for (nox::FileDescProtectMode mode : kModes) {
    nox::FileDescPool pool(mode, 16);
    const std::string shared = File("shared", "");
    const int d = pool.Open(shared.c_str(), kReadWrite);
    ASSERT_EQ(d, 3);
    EXPECT_EQ(pool.Dup(d, d), d);
    EXPECT_EQ(pool.Dup(d, -1), 4);
    EXPECT_EQ(pool.Dup(4, -1), 5);
    EXPECT_EQ(pool.Dup(d, 9), 9);
    EXPECT_EQ(pool.Dup(7, -1), -1) << "7 is free";
    EXPECT_EQ(pool.Dup(d, 16), -1) << "outside the table";
    EXPECT_EQ(OpenFds(shared), 1) << "one file object behind four descriptors";
    EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false));

    // Every member reaches the same file and position.
    EXPECT_EQ(pool.Write(5, "abc", 3, 0), 3u);
    EXPECT_EQ(pool.TellPos(9, 0), 3);
    for (int member : {3, 9, 4}) {
      EXPECT_EQ(pool.Close(member), 0) << member;
      EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false)) << member;
      EXPECT_EQ(OpenFds(shared), 1) << "still open after closing " << member;
    }
    EXPECT_EQ(ReadDesc(pool, 5), "abc");
    EXPECT_EQ(pool.Close(5), 0);
    EXPECT_EQ(OpenFds(shared), 0) << "closed with the last member";
    EXPECT_EQ(pool.Open(File("next").c_str(), NOX_FILE_READ), 3);
  }
}

TEST_F(FileDescPoolTest, TargetsInUseAreClosedFirst) {
  nox::FileDescPool pool;
  const std::string pathA = File("a", "from a"), pathB = File("b", "from b");
  const int a = pool.Open(pathA.c_str(), NOX_FILE_READ);
  const int b = pool.Open(pathB.c_str(), NOX_FILE_READ);
  ASSERT_EQ(pool.Dup(b, 7), 7);
  // 7 shares b's file: taking it over for a leaves b open.
  EXPECT_EQ(pool.Dup(a, 7), 7);
  EXPECT_EQ(OpenFds(pathA), 1);
  EXPECT_EQ(OpenFds(pathB), 1);
  EXPECT_EQ(ReadDesc(pool, 7), "from a");
  EXPECT_EQ(ReadDesc(pool, b), "from b");
  // b alone is closed when taken over.
  EXPECT_EQ(pool.Dup(a, b), b);
  EXPECT_EQ(OpenFds(pathB), 0);
  EXPECT_EQ(ReadDesc(pool, b), "from a");

  // MakeDesc registers a file object of the caller's, lowest free or at a target closed first.
  nox_File_t *c = nox_FileOpen(File("c", "from c").c_str(), NOX_FILE_READ);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pool.MakeDesc(c, a), a);
  EXPECT_EQ(ReadDesc(pool, a), "from c");
  EXPECT_EQ(ReadDesc(pool, 7), "from a") << "a's old file lives on in its ring";
  nox_File_t *e = nox_FileOpen(File("e", "from e").c_str(), NOX_FILE_READ);
  EXPECT_EQ(pool.MakeDesc(e, -1), 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.MakeDesc(nullptr, -1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false));
}

TEST_F(FileDescPoolTest, CloseResults) {
  nox::FileDescPool pool;
  // A file whose own close fails: its descriptor was closed behind the pool's back.
  nox_File_t *file = nox_FileOpen(File("f").c_str(), NOX_FILE_READ | NOX_FILE_UNBUFFERED);
  ASSERT_NE(file, nullptr);
  const int d = pool.MakeDesc(file, -1);
  ASSERT_EQ(d, 3);
  // Capturing opens files of its own: first, so that none of them takes the closed number.
  testing::internal::CaptureStderr();
  ASSERT_EQ(close(file->_Access()->_FileNo()), 0);
  EXPECT_EQ(pool.Close(d), 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("nox_FileClose() failed!"));
  EXPECT_EQ(pool.Open(File("g").c_str(), NOX_FILE_READ), 3) << "freed all the same";
  EXPECT_EQ(pool.Close(3), 0);
  EXPECT_EQ(pool.Close(3), -1);
}

TEST_F(FileDescPoolTest, TargetThatCannotBeMadeReadyStaysAsItWas) {
  nox::FileDescPool pool(nox::kFileDescLockAll, 12);
  PoolView &view = View(pool);
  const int a = pool.Open(File("a", "from a").c_str(), NOX_FILE_READ);
  const int b = pool.Open(File("b", "from b").c_str(), NOX_FILE_READ);
  ASSERT_EQ(pool.Dup(b, 6), 6);
  // 6's ring is broken (nothing leads back to it): it cannot be closed, so it cannot be taken.
  view.pool[6].nextDesc = 9;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.Dup(a, 6), -1);
  EXPECT_EQ(pool.MakeDesc(view.pool[a].file, 6), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("_pool corrupted!"));
  EXPECT_EQ(view.pool[6].file, view.pool[b].file) << "6 still holds b's file";
  EXPECT_EQ(view.pool[6].nextDesc, 9);
  view.pool[6].nextDesc = b;  // mended
  EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false));

  // 8 is free but the list skips it: it cannot be taken either, and stays off the list.
  view.pool[7].nextDesc = 9;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pool.Dup(a, 8), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not found in free list!"));
  EXPECT_EQ(view.pool[7].nextDesc, 9);
  EXPECT_EQ(view.pool[8].file, nullptr);
  view.pool[7].nextDesc = 8;
  EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false));
  EXPECT_EQ(OpenFds(dir + "/a"), 1);
  EXPECT_EQ(OpenFds(dir + "/b"), 1);
}

TEST_F(FileDescPoolTest, ValidateFindsEachCorruption) {
  struct Case {
    const char *test;
    void (*corrupt)(PoolView &view);
  };
  // The pool holds a ring 3 <-> 4 over one file, 5 alone over another, and 6.. free.
  const Case cases[] = {
      {"LegalDesc(_freeListRoot) || (_freeListRoot == -1)", [](PoolView &v) { v.freeListRoot = 99; }},
      {"LegalDesc(entry->nextDesc) && (_pool[idx].nextDesc != idx)", [](PoolView &v) { v.pool[5].nextDesc = 5; }},
      {"LegalDesc(entry->nextDesc) && (_pool[idx].nextDesc != idx)", [](PoolView &v) { v.pool[5].nextDesc = 50; }},
      {"_pool[link].file == entry->file", [](PoolView &v) { v.pool[4].file = v.pool[5].file; }},
      {"LegalDesc(link)", [](PoolView &v) {
         v.pool[4].nextDesc = 5;
         v.pool[5].nextDesc = 77;
         v.pool[5].file = v.pool[3].file;
       }},
      {"unterminated_shared_desc_list_check--", [](PoolView &v) {
         v.pool[4].nextDesc = 5;
         v.pool[5].nextDesc = 4;
         v.pool[5].file = v.pool[3].file;
       }},
      {"idx == nextFree", [](PoolView &v) { v.freeListRoot = 7; }},
      {"LegalDesc(nextFree) && (nextFree > idx)", [](PoolView &v) { v.pool[7].nextDesc = 6; }},
      {"_dTblSz >= _MinDescs", [](PoolView &v) { v.size = 2; }},
  };
  for (const Case &c : cases) {
    nox::FileDescPool pool(nox::kFileDescLockAll, 10);
    ASSERT_EQ(pool.Open(File("a").c_str(), NOX_FILE_READ), 3);
    ASSERT_EQ(pool.Dup(3, -1), 4);
    ASSERT_EQ(pool.Open(File("b").c_str(), NOX_FILE_READ), 5);
    PoolView &view = View(pool);
    const PoolView saved = view;
    std::vector<EntryView> entries(view.pool, view.pool + view.size);
    c.corrupt(view);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pool.Validate(nox_LVL_WARNING, false)) << c.test;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr(std::string("Test {") + c.test + "} failed!"));
    EXPECT_THAT(out, HasSubstr("FileDescPool::Validate(): "));
    view = saved;
    std::copy(entries.begin(), entries.end(), view.pool);
    EXPECT_TRUE(pool.Validate(nox_LVL_WARNING, false)) << c.test;
  }
  // The count of errors closes the report.
  nox::FileDescPool pool(nox::kFileDescNoLock, 10);
  View(pool).pool[9].nextDesc = 9;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pool.Validate(nox_LVL_WARNING, false));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Validate(): 1 error detected!"));
  View(pool).freeListRoot = 99;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pool.Validate(nox_LVL_WARNING, false));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("errors detected!"));
  View(pool).freeListRoot = 3;
  View(pool).pool[9].nextDesc = -1;
  EXPECT_TRUE(pool.Validate(nox_LVL_WARNING, false));
}

TEST_F(FileDescPoolTest, TruncateIsIgnoredLoudlyOnceThenQuietly) {
  nox::FileDescPool pool;
  const std::string path = File("keep", "contents");
  const char *levels[] = {"ERROR", "WARNING"};
  for (const char *level : levels) {
    testing::internal::CaptureStderr();
    const int d = pool.Open(path.c_str(), NOX_FILE_READ | NOX_FILE_WRITE | NOX_FILE_TRUNCATE);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(d, 3);
    EXPECT_THAT(out, HasSubstr(std::string(level) + ": "));
    EXPECT_THAT(out, HasSubstr("_UNIMPLEMENTED_ flag NOX_FILE_TRUNCATE used, but _ignored_!"));
    EXPECT_EQ(pool.Close(d), 0);
    EXPECT_EQ(ReadAll(path), "contents");
  }
}

// args: a file to open. Closing descriptor 0 closes the standard input and frees 0; a pool's
// end never closes the standard streams it still holds.
TEST_CHILD(fdpool_standard_streams) {
  Faults f;
  {
    nox::FileDescPool pool;
    f.Check(pool.Validate(nox_LVL_ERROR, true), "the standard handles pass the check");
    f.Check(pool.Close(0) == 0, "close 0");
    f.Check(fcntl(0, F_GETFD) == -1, "standard input closed");
    f.Check(pool.Open(args.at(0).c_str(), NOX_FILE_READ) == 0, "0 is the lowest free");
    f.Check(pool.Open(args.at(0).c_str(), NOX_FILE_READ) == 3, "then 3");
  }
  f.Check(fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1, "output and error still open");
  f.Check(nox_FileWriteEx(NOX_STDOUT_FD, "out\n", 4, 0) == 4, "standard output still usable");
  return f.count;
}

TEST_F(FileDescPoolTest, StandardStreamEntries) {
  TestSupport::Child child("fdpool_standard_streams", {File("x")});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.End(30000), 0u);
}

// Each thread opens its own file, writes its mark, dups the descriptor, closes the first,
// reads the mark back through the dup and closes it. In mode 1 a descriptor operation may find
// another thread's operation holding the one locked range and fail as if its descriptor were
// not in use: the thread tries again. Nothing is lost and the table stays sound.
void Churn(nox::FileDescPool &pool, const std::string &folder, int thread, int rounds, std::atomic<int> &faults,
           std::atomic<int> &retries) {
  auto retry = [&](auto operation, auto ok) {
    for (int attempt = 0; attempt < 100000; ++attempt) {
      if (ok(operation())) return true;
      ++retries;
      std::this_thread::yield();
    }
    return false;
  };
  const std::string mark = "thread " + std::to_string(thread);
  for (int round = 0; round < rounds; ++round) {
    const std::string path = folder + "/t" + std::to_string(thread) + "_" + std::to_string(round);
    int d = -1;
    if (!retry([&] { return d = pool.Open(path.c_str(), kReadWrite); },
               [](int r) { return r >= 0; })) {
      ++faults;
      continue;
    }
    bool ok = retry([&] { return pool.Write(d, mark.data(), static_cast<int>(mark.size()), 0); },
                    [&](unsigned n) { return n == mark.size(); });
    int copy = -1;
    ok = ok && retry([&] { return copy = pool.Dup(d, -1); }, [](int r) { return r >= 0; });
    ok = ok && retry([&] { return pool.Close(d); }, [](int r) { return r == 0; });
    ok = ok && retry([&] { return pool.SeekPos(copy, 0, NOX_SEEK_SET, 0); }, [](int r) { return r == 0; });
    char buffer[32] = {};
    ok = ok && retry([&] { return pool.Read(copy, buffer, sizeof buffer - 1, 0); },
                     [&](unsigned n) { return n == mark.size(); });
    ok = ok && mark == buffer;
    ok = ok && retry([&] { return pool.Close(copy); }, [](int r) { return r == 0; });
    if (!ok) ++faults;
  }
}

TEST_F(FileDescPoolTest, ThreadsShareOnePool) {
  for (nox::FileDescProtectMode mode : {nox::kFileDescLockTable, nox::kFileDescLockAll}) {
    nox::FileDescPool pool(mode, 64);
    std::atomic<int> faults{0}, retries{0};
    std::vector<std::thread> threads;
    // Mode 1 reports each operation that found the range held: keep them off the test's output.
    testing::internal::CaptureStderr();
    for (int t = 0; t < 8; ++t)
      threads.emplace_back(Churn, std::ref(pool), std::cref(dir), t, 40, std::ref(faults), std::ref(retries));
    for (std::thread &t : threads) t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(faults.load(), 0) << "mode " << mode;
    if (mode == nox::kFileDescLockAll) {
      EXPECT_EQ(retries.load(), 0) << "mode 2 never turns an operation away";
    }
    EXPECT_TRUE(pool.Validate(nox_LVL_ERROR, false)) << "mode " << mode;
    EXPECT_EQ(OpenFds(dir + "/", true), 0) << "mode " << mode;
    EXPECT_EQ(pool.Open((dir + "/t0_0").c_str(), NOX_FILE_READ), 3) << "every descriptor came back";
    EXPECT_EQ(ReadAll(dir + "/t7_39"), "thread 7");
  }
}

}  // namespace
