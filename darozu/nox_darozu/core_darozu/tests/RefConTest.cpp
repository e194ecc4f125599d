// Data holders and survey reference contexts: incomplete data descriptions refused, construct and destroy
// procedures run once on the block with their context, and whatever they throw caught, reported
// and never let out; the task-safe tree root's failing creation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nox_news.h"
#include "nox_task.h"

namespace {

// Checks how a reference context treats the procedures it is given, by passing a Counts as the
// context pointer: Construct and Destroy find it there, record the call and the block, and throw
// if told to. Two tests make the object in an inner scope, so that its destruction falls before
// the counts are read. Reports are read from captured standard error, and gtest allows one capture
// at a time, so a capture must be fetched before the next begins. The Counts must outlive the
// context, whose destruction still writes to it.
struct Counts {
  int constructed = 0;
  int destroyed = 0;
  void *block = nullptr;
  int throwOnConstruct = 0;  // 0 none, 1 a C++ int 7, 2 nox_Throw(7)
  int throwOnDestroy = 0;
};

void Throw(int how) {
  if (how == 1) throw 7;
  if (how == 2) nox_Throw(7);
}

void Construct(void *context, void *data) {
  Counts *counts = static_cast<Counts *>(context);
  ++counts->constructed;
  counts->block = data;
  // Fills 16 bytes, so a description using this procedure needs a size of at least 16; the pattern
  // lets a test check the last byte, index 15.
  std::memset(data, 0x5A, 16);
  Throw(counts->throwOnConstruct);
}

void Destroy(void *context, void *data) {
  Counts *counts = static_cast<Counts *>(context);
  ++counts->destroyed;
  EXPECT_EQ(data, counts->block);
  Throw(counts->throwOnDestroy);
}

TEST(RefCon, IncompleteDataDescriptionIsRefused) {
  Counts counts;
  // Each row lacks one part, the size, the destroy or the construct procedure, so a refusal can be
  // laid to that part alone.
  const nox_DataSpec_t descs[] = {
      {0, Construct, Destroy, &counts},
      {16, Construct, nullptr, &counts},
      {16, nullptr, Destroy, &counts},
  };
  for (const nox_DataSpec_t &desc : descs) {
    testing::internal::CaptureStderr();
    int thrown = 0;
    try {
      _nox::C_RefCon refCon(desc, "name", 1);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CDataMgr() c'tor failed"), std::string::npos);
  }
  EXPECT_EQ(counts.constructed + counts.destroyed, 0);
}

TEST(RefCon, BlockIsConstructedAndDestroyedOnceWithTheContext) {
  Counts counts;
  const nox_DataSpec_t desc = {16, Construct, Destroy, &counts};
  {
    _nox::C_RefCon refCon(desc, "abcdef", 9);
    EXPECT_EQ(counts.constructed, 1);
    EXPECT_EQ(refCon.mgr.Data(), counts.block);
    EXPECT_EQ(static_cast<unsigned char *>(refCon.mgr.Data())[15], 0x5A);
    // A six-letter name yields the key of its first four letters.
    EXPECT_EQ(refCon.Key(), _nox_StringSigValue("abcd"));
  }
  EXPECT_EQ(counts.destroyed, 1);
}

// What a procedure throws is caught and reported; a failed construction leaves the block, and a
// failed destruction still frees it.
TEST(RefCon, ThrowingProceduresAreReportedAndContained) {
  for (int how : {1, 2}) {
    SCOPED_TRACE(how == 1 ? "C++ int" : "nox_Throw");
    Counts counts;
    counts.throwOnConstruct = how;
    counts.throwOnDestroy = how;
    const nox_DataSpec_t desc = {16, Construct, Destroy, &counts};
    testing::internal::CaptureStderr();
    {
      _nox::C_RefCon refCon(desc, "x", 1);
      EXPECT_NE(refCon.mgr.Data(), nullptr) << "the ref-con stays with its block";
      const std::string out = testing::internal::GetCapturedStderr();
      EXPECT_NE(out.find("Illegal exception 7 thrown!"), std::string::npos) << out;
      // The first capture ended above while the object still lives; this one takes what the
      // destruction at the closing brace reports.
      testing::internal::CaptureStderr();
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("_DestructMem(): Illegal exception thrown!"), std::string::npos) << out;
    EXPECT_EQ(counts.constructed, 1);
    EXPECT_EQ(counts.destroyed, 1);
  }
}

TEST(RefCon, LongNameIsCutToTheBuffer) {
  Counts counts;
  const nox_DataSpec_t desc = {16, Construct, Destroy, &counts};
  const std::string name(80, 'n');
  testing::internal::CaptureStderr();
  struct Probe : _nox::C_RefCon {
    using C_RefCon::C_RefCon;
    // Here name is the base's member, which hides the test's local string; of 80 letters 63 are
    // kept.
    std::string Name() const { return name; }
  } refCon(desc, name.c_str(), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refCon.Name(), name.substr(0, 63));
}

TEST(TaskSafeTree, FailedCreationIsReportedAndThrown) {
  testing::internal::CaptureStderr();
  int thrown = 0;
  try {
    nox::tasksafe::_BSTRoot root(nullptr, 0x80);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_NE(thrown, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tasksafe::BSTRoot: nox_BSTCreate() failed!"), std::string::npos);
  nox::tasksafe::_BSTRoot good(nullptr, 0);
  nox::BSTNode node;
  EXPECT_EQ(good.Take(), 0);
  EXPECT_EQ(good.Insert(&node, 5), 0);
  EXPECT_EQ(good.Find(5), &node);
  // The tree hands back the caller's own node, so the node is taken out before it leaves scope.
  EXPECT_EQ(good.Remove(&node), &node);
  EXPECT_EQ(good.Give(), 0);
}

}  // namespace
