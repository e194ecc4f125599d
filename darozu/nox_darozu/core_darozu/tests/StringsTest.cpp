// The string toolkit: classification and tables, line wrap, string arrays, tokenisers,
// comparisons, searches, copies, rotation and the sscanf in pieces; a fixed-seed fuzz table for
// the scanf, the line wrapper and the Shift_JIS copy over buffers that end against a guard page.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nox_strings.h"

namespace {

// Checks the C string functions in two ways: tables and single calls with known results, and
// random inputs compared with a slow, simple reference, with the C library or with rules the
// output must keep. Captured gathers what a call writes to stderr and Reported looks for a message
// in it, so a refusal is checked by both its result and its report. Scan and ScanN turn a variable
// argument list into the va_list that the scanners take. Guarded supplies the memory for the
// random tests and for some cut copies. The random generators have constant seeds, so a failing
// round returns with the same data on the next run.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// A test names just the part of the report it relies on; the text around it may differ.
bool Reported(const std::string &out, const char *message) { return out.find(message) != std::string::npos; }

// Lets the tests call the va_list form like sscanf. The result is kept in a variable because
// va_end has to run before the return.
int Scan(const char *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = _nox_VSScanF(text, format, args);
  va_end(args);
  return result;
}

// The same for the bounded form, where textMax limits how much of the text is scanned.
int ScanN(const char *text, int textMax, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = _nox_VSNScanF(text, textMax, format, args);
  va_end(args);
  return result;
}

// Room that ends right before an inaccessible page: reading or writing one byte past what is
// placed there faults, with or without the sanitizer. One arena serves a whole fuzz table.
class Guarded {
public:
  // Rounds n up to whole pages, adds one more and closes that one, so the usable bytes end exactly
  // where the closed page begins. With pages of 4096 bytes and n = 128 the mapping has 8192 bytes,
  // the closed page starts at 4096 and data_ at 3968.
  explicit Guarded(size_t n) : size_(n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    total_ = (n + page - 1) / page * page + page;
    void *base = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) abort();
    base_ = static_cast<char *>(base);
    // The start is a page boundary, as mprotect requires: the mapping begins on one and total_ is
    // a multiple of the page size.
    mprotect(base_ + total_ - page, page, PROT_NONE);
    data_ = base_ + total_ - page - n;
  }
  // The object owns its mapping; a copy would unmap the same memory a second time.
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded() {
    if (base_) munmap(base_, total_);
  }
  char *data() const { return data_; }
  size_t size() const { return size_; }
  // Copies n bytes (at most the size) so that they end at the guard; where they begin.
  char *Place(const void *bytes, size_t n) const {
    // Counts back from the end: 10 bytes in an arena of 128 start at data_ + 118. Each call
    // overwrites what an earlier one placed, so two texts that are needed together need two
    // arenas.
    char *at = data_ + size_ - n;
    std::memcpy(at, bytes, n);
    return at;
  }
  // The terminator is copied as well and becomes the last accessible byte, so a text may have at
  // most size - 1 characters.
  char *PlaceText(const std::string &text) const { return Place(text.c_str(), text.size() + 1); }
  // n writable bytes ending at the guard.
  char *Room(size_t n) const { return data_ + size_ - n; }

private:
  // The start of the whole mapping, which munmap needs; data_ is where the n usable bytes begin
  // inside it.
  char *base_ = nullptr;
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t total_ = 0;
};

// Goes through all 256 byte values, so those from 128 up, negative where char is signed, are
// covered as well.
TEST(StringsClassify, AsciiClassesByByteValue) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Everything up to 32 counts as space, the terminator included. A loop that skips spaces
    // therefore has to test for the end of the text by itself.
    EXPECT_EQ(nox_IsSpace(c), b <= 32) << b;
    EXPECT_EQ(nox_IsDigit(c), b >= '0' && b <= '9') << b;
    EXPECT_EQ(nox_IsUpper(c), b >= 'A' && b <= 'Z') << b;
    EXPECT_EQ(nox_IsLower(c), b >= 'a' && b <= 'z') << b;
    EXPECT_EQ(static_cast<unsigned char>(nox_ToUpper(c)), (b >= 'a' && b <= 'z') ? b - 32 : b) << b;
    EXPECT_EQ(static_cast<unsigned char>(nox_ToLower(c)), (b >= 'A' && b <= 'Z') ? b + 32 : b) << b;
    // The added 256 shows that only the low byte of the int counts.
    EXPECT_EQ(_nox_ToUpperChar(b + 256), (b >= 'a' && b <= 'z') ? b - 32 : b) << b;
  }
  EXPECT_TRUE(nox_IsSpace('\0'));
  EXPECT_FALSE(nox_IsSpace('\x7F'));
  EXPECT_FALSE(nox_IsSpace('\xA0'));
}

TEST(StringsTables, UpCaseCopyFitsCutsAndZeroesTheRest) {
  char dst[8];
  // The filling makes untouched bytes recognisable: after the copy with size 3 the fourth byte
  // must still hold it.
  std::memset(dst, 0x55, sizeof dst);
  EXPECT_EQ(nox_StrNUpCaseCopy(dst, "ab", 3), 1);
  EXPECT_STREQ(dst, "AB");
  EXPECT_EQ(dst[3], 0x55);
  // Size 2 has room for one character and the terminator; the result 0 tells that the text was
  // cut.
  EXPECT_EQ(nox_StrNUpCaseCopy(dst, "ab", 2), 0);
  EXPECT_STREQ(dst, "A");
  std::memset(dst, 0x55, sizeof dst);
  EXPECT_EQ(nox_StrNUpCaseCopy(dst, "ab", 8), 1);
  EXPECT_STREQ(dst, "AB");
  // Index 2 is the terminator, and the bytes behind it up to the given size are cleared too, as
  // strncpy does.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(dst[i], 0) << i;
}

TEST(StringsTables, SimplifyKeepsTabLfCrAndPrintableAsUpperCase) {
  std::string all;
  // Starts at 1 because a zero would end the source. That gives 255 characters, and the target has
  // one byte more.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::vector<char> dst(all.size() + 1);
  EXPECT_EQ(nox_StrNSimplifyCopy(dst.data(), all.c_str(), static_cast<unsigned>(dst.size())), 1);
  for (int b = 1; b < 256; ++b) {
    // 0x7F falls outside the kept range and becomes 0x1A, like the other control characters and
    // the bytes from 0x80 up.
    int expected = (b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F)) ? ((b >= 'a' && b <= 'z') ? b - 32 : b) : 0x1A;
    EXPECT_EQ(static_cast<unsigned char>(dst[b - 1]), expected) << b;
  }
  char small[5];
  EXPECT_EQ(nox_StrNSimplifyCopy(small, "a\tb\x01", 5), 1);
  EXPECT_EQ(std::string(small, 4), std::string("A\tB\x1A"));
}

