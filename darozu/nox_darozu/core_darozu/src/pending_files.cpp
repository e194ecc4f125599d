// Paths, file objects, the file interface, directories, the fast file reader, libraries and
// the path utilities.
// Each answers its failure value until its family is built; never a silent success.
#include <cstdlib>

#include "nox_file.h"
#include "nox_fileutil.h"
#include "pending.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

using nox_internal::NotAvailable;

char *nox_FileTranslatePathEx(char *buffer, int size, const char *path, uint32_t flags) {
  NotAvailable("nox_FileTranslatePathEx");
  return nullptr;
}

char *nox_FileTranslatePath(char *buffer, const char *path) {
  NotAvailable("nox_FileTranslatePath");
  return nullptr;
}

int nox_FileSetSystemRoot(const char *path) {
  NotAvailable("nox_FileSetSystemRoot");
  return -1;
}

const char *nox_FileSystemRoot(void) {
  NotAvailable("nox_FileSystemRoot");
  return nullptr;
}

const char *nox_FileSystemTmp(void) {
  NotAvailable("nox_FileSystemTmp");
  return nullptr;
}

char *nox_FileRealPathEx(char *buffer, int size, const char *path, uint32_t flags) {
  NotAvailable("nox_FileRealPathEx");
  return nullptr;
}

char *nox_FilePathConstructEx(char *buffer, int size, const char *const *parts, int count, int reserved) {
  NotAvailable("nox_FilePathConstructEx");
  return nullptr;
}

int nox_FilePathsCompare(const char *path1, const char *path2) {
  NotAvailable("nox_FilePathsCompare");
  return 0;
}

int nox_FileNamesCompare(const char *name1, const char *name2) {
  NotAvailable("nox_FileNamesCompare");
  return 0;
}

char *nox_FileCreateUniqueEx(char *buffer, uint32_t flags) {
  NotAvailable("nox_FileCreateUniqueEx");
  return nullptr;
}

nox_File_t *nox_FileOpen(const char *path, uint32_t flags) {
  NotAvailable("nox_FileOpen");
  return nullptr;
}

unsigned nox_FileReadEx(nox_File_t *file, void *buffer, int size, uint32_t flags) {
  NotAvailable("nox_FileReadEx");
  return 0;
}

unsigned nox_FileWriteEx(nox_File_t *file, const void *data, int size, uint32_t flags) {
  NotAvailable("nox_FileWriteEx");
  return 0;
}

int nox_FileCloseEx(nox_File_t *file, uint32_t flags) {
  NotAvailable("nox_FileCloseEx");
  return -1;
}

int nox_FileLockChange(nox_File_t *file, uint32_t request) {
  NotAvailable("nox_FileLockChange");
  return -1;
}

int nox_FileGetcEx(nox_File_t *file, uint32_t flags) {
  NotAvailable("nox_FileGetcEx");
  return -1;
}

int nox_FileUngetcEx(nox_File_t *file, int character) {
  NotAvailable("nox_FileUngetcEx");
  return -1;
}

int nox_FilePutcEx(nox_File_t *file, int character, uint32_t flags) {
  NotAvailable("nox_FilePutcEx");
  return -1;
}

int nox_FilePutsEx(nox_File_t *file, const char *text, uint32_t flags) {
  NotAvailable("nox_FilePutsEx");
  return -1;
}

char *nox_FileGetsEx(nox_File_t *file, char *buffer, int size, uint32_t flags) {
  NotAvailable("nox_FileGetsEx");
  return nullptr;
}

int nox_FileFscanf(nox_File_t *file, const char *format, ...) {
  NotAvailable("nox_FileFscanf");
  return -1;
}

int nox_FileVfscanf(nox_File_t *file, const char *format, va_list args) {
  NotAvailable("nox_FileVfscanf");
  return -1;
}

int nox_FileFprintf(nox_File_t *file, const char *format, ...) {
  NotAvailable("nox_FileFprintf");
  return -1;
}

int nox_FileVfprintf(nox_File_t *file, const char *format, va_list args) {
  NotAvailable("nox_FileVfprintf");
  return -1;
}

int nox_FileResizeEx(nox_File_t *file, int64_t size, uint32_t flags) {
  NotAvailable("nox_FileResizeEx");
  return -1;
}

int nox_FileIsatty(nox_File_t *file) {
  NotAvailable("nox_FileIsatty");
  return 0;
}

int nox_FileFlush(nox_File_t *file) {
  NotAvailable("nox_FileFlush");
  return -1;
}

