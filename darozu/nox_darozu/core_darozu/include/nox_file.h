// The file layer: virtual path roots ("/JS_Root/" and "/scsi0/" stand for the system root), file
// objects behind a C interface, directories, and the hooks through which a file-system extension
// takes part of the work. Results are 0 for success and negative (as a rule -1) for failure;
// sizes and offsets of files are signed 64-bit; flags are unsigned 32-bit.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "nox_export.h"

// Path buffers hold 260 characters including the NUL.
#define NOX_PATH_SIZE 260

// Flags of the path translation.
#define NOX_PATH_COPY 0x1u
#define NOX_PATH_MAY_NOT_EXIST 0x2000u

// Flags of opening, closing, removing, moving, copying and the directory functions.
#define NOX_FILE_OVERWRITE 0x1u
#define NOX_FILE_READ 0x2u
#define NOX_FILE_WRITE 0x4u
#define NOX_FILE_APPEND 0x8u
#define NOX_FILE_CREATE 0x10u
#define NOX_FILE_TEXT 0x20u
#define NOX_FILE_UNBUFFERED 0x40u
#define NOX_FILE_ASYNC 0x80u
#define NOX_FILE_KEEP_TOP 0x100u
#define NOX_FILE_RECURSIVE 0x200u
#define NOX_FILE_FORCE_REMOVE 0x400u
#define NOX_FILE_SECURE 0x800u
#define NOX_FILE_HOOKED 0x1000u
#define NOX_FILE_TRUNCATE 0x2000u
#define NOX_FILE_NO_LINK_COUNT 0x4000u
#define NOX_FILE_LOCK_BITS 0x3FF0000u
#define NOX_FILE_NO_HOOK_OBJECT 0x4000000u
#define NOX_FILE_NO_HOOK_RECORD 0x8000000u
// The bits a removal honours, and those of the removals a move makes.
#define NOX_FILE_REMOVE_BITS 0xC001C00u
#define NOX_FILE_MOVE_REMOVE_BITS 0xC001800u

// Requests of nox_FileLockChange (0 unlocks).
#define NOX_FILE_LOCK_EX 0x4u
#define NOX_FILE_LOCK_WAIT 0x1000000u

// Whence of nox_FileSeekEx.
#define NOX_SEEK_SET 0
#define NOX_SEEK_CUR 1
#define NOX_SEEK_END 2

// Skip types of the directory iteration.
#define NOX_DIR_ALL 0u
#define NOX_DIR_SKIP_FILES 1u
#define NOX_DIR_SKIP_DIRS 2u

typedef enum nox_FileClassify_t {
  NOX_FILE_CLASS_NONE = -1,
  NOX_FILE_CLASS_DIR = 0,
  NOX_FILE_CLASS_REGULAR = 1,
  NOX_FILE_CLASS_SPECIAL = 2,
  NOX_FILE_CLASS_UNKNOWN = 3
} nox_FileClassify_t;

// A file's status; mode holds the C run time's type and permission bits (directory 0x4000,
// regular 0x8000, owner read 0x100, owner write 0x80); times in seconds since 1970.
typedef struct nox_Stat_t {
  uint32_t dev;
  uint16_t ino;
  uint16_t mode;
  int16_t nlink;
  int16_t uid;
  int16_t gid;
  uint32_t rdev;
  int64_t size;
  int32_t atime;
  int32_t mtime;
  int32_t ctime;
  int64_t blksize;
  int64_t blocks;
} nox_Stat_t;

#ifdef __cplusplus
class nox_File_t;
class nox_Dir_s;
class nox_FileSysHook;
#else
typedef struct nox_File_t nox_File_t;
typedef struct nox_Dir_s nox_Dir_s;
typedef struct nox_FileSysHook nox_FileSysHook;
#endif

// The standard streams: stdio objects and descriptor objects.
#define NOX_STDIN ((nox_File_t *)(intptr_t)-4)
#define NOX_STDOUT ((nox_File_t *)(intptr_t)-3)
#define NOX_STDERR ((nox_File_t *)(intptr_t)-2)
#define NOX_STDIN_FD ((nox_File_t *)(intptr_t)-8)
#define NOX_STDOUT_FD ((nox_File_t *)(intptr_t)-7)
#define NOX_STDERR_FD ((nox_File_t *)(intptr_t)-6)

