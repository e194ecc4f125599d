// The older file functions and the descriptor table.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_filecompat.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

const unsigned nox::FileDescPool::_MinDescs = 3;

nox_File_t *_oldS_FileOpen_CAN_VID(const char *path, uint32_t flags) {
  NotAvailable("_oldS_FileOpen_CAN_VID");
  return nullptr;
}

int _oldS_FileClose_CAN_VID(nox_File_t *file) {
  NotAvailable("_oldS_FileClose_CAN_VID");
  return -1;
}

unsigned _oldS_FileRead_CAN_VID(nox_File_t *file, void *buffer, int size) {
  NotAvailable("_oldS_FileRead_CAN_VID");
  return 0;
}

unsigned _oldS_FileWrite_CAN_VID(nox_File_t *file, const void *data, int size) {
  NotAvailable("_oldS_FileWrite_CAN_VID");
  return 0;
}

char *_oldS_FileGets_CAN_VID(nox_File_t *file, char *buffer, int size) {
  NotAvailable("_oldS_FileGets_CAN_VID");
  return nullptr;
}

int _oldS_FileScanf_CAN_VID(nox_File_t *file, const char *format, ...) {
  NotAvailable("_oldS_FileScanf_CAN_VID");
  return -1;
}

int _oldS_FilePrintf_CAN_VID(nox_File_t *file, const char *format, ...) {
  NotAvailable("_oldS_FilePrintf_CAN_VID");
  return -1;
}

int _oldS_FileFlush_CAN_VID(nox_File_t *file) {
  NotAvailable("_oldS_FileFlush_CAN_VID");
  return -1;
}

int _oldS_FileDelete_CAN_VID(const char *path) {
  NotAvailable("_oldS_FileDelete_CAN_VID");
  return -1;
}

int _oldS_FileExists_CAN_VID(const char *path) {
  NotAvailable("_oldS_FileExists_CAN_VID");
  return -1;
}

int _oldS_FileGetc_CAN_VID(nox_File_t *file) {
  NotAvailable("_oldS_FileGetc_CAN_VID");
  return -1;
}

int _oldS_Ungetc_CAN_VID(int character, nox_File_t *file) {
  NotAvailable("_oldS_Ungetc_CAN_VID");
  return -1;
}

int _oldS_FilePutc_CAN_VID(int character, nox_File_t *file) {
  NotAvailable("_oldS_FilePutc_CAN_VID");
  return -1;
}

int _oldS_FilePuts_CAN_VID(const char *text, nox_File_t *file) {
  NotAvailable("_oldS_FilePuts_CAN_VID");
  return -1;
}

int _oldS_FileIdentify_CAN_VID(const char *path) {
  NotAvailable("_oldS_FileIdentify_CAN_VID");
  return -1;
}

const char *_oldS_SystemRoot_CAN_VID(void) {
  NotAvailable("_oldS_SystemRoot_CAN_VID");
  return nullptr;
}

char *_oldSI_TranslateRoot_CAN_VID(char *buffer, const char *path) {
  NotAvailable("_oldSI_TranslateRoot_CAN_VID");
  return nullptr;
}

const char *_oldS_TmpDir_CAN_VID(void) {
  NotAvailable("_oldS_TmpDir_CAN_VID");
  return nullptr;
}

int _oldS_FileIsRdOnly_CAN_VID(const char *path) {
  NotAvailable("_oldS_FileIsRdOnly_CAN_VID");
  return -1;
}

namespace _nox {

FileDescLock::FileDescLock(nox::FileDescProtectMode mode) {
  NotAvailable("_nox::FileDescLock::FileDescLock");
}

FileDescLock::~FileDescLock() {
  NotAvailable("_nox::FileDescLock::~FileDescLock");
}

FileDescLock &FileDescLock::operator=(const FileDescLock &other) {
  NotAvailable("_nox::FileDescLock::operator=");
  return *this;
}

int FileDescLock::Lock(int first, int last) {
  NotAvailable("_nox::FileDescLock::Lock");
  return -1;
}

int FileDescLock::Lock(int d) {
  NotAvailable("_nox::FileDescLock::Lock");
  return -1;
}

int FileDescLock::Unlock(int first, int last) {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::Unlock(int d) {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::Unlock() {
  NotAvailable("_nox::FileDescLock::Unlock");
  return -1;
}

int FileDescLock::FreezeAll() {
  NotAvailable("_nox::FileDescLock::FreezeAll");
  return -1;
}

int FileDescLock::UnfreezeAll() {
  NotAvailable("_nox::FileDescLock::UnfreezeAll");
  return -1;
}

}  // namespace _nox

namespace nox {

FileDescPool::FileDescPool(FileDescProtectMode mode, int size) {
  NotAvailable("nox::FileDescPool::FileDescPool");
}

FileDescPool::~FileDescPool() {
  NotAvailable("nox::FileDescPool::~FileDescPool");
}

FileDescPool &FileDescPool::operator=(const FileDescPool &other) {
  NotAvailable("nox::FileDescPool::operator=");
  return *this;
}

bool FileDescPool::LegalDesc(int d) const {
  NotAvailable("nox::FileDescPool::LegalDesc");
  return false;
}

int FileDescPool::Size() const {
  NotAvailable("nox::FileDescPool::Size");
  return -1;
}

int FileDescPool::Open(const char *path, uint32_t flags) {
  NotAvailable("nox::FileDescPool::Open");
  return -1;
}

int FileDescPool::MakeDesc(nox_File_t *file, int d) {
  NotAvailable("nox::FileDescPool::MakeDesc");
  return -1;
}

int FileDescPool::Dup(int d, int target) {
  NotAvailable("nox::FileDescPool::Dup");
  return -1;
}

int FileDescPool::Close(int d) {
  NotAvailable("nox::FileDescPool::Close");
  return -1;
}

unsigned FileDescPool::Read(int d, void *buffer, int size, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Read");
  return 0;
}

unsigned FileDescPool::Write(int d, const void *buffer, int size, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Write");
  return 0;
}

int FileDescPool::IsError(int d) {
  NotAvailable("nox::FileDescPool::IsError");
  return -1;
}

int FileDescPool::IsEOF(int d, uint32_t extra) {
  NotAvailable("nox::FileDescPool::IsEOF");
  return -1;
}

int FileDescPool::SeekPos(int d, int64_t offset, int whence, uint32_t extra) {
  NotAvailable("nox::FileDescPool::SeekPos");
  return -1;
}

int64_t FileDescPool::TellPos(int d, uint32_t extra) {
  NotAvailable("nox::FileDescPool::TellPos");
  return -1;
}

int FileDescPool::Isatty(int d) {
  NotAvailable("nox::FileDescPool::Isatty");
  return -1;
}

int FileDescPool::Stat(int d, nox_Stat_t *stat, uint32_t extra) {
  NotAvailable("nox::FileDescPool::Stat");
  return -1;
}

bool FileDescPool::Validate(nox_LvlLog_t level, bool checkStandardHandles) {
  NotAvailable("nox::FileDescPool::Validate");
  return false;
}

}  // namespace nox
