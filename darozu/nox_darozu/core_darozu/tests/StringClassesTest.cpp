// The string classes: cutting, printing, measuring and extracting within the buffer, the report
// record AlertText and the argument splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nox_string.h"

namespace {

// Checks the string classes through their public calls, comparing the text, the stored length and
// the return value after each step. Calls that should complain run inside Captured, which gathers
// what they write to stderr, and Reported then looks for the message in it; expectations placed
// inside such a lambda still count, so result and report are checked together. Within a test the
// steps often start from the text that the previous call left, so their order is part of the
// expected values. The argument splitter is driven by a small helper that collects arguments until
// an invalid one comes.
std::string Captured(const std::function<void()> &call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// Matches a part of the captured text, so whatever the library prints around the message does not
// matter to the tests.
bool Reported(const std::string &out, const char *message) { return out.find(message) != std::string::npos; }

// The 4 bytes of length and 10 of text make 14, and 2 bytes of padding bring the size to a
// multiple of 4.
static_assert(sizeof(nox::StringMax<10>) == 4 + 10 + 2, "length, then the inline array");
// Holds where the length and its padding fill one pointer, as a 4-byte length does before an
// 8-byte pointer.
static_assert(sizeof(nox::StringFixed) == 2 * sizeof(void *), "length, then the text pointer");
static_assert(sizeof(nox::_StringBufferAny) == 3 * sizeof(void *), "length, text pointer, size");

TEST(StringClasses, AssignAndAppendCutAndStayTerminated) {
  nox::StringMax<10> s;
  // Eleven characters meet ten bytes: nine are kept, the tenth byte is the terminator, and the
  // false result tells of the loss.
  EXPECT_FALSE(s.AssignStr("hello world"));
  EXPECT_STREQ(s.CStr(), "hello wor");
  EXPECT_EQ(s.Length(), 9u);
  EXPECT_FALSE(s.Append("x", 1));
  EXPECT_STREQ(s.CStr(), "hello wor");
  EXPECT_EQ(s.Length(), 9u);
  EXPECT_FALSE(s.AppendChar('x'));
  EXPECT_TRUE(s.IsIntact());

  EXPECT_TRUE(s.AssignStr("abc"));
  EXPECT_TRUE(s.Append("de"));
  EXPECT_TRUE(s.AppendChar('f'));
  // Ten bytes less six characters leave 4. That count includes the terminator's byte, so three of
  // the next five characters fit.
  EXPECT_EQ(s.Available(), 4u);
  EXPECT_FALSE(s.Append("ghijk", 5));
  EXPECT_STREQ(s.CStr(), "abcdefghi");
  EXPECT_EQ(s.End(), s.CStr() + 9);

  nox::StringMax<6> copy("abcdefgh");
  EXPECT_STREQ(copy.Buf(), "abcde");
  EXPECT_EQ(copy.Length(), 5u);
}

TEST(StringClasses, PrintfFitsOrCuts) {
  nox::StringMax<24> s;
  // 24 characters would need 25 bytes. The call with 23 characters below is the longest that still
  // returns true.
  EXPECT_FALSE(s.Printf("%s", std::string(24, 'a').c_str()));
  EXPECT_EQ(s.Length(), 23u);
  EXPECT_EQ(std::string(s.CStr()), std::string(23, 'a'));
  EXPECT_TRUE(s.Printf("%s", std::string(23, 'b').c_str()));
  EXPECT_EQ(s.Length(), 23u);

  EXPECT_TRUE(s.Printf("%d", 123));
  // The text "123" ends at 3. Printing at 5 would leave the old terminator in front of the new
  // text, so the call fails and changes nothing.
  EXPECT_FALSE(s.PrintfAt(5, "x"));
  EXPECT_STREQ(s.CStr(), "123");
  // Position 3 is the terminator, so this appends. Position 1 further down overwrites, and what
  // stood behind the new text is gone.
  EXPECT_TRUE(s.PrintfAt(3, "-%s", "tail"));
  EXPECT_STREQ(s.CStr(), "123-tail");
  EXPECT_TRUE(s.PrintfAt(1, "Z"));
  EXPECT_STREQ(s.CStr(), "1Z");
  EXPECT_TRUE(s.AppendPrintf("%c%c", 'y', 'z'));
  EXPECT_STREQ(s.CStr(), "1Zyz");
  // Four characters stand already, so 19 of the 30 fit: 4 + 19 = 23, with the last byte for the
  // terminator.
  EXPECT_FALSE(s.AppendPrintf("%s", std::string(30, 'q').c_str()));
  EXPECT_EQ(s.Length(), 23u);
  EXPECT_TRUE(s.IsIntact());
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_FALSE(s.PrintfAt(24, "x")); }), "Illegal parameter(s)!"));
}

