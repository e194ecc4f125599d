// The Varu-Ved log and the packed texts.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_varuved.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// No log object is made and neither path nor format is read.
nox_VaruVedLog_t *nox_VaruVedLogCreateEx(const char *path, const nox_VaruVedLogFormat_t *format, uint32_t flags) {
  NotAvailable("nox_VaruVedLogCreateEx");
  return nullptr;
}

int nox_VaruVedLogString(nox_VaruVedLog_t *log, const char *text, uint32_t flags) {
  NotAvailable("nox_VaruVedLogString");
  return -1;
}

int nox_VaruVedLogSimpleString(nox_VaruVedLog_t *log, const char *text) {
  NotAvailable("nox_VaruVedLogSimpleString");
  return -1;
}

int nox_VaruVedLogFlush(nox_VaruVedLog_t *log) {
  NotAvailable("nox_VaruVedLogFlush");
  return -1;
}

int nox_VaruVedLogParamInstall(nox_VaruVedLog_t *log, int param, uint32_t value) {
  NotAvailable("nox_VaruVedLogParamInstall");
  return -1;
}

// code is ignored, so the result is -1 whatever outcome the caller passes in.
int nox_VaruVedLogComplete(nox_VaruVedLog_t *log, int code) {
  NotAvailable("nox_VaruVedLogComplete");
  return -1;
}

int _s_CritLog2(void) {
  NotAvailable("_s_CritLog2");
  return 0;
}

int64_t nox_VaruVedLogAccessed(nox_VaruVedLog_t *log, int bytes) {
  NotAvailable("nox_VaruVedLogAccessed");
  return -1;
}

int nox_VaruVedLogState(nox_VaruVedLog_t *log) {
  NotAvailable("nox_VaruVedLogState");
  return -1;
}

// The unsigned result leaves no room for -1, and 0 could be a real setting; last error 120 marks
// it as no answer.
uint32_t nox_VaruVedLogParamLookup(nox_VaruVedLog_t *log, int param) {
  NotAvailable("nox_VaruVedLogParamLookup");
  return 0;
}

int nox_VaruVedLogBeginIO(nox_VaruVedLog_t *log) {
  NotAvailable("nox_VaruVedLogBeginIO");
  return -1;
}

int nox_VaruVedLogEndIO(nox_VaruVedLog_t *log) {
  NotAvailable("nox_VaruVedLogEndIO");
  return -1;
}

nox_VaruVedLog_t *nox_VaruVedLogOpen(const void *pathOrSource, uint32_t flags) {
  NotAvailable("nox_VaruVedLogOpen");
  return nullptr;
}

// buffer is not written, not even with a terminating zero, so check for -1 before treating it as
// text.
int nox_VaruVedLogReadString(nox_VaruVedLog_t *log, char *buffer, int size) {
  NotAvailable("nox_VaruVedLogReadString");
  return -1;
}

int nox_VaruVedLogClose(nox_VaruVedLog_t *log, int code) {
  NotAvailable("nox_VaruVedLogClose");
  return -1;
}

// destination is left as it was, without a terminator, even when size is positive.
int UnpkEnd(char *destination, int size, const void *packed, int packedSize, int format) {
  NotAvailable("UnpkEnd");
  return 0;
}

const char *_nox_GetWarnStr(void) {
  NotAvailable("_nox_GetWarnStr");
  return nullptr;
}

namespace _nox {

// A constructor cannot return a failure value and this one does not throw, so the caller learns of
// it from last error 120 or from the -1 of a later Close or Read.
UnpkReader::UnpkReader(const void *data, int size, int format) {
  NotAvailable("_nox::UnpkReader::UnpkReader");
}

// Destruction sets last error to 120 as well, so a reader going out of scope overwrites the code
// of an earlier call. Save that code first if it matters.
UnpkReader::~UnpkReader() {
  NotAvailable("_nox::UnpkReader::~UnpkReader");
}

int UnpkReader::Close() {
  NotAvailable("_nox::UnpkReader::Close");
  return -1;
}

int UnpkReader::Read(char *buffer, int size) {
  NotAvailable("_nox::UnpkReader::Read");
  return -1;
}

// The -1 counts as true in a plain condition; compare the result with a number instead.
int UnpkReader::MatchPrefix(const char *text) {
  NotAvailable("_nox::UnpkReader::MatchPrefix");
  return -1;
}

int UnpkReader::ReadList(int count, char **buffers, int fixedLength) {
  NotAvailable("_nox::UnpkReader::ReadList");
  return -1;
}

// Nothing is taken from the source. The name told is the same as in the other constructor, so the
// two share one line on standard error.
UnpkReader::UnpkReader(const UnpkReader &) {
  NotAvailable("_nox::UnpkReader::UnpkReader");
}

// No member is copied, so the target keeps its state and self-assignment needs no special case.
UnpkReader &UnpkReader::operator=(const UnpkReader &) {
  NotAvailable("_nox::UnpkReader::operator=");
  return *this;
}

}  // namespace _nox
