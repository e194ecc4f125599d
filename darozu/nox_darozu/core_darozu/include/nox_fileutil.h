// File utilities: the fast file reader (overlapped unbuffered reads of large files), dynamic
// libraries, one typed registry read, and plain path and file functions in which both '/' and
// '\' separate components.
#pragma once

#include <stdint.h>

#include "nox_export.h"
#include "nox_varuved.h"

// The system handles, as the Windows headers of the substitute declare them.
struct HINSTANCE__;
struct HKEY__;

typedef struct nox_FastFileReader_s nox_FastFileReader_t;
typedef struct nox_FastFileStream_s nox_FastFileStream_t;

// A byte range of the file (NULL: the whole file) and whether to byte-swap its 32-bit words.
typedef struct nox_FastFileStreamSpec_t {
  uint32_t startLow;
  uint32_t startHigh;
  uint32_t lengthLow;
  uint32_t lengthHigh;
  uint32_t flip;
} nox_FastFileStreamSpec_t;

// Reader flags: progress marks every 512 << e bytes (e 1..7; 0 none), and the open mode.
#define NOX_FASTFILE_PROGRESS(e) ((uint32_t)(e) & 7u)
#define NOX_FASTFILE_NO_BUFFERING 0x08u
#define NOX_FASTFILE_OVERLAPPED 0x10u

// A file handle holder: the handle and a validity word (0 when valid).
typedef struct nox_FileStm_t {
  void *handle;
  uintptr_t validity;
} nox_FileStm_t;

#define NOX_RENAME_EXISTS 1
#define NOX_RENAME_SHARING 2
// The mode answered for a file that cannot be examined.
#define NOX_FILE_MODE_NONE 0x80000000u

#ifdef __cplusplus
static_assert(sizeof(nox_FastFileStreamSpec_t) == 20, "nox_FastFileStreamSpec_t");
static_assert(sizeof(nox_FileStm_t) == 2 * sizeof(void *), "nox_FileStm_t: two words, pointer-sized");
#endif

NOX_BEGIN_DECLS

// The fast file reader.
NOX_API nox_FastFileReader_t *nox_FastFileReaderCreate(const char *path, uint32_t flags);
NOX_API void nox_FastFileReaderDestroy(nox_FastFileReader_t *reader);
NOX_API void nox_FastFileReaderCancel(nox_FastFileReader_t *reader);
NOX_API uint64_t nox_FastFileReaderGetFileSize(nox_FastFileReader_t *reader);
NOX_API nox_FastFileStream_t *nox_FastFileReaderAddStream(nox_FastFileReader_t *reader,
                                                          const nox_FastFileStreamSpec_t *desc);
NOX_API int nox_FastFileReaderCloseStream(nox_FastFileStream_t *stream);
NOX_API nox_FastFileStream_t *nox_FastFileReaderCreateWithStream(const char *path, uint32_t flags,
                                                                 const nox_FastFileStreamSpec_t *desc);
NOX_API int nox_FastFileReaderDestroyWithStream(nox_FastFileStream_t *stream);
NOX_API nox_FastFileReader_t *nox_FastFileReaderFromStream(nox_FastFileStream_t *stream);
NOX_API const void *nox_FastFileReadStream(nox_FastFileStream_t *stream, const void *previous, uint32_t *count);
NOX_API int nox_FastFileReadBuffer(nox_FastFileStream_t *stream, void *destination, uint32_t count);
NOX_API int64_t nox_FastFileSeek(nox_FastFileStream_t *stream, int whence, int64_t offset);
NOX_API uint64_t nox_FastFileStreamProgress(nox_FastFileStream_t *stream);

NOX_API nox_FileStm_t *nox_FileStmAlloc(void *handle);
NOX_API void *nox_FileStmFree(nox_FileStm_t *stm);
NOX_API void *nox_FileStmSetHandle(nox_FileStm_t *stm, void *handle);
NOX_API void *nox_FileStmGetHandle(nox_FileStm_t *stm);
NOX_API int nox_FileStmIsValid(const nox_FileStm_t *stm);

// For tests: the procedure through which the reader issues its reads, with ReadFile's arguments
// and result (NULL: ReadFile itself). Returns the one it replaces.
struct _OVERLAPPED;
typedef int (*_nox_FastFileReadProc_t)(void *file, void *buffer, uint32_t count, uint32_t *done,
                                       struct _OVERLAPPED *overlapped);
NOX_API _nox_FastFileReadProc_t _nox_FastFileSetReadProc(_nox_FastFileReadProc_t proc);

// Dynamic libraries and the registry.
NOX_API struct HINSTANCE__ *nox_LibraryLoad(const char *path);
NOX_API int nox_LibraryLoadList(const char *const *paths, int count, struct HINSTANCE__ **handles, uint32_t flags);
NOX_API int nox_LibraryUnloadList(struct HINSTANCE__ **handles, int count);
NOX_API void *nox_LookupProcInLibrary(struct HINSTANCE__ *library, const char *name);
NOX_API int32_t _nox_RegRead1(struct HKEY__ *key, const char *valueName, uint32_t type, void *data, uint32_t bufferSize,
                              uint32_t *size);

// Paths and files.
NOX_API int _nox_PathSegs(const char *path, const char *segments[4]);
NOX_API const char *nox_BasenameEx(const char *path, const char *defaultText, int levelsUp);
NOX_API int nox_IsNonRelPath(const char *path, int strict);
NOX_API char *nox_GetCurrentDirectory(char *buffer, uint32_t *size);
NOX_API uint32_t nox_GetFileModeByPath(const char *path);
NOX_API uint32_t nox_GetFileModeByHandle(int fd);
NOX_API int64_t nox_GetFileSizeByPath(const char *path);
NOX_API int64_t nox_GetFileSizeByHandle(int fd);
NOX_API int nox_rename_ex(const char *existingName, const char *newName, uint32_t flags);
NOX_API int nox_IsCntrl(int character);

NOX_END_DECLS
