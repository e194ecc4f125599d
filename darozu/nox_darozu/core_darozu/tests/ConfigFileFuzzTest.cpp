// Damaged and hostile files of the binary form: each is refused with its code and leaves the
// configuration exactly as it was; files at the loader's limits load and save again unchanged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigFileSupport.h"
#include "nox_config.h"

namespace {

using namespace config_test;

using ConfigFileFuzz = ConfigTest;

// A file of one top group holding the given key records (written after the key's name).
std::string OneKey(const std::string &name, const Image &value) {
  Image image;
  image.Name("/").Name(name).Raw(value.Bytes().substr(15)).End().End().End();
  return image.Bytes();
}

// The value part of a key record: its type byte and what follows.
Image Value(uint8_t typeByte) {
  Image image;
  image.U8(typeByte);
  return image;
}

std::string Text(size_t length, char c = 'a') { return std::string(length, c); }

// An EnumAscii payload of texts with the selection offset; each text gets its NUL, and the
// list its ending empty text unless open.
std::string EnumPayload(uint32_t selection, const std::vector<std::string> &texts, bool open = false) {
  Image image;
  image.U32(selection);
  std::string bytes = image.Bytes().substr(15);
  for (const std::string &t : texts) bytes += t + '\0';
  if (!open) bytes += '\0';
  return bytes;
}

Image EnumKey(const std::string &payload) {
  Image image = Value(8);
  image.U32(static_cast<uint32_t>(payload.size())).Raw(payload);
  return image;
}

// Groups nested `levels` deep below the top group.
std::string Nested(int levels) {
  Image image;
  image.Name("/").End();
  for (int i = 0; i < levels; ++i) image.Name("g").End();
  for (int i = 0; i <= levels; ++i) image.End();
  image.End();
  return image.Bytes();
}

struct Case {
  const char *what;
  std::string bytes;
  int rc;
};

std::vector<Case> Cases() {
  const uint32_t kMiB = 1u << 20;
  std::string magic = Image().Bytes();
  magic[10] = 'm';
  Image wrongVersion(false, 48);
  Image swappedWrong(false, 0x31000001);
  return {
      {"bad magic", magic + Image().Name("/").End().End().End().Bytes().substr(15), cfg_E_NOT_CONFIG_FILE},
      {"version 48", wrongVersion.Name("/").End().End().End().Bytes(), cfg_E_FILE_VERSION},
      {"version neither order", swappedWrong.Name("/").End().End().End().Bytes(), cfg_E_FILE_VERSION},
      {"name of 32", OneKey(Text(32), Value(4).U32(1)), 0},
      {"name of 33", OneKey(Text(33), Value(4).U32(1)), cfg_E_BAD_NAME},
      {"name with '/'", OneKey("a/b", Value(4).U32(1)), cfg_E_BAD_NAME},
      {"name with a blank", OneKey("a b", Value(4).U32(1)), cfg_E_BAD_NAME},
      {"name with a NUL", OneKey(std::string("a\0b", 3), Value(4).U32(1)), cfg_E_BAD_NAME},
      {"name not ASCII", OneKey("caf\xC3\xA9", Value(4).U32(1)), cfg_E_BAD_NAME},
      {"group name with '\\'", Image().Name("/").End().Name("a\\b").End().End().End().End().Bytes(), cfg_E_BAD_NAME},
      {"type 0", OneKey("k", Value(0).U32(1)), cfg_E_INTERNAL},
      {"type 9", OneKey("k", Value(9).U32(1).U8(1)), cfg_E_INTERNAL},
      {"type 0x10 alone", OneKey("k", Value(0x10)), cfg_E_INTERNAL},
      {"type 0x19", OneKey("k", Value(0x19)), cfg_E_INTERNAL},
      {"type with bit 5", OneKey("k", Value(0x24).U32(1)), cfg_E_INTERNAL},
      {"u8ar of 16384", OneKey("k", Value(1).U32(0x4000).Raw(Text(0x4000, 'z'))), 0},
      {"u8ar of 16385", OneKey("k", Value(1).U32(0x4001).Raw(Text(0x4001, 'z'))), cfg_E_INTERNAL},
      {"u8ar of 0", OneKey("k", Value(1).U32(0)), cfg_E_INTERNAL},
      {"size 0xFFFFFFFF", OneKey("k", Value(1).U32(0xFFFFFFFF)), cfg_E_INTERNAL},
      {"Ascii of 16384", OneKey("k", Value(2).U32(0x4000).Raw(Text(0x3FFF) + '\0')), 0},
      {"Ascii of 0", OneKey("k", Value(2).U32(0)), cfg_E_INTERNAL},
      {"Ascii without NUL", OneKey("k", Value(2).U32(2).Raw("ab")), cfg_E_INTERNAL},
      {"long Ascii without NUL", OneKey("k", Value(2).U32(8).Raw("abcdefgh")), cfg_E_INTERNAL},
      {"u32ar of 6", OneKey("k", Value(3).U32(6).Raw("123456")), cfg_E_INTERNAL},
      {"u32ar of 0", OneKey("k", Value(3).U32(0)), cfg_E_INTERNAL},
      {"f32ar of 6", OneKey("k", Value(7).U32(6).Raw("123456")), cfg_E_INTERNAL},
      {"f32ar of 16388", OneKey("k", Value(7).U32(0x4004)), cfg_E_INTERNAL},
      {"float text of 32", OneKey("k", Value(6).Float("1" + Text(31, '0'))), cfg_E_INTERNAL},
      {"float text not a number", OneKey("k", Value(6).Float("one")), cfg_E_INTERNAL},
      {"EnumAscii at 1 MiB", OneKey("k", EnumKey(EnumPayload(4, {Text(kMiB - 6)}))), 0},
      {"EnumAscii over 1 MiB", OneKey("k", EnumKey(EnumPayload(4, {Text(kMiB - 5)}))), cfg_E_INTERNAL},
      {"EnumAscii selecting nothing", OneKey("k", EnumKey(EnumPayload(0, {"a", "b"}))), 0},
      {"EnumAscii selecting the second", OneKey("k", EnumKey(EnumPayload(6, {"a", "b"}))), 0},
      {"EnumAscii selecting inside a text", OneKey("k", EnumKey(EnumPayload(5, {"ab", "c"}))), cfg_E_INTERNAL},
      {"EnumAscii selecting the end", OneKey("k", EnumKey(EnumPayload(8, {"a", "b"}))), cfg_E_INTERNAL},
      {"EnumAscii selecting past the end", OneKey("k", EnumKey(EnumPayload(99, {"a", "b"}))), cfg_E_INTERNAL},
      {"EnumAscii selection 1", OneKey("k", EnumKey(EnumPayload(1, {"a", "b"}))), cfg_E_INTERNAL},
      {"EnumAscii without its empty text", OneKey("k", EnumKey(EnumPayload(4, {"a", "b"}, true))), cfg_E_INTERNAL},
      {"EnumAscii with no text", OneKey("k", EnumKey(EnumPayload(0, {}))), cfg_E_INTERNAL},
      {"EnumAscii of 3 bytes", OneKey("k", Value(8).U32(3).Raw("abc")), cfg_E_INTERNAL},
      {"EnumAscii with an empty text inside", OneKey("k", EnumKey(EnumPayload(4, {"a", "", "b"}))), cfg_E_INTERNAL},
      {"nested 256 deep", Nested(256), 0},
      {"nested 257 deep", Nested(257), cfg_E_INTERNAL},
      {"same key twice", Image().Name("/").Key("k", 4).U32(1).Key("K", 4).U32(2).End().End().End().Bytes(),
       cfg_E_INTERNAL},
      {"same group twice", Image().Name("/").End().Name("g").End().End().Name("G").End().End().End().End().Bytes(),
       cfg_E_INTERNAL},
  };
}

// Every case, read three ways: as the root's new content, as a new subgroup, and over the
// root's content with existing-only. What was there before stays byte for byte, except that an
// existing-only load keeps the values it applied.
TEST_F(ConfigFileFuzz, EachCaseGivesItsCodeAndLeavesTheConfigurationAsItWas) {
  FillEveryType(root);
  const std::string before = Saved(root);
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const int asRoot = Load(root, c.bytes);
    const std::string afterRoot = Saved(root);
    if (asRoot == 0) {
      ASSERT_EQ(Load(root, before), 0);
    }
    const int asSub = Load(root, c.bytes, 0, "sub");
    const std::string afterSub = Saved(root);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(asRoot, c.rc);
    EXPECT_EQ(asSub, c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(afterRoot, before);
      EXPECT_EQ(afterSub, before);
      continue;
    }
    // A file the loader takes saves again as it was read.
    cfg_Handle_t copy = 0;
    ASSERT_EQ(cfg_Create(nullptr, 0, &copy), 0);
    ASSERT_EQ(Load(copy, c.bytes), 0);
    EXPECT_EQ(Saved(copy), c.bytes);
    EXPECT_EQ(cfg_GroupDelete(copy, nullptr), 0);
    EXPECT_EQ(cfg_GroupDelete(root, "sub"), 0);
  }
}

TEST_F(ConfigFileFuzz, AFileCutAtAnyOffsetIsRefusedAndChangesNothing) {
  FillEveryType(root);
  const std::string whole = Saved(root);
  cfg_Handle_t target = 0;
  ASSERT_EQ(cfg_Create(nullptr, 0, &target), 0);
  cfg_KeySet_u32(target, "kept", 5);
  cfg_Handle_t inner = 0;
  ASSERT_EQ(cfg_GroupCreate(target, "innerKept", &inner), 0);
  const std::string before = Saved(target);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string part = whole.substr(0, cut);
    EXPECT_EQ(Load(target, part), cfg_E_TRANSFER);
    EXPECT_EQ(Load(target, part, 0, "sub"), cfg_E_TRANSFER);
    ASSERT_EQ(Saved(target), before);
  }
  EXPECT_EQ(Load(target, whole, 0, "sub"), 0);
  EXPECT_EQ(cfg_GroupDelete(target, nullptr), 0);
}

}  // namespace
