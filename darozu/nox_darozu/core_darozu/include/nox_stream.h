// Bit streams: a buffered stream of 1-, 2- or 4-byte units whose positions count bits. Clients
// take bytes at `cur` until `curEnd` and bits through `unitBuf`; everything beyond the current
// buffer goes through the stream's procedure table. Ready tables: one block of memory, and a C
// library FILE read through two buffers. On the read side sit the token parsers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nox_export.h"
#include "nox_mem.h"

typedef struct nox_StreamProcs_t nox_StreamProcs_t;

// The standard stream record; a procedure table may declare a larger one that begins with it.
typedef struct nox_Stream_t {
  uint8_t *cur;
  uint8_t *curEnd;
  uint32_t unitBuf;
  int8_t bitsLeft;
  uint8_t streamType;
  uint16_t flags;
  const nox_StreamProcs_t *procs;
  void *procData;
  void *origin;
  uint8_t *prevBuf;
  uint8_t *curStart;
  uint32_t accessCount;
} nox_Stream_t;

// Stream flags; bits 0-1 hold log2 of the unit size, bits 8-15 belong to the procedures.
#define nox_STREAM_UNIT_SIZE_LOG_MASK 0x0003u
#define nox_STREAM_WRITE 0x0004u
#define nox_STREAM_ONE_PASS 0x0008u
#define nox_STREAM_QUIET 0x0010u
#define nox_STREAM_ALLOCATED 0x0020u
#define nox_STREAM_EOF 0x0040u
#define nox_STREAM_ERROR 0x0080u
// Commands of a conversion.
#define nox_STREAM_REWIND 0x10000u
#define nox_STREAM_RECALL 0x20000u
// What the stdio constructor reads from its flags (not kept in the record).
#define nox_STREAM_FILE_READ 0x10000u
#define nox_STREAM_FILE_UPDATE 0x20000u
#define nox_STREAM_FILE_CREATE 0x40000u
#define nox_STREAM_FILE_STDIO_BUFFERED 0x80000u
#define nox_STREAM_FILE_FORGET_NAME 0x1000000u


// The procedure table of a stream kind.
struct nox_StreamProcs_t {
  int32_t streamType;
  int32_t dataStructSize;
  int32_t defaultBufSize;
  nox_Stream_t *(*constructProc)(nox_Stream_t *stream, const nox_StreamProcs_t *procs, void *origin, void *procData,
                                 void *bufferA, void *bufferB, uint32_t bufferSize, uint32_t flags);
  void *reserved4;
  void *(*destructProc)(void *procData, nox_Stream_t *stream, uint32_t freeFlags);
  int (*convertProc)(void *procData, nox_Stream_t *stream, int type, uint32_t flags, void *arg);
  void *reserved7;
  int32_t (*readProc)(void *procData, void *destination, int32_t count, nox_Stream_t *stream);
  int32_t (*writeProc)(void *procData, const void *source, int32_t count, nox_Stream_t *stream);
  int32_t (*nextReadBufferProc)(void *procData, nox_Stream_t *stream);
  int32_t (*nextWriteBufferProc)(void *procData, nox_Stream_t *stream);
  int32_t (*positionProc)(void *procData, nox_Stream_t *stream, int absolute, int32_t offset, int unitLog);
  void *reserved13;
  void *reserved14;
};

// A saved place of a stream.
typedef struct nox_StreamMark_t {
  uint8_t *prevBuf;
  uint8_t *curStart;
  uint8_t *cur;
  uint8_t *curEnd;
  uint32_t accessCount;
  int32_t bitsLeft;
} nox_StreamMark_t;

// One entry of a token table: the token text (empty: the default entry; NULL ends the table) and
// the procedure called when it stands at the current position.
typedef int (*nox_ParseTokenProc_t)(void *context, nox_Stream_t *stream);
typedef struct nox_ParseToken_t {
  const char *token;
  nox_ParseTokenProc_t proc;
} nox_ParseToken_t;

// Results of token procedures and of the parser.
#define NOX_PARSE_GO_ON 2
#define NOX_PARSE_END 1
#define NOX_PARSE_STREAM_ERROR (-1)
#define NOX_PARSE_SYNTAX_ERROR (-2)

// The context of the comment tokens: '*' for a block comment, 0 for a line comment.
typedef struct nox_CommentState_t {
  uint8_t kind;
  uint8_t sameLine;
} nox_CommentState_t;

// One keyword: a pattern such as "Y[ES]" and its value; a list ends with a NULL pattern.
typedef struct nox_ArgListEntry_t {
  const char *pattern;
  int32_t value;
} nox_ArgListEntry_t;

#ifdef __cplusplus
static_assert(offsetof(nox_Stream_t, procs) == 2 * sizeof(void *) + 8 &&
                  sizeof(nox_Stream_t) == 7 * sizeof(void *) + 8 + 8,
              "nox_Stream_t");
static_assert(sizeof(nox_MemMgt_t) == 2 * sizeof(void *), "nox_MemMgt_t");
static_assert(offsetof(nox_StreamProcs_t, constructProc) == 16 && sizeof(nox_StreamProcs_t) == 16 + 12 * sizeof(void *),
              "nox_StreamProcs_t: three numbers and twelve procedures");