TEST(StringsTables, BadArgumentsAndASecondStartAreReported) {
  char dst[4] = "xyz";
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrNUpCaseCopy(nullptr, "a", 4), 0); }), "nox_StrNUpCaseCopy(): bad parameter(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrNSimplifyCopy(dst, nullptr, 4), 0); }), "nox_StrNSimplifyCopy(): bad parameter(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrNSimplifyCopy(dst, "a", 0), 0); }), "nox_StrNSimplifyCopy(): bad parameter(s)!"));
  // The refused calls must not have touched the target.
  EXPECT_STREQ(dst, "xyz");
  // The output of this first start is dropped, since it depends on whether the tables were started
  // before. The next start is certain to be a repeated one and must report.
  Captured([] { EXPECT_EQ(_nox_StringsSysStartStop(1), 0); });
  EXPECT_TRUE(Reported(Captured([] { EXPECT_EQ(_nox_StringsSysStartStop(1), 0); }), "_nox_StringsSysStartStop(0): called twice!"));
  EXPECT_EQ(Captured([] { EXPECT_EQ(_nox_StringsSysStartStop(0), 0); }), "");
  // The copy still has to work after the stop call above.
  EXPECT_EQ(nox_StrNUpCaseCopy(dst, "q", 4), 1);
  EXPECT_STREQ(dst, "Q");
}

// Every line of a text wrapped into `size` bytes, the results chained.
std::vector<std::string> WrapAll(const char *text, unsigned size) {
  std::vector<std::string> lines;
  std::vector<char> line(size);
  // The wrapper returns where the rest begins, or null after the last line. The limit of 1000
  // lines ends the loop if it ever stopped advancing.
  for (const char *rest = text; rest != nullptr && lines.size() < 1000;) {
    rest = nox_StringLineWrap(rest, line.data(), size);
    lines.emplace_back(line.data());
  }
  return lines;
}

TEST(StringsLineWrap, BreaksAtSpacesDashesPunctuationOrHard) {
  // The size includes the terminator. In "hello world" with 8, seven characters reach into
  // "world", so the line goes back to the space, which is dropped; a dash, comma or slash stays at
  // the end of its line. In "abc\ndef" with 4 the first line is full before the LF is reached, so
  // the LF then gives an empty line of its own.
  struct Case {
    const char *text;
    unsigned size;
    std::vector<std::string> lines;
  } cases[] = {
      {"hello world", 8, {"hello", "world"}},
      {"a-b-cdefgh", 6, {"a-b-", "cdefg", "h"}},
      {"abcdefghij", 4, {"abc", "def", "ghi", "j"}},
      {"abc\ndef", 4, {"abc", "", "def"}},
      {"ab\n", 8, {"ab"}},
      {"x\n\ny", 8, {"x", "", "y"}},
      {"one, two", 6, {"one,", "two"}},
      {"a,bcdef", 5, {"a,", "bcde", "f"}},
      {"a_bcdef", 5, {"a_bc", "def"}},
      {"path/to/file", 9, {"path/to/", "file"}},
      {"fits", 5, {"fits"}},
      {"word   ", 5, {"word"}},
      {"", 4, {""}},
  };
  for (const Case &c : cases) EXPECT_EQ(WrapAll(c.text, c.size), c.lines) << c.text << " / " << c.size;
}

TEST(StringsLineWrap, FirstLineAndRestAndBadArguments) {
  const char *text = "hello world";
  char line[8];
  // The result points into the source, behind the dropped space: 5 + 1 = 6.
  EXPECT_EQ(nox_StringLineWrap(text, line, sizeof line), text + 6);
  EXPECT_STREQ(line, "hello");
  // A nonzero first byte, to show that the refused call still leaves an empty line. Size 1 has no
  // room for a character beside the terminator.
  line[0] = 'x';
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringLineWrap(text, line, 1), nullptr); }), "nox_StringLineWrap(): bad parameter(s)!"));
  EXPECT_EQ(line[0], 0);
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringLineWrap(nullptr, line, 8), nullptr); }), "nox_StringLineWrap(): bad parameter(s)!"));
}

TEST(StringsArray, FixedStringsInOneBlockCopyCutAndClear) {
  nox_StringArray_t array;
  ASSERT_EQ(nox_StringArrayInit(&array, 3, 4, nullptr, nullptr, STRING_ARRAY_UPCASE), 0);
  // No memory was passed in, so the record is marked as owner of both the pointers and the
  // characters, and nox_StringArrayFree has to release them.
  EXPECT_EQ(array.flags, STRING_ARRAY_UPCASE | STRING_ARRAY_OWNS_POINTERS | STRING_ARRAY_OWNS_CHARS);
  EXPECT_EQ(array.used, 0u);
  const char *list[] = {"ab", "toolong", "c", "d", nullptr};
  // With -1 the list runs to its null pointer, but the array has three entries, so "d" is left
  // out. "toolong" is cut to three characters and reported, yet still counts as copied.
  std::string out = Captured([&] { EXPECT_EQ(nox_StringArrayCopyList(&array, 0, list, -1), 3); });
  EXPECT_TRUE(Reported(out, "nox_StringArrayCopyList(): invalid string length!"));
  EXPECT_STREQ(array.strings[0], "AB");
  EXPECT_STREQ(array.strings[1], "TOO");
  EXPECT_STREQ(array.strings[2], "C");
  // The strings lie one behind the other, 4 bytes each, so entry 1 starts at offset 4.
  EXPECT_EQ(array.strings[1], array.stringCharsMem + 4);
  EXPECT_EQ(array.used, 3u);
  EXPECT_EQ(nox_StringArrayClearEntry(&array, 1), 0);
  EXPECT_EQ(array.strings[1], nullptr);
  // Clearing an entry that is already empty succeeds without counting down again, so used goes
  // from 3 to 2 just once.
  EXPECT_EQ(nox_StringArrayClearEntry(&array, 1), 0);
  EXPECT_EQ(nox_StringArrayClearEntry(&array, 3), -1);
  EXPECT_EQ(array.used, 2u);
  EXPECT_EQ(nox_StringArrayCopyList(&array, 2, list, 1), 1);
  EXPECT_STREQ(array.strings[2], "AB");
  EXPECT_EQ(nox_StringArrayEmpty(&array), 0);
  EXPECT_EQ(array.used, 0u);
  nox_StringArrayFree(&array);
  EXPECT_EQ(array.strings, nullptr);
  EXPECT_EQ(array.count, 0u);
}

