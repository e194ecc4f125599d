// Directory quotas over folders whose files have set times: the oldest files go first (at
// creation and before each addition), equal times are moved apart in the order the files came,
// a file's own record is replaced, read-only files stay counted, outside changes are found by
// the folder's time, names from other folders are refused, and a quota never touches a file
// outside its folder.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_file.h"
#include "nox_trees.h"
#include "nox_util.h"
#include "w32crt.h"

namespace {

using ::testing::HasSubstr;
using darozu_test::WriteAll;

// The quota's record as laid out, to read its sum and count.
struct QuotaView {
  int32_t dirTime;
  uint64_t usedBytes;
  uint64_t limitBytes;
  nox_Bag_t byTime;
  char *nameInPath;
  char quotaPath[NOX_PATH_SIZE];
};

QuotaView &View(nox_DirQuota_t *quota) { return *reinterpret_cast<QuotaView *>(quota); }

bool Exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

void SetTime(const std::string &path, time_t t) {
  struct utimbuf times {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct FileSpec {
  const char *name;
  size_t size;
  time_t time;
};

class DirQuotaTest : public darozu_test::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    folder = dir + "/q";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  void TearDown() override {
    nox_DirQuota_Destroy(quota);
    FolderTest::TearDown();
  }
  std::string Path(const std::string &name) const { return folder + "/" + name; }
  void Make(const FileSpec &f) {
    ASSERT_TRUE(WriteAll(Path(f.name), std::string(f.size, 'x')));
    SetTime(Path(f.name), f.time);
  }
  // The files left in the folder, sorted.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    nox_Dir_s *d = nox_DirOpenEx(folder.c_str(), nullptr, 0);
    while (const char *name = nox_DirNextEx(d, NOX_DIR_SKIP_DIRS, nullptr, 0)) names.push_back(name);
    nox_DirClose(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  uint64_t Used() const { return View(quota).usedBytes; }
  uint32_t Held() const { return View(quota).byTime.count; }
  struct _stat32 Status(const std::string &name) const {
    struct _stat32 status {};
    EXPECT_EQ(_stat32(Path(name).c_str(), &status), 0) << name;
    return status;
  }

  std::string folder;
  nox_DirQuota_t *quota = nullptr;
};

TEST_F(DirQuotaTest, CreationRemovesTheOldestUntilTheLimitHolds) {
  struct Case {
    const char *what;
    std::vector<FileSpec> files;
    uint64_t limit;
    std::vector<std::string> left;
  } cases[] = {
      {"under the limit", {{"a", 100, 1000}, {"b", 100, 2000}}, 200, {"a", "b"}},
      {"oldest first", {{"c", 100, 3000}, {"a", 100, 1000}, {"b", 100, 2000}}, 250, {"b", "c"}},
      {"by age, not size", {{"big", 500, 3000}, {"small", 1, 1000}}, 500, {"big"}},
      {"limit 0", {{"a", 10, 1000}, {"b", 20, 2000}, {"c", 1, 3000}}, 0, {}},
      // Empty files older than a file with bytes go with it; those newer than all stay.
      {"limit 0 and empty files",
       {{"e0", 0, 500}, {"x", 10, 1000}, {"e1", 0, 1500}, {"y", 10, 2000}, {"e2", 0, 3000}, {"e3", 0, 4000}},
       0,
       {"e2", "e3"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(std::system(("rm -f '" + folder + "'/*").c_str()), 0);
    for (const FileSpec &f : c.files) Make(f);
    quota = nox_DirQuota_Create(folder.c_str(), c.limit);
    ASSERT_NE(quota, nullptr) << c.what;
    EXPECT_EQ(Left(), c.left) << c.what;
    EXPECT_EQ(Held(), c.left.size()) << c.what;
    EXPECT_LE(Used(), c.limit) << c.what;
    nox_DirQuota_Destroy(quota);
    quota = nullptr;
    EXPECT_EQ(Left(), c.left) << "destroying touches no file: " << c.what;
  }
}

TEST_F(DirQuotaTest, EqualTimesAreMovedApartInTheOrderTheFilesCame) {
  quota = nox_DirQuota_Create(folder.c_str(), 1000);
  ASSERT_NE(quota, nullptr);
  const char *names[] = {"p", "q", "r"};
  for (const char *name : names) Make({name, 400, 1000});
  testing::internal::CaptureStderr();
  for (const char *name : names) EXPECT_EQ(nox_DirQuota_Add(quota, name, nullptr), 0) << name;
  const std::string out = testing::internal::GetCapturedStderr();
  // q clashed once, r twice: one warning for each addition that clashed.
  EXPECT_EQ(Count(out, "had to fudge mtime"), 2) << out;
  EXPECT_EQ(Used(), 1200u) << "the new file counts from the next addition on";

  // The next addition makes room: p, the first of the three, goes.
  Make({"t", 0, 5000});
  EXPECT_EQ(nox_DirQuota_Add(quota, "t", nullptr), 0);
  EXPECT_EQ(Left(), (std::vector<std::string>{"q", "r", "t"}));
  Make({"u", 300, 6000});
  EXPECT_EQ(nox_DirQuota_Add(quota, Path("u").c_str(), nullptr), 0);
  Make({"v", 0, 7000});
  EXPECT_EQ(nox_DirQuota_Add(quota, "v", nullptr), 0);
  EXPECT_EQ(Left(), (std::vector<std::string>{"r", "t", "u", "v"}));
  EXPECT_EQ(Used(), 700u);
}

TEST_F(DirQuotaTest, AddingAHeldFileReplacesItsRecord) {
  quota = nox_DirQuota_Create(folder.c_str(), 1 << 20);
  ASSERT_NE(quota, nullptr);
  Make({"f", 100, 1000});
  Make({"g", 50, 1000});
  const struct _stat32 status = Status("f");
  EXPECT_EQ(nox_DirQuota_Add(quota, "f", &status), 0);
  EXPECT_EQ(nox_DirQuota_Add(quota, "f", &status), 0);
  EXPECT_EQ(Used(), 100u);
  EXPECT_EQ(Held(), 1u);
  // Also when its time was moved on by a clash: g sits at 1001 and is replaced there.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Add(quota, "g", nullptr), 0);
  EXPECT_EQ(nox_DirQuota_Add(quota, "g", nullptr), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Used(), 150u);
  EXPECT_EQ(Held(), 2u);
  // The record takes the new size.
  struct _stat32 grown = status;
  grown.st_size = 300;
  EXPECT_EQ(nox_DirQuota_Add(quota, "f", &grown), 0);
  EXPECT_EQ(Used(), 350u);
}

TEST_F(DirQuotaTest, AFileThatCannotBeRemovedStaysCounted) {
  Make({"ro", 100, 1000});
  Make({"a", 100, 2000});
  Make({"b", 100, 3000});
  Make({"c", 100, 4000});
  ASSERT_EQ(chmod(Path("ro").c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  quota = nox_DirQuota_Create(folder.c_str(), 250);
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(quota, nullptr);
  EXPECT_THAT(out, HasSubstr("unable to unlink"));
  EXPECT_EQ(Left(), (std::vector<std::string>{"c", "ro"})) << "the next oldest went instead";
  EXPECT_EQ(Used(), 200u);

  // Unlinking it fails the same way; emptying leaves it counted.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Unlink(quota, "ro"), -2);
  const int32_t emptied = nox_DirQuota_Empty(quota);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(emptied, 0);
  EXPECT_EQ(emptied % 2, 0);
  EXPECT_LE(std::abs(emptied - static_cast<int32_t>(std::time(nullptr))), 2);
  EXPECT_EQ(Left(), std::vector<std::string>{"ro"});
  EXPECT_EQ(Used(), 100u);
  EXPECT_EQ(Held(), 1u);
}

TEST_F(DirQuotaTest, RefreshRebuildsOnlyAfterOutsideChanges) {
  Make({"a", 10, 1000});
  SetTime(folder, 2000);
  quota = nox_DirQuota_Create(folder.c_str(), 1000);
  ASSERT_NE(quota, nullptr);
  EXPECT_EQ(View(quota).dirTime, 2000);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(Held(), 1u);

  // The client's own new file, noted: no rebuild needed, none made.
  Make({"b", 20, 3000});
  EXPECT_EQ(nox_DirQuota_NoteCreation(reinterpret_cast<int32_t *>(quota)), 0);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(Held(), 1u) << "b is not known until it is added";
  EXPECT_EQ(nox_DirQuota_Add(quota, "b", nullptr), 0);

  // A file copied in by someone else, the folder's time later than the quota knows.
  Make({"c", 30, 4000});
  SetTime(folder, std::time(nullptr) + 100);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(Held(), 3u);
  EXPECT_EQ(Used(), 60u);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);

  // Folder times round up to even seconds: 2001 and 2002 are one time.
  SetTime(folder, 2001);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(View(quota).dirTime, 2002);
  Make({"d", 1, 5000});
  SetTime(folder, 2002);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(Held(), 3u) << "no change seen";
  SetTime(folder, 2003);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);
  EXPECT_EQ(Held(), 4u);
}

TEST_F(DirQuotaTest, NamesFromOtherFoldersAreRefused) {
  quota = nox_DirQuota_Create(folder.c_str(), 1 << 20);
  ASSERT_NE(quota, nullptr);
  ASSERT_TRUE(WriteAll(dir + "/x", "outside"));
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteAll(Path("sub/x"), "below"));
  const std::string wrong[] = {"../x", "sub/x", "sub\\x", dir + "/x", folder + "/../x", folder + "/sub/x", ".", "..",
                               "", folder + "/", folder + "x", "/x"};
  for (const std::string &name : wrong) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nox_DirQuota_Add(quota, name.c_str(), nullptr), -1) << name;
    EXPECT_EQ(nox_DirQuota_Unlink(quota, name.c_str()), -1) << name;
    const struct _stat32 status {};
    EXPECT_EQ(nox_DirQuota_Remove(quota, name.c_str(), &status), -1) << name;
    EXPECT_EQ(nox_DirQuota_Path(quota, name.c_str()), nullptr) << name;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(out, "FATAL: file from wrong directory"), 4) << name << out;
  }
  EXPECT_TRUE(Exists(dir + "/x"));
  EXPECT_TRUE(Exists(Path("sub/x")));
  EXPECT_STREQ(nox_DirQuota_Path(quota, "n"), Path("n").c_str());
  EXPECT_STREQ(nox_DirQuota_Path(quota, Path("m").c_str()), Path("m").c_str());
  const std::string tooLong(300, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Path(quota, tooLong.c_str()), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(DirQuotaTest, RemoveAndUnlinkResults) {
  quota = nox_DirQuota_Create(folder.c_str(), 1 << 20);
  ASSERT_NE(quota, nullptr);
  for (const FileSpec &f : {FileSpec{"a", 10, 1000}, FileSpec{"b", 20, 2000}, FileSpec{"c", 40, 3000}}) {
    Make(f);
    EXPECT_EQ(nox_DirQuota_Add(quota, f.name, nullptr), 0) << f.name;
  }

  EXPECT_EQ(nox_DirQuota_Unlink(quota, "a"), 0);
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_EQ(Used(), 60u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Unlink(quota, "a"), 2) << "a second time";
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("quota usage error"));
  EXPECT_THAT(out, HasSubstr("removing without adding or second time"));

  // The caller removed b itself and tells with the status from before; found by time.
  const struct _stat32 before = Status("b");
  ASSERT_EQ(std::remove(Path("b").c_str()), 0);
  EXPECT_EQ(nox_DirQuota_Remove(quota, "b", &before), 0);
  EXPECT_EQ(Used(), 40u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Remove(quota, "b", &before), 2);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("updating without adding"));
  // A status with another time: found by name.
  struct _stat32 other = Status("c");
  other.st_mtim.tv_sec = 1;
  EXPECT_EQ(nox_DirQuota_Remove(quota, Path("c").c_str(), &other), 0);
  EXPECT_EQ(Used(), 0u);
  EXPECT_EQ(Held(), 0u);
  EXPECT_TRUE(Exists(Path("c"))) << "Remove only takes the record out";

  // A missing file cannot be added.
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Add(quota, "missing", nullptr), -1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("file not found"));
  EXPECT_EQ(Held(), 0u);
}