int nox_FileBufSizeSet(nox_File_t *file, unsigned size) {
  NotAvailable("nox_FileBufSizeSet");
  return -1;
}

int nox_FileSeekEx(nox_File_t *file, int64_t offset, int whence, uint32_t flags) {
  NotAvailable("nox_FileSeekEx");
  return -1;
}

int64_t nox_FileTellEx(nox_File_t *file, uint32_t flags) {
  NotAvailable("nox_FileTellEx");
  return -1;
}

int64_t nox_FileSizeEx(nox_File_t *file, uint32_t flags) {
  NotAvailable("nox_FileSizeEx");
  return 0;
}

int nox_FileEOFEx(nox_File_t *file, uint32_t flags) {
  NotAvailable("nox_FileEOFEx");
  return 1;
}

int nox_FileError(nox_File_t *file) {
  NotAvailable("nox_FileError");
  return 0;
}

void nox_FileErrorClear(nox_File_t *file) {
  NotAvailable("nox_FileErrorClear");
}

int nox_FileGetClassification(nox_File_t *file) {
  NotAvailable("nox_FileGetClassification");
  return NOX_FILE_CLASS_NONE;
}

int nox_FileStatEx(nox_File_t *file, nox_Stat_t *stat, uint32_t flags) {
  NotAvailable("nox_FileStatEx");
  return -1;
}

int nox_FileCheckHandle(nox_File_t *file) {
  NotAvailable("nox_FileCheckHandle");
  return 0;
}

int nox_FileRemove(const char *path, uint32_t flags) {
  NotAvailable("nox_FileRemove");
  return -1;
}

int nox_FileMove(const char *destination, const char *source, uint32_t flags) {
  NotAvailable("nox_FileMove");
  return -1;
}

int nox_FileCopy(const char *destination, const char *source, uint32_t flags) {
  NotAvailable("nox_FileCopy");
  return -1;
}

int nox_FileHardLink(const char *existingPath, const char *newPath) {
  NotAvailable("nox_FileHardLink");
  return -1;
}

int nox_FileLinkCount(const char *path, uint32_t flags) {
  NotAvailable("nox_FileLinkCount");
  return 0;
}

int nox_FileClassifyEx(const char *path, uint32_t flags) {
  NotAvailable("nox_FileClassifyEx");
  return NOX_FILE_CLASS_NONE;
}

int nox_FileClassify(const char *path) {
  NotAvailable("nox_FileClassify");
  return NOX_FILE_CLASS_NONE;
}

int nox_FileStatByNameEx(const char *path, nox_Stat_t *stat, uint32_t flags) {
  NotAvailable("nox_FileStatByNameEx");
  return -1;
}

int nox_FileModTimeEx(const char *path, int32_t *time, uint32_t flags) {
  NotAvailable("nox_FileModTimeEx");
  return -1;
}

int nox_FileSetModTimeEx(const char *path, int32_t time, uint32_t flags) {
  NotAvailable("nox_FileSetModTimeEx");
  return -1;
}

int64_t nox_FileSizeByNameEx(const char *path, uint32_t flags) {
  NotAvailable("nox_FileSizeByNameEx");
  return -1;
}

int nox_FileIsReadOnlyEx(const char *path, uint32_t flags) {
  NotAvailable("nox_FileIsReadOnlyEx");
  return 0;
}

int nox_FileSetReadOnly(const char *path, int readOnly, uint32_t flags) {
  NotAvailable("nox_FileSetReadOnly");
  return -1;
}

int _nox_OSFileExcl(const char *unused, uint32_t flags) {
  NotAvailable("_nox_OSFileExcl");
  return -1;
}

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

int _nox::_OSStatMode(const char *path, uint32_t flags) {
  NotAvailable("_nox::_OSStatMode");
  return -1;
}

nox_File_t::~nox_File_t() {
  NotAvailable("nox_File_t::~nox_File_t");
}

int nox_File_t::Getc(unsigned long flags) {
  NotAvailable("nox_File_t::Getc");
  return -1;
}

int nox_File_t::Getc() {
  NotAvailable("nox_File_t::Getc");
  return -1;
}

int nox_File_t::Ungetc(int character) {
  NotAvailable("nox_File_t::Ungetc");
  return -1;
}

char *nox_File_t::Gets(char *buffer, int size) {
  NotAvailable("nox_File_t::Gets");
  return nullptr;
}

