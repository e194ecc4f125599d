// Group merge, duplicate and compare, within one configuration and across two.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nox_darozu.h"

namespace {

// Returns what the call wrote to stderr. Captures cannot be nested, so the call must not start
// another.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Holds a configuration without a provider of its own, and deletes it at the end of the scope with
// a check on the result.
struct Config {
  cfg_Handle_t root = 0;
  explicit Config(int useHeap = 0) { EXPECT_EQ(cfg_Create(nullptr, useHeap, &root), 0); }
  ~Config() {
    if (root) {
      EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0);
    }
  }
  // Finds the group or creates it together with the parents it lacks. For "outer/inner/deeper" it
  // first calls itself for "outer/inner" and then creates "deeper" there. Asking again for an
  // existing path gives the existing group, so tests can use it for both purposes.
  cfg_Handle_t Group(const char *path) const {
    cfg_Handle_t h = 0;
    if (cfg_GroupHandleWritable(root, path, &h) == 0) return h;
    cfg_Handle_t parent = root;
    std::string p = path;
    size_t slash = p.rfind('/');
    if (slash != std::string::npos) {
      parent = Group(p.substr(0, slash).c_str());
      p = p.substr(slash + 1);
    }
    EXPECT_EQ(cfg_GroupCreate(parent, p.c_str(), &h), 0) << path;
    return h;
  }
};

// Gives a handle to the same group with another access mode, which is held in the two low bits.
// The original handle keeps its own mode.
cfg_Handle_t WithMode(cfg_Handle_t h, int mode) { return (h & ~cfg_Handle_t(3)) | static_cast<cfg_Handle_t>(mode); }

// The source of most cases: a = 1, s = "text", g/b = "in g", g/h/f = 0.5, arr = {1, 2}.
void Fill(cfg_Handle_t h) {
  cfg_KeySet_u32(h, "a", 1);
  cfg_KeySet_Ascii(h, "s", "text");
  const uint32_t arr[2] = {1, 2};
  cfg_KeySet_u32ar(h, "arr", arr, sizeof arr);
  cfg_Handle_t g, gh;
  // A failed ASSERT leaves only Fill, not the test that called it, which would go on with a partly
  // filled group.
  ASSERT_EQ(cfg_GroupCreate(h, "g", &g), 0);
  cfg_KeySet_Ascii(g, "b", "in g");
  ASSERT_EQ(cfg_GroupCreate(g, "h", &gh), 0);
  cfg_KeySet_Float(gh, "f", 0.5f);
}

TEST(ConfigMerge, MergeCopiesAndThenComparesEqual) {
  // Runs the same steps inside one configuration and then across two, the second of which is
  // created with useHeap set.
  for (int twoConfigs : {0, 1}) {
    SCOPED_TRACE(twoConfigs);
    Config one, two(1);
    cfg_Handle_t from = one.Group("from");
    Fill(from);
    cfg_Handle_t to = twoConfigs ? two.Group("to") : one.Group("to");
    // The destination is still empty, so the source's keys are not found there. This shows that
    // the equality after the merge comes from the merge.
    EXPECT_EQ(cfg_GroupCompare(to, from), 0);
    ASSERT_EQ(cfg_GroupMerge(to, from), 0);
    EXPECT_EQ(cfg_KeyGet_u32(to, "a"), 1u);
    EXPECT_STREQ(cfg_KeyGet_Ascii(to, "g/b"), "in g");
    EXPECT_EQ(cfg_KeyGet_Float(to, "g/h/f"), 0.5f);
    EXPECT_EQ(cfg_GroupCompare(to, from), 1);
    // Compared both ways because a compare follows the keys of its second argument; extra keys at
    // the top of the first would not show in one direction.
    EXPECT_EQ(cfg_GroupCompare(from, to), 1);
    ASSERT_EQ(cfg_GroupMerge(to, from), 0) << "again: nothing changes";
    EXPECT_EQ(cfg_GroupCompare(to, from), 1);
    // Merging overwrites same-named keys and keeps the destination's others.
    cfg_KeySet_u32(from, "a", 2);
    cfg_KeySet_u32(to, "own", 3);
    ASSERT_EQ(cfg_GroupMerge(to, from), 0);
    EXPECT_EQ(cfg_KeyGet_u32(to, "a"), 2u);
    EXPECT_EQ(cfg_KeyGet_u32(to, "own"), 3u);
  }
}