// The hook record of a file-system extension: each entry NULL or the extension's procedure;
// version must be NOX_DAROZU_INTERFACE_VERSION (0x21002).
typedef struct nox_FileIOHooks_t {
  int (*isHooked)(const char *path);
  nox_File_t *(*openHook)(const char *path, uint32_t flags);
  int (*writeHook)(nox_File_t *file, const void *data, unsigned size);
  int (*putcHook)(nox_File_t *file, int character);
  int (*putsHook)(nox_File_t *file, const char *text);
  int (*vfprintfHook)(nox_File_t *file, const char *format, va_list args);
  int (*moveHook)(const char *destination, const char *source);
  int (*removeHook)(const char *path, uint32_t flags);
  int (*resizeHook)(nox_File_t *file, int64_t size);
  uint32_t version;
} nox_FileIOHooks_t;

#ifdef __cplusplus
static_assert(offsetof(nox_Stat_t, size) == 24 && offsetof(nox_Stat_t, blksize) == 48 && sizeof(nox_Stat_t) == 64,
              "nox_Stat_t");
static_assert(offsetof(nox_FileIOHooks_t, version) == 9 * sizeof(void *), "nox_FileIOHooks_t: ten words");
#endif

NOX_BEGIN_DECLS

// Paths.
NOX_API char *nox_FileTranslatePathEx(char *buffer, int size, const char *path, uint32_t flags);
NOX_API char *nox_FileTranslatePath(char *buffer, const char *path);
NOX_API int nox_FileSetSystemRoot(const char *path);
NOX_API const char *nox_FileSystemRoot(void);
NOX_API const char *nox_FileSystemTmp(void);
NOX_API char *nox_FileRealPathEx(char *buffer, int size, const char *path, uint32_t flags);
NOX_API char *nox_FilePathConstructEx(char *buffer, int size, const char *const *parts, int count, int reserved);
NOX_API int nox_FilePathsCompare(const char *path1, const char *path2);
NOX_API int nox_FileNamesCompare(const char *name1, const char *name2);
NOX_API char *nox_FileCreateUniqueEx(char *buffer, uint32_t flags);

