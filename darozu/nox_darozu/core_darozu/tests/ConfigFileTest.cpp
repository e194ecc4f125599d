// The binary form of configurations: what cfg_GroupSave writes and cfg_GroupLoad reads back,
// either byte order, floats, the four uses of loading and what a refused load leaves.
#include <cfloat>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ConfigFileSupport.h"
#include "nox_config.h"

namespace {

using namespace config_test;

using ConfigFile = ConfigTest;

// Reads a four-byte value through cfg_KeyGet, with size passed in as the room available. A failed
// read is recorded against the path but doesn't stop the test, and value starts at 0 so that the
// result is defined even then.
uint32_t U32Of(cfg_Handle_t h, const char *path) {
  cfg_Type_t type = cfg_T_None;
  uint32_t value = 0, size = 4;
  EXPECT_EQ(cfg_KeyGet(h, path, &type, &value, &size), 0) << path;
  return value;
}

// Copies the text out of a local buffer of 64 bytes, terminator included, so texts used with it
// must stay short. The buffer starts zeroed, which leaves a terminated string to return if the
// read fails without writing.
std::string TextOf(cfg_Handle_t h, const char *path) {
  char text[64] = {};
  EXPECT_EQ(cfg_KeyGet_AsciiBuf(h, path, text, sizeof text), 0) << path;
  return text;
}

TEST_F(ConfigFile, EveryTypeRoundTripsAndSavesAgainByteForByte) {
  FillEveryType(root);
  const std::string saved = Saved(root);
  // The header takes 15 bytes: eleven letters and the version 49 (0x31) as a little-endian word.
  // The explicit length is needed because the literal contains zero bytes, at which a plain C
  // string would end.
  ASSERT_EQ(saved.compare(0, 15, std::string("nox-cfg-bin\x31\0\0\0", 15)), 0);
  ASSERT_EQ(saved.substr(15, 2), "\x01/");

  cfg_Handle_t copy = 0;
  // The copy uses a private heap while the fixture's root does not, so the round trip also crosses
  // the two ways of keeping memory.
  ASSERT_EQ(cfg_Create(nullptr, 1, &copy), 0);
  ASSERT_EQ(Load(copy, saved), 0);
  // Compared from both sides, so that a key present in just one of the two can't be missed by a
  // walk over the other.
  EXPECT_EQ(cfg_GroupCompare(copy, root), 1);
  EXPECT_EQ(cfg_GroupCompare(root, copy), 1);
  EXPECT_EQ(Saved(copy), saved);

  // Values that a compare reads in a reduced form come back as stored.
  cfg_Type_t type = cfg_T_None;
  uint32_t flag = 0, size = 4;
  ASSERT_EQ(cfg_KeyGet(copy, "flag", &type, &flag, &size), 0);
  // FillEveryType sets this Bool with the word 7, yet it reads as 1.
  EXPECT_EQ(flag, 1u);
  // Index 2 counts from 0 over red, green, blue. The last text shows that the whole list was kept,
  // the next check that "green" is still the one selected.
  EXPECT_STREQ(cfg_KeyGet_EnumAscii(copy, "choice", 2), "blue");
  EXPECT_EQ(TextOf(copy, "choice"), "green");
  float floats[6] = {};
  cfg_KeyGet_f32ar(copy, "floats", floats, nullptr, sizeof floats);
  // Exact equality is meant here: nine significant digits are enough to bring back any finite
  // float, from FLT_MAX down to the smallest denormal.
  EXPECT_EQ(floats[2], FLT_MAX);
  EXPECT_EQ(floats[3], Denormal());
  EXPECT_EQ(floats[5], 1.0f / 3);
  EXPECT_EQ(cfg_KeyGet_Float(copy, "ratio"), 1.0f / 3);
  EXPECT_EQ(U32Of(copy, "Inner/n"), 1u);
  EXPECT_EQ(TextOf(copy, "Inner/deep/t"), "x");
  EXPECT_EQ(cfg_GroupDelete(copy, nullptr), 0);
}

// Keys without data, inline values and nested groups, written by hand in name order.
Image HandMade(bool big) {
  // A group is its name, its keys, an End, its subgroups and another End; one last End closes the
  // file. That is why three of them follow the two of "nested": for "sub", for "/" and for the
  // file.
  Image image(big);
  // Bit 0x10 of the type byte marks a key without data, so 0x11 is type 1 with nothing after it.
  // In "d" the size 10 covers the selection word and six text bytes; the selection 6 counts from
  // the start of the value, so it skips the word (4) and "x" with its terminator (2) and lands on
  // "yz". In "i" the size 8 is that of two floats in memory, not of their texts.
  image.Name("/")
      .Key("a", 0x11)
      .Key("b", 2).U32(4).Raw(std::string("abc\0", 4))
      .Key("c", 0x17)
      .Key("d", 8).U32(10).U32(6).Raw(std::string("x\0yz\0\0", 6))
      .Key("e", 3).U32(8).U32(0x01020304).U32(5)
      .Key("f", 5).U32(0x100)
      .Key("g", 6).Float("0.5")
      .Key("h", 1).U32(2).Raw("\xAB\xCD")
      .Key("i", 7).U32(8).Float("-1").Float("1e+10")
      .Key("j", 0x18)
      .End()
      .Name("sub").Key("n", 4).U32(0xCAFE).End()
      .Name("nested").End().End()
      .End()
      .End()
      .End();
  return image;
}

TEST_F(ConfigFile, AHandMadeFileLoadsAndSavesAsItWas) {
  const std::string bytes = HandMade(false).Bytes();
  ASSERT_EQ(Load(root, bytes), 0);
  // Equality holds because the image lists names in sorted order and spells its floats as saving
  // does, for example "1e+10". A new key has to keep to both.
  EXPECT_EQ(Saved(root), bytes);

  cfg_Type_t type = cfg_T_None;
  char buf[8] = {};
  uint32_t size = sizeof buf;
  EXPECT_EQ(cfg_KeyGet(root, "a", &type, buf, &size), cfg_E_NO_DATA);
  EXPECT_EQ(type, cfg_T_u8ar);
  EXPECT_EQ(cfg_KeyGet(root, "j", &type, buf, &size), cfg_E_NO_DATA);
  // Set again because the calls above were given the same variable. Four bytes are exactly "abc"
  // and its terminator.
  size = 4;
  ASSERT_EQ(cfg_KeyGet(root, "b", &type, buf, &size), 0);
  EXPECT_EQ(type, cfg_T_Ascii);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(TextOf(root, "d"), "yz");
  uint32_t words[2] = {};
  cfg_KeyGet_u32ar(root, "e", words, nullptr, sizeof words);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 5u);
  // The word 0x100 has a zero low byte, so a read that looked at one byte would give 0. The save
  // above shows that the word itself was kept as 0x100.
  EXPECT_EQ(cfg_KeyGet_Bool(root, "f"), 1);
  EXPECT_EQ(cfg_KeyGet_Float(root, "g"), 0.5f);
  EXPECT_EQ(U32Of(root, "sub/n"), 0xCAFEu);
}

