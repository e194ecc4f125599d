// Configuration groups and handles: names and paths, overlays, the access-mode table, deleted
// groups on a private heap, enumeration by index, and that destroying a configuration gives back
// everything it took from its provider.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nox_darozu.h"

namespace {

// Returns what the call wrote to stderr. Calls must not be nested, since googletest allows a
// single stderr capture at a time; results are passed out through variables the lambda captures by
// reference.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A provider that counts its blocks.
struct Counting {
  // Must stay the first member: the library hands back the address of this field, and Alloc and
  // Free cast it to Counting.
  nox_MemProvider_t provider{&kProcs};
  // Blocks handed out and not yet returned, with their sizes. Empty means that everything came
  // back.
  std::map<void *, size_t> out;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<Counting *>(p);
    void *m = malloc(size);
    self->out[m] = size;
    return m;
  }
  // Returns 1 for a block found in the map and 0 for one that isn't, such as a block returned
  // twice, which then doesn't reach free().
  static int Free(nox_MemProvider_t *p, void *m) {
    auto *self = reinterpret_cast<Counting *>(p);
    if (self->out.erase(m) == 0) return 0;
    free(m);
    return 1;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t Counting::kProcs = {Counting::Alloc, Counting::Free};

// A configuration destroyed with the test.
struct Config {
  cfg_Handle_t root = 0;
  // EXPECT rather than ASSERT, because googletest's fatal checks return from the function and
  // can't be used in a constructor. If creation leaves root at 0, the destructor skips the delete.
  explicit Config(int useHeap = 0, nox_MemProvider_t *provider = nullptr) {
    EXPECT_EQ(cfg_Create(provider, useHeap, &root), 0);
  }
  ~Config() {
    if (root) {
      EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0);
    }
  }
  // Looks up a group that must exist and returns a writable handle. A failed lookup is recorded
  // and gives 0, as long as the call wrote nothing.
  cfg_Handle_t Group(const char *path) const {
    cfg_Handle_t h = 0;
    EXPECT_EQ(cfg_GroupHandleWritable(root, path, &h), 0) << path;
    return h;
  }
  // Walks the path one name at a time from the root, reusing groups that exist and creating the
  // others, so paths may share a beginning. Returns the handle of the last group.
  cfg_Handle_t Make(const char *path) const {
    cfg_Handle_t h = root;
    std::string p = path;
    size_t start = 0;
    // After the last name start is one past the size, which ends the loop. For "a/b" (size 3)
    // start goes 0, 2, 4.
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      std::string name = p.substr(start, end - start);
      cfg_Handle_t next = 0;
      if (cfg_GroupHandleWritable(h, name.c_str(), &next) != 0) {
        EXPECT_EQ(cfg_GroupCreate(h, name.c_str(), &next), 0);
      }
      h = next;
      start = end + 1;
    }
    return h;
  }
};

uint32_t U32(cfg_Handle_t h, const char *path) {
  uint32_t v = 0, size = 4;
  cfg_Type_t t;
  int rc = cfg_KeyGet(h, path, &t, &v, &size);
  // A failure becomes a value that no test stores and that still tells the code: cfg_E_EXISTS,
  // -9999, gives 9999 - 9980 = 19 and so 0xDEAD0013.
  return rc == 0 ? v : 0xDEAD0000u + static_cast<uint32_t>(-rc - 9980);
}

// The assertion returns from this helper, not from the test, so the test goes on after a failed
// set.
void SetU32(cfg_Handle_t h, const char *name, uint32_t v) { ASSERT_EQ(cfg_KeySet(h, name, cfg_T_u32, &v, 4), 0) << name; }

// The low two bits of a handle hold its access mode: 0 writable, 1 read-only, 2 modify existing, 3
// write-only. Replacing them directly gives the same group in another mode without asking the
// library.
cfg_Handle_t WithMode(cfg_Handle_t h, int mode) { return (h & ~cfg_Handle_t(3)) | static_cast<cfg_Handle_t>(mode); }