TEST(StringsArray, CallerMemoryPresetSparseAndVariable) {
  char *pointers[2];
  // Two strings of six bytes each, terminators included. The memory is the caller's, so neither
  // ownership flag appears in the record.
  char chars[2 * 6];
  nox_StringArray_t preset;
  ASSERT_EQ(nox_StringArrayInit(&preset, 2, 6, pointers, chars, STRING_ARRAY_PRESET), 0);
  EXPECT_EQ(preset.flags, STRING_ARRAY_PRESET);
  // A preset array counts its entries as used from the start, each pointing at an empty string in
  // the block.
  EXPECT_EQ(preset.used, 2u);
  EXPECT_EQ(pointers[1], chars + 6);
  EXPECT_STREQ(pointers[1], "");
  const char *one[] = {"hello", nullptr};
  // The count of 5 is an upper limit; the null pointer behind "hello" ends the copy after one.
  EXPECT_EQ(nox_StringArrayCopyList(&preset, 1, one, 5), 1);
  EXPECT_STREQ(chars + 6, "hello");
  nox_StringArrayFree(&preset);
  EXPECT_EQ(chars[6], 0);  // emptied, not freed

  nox_StringArray_t sparse;
  ASSERT_EQ(nox_StringArrayInit(&sparse, 4, 8, nullptr, nullptr, STRING_ARRAY_SPARSE), 0);
  const char *two[] = {"a", "b", nullptr};
  EXPECT_EQ(nox_StringArrayCopyList(&sparse, 3, two, -1), 1);  // stops at the last entry
  EXPECT_STREQ(sparse.strings[3], "a");
  EXPECT_EQ(sparse.used, 1u);
  nox_StringArrayFree(&sparse);

  nox_StringArray_t variable;
  // Size 0 stands for strings of any length, which is accepted only together with the sparse flag
  // and without a character block.
  ASSERT_EQ(nox_StringArrayInit(&variable, 2, 0, nullptr, nullptr, STRING_ARRAY_SPARSE), 0);
  const char *texts[] = {"a rather long text that no fixed size would hold", "x", nullptr};
  EXPECT_EQ(nox_StringArrayCopyList(&variable, 0, texts, -1), 2);
  EXPECT_STREQ(variable.strings[0], texts[0]);
  const char *again[] = {"short", nullptr};
  EXPECT_EQ(nox_StringArrayCopyList(&variable, 0, again, -1), 1);
  EXPECT_STREQ(variable.strings[0], "short");
  // The second copy replaced entry 0, which was in use already, so the number of used entries does
  // not grow.
  EXPECT_EQ(variable.used, 2u);
  nox_StringArrayFree(&variable);
}

TEST(StringsArray, RefusedRecordsAndBadArguments) {
  nox_StringArray_t array;
  std::string out = Captured([&] { EXPECT_EQ(nox_StringArrayInit(&array, 2, 0, nullptr, nullptr, 0), -1); });
  EXPECT_TRUE(Reported(out, "can't specify stringCharsMem or !STRING_ARRAY_SPARSE for variable-sized strings!"));
  // This combination is refused without a message, and the empty capture checks that as well. The
  // same holds for a character block given to a sparse array.
  EXPECT_EQ(Captured([&] { EXPECT_EQ(nox_StringArrayInit(&array, 2, 8, nullptr, nullptr, STRING_ARRAY_PRESET | STRING_ARRAY_SPARSE), -1); }), "");
  char chars[16];
  EXPECT_EQ(Captured([&] { EXPECT_EQ(nox_StringArrayInit(&array, 2, 8, nullptr, chars, STRING_ARRAY_SPARSE), -1); }), "");
  EXPECT_EQ(nox_StringArrayInit(&array, 0, 8, nullptr, nullptr, 0), -1);
  EXPECT_EQ(nox_StringArrayInit(&array, 2, 0x10000, nullptr, nullptr, 0), -1);
  EXPECT_EQ(nox_StringArrayInit(&array, 2, 8, nullptr, nullptr, 0x08), -1);
  EXPECT_EQ(nox_StringArrayInit(nullptr, 2, 8, nullptr, nullptr, 0), -1);
  const char *list[] = {"a", nullptr};
  EXPECT_EQ(nox_StringArrayCopyList(nullptr, 0, list, 1), STRING_ARRAY_BAD_ARGS);
  ASSERT_EQ(nox_StringArrayInit(&array, 2, 8, nullptr, nullptr, 0), 0);
  EXPECT_EQ(nox_StringArrayCopyList(&array, 2, list, 1), STRING_ARRAY_BAD_ARGS);
  EXPECT_EQ(nox_StringArrayCopyList(&array, 0, nullptr, 1), STRING_ARRAY_BAD_ARGS);
  // A record whose count of used entries is more than it holds.
  EXPECT_EQ(nox_StringArrayCopyList(&array, 0, list, 1), 1);
  // One entry is filled but the record now claims two. nox_StringArrayEmpty notices the difference
  // and returns 1 instead of 0.
  array.used = 2;
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringArrayEmpty(&array), 1); }), "nox_StringArrayEmpty(): struct problem!"));
  nox_StringArrayFree(&array);
  EXPECT_EQ(nox_StringArrayEmpty(nullptr), -1);
  nox_StringArrayFree(nullptr);
}

std::vector<std::string> Tokens(std::string text, const char *delims, unsigned n = 0xFFFFFFFF) {
  std::vector<std::string> tokens;
  // A null cursor makes the first call start at the buffer. After that the cursor says where to go
  // on, although the buffer is passed each time.
  char *cursor = nullptr;
  char *buffer = text.data();
  for (char *t = nox_StrNTok_R(buffer, n, delims, &cursor); t != nullptr; t = nox_StrNTok_R(buffer, n, delims, &cursor)) {
    tokens.emplace_back(t);
    // A null cursor means the text is used up. Another call with the buffer would start from the
    // beginning again.
    if (cursor == nullptr) break;
  }
  return tokens;
}