// Open files.
NOX_API nox_File_t *nox_FileOpen(const char *path, uint32_t flags);
NOX_API nox_File_t *_nox_FileOpenAt(const char *path, const char *sourceFile, int line, uint32_t flags);
NOX_API unsigned nox_FileReadEx(nox_File_t *file, void *buffer, int size, uint32_t flags);
NOX_API unsigned nox_FileWriteEx(nox_File_t *file, const void *data, int size, uint32_t flags);
NOX_API int nox_FileCloseEx(nox_File_t *file, uint32_t flags);
NOX_API int nox_FileLockChange(nox_File_t *file, uint32_t request);
NOX_API int nox_FileGetcEx(nox_File_t *file, uint32_t flags);
NOX_API int nox_FileUngetcEx(nox_File_t *file, int character);
NOX_API int nox_FilePutcEx(nox_File_t *file, int character, uint32_t flags);
NOX_API int nox_FilePutsEx(nox_File_t *file, const char *text, uint32_t flags);
NOX_API char *nox_FileGetsEx(nox_File_t *file, char *buffer, int size, uint32_t flags);
NOX_API int nox_FileFscanf(nox_File_t *file, const char *format, ...);
NOX_API int nox_FileVfscanf(nox_File_t *file, const char *format, va_list args);
NOX_API int nox_FileFprintf(nox_File_t *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
NOX_API int nox_FileVfprintf(nox_File_t *file, const char *format, va_list args);
NOX_API int nox_FileResizeEx(nox_File_t *file, int64_t size, uint32_t flags);
NOX_API int nox_FileIsatty(nox_File_t *file);
NOX_API int nox_FileFlush(nox_File_t *file);
NOX_API int nox_FileBufSizeSet(nox_File_t *file, unsigned size);
NOX_API int nox_FileSeekEx(nox_File_t *file, int64_t offset, int whence, uint32_t flags);
NOX_API int64_t nox_FileTellEx(nox_File_t *file, uint32_t flags);
NOX_API int64_t nox_FileSizeEx(nox_File_t *file, uint32_t flags);
NOX_API int nox_FileEOFEx(nox_File_t *file, uint32_t flags);
NOX_API int nox_FileError(nox_File_t *file);
NOX_API void nox_FileErrorClear(nox_File_t *file);
NOX_API int nox_FileGetClassification(nox_File_t *file);
NOX_API int nox_FileStatEx(nox_File_t *file, nox_Stat_t *stat, uint32_t flags);
NOX_API int nox_FileCheckHandle(nox_File_t *file);

// Files by name; two paths: the destination first.
NOX_API int nox_FileRemove(const char *path, uint32_t flags);
NOX_API int nox_FileMove(const char *destination, const char *source, uint32_t flags);
NOX_API int nox_FileCopy(const char *destination, const char *source, uint32_t flags);
NOX_API int nox_FileHardLink(const char *existingPath, const char *newPath);
NOX_API int nox_FileLinkCount(const char *path, uint32_t flags);
NOX_API int nox_FileClassifyEx(const char *path, uint32_t flags);
NOX_API int nox_FileClassify(const char *path);
NOX_API int nox_FileStatByNameEx(const char *path, nox_Stat_t *stat, uint32_t flags);
NOX_API int nox_FileModTimeEx(const char *path, int32_t *time, uint32_t flags);
NOX_API int nox_FileSetModTimeEx(const char *path, int32_t time, uint32_t flags);
NOX_API int64_t nox_FileSizeByNameEx(const char *path, uint32_t flags);
NOX_API int nox_FileIsReadOnlyEx(const char *path, uint32_t flags);
NOX_API int nox_FileSetReadOnly(const char *path, int readOnly, uint32_t flags);
NOX_API int _nox_OSFileExcl(const char *unused, uint32_t flags);

// Directories.
NOX_API nox_Dir_s *nox_DirOpenEx(const char *path, const char *pattern, uint32_t flags);
NOX_API void nox_DirClose(nox_Dir_s *dir);
NOX_API const char *nox_DirNextEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags);
NOX_API const char *nox_DirNextFullPathEx(nox_Dir_s *dir, unsigned skipType, nox_Stat_t *stat, uint32_t flags);
NOX_API const char *nox_DirFullPath(nox_Dir_s *dir);
NOX_API int nox_DirClassify(nox_Dir_s *dir);
NOX_API int nox_FileNameWildcardMatch(const char *name, const char *pattern);
NOX_API int nox_DirCreateEx(const char *path, uint32_t flags);
NOX_API int nox_DirRemove(const char *path, uint32_t flags);
NOX_API int nox_DirMove(const char *destination, const char *source, uint32_t flags);
NOX_API int nox_DirCopy(const char *destination, const char *source, uint32_t flags);
NOX_API int nox_DirDiskSpaceGet(const char *path, uint64_t *total, uint64_t *available);

NOX_END_DECLS

#ifdef __cplusplus

typedef struct s_FileIOState_t s_FileIOState_t;
typedef struct s_DirCopy_t s_DirCopy_t;

namespace _nox {
class FileAccess;
}

// A file object: the handle of the C interface. The concrete kinds are _nox::BufferedFileAccess
// (a stdio stream over a descriptor) and _nox::UnbufferedFileAccess (a bare descriptor); an
// extension may put a wrapper of its own in front of either. Every object lives in one malloc
// block with a copy of its name; flags and check make a stale or foreign pointer recognisable.
class NOX_API nox_File_t {
 public:
  // A path buffer.
  struct TempPath_t {
    char path[NOX_PATH_SIZE];
  };
  // Frees an object's block: (block, object).
  typedef void (*MemDestructor_t)(void *block, void *object);

