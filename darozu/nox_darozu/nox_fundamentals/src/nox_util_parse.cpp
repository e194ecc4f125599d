// Token parsers on the read side of a stream: a table pairs token texts with procedures that read
// on from the stream themselves; on it sit the comment skipper and the grammar of the
// setup-parameter file. Bytes are taken on the stream's own pointers.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "nox_misc.h"
#include "nox_report.h"
#include "nox_stream.h"
#include "nox_strings.h"
#include "nox_task.h"

#include "nox_util_internal.h"

namespace {

#define UTIL_ASSERT(message) nox_Assert(__LINE__, "nox_util", (message))

constexpr int kWindow = 64;
constexpr int kMaxToken = 63;

/* ---- Bytes on the stream's pointers ------------------------------------------------------- */

// The next byte, taken; 0 at the end (a quiet stream then reads zero bytes; any other stream
// without a buffer reads nothing at all).
int GetC(nox_Stream_t *s) {
  if (s->cur == nullptr || s->cur >= s->curEnd) {
    nox_StreamReadNextBuffByStruct(s);
    if (s->cur == nullptr || s->cur >= s->curEnd) return 0;
  }
  return *s->cur++;
}

int PeekC(nox_Stream_t *s) {
  if (s->cur == nullptr || s->cur >= s->curEnd) {
    nox_StreamReadNextBuffByStruct(s);
    if (s->cur == nullptr || s->cur >= s->curEnd) return 0;
  }
  return *s->cur;
}

// Gives back the byte that GetC just took (never after a 0 from the end).
void UngetC(nox_Stream_t *s) { --s->cur; }

// What a zero byte means: a stream error, the end, or a NUL inside the data.
int EndStatus(const nox_Stream_t *s) {
  if (s->flags & nox_STREAM_ERROR) return NOX_PARSE_STREAM_ERROR;
  if (s->flags & nox_STREAM_EOF) return NOX_PARSE_END;
  return NOX_PARSE_SYNTAX_ERROR;
}

// Steps back one byte and takes it again: the byte before the current position, or -1.
int PrevC(nox_Stream_t *s) {
  if (nox_StreamPosition(s, 0, -1, 3) < 0) return -1;
  if (s->flags & (nox_STREAM_EOF | nox_STREAM_ERROR)) return -1;
  return GetC(s);
}

// After a backslash: a line end (LF, CR LF or CR) reads as one space; any other byte as itself.
int LineContinuation(nox_Stream_t *s) {
  int c = GetC(s);
  if (c == '\n') return ' ';
  if (c == '\r') {
    if (PeekC(s) == '\n') GetC(s);
    return ' ';
  }
  return c;
}

bool IsWhite(int c) { return c >= 0 && c <= 32; }
bool IsCSpace(int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }

bool InSet(const char *set, int c) { return c != 0 && std::strchr(set, c) != nullptr; }

// Whether the token at the window's front stands delimited.
bool Delimited(const uint8_t *window, int have, const char *token, int length, const char *delimiters,
               bool atStreamEnd) {
  const bool windowEnds = length == have;
  const int after = windowEnds ? -1 : window[length];
  const int first = static_cast<unsigned char>(token[0]);
  const int last = static_cast<unsigned char>(token[length - 1]);
  if ((after >= 0 && IsCSpace(after)) || IsCSpace(last) || IsCSpace(first)) return true;
  if (windowEnds && atStreamEnd) return true;
  if (delimiters != nullptr &&
      (windowEnds || InSet(delimiters, after) || InSet(delimiters, last) || InSet(delimiters, first)))
    return true;
  return false;
}

/* ---- The setup-parameter grammar ---------------------------------------------------------- */

// "%3u.%3u.%3u.%3u" with each field a byte: the address, or 0 (no value).
uint32_t s_ParseIPv4(const char *text, char *trailing) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char extra = 0;
  int fields = std::sscanf(text, "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &extra);
  if (fields != 4 && !(fields == 5 && trailing != nullptr)) return 0;
  if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
  if (fields == 5) *trailing = extra;
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// The value of a word, when it has one.
bool WordValue(const _nox::SetupParamParse &parse, const char *word, int length, int32_t *value) {
  int dots = 0, nonDigits = 0, nonHex = 0;
  bool dottedDigits = true;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c == '.') ++dots;
    if (!std::isdigit(c)) {
      if (c != '.') dottedDigits = false;
      if (!(i == 0 && (c == '+' || c == '-'))) ++nonDigits;
    }
    if (!std::isxdigit(c) && !(i == 1 && (c == 'x' || c == 'X') && word[0] == '0')) ++nonHex;
  }
  if (dots == 0 && nonDigits == 0) return nox_AsciiToi32(word, value) == 1;
  if (dots == 0 && nonHex == 0) {
    // Hexadecimal digits alone are a number only with their "0x".
    if (length < 3 || (word[1] != 'x' && word[1] != 'X')) return false;
    uint32_t u = 0;
    if (nox_AsciiTou32r(word + 2, &u, 16) == 0) return false;
    *value = static_cast<int32_t>(u);
    return true;
  }
  if (dots == 0) {
    int b = nox_AsciiToBool(word);
    if (b >= 0) {
      *value = b;
      return true;
    }
    if (parse.levelNames == nullptr) return false;
    int level = nox_EnumStrParse(word, parse.levelNames, parse.levelPrefix, 1);
    if (level < 0) return false;
    *value = level;
    return true;
  }
  if (dots == 3 && dottedDigits) {
    uint32_t address = s_ParseIPv4(word, nullptr);
    if (address == 0) return false;
    *value = static_cast<int32_t>(address);
    return true;
  }
  return false;
}

