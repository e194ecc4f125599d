// Keyword lists with abbreviations ("Y[ES]" takes Y, YE and YES, in any case) and the boolean
// words built on them.
#include <string>

#include <gtest/gtest.h>

#include "nox_stream.h"

namespace {

TEST(ParseKeywords, BooleanWords) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {
      {"yes", 1},   {"Y", 1},     {"Ye", 1},     {"TRUE", 1},  {"t", 1},     {"on", 1},    {"Enab", 1},
      {"enable", 1}, {"set", 1},  {"1", 1},      {"off", 0},   {"Clr", 0},   {"DISAB", 0}, {"disable", 0},
      {"n", 0},     {"No", 0},    {"f", 0},      {"false", 0}, {"clear", 0}, {"0", 0},
      {"YESS", -1}, {"", -1},     {"O", -1},     {"ena", -1},  {"of", -1},   {"10", -1},   {"se", -1},
      {" yes", -1}, {"yes ", -1}, {"truest", -1}, {"cl", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(nox_AsciiToBool(c.text), c.value) << '"' << c.text << '"';
}

std::string Reported(const char *text, const nox_ArgListEntry_t *list, int *value) {
  testing::internal::CaptureStderr();
  *value = nox_ArgListFind(text, list, -7);
  return testing::internal::GetCapturedStderr();
}

TEST(ParseKeywords, PatternsAndTheirFaults) {
  const nox_ArgListEntry_t list[] = {{"A[B]C", 1}, {"[X]", 2}, {"", 3}, {"Q]", 4}, {"PRI[NT]", 5}, {"p", 6},
                                     {nullptr, 0}};
  struct Case {
    const char *text;
    int value;
    const char *report;  // "" when none
  } cases[] = {
      {"A", 1, ""},                                   // the text ends before the bracket's fault
      {"AB", 1, ""},
      {"ABX", -7, "Bad argList entry 'A[B]C'!"},      // reaching "]" that is not last
      {"X", -7, "Bad entry '[X]'!"},                  // a pattern beginning with "[" is never tried
      {"Q", -7, "Bad entry ''!"},                     // and an empty one
      {"Q]", -7, "Bad argList entry 'Q]'!"},          // "]" without "["
      {"pri", 5, ""}, {"PRINT", 5, ""}, {"prints", -7, ""},
      {"pr", -7, ""},                                 // required characters missing
      {"p", 6, ""},                                   // the first entry that matches wins
      {"px", -7, ""},
  };
  for (const Case &c : cases) {
    int value = 0;
    std::string out = Reported(c.text, list, &value);
    EXPECT_EQ(value, c.value) << c.text;
    if (c.report[0] != '\0')
      EXPECT_NE(out.find(c.report), std::string::npos) << c.text << ": " << out;
    else
      EXPECT_EQ(out.find("Bad argList"), std::string::npos) << c.text << ": " << out;
  }
  int value = 0;
  std::string out = Reported(nullptr, list, &value);
  EXPECT_EQ(value, -7);
  EXPECT_NE(out.find("Bad arg(s)!"), std::string::npos) << out;
  out = Reported("x", nullptr, &value);
  EXPECT_EQ(value, -7);
  EXPECT_NE(out.find("Bad arg(s)!"), std::string::npos) << out;
}

}  // namespace