TEST(StringsTokens, DelimitersBoundsAndCursor) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("  a,,b ", " ,"), (V{"a", "b"}));
  EXPECT_EQ(Tokens("", " "), V{});
  EXPECT_EQ(Tokens(",,,", ","), V{});
  EXPECT_EQ(Tokens("abc def", ""), V{"abc def"});
  // The first six characters end with the space behind "cd", so both tokens get their terminator
  // and "ef" lies outside the bound.
  EXPECT_EQ(Tokens("ab cd ef", " ", 6), (V{"ab", "cd"}));
  EXPECT_EQ(Tokens("ab cd ef", " ", 5), (V{"ab", "cd ef"}));  // the bound ends the token unterminated
  EXPECT_EQ(Tokens("\xE9t\xE9 x", " "), (V{"\xE9t\xE9", "x"}));

  char text[] = "a,b";
  char *cursor = nullptr;
  EXPECT_STREQ(nox_StrTok_R(text, ",", &cursor), "a");
  // Goes on from the cursor, since no text is given. The last token sets the cursor to null, so
  // the call after it returns null.
  EXPECT_STREQ(nox_StrTok_R(nullptr, ",", &cursor), "b");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(nox_StrTok_R(nullptr, ",", &cursor), nullptr);

  // A bound that ends inside a token leaves it unterminated and the cursor NULL.
  char cut[] = "abcdef";
  cursor = nullptr;
  EXPECT_EQ(nox_StrNTok_R(cut, 3, " ", &cursor), cut);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_STREQ(cut, "abcdef");

  // Later calls without the text have no bound.
  char later[] = "x yyyyyyyyyyyy";
  cursor = nullptr;
  EXPECT_STREQ(nox_StrNTok_R(later, 3, " ", &cursor), "x");
  EXPECT_STREQ(nox_StrNTok_R(nullptr, 3, " ", &cursor), "yyyyyyyyyyyy");

  // The remaining calls are refused: a bound of 0, no delimiters, no cursor, and neither a text
  // nor a cursor to go on from.
  cursor = nullptr;
  EXPECT_EQ(nox_StrNTok_R(later, 0, " ", &cursor), nullptr);
  EXPECT_EQ(nox_StrNTok_R(later, 5, nullptr, &cursor), nullptr);
  EXPECT_EQ(nox_StrNTok_R(later, 5, " ", nullptr), nullptr);
  EXPECT_EQ(nox_StrNTok_R(nullptr, 5, " ", &cursor), nullptr);
}

TEST(StringsCompare, NullOrderCaseAndBounds) {
  struct Case {
    const char *a, *b;
    // Only the two bounded comparisons use n. With "ABC" and "abd" and n = 2 just the bounded
    // case-insensitive one finds them equal, because it never reaches the third character.
    int n;
    int cmp, icmp, ncmp, nicmp;  // signs for the first two
  } cases[] = {
      {nullptr, "", 5, -1, -1, -1, -1},
      {nullptr, nullptr, 5, 0, 0, 0, 0},
      {"", nullptr, 5, 1, 1, 1, 1},
      {"ABC", "abd", 2, -1, -1, -1, 0},
      {"ABC", "abd", 3, -1, -1, -1, -1},
      {"abc", "abc", 3, 0, 0, 0, 0},
      {"abc", "ab", 9, 1, 1, 1, 1},
      {"ab", "abc", 9, -1, -1, -1, -1},
      {"\xE9", "a", 1, 1, 1, -1, -1},  // bounded forms compare signed bytes
      {"abc", "xyz", 0, -1, -1, 0, 0},
      {"a[", "A{", 2, 1, -1, 1, -1},
  };
  // The unbounded comparisons are held to the sign of their result here, while the bounded ones
  // must return exactly -1, 0 or 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case &c : cases) {
    // A std::string must not be built from a null pointer, so the failure text names it instead.
    const std::string what = std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)");
    EXPECT_EQ(sign(nox_StrCmp(c.a, c.b)), c.cmp) << what;
    EXPECT_EQ(sign(nox_StrICmp(c.a, c.b)), c.icmp) << what;
    EXPECT_EQ(nox_StrNCmp(c.a, c.b, c.n), c.ncmp) << what;
    EXPECT_EQ(nox_StrNICmp(c.a, c.b, c.n), c.nicmp) << what;
  }
  // A bound of 0 makes any two arguments equal, and this is decided before null is looked at.
  EXPECT_EQ(nox_StrNICmp(nullptr, "x", 0), 0);
  EXPECT_EQ(nox_StrICmp("Hello", "hELLO"), 0);
}

TEST(StringsSearch, CharactersAndSubstrings) {
  char text[] = "abcdef";
  EXPECT_EQ(_nox_StrNChr(text, 'c', 6), text + 2);
  // The 'c' has index 2, so a bound of 2 stops right before it.
  EXPECT_EQ(_nox_StrNChr(text, 'c', 2), nullptr);
  // The bound of 7 takes in the terminator, which can then be found like any other character.
  EXPECT_EQ(_nox_StrNChr(text, 0, 7), text + 6);
  // The bound is far larger than the array; the search has to stop at the terminator.
  EXPECT_EQ(_nox_StrNChr(text, 'z', 100), nullptr);
  EXPECT_EQ(_nox_StrIChr(text, 'C'), text + 2);
  EXPECT_EQ(_nox_StrIChr(text, 0), text + 6);
  EXPECT_EQ(_nox_StrNIChr(text, 'D', 3), nullptr);
  EXPECT_EQ(_nox_StrNIChr(text, 'D', 4), text + 3);
  EXPECT_EQ(_nox_StrNIChr(text, 'a', 0), nullptr);

  EXPECT_EQ(_nox_StrIStr(text, "CD"), nullptr);  // the rest "cdef" is not the pattern
  // Found because the whole rest of the text equals the pattern here.
  EXPECT_EQ(_nox_StrIStr(text, "DEF"), text + 3);
  EXPECT_EQ(_nox_StrIStr(text, ""), text);
  EXPECT_EQ(_nox_StrNIStr(text, 6, "EF"), text + 4);
  EXPECT_EQ(_nox_StrNIStr(text, 4, "EF"), nullptr);
  EXPECT_EQ(_nox_StrNIStrN(text, 6, "CD", 2), text + 2);
  // Two characters of the pattern are used, so the 'x' behind them plays no part.
  EXPECT_EQ(_nox_StrNIStrN(text, 6, "CDx", 2), text + 2);
  EXPECT_EQ(_nox_StrNIStrN(text, 2, "CD", 2), nullptr);
  EXPECT_EQ(_nox_StrNIStrN(text, 6, "zz", 0), text);

  char repeat[] = "aab aabc";
  // The attempt at index 4 fails on its third character, and the match begins at 5, inside the
  // part already looked at. A search that went on behind the failed attempt would miss it.
  EXPECT_EQ(_nox_StrNStrL(repeat, 8, "abc", 3), repeat + 5);
  EXPECT_EQ(_nox_StrNStrL(repeat, 5, "abc", 3), nullptr);
  EXPECT_EQ(_nox_StrNStrL(repeat, 8, "xyz", 0), repeat);
  EXPECT_EQ(_nox_StrNStrL(repeat, 8, "bc\0", 3), repeat + 6);  // the terminator may take part

  const char bytes[] = {'x', 0, 'a', 'b', 0, 'a', 'b', 'c'};
  // Goes by lengths and not by terminators. The "ab" at index 2 is followed by a zero, so the
  // match is the one at 5.
  EXPECT_EQ(nox_MemMem(bytes, "abc", sizeof bytes, 3), bytes + 5);
  EXPECT_EQ(nox_MemMem(bytes, "\0ab", sizeof bytes, 3), bytes + 1);
  EXPECT_EQ(nox_MemMem(bytes, "bcd", sizeof bytes, 3), nullptr);
  // An empty pattern is found at the start, but not in an empty buffer, as the call with both
  // lengths 0 shows.
  EXPECT_EQ(nox_MemMem(bytes, "x", sizeof bytes, 0), bytes);
  EXPECT_EQ(nox_MemMem(bytes, "xy", 1, 2), nullptr);
  EXPECT_EQ(nox_MemMem(bytes, "x", 0, 0), nullptr);
  EXPECT_EQ(nox_MemMem(nullptr, "x", 4, 1), nullptr);

  // For these refusals it is enough that something is reported; the wording is left open.
  EXPECT_FALSE(Captured([] { EXPECT_EQ(_nox_StrIStr(nullptr, "x"), nullptr); }).empty());
  EXPECT_FALSE(Captured([] { EXPECT_EQ(_nox_StrNChr(nullptr, 'x', 3), nullptr); }).empty());
  char t[] = "abc";
  EXPECT_FALSE(Captured([&] { EXPECT_EQ(_nox_StrNStrL(t, 3, "", 2), nullptr); }).empty());
}