TEST(ConfigGroup, NamesAreCheckedAndCompareWithoutCase) {
  Config c;
  const std::string n32(32, 'x'), n33(33, 'x');
  struct Case {
    std::string name;
    int rc;
  } cases[] = {
      {"Printer", 0},     {"printer", cfg_E_EXISTS}, {n32, 0},         {n33, cfg_E_BAD_NAME},
      {"", cfg_E_BAD_NAME}, {"a/b", cfg_E_BAD_NAME},   {"a b", cfg_E_BAD_NAME}, {"a\\b", cfg_E_BAD_NAME},
      {"tab\t", cfg_E_BAD_NAME}, {"\xC3\xA9t\xC3\xA9", cfg_E_BAD_NAME}, {"p.q-r_s:t!~", 0},
  };
  // The rows share one root and depend on their order: "printer" is refused because "Printer" was
  // created just before. Names of 32 characters are the longest accepted.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Starts at a value other than 0, so that the 0 expected after a refusal proves
    // cfg_GroupCreate wrote it.
    cfg_Handle_t g = 7;
    EXPECT_EQ(cfg_GroupCreate(c.root, k.name.c_str(), &g), k.rc);
    if (k.rc == 0) {
      EXPECT_NE(g, 0u);
    } else {
      EXPECT_EQ(g, 0u);
    }
  }
  cfg_Handle_t a = 0, b = 0;
  ASSERT_EQ(cfg_GroupHandle(c.root, "PRINTER", &a), 0);
  ASSERT_EQ(cfg_GroupHandle(c.root, "printer", &b), 0);
  // Both spellings give the very same handle, mode bits included.
  EXPECT_EQ(a, b);
  SetU32(c.Group("Printer"), "Speed", 9);
  EXPECT_EQ(U32(c.root, "printer/SPEED"), 9u);
  uint32_t v = 10;
  // "speed" replaces the value of "Speed" instead of adding a second key, as the next read shows.
  EXPECT_EQ(cfg_KeySet(c.Group("printer"), "speed", cfg_T_u32, &v, 4), 0);
  EXPECT_EQ(U32(c.root, "Printer/Speed"), 10u);
  EXPECT_EQ(cfg_KeySet(c.root, n33.c_str(), cfg_T_u32, &v, 4), cfg_E_BAD_NAME);
  EXPECT_EQ(cfg_KeySet(c.root, "a b", cfg_T_u32, &v, 4), cfg_E_BAD_NAME);
}

TEST(ConfigGroup, PathsRefuseStraySlashesAndLongComponents) {
  Config c;
  c.Make("a/b/c");
  const std::string n32(32, 'y'), n33(33, 'y');
  c.Make(("a/" + n32).c_str());
  struct Case {
    std::string path;
    int rc;
  } cases[] = {
      {"a/b/c", 0},          {"A/B/C", 0},           {"a/" + n32, 0},        {"a/" + n33, cfg_E_BAD_NAME},
      {"/a", cfg_E_BAD_NAME}, {"a/", cfg_E_BAD_NAME}, {"a//b", cfg_E_BAD_NAME}, {"", cfg_E_BAD_NAME},
      {"a/x", cfg_E_NOT_FOUND}, {"a/b/c/d", cfg_E_NOT_FOUND},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path);
    // Unlike cfg_GroupCreate, which sets its result to 0 on failure, this call must leave the 5
    // alone. A well-formed path to a missing group gives cfg_E_NOT_FOUND, a malformed one
    // cfg_E_BAD_NAME.
    cfg_Handle_t h = 5;
    EXPECT_EQ(cfg_GroupHandle(c.root, k.path.c_str(), &h), k.rc);
    if (k.rc != 0) {
      EXPECT_EQ(h, 5u) << "written only on success";
    }
  }
  SetU32(c.Group("a/b"), "k", 1);
  uint32_t v = 2;
  EXPECT_EQ(cfg_KeySet(c.root, "a/b/k", cfg_T_u32, &v, 4), 0) << "an existing key may be named by a path";
  EXPECT_EQ(U32(c.root, "a/b/k"), 2u);
  EXPECT_EQ(cfg_KeySet(c.root, "a/b/new", cfg_T_u32, &v, 4), cfg_E_BAD_NAME) << "a new key must be a single name";
  EXPECT_EQ(cfg_KeySet(c.root, "a/b/", cfg_T_u32, &v, 4), cfg_E_BAD_NAME);
}