// The comment procedures under the table's procedure type.
int CommentEnd(void *state, nox_Stream_t *s) { return s_CCommentEnd(static_cast<nox_CommentState_t *>(state), s); }
int CommentEndCR(void *state, nox_Stream_t *s) { return s_CPPCommentEndCR(static_cast<nox_CommentState_t *>(state), s); }
int CommentEndLF(void *state, nox_Stream_t *s) { return s_CPPCommentEndLF(static_cast<nox_CommentState_t *>(state), s); }
int CommentOther(void *state, nox_Stream_t *s) {
  return s_CAnyCommentUnknown(static_cast<nox_CommentState_t *>(state), s);
}

const nox_ParseToken_t s_CommentTokens[] = {
    {"*/", CommentEnd}, {"\r", CommentEndCR}, {"\n", CommentEndLF}, {"", CommentOther}, {nullptr, nullptr}};

// A line end taken as a token while a value is expected ends the entry, so files with LF line
// ends read like CR LF ones.
int s_ParseLineEnd(void *context, nox_Stream_t *stream) {
  auto *parse = static_cast<_nox::SetupParamParse *>(context);
  if (parse != nullptr && parse->state >= 0 && parse->state < _nox::SetupParamParse::kNameExpected)
    parse->state = _nox::SetupParamParse::kNameExpected;
  return s_ParseSpecial(context, stream);
}

}  // namespace

namespace _nox {
const nox_ParseToken_t s_SetupParamTokens[] = {{"/", s_ParseComment},
                                               {"NOX/DAROZU PARAMS", s_ParseHdr},
                                               {"\n", s_ParseLineEnd},
                                               {"\r", s_ParseLineEnd},
                                               {"", s_ParseSpecial},
                                               {nullptr, nullptr}};
const char s_SetupParamDelimiters[] = "*/'\".";
}  // namespace _nox

/* ---- The parser --------------------------------------------------------------------------- */