TEST(StringsSearch, MemMemAgreesWithASlowSearch) {
  std::mt19937 random(7);
  // One arena for each text, since both have to stand against their closed page during the call.
  const Guarded bufferArena(256), patternArena(16);
  for (int round = 0; round < 2000; ++round) {
    std::string buffer(random() % 200 + 1, 'a');
    // Three letters make partial matches frequent, and those are what a search that skips ahead
    // can get wrong.
    for (char &c : buffer) c = static_cast<char>('a' + random() % 3);
    std::string pattern(random() % 5, 'a');
    for (char &c : pattern) c = static_cast<char>('a' + random() % 3);
    const char *at = bufferArena.Place(buffer.data(), buffer.size());
    const char *found = nox_MemMem(at, patternArena.Place(pattern.data(), pattern.size()), static_cast<unsigned>(buffer.size()),
                                   static_cast<unsigned>(pattern.size()));
    // The buffer has at least one character, so an empty pattern is found at 0 by both searches.
    size_t expected = pattern.size() > buffer.size() ? std::string::npos : buffer.find(pattern);
    EXPECT_EQ(found ? static_cast<size_t>(found - at) : std::string::npos, expected) << buffer << " / " << pattern;
  }
}

// The bounded case-insensitive comparison as stated, one character at a time.
int SlowNICmp(const char *a, const char *b, int n) {
  // Comes before the null checks, because a bound of 0 means equal even for null.
  if (n == 0) return 0;
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  // A negative bound means none; the loop then ends at a difference or at the common terminator.
  for (long i = 0; n < 0 || i < n; ++i) {
    // Folds to upper case and compares signed bytes, whereas SlowICmp folds to lower case and
    // compares unsigned ones. The order can differ: 'a' against '[' is 0x41 to 0x5B here and so
    // smaller, but 0x61 to 0x5B there and so greater.
    const signed char x = static_cast<signed char>(nox_ToUpper(a[i])), y = static_cast<signed char>(nox_ToUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// The case-insensitive comparison as stated: the difference of the lower-cased bytes where the
// texts part.
int SlowICmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const int x = static_cast<unsigned char>(nox_ToLower(*a)), y = static_cast<unsigned char>(nox_ToLower(*b));
    // Where x is 0 and the bytes are equal, both texts have ended and the difference is 0.
    // Otherwise 'a' against 'C', for example, gives 97 - 99 = -2.
    if (x != y || x == 0) return x - y;
  }
}

TEST(StringsCompare, CaseFoldingComparesAgreeWithTheCharacterByCharacterRules) {
  // Texts of every length up to a few blocks, ending against a guard page, so that block reads
  // near a page end and the stops inside a block are all taken.
  std::mt19937 random(99);
  // '@', '[', '`' and '{' are the neighbours of the letter ranges, where a wrong limit in the
  // folding shows. 0xE9 and 0xC9 differ by 0x20 like a letter pair but must not be folded
  // together.
  static const char alphabet[] = "abcXYZ@[`{\xE9\xC9 0";
  const Guarded arenaA(128), arenaB(128);
  for (int round = 0; round < 20000; ++round) {
    std::string a(random() % 100, 'a');
    for (char &c : a) c = alphabet[random() % (sizeof alphabet - 1)];
    // Starts as a copy whose letters then change case at random, so the texts stay equal to a
    // case-insensitive comparison. The next steps may replace one character or cut the end, which
    // puts the first difference at a random place.
    std::string b = a;
    for (char &c : b)
      if (random() % 3 == 0) c = nox_IsLower(c) ? nox_ToUpper(c) : nox_ToLower(c);
    if (!b.empty() && random() % 2) b[random() % b.size()] = alphabet[random() % (sizeof alphabet - 1)];
    if (random() % 4 == 0) b.resize(random() % (b.size() + 1));
    // Gives -10 to 119: no bound, a bound of 0, bounds inside the text, and bounds beyond the
    // longest text of 99 characters.
    const int n = static_cast<int>(random() % 130) - 10;
    ASSERT_EQ(nox_StrNICmp(arenaA.PlaceText(a), arenaB.PlaceText(b), n), SlowNICmp(a.c_str(), b.c_str(), n)) << a << " / " << b << " / " << n;
    // The same texts away from the page end.
    ASSERT_EQ(nox_StrNICmp(a.c_str(), b.c_str(), n), SlowNICmp(a.c_str(), b.c_str(), n)) << a << " / " << b << " / " << n;
    // Compares the exact value and not just the sign, so nox_StrICmp is held to the difference of
    // the lower-cased bytes.
    ASSERT_EQ(nox_StrICmp(arenaA.PlaceText(a), arenaB.PlaceText(b)), SlowICmp(a.c_str(), b.c_str())) << a << " / " << b;
    ASSERT_EQ(nox_StrICmp(a.c_str(), b.c_str()), SlowICmp(a.c_str(), b.c_str())) << a << " / " << b;
  }
}

TEST(StringsCopy, LengthsAndDuplicates) {
  EXPECT_EQ(_nox_StrNLen("abcdef", 3), 3);
  EXPECT_EQ(_nox_StrNLen("ab", 9), 2);
  EXPECT_FALSE(Captured([] { EXPECT_EQ(_nox_StrNLen(nullptr, 3), 0); }).empty());
  EXPECT_FALSE(Captured([] { EXPECT_EQ(_nox_StrNLen("ab", -1), 0); }).empty());
  EXPECT_EQ(nox_StrLen("four"), 4);
  EXPECT_FALSE(Captured([] { EXPECT_EQ(nox_StrLen(nullptr), 0); }).empty());
  char *dup = nox_StrDup("copy");
  EXPECT_STREQ(dup, "copy");
  // The duplicate belongs to the caller and is released with free.
  free(dup);
  EXPECT_EQ(nox_StrDup(nullptr), nullptr);
  dup = nox_StrNDup("copy", 2);
  EXPECT_STREQ(dup, "co");
  free(dup);
  // A count of 0 gives null, not an empty string.
  EXPECT_EQ(nox_StrNDup("copy", 0), nullptr);
}

TEST(StringsCopy, NullTolerantCCopies) {
  char buffer[8] = "xxxxxxx";
  // Without a source the target is returned as it is.
  EXPECT_EQ(nox_StrCpy(buffer, nullptr), buffer);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(nox_StrCpy(nullptr, "a"), nullptr);
  EXPECT_STREQ(nox_StrCpy(buffer, "ab"), "ab");
  EXPECT_STREQ(nox_StrCat(buffer, "cd"), "abcd");
  // Takes two of the four characters and adds a terminator: 4 + 2 + 1 = 7 of the 8 bytes.
  EXPECT_STREQ(nox_StrNCat(buffer, "efgh", 2), "abcdef");
  EXPECT_EQ(nox_StrNCat(nullptr, "a", 2), nullptr);
  std::memset(buffer, 'x', sizeof buffer);
  // Fills up with zeros to the count of 5 and no further, so byte 5 keeps its 'x'.
  nox_StrNCpy(buffer, "ab", 5);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0\0\0x", 6));
  // A source as long as the count gets no terminator. The zero at index 3 is left over from the
  // copy before.
  nox_StrNCpy(buffer, "abcdef", 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
  nox_StrNCpy(buffer, "zz", 0);
  EXPECT_EQ(buffer[0], 'a');
}

TEST(StringsCopy, BoundedCopiesAndConcatenations) {
  char buffer[8];
  // Returns the length of the source, not of the copy. A result of 5 for a size of 3 tells the
  // caller that the text was cut.
  EXPECT_EQ(nox_StrLCpy(buffer, "hello", 3), 5u);
  EXPECT_STREQ(buffer, "he");
  buffer[0] = 'q';
  EXPECT_EQ(nox_StrLCpy(buffer, "hello", 0), 5u);
  EXPECT_EQ(buffer[0], 'q');

  char six[6] = "abc";
  // Returns the length that came out, 5, where strlcat would return the 6 that were wanted. A cut
  // therefore gives the same result as a text that just fits.
  EXPECT_EQ(nox_StrLCat(six, "def", sizeof six), 5u);
  EXPECT_STREQ(six, "abcde");
  char full[3] = {'a', 'b', 'c'};
  // No terminator lies within the size, so nothing is appended and the size itself comes back.
  EXPECT_EQ(nox_StrLCat(full, "x", sizeof full), 3u);
  EXPECT_EQ(nox_StrLCat(nullptr, "x", 3), 0u);

  const char *list[] = {"ab", "c", nullptr};
  std::memset(buffer, 'x', sizeof buffer);
  // A count of 0 or -1 takes the list to its null pointer, 1 takes the first string alone. With a
  // last argument of 1 each string keeps its terminator and the result counts it: 2 + 1 + 1 + 1 =
  // 5.
  EXPECT_EQ(nox_StrLCatList(buffer, 8, list, 0, 1), 5);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0c\0x", 6));
  EXPECT_EQ(nox_StrLCatList(buffer, 8, list, -1, 0), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(nox_StrLCatList(buffer, 8, list, 1, 0), 2);
  EXPECT_STREQ(buffer, "ab");
  // Cut: every write stays inside and what is written is terminated.
  Guarded two(2);
  // The result stays at the 5 bytes that the whole list needs, although two bytes hold just 'a'
  // and a terminator.
  EXPECT_EQ(nox_StrLCatList(two.data(), 2, list, 0, 1), 5);
  EXPECT_STREQ(two.data(), "a");
  Guarded three(3);
  EXPECT_EQ(nox_StrLCatList(three.data(), 3, list, 0, 1), 5);
  EXPECT_EQ(std::string(three.data(), 3), std::string("ab\0", 3));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrLCatList(buffer, 8, list, 0, 2), 0); }), "nox_StrLCatList(): bad parameter(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrLCatList(buffer, 0, list, 0, 0), 0); }), "nox_StrLCatList(): bad parameter(s)!"));

  char small[4];
  // Three characters and the terminator fill the four bytes, so the result is 1; the fourth
  // character in the next call is cut.
  EXPECT_EQ(nox_StrNCopy(small, "abc", 4), 1);
  EXPECT_EQ(nox_StrNCopy(small, "abcd", 4), 0);
  EXPECT_STREQ(small, "abc");
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrNCopy(small, nullptr, 4), 0); }), "nox_StrNCopy(): bad parameter(s)!"));

  char cat[6] = "ab";
  EXPECT_EQ(nox_StrNConcat(cat, "cd", sizeof cat), 1);
  EXPECT_STREQ(cat, "abcd");
  // "abcdef" would need 7 bytes and there are 6, so the 'f' is lost and the result is 0.
  EXPECT_EQ(nox_StrNConcat(cat, "ef", sizeof cat), 0);
  EXPECT_STREQ(cat, "abcde");
  // Adding nothing to a full buffer cuts nothing and so succeeds.
  EXPECT_EQ(nox_StrNConcat(cat, "", sizeof cat), 1);
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StrNConcat(cat, "x", 0), 0); }), "nox_StrNConcat(): bad parameter(s)!"));
}