TEST(ConfigGroup, OverlaysReadThroughAndWriteIntoThemselves) {
  Config c;
  cfg_Handle_t src = c.Make("x/y");
  SetU32(src, "k", 5);
  cfg_Handle_t top = c.Group("x");
  cfg_Handle_t ov = 0;
  ASSERT_EQ(cfg_GroupClone(c.root, &ov), 0);

  EXPECT_EQ(U32(ov, "x/y/k"), 5u);
  cfg_Handle_t ro = 0;
  ASSERT_EQ(cfg_GroupHandle(ov, "x/y", &ro), 0);
  EXPECT_EQ(ro, WithMode(src, cfg_ACCESS_READ_ONLY)) << "a read-only handle names the source and creates nothing";
  ASSERT_EQ(cfg_GroupHandle(ov, "x", &ro), 0);
  EXPECT_EQ(ro, WithMode(top, cfg_ACCESS_READ_ONLY));

  cfg_Handle_t w = 0;
  ASSERT_EQ(cfg_GroupHandleWritable(ov, "x/y", &w), 0);
  // The mode bits are masked off on both sides, so the difference is one of groups and not merely
  // of access.
  EXPECT_NE(w & ~cfg_Handle_t(3), src & ~cfg_Handle_t(3)) << "a writable handle makes overlay groups";
  EXPECT_EQ(U32(w, "k"), 5u) << "the new overlay group falls back to the source's group";
  uint32_t same = 5;
  // Writing the value the source already has is accepted. The refusal that follows concerns the
  // type: a u32 in the source can't become a text in the overlay.
  EXPECT_EQ(cfg_KeySet(w, "k", cfg_T_u32, &same, 4), 0);
  std::string err = Captured([&] { EXPECT_EQ(cfg_KeySet(w, "k", cfg_T_Ascii, "text", 0), cfg_E_REFUSED); });
  EXPECT_TRUE(Has(err, "can't change type of key contained by clone")) << err;
  SetU32(w, "k", 6);
  EXPECT_EQ(U32(w, "k"), 6u);
  EXPECT_EQ(U32(ov, "x/y/k"), 6u);
  EXPECT_EQ(U32(src, "k"), 5u) << "the source stays as it was";
  EXPECT_EQ(U32(c.root, "x/y/k"), 5u);
  // The same lookup named the source's group earlier. It changes because the writable handle has
  // since made a group of the overlay's own, so the handle a path gives depends on what was asked
  // for before.
  ASSERT_EQ(cfg_GroupHandle(ov, "x/y", &ro), 0);
  EXPECT_EQ(ro, WithMode(w, cfg_ACCESS_READ_ONLY)) << "now the overlay's own group is found";

  SetU32(ov, "only", 1);
  EXPECT_EQ(U32(ov, "only"), 1u);
  EXPECT_EQ(cfg_KeyGet(c.root, "only", nullptr, nullptr, nullptr), cfg_E_NOT_FOUND);
  err = Captured([&] { EXPECT_EQ(cfg_KeyDelete(ov, "only"), cfg_E_UNFINISHED); });
  EXPECT_TRUE(Has(err, "unfinished")) << err;

  // An overlay of an overlay reads through both.
  cfg_Handle_t ov2 = 0;
  // "x/y/k" comes as 6 from the first overlay, not as the 5 of the root beneath it.
  ASSERT_EQ(cfg_GroupClone(ov, &ov2), 0);
  EXPECT_EQ(U32(ov2, "x/y/k"), 6u);
  EXPECT_EQ(U32(ov2, "only"), 1u);
  // Overlays are deleted by the test itself, the topmost first; Config deletes just the root they
  // read through.
  EXPECT_EQ(cfg_GroupDelete(ov2, nullptr), 0);
  EXPECT_EQ(cfg_GroupDelete(ov, nullptr), 0);
  EXPECT_EQ(U32(c.root, "x/y/k"), 5u);
}

