// Named parameters: routing to the owners, the buffer protocol of look-ups and installs, and the
// typed helpers every ParamAccess answers with.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "int_darozu.h"
#include "nox_darozu.h"

namespace {

// Parameters are read and set through the public look-up and install calls, through the modules'
// own ParamAccess, and through the typed helpers directly. The results share one convention: a
// positive number is the bytes transferred, a negative one refuses the size and usually gives the
// size wanted, and 0 means nothing was done. A size of -4 has a meaning of its own: allocation for
// look-ups, a NUL-terminated text for installs. Accepted installs act on settings of the whole
// process, so they outlast the test that makes them.
constexpr int kPointer = static_cast<int>(sizeof(void *));

TEST(Params, VersionIntoEveryWidth) {
  struct Case {
    int size;
    int result;
  } cases[] = {{1, -4}, {2, -4}, {3, -4}, {4, 4}, {8, 8}, {16, -4}};
  // Only 4 and 8 bytes are taken. Even the roomy 16 yields -4, because the size names an integer
  // width and is not just an upper limit.
  for (const Case &c : cases) {
    unsigned char buffer[16];
    // The fill makes any write visible: the version's bytes contain no 0xAA, and for the 8-byte
    // read the upper half must be overwritten with zeros for the value to match.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, buffer, c.size), c.result) << c.size;
    if (c.result == 8) {
      int64_t value;
      std::memcpy(&value, buffer, 8);
      EXPECT_EQ(value, 0x21002);
    }
    if (c.result < 0) {
      EXPECT_EQ(buffer[0], 0xAA) << "nothing written into a short buffer";
    }
  }
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, nullptr, 0), -4) << "a size query";
  // A null buffer with a positive size gives 0, unlike the size query above, which gives the
  // negated size.
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_VERSION_PARAM, nullptr, 4), 0);
}

TEST(Params, NameListAllocatedForTheCaller) {
  char *names = nullptr;
  // With -4 the buffer argument is the address of a pointer, which receives an allocated block
  // that the caller must free.
  int size = nox_DarozuParamLookup(nox_DAROZU_PARAM_ENUM_STR, &names, -4);
  ASSERT_GT(size, 0);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> list;
  // Names lie back to back, each with its own NUL, so the step is the length plus one and the
  // empty name stops the loop.
  for (const char *p = names; *p; p += std::strlen(p) + 1) list.emplace_back(p);
  EXPECT_EQ(list.size(), 40u);
  EXPECT_EQ(list[0], "nox_DAROZU_STARTED_PARAM");
  EXPECT_EQ(list[8], "nox_DAROZU_RESERVED_8_PARAM");
  EXPECT_EQ(list[39], "nox_DAROZU_ALERT_FATAL_EXIT_SKIP_FW");
  EXPECT_EQ(names[size - 1], '\0');
  EXPECT_EQ(names[size - 2], '\0') << "ended by an empty name";
  std::free(names);
  int prefix = 0;
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_PARAM_ENUM_COMMON_PFX, &prefix, 4), 4);
  // The names share the prefix "nox_DAROZU_", which is 11 characters long.
  EXPECT_EQ(prefix, 11);
}

TEST(Params, SettableListHasTheTwentySixIds) {
  // Both fields start with values that cannot pass for a list, so the look-up has to fill in the
  // pointer and the count.
  _nox_ParamList_t list = {nullptr, -1};
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_SETTABLE_LIST, &list, sizeof list), static_cast<int>(sizeof list));
  std::vector<int> ids(list.ids, list.ids + list.count);
  std::vector<int> expected = {3, 4, 5, 6, 7, 13};
  // The six ids above, the 18 from 14 to 31 and the last two make 26. The comparison also fixes
  // their ascending order.
  for (int id = 14; id <= 31; ++id) expected.push_back(id);
  expected.push_back(38);
  expected.push_back(39);
  EXPECT_EQ(ids, expected);
}

