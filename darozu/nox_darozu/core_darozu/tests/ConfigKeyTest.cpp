// Configuration keys: the general getter and setter, inline values, texts and EnumAscii lists,
// the typed getters' policies, array and 16-bit array accessors, byte-range access, key copy, and
// setting keys while the memory provider fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nox_darozu.h"

namespace {

// Runs the call with stderr redirected and returns all it wrote there. GoogleTest allows one
// stderr capture at a time, so a call passed in here must not use Captured itself.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Owns one configuration for the length of a test. A root of 0 means there is nothing to delete,
// so the destructor skips it; otherwise the delete itself is checked, which makes each test using
// this type also a test of the clean-up.
struct Config {
  cfg_Handle_t root = 0;
  explicit Config(nox_MemProvider_t *provider = nullptr, int useHeap = 0) {
    EXPECT_EQ(cfg_Create(provider, useHeap, &root), 0);
  }
  ~Config() {
    if (root) {
      EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0);
    }
  }
};

// A provider that fails while `failing` is set.
struct Failing {
  // Must stay the first member: the callbacks get a pointer to this member and cast it back to
  // Failing, which holds only while both share one address.
  nox_MemProvider_t provider{&kProcs};
  bool failing = false;
  // Blocks handed out and not yet freed. It rises only on a granted allocation, so a refused call
  // that neither leaks nor frees anything leaves it as it was.
  int live = 0;
  static void *Alloc(nox_MemProvider_t *p, size_t size) {
    auto *self = reinterpret_cast<Failing *>(p);
    if (self->failing) return nullptr;
    ++self->live;
    return malloc(size);
  }
  // Works while `failing` is set too, so a configuration can still give back memory when it can
  // get none.
  static int Free(nox_MemProvider_t *p, void *m) {
    --reinterpret_cast<Failing *>(p)->live;
    free(m);
    return 1;
  }
  static const nox_MemProviderProcs_t kProcs;
};
const nox_MemProviderProcs_t Failing::kProcs = {Failing::Alloc, Failing::Free};

// Reads a value whole through the general getter, whatever its type. A failure comes back as the
// text "rc" plus the code, so that a comparison with the expected bytes fails and shows the code.
// Texts include their closing NUL, and a value over 512 bytes does not fit the buffer.
std::string Bytes(cfg_Handle_t h, const char *path, cfg_Type_t *type = nullptr) {
  unsigned char buf[512];
  uint32_t size = sizeof buf;
  cfg_Type_t t;
  int rc = cfg_KeyGet(h, path, &t, buf, &size);
  if (type) *type = t;
  if (rc != 0) return "rc" + std::to_string(rc);
  return std::string(reinterpret_cast<char *>(buf), size);
}

TEST(ConfigKey, GetAnswersTypeSizeAndValue) {
  Config c;
  cfg_KeySet_Ascii(c.root, "s3", "abc");
  cfg_Type_t t = cfg_T_None;
  char buf[8] = {};
  uint32_t size = 4;
  // The size goes in as the room in the buffer and comes out as the size of the value. "abc" takes
  // 4 bytes with its NUL, so a size of 4 is just enough.
  ASSERT_EQ(cfg_KeyGet(c.root, "s3", &t, buf, &size), 0);
  EXPECT_EQ(t, cfg_T_Ascii);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buf, "abc");

  // Without a buffer the incoming size has no meaning: 123 is replaced by the real size, 4.
  size = 123;
  EXPECT_EQ(cfg_KeyGet(c.root, "s3", &t, nullptr, &size), 0) << "a size query";
  EXPECT_EQ(size, 4u);
  // Two bytes are too few for four. The call fails but still gives the size needed, and the 'x'
  // shows that no part of the value was written.
  size = 2;
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(cfg_KeyGet(c.root, "s3", &t, buf, &size), cfg_E_SIZE);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf[0], 'x');
  size = 0;
  EXPECT_EQ(cfg_KeyGet(c.root, "s3", &t, buf, &size), 0) << "a zero size is a size query too";
  EXPECT_EQ(size, 4u);

  // Starts with a real type, so that the check sees the failed call reset it to cfg_T_None.
  t = cfg_T_u32;
  EXPECT_EQ(cfg_KeyGet(c.root, "missing", &t, buf, &size), cfg_E_NOT_FOUND);
  EXPECT_EQ(t, cfg_T_None);

  // Any nonzero input counts as true: 7 goes in and 1 comes out, through the general getter as
  // well as the typed one.
  int truth = 7;
  ASSERT_EQ(cfg_KeySet(c.root, "b", cfg_T_Bool, &truth, 4), 0);
  uint32_t v = 0;
  size = 4;
  ASSERT_EQ(cfg_KeyGet(c.root, "b", &t, &v, &size), 0);
  EXPECT_EQ(t, cfg_T_Bool);
  EXPECT_EQ(v, 1u) << "a Bool reads as 0 or 1";
  EXPECT_EQ(cfg_KeyGet_Bool(c.root, "b"), 1);
}

