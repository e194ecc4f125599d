// Compatibility interfaces over the file layer: the older file functions kept for clients built
// against them, and a table of small integer file descriptors over file objects for code written
// against a C run-time descriptor table.
#pragma once

#include <stdint.h>

#include "nox_export.h"
#include "nox_file.h"
#include "nox_report.h"
#include "nox_sem.h"

NOX_BEGIN_DECLS

NOX_API nox_File_t *_oldS_FileOpen_CAN_VID(const char *path, uint32_t flags);
NOX_API int _oldS_FileClose_CAN_VID(nox_File_t *file);
NOX_API unsigned _oldS_FileRead_CAN_VID(nox_File_t *file, void *buffer, int size);
NOX_API unsigned _oldS_FileWrite_CAN_VID(nox_File_t *file, const void *data, int size);
NOX_API char *_oldS_FileGets_CAN_VID(nox_File_t *file, char *buffer, int size);
NOX_API int _oldS_FileScanf_CAN_VID(nox_File_t *file, const char *format, ...);
NOX_API int _oldS_FilePrintf_CAN_VID(nox_File_t *file, const char *format, ...);
NOX_API int _oldS_FileFlush_CAN_VID(nox_File_t *file);
NOX_API int _oldS_FileDelete_CAN_VID(const char *path);
NOX_API int _oldS_FileExists_CAN_VID(const char *path);
// Not implemented: they report it and answer their failure.
NOX_API int _oldS_FileGetc_CAN_VID(nox_File_t *file);
NOX_API int _oldS_Ungetc_CAN_VID(int character, nox_File_t *file);
NOX_API int _oldS_FilePutc_CAN_VID(int character, nox_File_t *file);
NOX_API int _oldS_FilePuts_CAN_VID(const char *text, nox_File_t *file);
NOX_API int _oldS_FileIdentify_CAN_VID(const char *path);
NOX_API const char *_oldS_SystemRoot_CAN_VID(void);
NOX_API char *_oldSI_TranslateRoot_CAN_VID(char *buffer, const char *path);
NOX_API const char *_oldS_TmpDir_CAN_VID(void);
NOX_API int _oldS_FileIsRdOnly_CAN_VID(const char *path);

NOX_END_DECLS

#ifdef __cplusplus
namespace nox {

// How a descriptor table is guarded: 0 not at all; 1 table operations serialised; 2 (default)
// also every descriptor operation, one at a time per pool.
enum FileDescProtectMode { kFileDescNoLock = 0, kFileDescLockTable = 1, kFileDescLockAll = 2 };

}  // namespace nox

namespace nox {
class FileDescPool;
}

namespace _nox {

// The lock of a descriptor table: a recursive mutex (not in mode 0) and the one locked range.
class NOX_API FileDescLock {
 public:
  explicit FileDescLock(nox::FileDescProtectMode mode = nox::kFileDescLockAll);
  ~FileDescLock();
  FileDescLock &operator=(const FileDescLock &other);

  int Lock(int first, int last);
  int Lock(int d);
  int Unlock(int first, int last);
  int Unlock(int d);
  int Unlock();

 protected:
  int FreezeAll();
  int UnfreezeAll();

 private:
  friend class nox::FileDescPool;

  nox_Sem_t sem;
  int32_t lockedFirst;
  int32_t lockedLast;
  nox::FileDescProtectMode mode;
};

}  // namespace _nox

namespace nox {

// A table of small integer descriptors over file objects, lowest free first; dup'ed descriptors
// share one file object, which is closed with the last of them. Descriptors 0, 1 and 2 start as
// the standard streams.
class NOX_API FileDescPool {
 public:
  static const unsigned _MinDescs;

  FileDescPool(FileDescProtectMode mode = kFileDescLockAll, int size = 256);
  ~FileDescPool();
  FileDescPool &operator=(const FileDescPool &other);

  bool LegalDesc(int d) const;
  int Size() const;
  int Open(const char *path, uint32_t flags);
  int MakeDesc(nox_File_t *file, int d);
  int Dup(int d, int target);
  int Close(int d);
  unsigned Read(int d, void *buffer, int size, uint32_t extra);
  unsigned Write(int d, const void *buffer, int size, uint32_t extra);
  int IsError(int d);
  int IsEOF(int d, uint32_t extra);
  int SeekPos(int d, int64_t offset, int whence, uint32_t extra);
  int64_t TellPos(int d, uint32_t extra);
  int Isatty(int d);
  int Stat(int d, nox_Stat_t *stat, uint32_t extra);
  bool Validate(nox_LvlLog_t level, bool checkStandardHandles);

 private:
  struct Entry {
    int32_t nextDesc;
    nox_File_t *file;
  };

  bool _ValidDesc(int d) const;
  nox_File_t *_LockFile(int d);
  void _UnlockFile(int d, nox_File_t *file);
  int _Alloc(bool *locked);
  void _IntFree(int d);
  void _Free(int d);
  int _Realloc(int d, bool *locked);
  int _Close(int d);
  int _Delist(int d);
  int _Obtain(int target, bool *locked);
  void _Freeze();
  void _Unfreeze();

  _nox::FileDescLock lock;
  Entry *_pool;
  int32_t _dTblSz;
  int32_t _freeListRoot;
};

}  // namespace nox
#endif