// Each selector's owner answers its probe; module #0 answers none of the unowned ones.
TEST(Params, OwnersAnswerTheirProbes) {
  struct Case {
    int selector;
    unsigned owner;
  } cases[] = {
      {0, _nox::kDarozuModule},           {3, _nox::kCoreUtilModule},        {4, _nox::kVaruVedLogModule},
      {7, _nox::kTaskingCoreModule},      {22, _nox::kDarozuModule},        {36, _nox::kCoreUtilModule},
      {_nox_PARAM_SETTABLE_LIST, _nox::kDarozuModule}, {_nox_PARAM_INIT_STRUCT, _nox::kTaskingCoreModule},
      {_nox_PARAM_FILE_PROCS, _nox::kFileIOModule},     {_nox_PARAM_KIT, _nox::kDarozuModule},
      {_nox_PARAM_LOG_OUTPUT_PROC, _nox::kCoreUtilModule},
  };
  _nox::InternalModule **table = _nox_InternalModules();
  // A probe passes no buffers; any answer other than 0, negative ones included, means the module
  // owns the selector.
  for (const Case &c : cases) EXPECT_NE(table[c.owner]->ParamAccess(c.selector, 0, nullptr, nullptr), 0) << c.selector;
  for (int unowned : {8, -0x7FF0, -0x7FEF, -0x7FF9, -0x7FEC})
    for (int i = 0; i < _nox_MODULE_COUNT; ++i)
      EXPECT_EQ(table[i]->ParamAccess(unowned, 0, nullptr, nullptr), 0) << unowned << " " << table[i]->name;
}

TEST(Params, InstallsCheckSizesAndRanges) {
  // Parameter 36 takes exactly a pointer.
  void *table = nullptr;
  // Two bytes cannot hold a pointer, so the refusal is the negated pointer size.
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, 2), -kPointer);
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, kPointer * 2), -kPointer)
      << "an exact-size value goes only into a buffer of its size";
  // Heap threshold: glibc has none, so only 0 is accepted.
  int threshold = -1;
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_MEM_HEAP_THRESHOLD, &threshold, 4), 0);
  threshold = 1016;
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_MEM_HEAP_THRESHOLD, &threshold, 4), 0);
  threshold = 0;
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_MEM_HEAP_THRESHOLD, &threshold, 4), 4);
  // The odd start value proves that the 0 read below was really written. This parameter can be
  // read into 2 bytes, which the version refuses.
  int16_t read = 99;
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_MEM_HEAP_THRESHOLD, &read, 2), 2);
  EXPECT_EQ(read, 0);
  // A level outside 1..9 changes nothing.
  uint8_t level = 0;
  ASSERT_EQ(nox_DarozuParamLookup(nox_DAROZU_ALERT_LVL_MIN, &level, 1), 1);
  // The level in force is remembered rather than assumed, since the process may have started with
  // any setting.
  const uint8_t before = level;
  int bad = 12;
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_ALERT_LVL_MIN, &bad, 4), 0);
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_ALERT_LVL_MIN, &level, 1), 1);
  EXPECT_EQ(level, before);
  // The DNS search list: a text of at most 128 bytes with its NUL.
  const char text[] = "example.org lan";
  // For a text, -4 lets the install find the length itself. The result counts the NUL: 15
  // characters give 16.
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_DNS_SEARCH_LIST, text, -4), static_cast<int>(sizeof text));
  char back[200] = {};
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_DNS_SEARCH_LIST, back, sizeof back), static_cast<int>(sizeof text));
  EXPECT_STREQ(back, text);
  std::string longText(200, 'x');
  // 200 characters and a NUL exceed the limit, and the refusal is the negated limit, not the
  // length needed.
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_DNS_SEARCH_LIST, longText.c_str(), -4), -128);
  EXPECT_EQ(nox_DarozuParamInstall(nox_DAROZU_DNS_SEARCH_LIST, "abc", 3), -128) << "no NUL in the counted bytes";
  int one = 0;
  EXPECT_EQ(nox_DarozuParamLookup(_nox_PARAM_ALWAYS_ONE, &one, 4), 4);
  EXPECT_EQ(one, 1);
}