  virtual ~nox_File_t();
  virtual _nox::FileAccess *_Access() = 0;
  virtual int Close(unsigned long flags) = 0;
  virtual int Flush(unsigned long flags) = 0;
  virtual unsigned Read(void *buffer, unsigned size, unsigned long flags) = 0;
  virtual int Getc(unsigned long flags);
  virtual int Getc();
  virtual int Ungetc(int character);
  virtual char *Gets(char *buffer, int size);
  virtual int VFscanf(const char *format, va_list args);
  virtual unsigned Write(const void *data, unsigned size, unsigned long flags) = 0;
  virtual int Putc(int character);
  virtual int Puts(const char *text);
  virtual int VFprintf(const char *format, va_list args);
  virtual int Isatty() = 0;
  virtual int SetBufSize(unsigned size);
  virtual int LockChange(unsigned long request) = 0;
  virtual int Seek(int64_t offset, int whence, unsigned long flags) = 0;
  virtual int64_t Tell(unsigned long flags) = 0;
  virtual int64_t Size(unsigned long flags) = 0;
  virtual int Resize(int64_t size) = 0;
  virtual int IsEOF(unsigned long flags) = 0;
  virtual int IsError() = 0;
  virtual void ClearError() = 0;
  virtual MemDestructor_t MemDestructor() = 0;

  static char *TranslatePathEx(char *buffer, unsigned size, const char *path, uint32_t flags);
  static char *TranslatePath(TempPath_t *buffer, const char *path);
  static char *TranslatePathAlways(TempPath_t *buffer, const char *path);
  static char *MemConstruct(void *&block, unsigned offset, const char *name, int fd, unsigned long flags);
  static void MemDestruct(void *block, const char *name);
  static nox_File_t *StdMagicFile(nox_File_t *magic);
  static bool _OpenFlagsOK(uint32_t flags);
  static int Classify(const char *path, uint32_t flags);
  static int IsReadOnly(const char *path, uint32_t flags);
  static int SetReadOnly(const char *path, int readOnly, uint32_t flags);
  static int OverwriteDest(int classification, const char *path, uint32_t flags);
  static int OverwriteDest(const char *path, uint32_t flags);
  static int Duplicate(const char *destination, const char *source);
  static int _Move(const char *destination, const char *source, uint32_t flags);
  static int SoftCopy(const char *destination, const char *source, void *buffer, unsigned bufferSize,
                      uint32_t flags);
  static int DirRemove(const char *path, uint32_t flags);
  static int DirCopy(s_DirCopy_t *copy);

  uint8_t _CalcValidity() const;
  bool _ValidityOK() const;
  const char *_Filename() const;

 protected:
  nox_File_t();
  nox_File_t(const nox_File_t &other);
  nox_File_t &operator=(const nox_File_t &other);
  void _Construct(uint8_t flags, const char *name);
  void _Construct(FILE *stream, uint8_t flags, const char *name);

  // The access objects validate any file object, the wrappers' included.
  friend class _nox::FileAccess;

  FILE *stream;
  const char *name;
  uint8_t flags;
  int8_t lockState;
  uint8_t check;

 public:
  uint8_t hooked;  // the extension owns this file
};

namespace _nox {

// The base of the two access kinds: a C run-time descriptor (-1 when none).
class NOX_API FileAccess : public nox_File_t {
 public:
  _nox::FileAccess *_Access() override;
  int Isatty() override;
  int LockChange(unsigned long request) override;
  int64_t Size(unsigned long flags) override;
  int Resize(int64_t size) override;
  MemDestructor_t MemDestructor() override;

  // Builds one block: a prefix of prefixSize (rounded up to 4) for an extension's wrapper, the
  // access object, the name.
  static FileAccess *MemConstruct(void *&block, unsigned prefixSize, const char *name, int fd, unsigned long flags);
  static void MemDestruct(void *block, void *object);
  // The live object a handle stands for (a magic handle's standard object), or NULL.
  static nox_File_t *Validate(nox_File_t *handle, const char *operation);
  static void _ReportBadHandle(nox_File_t *handle, nox_File_t *resolved, const char *operation);
  static int SetupStdInOutErr(s_FileIOState_t *state, nox_File_t::TempPath_t &scratch);
  static int HandleInit(void *slot, unsigned slotSize, uint8_t flags, void *streamOrFd, const char *name,
                        unsigned longestName);
  static int OpenDesc(const char *path, unsigned long &flags);