TEST(ConfigKey, SetChecksTypeAndSize) {
  Config c;
  uint32_t w = 1;
  const std::vector<uint8_t> big(cfg_VALUE_MAX + 1, 1);
  struct Case {
    const char *what;
    int type;
    const void *data;
    uint32_t size;
    int rc;
  } cases[] = {
      {"type 0", 0, &w, 4, cfg_E_TYPE},
      {"type 9", 9, &w, 4, cfg_E_TYPE},
      {"u32 of 2 bytes", cfg_T_u32, &w, 2, cfg_E_SIZE},
      {"text with a size", cfg_T_Ascii, "abc", 4, cfg_E_SIZE},
      {"u32ar of 6 bytes", cfg_T_u32ar, big.data(), 6, cfg_E_SIZE},
      {"f32ar over the limit", cfg_T_f32ar, big.data(), cfg_VALUE_MAX + 4, cfg_E_SIZE},
      {"u8ar over the limit", cfg_T_u8ar, big.data(), cfg_VALUE_MAX + 1, cfg_E_SIZE},
      {"u8ar at the limit", cfg_T_u8ar, big.data(), cfg_VALUE_MAX, 0},
      {"u8ar of size 0", cfg_T_u8ar, big.data(), 0, cfg_E_SIZE},
  };
  // All rows set the same key "k", so their order matters. Only the row at the limit stores
  // something: before it the key does not exist, and the refused row after it must leave the
  // stored value alone.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int rc = 0;
    // The type is kept as an int in the table and cast here, so that values outside the known
    // types can be passed in.
    std::string err = Captured([&] { rc = cfg_KeySet(c.root, "k", static_cast<cfg_Type_t>(k.type), k.data, k.size); });
    EXPECT_EQ(rc, k.rc);
    if (k.rc == cfg_E_TYPE) {
      EXPECT_TRUE(Has(err, "bad type")) << err;
    }
    if (k.size == 0 && k.type == cfg_T_u8ar) {
      EXPECT_TRUE(Has(err, "expected a positive size to be stored")) << err;
    }
    // The row of size 0 is left out because it comes after the row that stores; its effect is
    // checked once the loop has ended.
    if (k.rc != 0 && std::string(k.what) != "u8ar of size 0") {
      cfg_Type_t t;
      uint32_t size = 0;
      int got = cfg_KeyGet(c.root, "k", &t, nullptr, &size);
      // As the rows stand, each refused row that gets here runs before anything is stored and so
      // finds no key. The size check serves refused rows placed after the one at the limit.
      if (got == 0) {
        EXPECT_EQ(size, static_cast<uint32_t>(cfg_VALUE_MAX)) << "the earlier value stays";
      } else {
        EXPECT_EQ(got, cfg_E_NOT_FOUND);
      }
    }
  }
  cfg_Type_t t;
  uint32_t size = 0;
  // The last row was refused after a full-size value had been stored, so finding that size here
  // proves that the refusal neither emptied nor removed the key.
  ASSERT_EQ(cfg_KeyGet(c.root, "k", &t, nullptr, &size), 0);
  EXPECT_EQ(size, static_cast<uint32_t>(cfg_VALUE_MAX)) << "a refused byte array of size 0 stores nothing";
}

// Short values live in the key itself; the byte-range accessor only reaches values in a block.
TEST(ConfigKey, ShortValuesRoundTripInlineAndBlock) {
  Config c;
  struct Case {
    const char *name;
    cfg_Type_t type;
    std::string value;
    // Whether the value is expected to sit in the key. The loop compares it for the byte arrays
    // alone, since only those rows call cfg_KeyAccess. The values are built with explicit lengths
    // because some contain zero bytes, which would otherwise cut them short.
    bool inlineForm;
  } cases[] = {
      {"b1", cfg_T_u8ar, std::string("\x01", 1), true},
      {"b4", cfg_T_u8ar, std::string("\x01\x00\x03\x04", 4), true},
      {"b5", cfg_T_u8ar, std::string("\x01\x02\x03\x04\x05", 5), false},
      {"a1", cfg_T_u32ar, std::string("\x01\x02\x03\x04", 4), true},
      {"a2", cfg_T_u32ar, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), false},
      {"f1", cfg_T_f32ar, std::string("\x00\x00\x80\x3F", 4), false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(cfg_KeySet(c.root, k.name, k.type, k.value.data(), static_cast<uint32_t>(k.value.size())), 0);
    cfg_Type_t t;
    EXPECT_EQ(Bytes(c.root, k.name, &t), k.value);
    EXPECT_EQ(t, k.type);
    if (k.type == cfg_T_u8ar) {
      unsigned char b;
      // This is how the storage form shows from outside: b1 and b4 are refused with cfg_E_TYPE,
      // while b5 can be read. The border for byte arrays thus lies between 4 and 5 bytes.
      EXPECT_EQ(cfg_KeyAccess(c.root, k.name, &b, 1, 0, 1), k.inlineForm ? cfg_E_TYPE : 0);
    }
  }
  // The same key is rewritten with texts of growing length. With the NUL they take 1, 2, 4, 5 and
  // 14 bytes, so they pass the four-byte mark at which byte arrays change form.
  for (const char *text : {"", "a", "abc", "abcd", "a longer text"}) {
    cfg_KeySet_Ascii(c.root, "t", text);
    EXPECT_EQ(Bytes(c.root, "t"), std::string(text) + '\0');
    EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "t"), text);
  }
  // Changing between forms keeps only the new value.
  ASSERT_EQ(cfg_KeySet(c.root, "b5", cfg_T_u8ar, "\x09", 1), 0);
  EXPECT_EQ(Bytes(c.root, "b5"), "\x09");
}