// Which calls each access mode lets through.
TEST(ConfigGroup, ModeTableOverEveryOperation) {
  struct Op {
    const char *name;
    std::function<int(cfg_Handle_t)> call;
    // Indexed by the mode bits that WithMode puts on the handle.
    int rc[4];  // expected result for modes 0..3
  };
  const int RO = cfg_E_READ_ONLY, WO = cfg_E_WRITE_ONLY;
  // The two KeySet rows show what mode 2 is for: a new key is refused, an existing one may change.
  // Reads by name fail in mode 3 alone. The rows with four zeros pass in each mode, also for calls
  // that store something, such as KeyCopy and KeySet_i16ar.
  const Op ops[] = {
      {"GroupCreate", [](cfg_Handle_t h) { cfg_Handle_t g; return cfg_GroupCreate(h, "new", &g); }, {0, RO, RO, 0}},
      {"GroupDelete", [](cfg_Handle_t h) { return cfg_GroupDelete(h, "sub"); }, {0, RO, RO, 0}},
      {"KeyDelete", [](cfg_Handle_t h) { return cfg_KeyDelete(h, "k"); }, {0, RO, RO, 0}},
      {"KeySet new", [](cfg_Handle_t h) { uint32_t v = 1; return cfg_KeySet(h, "n", cfg_T_u32, &v, 4); }, {0, RO, RO, 0}},
      {"KeySet existing", [](cfg_Handle_t h) { uint32_t v = 2; return cfg_KeySet(h, "k", cfg_T_u32, &v, 4); }, {0, RO, 0, 0}},
      {"KeyGet", [](cfg_Handle_t h) { uint32_t v, s = 4; cfg_Type_t t; return cfg_KeyGet(h, "k", &t, &v, &s); }, {0, 0, 0, WO}},
      {"GroupHandle", [](cfg_Handle_t h) { cfg_Handle_t g; return cfg_GroupHandle(h, "sub", &g); }, {0, 0, 0, WO}},
      {"GroupHandleWritable null", [](cfg_Handle_t h) { cfg_Handle_t g; return cfg_GroupHandleWritable(h, nullptr, &g); }, {0, 0, 0, WO}},
      {"GroupHandleByIndex", [](cfg_Handle_t h) { cfg_Handle_t g; char n[33]; return cfg_GroupHandleByIndex(h, 0, &g, n); }, {0, 0, 0, WO}},
      {"KeyOrGroupHandleGetByIndex",
       [](cfg_Handle_t h) { cfg_Type_t t; char n[33]; return cfg_KeyOrGroupHandleGetByIndex(h, 0, &t, n, nullptr, nullptr); },
       {0, 0, 0, WO}},
      {"KeyGetByIndex", [](cfg_Handle_t h) { cfg_Type_t t; char n[33]; return cfg_KeyGetByIndex(h, 0, n, &t, nullptr, nullptr); }, {0, 0, 0, 0}},
      {"GroupClone",
       [](cfg_Handle_t h) {
         cfg_Handle_t o;
         // The clone is deleted at once, so that none is left when Config deletes the root; o is
         // used only after a success, as it isn't set before.
         int rc = cfg_GroupClone(h, &o);
         if (rc == 0) cfg_GroupDelete(o, nullptr);
         return rc;
       },
       {0, 0, 0, 0}},
      {"KeyCopy", [](cfg_Handle_t h) { return cfg_KeyCopy(h, "copy", "k"); }, {0, 0, 0, 0}},
      {"KeyAccess", [](cfg_Handle_t h) { uint8_t b[2]; return cfg_KeyAccess(h, "bytes", b, 2, 0, 1); }, {0, 0, 0, 0}},
      {"KeyGet_Ascii", [](cfg_Handle_t h) { return cfg_KeyGet_Ascii(h, "text") == nullptr ? -1 : 0; }, {0, 0, 0, 0}},
      {"KeySet_i16ar", [](cfg_Handle_t h) { int16_t v[2] = {1, 2}; return cfg_KeySet_i16ar(h, "arr", v, 4); }, {0, 0, 0, 0}},
  };
  for (const Op &op : ops) {
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(std::string(op.name) + " mode " + std::to_string(mode));
      // A fresh configuration for each pair of operation and mode, because the operations change
      // it: after GroupDelete in mode 0, for example, "sub" would be gone for the next mode.
      Config c;
      cfg_Handle_t g = c.Make("g");
      cfg_Handle_t sub;
      ASSERT_EQ(cfg_GroupCreate(g, "sub", &sub), 0);
      SetU32(g, "k", 1);
      cfg_KeySet_Ascii(g, "text", "hello");
      const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      cfg_KeySet_u8ar(g, "bytes", bytes, 8);
      const uint32_t arr[2] = {0, 0};
      cfg_KeySet_u32ar(g, "arr", arr, 8);
      int rc = 0;
      // The content above is made through the writable handle; the mode under test is put on for
      // this one call.
      std::string err = Captured([&] { rc = op.call(WithMode(g, mode)); });
      EXPECT_EQ(rc, op.rc[mode]) << err;
      // A refusal must also be reported on stderr in words that name the mode, not just returned.
      if (op.rc[mode] == RO) {
        EXPECT_TRUE(Has(err, "read-only access")) << err;
      }
      if (op.rc[mode] == WO) {
        EXPECT_TRUE(Has(err, "write-only access")) << err;
      }
    }
  }
}