  int _FileNo() const;
  void _FileNo(int fd);
  int _DoOpenLock(unsigned long flags);
  int _ChangeSize(int64_t size);

 protected:
  FileAccess();
  FileAccess(const FileAccess &other);
  FileAccess &operator=(const FileAccess &other);

  int32_t fd;
};

class NOX_API BufferedFileAccess : public FileAccess {
 public:
  BufferedFileAccess(int fd, const char *name, unsigned long flags);
  BufferedFileAccess(uint8_t flags, FILE *stream, const char *name);
  BufferedFileAccess(const BufferedFileAccess &other);
  BufferedFileAccess &operator=(const BufferedFileAccess &other);
  ~BufferedFileAccess() override;

  int Close(unsigned long flags) override;
  int Flush(unsigned long flags) override;
  unsigned Read(void *buffer, unsigned size, unsigned long flags) override;
  int Getc() override;
  int Ungetc(int character) override;
  char *Gets(char *buffer, int size) override;
  int VFscanf(const char *format, va_list args) override;
  unsigned Write(const void *data, unsigned size, unsigned long flags) override;
  int Putc(int character) override;
  int Puts(const char *text) override;
  int VFprintf(const char *format, va_list args) override;
  int SetBufSize(unsigned size) override;
  int Seek(int64_t offset, int whence, unsigned long flags) override;
  int64_t Tell(unsigned long flags) override;
  int IsEOF(unsigned long flags) override;
  int IsError() override;
  void ClearError() override;
};

class NOX_API UnbufferedFileAccess : public FileAccess {
 public:
  UnbufferedFileAccess(int fd, const char *name, unsigned long flags);
  UnbufferedFileAccess(uint8_t flags, int fd, const char *name);
  UnbufferedFileAccess(const UnbufferedFileAccess &other);
  UnbufferedFileAccess &operator=(const UnbufferedFileAccess &other);
  ~UnbufferedFileAccess() override;

  int Close(unsigned long flags) override;
  int Flush(unsigned long flags) override;
  unsigned Read(void *buffer, unsigned size, unsigned long flags) override;
  unsigned Write(const void *data, unsigned size, unsigned long flags) override;
  int Seek(int64_t offset, int whence, unsigned long flags) override;
  int64_t Tell(unsigned long flags) override;
  int IsEOF(unsigned long flags) override;
  int IsError() override;
  void ClearError() override;
};

// A file object of an extension placed in front of an access object; forwards every operation.
class NOX_API _FileWrapper : public nox_File_t {
 public:
  _FileWrapper(int unused, FileAccess *access, unsigned long flags);
  _FileWrapper(const _FileWrapper &other);
  _FileWrapper &operator=(const _FileWrapper &other);
  ~_FileWrapper() override;

  FileAccess *_Access() override;
  int Close(unsigned long flags) override;
  int Flush(unsigned long flags) override;
  unsigned Read(void *buffer, unsigned size, unsigned long flags) override;
  int Getc() override;
  int Ungetc(int character) override;
  char *Gets(char *buffer, int size) override;
  int VFscanf(const char *format, va_list args) override;
  unsigned Write(const void *data, unsigned size, unsigned long flags) override;
  int Putc(int character) override;
  int Puts(const char *text) override;
  int VFprintf(const char *format, va_list args) override;
  int Isatty() override;
  int SetBufSize(unsigned size) override;
  int LockChange(unsigned long request) override;
  int Seek(int64_t offset, int whence, unsigned long flags) override;
  int64_t Tell(unsigned long flags) override;
  int64_t Size(unsigned long flags) override;
  int Resize(int64_t size) override;
  int IsEOF(unsigned long flags) override;
  int IsError() override;
  void ClearError() override;
  MemDestructor_t MemDestructor() override;

  static void MemDestruct(void *block, void *wrapper);