TEST(ConfigMerge, MergeRefusesTypeChangesAndSelectsEnumTexts) {
  Config c;
  cfg_Handle_t from = c.Group("from"), to = c.Group("to");
  cfg_KeySet_Ascii(from, "k", "x");
  cfg_KeySet_u32(to, "k", 1);
  // The source has a text where the destination has a number. The merge answers with the read-only
  // code, and the number stays as it was.
  std::string err = Captured([&] { EXPECT_EQ(cfg_GroupMerge(to, from), cfg_E_READ_ONLY); });
  EXPECT_TRUE(Has(err, "cfg_GroupMerge() may not modify type of existing key")) << err;
  EXPECT_EQ(cfg_KeyGet_u32(to, "k"), 1u);

  cfg_Handle_t e = c.Group("e");
  ASSERT_EQ(cfg_KeySet(e, "k", cfg_T_EnumAscii, "x\0y\0", 0), 0);
  // Selects "y" first, so that the change to "x" made by the merge can be seen.
  ASSERT_EQ(cfg_KeySet(e, "k", cfg_T_Ascii, "y", 0), 0);
  ASSERT_EQ(cfg_GroupMerge(e, from), 0);
  EXPECT_STREQ(cfg_KeyGet_Ascii(e, "k"), "x") << "the text is selected";
  EXPECT_STREQ(cfg_KeyGet_EnumAscii(e, "k", 1), "y") << "the list stays";
  EXPECT_EQ(cfg_GroupCompare(from, e), 1) << "an EnumAscii compares as its selected text";
  // "z" is not in the list of the destination, so the merge can neither select nor add it; the
  // earlier choice, "x", stays.
  cfg_KeySet_Ascii(from, "k", "z");
  err = Captured([&] { EXPECT_EQ(cfg_GroupMerge(e, from), cfg_E_NOT_FOUND); });
  EXPECT_TRUE(Has(err, "cfg_GroupMerge():  enum_ascii(k) does not contain 'z'")) << err;
  EXPECT_STREQ(cfg_KeyGet_Ascii(e, "k"), "x");
}

TEST(ConfigMerge, ModeChecksOfTheDestination) {
  Config c;
  cfg_Handle_t from = c.Group("from"), to = c.Group("to");
  cfg_KeySet_u32(from, "a", 5);
  cfg_KeySet_u32(to, "a", 1);
  std::string err = Captured([&] {
    EXPECT_EQ(cfg_GroupMerge(WithMode(to, cfg_ACCESS_READ_ONLY), from), cfg_E_READ_ONLY);
    EXPECT_EQ(cfg_GroupDuplicate(WithMode(to, cfg_ACCESS_READ_ONLY), from), cfg_E_READ_ONLY);
  });
  EXPECT_TRUE(Has(err, "read-only access")) << err;
  // A compare writes nothing, so a read-only handle is accepted. The 0 means "not equal", as the
  // values are 5 and 1; it is not a refusal.
  EXPECT_EQ(cfg_GroupCompare(WithMode(to, cfg_ACCESS_READ_ONLY), from), 0);

  // This mode allows new values for existing keys but no new keys. The merge passes as long as the
  // source holds only "a", and fails once "new" is added to it.
  cfg_Handle_t modify = WithMode(to, cfg_ACCESS_MODIFY_EXISTING_ONLY);
  EXPECT_EQ(cfg_GroupMerge(modify, from), 0) << "every source key exists";
  EXPECT_EQ(cfg_KeyGet_u32(to, "a"), 5u);
  cfg_KeySet_u32(from, "new", 1);
  err = Captured([&] { EXPECT_EQ(cfg_GroupMerge(modify, from), cfg_E_READ_ONLY); });
  EXPECT_TRUE(Has(err, "read-only access")) << err;
  cfg_Type_t t;
  EXPECT_EQ(cfg_KeyGet(to, "new", &t, nullptr, nullptr), cfg_E_NOT_FOUND);

  // A modify-existing duplicate checks before it empties anything.
  cfg_KeySet_u32(to, "extra", 9);
  err = Captured([&] { EXPECT_EQ(cfg_GroupDuplicate(modify, from), cfg_E_READ_ONLY); });
  EXPECT_EQ(cfg_KeyGet_u32(to, "extra"), 9u) << "unchanged";
  // With "new" present, the destination has each key of the source and the check passes. The
  // duplicate then sets the values and still drops "extra", which the source does not have.
  cfg_KeySet_u32(to, "new", 0);
  cfg_KeySet_u32(from, "a", 6);
  EXPECT_EQ(cfg_GroupDuplicate(modify, from), 0);
  EXPECT_EQ(cfg_KeyGet_u32(to, "a"), 6u);
  EXPECT_EQ(cfg_KeyGet(to, "extra", &t, nullptr, nullptr), cfg_E_NOT_FOUND);

  // A clone group cannot be the source of a merge or a compare. It is deleted by hand below, since
  // Config deletes only its own root.
  cfg_Handle_t ov;
  ASSERT_EQ(cfg_GroupClone(from, &ov), 0);
  err = Captured([&] {
    EXPECT_EQ(cfg_GroupMerge(to, ov), cfg_E_UNFINISHED);
    EXPECT_EQ(cfg_GroupCompare(to, ov), cfg_E_UNFINISHED);
  });
  EXPECT_TRUE(Has(err, "unfinished: copy from a clone group not tested")) << err;
  EXPECT_EQ(cfg_GroupDelete(ov, nullptr), 0);
}