TEST(StringClasses, MeasureExtractFindAndPositions) {
  char buffer[24] = "";
  nox::StringBuffer<24> s(buffer, 0);
  // Writing to the buffer directly leaves the stored length at 0; Measure counts the text again
  // and stores the result.
  std::strcpy(buffer, "abc");
  EXPECT_EQ(s.Measure(0), 3u);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_TRUE(s.AssignStr("abcdef"));
  // Keeps three characters from position 2 and moves them to the front. A start behind the text,
  // such as 10, leaves the empty string, while 24 is outside the buffer and is reported.
  s.Extract(2, 3);
  EXPECT_STREQ(s.CStr(), "cde");
  EXPECT_EQ(s.Length(), 3u);
  s.Extract(10, 3);
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_TRUE(Reported(Captured([&] { s.Extract(24, 1); }), "Not in buffer!"));
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(s.Measure(24), 0u); }), "Measure(): bad position!"));

  EXPECT_TRUE(s.AssignStr("hello"));
  EXPECT_EQ(s.PosOf(nullptr), -1);
  EXPECT_EQ(s.PosOf(buffer + 2), 2);
  EXPECT_EQ(s.Find('l'), 2);
  EXPECT_EQ(s.Find('z'), -1);
  // The terminator can be searched for too, so its position equals the length.
  EXPECT_EQ(s.Find(0), 5);
  // Counts the bytes from the position to the end of the buffer, 24 - 20 = 4, whatever the text's
  // length is.
  EXPECT_EQ(s.Space(20), 4u);
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(s.Space(25), 0u); }), "Space(): atPos not in buffer!"));
  EXPECT_EQ(s.Truncate(2), buffer + 2);
  EXPECT_STREQ(buffer, "he");
  // A length of 24 would leave no byte for the terminator. It is refused, and the old length 2
  // stays.
  EXPECT_TRUE(Reported(Captured([&] { s.SetLength(24); }), "Length exceeds buffer space!"));
  EXPECT_EQ(s.Length(), 2u);
  s.Empty();
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(s.AsAny().Length(), 0u);
}

TEST(StringClasses, BrokenInvariantsAreReported) {
  char buffer[8] = "abc";
  // Index 2 holds 'c', not the terminator that a length of 2 calls for.
  std::string out = Captured([&] { nox::StringBuffer<8> s(buffer, 2); });
  EXPECT_TRUE(Reported(out, "Corrupt nox string buffer!"));
  // Outside code that leaves no terminator within the buffer.
  nox::StringBuffer<8> s(buffer, 3);
  std::memset(buffer, 'x', sizeof buffer);
  // With no zero in the eight bytes the count stops at the buffer's size.
  out = Captured([&] { EXPECT_EQ(s.Measure(0), 8u); });
  EXPECT_TRUE(Reported(out, "Corrupt nox string buffer!"));

  nox_StringInfo_t info = {buffer, 2};
  // The info holds a pointer to the buffer, so this byte is the one at its length of 2; a nonzero
  // value there breaks the rule that the terminator stands at the length.
  buffer[2] = 'y';
  EXPECT_TRUE(Reported(Captured([&] { nox::_StringAny any(info); }), "Bad info.length!"));
}

