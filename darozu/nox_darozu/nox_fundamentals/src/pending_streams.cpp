// Bit streams, the stdio stream and the parsers.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_stream.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

int nox_ParseForTokens(nox_Stream_t *stream, const nox_ParseToken_t *tokens, const char *delimiters, void *context) {
  NotAvailable("nox_ParseForTokens");
  return NOX_PARSE_STREAM_ERROR;
}

int nox_ParseSkipCComment(nox_Stream_t *stream, int afterSlash) {
  NotAvailable("nox_ParseSkipCComment");
  return NOX_PARSE_STREAM_ERROR;
}

int32_t nox_ArgListFind(const char *text, const nox_ArgListEntry_t *list, int32_t defaultValue) {
  NotAvailable("nox_ArgListFind");
  return defaultValue;
}

int nox_AsciiToBool(const char *text) {
  NotAvailable("nox_AsciiToBool");
  return -1;
}

int s_SkipToWS(nox_CommentState_t *state, nox_Stream_t *stream) {
  NotAvailable("s_SkipToWS");
  return NOX_PARSE_STREAM_ERROR;
}

int s_CCommentEnd(nox_CommentState_t *state, nox_Stream_t *stream) {
  NotAvailable("s_CCommentEnd");
  return NOX_PARSE_STREAM_ERROR;
}

int s_CPPCommentEndLF(nox_CommentState_t *state, nox_Stream_t *stream) {
  NotAvailable("s_CPPCommentEndLF");
  return NOX_PARSE_STREAM_ERROR;
}

int s_CPPCommentEndCR(nox_CommentState_t *state, nox_Stream_t *stream) {
  NotAvailable("s_CPPCommentEndCR");
  return NOX_PARSE_STREAM_ERROR;
}

int s_CAnyCommentUnknown(nox_CommentState_t *state, nox_Stream_t *stream) {
  NotAvailable("s_CAnyCommentUnknown");
  return NOX_PARSE_STREAM_ERROR;
}

int s_ParseComment(void *parse, nox_Stream_t *stream) {
  NotAvailable("s_ParseComment");
  return NOX_PARSE_STREAM_ERROR;
}

int s_ParseHdr(void *parse, nox_Stream_t *stream) {
  NotAvailable("s_ParseHdr");
  return NOX_PARSE_STREAM_ERROR;
}

int s_ParseSpecial(void *parse, nox_Stream_t *stream) {
  NotAvailable("s_ParseSpecial");
  return NOX_PARSE_STREAM_ERROR;
}