TEST(ConfigKey, EnumAsciiSelectsAmongItsTexts) {
  Config c;
  // A list is a run of NUL-terminated texts closed by an empty one. The literal's own hidden NUL
  // gives that empty text, so the last \0 written out must stay. The size is passed as 0, as for
  // plain texts.
  ASSERT_EQ(cfg_KeySet(c.root, "color", cfg_T_EnumAscii, "red\0green\0blue\0", 0), 0);
  cfg_Type_t t;
  // The length 4 takes in the NUL. The general getter gives the selected text and calls it
  // cfg_T_Ascii, so a caller cannot tell from it that a list lies behind.
  EXPECT_EQ(Bytes(c.root, "color", &t), std::string("red", 4)) << "the first text is selected";
  EXPECT_EQ(t, cfg_T_Ascii);
  // Setting a text on such a key does not replace the list; it picks the entry equal to the text.
  // A text that is not in the list is refused, and the earlier choice stays.
  EXPECT_EQ(cfg_KeySet(c.root, "color", cfg_T_Ascii, "green", 0), 0);
  EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "color"), "green");
  EXPECT_EQ(cfg_KeySet(c.root, "color", cfg_T_Ascii, "Blue", 0), cfg_E_NOT_FOUND) << "exact case only";
  EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "color"), "green");
  // The entries come back in list order whichever is selected. Index 3 is one past the last and
  // gives a null pointer, which is how a caller finds the end.
  const char *expect[] = {"red", "green", "blue", nullptr};
  for (int i = 0; i < 4; ++i) {
    const char *got = cfg_KeyGet_EnumAscii(c.root, "color", i);
    if (expect[i]) {
      EXPECT_STREQ(got, expect[i]);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  // The answer is the position in the list passed to this call, where "green" is number 1, counted
  // from 0.
  EXPECT_EQ(cfg_KeyGet_Enum(c.root, "color", "red\0green\0blue\0", 0), 1);

  ASSERT_EQ(cfg_KeySet(c.root, "color", cfg_T_EnumAscii, "cyan\0magenta\0", 0), 0);
  EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "color"), "cyan") << "a new list replaces the old and selects its first";
  // The new list has two texts, so index 2, which was "blue" before, is now past the end.
  EXPECT_EQ(cfg_KeyGet_EnumAscii(c.root, "color", 2), nullptr);

  cfg_KeySet_Ascii(c.root, "plain", "x");
  // The three failures all answer null, so only the reports tell a wrong type, a missing key and a
  // bad handle apart.
  std::string err = Captured([&] {
    EXPECT_EQ(cfg_KeyGet_EnumAscii(c.root, "plain", 0), nullptr);
    EXPECT_EQ(cfg_KeyGet_EnumAscii(c.root, "none", 0), nullptr);
    EXPECT_EQ(cfg_KeyGet_EnumAscii(0, "plain", 0), nullptr);
  });
  EXPECT_TRUE(Has(err, "key 'plain' is not cfg_T_EnumAscii")) << err;
  EXPECT_TRUE(Has(err, "key 'none' not found")) << err;
  EXPECT_TRUE(Has(err, "bad handles")) << err;

  // A list that starts with its closing empty text has no entries, and so nothing that could be
  // selected.
  err = Captured([&] { EXPECT_EQ(cfg_KeySet(c.root, "e", cfg_T_EnumAscii, "\0", 0), cfg_E_SIZE); });
  EXPECT_TRUE(Has(err, "no strings given")) << err;
  // One text of cfg_VALUE_MAX characters needs one byte more with its NUL, which is just over the
  // limit. The pushed NUL ends the text, and the one added by c_str() ends the list.
  std::string tooLong(cfg_VALUE_MAX, 'z');
  tooLong.push_back('\0');
  err = Captured([&] { EXPECT_EQ(cfg_KeySet(c.root, "e", cfg_T_EnumAscii, tooLong.c_str(), 0), cfg_E_SIZE); });
  EXPECT_TRUE(Has(err, "string too long")) << err;
  EXPECT_EQ(cfg_KeyGet(c.root, "e", &t, nullptr, nullptr), cfg_E_NOT_FOUND) << "a refused new key is not left behind";

  // Lists may pass the value limit up to their own cap.
  std::string list;
  // Forty texts of 1001 or 1002 characters make 40110 bytes with their NULs. The letter and the
  // number make each text unique: entry 39 uses letter 39 % 26 = 13, which is 'n'. The NUL that
  // ends the list comes from c_str().
  for (int i = 0; i < 40; ++i) list += std::string(1000, static_cast<char>('a' + i % 26)) + std::to_string(i) + '\0';
  ASSERT_EQ(cfg_KeySet(c.root, "long", cfg_T_EnumAscii, list.c_str(), 0), 0);
  EXPECT_EQ(std::string(cfg_KeyGet_EnumAscii(c.root, "long", 39)), std::string(1000, 'n') + "39");
}

