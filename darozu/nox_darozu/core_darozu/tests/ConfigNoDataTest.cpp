// Keys declared with a type but without data, as a file may hold them: how each accessor, the
// merge, the compare and the struct reader treat them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ConfigFileSupport.h"
#include "nox_darozu.h"

namespace {

using namespace config_test;

// gtest allows one stderr capture at a time, so calls to this helper must not nest. A call that
// writes nothing gives back an empty string.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A root group holding one key without data of every type.
class ConfigNoData : public ConfigTest {
 protected:
  // Each type code has 0x10 set and neither a size nor bytes after it. The low digit is the type:
  // 0x13 is a u32 array and 0x17 a float array, both without data.
  void SetUp() override {
    ConfigTest::SetUp();
    Image image;
    image.Name("/")
        .Key("n8", 0x11)
        .Key("na", 0x13)
        .Key("nb", 0x15)
        .Key("ne", 0x18)
        .Key("nf", 0x16)
        .Key("nr", 0x17)
        .Key("ns", 0x12)
        .Key("nu", 0x14)
        .End()
        .End()
        .End();
    ASSERT_EQ(Load(root, image.Bytes()), 0);
  }
};

// Ex and Opt getters hand back the caller's 7 silently, while the plain getters must name the
// failing call and key on stderr. The Float row expects the Ex function's name although the plain
// getter is called.
TEST_F(ConfigNoData, NumberGettersGiveTheDefaultOrReport) {
  struct Case {
    const char *what;
    // A double holds u32, Bool and float results exactly, so one table can serve the three return
    // types.
    std::function<double()> get;
    double expect;  // NaN-free: -1 where the value is unspecified
    const char *report;
  } cases[] = {
      {"u32", [&] { return cfg_KeyGet_u32(root, "nu"); }, -1, "cfg_KeyGet_u32(nu)"},
      {"Ex u32", [&] { return cfg_KeyGetEx_u32(root, "nu", 7); }, 7, nullptr},
      {"Opt u32", [&] { return cfg_KeyGetOpt_u32(root, "nu", 7); }, 7, nullptr},
      {"Bool", [&] { return cfg_KeyGet_Bool(root, "nb"); }, -1, "cfg_KeyGet_Bool(nb)"},
      {"Ex Bool", [&] { return cfg_KeyGetEx_Bool(root, "nb", 7); }, 7, nullptr},
      {"Opt Bool", [&] { return cfg_KeyGetOpt_Bool(root, "nb", 7); }, 7, nullptr},
      {"Float", [&] { return cfg_KeyGet_Float(root, "nf"); }, -1, "cfg_KeyGetEx_Float(nf)"},
      {"Ex Float", [&] { return cfg_KeyGetEx_Float(root, "nf", 7); }, 7, nullptr},
      {"Opt Float", [&] { return cfg_KeyGetOpt_Float(root, "nf", 7); }, 7, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    double v = 0;
    std::string err = Captured([&] { v = k.get(); });
    // A negative expect skips the value check, leaving the report as what the row tests.
    if (k.expect >= 0) {
      EXPECT_EQ(v, k.expect);
    }
    if (k.report) {
      EXPECT_TRUE(Has(err, k.report)) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(ConfigNoData, TextAndEnumAsciiGetters) {
  const char *def = "def";
  const char *got = nullptr;
  std::string err = Captured([&] { got = cfg_KeyGet_Ascii(root, "ns"); });
  // The result is compared as a number because address 1 is neither null nor readable; using it as
  // a string would crash.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(got), 1u);
  EXPECT_TRUE(Has(err, "cfg_KeyGet_Ascii(ns)")) << err;
  err = Captured([&] {
    EXPECT_EQ(cfg_KeyGetEx_Ascii(root, "ns", def), def);
    EXPECT_EQ(cfg_KeyGetOpt_Ascii(root, "ns", def), def);
    // Starting with "xxx" shows that the failing call itself ends the buffer as an empty string.
    char buf[8] = "xxx";
    EXPECT_EQ(cfg_KeyGet_AsciiBuf(root, "ns", buf, sizeof buf), cfg_E_NO_DATA);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(cfg_KeyGetEx_Enum(root, "ns", 9, "a\0b\0", 0), 9);
  });
  EXPECT_EQ(err, "");
  err = Captured([&] { EXPECT_EQ(cfg_KeyGet_EnumAscii(root, "ne", 0), nullptr); });
  EXPECT_TRUE(Has(err, "key 'ne' contains no data")) << err;
  cfg_Type_t t = cfg_T_None;
  EXPECT_EQ(cfg_KeyGet(root, "ne", &t, nullptr, nullptr), cfg_E_NO_DATA);
  // The type is still delivered along with the error, and an EnumAscii key reports itself as plain
  // Ascii.
  EXPECT_EQ(t, cfg_T_Ascii);
}

TEST_F(ConfigNoData, ArraysTakeTheDefault) {
  const uint32_t def[2] = {5, 6};
  uint32_t buf[2] = {};
  cfg_KeyGet_u32ar(root, "na", buf, def, sizeof buf);
  // Checking the second element shows that the whole default was copied, not just its first value.
  EXPECT_EQ(buf[1], 6u);
  std::string err = Captured([&] {
    uint8_t b[2] = {9, 9};
    // Without a default there is nothing to copy: the call reports it and the 9s stay.
    cfg_KeyGet_u8ar(root, "n8", b, nullptr, 2);
    EXPECT_EQ(b[0], 9);
  });
  EXPECT_TRUE(Has(err, "cfg_KeyGet_u8ar:no default")) << err;

  const uint16_t d16[2] = {1, 2};
  uint16_t b16[2] = {};
  // The 16-bit getters return the error and still fill the buffer from the default, so a non-zero
  // result does not mean an untouched buffer.
  EXPECT_EQ(cfg_KeyGet_u16ar(root, "na", b16, d16, sizeof b16), cfg_E_NO_DATA);
  EXPECT_EQ(b16[1], 2);
  err = Captured([&] { EXPECT_EQ(cfg_KeyGet_i16ar(root, "na", reinterpret_cast<int16_t *>(b16), nullptr, 4), cfg_E_NO_DATA); });
  EXPECT_TRUE(Has(err, "s_Key_16ar:no default")) << err;

  // The setter gives the key its data.
  const int16_t values[2] = {-2, 3};
  // 16-bit arrays live in u32 array keys, so "na" accepts the values, and -2 must keep its sign on
  // the way back.
  EXPECT_EQ(cfg_KeySet_i16ar(root, "na", values, sizeof values), 0);
  int16_t back[2] = {};
  EXPECT_EQ(cfg_KeyGet_i16ar(root, "na", back, nullptr, sizeof back), 0);
  EXPECT_EQ(back[0], -2);
  EXPECT_EQ(back[1], 3);
  // "nr" is a float array, and the setter refuses it instead of changing the type.
  err = Captured([&] { EXPECT_EQ(cfg_KeySet_u16ar(root, "nr", d16, sizeof d16), cfg_E_TYPE); });
  EXPECT_TRUE(Has(err, "s_Key_16ar:unexpected type")) << err;
}

TEST_F(ConfigNoData, CopyMergeAndCompare) {
  cfg_Type_t t;
  EXPECT_EQ(cfg_KeyCopy(root, "copy", "nu"), cfg_E_NO_DATA);
  // The failed copy must not leave an empty "copy" key behind.
  EXPECT_EQ(cfg_KeyGet(root, "copy", &t, nullptr, nullptr), cfg_E_NOT_FOUND);

  cfg_Handle_t other = 0;
  ASSERT_EQ(cfg_Create(nullptr, 0, &other), 0);
  ASSERT_EQ(cfg_GroupMerge(other, root), 0);
  // The compare answers 1 for equal and 0 for different, unlike the calls that return 0 on
  // success.
  EXPECT_EQ(cfg_GroupCompare(other, root), 1) << "keys without data compare equal";
  EXPECT_EQ(cfg_KeyGet(other, "nu", &t, nullptr, nullptr), cfg_E_NO_DATA);
  EXPECT_EQ(t, cfg_T_u32);
  cfg_KeySet_u32(other, "nu", 1);
  EXPECT_EQ(cfg_GroupCompare(other, root), 0);
  ASSERT_EQ(cfg_GroupMerge(other, root), 0) << "a key without data overwrites a value";
  EXPECT_EQ(cfg_KeyGet(other, "nu", &t, nullptr, nullptr), cfg_E_NO_DATA);

  // Texts and EnumAscii lists without data.
  cfg_Handle_t from = 0, to = 0;
  ASSERT_EQ(cfg_GroupCreate(other, "from", &from), 0);
  ASSERT_EQ(cfg_GroupCreate(other, "to", &to), 0);
  cfg_KeySet_Ascii(from, "ne", "x");
  // After this, "ne" in the target is an EnumAscii without a list, so the text "x" has nothing to
  // be matched against.
  ASSERT_EQ(cfg_GroupDuplicate(to, root), 0);
  EXPECT_EQ(cfg_GroupMerge(to, from), cfg_E_NO_DATA) << "a text into an EnumAscii without data";
  ASSERT_EQ(cfg_KeySet(to, "ne", cfg_T_EnumAscii, "x\0y\0", 0), 0);
  ASSERT_EQ(cfg_KeySet(to, "ne", cfg_T_Ascii, "y", 0), 0);
  EXPECT_STREQ(cfg_KeyGet_Ascii(to, "ne"), "y");
  cfg_Handle_t textless = 0;
  ASSERT_EQ(cfg_Create(nullptr, 0, &textless), 0);
  Image image;
  image.Name("/").Key("ne", 0x12).End().End().End();
  ASSERT_EQ(Load(textless, image.Bytes()), 0);
  // The merge fails, and the selection "y" made above must survive it.
  EXPECT_EQ(cfg_GroupMerge(to, textless), cfg_E_NO_DATA) << "a text without data into an EnumAscii";
  EXPECT_STREQ(cfg_KeyGet_Ascii(to, "ne"), "y");
  EXPECT_EQ(cfg_GroupDelete(textless, nullptr), 0);
  EXPECT_EQ(cfg_GroupDelete(other, nullptr), 0);
}

TEST_F(ConfigNoData, StructFieldsWithoutData) {
  // Type 9 is the code that ConfigStructTest names kU32.
  const cfg_StructTemplate_t t[] = {{4, 9, 0, "nu", nullptr}, {0, 0, 0, nullptr, nullptr}};
  uint32_t v = 5;
  std::string err = Captured([&] { EXPECT_EQ(cfg_GroupGet_Struct(root, &v, t), cfg_E_NO_DATA); });
  EXPECT_TRUE(Has(err, "cfg_GroupGetEx_Struct(): fatal error!")) << err;
  // The strict reader clears the structure before filling it, so the 5 has to be set again to show
  // that the Opt reader leaves it alone.
  v = 5;
  EXPECT_EQ(cfg_GroupGetOpt_Struct(root, &v, t), 0);
  EXPECT_EQ(v, 5u);
}

}  // namespace