static_assert(sizeof(nox_StreamMark_t) == 4 * sizeof(void *) + 8, "nox_StreamMark_t");
#endif

NOX_BEGIN_DECLS

// The stream manager.
NOX_API nox_Stream_t *nox_StreamConstruct(const nox_StreamProcs_t *procs, nox_Stream_t *stream,
                                          const nox_MemMgt_t *memMgt, void *origin, void *procData, void *bufferA,
                                          void *bufferB, uint32_t bufferSize, uint32_t flags);
NOX_API int nox_StreamDestruct(nox_Stream_t *stream, const nox_MemMgt_t *memMgt, uint32_t freeFlags);
NOX_API int nox_StreamConvert(nox_Stream_t *stream, int type, uint32_t flags, uint32_t mask, void *arg);
NOX_API int nox_StreamDefaultConvert(void *procData, nox_Stream_t *stream, int type, uint32_t flags, void *arg);
NOX_API int32_t nox_StreamDefaultPosition(void *procData, nox_Stream_t *stream, int absolute, int32_t offset,
                                          int unitLog);
NOX_API int32_t nox_StreamStandardSetPosition(nox_Stream_t *stream, int32_t bufferStart, int32_t target,
                                              int unitLog);
NOX_API uint32_t nox_StreamRelPosUnitBitsToAbsBytes(nox_Stream_t *stream, uint32_t byteBase, int32_t offset,
                                                    int unitLog, uint32_t *bitRemainder);
NOX_API nox_StreamMark_t *nox_StreamDefaultSaveMark(void *procData, nox_Stream_t *stream, nox_StreamMark_t *mark);
NOX_API int nox_StreamDefaultSeekMark(void *procData, nox_Stream_t *stream, const nox_StreamMark_t *mark);
NOX_API int32_t nox_StreamDefaultReadMem(void *procData, void *destination, int32_t count, nox_Stream_t *stream);
NOX_API int32_t nox_StreamDefaultWriteMem(void *procData, const void *source, int32_t count, nox_Stream_t *stream);
NOX_API void nox_StreamReadNextBuffByStruct(nox_Stream_t *stream);
NOX_API void nox_StreamWriteNextBuffByStruct(nox_Stream_t *stream);
NOX_API uint8_t *nox_StreamReadNextBuffByReg(nox_Stream_t *stream);
NOX_API uint8_t *nox_StreamWriteNextBuffByReg(nox_Stream_t *stream);
NOX_API int nox_StreamError(nox_Stream_t *stream, uint32_t flagBits);
NOX_API const nox_StreamProcs_t *nox_StreamProcs1Block(void);
NOX_API const nox_StreamProcs_t *nox_StreamProcsFILEStdIO(void);
NOX_API void *nox_StreamDefaultReallocMem(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment);
NOX_API int nox_StreamDefaultFreeMem(const nox_MemMgt_t *memMgt, void *block);
NOX_API const nox_MemMgt_t *nox_MemMgtGetDefault(void);

// The header operations of streams and memory methods.
NOX_API int32_t nox_StreamPosition(nox_Stream_t *stream, int absolute, int32_t offset, int unitLog);
NOX_API int32_t nox_StreamGetPosition(nox_Stream_t *stream, int unitLog);
NOX_API int nox_StreamRewind(nox_Stream_t *stream);
NOX_API int nox_StreamRecallBuffer(nox_Stream_t *stream, uint32_t byteOffset);
NOX_API int32_t nox_StreamReadMem(nox_Stream_t *stream, void *destination, int32_t count);
NOX_API int nox_StreamWriteFlushUnitBuffer(nox_Stream_t *stream);
NOX_API void *nox_MemMgtAlloc(const nox_MemMgt_t *memMgt, uint32_t size, uint32_t alignment);
NOX_API int nox_MemMgtFree(const nox_MemMgt_t *memMgt, void *block);

// Parsers.
NOX_API int nox_ParseForTokens(nox_Stream_t *stream, const nox_ParseToken_t *tokens, const char *delimiters,
                               void *context);
NOX_API int nox_ParseSkipCComment(nox_Stream_t *stream, int afterSlash);
NOX_API int32_t nox_ArgListFind(const char *text, const nox_ArgListEntry_t *list, int32_t defaultValue);
NOX_API int nox_AsciiToBool(const char *text);
NOX_API int s_SkipToWS(nox_CommentState_t *state, nox_Stream_t *stream);
NOX_API int s_CCommentEnd(nox_CommentState_t *state, nox_Stream_t *stream);
NOX_API int s_CPPCommentEndLF(nox_CommentState_t *state, nox_Stream_t *stream);
NOX_API int s_CPPCommentEndCR(nox_CommentState_t *state, nox_Stream_t *stream);
NOX_API int s_CAnyCommentUnknown(nox_CommentState_t *state, nox_Stream_t *stream);
// The tokens of the setup-parameter file; their context is the library's parse state.
NOX_API int s_ParseComment(void *parse, nox_Stream_t *stream);
NOX_API int s_ParseHdr(void *parse, nox_Stream_t *stream);
NOX_API int s_ParseSpecial(void *parse, nox_Stream_t *stream);

NOX_END_DECLS