TEST(StringsCopy, ShiftJisCopyNeverSplitsACharacter) {
  // In the row with 0xFC twice the first is a lead byte and the second its trail byte. What a byte
  // means depends on those before it, so the copy has to read from the front.
  struct Case {
    std::string src;
    unsigned size;
    std::string expected;
  } cases[] = {
      {"ab", 8, "ab"},
      {"a\x82\xA0", 4, "a\x82\xA0"},
      {"a\x82\xA0", 3, "a"},    // the pair would leave no room for the terminator
      {"ab\x82\xA0", 4, "ab"},  // a lead byte that would be the last before the terminator
      {"\x82\x20x", 8, "x"},    // a lead byte without its trail byte drops both
      {"a\x82", 8, "a"},        // a lead byte at the end is dropped
      {"\xE0\x40\xFC\xFC", 5, "\xE0\x40\xFC\xFC"},
      {"abc", 1, ""},
  };
  for (const Case &c : cases) {
    std::vector<char> dst(c.size, 'x');
    EXPECT_EQ(nox_StrNCpyK(dst.data(), c.src.c_str(), c.size), dst.data());
    EXPECT_EQ(std::string(dst.data()), c.expected) << c.src << " / " << c.size;
    // The last byte must be zero even where the text is much shorter than the buffer, as with "ab"
    // in 8 bytes that were all 'x' before.
    EXPECT_EQ(dst[c.size - 1], 0);
  }
  char keep[] = "keep";
  EXPECT_EQ(nox_StrNCpyK(keep, nullptr, 5), keep);
  EXPECT_EQ(nox_StrNCpyK(keep, "x", 0), keep);
  EXPECT_STREQ(keep, "keep");
  EXPECT_EQ(nox_StrNCpyK(nullptr, "x", 5), nullptr);
}

