// Bit streams, the stdio stream and the parsers.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_stream.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// Gives the bit stream functions linkable bodies that report their name to NotAvailable and then
// fail. The kind of result decides the failure value: pointers are nullptr, signed positions are
// -1, and transfer counts are 0. Plain int results are mostly 0, but nox_StreamError and
// nox_StreamWriteFlushUnitBuffer give -1, so one common test does not fit them all. Streams, marks
// and memory blocks passed in are neither read nor changed.
nox_Stream_t *nox_StreamConstruct(const nox_StreamProcs_t *procs, nox_Stream_t *stream, const nox_MemMgt_t *memMgt,
                                  void *origin, void *procData, void *bufferA, void *bufferB, uint32_t bufferSize,
                                  uint32_t flags) {
  NotAvailable("nox_StreamConstruct");
  return nullptr;
}

// Releases nothing, whatever freeFlags says; the stream and its buffers stay as they were.
int nox_StreamDestruct(nox_Stream_t *stream, const nox_MemMgt_t *memMgt, uint32_t freeFlags) {
  NotAvailable("nox_StreamDestruct");
  return 0;
}

int nox_StreamConvert(nox_Stream_t *stream, int type, uint32_t flags, uint32_t mask, void *arg) {
  NotAvailable("nox_StreamConvert");
  return 0;
}

int nox_StreamDefaultConvert(void *procData, nox_Stream_t *stream, int type, uint32_t flags, void *arg) {
  NotAvailable("nox_StreamDefaultConvert");
  return 0;
}

// -1 and not 0, since 0 is a usable offset; the other position functions follow the same rule.
int32_t nox_StreamDefaultPosition(void *procData, nox_Stream_t *stream, int absolute, int32_t offset, int unitLog) {
  NotAvailable("nox_StreamDefaultPosition");
  return -1;
}

int32_t nox_StreamStandardSetPosition(nox_Stream_t *stream, int32_t bufferStart, int32_t target, int unitLog) {
  NotAvailable("nox_StreamStandardSetPosition");
  return -1;
}

// The unsigned result leaves no room for -1. *bitRemainder is not written, so a caller must set it
// beforehand if it reads it afterwards.
uint32_t nox_StreamRelPosUnitBitsToAbsBytes(nox_Stream_t *stream, uint32_t byteBase, int32_t offset, int unitLog,
                                            uint32_t *bitRemainder) {
  NotAvailable("nox_StreamRelPosUnitBitsToAbsBytes");
  return 0;
}

// Returns nullptr rather than mark, so the caller can tell that *mark was not filled in.
nox_StreamMark_t *nox_StreamDefaultSaveMark(void *procData, nox_Stream_t *stream, nox_StreamMark_t *mark) {
  NotAvailable("nox_StreamDefaultSaveMark");
  return nullptr;
}

int nox_StreamDefaultSeekMark(void *procData, nox_Stream_t *stream, const nox_StreamMark_t *mark) {
  NotAvailable("nox_StreamDefaultSeekMark");
  return 0;
}

// 0 means no bytes were moved, and destination keeps its old contents. A caller that loops until
// count is reached must stop on 0, or it would not end.
int32_t nox_StreamDefaultReadMem(void *procData, void *destination, int32_t count, nox_Stream_t *stream) {
  NotAvailable("nox_StreamDefaultReadMem");
  return 0;
}

int32_t nox_StreamDefaultWriteMem(void *procData, const void *source, int32_t count, nox_Stream_t *stream) {
  NotAvailable("nox_StreamDefaultWriteMem");
  return 0;
}

// With no result and an unchanged stream, only the NotAvailable call shows that no buffer was
// fetched. The ByReg forms can return nullptr instead.
void nox_StreamReadNextBuffByStruct(nox_Stream_t *stream) {
  NotAvailable("nox_StreamReadNextBuffByStruct");
}

void nox_StreamWriteNextBuffByStruct(nox_Stream_t *stream) {
  NotAvailable("nox_StreamWriteNextBuffByStruct");
}

uint8_t *nox_StreamReadNextBuffByReg(nox_Stream_t *stream) {
  NotAvailable("nox_StreamReadNextBuffByReg");
  return nullptr;
}

uint8_t *nox_StreamWriteNextBuffByReg(nox_Stream_t *stream) {
  NotAvailable("nox_StreamWriteNextBuffByReg");
  return nullptr;
}

int nox_StreamError(nox_Stream_t *stream, uint32_t flagBits) {
  NotAvailable("nox_StreamError");
  return -1;
}

// The result is a table of procedures, so it must be checked for nullptr before a procedure is
// taken from it.
const nox_StreamProcs_t *nox_StreamProcs1Block(void) {
  NotAvailable("nox_StreamProcs1Block");
  return nullptr;
}

const nox_StreamProcs_t *nox_StreamProcsFILEStdIO(void) {
  NotAvailable("nox_StreamProcsFILEStdIO");
  return nullptr;
}

// As with a failed realloc, block is not freed or moved and still belongs to the caller.
// Overwriting the only pointer to it with this nullptr would lose the memory.
void *nox_StreamDefaultReallocMem(const nox_MemMgt_t *memMgt, void *block, uint32_t size, uint32_t alignment) {
  NotAvailable("nox_StreamDefaultReallocMem");
  return nullptr;
}

int nox_StreamDefaultFreeMem(const nox_MemMgt_t *memMgt, void *block) {
  NotAvailable("nox_StreamDefaultFreeMem");
  return 0;
}

int32_t nox_StreamPosition(nox_Stream_t *stream, int absolute, int32_t offset, int unitLog) {
  NotAvailable("nox_StreamPosition");
  return -1;
}

int32_t nox_StreamGetPosition(nox_Stream_t *stream, int unitLog) {
  NotAvailable("nox_StreamGetPosition");
  return -1;
}

int nox_StreamRewind(nox_Stream_t *stream) {
  NotAvailable("nox_StreamRewind");
  return 0;
}

int nox_StreamRecallBuffer(nox_Stream_t *stream, uint32_t byteOffset) {
  NotAvailable("nox_StreamRecallBuffer");
  return 0;
}

int32_t nox_StreamReadMem(nox_Stream_t *stream, void *destination, int32_t count) {
  NotAvailable("nox_StreamReadMem");
  return 0;
}

// -1 here, unlike the 0 of nox_StreamRewind and nox_StreamRecallBuffer above.
int nox_StreamWriteFlushUnitBuffer(nox_Stream_t *stream) {
  NotAvailable("nox_StreamWriteFlushUnitBuffer");
  return -1;
}
