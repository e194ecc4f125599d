// The core's general helpers: the random generator against an integer computation of the same
// recurrence, conversions, compile-time facts, client information under concurrent revision,
// enumeration lists and the whole-file lock between two processes.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "nox_darozu.h"
#include "tests/support/Child.h"

namespace {

// MRG32k3a in exact 64-bit integers.
struct IntegerMrg {
  // These starting values have to equal the ones nox_Random_Start sets, because the test compares
  // the two sequences from the very first draw.
  int64_t s1[3] = {2187256175LL, 4011282313LL, 1886427290LL};
  int64_t s2[3] = {2688508246LL, 1372509769LL, 1587703230LL};
  double Next() {
    const int64_t m1 = 4294967087LL, m2 = 4294944443LL;
    // The products stay near 6e15, far inside int64_t, so the step is exact. C++ remainders take
    // the sign of the dividend, so a negative result is moved up by m1 into 0..m1-1.
    int64_t p1 = (1403580LL * s1[1] - 810728LL * s1[0]) % m1;
    if (p1 < 0) p1 += m1;
    s1[0] = s1[1];
    s1[1] = s1[2];
    s1[2] = p1;
    // Unlike the first component, this one combines its newest and oldest words, s2[2] and s2[0],
    // so both must be read before the shift below.
    int64_t p2 = (527612LL * s2[2] - 1370589LL * s2[0]) % m2;
    if (p2 < 0) p2 += m2;
    s2[0] = s2[1];
    s2[1] = s2[2];
    s2[2] = p2;
    // Equal values give m1 rather than 0, and the lowest wrapped result is 0 - (m2 - 1) + m1 =
    // 22645. So d lies in 1..m1, and dividing by m1 + 1 keeps the result strictly between 0 and 1.
    int64_t d = p1 > p2 ? p1 - p2 : p1 - p2 + m1;
    return static_cast<double>(d) / (static_cast<double>(m1) + 1.0);
  }
};

TEST(Utilities, RandomMatchesTheRecurrenceAndResumesFromASavedState) {
  nox_Random_t state;
  ASSERT_EQ(nox_Random_Start(&state), &state);
  IntegerMrg reference;
  for (int i = 0; i < 1000; ++i) {
    double expected = reference.Next();
    double got = nox_Random_Unit(&state);
    // This comparison tolerates a few units in the last place, since the library may round
    // differently from the integer reference.
    ASSERT_DOUBLE_EQ(got, expected) << i;
    ASSERT_GT(got, 0.0);
    ASSERT_LT(got, 1.0);
  }
  uint32_t words[6];
  // The save must come before the five draws below, so that the restored state replays exactly
  // those draws.
  nox_Random_Save(&state, words);
  // Saved big-endian: the first byte of the first word is the top byte of s10.
  const uint32_t s10 = static_cast<uint32_t>(state.s10);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(words)[0], s10 >> 24);
  std::vector<double> first;
  for (int i = 0; i < 5; ++i) first.push_back(nox_Random_Unit(&state));
  nox_Random_t again;
  // The second state is never started, so loading the words has to set up everything the generator
  // needs. The replay is then compared exactly, without tolerance.
  nox_Random_Load(&again, words);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nox_Random_Unit(&again), first[i]);
  for (int i = 0; i < 100; ++i) EXPECT_LE(nox_Random_Scaled(&again, 6), 6u);
}