int nox_File_t::VFscanf(const char *format, va_list args) {
  NotAvailable("nox_File_t::VFscanf");
  return -1;
}

int nox_File_t::Putc(int character) {
  NotAvailable("nox_File_t::Putc");
  return -1;
}

int nox_File_t::Puts(const char *text) {
  NotAvailable("nox_File_t::Puts");
  return -1;
}

int nox_File_t::VFprintf(const char *format, va_list args) {
  NotAvailable("nox_File_t::VFprintf");
  return -1;
}

int nox_File_t::SetBufSize(unsigned size) {
  NotAvailable("nox_File_t::SetBufSize");
  return -1;
}

char *nox_File_t::TranslatePathEx(char *buffer, unsigned size, const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::TranslatePathEx");
  return nullptr;
}

char *nox_File_t::TranslatePath(TempPath_t *buffer, const char *path) {
  NotAvailable("nox_File_t::TranslatePath");
  return nullptr;
}

char *nox_File_t::TranslatePathAlways(TempPath_t *buffer, const char *path) {
  NotAvailable("nox_File_t::TranslatePathAlways");
  return nullptr;
}

char *nox_File_t::MemConstruct(void *&block, unsigned offset, const char *name, int fd, unsigned long flags) {
  NotAvailable("nox_File_t::MemConstruct");
  return nullptr;
}

void nox_File_t::MemDestruct(void *block, const char *name) {
  NotAvailable("nox_File_t::MemDestruct");
}

nox_File_t *nox_File_t::StdMagicFile(nox_File_t *magic) {
  NotAvailable("nox_File_t::StdMagicFile");
  return nullptr;
}

bool nox_File_t::_OpenFlagsOK(uint32_t flags) {
  NotAvailable("nox_File_t::_OpenFlagsOK");
  return false;
}

int nox_File_t::Classify(const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::Classify");
  return -1;
}

int nox_File_t::IsReadOnly(const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::IsReadOnly");
  return -1;
}

int nox_File_t::SetReadOnly(const char *path, int readOnly, uint32_t flags) {
  NotAvailable("nox_File_t::SetReadOnly");
  return -1;
}

int nox_File_t::OverwriteDest(int classification, const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::OverwriteDest");
  return -1;
}

int nox_File_t::OverwriteDest(const char *path, uint32_t flags) {
  NotAvailable("nox_File_t::OverwriteDest");
  return -1;
}

int nox_File_t::Duplicate(const char *destination, const char *source) {
  NotAvailable("nox_File_t::Duplicate");
  return -1;
}

int nox_File_t::_Move(const char *destination, const char *source, uint32_t flags) {
  NotAvailable("nox_File_t::_Move");
  return -1;
}