TEST(ConfigGroup, ModeNamedByTheHandleFunction) {
  Config c;
  c.Make("g");
  struct Case {
    int (*fn)(cfg_Handle_t, const char *, cfg_Handle_t *);
    int mode;
  } cases[] = {{cfg_GroupHandleWritable, 0},
               {cfg_GroupHandle, 1},
               {cfg_GroupHandleModifyExistingOnly, 2},
               {cfg_GroupHandleWriteOnly, 3}};
  for (const Case &k : cases) {
    cfg_Handle_t h = 0;
    ASSERT_EQ(k.fn(c.root, "g", &h), 0);
    EXPECT_EQ(static_cast<int>(h & 3), k.mode);
    cfg_Handle_t again = 0;
    // Starts from a read-only handle, yet the result has the mode of the function called. The mode
    // of the handle passed in doesn't limit the new one, so even cfg_GroupHandleWritable gives
    // mode 0.
    ASSERT_EQ(k.fn(WithMode(c.root, cfg_ACCESS_READ_ONLY), nullptr, &again), 0) << "a null path re-marks the group";
    EXPECT_EQ(again, WithMode(c.root, k.mode));
  }
}

TEST(ConfigGroup, DeletingNeedsTheParentAndTakesTheContent) {
  Config c;
  cfg_Handle_t g = c.Make("p/g/h");
  SetU32(g, "k", 1);
  cfg_Handle_t child = c.Group("p/g");
  // A null name means the group of the handle itself, which works for a root or an overlay but not
  // for a subgroup. The key read below shows that the refusal left the content in place.
  std::string err = Captured([&] { EXPECT_EQ(cfg_GroupDelete(child, nullptr), cfg_E_REFUSED); });
  EXPECT_TRUE(Has(err, "cfg_GroupDelete() can't delete a group without knowing its parent. Use "
                       "cfg_GroupDelete(parent, 'name')"))
      << err;
  EXPECT_EQ(U32(c.root, "p/g/h/k"), 1u);
  // With the parent's handle the delete works, finds "g" by "G" and takes "h" and its key along.
  EXPECT_EQ(cfg_GroupDelete(c.Group("p"), "G"), 0);
  cfg_Handle_t h;
  EXPECT_EQ(cfg_GroupHandle(c.root, "p/g", &h), cfg_E_NOT_FOUND);
  EXPECT_EQ(cfg_GroupDelete(c.root, "p/g"), cfg_E_NOT_FOUND);
  EXPECT_EQ(cfg_GroupDelete(0, "p"), 0) << "a null handle";
}