TEST(Utilities, DecimalAndRadixConversions) {
  struct U32 {
    const char *text;
    int ok;
    uint32_t value;
  } u32[] = {{"4294967295", 1, 4294967295u}, {"4294967296", 0, 0}, {"", 1, 0}, {"12a", 0, 0}, {"007", 1, 7}};
  for (const U32 &c : u32) {
    // The 99 shows what a refused conversion does to the output: the unsigned form overwrites it
    // with 0, as for "4294967296", which is one past the maximum. An empty string is accepted as
    // 0.
    uint32_t v = 99;
    EXPECT_EQ(nox_AsciiTou32(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  struct I32 {
    const char *text;
    int ok;
    int32_t value;
  } i32[] = {{"-2147483648", 1, INT32_MIN}, {"2147483648", 0, 55}, {"2147483647", 1, INT32_MAX}, {"-", 1, 0},
             {"--1", 0, 55}};
  for (const I32 &c : i32) {
    // The signed form behaves differently on failure: the 55 must survive, as for "2147483648" and
    // "--1". A lone "-" counts as success with value 0.
    int32_t v = 55;
    EXPECT_EQ(nox_AsciiToi32(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  int8_t i8 = 5;
  EXPECT_EQ(nox_AsciiToi8("-128", &i8), 1);
  EXPECT_EQ(i8, -128);
  // One past the maximum is refused, and the -128 from the earlier success must remain in place.
  EXPECT_EQ(nox_AsciiToi8("128", &i8), 0);
  EXPECT_EQ(i8, -128);
  int16_t i16 = 0;
  EXPECT_EQ(nox_AsciiToi16("-32768", &i16), 1);
  EXPECT_EQ(i16, -32768);
  EXPECT_EQ(nox_AsciiToi16("32768", &i16), 0);

  struct Radix {
    const char *text;
    unsigned radix;
    int ok;
    uint64_t value;
  } radix[] = {{"ff", 16, 1, 255},   {"FFFFFFFF", 16, 1, 0xFFFFFFFFu}, {"100000000", 16, 0, 0},
               {"zz", 36, 1, 1295},  {"12", 2, 0, 0},                  {"7:", 16, 0, 0},
               {"9@", 20, 0, 0},     {"101", 2, 1, 5}};
  // "zz" in radix 36 is 35 * 36 + 35 = 1295. ':' follows '9' and '@' precedes 'A' in ASCII, so
  // those rows catch a digit test that lets the gap between digits and letters through. Refusals
  // store 0.
  for (const Radix &c : radix) {
    uint32_t v = 99;
    EXPECT_EQ(nox_AsciiTou32r(c.text, &v, c.radix), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint64_t v64 = 0;
  // Sixteen F digits fill all 64 bits; the seventeen-digit value that follows is 2^64 and must be
  // refused.
  EXPECT_EQ(nox_AsciiTou64r("FFFFFFFFFFFFFFFF", &v64, 16), 1);
  EXPECT_EQ(v64, ~0ull);
  EXPECT_EQ(nox_AsciiTou64r("10000000000000000", &v64, 16), 0);

  char buffer[70];
  // The third argument is the room including the terminator and the fourth is the number of bits
  // per digit. So 255 at 4 bits needs 3 bytes for "FF", and 2 bytes are refused.
  EXPECT_EQ(nox_u32toAscii(255, buffer, 3, 4), 1);
  EXPECT_STREQ(buffer, "FF");
  EXPECT_EQ(nox_u32toAscii(255, buffer, 2, 4), 0);
  // Zero produces no digits at all, so a single byte for the terminator is enough.
  EXPECT_EQ(nox_u32toAscii(0, buffer, 1, 4), 1);
  EXPECT_STREQ(buffer, "");
  // One bit per digit is the longest case: 64 digits plus the terminator need 65 bytes.
  EXPECT_EQ(nox_u64toAscii(~0ull, buffer, 65, 1), 1);
  EXPECT_EQ(std::string(buffer), std::string(64, '1'));
  EXPECT_EQ(nox_u32toAscii(8, buffer, sizeof buffer, 3), 1);
  EXPECT_STREQ(buffer, "10");

  // The result is the index of the highest set bit, and -1 stands for zero, which has none.
  EXPECT_EQ(nox_MaxLog2(0), -1);
  EXPECT_EQ(nox_MaxLog2(1), 0);
  EXPECT_EQ(nox_MaxLog2(0x80000000u), 31);
  EXPECT_EQ(nox_MaxLog2(0xFFFFFFFFu), 31);
  EXPECT_EQ(_byteswap_ushort(0x1234), 0x3412);
  EXPECT_EQ(_byteswap_ulong(0x12345678u), 0x78563412u);
  EXPECT_EQ(_byteswap_uint64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_TRUE(nox_IsAlpha('a') && nox_IsAlpha('Z'));
  // '@' and '[' sit directly outside 'A'..'Z' in ASCII. '\xE9' is negative where char is signed,
  // so it also tests a character above the ASCII range.
  EXPECT_FALSE(nox_IsAlpha('@') || nox_IsAlpha('[') || nox_IsAlpha('1') || nox_IsAlpha('\xE9'));
}

TEST(Utilities, CompileTimeFactsOfThisBuild) {
  char text[64];
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_ARCH", text, sizeof text), 0);
  EXPECT_STREQ(text, "nox_ARCH_64");
  // A fact may be asked for by its bare name or with its value attached; naming a value that does
  // not hold gives -2.
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_ARCH_64", text, sizeof text), 0);
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_ARCH_32", text, sizeof text), -2);
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_OS", text, sizeof text), 0);
  EXPECT_STREQ(text, "nox_OS_LINUX");
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_CC", text, sizeof text), 0);
  EXPECT_STREQ(text, "nox_CC_GCC");
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_PATH_SEP", text, sizeof text), 0);
  EXPECT_STREQ(text, "nox_PATH_SEP=/");
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_LIB", text, sizeof text), -1);
  EXPECT_STREQ(text, "nox_LIB");
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "NOX_RUN_64", text, sizeof text), 0);
  // "nox_ARCH_64" has 11 characters, so 12 bytes with the terminator. A short buffer returns the
  // needed size, negated when the fact has no value: "nox_LIB" needs 8, hence -8.
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_ARCH", text, 5), 12) << "the size needed";
  EXPECT_EQ(nox_CompileTimeQuery(nullptr, "nox_LIB", text, 3), -8);

  // The defined facts in table order.
  std::vector<std::string> facts;
  // The index rises until -2 marks the end of the table; any other nonzero result stops the test.
  for (int i = 0;; ++i) {
    int result = nox_CompileTimeTableGetNext(nullptr, i, text, sizeof text);
    if (result == -2) break;
    ASSERT_EQ(result, 0) << i;
    facts.push_back(text);
  }
  // Stops here if the list is short, since the checks below index up to facts[4].
  ASSERT_GE(facts.size(), 5u);
  EXPECT_EQ(facts[0], "nox_CPU_INTEL");
  EXPECT_EQ(facts[2], "nox_ARCH_64");
  EXPECT_EQ(facts[3], "nox_OS_LINUX");
  EXPECT_EQ(facts[4], "nox_CC_GCC");

  // A table of the rows' every kind.
  const nox_PrefixStrings_t table[] = {
      {nullptr, "_"}, {"a", "_"},      {"X", "1"},        {"Y", "=2"},       {"Z", ""},  {"U", nullptr},
      {nullptr, "D"}, {"_", "D"},      {"", ""},          {nullptr, nullptr},
  };
  // Row "a" supplies the prefix "a_", and the "_" of the null-named row above it joins name and
  // value, so X with "1" reads "a_X_1". A value beginning with '=' is attached without the joiner,
  // giving "a_Y=2". A null value yields -1 together with the name.
  struct Case {
    const char *name;
    int result;
    const char *text;
  } cases[] = {{"a_X", 0, "a_X_1"}, {"a_X_1", 0, "a_X_1"}, {"a_X_2", -2, ""}, {"a_Y", 0, "a_Y=2"},
               {"a_Z", 0, "a_Z"},   {"a_U", -1, "a_U"},     {"a_U_", -1, "a_U"}, {"_D", 0, "_D"},
               {"b_X", -2, ""}};
  for (const Case &c : cases) {
    char out[32] = "junk";
    EXPECT_EQ(nox_CompileTimeQuery(table, c.name, out, sizeof out), c.result) << c.name;
    // For names that are not found only the result code is checked; the text column is unused in
    // those rows.
    if (c.result != -2) {
      EXPECT_STREQ(out, c.text) << c.name;
    }
  }
}

TEST(Utilities, EnumerationLists) {
  char *names = nullptr;
  ASSERT_GT(nox_DarozuParamLookup(nox_DAROZU_PARAM_ENUM_STR, &names, -4), 0);
  // The shared prefix is "nox_DAROZU_", 11 characters long. It is passed to the calls below so
  // that names can be given without it.
  EXPECT_EQ(nox_EnumStrFindCommonPrefix(names), 11);
  // The last argument turns on matching without regard to case; with 0 the same lower-case name is
  // refused.
  EXPECT_EQ(nox_EnumStrParse("started_param", names, 11, 1), 0);
  EXPECT_EQ(nox_EnumStrParse("started_param", names, 11, 0), -1);
  EXPECT_EQ(nox_EnumStrParse("STARTED_PARAM", names, 11, 0), 0);
  EXPECT_EQ(nox_EnumStrParse("nox_DAROZU_VERSION_PARAM", names, 11, 0), 1) << "a whole name";
  EXPECT_STREQ(nox_EnumStrGet(1, names, 11, "none"), "VERSION_PARAM");
  EXPECT_STREQ(nox_EnumStrGet(40, names, 11, "none"), "none");
  // The list is a heap block owned by the caller, so it is released only after the last lookup in
  // it.
  std::free(names);
  // Names are separated by NULs and an empty string ends the list. The literal's own terminator
  // supplies that final empty string.
  const char levels[] = "nox_LVL_IGNORE\0nox_LVL_DEBUG\0";
  EXPECT_EQ(nox_EnumStrFindCommonPrefix(levels), 8);
  const char shared[] = "ab_cd\0ab_ce\0";
  EXPECT_EQ(nox_EnumStrFindCommonPrefix(shared), 3) << "backs up to just after an '_'";
}

// Readers never see a value from outside the set a writer revises it through.
TEST(Utilities, ClientInformationReadWhileRevised) {
  static const char *const kValues[] = {"alpha-value", "beta-value", "gamma-value"};
  nox_PrefixStrings_t rows[] = {{nullptr, ":"}, {"app", ":"}, {"mode", kValues[0]}, {"off", nullptr}, {nullptr, nullptr}};
  nox_ClientInfoQuery_t query = {rows, 0};
  nox_ClientInfoKey_t key = {"app", "mode"};
  EXPECT_STREQ(nox_ClientInfoQuery(&query, &key, nullptr), kValues[0]);
  nox_ClientInfoKey_t off = {"app", "off"};
  // A null result covers both a row whose value is null and a key that has no row.
  EXPECT_EQ(nox_ClientInfoQuery(&query, &off, nullptr), nullptr);
  nox_ClientInfoKey_t missing = {"app", "none"};
  EXPECT_EQ(nox_ClientInfoQuery(&query, &missing, nullptr), nullptr);
  EXPECT_EQ(nox_ClientInfoRevise(&query, &missing, "x"), -2);
  nox_ClientInfoQuery_t empty = {nullptr, 0};
  EXPECT_EQ(nox_ClientInfoRevise(&empty, &key, "x"), -1);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      nox_ClientInfoCache_t cache = {};
      while (!stop.load()) {
        nox_ClientInfoKey_t mine = {"app", "mode"};
        const char *value = nox_ClientInfoQuery(&query, &mine, &cache);
        bool known = false;
        // Pointers are compared, not text: the query hands back the stored pointer, so anything
        // other than these three addresses counts as torn.
        for (const char *v : kValues) known = known || value == v;
        if (!known) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(nox_ClientInfoRevise(&query, &key, kValues[i % 3]), 0);
  // Readers loop until this flag is set, so it must precede the joins. They hold references to
  // locals of this test and have to finish before those go away.
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // 20000 revisions give 40000. The refused revision of the missing key added nothing, while the
  // first pass, which stores the value already present, still counted.
  EXPECT_EQ(query.changeCount, 40000u) << "two steps per revision";

  // Through the library's own table (parameter 36).
  nox_PrefixStrings_t *table = rows;
  // The parameter's value is itself a pointer, so its address and size are passed, and success
  // returns that size. A null query then reads from this table.
  ASSERT_EQ(nox_DarozuParamInstall(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, sizeof table), static_cast<int>(sizeof table));
  nox_ClientInfoKey_t again = {"app", "mode"};
  EXPECT_NE(nox_ClientInfoQuery(nullptr, &again, nullptr), nullptr);
  // The rows live on this test's stack, so the library's pointer to them must be cleared before
  // the test returns.
  table = nullptr;
  nox_DarozuParamInstall(nox_DAROZU_CLIENT_GLOBAL_QUERY_TABLE, &table, sizeof table);
  EXPECT_EQ(nox_ClientInfoQuery(nullptr, &again, nullptr), nullptr);

  testing::internal::CaptureStderr();
  nox_ClientInfoKey_t bad = {nullptr, "mode"};
  EXPECT_EQ(nox_ClientInfoQuery(&query, &bad, nullptr), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Bad parameter(s)!"), std::string::npos);
}

// The child takes the lock without waiting and says what it got: 0 taken, 1 refused.
TEST_CHILD(utilities_flock_try) {
  // The child opens the path itself rather than sharing the parent's descriptor, so its lock
  // request competes with the parent's.
  int fd = open(args.at(0).c_str(), O_RDWR);
  if (fd < 0) return 90;
  int got = nox_flock(fd, 2 | 4);
  // errno is copied before close, which could change it. Codes 90 and 91 keep a failed open and an
  // unexpected lock error apart from a plain refusal.
  int error = errno;
  close(fd);
  return got == 0 ? 0 : (error == EWOULDBLOCK ? 1 : 91);
}

TEST(Utilities, FileLockBetweenTwoProcesses) {
  std::string path = ::testing::TempDir() + TestSupport::UniqueName("flock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  errno = 0;
  // 4 only asks not to wait; without a lock or unlock operation beside it the call is invalid.
  EXPECT_EQ(nox_flock(fd, 4), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(nox_flock(fd, 2), 0);
  {
    TestSupport::Child child("utilities_flock_try", {path});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 1u) << "held exclusively here";
  }
  // 8 releases the exclusive lock before 1 takes a shared one. Neither call passes 4, but no other
  // process holds the file by then.
  ASSERT_EQ(nox_flock(fd, 8), 0);
  ASSERT_EQ(nox_flock(fd, 1), 0);
  {
    TestSupport::Child child("utilities_flock_try", {path});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(), 1u) << "a shared lock still keeps an exclusive one out";
  }
  ASSERT_EQ(nox_flock(fd, 8), 0);
  {
    TestSupport::Child child("utilities_flock_try", {path});
    ASSERT_TRUE(child.Started());
    // With the lock released the same child succeeds, which shows that the two earlier refusals
    // came from the parent's locks.
    EXPECT_EQ(child.End(), 0u);
  }
  close(fd);
  unlink(path.c_str());
}

}  // namespace