TEST_F(ConfigFile, ABigEndianFileLoadsWithItsNumbersSwapped) {
  ASSERT_EQ(Load(root, HandMade(true).Bytes()), 0);
  // Sizes, numbers, Bool words, u32ar elements and the selection offset were swapped; bytes,
  // texts and float texts were not: the configuration saves as the little-endian file.
  EXPECT_EQ(Saved(root), HandMade(false).Bytes());
  // The selection word 6 picks "yz" once swapped; left unswapped it would be 0x06000000, far
  // beyond the ten bytes of the value.
  EXPECT_EQ(TextOf(root, "d"), "yz");
  EXPECT_EQ(U32Of(root, "sub/n"), 0xCAFEu);
}

TEST_F(ConfigFile, FloatTextsReadBackExactlyAndRefuseWhatDoesNotFit) {
  // These two sit on either side of the length limit: 3 + 28 = 31 characters are accepted, 3 + 29
  // = 32 refused. They are named variables because the table keeps pointers into them.
  const std::string kText31 = "0.1" + std::string(28, '0');
  const std::string kText32 = "0.1" + std::string(29, '0');
  const struct {
    const char *text;
    int rc;
    float value;
  } cases[] = {
      {"0", 0, 0.0f},
      {"0.1", 0, 0.1f},  // as "%g" writes it
      {"0.100000001", 0, 0.1f},
      {"3.40282347e+38", 0, FLT_MAX},
      {"1.40129846e-45", 0, Denormal()},
      {" -2.5", 0, -2.5f},
      {kText31.c_str(), 0, 0.1f},
      {kText32.c_str(), cfg_E_INTERNAL, 0},
      {"1e300", cfg_E_INTERNAL, 0},
      {"1e-300", cfg_E_INTERNAL, 0},
      {"", cfg_E_INTERNAL, 0},
      {"1.5x", cfg_E_INTERNAL, 0},
      {"0,5", cfg_E_INTERNAL, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Image image;
    // A known key is loaded first, so that a refused second file can be shown to have left it in
    // place.
    image.Name("/").Key("old", 4).U32(1).End().End().End();
    ASSERT_EQ(Load(root, image.Bytes()), 0);
    Image file;
    file.Name("/").Key("f", 6).Float(c.text).End().End().End();
    // googletest allows one stderr capture at a time, so it is ended right after the load, before
    // any branch can leave this round of the loop.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(root, file.Bytes()), c.rc);
    const std::string reported = testing::internal::GetCapturedStderr();
    if (c.rc != 0) {
      EXPECT_EQ(U32Of(root, "old"), 1u) << "a refused file leaves the configuration as it was";
      if (std::strcmp(c.text, "1e300") == 0) {
        EXPECT_NE(reported.find("config entry lost precision"), std::string::npos);
      }
      continue;
    }
    EXPECT_EQ(cfg_KeyGet_Float(root, "f"), c.value);
  }
  // Written with nine digits in the "C" locale, whatever the text was.
  cfg_KeySet_Float(root, "f", 0.1f);
  // 0x0b is the length byte for the eleven characters of the text. The literal is split because
  // the digits after it would otherwise be taken into the hex escape.
  EXPECT_NE(Saved(root).find("\x0b" "0.100000001"), std::string::npos);
}

TEST_F(ConfigFile, LoadingIntoANamedSubgroupAndTheRootsName) {
  FillEveryType(root);
  // Saved before the subgroup exists, so the group loaded below holds the root's content without a
  // copy of itself.
  const std::string saved = Saved(root);
  // The root is written as "/", and loads as a subgroup under the name asked for.
  ASSERT_EQ(Load(root, saved, 0, "copy"), 0);
  cfg_Handle_t copy = 0;
  ASSERT_EQ(cfg_GroupHandle(root, "copy", &copy), 0);
  EXPECT_EQ(TextOf(copy, "Inner/deep/t"), "x");

  // A subgroup of that name in any letter case: -9999 and nothing changes.
  const std::string before = Saved(root);
  EXPECT_EQ(Load(root, saved, 0, "COPY"), cfg_E_EXISTS);
  EXPECT_EQ(Saved(root), before);
}

TEST_F(ConfigFile, ExistingOnlyLoadsOverrideValuesAndCreateNothing) {
  cfg_KeySet_u32(root, "a", 1);
  cfg_KeySet_u32(root, "b", 2);
  cfg_KeySet_Ascii(root, "c", "old");
  cfg_Handle_t sub = 0;
  ASSERT_EQ(cfg_GroupCreate(root, "sub", &sub), 0);
  cfg_KeySet_u32(sub, "n", 3);

  Image good;
  // "C" and "SUB" must find "c" and "sub" whatever their case. Type byte 0x14 is a u32 key without
  // data, which takes away the value 3 of "n"; "b" isn't in the file and keeps its 2.
  good.Name("/").Key("a", 4).U32(10).Key("C", 2).U32(4).Raw(std::string("new\0", 4)).End()
      .Name("SUB").Key("n", 0x14).End().End().End().End();
  ASSERT_EQ(Load(root, good.Bytes(), 1), 0);
  EXPECT_EQ(U32Of(root, "a"), 10u);
  EXPECT_EQ(TextOf(root, "c"), "new");
  cfg_Type_t type = cfg_T_None;
  uint32_t size = 0;
  EXPECT_EQ(cfg_KeyGet(sub, "n", &type, nullptr, &size), cfg_E_NO_DATA);
  EXPECT_EQ(U32Of(root, "b"), 2u);

  // Failing half way: what came before stays, the failing key keeps its value, nothing after it
  // is read.
  const struct {
    const char *what;
    Image file;
    int rc;
  } failures[] = {
      {"type differs", Image().Name("/").Key("a", 4).U32(20).Key("b", 2).U32(2).Raw(std::string("x\0", 2))
                           .Key("c", 2).U32(2).Raw(std::string("y\0", 2)).End().End().End(),
       cfg_E_TYPE},
      {"value cut short", Image().Name("/").Key("a", 4).U32(20).Key("b", 4).Raw("\x01\x02"), cfg_E_TRANSFER},
      {"bad value", Image().Name("/").Key("a", 4).U32(20).Key("b", 0x24).U32(5), cfg_E_INTERNAL},
      {"missing key", Image().Name("/").Key("a", 4).U32(20).Key("zz", 4).U32(5).End().End().End(), cfg_E_NOT_FOUND},
      {"missing group", Image().Name("/").Key("a", 4).U32(20).End().Name("nope").End().End().End().End(),
       cfg_E_NOT_FOUND},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.what);
    // Put back to 1 before each file, so the 20 seen below proves that this load got past "a"
    // before it failed.
    cfg_KeySet_u32(root, "a", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(root, f.file.Bytes(), 1), f.rc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(U32Of(root, "a"), 20u);
    EXPECT_EQ(U32Of(root, "b"), 2u);
    // In the first file "c" follows the failing "b" with the value "y"; finding "new" shows that
    // reading stopped at the failure.
    EXPECT_EQ(TextOf(root, "c"), "new");
  }
  cfg_Type_t t;
  uint32_t s = 0;
  EXPECT_EQ(cfg_KeyGet(root, "zz", &t, nullptr, &s), cfg_E_NOT_FOUND);
  cfg_Handle_t none = 0;
  EXPECT_EQ(cfg_GroupHandle(root, "nope", &none), cfg_E_NOT_FOUND);

  // With a group name, that subgroup must exist.
  Image top;
  top.Name("x").Key("n", 4).U32(9).End().End().End();
  // The name "x" in the file has no effect here: the group name given to the call decides where
  // the keys go.
  EXPECT_EQ(Load(root, top.Bytes(), 1, "sub"), 0);
  EXPECT_EQ(U32Of(sub, "n"), 9u);
  EXPECT_EQ(Load(root, top.Bytes(), 1, "absent"), cfg_E_NOT_FOUND);
}

TEST_F(ConfigFile, RefusedHandlesAndNames) {
  const std::string bytes = HandMade(false).Bytes();
  cfg_Handle_t sub = 0, readOnly = 0, modifyOnly = 0, writeOnly = 0, overlay = 0;
  ASSERT_EQ(cfg_GroupCreate(root, "sub", &sub), 0);
  ASSERT_EQ(cfg_GroupHandle(root, nullptr, &readOnly), 0);
  ASSERT_EQ(cfg_GroupHandleModifyExistingOnly(root, nullptr, &modifyOnly), 0);
  ASSERT_EQ(cfg_GroupHandleWriteOnly(root, nullptr, &writeOnly), 0);
  ASSERT_EQ(cfg_GroupClone(root, &overlay), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Load(readOnly, bytes), cfg_E_READ_ONLY);
  // A modify-only handle is refused even though an existing-only load creates nothing.
  EXPECT_EQ(Load(modifyOnly, bytes, 1), cfg_E_READ_ONLY);
  EXPECT_EQ(Load(sub, bytes), cfg_E_BAD_NAME) << "without a group name only the root";
  EXPECT_EQ(Load(root, bytes, 0, "a/b"), cfg_E_BAD_NAME);
  EXPECT_EQ(Load(root, bytes, 0, ""), cfg_E_BAD_NAME);
  Mem m;
  EXPECT_EQ(cfg_GroupSave(overlay, &m, MemWrite), cfg_E_UNFINISHED);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("read-only access"), std::string::npos);
  EXPECT_NE(reported.find("unfinished"), std::string::npos);
  EXPECT_EQ(Load(writeOnly, bytes), 0) << "a write-only handle may load";
  EXPECT_EQ(Saved(writeOnly), bytes) << "and save";
  EXPECT_EQ(cfg_GroupDelete(overlay, nullptr), 0);

  // A deleted group of a configuration with its own heap.
  cfg_Handle_t heapRoot = 0, gone = 0;
  ASSERT_EQ(cfg_Create(nullptr, 1, &heapRoot), 0);
  ASSERT_EQ(cfg_GroupCreate(heapRoot, "gone", &gone), 0);
  ASSERT_EQ(cfg_GroupDelete(heapRoot, "gone"), 0);
  testing::internal::CaptureStderr();
  // The name "x" rules out the refusal seen above for a subgroup loaded without one, leaving the
  // deleted group as the reason.
  EXPECT_EQ(Load(gone, bytes, 0, "x"), cfg_E_DELETED_GROUP);
  EXPECT_EQ(cfg_GroupSave(gone, &m, MemWrite), cfg_E_DELETED_GROUP);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cfg_GroupDelete(heapRoot, nullptr), 0);
}