TEST(StringClasses, ViewsAndLists) {
  nox::_StringAny empty;
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_STREQ(empty.CStr(), "");
  nox::_StringAny any("four");
  EXPECT_EQ(any.Length(), 4u);
  EXPECT_EQ(any.BufferSpace(), 5u);
  EXPECT_EQ(any.Find('u'), 2);

  char text[] = "one two";
  nox::StringFixed fixed(text);
  EXPECT_EQ(fixed.BufferSpace(), 8u);
  // The three characters from text + 4 end at the array's own terminator.
  fixed.UseBuffer(text + 4, 3);
  EXPECT_STREQ(fixed.CStr(), "two");
  EXPECT_TRUE(Reported(Captured([&] { fixed.UseBuffer(nullptr, 0); }), "Bad useBuffer!"));

  char buffer[12];
  buffer[0] = 0;
  nox::_StringBufferAny joined(buffer, sizeof buffer);
  nox::_CatLst<> list("ab", "cd", "ef", "gh");
  // The second argument is the first piece to take, the third tells whether the pieces keep their
  // terminators. From piece 1 and without them, "cd", "ef" and "gh" run together.
  EXPECT_TRUE(joined.AssignList(list, 1, 0));
  EXPECT_STREQ(buffer, "cdefgh");
  EXPECT_EQ(joined.Length(), 6u);
  EXPECT_FALSE(joined.AssignList(list, 0, 1));  // the list's last terminator counts too
  // Four pieces of 2 + 1 bytes fill all 12. The zeros between them make the explicit length
  // necessary.
  EXPECT_EQ(std::string(buffer, 12), std::string("ab\0cd\0ef\0gh\0", 12));
  nox::StringMax<6> small;
  EXPECT_FALSE(small.AssignList(list, 0, 0));
  EXPECT_STREQ(small.CStr(), "abcde");
  EXPECT_TRUE(small.IsIntact());
  // Four pieces have positions 0 to 3, so 4 is the first bad one.
  EXPECT_TRUE(Reported(Captured([&] { EXPECT_EQ(list.CountFrom(4), 0u); }), "Bad pos!"));
}

TEST(AlertTextRecord, TitleOffsetLevelsAndKinds) {
  AlertText alert(-6, 90, 192);
  // The title area takes 92 bytes here: 90 and a terminator make 91, rounded up to a multiple of
  // 4. The message has the 2968 bytes before it.
  EXPECT_EQ(alert.TitleOffset(), 2968u);
  EXPECT_EQ(alert.BufferSpace(), 2968u);
  EXPECT_EQ(alert.Level(), 6u);
  EXPECT_EQ(alert.SignedLevel(), -6);
  EXPECT_TRUE(alert.LevelFlag());
  EXPECT_EQ(alert.UrgencyClass(), 192u);
  EXPECT_TRUE(alert.IsValid());

  EXPECT_FALSE(alert.AssignStr(std::string(3000, 'm').c_str()));
  EXPECT_EQ(alert.Length(), 2967u);
  EXPECT_FALSE(alert.SetTitle(std::string(100, 't').c_str()));
  EXPECT_EQ(alert.TitleLength(), 91u);
  EXPECT_EQ(alert.Length(), 2967u);  // the title does not touch the message
  EXPECT_TRUE(alert.IsValid());
  EXPECT_TRUE(alert.SetTitle("Title"));
  EXPECT_TRUE(alert.TitleAppend(" more"));
  // Position 5 is where " more" began, so the exclamation mark replaces it and ends the title.
  EXPECT_TRUE(alert.TitleAppendAt(5, "!", 1));
  EXPECT_STREQ(alert.TitleStr(), "Title!");
  EXPECT_TRUE(alert.TitleAppendPrintf(" %d", 7));
  EXPECT_STREQ(alert.TitleStr(), "Title! 7");
  EXPECT_STREQ(alert.Str() + alert.TitleOffset() + 4, "Title! 7");

  alert.SetLevel(3);
  EXPECT_EQ(alert.SignedLevel(), 3);
  alert.SetRemoteMark(true);
  alert.SetLevelFlag(false);
  // Bit 0x80 is set while the level flag is off, 0x40 is the remote mark, and the low bits hold
  // the level. SetLevel below changes the low bits and keeps the other two.
  EXPECT_EQ(alert.LevelByte(), 0x80 | 0x40 | 3);
  alert.SetLevel(-2);
  EXPECT_EQ(alert.LevelByte(), 0x80 | 0x40 | 2);
  alert.SetLevelFlag(true);
  EXPECT_EQ(alert.LevelByte(), 0x40 | 2);
  EXPECT_TRUE(Reported(Captured([&] { alert.SetLevel(12); }), "Bad lvl!"));
  EXPECT_EQ(alert.Level(), 2u);

  // Even a maximum of 0 leaves a title area of 4 bytes, three characters and the terminator. The
  // change also empties the message.
  alert.ResetTitleMax(0);
  EXPECT_EQ(alert.TitleOffset(), 3056u);
  EXPECT_EQ(alert.Length(), 0u);
  EXPECT_FALSE(alert.SetTitle("abcd"));
  EXPECT_STREQ(alert.TitleStr(), "abc");
  EXPECT_TRUE(Reported(Captured([&] { alert.ResetTitleMax(3060); }), "Bad maxTtlLen!"));

  // 18 has neither of the two top bits and gives 64. 0x85 has the highest one and gives 128, its
  // low bits dropped.
  EXPECT_EQ(AlertText(0, 0, 18).UrgencyClass(), 64u);
  EXPECT_EQ(AlertText(0, 0, 0x85).UrgencyClass(), 128u);
  AlertText copy = alert;
  EXPECT_TRUE(copy.IsValid());
}