TEST(StringsRotate, EveryShiftOfShortBuffersMatchesStdRotate) {
  for (unsigned length = 1; length <= 12; ++length) {
    // Takes every shift smaller than the length in either direction; a length of 1 leaves just the
    // shift 0.
    for (int k = -static_cast<int>(length) + 1; k < static_cast<int>(length); ++k) {
      std::string text = std::string("abcdefghijkl").substr(0, length);
      std::string expected = text;
      // A negative shift equals the shift plus the length: with "abcde", -1 and 4 both give
      // "eabcd". A positive one moves the text to the left.
      std::rotate(expected.begin(), expected.begin() + (k < 0 ? k + static_cast<int>(length) : k), expected.end());
      EXPECT_EQ(nox_StringRotate(text.data(), length, k), text.data());
      EXPECT_EQ(text, expected) << length << " " << k;
    }
  }
  char text[] = "abcde";
  // A shift as large as the length is refused and not reduced to 0, and the text stays as it was.
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringRotate(text, 5, 5), nullptr); }), "Invalid parameter(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringRotate(text, 5, -6), nullptr); }), "Invalid parameter(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(nox_StringRotate(nullptr, 5, 1), nullptr); }), "Invalid parameter(s)!"));
  EXPECT_STREQ(text, "abcde");
}

TEST(StringsScanf, TwentyConversionsInPiecesAndPositionsInTheWholeText) {
  std::string text, format;
  for (int i = 0; i < 20; ++i) {
    text += std::to_string(i * 7) + " ";
    // The format has no spaces between the conversions, because %d skips white space by itself.
    format += "%d";
  }
  int v[20] = {};
  EXPECT_EQ(Scan(text.c_str(), format.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                 &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17], &v[18], &v[19]),
            20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(v[i], i * 7) << i;

  // A %n in the third piece gets its place in the whole text.
  int a[10] = {}, at = -1, last = 0;
  EXPECT_EQ(Scan("1 2 3 4 5 6 7 8 9 10 xyz 42", "%d%d%d%d%d%d%d%d%d%d xyz%n%d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6],
                 &a[7], &a[8], &a[9], &at, &last),
            11);
  // Nine digits with their spaces make 18 characters, "10 " brings them to 21 and "xyz" to 24. The
  // %n stores a position but is not counted, so twelve targets give a result of 11.
  EXPECT_EQ(at, 24);
  EXPECT_EQ(last, 42);

  int b[10] = {};
  // When the text ends after some conversions have succeeded, their number is returned and not
  // EOF.
  EXPECT_EQ(Scan("1 2 3 4 5", "%d%d%d%d%d%d%d%d%d%d", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9]), 5);
  EXPECT_EQ(b[4], 5);
}

TEST(StringsScanf, EdgeCasesOfTheFormat) {
  int x = 0, y = 0;
  char word[16] = {};
  EXPECT_EQ(Scan("anything", ""), 0);
  // A text that ends before the first conversion gives EOF, as do blanks alone; a text that does
  // not match gives 0.
  EXPECT_EQ(Scan("", "%d", &x), EOF);
  EXPECT_EQ(Scan("   ", "%d", &x), EOF);
  EXPECT_EQ(Scan("abc", "%d", &x), 0);
  EXPECT_EQ(Scan("50% 7", "%d%% %d", &x, &y), 2);
  EXPECT_EQ(y, 7);
  // The starred conversions read a number and drop it, without using a target or being counted.
  EXPECT_EQ(Scan("1 2 3", "%*d %d %*d", &x), 1);
  EXPECT_EQ(x, 2);
  // The width of 15 leaves the last of the 16 bytes for the terminator.
  EXPECT_EQ(Scan("ab%cd 9", "%15[^%]%%cd %d", word, &y), 2);  // a '%' inside a scan set
  EXPECT_STREQ(word, "ab");
  EXPECT_EQ(y, 9);
  // A literal longer than the inline piece buffer moves it to the heap.
  const std::string literal(600, 'q');
  EXPECT_EQ(Scan((literal + "5 6").c_str(), (literal + "%d %d").c_str(), &x, &y), 2);
  EXPECT_EQ(x + y, 11);
  // Bounded form: the bound ends the text.
  EXPECT_EQ(ScanN("12345 6", 3, "%d %d", &x, &y), 1);
  EXPECT_EQ(x, 123);
  // A bound of 0 gives 0, unlike the empty text above, which gives EOF.
  EXPECT_EQ(ScanN("12345", 0, "%d", &x), 0);
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(Scan(nullptr, "%d", &x), EOF); }), "argument(s)!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(ScanN("1", 1, nullptr), EOF); }), "argument(s)!"));
  // A null target for %n is reported and skipped, and the conversion before it still counts.
  int *none = nullptr;
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(Scan("12", "%d%n", &x, none), 1); }), "Bad %n pointer!"));
}