// How a getter treats failure. kPlain takes no default and reports; kEx gives the default and
// reports; kOpt gives the default and stays silent about a missing key, but still reports a key of
// another type.
enum Policy { kPlain, kEx, kOpt };

// What each typed number getter answers and reports for a missing key, a key of another type and a
// present one.
TEST(ConfigKey, NumberGettersFollowTheirPolicy) {
  Config c;
  cfg_KeySet_u32(c.root, "u", 42);
  cfg_KeySet_Bool(c.root, "b", 1);
  cfg_KeySet_Float(c.root, "f", 2.5f);
  cfg_KeySet_Ascii(c.root, "s", "text");
  struct Getter {
    // The start of the expected report. It is not always the name of the function called:
    // cfg_KeyGetOpt_u32 reports as cfg_KeyGetEx_u32, and cfg_KeyGet_Float as cfg_KeyGetEx_Float.
    const char *report;
    Policy policy;
    // A double holds each u32, Bool and float result exactly, so one signature serves all the
    // getters and the results can be compared with ==.
    std::function<double(const char *)> get;  // default 7 where there is one
    double present;
    const char *presentKey;
  } getters[] = {
      {"cfg_KeyGet_u32(", kPlain, [&](const char *k) { return cfg_KeyGet_u32(c.root, k); }, 42, "u"},
      {"cfg_KeyGetEx_u32(", kEx, [&](const char *k) { return cfg_KeyGetEx_u32(c.root, k, 7); }, 42, "u"},
      {"cfg_KeyGetEx_u32(", kOpt, [&](const char *k) { return cfg_KeyGetOpt_u32(c.root, k, 7); }, 42, "u"},
      {"cfg_KeyGet_Bool(", kPlain, [&](const char *k) { return cfg_KeyGet_Bool(c.root, k); }, 1, "b"},
      {"cfg_KeyGetEx_Bool(", kEx, [&](const char *k) { return cfg_KeyGetEx_Bool(c.root, k, 7); }, 1, "b"},
      {"cfg_KeyGetOpt_Bool(", kOpt, [&](const char *k) { return cfg_KeyGetOpt_Bool(c.root, k, 7); }, 1, "b"},
      {"cfg_KeyGetEx_Float(", kPlain, [&](const char *k) { return cfg_KeyGet_Float(c.root, k); }, 2.5, "f"},
      {"cfg_KeyGetEx_Float(", kEx, [&](const char *k) { return cfg_KeyGetEx_Float(c.root, k, 7); }, 2.5, "f"},
      {"cfg_KeyGetOpt_Float(", kOpt, [&](const char *k) { return cfg_KeyGetOpt_Float(c.root, k, 7); }, 2.5, "f"},
  };
  for (const Getter &g : getters) {
    // The policy number is added because two rows share the report name cfg_KeyGetEx_u32.
    SCOPED_TRACE(g.report + std::to_string(g.policy));
    double v = 0;
    std::string err = Captured([&] { v = g.get(g.presentKey); });
    EXPECT_EQ(v, g.present);
    EXPECT_EQ(err, "");

    err = Captured([&] { v = g.get("missing"); });
    if (g.policy != kPlain) {
      EXPECT_EQ(v, 7);
    }
    // The two sides must agree, so this checks both that kPlain and kEx report a missing key and
    // that kOpt does not.
    EXPECT_EQ(Has(err, std::string(g.report) + "missing)"), g.policy != kOpt) << err;

    // "s" holds a text, which none of these getters accepts. Here kOpt reports as well: a default
    // excuses an absent key, not one of the wrong type.
    err = Captured([&] { v = g.get("s"); });
    if (g.policy != kPlain) {
      EXPECT_EQ(v, 7);
    }
    EXPECT_TRUE(Has(err, std::string(g.report) + "s)")) << err;
  }
}