int nox_ParseForTokens(nox_Stream_t *stream, const nox_ParseToken_t *tokens, const char *delimiters, void *context) {
  if (stream == nullptr || tokens == nullptr) {
    UTIL_ASSERT("nox_ParseForTokens(): NULL argument(s)!");
    return NOX_PARSE_STREAM_ERROR;
  }
  // The window is filled through the stream's read procedure: without one there is nothing to parse.
  if (stream->procs == nullptr || stream->procs->readProc == nullptr) return NOX_PARSE_STREAM_ERROR;
  uint8_t window[kWindow];
  int have = 0;
  int consumed = 0;
  for (;;) {
    int rest = have - consumed;
    if (rest < 0) {
      UTIL_ASSERT("Negative size!");
      rest = 0;
    }
    if (rest > 0 && consumed > 0) std::memmove(window, window + consumed, static_cast<size_t>(rest));
    have = rest;
    consumed = 0;
    if (have < kWindow) {
      int got = nox_StreamReadMem(stream, window + have, kWindow - have);
      if (got > 0) have += got;
      if (have > kWindow) {
        UTIL_ASSERT("");
        return NOX_PARSE_STREAM_ERROR;
      }
    }
    if (stream->flags & nox_STREAM_ERROR) return NOX_PARSE_STREAM_ERROR;
    if (have == 0) return NOX_PARSE_END;
    if (window[0] == 0) {
      // Only zero bytes up to the end of the stream end the input; a NUL inside the data is a fault.
      bool onlyZeros = true;
      for (int i = 1; i < have && onlyZeros; ++i) onlyZeros = window[i] == 0;
      return (onlyZeros && (stream->flags & nox_STREAM_EOF)) ? NOX_PARSE_END : NOX_PARSE_SYNTAX_ERROR;
    }

    const bool atEnd = (stream->flags & nox_STREAM_EOF) != 0;
    const nox_ParseToken_t *fallback = nullptr;
    const nox_ParseToken_t *hit = nullptr;
    int hitLength = 0;
    for (const nox_ParseToken_t *entry = tokens; entry->token != nullptr; ++entry) {
      const size_t length = strnlen(entry->token, kMaxToken + 1);
      if (length > kMaxToken) {
        UTIL_ASSERT("nox_ParseForTokens(): token in table is too long!");
        continue;
      }
      if (length == 0) {
        if (fallback == nullptr) fallback = entry;
        continue;
      }
      const int n = static_cast<int>(length);
      if (n > have || std::memcmp(window, entry->token, length) != 0) continue;
      if (!Delimited(window, have, entry->token, n, delimiters, atEnd)) continue;
      hit = entry;
      hitLength = n;
      break;
    }
    if (hit == nullptr) {
      if (IsCSpace(window[0])) {
        int run = 1;
        while (run < have && window[run] == window[0]) ++run;
        consumed = run;
        continue;
      }
      if (fallback == nullptr) return NOX_PARSE_SYNTAX_ERROR;
      hit = fallback;
      hitLength = 0;
    }
    // The procedure reads on from just after the token.
    const int back = have - hitLength;
    if (back > 0) {
      if (nox_StreamPosition(stream, 0, -back, 3) < 0) return NOX_PARSE_STREAM_ERROR;
      // Filling the window may have met the end; moved back, the stream is short of it again,
      // and a memory stream would read nothing more while the flag stands.
      if ((stream->flags & nox_STREAM_EOF) && nox_StreamConvert(stream, -1, 0, nox_STREAM_EOF, nullptr) == 0)
        return NOX_PARSE_STREAM_ERROR;
    }
    have = consumed = 0;
    const int result = hit->proc != nullptr ? hit->proc(context, stream) : NOX_PARSE_SYNTAX_ERROR;
    if (result != NOX_PARSE_GO_ON) return result;
  }
}

/* ---- Comments ----------------------------------------------------------------------------- */

int nox_ParseSkipCComment(nox_Stream_t *stream, int afterSlash) {
  if (stream == nullptr) {
    UTIL_ASSERT("nox_ParseSkipCComment(): NULL stream!");
    return NOX_PARSE_STREAM_ERROR;
  }
  if (afterSlash) {
    const int prev = PrevC(stream);
    if (prev < 0) return NOX_PARSE_STREAM_ERROR;
    if (prev != '/') {
      UTIL_ASSERT("Prev not '/'!");
      return NOX_PARSE_SYNTAX_ERROR;
    }
  } else if (GetC(stream) != '/') {
    return NOX_PARSE_SYNTAX_ERROR;
  }
  nox_CommentState_t state = {0, 0};
  const int opener = GetC(stream);
  if (opener == '*')
    state = {'*', 1};
  else if (opener != '/')
    return NOX_PARSE_SYNTAX_ERROR;
  const int b = nox_ParseForTokens(stream, s_CommentTokens, nullptr, &state);
  if (b == 0) return state.sameLine ? 0 : 3;
  if (b == NOX_PARSE_END && state.kind == 0) return 3;
  if (b < 0) return b;
  nox_AssertWarn(__LINE__, "nox_util",
                 nox_AssertStr("@5:Commenting \"/%c\" was unterminated!", state.kind == '*' ? '*' : '/'));
  return NOX_PARSE_SYNTAX_ERROR;
}

int s_SkipToWS(nox_CommentState_t *state, nox_Stream_t *stream) {
  for (int n = 0;; ++n) {
    int c = GetC(stream);
    if (c == 0) return EndStatus(stream);
    if (c == '\\') {
      if (LineContinuation(stream) == 0) return EndStatus(stream);
      continue;
    }
    if (IsWhite(c) || (n > 0 && state != nullptr && state->kind != 0 && c == state->kind)) {
      UngetC(stream);
      return NOX_PARSE_GO_ON;
    }
  }
}

int s_CCommentEnd(nox_CommentState_t *state, nox_Stream_t *) {
  return state != nullptr && state->kind == '*' ? 0 : NOX_PARSE_GO_ON;
}

int s_CPPCommentEndLF(nox_CommentState_t *state, nox_Stream_t *) {
  if (state == nullptr || state->kind == 0) return 0;
  state->sameLine = 0;
  return NOX_PARSE_GO_ON;
}

