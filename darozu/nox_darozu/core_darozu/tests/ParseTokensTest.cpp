// The token parser and the comment skipper over memory and stdio streams: which token fits
// where, what follows a comment, and malformed, truncated and random input that may only give
// the documented results without reading past the data (run under ASan to see over-reads).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildFaults.h"

#include "nox_stream.h"

namespace {

// A quiet memory stream over an exact heap copy of the text, so that a read past it is seen.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  nox_Stream_t record{};
  nox_Stream_t *stream = nullptr;
  explicit MemoryStream(const std::string &text, uint32_t flags = nox_STREAM_QUIET)
      : bytes(text.begin(), text.end()) {
    // An empty text is a stream without a buffer.
    stream = nox_StreamConstruct(nox_StreamProcs1Block(), &record, nullptr, nullptr, nullptr,
                                 bytes.empty() ? nullptr : bytes.data(), nullptr, static_cast<uint32_t>(bytes.size()),
                                 flags);
  }
  ~MemoryStream() {
    if (stream != nullptr) nox_StreamDestruct(stream, nullptr, 0);
  }
  // What is left to read.
  std::string Rest() {
    std::string rest;
    char c;
    while (nox_StreamReadMem(stream, &c, 1) == 1) rest += c;
    return rest;
  }
};

// A stdio stream over a file holding the text, read through two small buffers.
struct FileStream {
  std::string path;
  uint8_t a[320], b[320];
  nox_Stream_t record{};
  nox_Stream_t *stream = nullptr;
  explicit FileStream(const std::string &text) {
    char name[] = "/tmp/nox_parse_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    if (fd < 0) return;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) return;
    stream = nox_StreamConstruct(nox_StreamProcsFILEStdIO(), &record, nullptr, nullptr, const_cast<char *>(path.c_str()),
                                 a, b, sizeof a, nox_STREAM_QUIET);
  }
  ~FileStream() {
    if (stream != nullptr) nox_StreamDestruct(stream, nullptr, 0);
    unlink(path.c_str());
  }
};

std::string Captured(int (*call)(nox_Stream_t *), nox_Stream_t *stream, int *result) {
  testing::internal::CaptureStderr();
  *result = call(stream);
  return testing::internal::GetCapturedStderr();
}

int SkipFromStart(nox_Stream_t *stream) { return nox_ParseSkipCComment(stream, 0); }

struct CommentCase {
  const char *text;
  int result;
  const char *rest;  // what follows the comment (checked for results 0 and 3)
  bool warns;
};

const CommentCase kComments[] = {
    {"/* one line */x", 0, "x", false},
    {"/* one line */\r\nx", 0, "\r\nx", false},
    {"/*a*/", 0, "", false},
    {"/* ** stars **/y", 0, "y", false},
    {"/*x*/y", 0, "y", false},
    {"/* two\n lines */z", 3, "z", false},
    {"/* two\r\n lines */ z", 3, " z", false},
    {"/* continued \\\n line */z", 0, "z", false},  // a continued line end stays on the line
    {"// to the end", 3, "", false},
    {"// a line\nnext", 3, "next", false},
    {"// a line\r\nnext", 3, "next", false},
    {"// continued \\\n still\nnext", 3, "next", false},
    {"// */ is nothing here\nnext", 3, "next", false},
    {"/* never closed", -2, nullptr, true},
    {"/* never closed\n", -2, nullptr, true},
    {"/x", -2, nullptr, false},
    {"x", -2, nullptr, false},
    {"", -2, nullptr, false},
};