TEST(ConfigMerge, DuplicateReplacesTheContent) {
  Config c;
  cfg_Handle_t from = c.Group("from"), to = c.Group("to");
  Fill(from);
  // A key and a group that the source lacks. A merge would keep both, so their absence afterwards
  // tells a duplicate from a merge.
  cfg_KeySet_u32(to, "old", 1);
  cfg_Handle_t oldGroup;
  ASSERT_EQ(cfg_GroupCreate(to, "oldgroup", &oldGroup), 0);
  ASSERT_EQ(cfg_GroupDuplicate(to, from), 0);
  cfg_Type_t t;
  EXPECT_EQ(cfg_KeyGet(to, "old", &t, nullptr, nullptr), cfg_E_NOT_FOUND);
  cfg_Handle_t h;
  EXPECT_EQ(cfg_GroupHandle(to, "oldgroup", &h), cfg_E_NOT_FOUND);
  EXPECT_EQ(cfg_GroupCompare(to, from), 1);
  // The reverse compare is needed too: a leftover key at the top of "to" would not show in the
  // first one.
  EXPECT_EQ(cfg_GroupCompare(from, to), 1);
}

TEST(ConfigMerge, GroupsInsideEachOther) {
  Config c;
  cfg_Handle_t outer = c.Group("outer");
  cfg_Handle_t inner = c.Group("outer/inner");
  cfg_KeySet_u32(inner, "k", 1);
  cfg_KeySet_u32(outer, "o", 2);
  struct Case {
    const char *what;
    std::function<int()> call;
    int rc;
  } cases[] = {
      {"duplicate into a container", [&] { return cfg_GroupDuplicate(outer, inner); }, cfg_E_CONTAINED},
      {"duplicate into itself", [&] { return cfg_GroupDuplicate(outer, outer); }, cfg_E_CONTAINED},
      {"merge into itself", [&] { return cfg_GroupMerge(outer, outer); }, 0},
      {"compare with itself", [&] { return cfg_GroupCompare(outer, outer); }, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int rc = 0;
    std::string err = Captured([&] { rc = k.call(); });
    EXPECT_EQ(rc, k.rc);
    if (k.rc == cfg_E_CONTAINED) {
      EXPECT_TRUE(Has(err, "fromGroup is contained in toGroup")) << err;
    }
    // Checked after each row, because the rows share one configuration and a refused call must not
    // have emptied anything.
    EXPECT_EQ(cfg_KeyGet_u32(c.root, "outer/inner/k"), 1u) << "unchanged";
    EXPECT_EQ(cfg_KeyGet_u32(c.root, "outer/o"), 2u);
  }
  // A container merged into its own subgroup: the destination is never walked as a source.
  ASSERT_EQ(cfg_GroupMerge(inner, outer), 0);
  EXPECT_EQ(cfg_KeyGet_u32(inner, "o"), 2u);
  cfg_Handle_t deeper = c.Group("outer/inner/deeper");
  // By now "inner" holds "k", "o" and the destination "deeper". The merge copies "inner" with its
  // keys but leaves out "deeper"; otherwise it would copy the group it is filling into itself.
  ASSERT_EQ(cfg_GroupMerge(deeper, outer), 0);
  EXPECT_EQ(cfg_KeyGet_u32(deeper, "inner/k"), 1u);
  cfg_Handle_t h;
  EXPECT_EQ(cfg_GroupHandle(deeper, "inner/deeper", &h), cfg_E_NOT_FOUND);
}

// What a compare looks at: every source key, and at every level below the top the key counts and
// the subgroup counts.
TEST(ConfigMerge, CompareTable) {
  struct Case {
    const char *what;
    std::function<void(cfg_Handle_t to)> change;
    // An extra key gives 1 at the top but 0 inside "g", while an extra subgroup gives 0 even at
    // the top. Names match without regard to letter case.
    int equal;
  } cases[] = {
      {"same", [](cfg_Handle_t) {}, 1},
      {"extra key at the top", [](cfg_Handle_t to) { cfg_KeySet_u32(to, "extra", 1); }, 1},
      {"extra key in a subgroup",
       [](cfg_Handle_t to) {
         cfg_Handle_t g;
         cfg_GroupHandleWritable(to, "g", &g);
         cfg_KeySet_u32(g, "extra", 1);
       },
       0},
      {"extra subgroup", [](cfg_Handle_t to) { cfg_Handle_t g; cfg_GroupCreate(to, "more", &g); }, 0},
      {"key missing", [](cfg_Handle_t to) { cfg_KeyDelete(to, "a"); }, 0},
      {"other value", [](cfg_Handle_t to) { cfg_KeySet_u32(to, "a", 9); }, 0},
      {"other array", [](cfg_Handle_t to) { const uint32_t v[2] = {1, 3}; cfg_KeySet_u32ar(to, "arr", v, 8); }, 0},
      {"shorter array", [](cfg_Handle_t to) { const uint32_t v[1] = {1}; cfg_KeySet_u32ar(to, "arr", v, 4); }, 0},
      {"other type", [](cfg_Handle_t to) { cfg_KeyDelete(to, "a"); cfg_KeySet_Float(to, "a", 1.0f); }, 0},
      {"other letter case of names", [](cfg_Handle_t to) { cfg_KeyDelete(to, "a"); cfg_KeySet_u32(to, "A", 1); }, 1},
      {"deep value", [](cfg_Handle_t to) { cfg_Handle_t g; cfg_GroupHandleWritable(to, "g/h", &g); cfg_KeySet_Float(g, "f", 1); }, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Each row gets a new configuration, as the changes would otherwise add up from row to row.
    Config c;
    cfg_Handle_t from = c.Group("from"), to = c.Group("to");
    Fill(from);
    Fill(to);
    // Only the destination is changed, after both sides were filled alike, so the result depends
    // on this one difference.
    k.change(to);
    EXPECT_EQ(cfg_GroupCompare(to, from), k.equal);
  }
}

TEST(ConfigMerge, DeletedHandlesAreRefused) {
  Config c(1);
  cfg_Handle_t from = c.Group("from"), to = c.Group("to");
  cfg_KeySet_u32(from, "a", 1);
  // The handle in "from" is kept although its group is gone. Calls must recognise such a handle
  // both as source and as destination; the compare below passes it first.
  ASSERT_EQ(cfg_GroupDelete(c.root, "from"), 0);
  std::string err = Captured([&] {
    EXPECT_EQ(cfg_GroupMerge(to, from), cfg_E_DELETED_GROUP);
    EXPECT_EQ(cfg_GroupDuplicate(to, from), cfg_E_DELETED_GROUP);
    EXPECT_EQ(cfg_GroupCompare(from, to), cfg_E_DELETED_GROUP);
  });
  EXPECT_TRUE(Has(err, "deleted group")) << err;
}

// Merges in opposite directions between two configurations, and writers of one configuration,
// running at once: nothing blocks and nothing is lost.
TEST(ConfigMerge, ConcurrentCallsNeitherBlockNorLose) {
  Config a, b;
  // Both groups get the same content, so the merges leave the values alike in whatever order they
  // run, and the final compare has a fixed answer.
  cfg_Handle_t ga = a.Group("g"), gb = b.Group("g");
  Fill(ga);
  Fill(gb);
  cfg_Handle_t w = a.Group("w");
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) EXPECT_EQ(cfg_GroupMerge(ga, gb), 0);
  });
  // Opposite to the thread above: if a merge held the lock of one configuration while waiting for
  // the other's, these two could wait for each other for ever.
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) EXPECT_EQ(cfg_GroupMerge(gb, ga), 0);
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Each thread puts its own number in the key names, so 600 different keys are written to one
      // group and no thread overwrites another's.
      for (uint32_t i = 0; i < 200; ++i) cfg_KeySet_u32(w, ("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
    });
  }
  // All threads must have ended before the checks, which would otherwise read a state still in
  // motion.
  for (auto &th : threads) th.join();
  EXPECT_EQ(cfg_GroupCompare(ga, gb), 1);
  for (int t = 0; t < 3; ++t) {
    for (uint32_t i = 0; i < 200; ++i) {
      // The values run from 0 to 199, so the default of 999 can only mean a lost key.
      EXPECT_EQ(cfg_KeyGetOpt_u32(a.root, ("w/k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), 999), i);
    }
  }
}

}  // namespace
