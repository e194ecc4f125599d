// Struct templates: placement against the compiler's layout, filling a structure from a group
// (ranges, required and optional fields, enumerations, nested structures) and the two printed
// notations.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "nox_darozu.h"

namespace {

std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The order is the encoding: kPrivate is 0, kU32 is 9 and kDouble is 19. Inserting or moving a
// name changes the codes in the templates below, and the tests use 20 and 25 as codes outside the
// range.
enum : uint8_t {
  kPrivate = 0, kStruct, kEnum, kBool8, kBool, kU8, kI8, kU16, kI16, kU32, kI32, kShort, kLong, kUnsigned, kInt,
  kUReg, kIReg, kPtrSize, kFloat, kDouble
};

std::string g_printed;
// Stands in for printf as the printer callback and appends each piece to g_printed, so a test must
// clear that string before each print. A single piece longer than 511 characters would be cut,
// while the returned length would still be the full one.
int Collect(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_printed += buf;
  return n;
}

// Owns a root configuration for one test and deletes it even when an ASSERT leaves the test early.
// The checks are EXPECT because gtest's ASSERT cannot be used in a constructor or destructor.
struct Config {
  cfg_Handle_t root = 0;
  Config() { EXPECT_EQ(cfg_Create(nullptr, 0, &root), 0); }
  ~Config() { EXPECT_EQ(cfg_GroupDelete(root, nullptr), 0); }
};

// The double after a single byte forces padding, so the reader has to align fields inside a nested
// structure too.
struct Inner {
  uint8_t a;
  double d;
};
// An entry gives size, type, flags, name and an extra pointer, which is the nested template for
// kStruct and the name list for kEnum. The zero entry ends the template.
const cfg_StructTemplate_t kInnerT[] = {
    {sizeof(uint8_t), kU8, 0, "a", nullptr},
    {sizeof(double), kDouble, 0, "d", nullptr},
    {0, 0, 0, nullptr, nullptr},
};

// Names are separated by NUL, and the literal's own terminator adds the empty string that ends the
// list. A name's position is its value: M_FAST is 0 and M_SLOW is 1.
const char kModes[] = "M_FAST\0M_SLOW\0";

// The two-byte t leaves a hole before on, so on sits at offset 8 and not 6. mode and pad together
// fill four bytes, from 16 to 20.
struct Sample {
  uint32_t speed;
  int16_t t;
  uint32_t on;
  float f;
  uint8_t mode;
  uint8_t pad[3];
  Inner in;
};
// Templates hold no offsets. These are worked out from the sizes and types in order, so the
// entries must follow the structure's members one for one, pad included.
const cfg_StructTemplate_t kSampleT[] = {
    {4, kU32, 0, "speed", nullptr},   {2, kI16, 0, "t", nullptr},      {4, kBool, 0, "on", nullptr},
    {4, kFloat, 0, "f", nullptr},     {1, kEnum, 0, "mode", kModes},   {3, kPrivate, 0, "pad", nullptr},
    {sizeof(Inner), kStruct, 0, "in", kInnerT}, {0, 0, 0, nullptr, nullptr},
};

// Every sequential field type, one after another, with the compiler's offsets.
struct Wide {
  uint8_t b8;
  uint32_t bl;
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  int16_t sh;
  // The template gives kLong four bytes, hence int32_t here: a C long takes eight on 64-bit Linux
  // and would shift the fields after it.
  int32_t lo;
  uint32_t un;
  int32_t in;
  uint32_t ur;
  int32_t ir;
  uintptr_t ptr;
  uint8_t e1;
  // Follows a one-byte enumeration, so this two-byte one needs a byte of padding: alignment has to
  // come from the entry's size, not from kEnum alone.
  uint16_t e2;
  float f;
  // An odd length placed before a double. With 8-byte pointers the gap covers 64 to 68, and d must
  // be rounded up from 69 to 72.
  uint8_t gap[5];
  double d;
  Inner nested;
  uint8_t last;
};
const cfg_StructTemplate_t kWideT[] = {
    {1, kBool8, 0, "b8", nullptr},
    {4, kBool, 0, "bl", nullptr},
    {1, kU8, 0, "u8", nullptr},
    {1, kI8, 0, "i8", nullptr},
    {2, kU16, 0, "u16", nullptr},
    {2, kI16, 0, "i16", nullptr},
    {4, kU32, 0, "u32", nullptr},
    {4, kI32, 0, "i32", nullptr},
    {2, kShort, 0, "sh", nullptr},
    {4, kLong, 0, "lo", nullptr},
    {4, kUnsigned, 0, "un", nullptr},
    {4, kInt, 0, "in", nullptr},
    {4, kUReg, 0, "ur", nullptr},
    {4, kIReg, 0, "ir", nullptr},
    {sizeof(uintptr_t), kPtrSize, 0, "ptr", nullptr},
    {1, kEnum, 0, "e1", kModes},
    {2, kEnum, 0, "e2", kModes},
    {4, kFloat, 0, "f", nullptr},
    {5, kPrivate, 0, "gap", nullptr},
    {8, kDouble, 0, "d", nullptr},
    {sizeof(Inner), kStruct, 0, "nested", kInnerT},
    {1, kU8, 0, "last", nullptr},
    {0, 0, 0, nullptr, nullptr},
};
// One offset for each template entry, the terminating one included; -1 stands at the place of the
// end entry.
const int32_t kWideOffsets[] = {
    offsetof(Wide, b8),  offsetof(Wide, bl),  offsetof(Wide, u8),  offsetof(Wide, i8),     offsetof(Wide, u16),
    offsetof(Wide, i16), offsetof(Wide, u32), offsetof(Wide, i32), offsetof(Wide, sh),     offsetof(Wide, lo),
    offsetof(Wide, un),  offsetof(Wide, in),  offsetof(Wide, ur),  offsetof(Wide, ir),     offsetof(Wide, ptr),
    offsetof(Wide, e1),  offsetof(Wide, e2),  offsetof(Wide, f),   offsetof(Wide, gap),    offsetof(Wide, d),
    offsetof(Wide, nested), offsetof(Wide, last), -1,
};

TEST(ConfigStruct, PlacementMatchesTheCompiler) {
  constexpr int count = sizeof kWideOffsets / sizeof kWideOffsets[0];
  // A field added to just one of the two tables stops the build here instead of giving a
  // misleading result at run time.
  static_assert(count == sizeof kWideT / sizeof kWideT[0]);
  EXPECT_EQ(_cfg_DEBUG_StructTemplate_Check(kWideT, kWideOffsets, count), 0);
  const int32_t innerOffsets[] = {offsetof(Inner, a), offsetof(Inner, d), -1};
  EXPECT_EQ(_cfg_DEBUG_StructTemplate_Check(kInnerT, innerOffsets, 3), 0);
  const int32_t sampleOffsets[] = {offsetof(Sample, speed), offsetof(Sample, t), offsetof(Sample, on),
                                   offsetof(Sample, f),     offsetof(Sample, mode), offsetof(Sample, pad),
                                   offsetof(Sample, in),    -1};
  EXPECT_EQ(_cfg_DEBUG_StructTemplate_Check(kSampleT, sampleOffsets, 8), 0);

  // The byte a ends at 1 and the u32 b rounds that up to 4, so {0, 4, -1} is right and {0, 2, -1}
  // fails on its second offset.
  const cfg_StructTemplate_t two[] = {{1, kU8, 0, "a", nullptr}, {4, kU32, 0, "b", nullptr}, {0, 0, 0, nullptr, nullptr}};
  // noEnd has 8 where the end mark belongs. A count of 2 or 1 with the good offsets fails the same
  // way, because the check then stops on an entry that is not the end.
  const int32_t good[] = {0, 4, -1}, bad[] = {0, 2, -1}, noEnd[] = {0, 4, 8};
  const cfg_StructTemplate_t unnamed[] = {{1, kU8, 0, nullptr, nullptr}, {0, 0, 0, nullptr, nullptr}};
  // Type 20 is the first code past kDouble.
  const cfg_StructTemplate_t badType[] = {{1, 20, 0, "x", nullptr}, {0, 0, 0, nullptr, nullptr}};
  const int32_t one[] = {0, -1};
  struct Case {
    const cfg_StructTemplate_t *tmpl;
    const int32_t *offsets;
    int count;
    int rc;
    const char *report;
  } cases[] = {
      {two, good, 3, 0, nullptr},
      {two, bad, 3, -3, "_cfg_DEBUG_StructTemplate_Check(): bad offset!"},
      {two, noEnd, 3, -1, "_cfg_DEBUG_StructTemplate_Check(): bad template end!"},
      {two, good, 2, -1, "_cfg_DEBUG_StructTemplate_Check(): bad template end!"},
      {two, good, 1, -1, "_cfg_DEBUG_StructTemplate_Check(): bad template end!"},
      {unnamed, one, 2, -2, "_cfg_DEBUG_StructTemplate_Check(): bad entry!"},
      {badType, one, 2, -2, "_cfg_DEBUG_StructTemplate_Check(): bad entry!"},
  };
  for (const Case &k : cases) {
    int rc = 0;
    std::string err = Captured([&] { rc = _cfg_DEBUG_StructTemplate_Check(k.tmpl, k.offsets, k.count); });
    EXPECT_EQ(rc, k.rc);
    if (k.report) {
      EXPECT_TRUE(Has(err, k.report)) << err;
    }
  }
}

TEST(ConfigStruct, FillsEveryFieldType) {
  Config c;
  cfg_Handle_t g;
  ASSERT_EQ(cfg_GroupCreate(c.root, "w", &g), 0);
  cfg_KeySet_Bool(g, "b8", 1);
  cfg_KeySet_Bool(g, "bl", 1);
  cfg_KeySet_u32(g, "u8", 255);
  // Signed values are stored as their 32-bit pattern: -128 goes in as 0xFFFFFF80 and has to pass
  // the range check of an i8 as -128, not as a huge positive number.
  cfg_KeySet_u32(g, "i8", static_cast<uint32_t>(-128));
  cfg_KeySet_u32(g, "u16", 0xFFFF);
  cfg_KeySet_u32(g, "i16", static_cast<uint32_t>(-2));
  cfg_KeySet_u32(g, "u32", 0xFFFFFFFFu);
  cfg_KeySet_u32(g, "i32", static_cast<uint32_t>(-5));
  cfg_KeySet_u32(g, "sh", 0x7FFF);
  cfg_KeySet_u32(g, "lo", 6);
  cfg_KeySet_u32(g, "un", 7);
  cfg_KeySet_u32(g, "in", 8);
  cfg_KeySet_u32(g, "ur", 9);
  cfg_KeySet_u32(g, "ir", 10);
  // The top bit of the 32-bit value is set, so a reader that widened it as signed would give
  // 0xFFFFFFFF80000000 in a 64-bit field.
  cfg_KeySet_u32(g, "ptr", 0x80000000u);
  // The name matches without its "M_" prefix and in lower case, while e2 uses the full name. Both
  // give 1.
  cfg_KeySet_Ascii(g, "e1", "slow");
  cfg_KeySet_Ascii(g, "e2", "M_SLOW");
  cfg_KeySet_Float(g, "f", 1.25f);
  cfg_KeySet_Float(g, "d", 0.5f);
  cfg_Handle_t n;
  // A kStruct field is read from the subgroup that carries the field's name.
  ASSERT_EQ(cfg_GroupCreate(g, "nested", &n), 0);
  cfg_KeySet_u32(n, "a", 3);
  cfg_KeySet_Float(n, "d", -2.0f);
  cfg_KeySet_u32(g, "last", 4);

  Wide w;
  // The 0x55 pattern makes a field that was not written stand out, and it lets the gap check see
  // the clearing.
  std::memset(&w, 0x55, sizeof w);
  ASSERT_EQ(cfg_GroupGet_Struct(g, &w, kWideT), 0);
  EXPECT_EQ(w.b8, 1);
  EXPECT_EQ(w.bl, 1u);
  EXPECT_EQ(w.u8, 255);
  EXPECT_EQ(w.i8, -128);
  EXPECT_EQ(w.u16, 0xFFFF);
  EXPECT_EQ(w.i16, -2);
  EXPECT_EQ(w.u32, 0xFFFFFFFFu);
  EXPECT_EQ(w.i32, -5);
  EXPECT_EQ(w.sh, 0x7FFF);
  EXPECT_EQ(w.lo, 6);
  EXPECT_EQ(w.un, 7u);
  EXPECT_EQ(w.in, 8);
  EXPECT_EQ(w.ur, 9u);
  EXPECT_EQ(w.ir, 10);
  EXPECT_EQ(w.ptr, uintptr_t(0x80000000u)) << "an address field takes the whole pointer";
  EXPECT_EQ(w.e1, 1);
  EXPECT_EQ(w.e2, 1);
  EXPECT_EQ(w.f, 1.25f);
  EXPECT_EQ(w.d, 0.5) << "a Float widens into a double";
  EXPECT_EQ(w.nested.a, 3);
  EXPECT_EQ(w.nested.d, -2.0);
  EXPECT_EQ(w.last, 4);
  for (uint8_t b : w.gap) EXPECT_EQ(b, 0) << "cfg_GroupGet_Struct clears the structure first";
}

TEST(ConfigStruct, RangesRequiredFieldsAndTypes) {
  Config c;
  // The third number holds the flags. 0 makes a field optional and 4 makes it required; 0x80 added
  // to the 4 lets the flags of the call decide instead.
  const cfg_StructTemplate_t optional[] = {{1, kU8, 0, "small", nullptr}, {4, kU32, 0, "big", nullptr},
                                           {0, 0, 0, nullptr, nullptr}};
  const cfg_StructTemplate_t required[] = {{1, kU8, 4, "small", nullptr}, {4, kU32, 0, "big", nullptr},
                                           {0, 0, 0, nullptr, nullptr}};
  const cfg_StructTemplate_t fromCall[] = {{1, kU8, 0x84, "small", nullptr}, {4, kU32, 0, "big", nullptr},
                                           {0, 0, 0, nullptr, nullptr}};
  struct S {
    uint8_t small;
    uint32_t big;
  };
  cfg_KeySet_u32(c.root, "big", 9);
  S s{7, 0};
  EXPECT_EQ(cfg_GroupGet_Struct(c.root, &s, optional), 0);
  EXPECT_EQ(s.small, 0) << "a missing optional field is skipped (and was cleared)";
  EXPECT_EQ(s.big, 9u);

  // One missing required field fails the call, but reading does not stop there: big comes after
  // small and still arrives.
  std::string err = Captured([&] { EXPECT_EQ(cfg_GroupGet_Struct(c.root, &s, required), cfg_E_NOT_FOUND); });
  EXPECT_TRUE(Has(err, "cfg_GroupGetEx_Struct(): fatal error!")) << err;
  EXPECT_EQ(s.big, 9u) << "the other fields are still read";
  EXPECT_EQ(cfg_GroupGetOpt_Struct(c.root, &s, fromCall), 0) << "the call's flags drop the required bit";

  // 300 does not fit the one-byte field. The Opt reader is used because it does not clear first,
  // so the old 7 can show that nothing was stored.
  cfg_KeySet_u32(c.root, "small", 300);
  s = S{7, 0};
  EXPECT_EQ(cfg_GroupGetOpt_Struct(c.root, &s, optional), cfg_E_TYPE);
  EXPECT_EQ(s.small, 7) << "out of range: left as it was";
  EXPECT_EQ(s.big, 9u);

  cfg_KeySet_Ascii(c.root, "big", "text");
  s = S{7, 1};
  // small still holds 300, so both fields are refused in this call. The 1 in big shows that the
  // text did not reach it.
  err = Captured([&] { EXPECT_EQ(cfg_GroupGetOpt_Struct(c.root, &s, optional), cfg_E_TYPE); });
  EXPECT_EQ(s.big, 1u);

  // Enumerations of size 2; text matching no name.
  const cfg_StructTemplate_t enums[] = {{2, kEnum, 0, "e", kModes}, {0, 0, 0, nullptr, nullptr}};
  int16_t e = -9;
  cfg_KeySet_Ascii(c.root, "e", "M_SLOW");
  EXPECT_EQ(cfg_GroupGet_Struct(c.root, &e, enums), 0);
  EXPECT_EQ(e, 1);
  cfg_KeySet_Ascii(c.root, "e", "M_WARP");
  err = Captured([&] { EXPECT_EQ(cfg_GroupGet_Struct(c.root, &e, enums), cfg_E_TYPE); });
  EXPECT_TRUE(Has(err, "fatal error!")) << err;

  // A nested structure's group that is missing is skipped unless required.
  const cfg_StructTemplate_t nested[] = {{sizeof(Inner), kStruct, 0, "inner", kInnerT}, {0, 0, 0, nullptr, nullptr}};
  // The values 1 and 1.0 are there to be cleared: a equals 0 afterwards although no group "inner"
  // exists.
  Inner in{1, 1.0};
  EXPECT_EQ(cfg_GroupGet_Struct(c.root, &in, nested), 0);
  EXPECT_EQ(in.a, 0);
}

// Enumeration values lose their "M_" prefix in this form, and private bytes appear as a hex dump
// because they have no type to print by.
const char kGoldenC[] =
    "{\n"
    "    u32 speed = 7;\n"
    "    i16 t = -3;\n"
    "    Bool on = TRUE;\n"
    "    float f = 0.5;\n"
    "    enum mode = SLOW;\n"
    "    /*PRIVATE*/ char pad[3] =\n"
    "    {\n"
    "        0x01 0x02 0xAB\n"
    "    };\n"
    "    struct\n"
    "    {\n"
    "        u8 a = 1;\n"
    "        double d = 2.25;\n"
    "    } in;\n"
    "}\n";

// Integers of any width or sign print as u32, so the i16 value -3 becomes u32(-3), and a double
// prints as float. Private fields are commented out with '#', since no key stands for them.
const char kGoldenText[] =
    "{\n"
    "    speed => u32(7),\n"
    "    t => u32(-3),\n"
    "    on => Yes,\n"
    "    f => float(0.5),\n"
    "    mode => enum('SLOW'),\n"
    "    # pad[3] => PRIVATE(\n"
    "        # 0x01 0x02 0xAB\n"
    "    # ),\n"
    "    in => {\n"
    "        a => u32(1),\n"
    "        d => float(2.25),\n"
    "    },\n"
    "}\n";

TEST(ConfigStruct, PrintsBothNotations) {
  Config c;
  cfg_KeySet_u32(c.root, "speed", 7);
  cfg_KeySet_u32(c.root, "t", static_cast<uint32_t>(-3));
  cfg_KeySet_Bool(c.root, "on", 1);
  cfg_KeySet_Float(c.root, "f", 0.5f);
  cfg_KeySet_Ascii(c.root, "mode", "M_SLOW");
  cfg_Handle_t in;
  ASSERT_EQ(cfg_GroupCreate(c.root, "in", &in), 0);
  cfg_KeySet_u32(in, "a", 1);
  cfg_KeySet_Float(in, "d", 2.25f);
  Sample s;
  ASSERT_EQ(cfg_GroupGet_Struct(c.root, &s, kSampleT), 0);
  // Set by hand after the read: a private field takes nothing from the group and would still be
  // zero.
  s.pad[0] = 1;
  s.pad[1] = 2;
  s.pad[2] = 0xAB;

  g_printed.clear();
  // The numbers are the starting indent, the indent step and the flags. 0x200 chooses the C
  // notation, and without it the key notation is printed.
  EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &s, kSampleT, 0, 4, 0x200), 0);
  EXPECT_EQ(g_printed, kGoldenC);
  g_printed.clear();
  // A step of 0 falls back to 4 spaces, as the expected text shows.
  EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &s, kSampleT, 0, 0, 0), 0);
  EXPECT_EQ(g_printed, kGoldenText);

  // With flag bit 0 from the call the enumeration is declared inline with its full names.
  const cfg_StructTemplate_t inlineEnum[] = {{1, kEnum, 0x81, "mode", kModes}, {0, 0, 0, nullptr, nullptr}};
  g_printed.clear();
  // Starting at 2 with a step of 2 puts the outer braces at column 2, the enum at 4 and its names
  // at 6.
  EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &s.mode, inlineEnum, 2, 2, 0x201), 0);
  EXPECT_EQ(g_printed, "  {\n    enum\n    {\n      M_FAST,\n      M_SLOW,\n    } mode = M_SLOW;\n  }\n");

  const uint8_t outside = 5;
  g_printed.clear();
  EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &outside, inlineEnum, 0, 4, 0), 0);
  EXPECT_EQ(g_printed, "{\n    mode => u32(5),\n}\n") << "a value outside the list prints as a number";

  // The first call asks for a starting indent of 73, the second for a step of 9. Each is refused
  // by its return code; the captured text is shared by both.
  std::string err = Captured([&] {
    EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &s, kSampleT, 73, 4, 0), cfg_E_REFUSED);
    EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, &s, kSampleT, 0, 9, 0), cfg_E_REFUSED);
  });
  EXPECT_TRUE(Has(err, "cfg_GroupPrintEx_Struct(): excessive indent!")) << err;

  const cfg_StructTemplate_t unknown[] = {{2, 25, 0, "odd", nullptr}, {0, 0, 0, nullptr, nullptr}};
  const uint8_t two[2] = {0x10, 0x20};
  g_printed.clear();
  // Type 25 is reported and refused, yet its two bytes are still dumped as private and the closing
  // brace is written, so the output stays balanced.
  err = Captured([&] { EXPECT_EQ(cfg_GroupPrintEx_Struct(Collect, two, unknown, 0, 4, 0x200), cfg_E_REFUSED); });
  EXPECT_TRUE(Has(err, "UNKNOWN DATA TYPE!")) << err;
  EXPECT_EQ(g_printed, "{\n    /*PRIVATE*/ char odd[2] =\n    {\n        0x10 0x20\n    };\n}\n");
}

TEST(ConfigStruct, DefaultPrinterGoesToTheLog) {
  const uint32_t v = 12345;
  const cfg_StructTemplate_t t[] = {{4, kU32, 0, "v", nullptr}, {0, 0, 0, nullptr, nullptr}};
  // No printer is passed, so the text goes to stderr, in the C notation. The test looks for the
  // one line and leaves room for whatever the log puts around it.
  std::string out = Captured([&] { EXPECT_EQ(cfg_GroupPrint_Struct(&v, t), 0); });
  EXPECT_TRUE(Has(out, "u32 v = 12345;")) << out;
}

}  // namespace