int s_CPPCommentEndCR(nox_CommentState_t *state, nox_Stream_t *stream) {
  if (PeekC(stream) == '\n') GetC(stream);
  return s_CPPCommentEndLF(state, stream);
}

int s_CAnyCommentUnknown(nox_CommentState_t *state, nox_Stream_t *stream) {
  int c = GetC(stream);
  const bool block = state != nullptr && state->kind == '*';
  if (block && c == '*') {
    while (PeekC(stream) == '*') GetC(stream);
    if (PeekC(stream) == '/') {
      GetC(stream);
      return 0;
    }
    return s_SkipToWS(state, stream);
  }
  if (c == 0) return EndStatus(stream);
  if (IsWhite(c)) return NOX_PARSE_GO_ON;
  if (c == '\\') {
    if (LineContinuation(stream) == 0) return EndStatus(stream);
    if (block && PeekC(stream) == '*') return NOX_PARSE_GO_ON;
  } else {
    UngetC(stream);
  }
  return s_SkipToWS(state, stream);
}

/* ---- The setup-parameter tokens ----------------------------------------------------------- */

int s_ParseComment(void *context, nox_Stream_t *stream) {
  auto *parse = static_cast<_nox::SetupParamParse *>(context);
  if (parse == nullptr || parse->state == -1) return NOX_PARSE_SYNTAX_ERROR;
  const int r = nox_ParseSkipCComment(stream, 1);
  if (r == 3) parse->state = _nox::SetupParamParse::kNameExpected;
  if (r < 0) return r;
  return NOX_PARSE_GO_ON;
}

int s_ParseHdr(void *context, nox_Stream_t *stream) {
  auto *parse = static_cast<_nox::SetupParamParse *>(context);
  if (parse == nullptr || parse->state != -1) return NOX_PARSE_SYNTAX_ERROR;
  parse->state = _nox::SetupParamParse::kNameExpected;
  // The rest of the header line holds only white space and comments.
  for (;;) {
    int c = GetC(stream);
    if (c == 0) return EndStatus(stream);
    if (IsLineEnd(c)) return NOX_PARSE_GO_ON;
    if (c == '/') {
      const int r = nox_ParseSkipCComment(stream, 1);
      if (r == 3) return NOX_PARSE_GO_ON;
      if (r < 0) return r;
      continue;
    }
    if (c == '\\') {
      c = LineContinuation(stream);
      if (c == 0) return EndStatus(stream);
    }
    if (!IsWhite(c)) return NOX_PARSE_SYNTAX_ERROR;
  }
}

int s_ParseSpecial(void *context, nox_Stream_t *stream) {
  auto *parse = static_cast<_nox::SetupParamParse *>(context);
  if (parse == nullptr) return NOX_PARSE_SYNTAX_ERROR;
  const int kName = _nox::SetupParamParse::kNameExpected;
  int c;
  for (;;) {
    c = PeekC(stream);
    if (c == 0) return EndStatus(stream);
    if (IsLineEnd(c) && parse->state != kName) break;
    if (!IsWhite(c)) break;
    GetC(stream);
  }
  if (c == '/') {
    GetC(stream);
    return s_ParseComment(context, stream);
  }
  if (parse->state == -1) return NOX_PARSE_SYNTAX_ERROR;
  if (IsLineEnd(c)) {
    // A line end where the value should stand: the parameter stays unset.
    GetC(stream);
    parse->state = kName;
    return NOX_PARSE_GO_ON;
  }
  char word[kWindow + 1];
  int length = 0;
  bool endTaken = false;
  while (length < kWindow) {
    c = GetC(stream);
    if (c == 0) break;
    if (IsWhite(c) || c == '/') {
      endTaken = true;
      break;
    }
    word[length++] = static_cast<char>(c);
  }
  word[length] = '\0';
  if (length == kWindow && !IsWhite(PeekC(stream)) && PeekC(stream) != '/') UTIL_ASSERT("");

  int result;
  if (parse->state == kName) {
    int id = parse->paramNames != nullptr ? nox_EnumStrParse(word, parse->paramNames, parse->paramPrefix, 1) : -1;
    if (id < 0 || id >= kName) {
      result = NOX_PARSE_SYNTAX_ERROR;
    } else {
      parse->state = id;
      result = NOX_PARSE_GO_ON;
    }
  } else {
    const int id = parse->state;
    if (id >= kName || id < 0) UTIL_ASSERT("");
    int32_t value = 0;
    result = (WordValue(*parse, word, length, &value) && parse->Store(id, value, 4)) ? NOX_PARSE_GO_ON
                                                                                      : NOX_PARSE_SYNTAX_ERROR;
  }
  if (result >= 0 && endTaken) UngetC(stream);
  return result;
}