void CheckComments(bool onFile) {
  for (const CommentCase &c : kComments) {
    SCOPED_TRACE(c.text);
    MemoryStream memory(c.text);
    FileStream file(c.text);
    nox_Stream_t *stream = onFile ? file.stream : memory.stream;
    ASSERT_NE(stream, nullptr);
    int result = 0;
    std::string out = Captured(SkipFromStart, stream, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out.find("was unterminated!") != std::string::npos, c.warns) << out;
    if (c.rest == nullptr) continue;
    std::string rest;
    if (onFile) {
      int ch;
      while (stream->cur < stream->curEnd || (nox_StreamReadNextBuffByStruct(stream), stream->cur < stream->curEnd)) {
        ch = *stream->cur++;
        if (ch == 0) break;
        rest += static_cast<char>(ch);
      }
    } else {
      rest = memory.Rest();
    }
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ParseComments, OnAQuietMemoryStream) { CheckComments(false); }
TEST(ParseComments, OnAStdioStream) { CheckComments(true); }

TEST(ParseComments, AfterATakenSlash) {
  MemoryStream good("/* c */!");
  ASSERT_NE(good.stream, nullptr);
  ++good.stream->cur;
  EXPECT_EQ(nox_ParseSkipCComment(good.stream, 1), 0);
  EXPECT_EQ(good.Rest(), "!");

  MemoryStream bad("x* c */");
  ASSERT_NE(bad.stream, nullptr);
  ++bad.stream->cur;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_ParseSkipCComment(bad.stream, 1), -2);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Prev not '/'!"), std::string::npos) << out;
}

// A client table: each procedure notes which token it is and goes on.
struct Seen {
  std::string tokens;
};
int SawAb(void *context, nox_Stream_t *) {
  static_cast<Seen *>(context)->tokens += "[ab]";
  return NOX_PARSE_GO_ON;
}
int SawOther(void *context, nox_Stream_t *stream) {
  // Takes one byte, which the parser would not have consumed.
  char c = 0;
  if (nox_StreamReadMem(stream, &c, 1) != 1) return NOX_PARSE_END;
  static_cast<Seen *>(context)->tokens += c;
  return NOX_PARSE_GO_ON;
}
int Stop(void *, nox_Stream_t *) { return 3; }

TEST(ParseTokens, WhichTokenFits) {
  const nox_ParseToken_t withDefault[] = {{"ab", SawAb}, {"!", Stop}, {"", SawOther}, {nullptr, nullptr}};
  const nox_ParseToken_t withoutDefault[] = {{"ab", SawAb}, {nullptr, nullptr}};
  struct Case {
    const char *text;
    const nox_ParseToken_t *table;
    const char *delimiters;
    int result;
    const char *seen;
  } cases[] = {
      {"ab ab", withDefault, nullptr, 1, "[ab][ab]"},       // white space after it; the run skipped
      {"abc", withDefault, nullptr, 1, "abc"},              // not delimited: the default takes over
      {"ab", withDefault, nullptr, 1, "[ab]"},              // the whole rest at the end of the stream
      {"ab.c", withDefault, ".", 1, "[ab].c"},              // a delimiter after it
      {"ab\tab\n", withDefault, nullptr, 1, "[ab][ab]"},
      {"x! y", withDefault, nullptr, 3, "x"},               // a procedure's own result ends the parse
      {"x!y", withDefault, nullptr, 1, "x!y"},
      {"ab c", withoutDefault, nullptr, -2, "[ab]"},        // nothing fits and no default
      {"", withDefault, nullptr, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MemoryStream memory(c.text);
    ASSERT_NE(memory.stream, nullptr);
    Seen seen;
    EXPECT_EQ(nox_ParseForTokens(memory.stream, c.table, c.delimiters, &seen), c.result);
    EXPECT_EQ(seen.tokens, c.seen);
  }
}

TEST(ParseTokens, ANulBeforeTheEndIsASyntaxError) {
  const nox_ParseToken_t table[] = {{"ab", SawAb}, {"", SawOther}, {nullptr, nullptr}};
  MemoryStream memory(std::string("ab \0 ab", 7));
  ASSERT_NE(memory.stream, nullptr);
  Seen seen;
  EXPECT_EQ(nox_ParseForTokens(memory.stream, table, nullptr, &seen), -2);
  EXPECT_EQ(seen.tokens, "[ab]");
}

TEST(ParseTokens, BadArgumentsAndTables) {
  testing::internal::CaptureStderr();
  const nox_ParseToken_t table[] = {{"ab", SawAb}, {nullptr, nullptr}};
  EXPECT_EQ(nox_ParseForTokens(nullptr, table, nullptr, nullptr), -1);
  MemoryStream memory("ab");
  EXPECT_EQ(nox_ParseForTokens(memory.stream, nullptr, nullptr, nullptr), -1);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("nox_ParseForTokens(): NULL argument(s)!"), std::string::npos) << out;

  const std::string longToken(64, 'a');
  const nox_ParseToken_t tooLong[] = {{longToken.c_str(), SawAb}, {"", SawOther}, {nullptr, nullptr}};
  MemoryStream text("a");
  Seen seen;
  testing::internal::CaptureStderr();
  EXPECT_EQ(nox_ParseForTokens(text.stream, tooLong, nullptr, &seen), 1);
  out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("token in table is too long!"), std::string::npos) << out;
  EXPECT_EQ(seen.tokens, "a");

  // A client stream without a read procedure cannot fill the window.
  nox_StreamProcs_t noRead = *nox_StreamProcs1Block();
  noRead.readProc = nullptr;
  uint8_t data[] = {'a', 'b'};
  nox_Stream_t bare{};
  bare.procs = &noRead;
  bare.cur = bare.curStart = data;
  bare.curEnd = data + sizeof data;
  EXPECT_EQ(nox_ParseForTokens(&bare, table, nullptr, nullptr), -1);
}