TEST(ConfigGroup, DeletedGroupsOfAPrivateHeapAreRefused) {
  Config c(1);
  cfg_Handle_t g = c.Make("a/b");
  SetU32(g, "k", 3);
  // Both handles are fetched before the delete. "a" is the group deleted by name, g is "a/b"
  // inside it, and the two must be recognised as deleted alike.
  cfg_Handle_t a = c.Group("a");
  cfg_Handle_t keep = c.Make("keep");
  ASSERT_EQ(cfg_GroupDelete(c.root, "a"), 0);
  // The calls include a delete with a null name and a set with null data. They too must report the
  // deleted group, so that check has to come before those on the parent or the data.
  const std::function<int(cfg_Handle_t)> calls[] = {
      [](cfg_Handle_t h) { cfg_Handle_t o; return cfg_GroupCreate(h, "n", &o); },
      [](cfg_Handle_t h) { cfg_Handle_t o; return cfg_GroupHandle(h, nullptr, &o); },
      [](cfg_Handle_t h) { cfg_Handle_t o; return cfg_GroupClone(h, &o); },
      [](cfg_Handle_t h) { return cfg_GroupDelete(h, nullptr); },
      [](cfg_Handle_t h) { cfg_Type_t t; return cfg_KeyGet(h, "k", &t, nullptr, nullptr); },
      [](cfg_Handle_t h) { uint32_t v = 1; return cfg_KeySet(h, "k", cfg_T_u32, &v, 4); },
      [](cfg_Handle_t h) { char n[33]; cfg_Type_t t; return cfg_KeyGetByIndex(h, 0, n, &t, nullptr, nullptr); },
      [](cfg_Handle_t h) { return cfg_KeySet_u16ar(h, "k", nullptr, 0); },
  };
  for (cfg_Handle_t h : {g, a}) {
    for (const auto &call : calls) {
      int rc = 0;
      std::string err = Captured([&] { rc = call(h); });
      EXPECT_EQ(rc, cfg_E_DELETED_GROUP);
      EXPECT_TRUE(Has(err, "deleted group")) << err;
    }
  }
  // A neighbour on the same heap still takes new keys after the delete and the refused calls.
  SetU32(keep, "still", 4);
  EXPECT_EQ(U32(c.root, "keep/still"), 4u);
}

