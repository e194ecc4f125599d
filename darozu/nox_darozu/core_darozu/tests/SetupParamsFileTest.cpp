// The setup-parameter file as the library reads it while it is loaded: both kinds of line end,
// the two places, the header and duplicate rules, the value words, and a value that cannot be
// installed. Each file is read by a child (see SetupParamsTest.cpp) started with "r:" naming a
// folder of the test's own.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"
#include "SetupParamsSupport.h"

#include "tests/support/Child.h"

namespace {

using darozu_test::WriteAll;

using SetupFileRead = darozu_test::SetupFile;

constexpr const char *kFieldTest = "5";
constexpr const char *kTimeout = "24";
constexpr const char *kLevelOut = "3";

TEST_F(SetupFileRead, LineEndsOfEitherKindStoreTheValues) {
  const std::string file = dir + "/nox_params.txt";
  for (const char *end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
    ASSERT_TRUE(WriteAll(file, kHeader + end + "nox_DAROZU_FIELD_TEST_PARAM 1" + end +
                                   "REMOTE_ALERT_TIMEOUT 0x1F" + end + "// a comment" + end +
                                   "nox_DAROZU_ALERT_IP_ADDR 127.0.0.7" + end));
    Expect(Read(file), Found(file), {kFieldTest, "1", kTimeout, "31", "7", std::to_string(0x7F000007)});
  }
}

TEST_F(SetupFileRead, TheFirstPlaceBeforePersist) {
  ASSERT_EQ(mkdir((dir + "/persist").c_str(), 0755), 0);
  const std::string persist = dir + "/persist/nox_params.txt";
  ASSERT_TRUE(WriteAll(persist, kHeader + "\nREMOTE_ALERT_TIMEOUT 300\n"));
  Expect(Read(persist), Found(persist), {kTimeout, "300"});
  const std::string first = dir + "/nox_params.txt";
  ASSERT_TRUE(WriteAll(first, kHeader + "\nREMOTE_ALERT_TIMEOUT 400\n"));
  Expect(Read(first), Found(first), {kTimeout, "400"});
}

TEST_F(SetupFileRead, HeaderAndDuplicateRules) {
  const std::string file = dir + "/nox_params.txt";
  const std::string fileError = "Attempted to read NOX/Darozu setup parameters from " + file + " [file error]";
  struct Case {
    const char *what;
    std::string text;
    bool read;
  } cases[] = {
      {"header only", kHeader + "\r\n", true},
      {"header without line end", kHeader, true},
      {"header with a comment", kHeader + " /* settings */ // more\r\n", true},
      {"empty file", "", false},
      {"comment before the header", "// x\r\n" + kHeader + "\r\n", false},
      {"second header", kHeader + "\r\n" + kHeader + "\r\n", false},
      {"text after the header", kHeader + " x\r\n", false},
      {"set twice", kHeader + "\r\nREMOTE_ALERT_TIMEOUT 8\r\nREMOTE_ALERT_TIMEOUT 9\r\n", false},
      {"not settable", kHeader + "\r\nREMOTE_ALERT_TIMEOUT 8\r\nnox_DAROZU_STARTED_PARAM 1\r\n", false},
      {"unknown name", kHeader + "\r\nNO_SUCH_PARAM 1\r\n", false},
      {"value before any name", kHeader + "\r\n5\r\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteAll(file, c.text));
    // Nothing is installed from a file that does not parse, values before the fault included.
    Expect(c.read ? Read(file) : fileError, Found(file), {kTimeout, "!8"});
  }
}

TEST_F(SetupFileRead, Values) {
  const std::string file = dir + "/nox_params.txt";
  const std::string fileError = "Attempted to read NOX/Darozu setup parameters from " + file + " [file error]";
  struct Case {
    const char *word;
    const char *value;  // NULL: the word has no value
  } cases[] = {
      {"0x1F", "31"}, {"-5", "-5"}, {"+5", nullptr}, {"ABC", nullptr}, {"F", nullptr}, {"0.0.0.0", nullptr},
      {"Yes", "1"},   {"off", "0"}, {"300.1.1.1", nullptr}, {"1.2.3", nullptr}, {"0x", nullptr},
      {"0.0.1.2", "258"}, {"WARNING", "4"}, {"nox_LVL_ERROR", "5"}, {"99999999999", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(WriteAll(file, kHeader + "\r\nREMOTE_ALERT_TIMEOUT " + c.word + "\r\n"));
    if (c.value != nullptr)
      Expect(Read(file), Found(file), {kTimeout, c.value});
    else
      Expect(fileError, Found(file));
  }
}

TEST_F(SetupFileRead, AValueThatCannotBeInstalledKeepsTheOthers) {
  const std::string file = dir + "/nox_params.txt";
  ASSERT_TRUE(WriteAll(file, kHeader + "\r\nMIN_LVL_LOG_OUT_PARAM 12\r\nREMOTE_ALERT_TIMEOUT 77\r\n"));
  Expect(Read(file) + " [bad parameter(s)]", Found(file),
         {kTimeout, "77", kLevelOut, "!12"});
}


// Long words, NUL bytes, open comments and cut-off files: the library loads, and the file is
// either read or refused as a whole (a child that crashed or over-read would not end with 0).
TEST_F(SetupFileRead, MalformedAndTruncatedFiles) {
  const std::string file = dir + "/nox_params.txt";
  const std::string wellFormed = kHeader + " // settings\r\nREMOTE_ALERT_TIMEOUT 0x10 /* hex */\r\n" +
                                 "nox_DAROZU_FIELD_TEST_PARAM yes\n\nnox_DAROZU_ALERT_IP_ADDR 127.0.0.9\r\n";
  std::vector<std::string> inputs = {
      kHeader + "\r\nREMOTE_ALERT_TIMEOUT " + std::string(200, '7') + "\r\n",
      kHeader + "\r\n" + std::string(100, 'N') + " 1\r\n",
      kHeader + "\r\nREMOTE_ALERT" + std::string(1, '\0') + "_TIMEOUT 5\r\n",
      kHeader + "\r\nREMOTE_ALERT_TIMEOUT 5" + std::string(3, '\0'),
      "/* open",
      kHeader + "\r\n/* open",
      kHeader + " \\\r\nREMOTE_ALERT_TIMEOUT 5\r\n",
      kHeader + "\r\nREMOTE_ALERT_TIMEOUT '5'\r\n",
  };
  for (size_t cut = 1; cut < wellFormed.size(); cut += 11) inputs.push_back(wellFormed.substr(0, cut));
  for (const std::string &input : inputs) {
    SCOPED_TRACE(testing::PrintToString(input));
    ASSERT_TRUE(WriteAll(file, input));
    TestSupport::Child child("setup_params", {"r:" + dir, "*", Found(file)});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.End(30000), 0u);
  }
  // The whole file reads and installs everything.
  ASSERT_TRUE(WriteAll(file, wellFormed));
  Expect(Read(file), Found(file), {kTimeout, "16", kFieldTest, "1", "7", std::to_string(0x7F000009)});
}

}  // namespace