// Random bytes, long words, NUL bytes and every prefix of a well-formed input: the skipper gives
// only its documented results and the parser of a comment-heavy table never over-reads.
TEST(ParseTokens, FuzzTable) {
  std::mt19937 random(34);
  const std::string alphabet = "/*\\\r\n \t\0ab.x'\"";
  std::vector<std::string> inputs = {std::string(300, 'w'), "/*" + std::string(500, '*'), "//" + std::string(200, '\\'),
                                     std::string("/*\0*/", 5), "/**/" + std::string(70, '/')};
  const std::string wellFormed = "/* a \\\r\n b ** c */ // d \\\n e\r\n";
  for (size_t n = 0; n <= wellFormed.size(); ++n) inputs.push_back(wellFormed.substr(0, n));
  for (int i = 0; i < 400; ++i) {
    std::string text(random() % 90, ' ');
    for (char &c : text) c = alphabet[random() % alphabet.size()];
    inputs.push_back(text);
  }
  const nox_ParseToken_t table[] = {{"/*", SawAb}, {"//", SawAb}, {"*/", SawAb}, {"", SawOther}, {nullptr, nullptr}};
  for (const std::string &input : inputs) {
    SCOPED_TRACE(testing::PrintToString(input));
    for (int afterSlash = 0; afterSlash <= 1; ++afterSlash) {
      MemoryStream memory(input);
      ASSERT_NE(memory.stream, nullptr);
      if (afterSlash && !input.empty()) ++memory.stream->cur;
      testing::internal::CaptureStderr();
      const int r = nox_ParseSkipCComment(memory.stream, afterSlash && !input.empty());
      testing::internal::GetCapturedStderr();
      EXPECT_TRUE(r == 0 || r == 3 || r == -1 || r == -2) << r;
    }
    MemoryStream memory(input);
    Seen seen;
    const int r = nox_ParseForTokens(memory.stream, table, "*/", &seen);
    EXPECT_TRUE(r == 1 || r == -2) << r;
  }
}

TEST(ParseTokens, KeywordFuzzTable) {
  std::mt19937 random(7);
  const nox_ArgListEntry_t list[] = {{"Y[ES]", 1}, {"N[O]", 0}, {"ENAB[LE]", 2}, {"X", 3}, {nullptr, 0}};
  const std::string alphabet = "yesnoablx[]YESNO ";
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 12, ' ');
    for (char &c : text) c = alphabet[random() % alphabet.size()];
    const int v = nox_ArgListFind(text.c_str(), list, -5);
    EXPECT_TRUE(v == -5 || (v >= 0 && v <= 3)) << text;
    EXPECT_EQ(nox_AsciiToBool(text.c_str()) == -1 || nox_AsciiToBool(text.c_str()) == 0 ||
                  nox_AsciiToBool(text.c_str()) == 1,
              true);
  }
}

}  // namespace