TEST(ConfigGroup, SubgroupsAndKeysComeByIndexInNameOrder) {
  Config c;
  cfg_Handle_t g = c.Make("g");
  // Created out of order, so that the sorted order below can't come from the order of creation.
  for (const char *n : {"b", "A", "c"}) {
    cfg_Handle_t s;
    ASSERT_EQ(cfg_GroupCreate(g, n, &s), 0);
  }
  SetU32(g, "Zk", 26);
  SetU32(g, "ak", 1);
  const char *expect[] = {"A", "b", "c"};
  for (uint32_t i = 0; i < 3; ++i) {
    char name[33] = "x";
    cfg_Handle_t s = 0;
    // The parent is passed read-only, yet the subgroup's handle comes back writable and equals the
    // one found by name.
    ASSERT_EQ(cfg_GroupHandleByIndex(WithMode(g, 1), i, &s, name), 0);
    EXPECT_STREQ(name, expect[i]);
    EXPECT_EQ(s & 3, 0u) << "by-index handles are writable";
    cfg_Handle_t byName = 0;
    ASSERT_EQ(cfg_GroupHandleWritable(g, expect[i], &byName), 0);
    EXPECT_EQ(s, byName);
  }
  char name[33] = "x";
  cfg_Handle_t s = 0;
  EXPECT_EQ(cfg_GroupHandleByIndex(g, 3, &s, name), cfg_E_NOT_FOUND);
  // Past the last subgroup the name is emptied, so a caller doesn't see the one from the previous
  // index.
  EXPECT_EQ(name[0], '\0');

  // Keys first, then groups, in one index space.
  struct Row {
    const char *name;
    cfg_Type_t type;
  } rows[] = {{"ak", cfg_T_u32}, {"Zk", cfg_T_u32}, {"A", cfg_T_Group}, {"b", cfg_T_Group}, {"c", cfg_T_Group}};
  // The two keys take indexes 0 and 1 and the three groups 2 to 4. "ak" before "Zk" shows an order
  // without case, as plain byte order would put the capital first.
  for (uint32_t i = 0; i < 5; ++i) {
    cfg_Type_t t = cfg_T_None;
    unsigned char value[16] = {};
    uint32_t size = sizeof value;
    ASSERT_EQ(cfg_KeyOrGroupHandleGetByIndex(g, i, &t, name, value, &size), 0);
    EXPECT_STREQ(name, rows[i].name);
    EXPECT_EQ(t, rows[i].type);
    if (t == cfg_T_Group) {
      // For a group the value is its handle, copied out of the byte buffer with memcpy because the
      // buffer needn't be aligned for one.
      ASSERT_EQ(size, sizeof(cfg_Handle_t));
      cfg_Handle_t h;
      std::memcpy(&h, value, sizeof h);
      cfg_Handle_t byName = 0;
      ASSERT_EQ(cfg_GroupHandleWritable(g, rows[i].name, &byName), 0);
      EXPECT_EQ(h, byName);
    } else {
      EXPECT_EQ(size, 4u);
    }
  }
  // Set to a real type first, so that cfg_T_None afterwards proves the failing call wrote it.
  cfg_Type_t t = cfg_T_u32;
  EXPECT_EQ(cfg_KeyOrGroupHandleGetByIndex(g, 5, &t, name, nullptr, nullptr), cfg_E_NOT_FOUND);
  EXPECT_EQ(t, cfg_T_None);

  // Through an overlay the base group's keys are listed, with the overlay's values.
  cfg_Handle_t ov;
  ASSERT_EQ(cfg_GroupClone(g, &ov), 0);
  SetU32(ov, "ak", 100);
  uint32_t v = 0, size = 4;
  ASSERT_EQ(cfg_KeyGetByIndex(ov, 0, name, &t, &v, &size), 0);
  EXPECT_STREQ(name, "ak");
  EXPECT_EQ(v, 100u);
  // The overlay's own "ak" stands in for the base key and isn't counted again, so index 2 is
  // already past the end.
  EXPECT_EQ(cfg_KeyGetByIndex(ov, 2, name, &t, &v, &size), cfg_E_NOT_FOUND);
  EXPECT_EQ(cfg_GroupDelete(ov, nullptr), 0);
}