int nox_File_t::SoftCopy(const char *destination, const char *source, void *buffer, unsigned bufferSize,
                         uint32_t flags) {
  NotAvailable("nox_File_t::SoftCopy");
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

uint8_t nox_File_t::_CalcValidity() const {
  NotAvailable("nox_File_t::_CalcValidity");
  return 0;
}

bool nox_File_t::_ValidityOK() const {
  NotAvailable("nox_File_t::_ValidityOK");
  return false;
}

const char *nox_File_t::_Filename() const {
  NotAvailable("nox_File_t::_Filename");
  return nullptr;
}

nox_File_t::nox_File_t() {
  NotAvailable("nox_File_t::nox_File_t");
}

nox_File_t::nox_File_t(const nox_File_t &other) {
  NotAvailable("nox_File_t::nox_File_t");
}

nox_File_t &nox_File_t::operator=(const nox_File_t &other) {
  NotAvailable("nox_File_t::operator=");
  return *this;
}

void nox_File_t::_Construct(uint8_t flags, const char *name) {
  NotAvailable("nox_File_t::_Construct");
}

void nox_File_t::_Construct(FILE *stream, uint8_t flags, const char *name) {
  NotAvailable("nox_File_t::_Construct");
}

namespace _nox {

_nox::FileAccess *FileAccess::_Access() {
  NotAvailable("_nox::FileAccess::_Access");
  return nullptr;
}

int FileAccess::Isatty() {
  NotAvailable("_nox::FileAccess::Isatty");
  return -1;
}

int FileAccess::LockChange(unsigned long request) {
  NotAvailable("_nox::FileAccess::LockChange");
  return -1;
}

int64_t FileAccess::Size(unsigned long flags) {
  NotAvailable("_nox::FileAccess::Size");
  return -1;
}

int FileAccess::Resize(int64_t size) {
  NotAvailable("_nox::FileAccess::Resize");
  return -1;
}

nox_File_t::MemDestructor_t FileAccess::MemDestructor() {
  NotAvailable("_nox::FileAccess::MemDestructor");
  return nullptr;
}

FileAccess *FileAccess::MemConstruct(void *&block, unsigned prefixSize, const char *name, int fd, unsigned long flags) {
  NotAvailable("_nox::FileAccess::MemConstruct");
  return nullptr;
}

void FileAccess::MemDestruct(void *block, void *object) {
  NotAvailable("_nox::FileAccess::MemDestruct");
}

FileAccess *FileAccess::Validate(nox_File_t *handle, const char *operation) {
  NotAvailable("_nox::FileAccess::Validate");
  return nullptr;
}

void FileAccess::_ReportBadHandle(nox_File_t *handle, nox_File_t *resolved, const char *operation) {
  NotAvailable("_nox::FileAccess::_ReportBadHandle");
}

int FileAccess::SetupStdInOutErr(s_FileIOState_t *state, nox_File_t::TempPath_t &scratch) {
  NotAvailable("_nox::FileAccess::SetupStdInOutErr");
  return -1;
}

int FileAccess::HandleInit(void *slot, unsigned slotSize, uint8_t flags, void *streamOrFd, const char *name,
                           unsigned longestName) {
  NotAvailable("_nox::FileAccess::HandleInit");
  return -1;
}

int FileAccess::OpenDesc(const char *path, unsigned long &flags) {
  NotAvailable("_nox::FileAccess::OpenDesc");
  return -1;
}

int FileAccess::_FileNo() const {
  NotAvailable("_nox::FileAccess::_FileNo");
  return -1;
}

void FileAccess::_FileNo(int fd) {
  NotAvailable("_nox::FileAccess::_FileNo");
}

int FileAccess::_DoOpenLock(unsigned long flags) {
  NotAvailable("_nox::FileAccess::_DoOpenLock");
  return -1;
}

int FileAccess::_ChangeSize(int64_t size) {
  NotAvailable("_nox::FileAccess::_ChangeSize");
  return -1;
}

FileAccess::FileAccess() {
  NotAvailable("_nox::FileAccess::FileAccess");
}

FileAccess::FileAccess(const FileAccess &other) : nox_File_t(other) {
  NotAvailable("_nox::FileAccess::FileAccess");
}

FileAccess &FileAccess::operator=(const FileAccess &other) {
  NotAvailable("_nox::FileAccess::operator=");
  return *this;
}

}  // namespace _nox

namespace _nox {

BufferedFileAccess::BufferedFileAccess(int fd, const char *name, unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::BufferedFileAccess");
}

BufferedFileAccess::BufferedFileAccess(uint8_t flags, FILE *stream, const char *name) {
  NotAvailable("_nox::BufferedFileAccess::BufferedFileAccess");
}

BufferedFileAccess::BufferedFileAccess(const BufferedFileAccess &other) : FileAccess(other) {
  NotAvailable("_nox::BufferedFileAccess::BufferedFileAccess");
}

BufferedFileAccess &BufferedFileAccess::operator=(const BufferedFileAccess &other) {
  NotAvailable("_nox::BufferedFileAccess::operator=");
  return *this;
}

BufferedFileAccess::~BufferedFileAccess() {
  NotAvailable("_nox::BufferedFileAccess::~BufferedFileAccess");
}

int BufferedFileAccess::Close(unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Close");
  return -1;
}

int BufferedFileAccess::Flush(unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Flush");
  return -1;
}

unsigned BufferedFileAccess::Read(void *buffer, unsigned size, unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Read");
  return 0;
}

int BufferedFileAccess::Getc() {
  NotAvailable("_nox::BufferedFileAccess::Getc");
  return -1;
}

int BufferedFileAccess::Ungetc(int character) {
  NotAvailable("_nox::BufferedFileAccess::Ungetc");
  return -1;
}

char *BufferedFileAccess::Gets(char *buffer, int size) {
  NotAvailable("_nox::BufferedFileAccess::Gets");
  return nullptr;
}

int BufferedFileAccess::VFscanf(const char *format, va_list args) {
  NotAvailable("_nox::BufferedFileAccess::VFscanf");
  return -1;
}

unsigned BufferedFileAccess::Write(const void *data, unsigned size, unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Write");
  return 0;
}

int BufferedFileAccess::Putc(int character) {
  NotAvailable("_nox::BufferedFileAccess::Putc");
  return -1;
}

int BufferedFileAccess::Puts(const char *text) {
  NotAvailable("_nox::BufferedFileAccess::Puts");
  return -1;
}

int BufferedFileAccess::VFprintf(const char *format, va_list args) {
  NotAvailable("_nox::BufferedFileAccess::VFprintf");
  return -1;
}

int BufferedFileAccess::SetBufSize(unsigned size) {
  NotAvailable("_nox::BufferedFileAccess::SetBufSize");
  return -1;
}

int BufferedFileAccess::Seek(int64_t offset, int whence, unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Seek");
  return -1;
}

int64_t BufferedFileAccess::Tell(unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::Tell");
  return -1;
}

int BufferedFileAccess::IsEOF(unsigned long flags) {
  NotAvailable("_nox::BufferedFileAccess::IsEOF");
  return -1;
}

int BufferedFileAccess::IsError() {
  NotAvailable("_nox::BufferedFileAccess::IsError");
  return -1;
}

void BufferedFileAccess::ClearError() {
  NotAvailable("_nox::BufferedFileAccess::ClearError");
}

}  // namespace _nox

namespace _nox {

UnbufferedFileAccess::UnbufferedFileAccess(int fd, const char *name, unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::UnbufferedFileAccess");
}

UnbufferedFileAccess::UnbufferedFileAccess(uint8_t flags, int fd, const char *name) {
  NotAvailable("_nox::UnbufferedFileAccess::UnbufferedFileAccess");
}

UnbufferedFileAccess::UnbufferedFileAccess(const UnbufferedFileAccess &other) : FileAccess(other) {
  NotAvailable("_nox::UnbufferedFileAccess::UnbufferedFileAccess");
}

UnbufferedFileAccess &UnbufferedFileAccess::operator=(const UnbufferedFileAccess &other) {
  NotAvailable("_nox::UnbufferedFileAccess::operator=");
  return *this;
}

UnbufferedFileAccess::~UnbufferedFileAccess() {
  NotAvailable("_nox::UnbufferedFileAccess::~UnbufferedFileAccess");
}

int UnbufferedFileAccess::Close(unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Close");
  return -1;
}

int UnbufferedFileAccess::Flush(unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Flush");
  return -1;
}

unsigned UnbufferedFileAccess::Read(void *buffer, unsigned size, unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Read");
  return 0;
}

unsigned UnbufferedFileAccess::Write(const void *data, unsigned size, unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Write");
  return 0;
}

int UnbufferedFileAccess::Seek(int64_t offset, int whence, unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Seek");
  return -1;
}

int64_t UnbufferedFileAccess::Tell(unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::Tell");
  return -1;
}

int UnbufferedFileAccess::IsEOF(unsigned long flags) {
  NotAvailable("_nox::UnbufferedFileAccess::IsEOF");
  return -1;
}

int UnbufferedFileAccess::IsError() {
  NotAvailable("_nox::UnbufferedFileAccess::IsError");
  return -1;
}

void UnbufferedFileAccess::ClearError() {
  NotAvailable("_nox::UnbufferedFileAccess::ClearError");
}

}  // namespace _nox

namespace _nox {

_FileWrapper::_FileWrapper(int unused, FileAccess *access, unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::_FileWrapper");
}

_FileWrapper::_FileWrapper(const _FileWrapper &other) : nox_File_t(other) {
  NotAvailable("_nox::_FileWrapper::_FileWrapper");
}

_FileWrapper &_FileWrapper::operator=(const _FileWrapper &other) {
  NotAvailable("_nox::_FileWrapper::operator=");
  return *this;
}

_FileWrapper::~_FileWrapper() {
  NotAvailable("_nox::_FileWrapper::~_FileWrapper");
}

FileAccess *_FileWrapper::_Access() {
  NotAvailable("_nox::_FileWrapper::_Access");
  return nullptr;
}

int _FileWrapper::Close(unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Close");
  return -1;
}

int _FileWrapper::Flush(unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Flush");
  return -1;
}

unsigned _FileWrapper::Read(void *buffer, unsigned size, unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Read");
  return 0;
}

int _FileWrapper::Getc() {
  NotAvailable("_nox::_FileWrapper::Getc");
  return -1;
}

int _FileWrapper::Ungetc(int character) {
  NotAvailable("_nox::_FileWrapper::Ungetc");
  return -1;
}

char *_FileWrapper::Gets(char *buffer, int size) {
  NotAvailable("_nox::_FileWrapper::Gets");
  return nullptr;
}

int _FileWrapper::VFscanf(const char *format, va_list args) {
  NotAvailable("_nox::_FileWrapper::VFscanf");
  return -1;
}

unsigned _FileWrapper::Write(const void *data, unsigned size, unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Write");
  return 0;
}

int _FileWrapper::Putc(int character) {
  NotAvailable("_nox::_FileWrapper::Putc");
  return -1;
}

int _FileWrapper::Puts(const char *text) {
  NotAvailable("_nox::_FileWrapper::Puts");
  return -1;
}

int _FileWrapper::VFprintf(const char *format, va_list args) {
  NotAvailable("_nox::_FileWrapper::VFprintf");
  return -1;
}

int _FileWrapper::Isatty() {
  NotAvailable("_nox::_FileWrapper::Isatty");
  return -1;
}

int _FileWrapper::SetBufSize(unsigned size) {
  NotAvailable("_nox::_FileWrapper::SetBufSize");
  return -1;
}

int _FileWrapper::LockChange(unsigned long request) {
  NotAvailable("_nox::_FileWrapper::LockChange");
  return -1;
}

int _FileWrapper::Seek(int64_t offset, int whence, unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Seek");
  return -1;
}

int64_t _FileWrapper::Tell(unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Tell");
  return -1;
}

int64_t _FileWrapper::Size(unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::Size");
  return -1;
}

int _FileWrapper::Resize(int64_t size) {
  NotAvailable("_nox::_FileWrapper::Resize");
  return -1;
}

int _FileWrapper::IsEOF(unsigned long flags) {
  NotAvailable("_nox::_FileWrapper::IsEOF");
  return -1;
}

int _FileWrapper::IsError() {
  NotAvailable("_nox::_FileWrapper::IsError");
  return -1;
}

void _FileWrapper::ClearError() {
  NotAvailable("_nox::_FileWrapper::ClearError");
}

nox_File_t::MemDestructor_t _FileWrapper::MemDestructor() {
  NotAvailable("_nox::_FileWrapper::MemDestructor");
  return nullptr;
}

void _FileWrapper::MemDestruct(void *block, void *wrapper) {
  NotAvailable("_nox::_FileWrapper::MemDestruct");
}

}  // namespace _nox

namespace _nox {

FileWrapper::FileWrapper(int unused, FileAccess *access, unsigned long flags) : _FileWrapper(unused, access, flags) {
  NotAvailable("_nox::FileWrapper::FileWrapper");
}

FileWrapper::FileWrapper(const FileWrapper &other) : _FileWrapper(other) {
  NotAvailable("_nox::FileWrapper::FileWrapper");
}

FileWrapper &FileWrapper::operator=(const FileWrapper &other) {
  NotAvailable("_nox::FileWrapper::operator=");
  return *this;
}

FileWrapper::~FileWrapper() {
  NotAvailable("_nox::FileWrapper::~FileWrapper");
}

int FileWrapper::Getc(unsigned long flags) {
  NotAvailable("_nox::FileWrapper::Getc");
  return -1;
}

int FileWrapper::Getc() {
  NotAvailable("_nox::FileWrapper::Getc");
  return -1;
}

int FileWrapper::Ungetc(int character) {
  NotAvailable("_nox::FileWrapper::Ungetc");
  return -1;
}

char *FileWrapper::Gets(char *buffer, int size) {
  NotAvailable("_nox::FileWrapper::Gets");
  return nullptr;
}

int FileWrapper::VFscanf(const char *format, va_list args) {
  NotAvailable("_nox::FileWrapper::VFscanf");
  return -1;
}

int FileWrapper::Seek(int64_t offset, int whence, unsigned long flags) {
  NotAvailable("_nox::FileWrapper::Seek");
  return -1;
}

int FileWrapper::IsEOF(unsigned long flags) {
  NotAvailable("_nox::FileWrapper::IsEOF");
  return -1;
}

}  // namespace _nox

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

nox_FileSysHook::~nox_FileSysHook() {
  NotAvailable("nox_FileSysHook::~nox_FileSysHook");
}

void nox_FileSysHook::Reserved6() {
  NotAvailable("nox_FileSysHook::Reserved6");
}

nox_FileSysHook::nox_FileSysHook() {
  NotAvailable("nox_FileSysHook::nox_FileSysHook");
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