TEST(Params, UnownedSelectorsAreReportedAtTheirLevel) {
  testing::internal::CaptureStderr();
  int value = 0;
  EXPECT_EQ(nox_DarozuParamLookup(nox_DAROZU_RESERVED_PARAM, &value, 4), 0);
  // The report names an internal selector by its distance from the base: -0x7FF0 lies 16 above
  // -0x8000.
  EXPECT_EQ(nox_DarozuParamLookup(-0x7FF0, &value, 4), 0);
  EXPECT_EQ(nox_DarozuParamLookup(0, nullptr, 0) < 0, true) << "a probe-sized query is answered";
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("NOX/Darozu owning module not found: parameter nox_DAROZU_RESERVED_8_PARAM not handled!"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("parameter <_nox_INTERNALS_BASE + 16> not handled!"), std::string::npos) << out;
}

TEST(Params, GetParamBuffProtocol) {
  struct Case {
    int needed;
    bool haveBuffer;
    int given;
    int result;
  } cases[] = {
      {0, true, 8, 0}, {4, false, 0, -4}, {4, false, 8, 0}, {4, true, -2, -4},
      {4, true, 2, -4}, {4, true, 4, 4},  {4, true, 9, 4},
  };
  // A null buffer gives the negated need for size 0 but 0 for a positive size. A negative size
  // other than -4 is treated as too small. When the buffer is larger than needed, the result is
  // still the need: 4 for a given 9.
  for (const Case &c : cases) {
    char storage[16];
    void *buffer = c.haveBuffer ? storage : nullptr;
    EXPECT_EQ(_nox_GetParamBuff(c.needed, &buffer, c.given), c.result) << c.needed << " " << c.given;
  }
  void *where = nullptr;
  // For an allocation the buffer goes in as the address of the caller's pointer. It comes out as
  // the new block itself, so the code that fills it needs no special case.
  void *buffer = &where;
  EXPECT_EQ(_nox_GetParamBuff(32, &buffer, -4), 32);
  EXPECT_NE(where, nullptr);
  EXPECT_EQ(buffer, where);
  std::free(where);
  testing::internal::CaptureStderr();
  // Here the buffer argument itself is missing, not merely the buffer it refers to, and that is
  // reported as well as refused.
  EXPECT_EQ(_nox_GetParamBuff(4, nullptr, 4), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("s_GetParamBuff(): bad parameter(s)!"), std::string::npos);
}

TEST(Params, TypedLookups) {
  unsigned char out[8];
  EXPECT_EQ(_nox_IntRet(-2, out, 8, 1), 8);
  int64_t wide;
  std::memcpy(&wide, out, 8);
  EXPECT_EQ(wide, -2) << "sign-extended";
  // The third argument is the width offered and the fourth the smallest one allowed, so 2 bytes
  // just pass.
  EXPECT_EQ(_nox_IntRet(300, out, 2, 2), 2);
  int16_t narrow;
  std::memcpy(&narrow, out, 2);
  EXPECT_EQ(narrow, 300);
  // An unsupported width is refused with the negated minimum, here -1, even though 3 is above it.
  EXPECT_EQ(_nox_IntRet(1, out, 3, 1), -1) << "no 3-byte width";
  int32_t flag = 7;
  // Any value other than 0 is stored as 1, so 5 does not reach the flag.
  EXPECT_EQ(_nox_BoolRet(5, &flag, 4), 4);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(_nox_BoolRet(0, &flag, 4), 4);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(_nox_BoolRet(1, out, 8), 8);
  std::memcpy(&wide, out, 8);
  EXPECT_EQ(wide, 1);
  EXPECT_EQ(_nox_BoolRet(1, out, 3), -1);
  // The length of 4 includes the NUL, which is why the result can be compared as a string.
  EXPECT_EQ(_nox_DataRet("abc", 4, out, 8), 4);
  EXPECT_STREQ(reinterpret_cast<char *>(out), "abc");
  EXPECT_EQ(_nox_DataRet("abc", 4, out, 3), -4);
}