// Many keys and groups added and removed in scrambled orders: every survivor stays reachable and
// the by-index order stays sorted.
TEST(ConfigGroup, BagsStaySoundThroughAddsAndDeletes) {
  Config c(1);
  const int n = 97;
  // Since 97 is prime, multiplying by 37 visits each number from 0 to 96 once, in scattered order:
  // n0, n37, n74, n14 and so on. The names are therefore distinct.
  auto name = [](int i) { return "n" + std::to_string((i * 37) % 97); };
  for (int i = 0; i < n; ++i) {
    SetU32(c.root, name(i).c_str(), static_cast<uint32_t>(i));
    cfg_Handle_t g;
    ASSERT_EQ(cfg_GroupCreate(c.root, ("G" + name(i)).c_str(), &g), 0);
    SetU32(g, "k", static_cast<uint32_t>(i));
  }
  // The factor 11 scatters the deletes in the same way without hitting a name twice. The groups
  // were made with "G" and are deleted with "g", which also uses the match without case.
  for (int i = 0; i < n; i += 3) {
    ASSERT_EQ(cfg_KeyDelete(c.root, name((i * 11) % n).c_str()), 0);
    ASSERT_EQ(cfg_GroupDelete(c.root, ("g" + name((i * 11) % n)).c_str()), 0);
  }
  std::vector<std::string> keys, groups;
  for (uint32_t i = 0;; ++i) {
    char nm[33];
    cfg_Type_t t;
    // The first index that fails ends the listing, so a gap in the index space would show up as
    // too few names below.
    if (cfg_KeyOrGroupHandleGetByIndex(c.root, i, &t, nm, nullptr, nullptr) != 0) break;
    (t == cfg_T_Group ? groups : keys).push_back(nm);
  }
  // i takes 0, 3, ... 96, which is (97 + 2) / 3 = 33 deletes and leaves 64 keys and 64 groups.
  int removed = (n + 2) / 3;
  EXPECT_EQ(keys.size(), static_cast<size_t>(n - removed));
  EXPECT_EQ(groups.size(), static_cast<size_t>(n - removed));
  // Strictly less, so a name listed twice fails as well as one out of order.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(strcasecmp(keys[i - 1].c_str(), keys[i].c_str()), 0);
  for (size_t i = 1; i < groups.size(); ++i) EXPECT_LT(strcasecmp(groups[i - 1].c_str(), groups[i].c_str()), 0);
  for (const std::string &k : keys) {
    // Stored values run from 0 to 96, while U32 turns a failed lookup into 0xDEAD0000 or more, so
    // this also checks that the key can be found by name.
    EXPECT_LT(U32(c.root, k.c_str()), 97u) << k;
    // A key and the group named after it were given the same i, so a mix-up between entries would
    // show as a difference.
    EXPECT_EQ(U32(c.root, ("G" + k + "/k").c_str()), U32(c.root, k.c_str())) << k;
  }
}

TEST(ConfigGroup, DestroyingGivesEverythingBack) {
  for (int useHeap : {0, 1}) {
    SCOPED_TRACE(useHeap);
    // Declared outside the inner block because it must outlive the configuration: Config's
    // destructor gives the blocks back at the closing brace, and the count is checked after that.
    Counting counting;
    {
      Config c(useHeap, &counting.provider);
      ASSERT_NE(c.root, 0u);
      cfg_Handle_t g = c.Make("a/b/c");
      // A long text next to the two-letter one below, so that both large and small values have to
      // be given back.
      std::string big(3000, 'q');
      cfg_KeySet_Ascii(g, "big", big.c_str());
      cfg_KeySet_Ascii(g, "s", "ab");
      const float f[3] = {1, 2, 3};
      cfg_KeySet_f32ar(c.root, "f", f, sizeof f);
      cfg_KeySet(c.Make("e"), "list", cfg_T_EnumAscii, "one\0two\0", 0);
      cfg_Handle_t ov;
      ASSERT_EQ(cfg_GroupClone(c.root, &ov), 0);
      SetU32(ov, "o", 1);
      ASSERT_EQ(cfg_GroupDelete(ov, nullptr), 0);
      ASSERT_EQ(cfg_GroupDelete(c.root, "a/b"), 0);
      // Shows that blocks did come from this provider; without it the check for an empty map below
      // could pass with the provider unused.
      EXPECT_FALSE(counting.out.empty());
    }
    EXPECT_TRUE(counting.out.empty()) << counting.out.size() << " blocks left";
  }
}

}  // namespace