TEST_F(ConfigFile, AFailingWriteEndsTheSaveWithTransferError) {
  FillEveryType(root);
  const std::string whole = Saved(root);
  // The cuts fall before the first byte, inside the 15-byte header, just after it, half way and
  // one byte short of the end. MemWrite refuses a block whole, so fewer bytes than the cut may
  // have been taken.
  for (size_t cut : {size_t(0), size_t(14), size_t(15), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    Mem m;
    m.failWriteAfter = cut;
    EXPECT_EQ(cfg_GroupSave(root, &m, MemWrite), cfg_E_TRANSFER);
    EXPECT_LE(m.bytes.size(), cut);
  }
}

TEST_F(ConfigFile, TheDefaultTransferIsAStdioFile) {
  FillEveryType(root);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(cfg_GroupSave(root, f, nullptr), 0);
  // Saving leaves the position at the end of the file, and loading reads from the current
  // position.
  std::rewind(f);
  cfg_Handle_t copy = 0;
  ASSERT_EQ(cfg_Create(nullptr, 0, &copy), 0);
  EXPECT_EQ(cfg_GroupLoad(copy, 0, nullptr, f, nullptr), 0);
  EXPECT_EQ(Saved(copy), Saved(root));
  // At the file's end every read fails.
  EXPECT_EQ(cfg_GroupLoad(copy, 0, nullptr, f, nullptr), cfg_E_TRANSFER);
  std::fclose(f);
  EXPECT_EQ(cfg_GroupDelete(copy, nullptr), 0);
}

}  // namespace