// The arguments up to the first invalid one (past it when skipFirstInvalid).
std::vector<std::string> Arguments(std::string text, bool skipFirstInvalid = false) {
  std::vector<std::string> arguments;
  // The text was passed by value, so the splitter works on writable memory of this call and the
  // caller's literal stays untouched.
  nox::ProcessStringArgs args(text.data());
  // The fixed number of calls ends the loop even if the splitter never gave an invalid argument.
  for (int i = 0; i < 6; ++i) {
    const nox_StringInfo_t &info = args.NextArgInfo(0);
    if (nox::ProcessStringArgs::InvalidArg(info)) {
      if (skipFirstInvalid && i == 0) continue;
      break;
    }
    arguments.emplace_back(info.text, info.length);
  }
  return arguments;
}

TEST(ProcessStringArgsSplit, QuotesSpacesAndInvalidArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Arguments("copy \"my file\" x"), (V{"copy", "my file", "x"}));
  EXPECT_EQ(Arguments("  a   'b c'  d  "), (V{"a", "b c", "d"}));
  EXPECT_EQ(Arguments(""), V{});
  EXPECT_EQ(Arguments("\"x\"y z"), V{});  // a closing quote followed by another character

  EXPECT_EQ(Arguments("\"abc def"), V{});  // no closing quote: length 0
  EXPECT_EQ(Arguments("\"abc def", true), (V{"abc", "def"}));  // then the text after the quote

  char text[] = "copy \"my file\" x";
  nox::ProcessStringArgs args(text);
  EXPECT_EQ(std::string(args.NextArgInfo(0).text), "copy");
  EXPECT_EQ(std::string(args.NextArgInfo(0).text), "my file");
  EXPECT_EQ(std::string(args.NextArgInfo(0).text), "x");
  EXPECT_EQ(args.NextArgInfo(0).length, 0u);

  char rest[] = "a   b c";
  nox::ProcessStringArgs more(rest);
  EXPECT_EQ(more.NextArgInfo(0).length, 1u);
  nox::StringFixed &remaining = more.RemainingArgs();
  EXPECT_STREQ(remaining.CStr(), "b c");
  EXPECT_EQ(remaining.Length(), 3u);
  // Drops "b " and leaves "c". A second skip of two finds one character, fails and must not move,
  // since the next call still returns "c".
  EXPECT_TRUE(more.SkipArgChars(2));
  EXPECT_FALSE(more.SkipArgChars(2));
  EXPECT_STREQ(more.NextArgInfo(0).text, "c");

  char listed[] = "k=v,w";
  nox::ProcessStringArgs explicitDelimiter(listed);
  const nox_StringInfo_t &key = explicitDelimiter.NextArgInfo('=');
  EXPECT_EQ(key.length, 0u);  // "=" followed by more text is not a closing delimiter
}

}  // namespace