 protected:
  FileAccess *access;
};

// A wrapper whose reading operations ask the hook object for its overrides first.
class NOX_API FileWrapper : public _FileWrapper {
 public:
  FileWrapper(int unused, FileAccess *access, unsigned long flags);
  FileWrapper(const FileWrapper &other);
  FileWrapper &operator=(const FileWrapper &other);
  ~FileWrapper() override;

  int Getc(unsigned long flags) override;
  int Getc() override;
  int Ungetc(int character) override;
  char *Gets(char *buffer, int size) override;
  int VFscanf(const char *format, va_list args) override;
  int Seek(int64_t offset, int whence, unsigned long flags) override;
  int IsEOF(unsigned long flags) override;
};

// The mode of a path's status (taken without the link count), or -1.
NOX_API int _OSStatMode(const char *path, uint32_t flags);

}  // namespace _nox

// The entry data of a directory iteration: the current entry as the system found it.
struct nox_DirEntry_t {
  char name[NOX_PATH_SIZE];
  uint32_t attributes;
  int64_t size;
  int64_t mtime;
};

// An iterator over the entries of one directory, optionally matching a name pattern. A copy shares
// the find handle and the pattern with its source: only one of the two may be closed.
class NOX_API nox_Dir_s {
 public:
  nox_Dir_s(const char *path, const char *pattern);
  nox_Dir_s(const nox_Dir_s &other);
  nox_Dir_s &operator=(const nox_Dir_s &other);
  virtual ~nox_Dir_s();
  // The next entry's name, or NULL at the end; skipType NOX_DIR_*.
  virtual const char *Next(unsigned skipType, nox_Stat_t *stat, uint32_t flags);

  void Close();
  bool Valid() const;
  const char *FullPath() const;
  const char *Basename() const;
  const char *Wildcard() const;
  // True when the current entry is a symbolic link (walks never descend one).
  bool IsLink() const;
  int Classify(uint32_t flags);
  int _Classify(uint32_t flags);
  static uint8_t _SkipTypeFromClassify(int8_t classification);

 protected:
  char fullPath[NOX_PATH_SIZE];
  char *basename;
  char *wildcard;
  nox_DirEntry_t findData;
  void *findHandle;
  uint32_t firstError;
  uint8_t firstPending;
  uint8_t entryType;
  uint8_t classCache;
};

// The hook object of a file-system extension. Claim: 0 not the extension's path, 1 its path (the
// operation goes to the object), other values its path but the operation fails. The overrides
// serve the reading operations of files the extension owns.
class NOX_API nox_FileSysHook {
 public:
  virtual ~nox_FileSysHook();
  virtual int Claim(const char *path) = 0;
  virtual bool Open(nox_File_t **result, const char *path, uint32_t flags) = 0;
  virtual int Copy(const char *destination, const char *source, uint32_t flags) = 0;
  virtual bool Remove(int *result, const char *path, uint32_t flags) = 0;
  virtual bool Stat(int *result, const char *path, void *crtStat, uint32_t flags) = 0;
  virtual void Reserved6();
  virtual bool LinkCount(int *result, const char *path, uint32_t flags) = 0;
  virtual nox_Dir_s *DirOpen(const char *path, const char *pattern, uint32_t flags) = 0;
  virtual int Classify(const char *path, uint32_t flags) = 0;
  virtual int Move(const char *destination, const char *source, uint32_t flags) = 0;
  virtual int ModTime(const char *path, int32_t *time) = 0;
  virtual int SetModTime(const char *path, int32_t time, uint32_t flags) = 0;
  virtual int SetReadOnly(const char *path, int readOnly, uint32_t flags) = 0;
  virtual int IsReadOnly(const char *path, uint32_t flags) = 0;

  int (*getcOverride)(nox_File_t *file);
  int (*ungetcOverride)(nox_File_t *file, int character);
  char *(*getsOverride)(nox_File_t *file, char *buffer, int size);
  int (*vfscanfOverride)(nox_File_t *file, const char *format, va_list args);
  int (*seekOverride)(nox_File_t *file, int64_t offset, int whence);
  int (*isEOFOverride)(nox_File_t *file);

 protected:
  nox_FileSysHook();
};

#endif