TEST(Params, TypedInstalls) {
  struct Case {
    std::vector<uint8_t> source;
    int minimum;
    int result;
    int value;        // _nox_IntSet
    uint32_t uvalue;  // _nox_U32Set
  } cases[] = {
      {{0xFF}, 1, 1, -1, 0xFF},
      {{0xFE, 0xFF}, 2, 2, -2, 0xFFFE},
      {{1, 0, 0, 0x80}, 4, 4, static_cast<int>(0x80000001u), 0x80000001u},
      {{5, 0, 0, 0, 1, 0, 0, 0}, 4, 8, 5, 5},  // the low 32 bits only
      {{1, 2, 3}, 1, -1, 77, 77},
      {{1}, 2, -2, 77, 77},
  };
  for (const Case &c : cases) {
    // The 77 shows that a refused source leaves the target alone. In the second case FE FF reads
    // as 0xFFFE: sign-extended it is -2, zero-extended it stays 0xFFFE.
    int value = 77;
    uint32_t uvalue = 77;
    EXPECT_EQ(_nox_IntSet(&value, c.source.data(), static_cast<int>(c.source.size()), c.minimum), c.result);
    EXPECT_EQ(_nox_U32Set(&uvalue, c.source.data(), static_cast<int>(c.source.size()), c.minimum), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(uvalue, c.uvalue);
  }
  int value = 77;
  // Without a source, size 0 asks for the size and gets -4, while a positive size gets 0.
  EXPECT_EQ(_nox_IntSet(&value, nullptr, 0, 4), -4);
  EXPECT_EQ(_nox_IntSet(&value, nullptr, 4, 4), 0);
  int64_t big = 0;
  // This value does not fit in 32 bits, so a copy through an int would change it.
  const int64_t source = -5000000000LL;
  EXPECT_EQ(_nox::I64Set(&big, &source, 8, 8), 8);
  EXPECT_EQ(big, source);
  const int8_t small = -3;
  EXPECT_EQ(_nox::I64Set(&big, &small, 1, 1), 1);
  EXPECT_EQ(big, -3);
  uint8_t flag = 9;
  // The low byte of 0x100 is 0, so the flag becomes 1 only if the whole source is tested before
  // narrowing.
  const uint16_t two = 0x100;
  EXPECT_EQ(_nox_Bool8Set(&flag, &two, 2), 2);
  EXPECT_EQ(flag, 1);
  int level = 4;
  const int ten = 10, nine = 9;
  EXPECT_EQ(_nox::LvlSet(&level, &ten, 4), 0);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(_nox::LvlSet(&level, &nine, 4), 4);
  EXPECT_EQ(level, 9);
  char field[4];
  // Exactly 4 bytes fill the field and leave no room for a NUL, so it must not be read as a
  // string. A fifth byte is refused with the negated capacity.
  EXPECT_EQ(_nox_DataSet(field, 4, "abcd", 4), 4);
  EXPECT_EQ(_nox_DataSet(field, 4, "abcde", 5), -4);
}

TEST(Params, FieldsOfTheClientSettings) {
  nox_DarozuInit_t record{};
  EXPECT_EQ(_nox_InitFieldSetU8(&record, &record.alertLvlMin, 7), 0);
  EXPECT_EQ(record.alertLvlMin, 7);
  // 256 needs nine bits; cutting it to a byte would store 0, so the setter refuses and the 7
  // stays.
  EXPECT_EQ(_nox_InitFieldSetU8(&record, &record.alertLvlMin, 256), -1);
  EXPECT_EQ(record.alertLvlMin, 7);
  EXPECT_EQ(_nox_InitFieldSetU32(&record, &record.remoteAlertTimeout, 0xDEADBEEFu), 0);
  EXPECT_EQ(record.remoteAlertTimeout, 0xDEADBEEFu);
  testing::internal::CaptureStderr();
  // The setter also takes the record so that it can tell whether the field lies inside it; this
  // local does not.
  uint8_t outside = 0;
  EXPECT_EQ(_nox_InitFieldSetU8(&record, &outside, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid field location specified!"), std::string::npos);
  // Leaving a value that is already set counts as success, so the result alone does not tell
  // whether the default was used.
  EXPECT_EQ(_nox_U8SetDefault(&record.alertLvlMin, 3), 0);
  EXPECT_EQ(record.alertLvlMin, 7) << "only while 0";
  EXPECT_EQ(_nox_U8SetDefault(&record.alertTryLvlMin, 3), 0);
  EXPECT_EQ(record.alertTryLvlMin, 3);
}

}  // namespace