TEST(ConfigKey, TextGettersAnswerSmallValues) {
  Config c;
  cfg_KeySet_Ascii(c.root, "s", "hello");
  cfg_KeySet_u32(c.root, "u", 1);
  const char *def = "def";
  // Failures come back as the small numbers 0 and 2 in place of a pointer. Turning the pointer
  // into an integer allows a comparison without reading through it, which a string comparison
  // would do.
  auto small = [](const char *p) { return reinterpret_cast<uintptr_t>(p); };
  struct Case {
    const char *key;
    std::function<const char *(const char *)> get;
    // A missing key gives 2 and a key of another type gives 0. Even cfg_KeyGetEx_Ascii, though
    // given a default, answers this way; only cfg_KeyGetOpt_Ascii returns the default, and only
    // for a missing key.
    uintptr_t expect;  // 0, 2, or 1000 for "the default", 2000 for "the text"
    const char *report;
  } cases[] = {
      {"s", [&](const char *k) { return cfg_KeyGet_Ascii(c.root, k); }, 2000, nullptr},
      {"missing", [&](const char *k) { return cfg_KeyGet_Ascii(c.root, k); }, 2, "cfg_KeyGet_Ascii(missing)"},
      {"u", [&](const char *k) { return cfg_KeyGet_Ascii(c.root, k); }, 0, "cfg_KeyGet_Ascii(u)"},
      {"missing", [&](const char *k) { return cfg_KeyGetEx_Ascii(c.root, k, def); }, 2,
       "cfg_KeyGetEx_Ascii(missing) key not found?"},
      {"u", [&](const char *k) { return cfg_KeyGetEx_Ascii(c.root, k, def); }, 0, "cfg_KeyGetEx_Ascii(u) key not found?"},
      {"missing", [&](const char *k) { return cfg_KeyGetOpt_Ascii(c.root, k, def); }, 1000, nullptr},
      {"u", [&](const char *k) { return cfg_KeyGetOpt_Ascii(c.root, k, def); }, 0, "cfg_KeyGetOpt_Ascii(u), keyNameP"},
      {"s", [&](const char *k) { return cfg_KeyGetOpt_Ascii(c.root, k, def); }, 2000, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.key);
    const char *got = nullptr;
    std::string err = Captured([&] { got = k.get(k.key); });
    if (k.expect == 2000) {
      EXPECT_STREQ(got, "hello");
    } else if (k.expect == 1000) {
      // Compares pointers, not texts: the caller must get back the very pointer it passed as
      // default.
      EXPECT_EQ(got, def);
    } else {
      EXPECT_EQ(small(got), k.expect);
    }
    if (k.report) {
      EXPECT_TRUE(Has(err, k.report)) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }

  // Six bytes are exactly enough for "hello" and its NUL.
  char buf[6] = "xxxxx";
  EXPECT_EQ(cfg_KeyGet_AsciiBuf(c.root, "s", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "hello");
  std::string err = Captured([&] {
    // "hello" does not fit in 4 bytes. Unlike cfg_KeyGet, which leaves a buffer that is too small
    // untouched, this getter makes it an empty string, so a caller that ignores the code does not
    // use old content.
    char small4[4] = "xxx";
    EXPECT_EQ(cfg_KeyGet_AsciiBuf(c.root, "s", small4, sizeof small4), cfg_E_SIZE);
    EXPECT_EQ(small4[0], '\0');
    char other[8] = "xxx";
    EXPECT_EQ(cfg_KeyGet_AsciiBuf(c.root, "u", other, sizeof other), cfg_E_TYPE);
    EXPECT_EQ(other[0], '\0');
  });
  EXPECT_TRUE(Has(err, "cfg_KeyGet_AsciiBuf(u)")) << err;
}

TEST(ConfigKey, EnumGettersParseTexts) {
  Config c;
  // Closed by an empty text like the EnumAscii lists. An answer is an index into it, so MODE_SLOW
  // is 1 and MODE_OFF is 2.
  const char list[] = "MODE_FAST\0MODE_SLOW\0MODE_OFF\0";
  cfg_KeySet_Ascii(c.root, "full", "MODE_SLOW");
  cfg_KeySet_Ascii(c.root, "short", "off");
  cfg_KeySet_Ascii(c.root, "bad", "warp");
  struct Case {
    const char *key;
    // With 0, "off" is accepted for MODE_OFF although it lacks the prefix and differs in letter
    // case. Either 1 or 2 alone is enough to refuse it, while a text that equals its entry exactly
    // passes even with 3.
    uint32_t flags;
    // The answers without and with a default. A failure gives -1 in the first case and the passed
    // 9 in the second, whether the key is missing or its text matches nothing.
    int plain, ex;
  } cases[] = {
      {"full", 0, 1, 1}, {"full", 3, 1, 1}, {"short", 0, 2, 2}, {"short", 1, -1, 9},
      {"short", 2, -1, 9}, {"bad", 0, -1, 9}, {"missing", 0, -1, 9},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.key) + " " + std::to_string(k.flags));
    // Collects the reports of the failing rows to keep them out of the test output; their wording
    // is not checked here.
    Captured([&] {
      EXPECT_EQ(cfg_KeyGet_Enum(c.root, k.key, list, k.flags), k.plain);
      EXPECT_EQ(cfg_KeyGetEx_Enum(c.root, k.key, 9, list, k.flags), k.ex);
      EXPECT_EQ(cfg_KeyGetOpt_Enum(c.root, k.key, 9, list, k.flags), k.ex);
    });
  }
}