// Fixed-seed fuzz: random formats and texts, compared with the C library's vsscanf over the same
// arguments; every buffer ends against a guard page.
std::string RandomFormat(std::mt19937 &random, int conversions) {
  // A conversion here writes at most 10 bytes, nine characters and a terminator, or one number. A
  // new piece has to fit into the 16 bytes of a target slot.
  static const char *pieces[] = {"%d", "%x", "%u", "%5d", "%n", "%*d", "%7s", "%3c", "%9[a-f]", "%9[^ ]", " ", ",", "%%", "x", "%ld"};
  std::string format;
  int argumentCount = 0;
  while (argumentCount < conversions) {
    const char *piece = pieces[random() % (sizeof pieces / sizeof *pieces)];
    format += piece;
    // Counts the pieces that take a target, %n among them. Starred conversions, "%%" and plain
    // characters take none, so a format never asks for more targets than requested.
    if (piece[0] == '%' && piece[1] != '*' && piece[1] != '%') ++argumentCount;
  }
  return format;
}

std::string RandomText(std::mt19937 &random) {
  static const char alphabet[] = "0123456789abcdefx ,%-+\t";
  std::string text(random() % 60, ' ');
  for (char &c : text) c = alphabet[random() % (sizeof alphabet - 1)];
  return text;
}

// Passes twenty pointers whatever the format uses, so targets must have that many entries.
// Arguments that the format leaves over are ignored.
int CallWith(bool ours, const char *text, const char *format, std::vector<void *> &targets) {
  auto call = [&](auto... p) { return ours ? Scan(text, format, p...) : std::sscanf(text, format, p...); };
  void **t = targets.data();
  return call(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15], t[16],
              t[17], t[18], t[19]);
}

TEST(StringsFuzz, ScanfMatchesTheCLibrary) {
  std::mt19937 random(20261214);
  constexpr int kSlots = 20, kSlotBytes = 16;
  const Guarded textArena(128), formatArena(512);
  for (int round = 0; round < 20000; ++round) {
    const int conversions = 1 + static_cast<int>(random() % kSlots);
    const std::string format = RandomFormat(random, conversions);
    const std::string text = RandomText(random);
    const char *guardedText = textArena.PlaceText(text);
    const char *guardedFormat = formatArena.PlaceText(format);
    std::vector<std::vector<char>> results;
    std::vector<int> counts;
    for (bool ours : {true, false}) {
      // Each scanner writes into a fresh store with the same filling. Bytes that neither writes
      // compare equal, and a stray write by one of them shows as a difference.
      std::vector<char> store(kSlots * kSlotBytes, 0x5A);
      std::vector<void *> targets;
      for (int i = 0; i < kSlots; ++i) targets.push_back(store.data() + i * kSlotBytes);
      counts.push_back(CallWith(ours, guardedText, guardedFormat, targets));
      results.push_back(store);
    }
    ASSERT_EQ(counts[0], counts[1]) << "text '" << text << "' format '" << format << "'";
    // Compares the stores byte by byte, so characters stored by a conversion that failed halfway
    // have to agree too.
    ASSERT_EQ(results[0], results[1]) << "text '" << text << "' format '" << format << "'";
  }
}

TEST(StringsFuzz, LineWrapStaysInsideAndLosesNoWord) {
  std::mt19937 random(1214);
  static const char alphabet[] = "abcdefgh  --//,._\n\t\xE9\x82";
  const Guarded textArena(128), lineArena(32);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 80, ' ');
    for (char &c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    // Starts at 2, the least that holds one character and the terminator, and goes up to 21.
    const unsigned size = 2 + static_cast<unsigned>(random() % 20);
    const char *guardedText = textArena.PlaceText(text);
    // Exactly size bytes lie before the closed page, so a terminator written one place too far
    // faults.
    char *line = lineArena.Room(size);
    std::string joined;
    int lines = 0;
    for (const char *rest = guardedText; rest != nullptr; ++lines) {
      // The text has at most 79 characters and each step must advance, so reaching 200 lines means
      // that the wrapper is stuck.
      ASSERT_LT(lines, 200) << text;
      const char *next = nox_StringLineWrap(rest, line, size);
      const size_t length = strnlen(line, size);
      ASSERT_LT(length, size) << "line not terminated: " << text;
      // The line has to be an unchanged beginning of the rest; wrapping may cut and skip but not
      // alter.
      ASSERT_EQ(std::string(rest, length), std::string(line, length));
      if (next != nullptr) {
        ASSERT_GT(next, rest);
        // The rest may begin at the terminator at the latest.
        ASSERT_LE(next, guardedText + text.size());
      }
      joined.append(line, length);
      rest = next;
    }
    // Only the spaces at a break and the LFs are dropped.
    std::string kept, original;
    // Spaces are taken out on both sides, but LFs out of the original alone, so an LF that stayed
    // in a line makes the comparison fail.
    for (char c : joined)
      if (c != ' ') kept += c;
    for (char c : text)
      if (c != ' ' && c != '\n') original += c;
    ASSERT_EQ(kept, original) << text << " / " << size;
  }
}

// The two lead byte ranges of Shift_JIS. The bytes from 0xA0 to 0xDF between them do not start a
// pair.
bool IsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST(StringsFuzz, ShiftJisCopyTerminatesAndKeepsPairsWhole) {
  std::mt19937 random(5);
  // Holds the limits of both ranges: 0x7F is no trail byte, 0xA0 can be a trail but not a lead,
  // and 0xFD and 0xFF are neither.
  static const unsigned char alphabet[] = {'a', 'b', ' ', 0x81, 0x82, 0x9F, 0xE0, 0xFC, 0x40, 0x7E, 0x7F, 0x80, 0xA0, 0xFD, 0xFF};
  const Guarded srcArena(64), dstArena(32);
  for (int round = 0; round < 20000; ++round) {
    std::string src(random() % 40, ' ');
    for (char &c : src) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    const unsigned size = 1 + static_cast<unsigned>(random() % 24);
    const char *guardedSrc = srcArena.PlaceText(src);
    char *dst = dstArena.Room(size);
    // With this filling a missing terminator shows: strnlen would then return the full size.
    std::memset(dst, 'x', size);
    ASSERT_EQ(nox_StrNCpyK(dst, guardedSrc, size), dst);
    const size_t length = strnlen(dst, size);
    ASSERT_LT(length, size);
    for (size_t i = 0; i < length; ++i) {
      const unsigned char b = static_cast<unsigned char>(dst[i]);
      if (!IsLead(b)) continue;
      ASSERT_LT(i + 1, length) << "half a character at the end";
      const unsigned char t = static_cast<unsigned char>(dst[i + 1]);
      ASSERT_TRUE((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC));
      // Steps over the trail byte, which may look like a lead itself: 0x81 0x82 is one character,
      // and reading 0x82 as the next lead would put the check out of step.
      ++i;
    }
  }
}

}  // namespace