TEST_F(DirQuotaTest, WrongBookkeepingIsRepairedByARebuild) {
  Make({"a", 10, 1000});
  Make({"b", 20, 2000});
  quota = nox_DirQuota_Create(folder.c_str(), 1000);
  ASSERT_NE(quota, nullptr);
  View(quota).usedBytes = 5;  // smaller than a's size
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Unlink(quota, "a"), 1);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("quota confused, restarting"));
  EXPECT_EQ(Used(), 20u);
  EXPECT_EQ(Held(), 1u);
}

TEST_F(DirQuotaTest, CreationChecksItsFolder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Create("relative/q", 10), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("expected absolute name"));
  ASSERT_TRUE(WriteAll(dir + "/file", "f"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Create((dir + "/file").c_str(), 10), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("expected directory"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_DirQuota_Create((dir + "/file/below").c_str(), 10), nullptr);
  testing::internal::GetCapturedStderr();

  // A missing folder is made with its parents, and its time is known from the start.
  const std::string made = dir + "/new/deeper";
  quota = nox_DirQuota_Create(made.c_str(), 10);
  ASSERT_NE(quota, nullptr);
  struct stat status;
  ASSERT_EQ(stat(made.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(View(quota).dirTime, (status.st_mtime + 1) / 2 * 2);
  EXPECT_EQ(nox_DirQuota_Refresh(quota), 0);

  // Calls on no quota do nothing.
  nox_DirQuota_Destroy(nullptr);
  EXPECT_EQ(nox_DirQuota_Add(nullptr, "x", nullptr), 0);
  EXPECT_EQ(nox_DirQuota_Unlink(nullptr, "x"), 0);
  EXPECT_EQ(nox_DirQuota_Refresh(nullptr), 0);
  EXPECT_EQ(nox_DirQuota_NoteCreation(nullptr), 0);
}

}  // namespace