TEST(ConfigKey, ArrayGettersReportAndLeaveTheBufferAlone) {
  Config c;
  const uint32_t words[2] = {1, 2};
  cfg_KeySet_u32ar(c.root, "w", words, sizeof words);
  const uint8_t bytes[3] = {7, 8, 9};
  cfg_KeySet_u8ar(c.root, "b", bytes, sizeof bytes);
  const float floats[1] = {0.5f};
  cfg_KeySet_f32ar(c.root, "f", floats, sizeof floats);

  // The size given to the array getters is in bytes, not elements, and must equal the stored size
  // exactly.
  uint32_t w[2] = {};
  cfg_KeyGet_u32ar(c.root, "w", w, nullptr, sizeof w);
  EXPECT_EQ(w[1], 2u);
  uint8_t b[3] = {};
  cfg_KeyGet_u8ar(c.root, "b", b, nullptr, sizeof b);
  EXPECT_EQ(b[2], 9);
  float f[1] = {};
  cfg_KeyGet_f32ar(c.root, "f", f, nullptr, sizeof f);
  EXPECT_EQ(f[0], 0.5f);

  struct Case {
    const char *what;
    // The rows judge a failure by its report and by the untouched buffer. A size that is no
    // multiple of the element size, such as 6 for u32, is refused as bad; a possible one that
    // differs from the stored size, such as 16 against 8, as unexpected. A missing key is reported
    // as a bad type.
    std::function<void(uint32_t *)> call;  // into a 4-word buffer filled with 0xEE
    const char *report;
  } cases[] = {
      {"u32ar bad size", [&](uint32_t *buf) { cfg_KeyGet_u32ar(c.root, "w", buf, nullptr, 6); }, "cfg_KeyGet_u32ar:bad size8"},
      {"u8ar size 0", [&](uint32_t *buf) { cfg_KeyGet_u8ar(c.root, "b", reinterpret_cast<uint8_t *>(buf), nullptr, 0); },
       "cfg_KeyGet_u8ar:bad size8"},
      {"u32ar of a byte key", [&](uint32_t *buf) { cfg_KeyGet_u32ar(c.root, "b", buf, nullptr, 4); },
       "cfg_KeyGet_u32ar(b):bad type"},
      {"missing", [&](uint32_t *buf) { cfg_KeyGet_f32ar(c.root, "none", reinterpret_cast<float *>(buf), nullptr, 4); },
       "cfg_KeyGet_f32ar(none):bad type"},
      {"u32ar other size", [&](uint32_t *buf) { cfg_KeyGet_u32ar(c.root, "w", buf, nullptr, 16); },
       "cfg_KeyGet_u32ar:unexpected size"},
      {"u8ar other size", [&](uint32_t *buf) { cfg_KeyGet_i8ar(c.root, "b", reinterpret_cast<int8_t *>(buf), nullptr, 2); },
       "cfg_KeyGet_u8ar:unexpected size"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t buf[4];
    // Filling with bytes of 0xEE makes each word 0xEEEEEEEE, so even a partial write would show
    // below.
    std::memset(buf, 0xEE, sizeof buf);
    std::string err = Captured([&] { k.call(buf); });
    EXPECT_TRUE(Has(err, k.report)) << err;
    for (uint32_t x : buf) EXPECT_EQ(x, 0xEEEEEEEEu);
  }
}

TEST(ConfigKey, SixteenBitArraysWidenAndCheckRanges) {
  Config c;
  const uint32_t zero[2] = {0, 0};
  // The 16-bit setters do not create keys. They need an existing 32-bit array with the same number
  // of elements, so two zero words are stored first.
  cfg_KeySet_u32ar(c.root, "a", zero, sizeof zero);
  const int16_t in[2] = {-1, 2};
  // Four bytes go in and eight are stored: each element takes one 32-bit word. The sign is
  // extended, so -1 becomes 0xFFFFFFFF.
  ASSERT_EQ(cfg_KeySet_i16ar(c.root, "a", in, sizeof in), 0);
  uint32_t stored[2] = {};
  cfg_KeyGet_u32ar(c.root, "a", stored, nullptr, sizeof stored);
  EXPECT_EQ(stored[0], 0xFFFFFFFFu);
  EXPECT_EQ(stored[1], 2u);

  int16_t back[2] = {};
  EXPECT_EQ(cfg_KeyGet_i16ar(c.root, "a", back, nullptr, sizeof back), 0);
  EXPECT_EQ(back[0], -1);
  EXPECT_EQ(back[1], 2);
  uint16_t ub[2] = {};
  // 0xFFFFFFFF does not fit in an unsigned 16-bit element. That is only reported: the call still
  // returns 0 and delivers the low 16 bits, 0xFFFF.
  std::string err = Captured([&] { EXPECT_EQ(cfg_KeyGet_u16ar(c.root, "a", ub, nullptr, sizeof ub), 0); });
  EXPECT_TRUE(Has(err, "s_Key_16ar:unexpected value")) << err;
  EXPECT_EQ(ub[0], 0xFFFF);

  const uint16_t big[2] = {0xFFFF, 0x8000};
  ASSERT_EQ(cfg_KeySet_u16ar(c.root, "a", big, sizeof big), 0);
  cfg_KeyGet_u32ar(c.root, "a", stored, nullptr, sizeof stored);
  EXPECT_EQ(stored[0], 0xFFFFu) << "unsigned values are zero-extended";
  EXPECT_EQ(stored[1], 0x8000u);
  // The stored words are now 65535 and 32768, both above 32767, the largest signed 16-bit value.
  // The same rule applies: a report, but a result of 0.
  err = Captured([&] { EXPECT_EQ(cfg_KeyGet_i16ar(c.root, "a", back, nullptr, sizeof back), 0); });
  EXPECT_TRUE(Has(err, "s_Key_16ar:unexpected value")) << err;

  // One element lives in the key itself.
  const uint32_t one[1] = {5};
  cfg_KeySet_u32ar(c.root, "one", one, sizeof one);
  const uint16_t seven[1] = {7};
  EXPECT_EQ(cfg_KeySet_u16ar(c.root, "one", seven, 2), 0);
  EXPECT_EQ(cfg_KeyGet_u16ar(c.root, "one", ub, nullptr, 2), 0);
  EXPECT_EQ(ub[0], 7);

  struct Case {
    const char *what;
    std::function<int()> call;
    int rc;
    const char *report;
  } cases[] = {
      {"odd size", [&] { return cfg_KeyGet_u16ar(c.root, "a", ub, nullptr, 3); }, cfg_E_SIZE, "s_Key_16ar:bad size8"},
      {"missing", [&] { return cfg_KeySet_u16ar(c.root, "none", big, 4); }, cfg_E_NOT_FOUND, "s_Key_16ar(none):failed"},
      {"other size", [&] { return cfg_KeySet_u16ar(c.root, "a", big, 2); }, cfg_E_SIZE, "s_Key_16ar:unexpected size"},
      {"text key", [&] { cfg_KeySet_Ascii(c.root, "s", "ab"); return cfg_KeyGet_u16ar(c.root, "s", ub, nullptr, 2); },
       cfg_E_TYPE, "s_Key_16ar:unexpected type"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int rc = 0;
    err = Captured([&] { rc = k.call(); });
    EXPECT_EQ(rc, k.rc);
    EXPECT_TRUE(Has(err, k.report)) << err;
  }
  cfg_KeyGet_u32ar(c.root, "a", stored, nullptr, sizeof stored);
  EXPECT_EQ(stored[0], 0xFFFFu) << "refused calls change nothing";
}

TEST(ConfigKey, ByteRangeAccessStaysInsideTheValue) {
  Config c;
  const uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  cfg_KeySet_u8ar(c.root, "b", bytes, sizeof bytes);
  uint8_t buf[4] = {};
  // The arguments after the buffer are the count, the offset and the direction, where 1 reads and
  // 2 writes. Three bytes from offset 5 end exactly at the value's size of 8, the last range
  // allowed.
  EXPECT_EQ(cfg_KeyAccess(c.root, "b", buf, 3, 5, 1), 0);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(buf[2], 7);
  const uint8_t patch[2] = {0xAA, 0xBB};
  // One parameter serves both directions and so is not const. The cast is sound because a write
  // only reads from the patch.
  EXPECT_EQ(cfg_KeyAccess(c.root, "b", const_cast<uint8_t *>(patch), 2, 6, 2), 0);
  EXPECT_EQ(Bytes(c.root, "b"), std::string("\x00\x01\x02\x03\x04\x05\xAA\xBB", 8));
  // Offset 6 plus 3 bytes ends at 9, one past the value.
  EXPECT_EQ(cfg_KeyAccess(c.root, "b", buf, 3, 6, 1), cfg_E_SIZE);
  // In 32 bits this offset plus 1 wraps round to 0, so a range check on the plain sum would let it
  // pass.
  EXPECT_EQ(cfg_KeyAccess(c.root, "b", buf, 1, 0xFFFFFFFFu, 1), cfg_E_SIZE);
  EXPECT_EQ(cfg_KeyAccess(c.root, "b", buf, 1, 0, 3), cfg_E_INTERNAL);
  cfg_KeySet_u32(c.root, "u", 1);
  EXPECT_EQ(cfg_KeyAccess(c.root, "u", buf, 1, 0, 1), cfg_E_TYPE);
  EXPECT_EQ(cfg_KeyAccess(c.root, "none", buf, 1, 0, 1), cfg_E_NOT_FOUND);
}

TEST(ConfigKey, CopyAndDelete) {
  Config c;
  cfg_Handle_t g;
  ASSERT_EQ(cfg_GroupCreate(c.root, "g", &g), 0);
  ASSERT_EQ(cfg_KeySet(g, "e", cfg_T_EnumAscii, "one\0two\0", 0), 0);
  cfg_KeySet_Float(g, "f", 1.5f);
  cfg_KeySet_Bool(g, "b", 5);
  std::string long_text(300, 'L');
  cfg_KeySet_Ascii(g, "t", long_text.c_str());
  // The two low bits of a handle hold its access mode. Clearing them and putting in another mode
  // gives a second handle to the same group.
  cfg_Handle_t ro = (c.root & ~cfg_Handle_t(3)) | cfg_ACCESS_READ_ONLY;
  EXPECT_EQ(cfg_KeyCopy(ro, "e2", "g/e"), 0) << "any mode may copy";
  cfg_Type_t t;
  EXPECT_EQ(Bytes(c.root, "e2", &t), std::string("one", 4));
  EXPECT_EQ(t, cfg_T_Ascii) << "an EnumAscii copies as its selected text";
  EXPECT_EQ(cfg_KeyCopy(c.root, "f2", "g/f"), 0);
  EXPECT_EQ(cfg_KeyGet_Float(c.root, "f2"), 1.5f);
  EXPECT_EQ(cfg_KeyCopy(c.root, "b2", "g/b"), 0);
  EXPECT_EQ(cfg_KeyGet_Bool(c.root, "b2"), 1);
  // Source and target are one key here. The last check of this test confirms that its text of 300
  // characters is still whole.
  EXPECT_EQ(cfg_KeyCopy(g, "t", "t"), 0) << "onto itself";
  EXPECT_EQ(cfg_KeyCopy(g, "t2", "t"), 0);
  EXPECT_EQ(std::string(cfg_KeyGet_Ascii(g, "t2")), long_text);
  EXPECT_EQ(cfg_KeyCopy(c.root, "x", "g/none"), cfg_E_NOT_FOUND);

  EXPECT_EQ(cfg_KeyDelete(c.root, "g/t2"), 0);
  EXPECT_EQ(cfg_KeyGet(g, "t2", &t, nullptr, nullptr), cfg_E_NOT_FOUND);
  EXPECT_EQ(cfg_KeyDelete(c.root, "g/t2"), cfg_E_NOT_FOUND);
  // Deleting "t2" has not touched "t", so a copy has its own storage.
  EXPECT_EQ(std::string(cfg_KeyGet_Ascii(g, "t")), long_text);
}

// Keys keep their old value when the provider cannot give memory for the new one.
TEST(ConfigKey, SettingWithAFailingAllocatorKeepsTheOldValue) {
  // Declared outside the inner block so that it outlives the configuration, which frees its memory
  // through it; the count can then be checked after the delete.
  Failing failing;
  {
    Config c(&failing.provider);
    std::string oldText(100, 'o'), newText(200, 'n');
    cfg_KeySet_Ascii(c.root, "t", oldText.c_str());
    ASSERT_EQ(cfg_KeySet(c.root, "e", cfg_T_EnumAscii, "a\0b\0", 0), 0);
    // Ten bytes are too many for the key itself, so this value has a block that must survive the
    // failed change below.
    const uint8_t bytes[10] = {1};
    cfg_KeySet_u8ar(c.root, "b", bytes, sizeof bytes);
    failing.failing = true;
    // Taken after the set-up, so that it covers just the refused calls. An equal count afterwards
    // shows that they neither kept a new block nor gave back an old one.
    int live = failing.live;
    std::string err = Captured([&] {
      EXPECT_EQ(cfg_KeySet(c.root, "t", cfg_T_Ascii, newText.c_str(), 0), cfg_E_NO_MEMORY);
      EXPECT_EQ(cfg_KeySet(c.root, "e", cfg_T_EnumAscii, "c\0d\0", 0), cfg_E_NO_MEMORY);
      EXPECT_EQ(cfg_KeySet(c.root, "b", cfg_T_Ascii, newText.c_str(), 0), cfg_E_NO_MEMORY);
      // The value is four bytes, but a new key needs memory for itself, so this fails although
      // setting a short value on an existing key does not.
      EXPECT_EQ(cfg_KeySet(c.root, "new", cfg_T_u32, "abcd", 4), cfg_E_NO_MEMORY);
      cfg_Handle_t g;
      EXPECT_EQ(cfg_GroupCreate(c.root, "g", &g), cfg_E_NO_MEMORY);
    });
    EXPECT_EQ(failing.live, live);
    failing.failing = false;
    EXPECT_EQ(std::string(cfg_KeyGet_Ascii(c.root, "t")), oldText);
    EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "e"), "a");
    EXPECT_STREQ(cfg_KeyGet_EnumAscii(c.root, "e", 1), "b");
    EXPECT_EQ(Bytes(c.root, "b"), std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    cfg_Type_t t;
    EXPECT_EQ(cfg_KeyGet(c.root, "new", &t, nullptr, nullptr), cfg_E_NOT_FOUND);
    // Values held in the key itself need no memory at all.
    failing.failing = true;
    // "ab" is 3 bytes with its NUL and replaces a text of 101 bytes, so the old block is no longer
    // needed; the final count of 0 would show it if it were lost.
    EXPECT_EQ(cfg_KeySet(c.root, "t", cfg_T_Ascii, "ab", 0), 0);
    failing.failing = false;
    EXPECT_STREQ(cfg_KeyGet_Ascii(c.root, "t"), "ab");
  }
  EXPECT_EQ(failing.live, 0);

  failing.failing = true;
  // Starts nonzero so that the check can see a failed create clear the handle.
  cfg_Handle_t root = 5;
  EXPECT_EQ(cfg_Create(&failing.provider, 0, &root), cfg_E_NO_MEMORY);
  EXPECT_EQ(root, 0u);
  EXPECT_EQ(cfg_Create(&failing.provider, 1, &root), cfg_E_NO_MEMORY);
  EXPECT_EQ(failing.live, 0);
}

}  // namespace
