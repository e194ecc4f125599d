// Directories, the fast file reader, libraries and
// the path utilities.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_file.h"
#include "nox_fileutil.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

nox_Dir_s *nox_DirOpenEx(const char *path, const char *pattern, uint32_t flags) {
  NotAvailable("nox_DirOpenEx");
  return nullptr;
}

void nox_DirClose(nox_Dir_s *dir) {
  NotAvailable("nox_DirClose");
}

const char *nox_DirNextEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  NotAvailable("nox_DirNextEx");
  return nullptr;
}

const char *nox_DirNextFullPathEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  NotAvailable("nox_DirNextFullPathEx");
  return nullptr;
}

const char *nox_DirFullPath(nox_Dir_s *dir) {
  NotAvailable("nox_DirFullPath");
  return nullptr;
}

int nox_DirClassify(nox_Dir_s *dir) {
  NotAvailable("nox_DirClassify");
  return -1;
}

int nox_FileNameWildcardMatch(const char *name, const char *pattern) {
  NotAvailable("nox_FileNameWildcardMatch");
  return 0;
}

int nox_DirCreateEx(const char *path, uint32_t flags) {
  NotAvailable("nox_DirCreateEx");
  return -1;
}

int nox_DirRemove(const char *path, uint32_t flags) {
  NotAvailable("nox_DirRemove");
  return -1;
}

int nox_DirMove(const char *destination, const char *source, uint32_t flags) {
  NotAvailable("nox_DirMove");
  return -1;
}

int nox_DirCopy(const char *destination, const char *source, uint32_t flags) {
  NotAvailable("nox_DirCopy");
  return -1;
}

int nox_DirDiskSpaceGet(const char *path, uint64_t *total, uint64_t *available) {
  NotAvailable("nox_DirDiskSpaceGet");
  return -1;
}

int nox_File_t::DirRemove(const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::DirRemove");
  return -1;
}

int nox_File_t::DirCopy(s_DirCopy_t *copy) {
  NotAvailable("nox_File_t::DirCopy");
  return -1;
}

nox_Dir_s::nox_Dir_s(const char *path, const char *pattern) {
  NotAvailable("nox_Dir_s::nox_Dir_s");
}

nox_Dir_s::nox_Dir_s(const nox_Dir_s &other) {
  NotAvailable("nox_Dir_s::nox_Dir_s");
}

nox_Dir_s &nox_Dir_s::operator=(const nox_Dir_s &other) {
  NotAvailable("nox_Dir_s::operator=");
  return *this;
}

nox_Dir_s::~nox_Dir_s() {
  NotAvailable("nox_Dir_s::~nox_Dir_s");
}

const char *nox_Dir_s::Next(unsigned skipType, nox_Stat_t *stat, uint32_t flags) {
  NotAvailable("nox_Dir_s::Next");
  return nullptr;
}

void nox_Dir_s::Close() {
  NotAvailable("nox_Dir_s::Close");
}

bool nox_Dir_s::Valid() const {
  NotAvailable("nox_Dir_s::Valid");
  return false;
}

const char *nox_Dir_s::FullPath() const {
  NotAvailable("nox_Dir_s::FullPath");
  return nullptr;
}

const char *nox_Dir_s::Basename() const {
  NotAvailable("nox_Dir_s::Basename");
  return nullptr;
}

const char *nox_Dir_s::Wildcard() const {
  NotAvailable("nox_Dir_s::Wildcard");
  return nullptr;
}

int nox_Dir_s::Classify(uint32_t flags) {
  NotAvailable("nox_Dir_s::Classify");
  return -1;
}

int nox_Dir_s::_Classify(uint32_t flags) {
  NotAvailable("nox_Dir_s::_Classify");
  return -1;
}

uint8_t nox_Dir_s::_SkipTypeFromClassify(int8_t classification) {
  NotAvailable("nox_Dir_s::_SkipTypeFromClassify");
  return 0;
}

nox_FastFileReader_t *nox_FastFileReaderCreate(const char *path, uint32_t flags) {
  NotAvailable("nox_FastFileReaderCreate");
  return nullptr;
}

void nox_FastFileReaderDestroy(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderDestroy");
}

void nox_FastFileReaderCancel(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderCancel");
}

uint64_t nox_FastFileReaderGetFileSize(nox_FastFileReader_t *reader) {
  NotAvailable("nox_FastFileReaderGetFileSize");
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

int nox_FileStmIsValid(const nox_FileStm_t *stm) {
  NotAvailable("nox_FileStmIsValid");
  return 0;
}

