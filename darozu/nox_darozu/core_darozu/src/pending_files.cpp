// Directories, the fast file reader, libraries and
// the path utilities.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_file.h"
#include "nox_fileutil.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

// No file is opened and path is not looked at, so a null or missing path gets the same answer as a
// good one. NotAvailable keys on the text passed here: one line on standard error per name, but
// last error 120 on each call.
nox_FastFileReader_t *nox_FastFileReaderCreate(const char *path, uint32_t flags) {
  NotAvailable("nox_FastFileReaderCreate");
  return nullptr;
}

// With no return value, last error 120 is the one sign a repeat caller gets. The reader itself is
// left as it was.
void nox_FastFileReaderDestroy(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderDestroy");
}

void nox_FastFileReaderCancel(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderCancel");
}

uint64_t nox_FastFileReaderGetFileSize(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderGetFileSize");
  // An empty file would also have size 0; last error 120 tells the two apart.
  return 0;
}

nox_FastFileStream_t *nox_FastFileReaderAddStream(nox_FastFileReader_t *reader, const nox_FastFileStreamSpec_t *desc) {
  NotAvailable("nox_FastFileReaderAddStream");
  return nullptr;
}

int nox_FastFileReaderCloseStream(nox_FastFileStream_t *stream) {
  NotAvailable("nox_FastFileReaderCloseStream");
  return -1;
}

nox_FastFileStream_t *nox_FastFileReaderCreateWithStream(const char *path, uint32_t flags,
                                                         const nox_FastFileStreamSpec_t *desc) {
  NotAvailable("nox_FastFileReaderCreateWithStream");
  return nullptr;
}

int nox_FastFileReaderDestroyWithStream(nox_FastFileStream_t *stream) {
  NotAvailable("nox_FastFileReaderDestroyWithStream");
  return -1;
}

nox_FastFileReader_t *nox_FastFileReaderFromStream(nox_FastFileStream_t *stream) {
  NotAvailable("nox_FastFileReaderFromStream");
  return nullptr;
}

// Nothing is stored through count, so the caller's variable keeps its old value. Test the returned
// pointer before using it.
const void *nox_FastFileReadStream(nox_FastFileStream_t *stream, const void *previous, uint32_t *count) {
  NotAvailable("nox_FastFileReadStream");
  return nullptr;
}

int nox_FastFileReadBuffer(nox_FastFileStream_t *stream, void *destination, uint32_t count) {
  NotAvailable("nox_FastFileReadBuffer");
  return -1;
}

int64_t nox_FastFileSeek(nox_FastFileStream_t *stream, int whence, int64_t offset) {
  NotAvailable("nox_FastFileSeek");
  return -1;
}

uint64_t nox_FastFileStreamProgress(nox_FastFileStream_t *stream) {
  NotAvailable("nox_FastFileStreamProgress");
  return 0;
}

// The handle is neither stored nor closed here, so it stays the caller's to close.
nox_FileStm_t *nox_FileStmAlloc(void *handle) {
  NotAvailable("nox_FileStmAlloc");
  return nullptr;
}

void *nox_FileStmFree(nox_FileStm_t *stm) {
  NotAvailable("nox_FileStmFree");
  return nullptr;
}

void *nox_FileStmSetHandle(nox_FileStm_t *stm, void *handle) {
  NotAvailable("nox_FileStmSetHandle");
  return nullptr;
}

void *nox_FileStmGetHandle(nox_FileStm_t *stm) {
  NotAvailable("nox_FileStmGetHandle");
  return nullptr;
}

// stm is not read, so null and non-null pointers alike are answered with 0.
int nox_FileStmIsValid(const nox_FileStm_t *stm) {
  NotAvailable("nox_FileStmIsValid");
  return 0;
}

