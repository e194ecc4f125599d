// Storage names: the fields of a storage URI (ranges, masking after a range report), the names of
// the example table and their reading back, the names that are no storage names, and reading
// every truncation of every name without touching a byte past its end.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sto_uri.h"

namespace {

using ::testing::HasSubstr;

// The members stand in the argument order of sto_UriMake, so a brace list in the tables below
// reads like a call to it.
struct Fields {
  uint32_t space, subspace, id, component, type;
};

std::string NameOf(sto_Uri_t uri) {
  char buffer[STO_NAME_SIZE];
  // The filler makes the check for a NUL meaningful: memchr finds one only if uri_get_name wrote
  // it within STO_NAME_SIZE.
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(uri_get_name(uri, buffer), buffer);
  EXPECT_NE(std::memchr(buffer, '\0', sizeof buffer), nullptr);
  return buffer;
}

// Reads a copy of the name placed at the very end of a heap block, so that a read past the text
// is caught by the address sanitizer.
sto_Uri_t Parse(const std::string &name) {
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  // The block holds the text and its NUL and not one byte more. The storage of a std::string may
  // have spare room, where a read past the end would go unnoticed.
  char *block = new char[text.size()];
  std::memcpy(block, text.data(), text.size());
  const sto_Uri_t uri = parse_uri(block);
  delete[] block;
  return uri;
}

// Tests compare these texts instead of the bare numbers, so that a failure shows which field
// differs. Fields are in decimal: {5, 0, 3, 1, 0x31} gives "(5, 0, 3, 1, 49)".
std::string Describe(sto_Uri_t uri) {
  if (uri == STO_URI_INVALID) return "invalid";
  return "(" + std::to_string(sto_UriGetSpace(uri)) + ", " + std::to_string(sto_UriGetSubspace(uri)) + ", " +
         std::to_string(sto_UriGetId(uri)) + ", " + std::to_string(sto_UriGetComponent(uri)) + ", " +
         std::to_string(sto_UriGetType(uri)) + ")";
}

sto_Uri_t Make(const Fields &f) { return sto_UriMake(f.space, f.subspace, f.id, f.component, f.type); }

TEST(StorageNames, FieldsRoundTripAtTheirLimits) {
  // The widths are 16, 1, 22, 16 and 9 bits, 64 together. After the mixed rows each field stands
  // alone at its limit, so a bit that spills over shows up in a neighbour that should be 0.
  const Fields cases[] = {
      {0, 0, 0, 0, 0},           {0xFFFF, 1, 0x3FFFFF, 0xFFFF, 511}, {0x12, 1, 3, 0x2A, 0x2F},
      {0xFFFF, 0, 0, 0, 0},      {0, 1, 0, 0, 0},                    {0, 0, 0x3FFFFF, 0, 0},
      {0, 0, 0, 0xFFFF, 0},      {0, 0, 0, 0, 511},
  };
  for (const Fields &f : cases) {
    const sto_Uri_t uri = Make(f);
    EXPECT_EQ(sto_UriGetSpace(uri), f.space);
    EXPECT_EQ(sto_UriGetSubspace(uri), f.subspace);
    EXPECT_EQ(sto_UriGetId(uri), f.id);
    EXPECT_EQ(sto_UriGetComponent(uri), f.component);
    EXPECT_EQ(sto_UriGetType(uri), f.type);
  }
  // Each setter changes its own field only.
  const sto_Uri_t all = sto_UriMake(0xFFFF, 1, 0x3FFFFF, 0xFFFF, 511);
  // With each bit of the URI set, clearing one field must leave zeros exactly there: space in bits
  // 0-15, id in 16-37, type in 38-46, subspace in 47, component in 48-63. The masks are built from
  // uint64_t because these shifts do not fit 32 bits.
  EXPECT_EQ(sto_UriSetSpace(all, 0), all & ~uint64_t{0xFFFF});
  EXPECT_EQ(sto_UriSetId(all, 0), all & ~(uint64_t{0x3FFFFF} << 16));
  EXPECT_EQ(sto_UriSetType(all, 0), all & ~(uint64_t{511} << 38));
  EXPECT_EQ(sto_UriSetSubspace(all, 0), all & ~(uint64_t{1} << 47));
  EXPECT_EQ(sto_UriSetComponent(all, 0), all & ~(uint64_t{0xFFFF} << 48));
  EXPECT_EQ(sto_UriSetType(sto_UriSetId(0, 0x3FFFFF), 0x2F), sto_UriMake(0, 0, 0x3FFFFF, 0, 0x2F));
}

TEST(StorageNames, OutOfRangeFieldIsReportedAndMaskedToItsWidth) {
  struct Case {
    const char *what;
    // A function and not a finished URI, so that the report is written while the loop below is
    // capturing stderr.
    sto_Uri_t (*make)();
    Fields expected;
    const char *report;
  };
  // The expected value is the input cut to the field's width: type 512 is bit 9 alone and leaves
  // 0, id 0x400007 leaves 7, component 0x12345 leaves 0x2345. The setter rows start from filled
  // fields, to show that the excess bits do not reach the neighbours.
  const Case cases[] = {
      {"make type 512", [] { return sto_UriMake(1, 0, 2, 3, 512); }, {1, 0, 2, 3, 0}, "type range exceeded"},
      {"make space", [] { return sto_UriMake(0x10005, 0, 2, 0, 0); }, {5, 0, 2, 0, 0}, "space range exceeded"},
      {"make id", [] { return sto_UriMake(1, 0, 0x400007, 0, 0); }, {1, 0, 7, 0, 0}, "id range exceeded"},
      {"make component", [] { return sto_UriMake(1, 0, 0, 0x10009, 0); }, {1, 0, 0, 9, 0}, "component range exceeded"},
      {"set space", [] { return sto_UriSetSpace(sto_UriMake(1, 1, 2, 3, 4), 0x1FFFF); }, {0xFFFF, 1, 2, 3, 4},
       "space range exceeded"},
      {"set id", [] { return sto_UriSetId(sto_UriMake(1, 1, 2, 3, 4), 0xFFFFFFFF); }, {1, 1, 0x3FFFFF, 3, 4},
       "id range exceeded"},
      {"set type", [] { return sto_UriSetType(sto_UriMake(1, 0, 2, 3, 4), 0x3FF); }, {1, 0, 2, 3, 511},
       "type range exceeded"},
      {"set component", [] { return sto_UriSetComponent(sto_UriMake(1, 1, 2, 3, 4), 0x12345); }, {1, 1, 2, 0x2345, 4},
       "component range exceeded"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    const sto_Uri_t uri = c.make();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr(c.report)) << c.what;
    EXPECT_EQ(uri, Make(c.expected)) << c.what << ": " << Describe(uri);
  }
  // The subspace takes bit 0 of its value without a report.
  testing::internal::CaptureStderr();
  // 3 has bit 0 set and gives subspace 1; the 2 further down has it clear and gives 0.
  const sto_Uri_t uri = sto_UriSetSubspace(sto_UriMake(1, 0, 2, 3, 4), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(uri, sto_UriMake(1, 1, 2, 3, 4));
  EXPECT_EQ(sto_UriMake(1, 2, 2, 3, 4), sto_UriMake(1, 0, 2, 3, 4));
}

struct Example {
  Fields fields;
  const char *name;
  // False where the name drops something or is not accepted by the reader: "-id-" stands in for id
  // 0 or 0xFFFF, "temp-comp-eph-6" leaves out component 2, and "dunit-data-ab.3" reads as invalid.
  bool readsBack;  // the name gives the same URI back
};

// Numbers in names are hexadecimal (id 0x1F is "1f"), except in "tkt42", where id 42 is written in
// decimal. A "glob" number counts from space 61424.
const Example kExamples[] = {
    {{0, 0, 42, 0, 0}, "tkt42", true},
    {{0x12, 1, 3, 0, 0x2F}, "j12-pg-rtp-3.cmyk", true},
    {{0x12, 0, 3, 0x2A, 0x12}, "j12-elt-rtm-3.2a.m", true},
    {{0x12, 0, 0, 0, 0x14}, "j12-elt-rtm--id-.k", false},
    {{5, 0, 7, 0x2A, 0x40}, "j5-02a-spool-7", false},
    {{5, 0, 0, 0, 0x31}, "j5-tkt", true},
    {{5, 0, 3, 1, 0x31}, "j5-aux-tkt-3", true},
    {{61424 + 5, 1, 9, 0, 0x30}, "glob5-pg-eph-9", true},
    {{0xFFF0, 0, 0x1F, 0, 0x30}, "scratch-tkt-1f", true},
    {{0xFFF4, 0, 6, 2, 0}, "temp-compdunit-6.2", true},
    {{0xFFF2, 0, 0xAB, 3, 0}, "dunit-data-ab.3", false},
    // More raster colours and components, and the other ticket subspaces.
    {{0x12, 1, 3, 0, 0x21}, "j12-pg-rtp-3.c", true},
    {{0x12, 1, 3, 0, 0x20}, "j12-pg-rtp-3.color", true},
    {{0x12, 0, 0xABC, 0xA, 0x13}, "j12-elt-rtm-abc.a.y", true},
    {{0x12, 0, 0xABC, 0xE, 0x2F}, "j12-elt-rtp-abc.e.cmyk", true},
    {{7, 1, 0xFFFF, 0, 0x30}, "j7-pg-eph--id-", false},
    {{7, 1, 4, 0, 0x31}, "j7-pg-tkt-4", true},
    {{7, 0, 4, 0, 0x31}, "j7-sect-tkt-4", true},
    {{7, 0, 4, 0, 0x99}, "j7-elt-undef-4", false},
    {{0xFFF4, 1, 6, 2, 0x30}, "temp-comp-eph-6", false},
    {{0xFFF4, 0, 0x1B, 0xA, 0}, "temp-compdunit-1b.a", true},
    {{0, 1, 5, 0, 0x30}, "j0-pg-eph-5", true},
};

TEST(StorageNames, ExampleNamesBothWays) {
  for (const Example &e : kExamples) {
    const sto_Uri_t uri = Make(e.fields);
    EXPECT_EQ(NameOf(uri), e.name);
    if (e.readsBack) {
      EXPECT_EQ(Describe(Parse(e.name)), Describe(uri)) << e.name;
    }
  }
  char space[STO_NAME_SIZE];
  const struct {
    uint32_t space;
    const char *name;
  } spaces[] = {{0x12, "j12"}, {61424, "glob0"}, {65519, "globfff"}, {0xFFF0, "scratch"}, {0xFFF4, "temp"}, {0xFFF2, "jfff2"}};
  // job_get_name writes the space part alone and returns its length without the NUL. The glob
  // spaces end at 65519, as 65519 - 61424 = 0xfff, just below 0xFFF0. Space 0xFFF2 is plain
  // "jfff2" here, although uri_get_name starts its name with "dunit-data".
  for (const auto &s : spaces) {
    EXPECT_EQ(job_get_name(sto_UriMake(s.space, 0, 1, 0, 0x30), space), static_cast<int>(std::strlen(s.name)));
    EXPECT_STREQ(space, s.name);
  }
}

TEST(StorageNames, NamesReadWithTheirOwnMeaning) {
  // Readings that follow from defaults: the unknown subspace "xx" gives 0, the unknown colour "q"
  // gives 0x20 like "color", the "02a" before "spool" is not taken as a component, and a blank
  // separates like a dash. A single part after the dot is the colour; of two, the first is the
  // component.
  const struct {
    const char *name;
    Fields fields;
  } cases[] = {
      {"j12-elt-rtm-3.m", {0x12, 0, 3, 0, 0x12}},
      {"j5-02a-spool-7", {5, 0, 7, 0, 0x40}},
      {"j12-pg-rtp-3.cmyk", {0x12, 1, 3, 0, 0x2F}},
      {"j12-pg-rtp-3.2a.cmyk", {0x12, 1, 3, 0x2A, 0x2F}},
      {"j12-xx-rtp-3.k", {0x12, 0, 3, 0, 0x24}},
      {"j12-pg-rtp-3.q", {0x12, 1, 3, 0, 0x20}},
      {"j5 tkt", {5, 0, 0, 0, 0x31}},
      {"tkt0", {0, 0, 0, 0, 0}},
      {"scratch-tkt-0", {0xFFF0, 0, 0, 0, 0x30}},
  };
  for (const auto &c : cases) EXPECT_EQ(Describe(Parse(c.name)), Describe(Make(c.fields))) << c.name;
}

TEST(StorageNames, TextsThatAreNoStorageNames) {
  // Near misses of valid names: "tkt" needs its digits although "j5-tkt" does not, and "j" and
  // "glob" need a number.
  const char *const texts[] = {"j5-pg-xyz-3", "k5-pg-rtp-3", "j5-sspace-rtp-3.m", "dunit-data-ab.3", "j5", "", "tkt",
                               "tktx", "jq-pg-eph-1", "glob-pg-eph-1", "j-pg-eph-1", "scratch", "-", "--", "j1--"};
  for (const char *text : texts) EXPECT_EQ(Parse(text), STO_URI_INVALID) << '"' << text << '"';
  // Called directly, because Parse takes a std::string, which cannot be made from a null pointer.
  EXPECT_EQ(parse_uri(nullptr), STO_URI_INVALID);
}

TEST(StorageNames, EveryPrefixOfEveryNameReadsSafely) {
  // Truncated names, names with bytes changed and long words: each gives a URI or -1 (reports on
  // stray fields are allowed) and the reader stays inside its text.
  std::vector<std::string> texts;
  for (const Example &e : kExamples) {
    const std::string name = e.name;
    // The bound includes n == size, so the list runs from the empty text to the whole name.
    for (size_t n = 0; n <= name.size(); ++n) texts.push_back(name.substr(0, n));
    for (size_t i = 0; i < name.size(); ++i)
      for (char c : {'-', '.', ' ', '0', 'f', 'z'}) {
        std::string changed = name;
        changed[i] = c;
        texts.push_back(changed);
      }
  }
  // These numbers are far longer than the fields can hold; the test asks for no particular result,
  // only an orderly one.
  texts.push_back("j" + std::string(300, 'f') + "-pg-rtp-" + std::string(300, '9') + "." + std::string(300, 'a'));
  texts.push_back("glob" + std::string(40, 'f') + "-pg-eph-1");
  texts.push_back("tkt" + std::string(40, '9'));
  texts.push_back("tkt-5");
  testing::internal::CaptureStderr();
  for (const std::string &text : texts) {
    const sto_Uri_t uri = Parse(text);
    if (uri != STO_URI_INVALID) {
      // A changed text need not come back as it was, but a URI the reader accepts must have a
      // name.
      EXPECT_FALSE(NameOf(uri).empty()) << text;
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(StorageNames, RandomTextsAndTextsWithNulBytes) {
  // Random texts over the characters that names are made of: a URI or -1 each.
  std::mt19937 random(34);
  const std::string alphabet = "jglobscratchtempdunitkrymc-. 0123456789abcdefxz";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5000; ++i) {
    std::string text(random() % 40, ' ');
    for (char &c : text) c = alphabet[random() % alphabet.size()];
    const sto_Uri_t uri = Parse(text);
    if (uri != STO_URI_INVALID) {
      EXPECT_FALSE(NameOf(uri).empty()) << text;
    }
  }
  testing::internal::GetCapturedStderr();

  // A NUL ends the text: what follows it is neither read nor changed.
  for (const Example &e : kExamples) {
    const std::string name = e.name;
    for (size_t cut = 0; cut <= name.size(); ++cut) {
      // The tail is chosen to alter the result if it were read: after "j12-pg-rtp-3." its "2a.k"
      // would pass for a component and a colour.
      std::string buffer = name.substr(0, cut) + '\0' + "2a.k-pg-rtp-3.2a.cmyk";
      // Starts at the NUL itself, so the comparison below also notices an overwritten terminator.
      const std::string tail = buffer.substr(cut);
      testing::internal::CaptureStderr();
      const sto_Uri_t whole = parse_uri(buffer.data());
      const sto_Uri_t prefix = Parse(name.substr(0, cut));
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(whole, prefix) << name << " cut at " << cut;
      EXPECT_EQ(buffer.substr(cut), tail) << name << " cut at " << cut;
    }
  }
}

}  // namespace
