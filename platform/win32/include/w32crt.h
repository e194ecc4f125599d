// The C run time's Windows-only calls that the system's code makes, beside the standard C
// library of this platform.
//
// Conversions are those of this platform's C library (printf and scanf as glibc reads them,
// "l" being 64-bit), so that the compiler's format checks at the callers hold; what follows
// the Windows run time is the part the callers rely on: the case-folding comparisons and the
// bounded forms' results.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

#include "w32types.h"

// What the comparisons answer for a null text (with errno EINVAL).
#define _NLSCMPERROR 0x7FFFFFFF

W32_BEGIN_DECLS

// Compare the texts as if both were in lower case, ASCII letters only: negative, 0 or positive.
int _stricmp(const char* a, const char* b);
// The same over at most count characters.
int _strnicmp(const char* a, const char* b, size_t count);

// sscanf over at most length characters of input (a terminator before that ends the input too).
int _snscanf(const char* input, size_t length, const char* format, ...) __attribute__((format(scanf, 3, 4)));

// Formats at most count characters into buffer: the number of characters written, terminated
// when there was room for the terminator; when the text is exactly count characters long it is
// written unterminated and count is returned; when it is longer, its first count characters are
// written unterminated and the result is -1 (as it is for a format that cannot be printed). A
// null buffer with count 0 measures: the text's length.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

W32_END_DECLS

/* ---- Time and the small-block heap (support library) ---------------------------------------- */

// The time now as seconds since 1970 (32-bit) with its milliseconds; time zone minutes west of
// UTC and whether daylight saving time is in force.
struct __timeb32 {
  int32_t time;
  uint16_t millitm;
  int16_t timezone;
  int16_t dstflag;
};
typedef int32_t __time32_t;

W32_BEGIN_DECLS
void _ftime32(struct __timeb32* timeptr);
__time32_t _time32(__time32_t* destTime);
// Local time of *sourceTime into *destination: 0, or EINVAL for a null argument or a time that
// cannot be converted (the result is then all -1).
int _localtime32_s(struct tm* destination, const __time32_t* sourceTime);
// This platform's C library has no small-block heap: its threshold is 0, and setting it succeeds
// (non-zero) only for 0.
int _set_sbh_threshold(size_t threshold);
size_t _get_sbh_threshold(void);
// The C library's strftime with the Windows run time's "%#c": the long date and time in fixed
// English, "Tuesday, March 14, 1995, 12:41:29" (no leading zero on the day). Every other
// conversion is the C library's own. Callers silence -Wformat, which knows only the C library's.
size_t strftime(char* s, size_t max, const char* format, const struct tm* tm);
W32_END_DECLS

/* ---- Starting programs ------------------------------------------------------------------------ */
#include <cstdint>

// Modes of the _spawn calls; only _P_DETACH is offered.
#define _P_DETACH 4

W32_BEGIN_DECLS
// Starts the program cmdname with the arguments arg0, ... (the list ends with a null pointer),
// joined with spaces into its command line as CreateProcessW takes it, so quoted arguments
// reach it unquoted. _P_DETACH: the program runs on by itself and is reaped by this process's
// run time, never left a zombie: 0 once it started, -1 (errno set) when it could not start.
intptr_t _wspawnl(int mode, const WCHAR* cmdname, const WCHAR* arg0, ...);
W32_END_DECLS

/* ---- Descriptors, status and paths (C run time over Linux calls) ---------------------------- */
// Descriptors are this platform's own: what _open gives is a Linux descriptor, usable with the
// calls below, with _fdopen and with the platform's own calls. Paths are narrow texts in the
// thread's ANSI code page and take '\' or '/' as separators. Text mode is binary mode: no line
// end is translated. A file whose owner-write bit is clear is read-only, and these calls refuse
// to write, truncate, delete or replace it with errno EACCES even for root (a descriptor open
// for writing may still write: a file created read-only is written through its creation's
// descriptor, as on Windows). Failures set errno, as the Windows run time does.
#include <cstdio>
#include <sys/stat.h>

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
// Access hints (_O_RANDOM, _O_SEQUENTIAL) are passed on to the kernel's read-ahead.
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

// Permission of a file that _open creates: _S_IWRITE absent makes it read-only.
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

// Share flags of _fsopen. Sharing is not enforced between descriptors; the flag is checked.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

typedef int64_t __time64_t;
typedef int errno_t;

// A time of a status record. The C library of this platform names the members st_atime,
// st_mtime and st_ctime as macros for st_atim.tv_sec (and so on); the records below keep the
// Windows layout (a 32-bit time each) under those same spellings, so that code written for
// either reads them as s.st_mtime.
struct _w32_time32 {
  __time32_t tv_sec;
};

// Status of a file in the Windows run time's layout. st_ino is the low 16 bits of the inode,
// st_nlink the link count (at most 32767), st_mode the type and permission bits (the type bits
// are those of _S_IFMT; _S_IWRITE clear is read-only).
struct _stat32 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int32_t st_size;
  struct _w32_time32 st_atim;
  struct _w32_time32 st_mtim;
  struct _w32_time32 st_ctim;
};
// The same with a 64-bit size.
struct _stat32i64 {
  uint32_t st_dev;
  uint16_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint32_t st_rdev;
  int64_t st_size;
  struct _w32_time32 st_atim;
  struct _w32_time32 st_mtim;
  struct _w32_time32 st_ctim;
};
static_assert(sizeof(struct _stat32) == 36, "_stat32 layout");
static_assert(sizeof(struct _stat32i64) == 48, "_stat32i64 layout");

struct __utimbuf64 {
  __time64_t actime;
  __time64_t modtime;
};

W32_BEGIN_DECLS
// Opens path with the _O_ flags (pmode, with _O_CREAT: _S_IREAD and _S_IWRITE): the
// descriptor, or -1. Opening an existing read-only file for writing, or truncating it: EACCES;
// a folder: EACCES; _O_TRUNC with _O_RDONLY: EINVAL. Without _O_NOINHERIT the descriptor is
// inherited by programs this process starts.
int _open(const char* path, int oflag, ...);
int _close(int fd);
// The bytes read (0 at the end), or -1.
int _read(int fd, void* buffer, unsigned int count);
// The bytes written, or -1 (ENOSPC when nothing more fits).
int _write(int fd, const void* buffer, unsigned int count);
// The new position, or -1.
int64_t _lseeki64(int fd, int64_t offset, int origin);
int64_t _telli64(int fd);
// Changes the size of the file open for writing (zeros when it grows): 0, or -1 (EACCES for a
// descriptor not open for writing, EINVAL for a negative size).
int _chsize(int fd, LONG size);
// The same for any 64-bit size: 0, or the errno value (which errno holds too).
errno_t _chsize_s(int fd, int64_t size);
// Writes what the file holds to the disk: 0, or -1.
int _commit(int fd);
// Non-zero for a terminal.
int _isatty(int fd);
// The stream over the descriptor; mode as fopen's, 't' taken as binary.
FILE* _fdopen(int fd, const char* mode);
int64_t _filelengthi64(int fd);
// Opens a stream by path (fopen's modes, 't' taken as binary; writing or appending to an
// existing read-only file: EACCES); shflag is one of the _SH_ flags (else EINVAL).
FILE* _fsopen(const char* path, const char* mode, int shflag);

// Status by path (symbolic links followed) or by descriptor: 0, or -1. _stat32 of a file of
// 2 GiB or more: EOVERFLOW; a time beyond the 32-bit range is clamped.
int _stat32(const char* path, struct _stat32* buffer);
int _stat32i64(const char* path, struct _stat32i64* buffer);
int _fstat32(int fd, struct _stat32* buffer);
// Sets the access and modification times (now, for a null record): 0, or -1 (EACCES for a
// read-only file).
int _utime64(const char* path, struct __utimbuf64* times);
// Mode 0: exists; 2: writable (the owner-write bit, for root too); 4: readable; 6: both. 0 or -1
// (ENOENT, EACCES; EINVAL for another mode).
int _access(const char* path, int mode);
// 0, or -1 (EEXIST, ENOENT; _rmdir: ENOTEMPTY, EACCES for a read-only folder).
int _mkdir(const char* path);
int _rmdir(const char* path);
// The absolute form of path: '/' separators, "." and ".." resolved by name, relative to the
// current folder; the path need not exist. Into absPath of maxLength bytes, or a malloc'ed
// block when absPath is null. NULL when it does not fit (ERANGE).
char* _fullpath(char* absPath, const char* path, size_t maxLength);
// The current folder into buffer of maxLength bytes, or a malloc'ed block of at least
// maxLength bytes when buffer is null. NULL when it does not fit (ERANGE).
char* _getcwd(char* buffer, int maxLength);
// The location of __argv: the program's arguments as the kernel holds them
// (/proc/self/cmdline), in the ANSI code page, ended by a null pointer.
char*** __p___argv(void);
W32_END_DECLS
#define __argv (*__p___argv())

/* ---- Operating-system handles of descriptors ------------------------------------------------ */
W32_BEGIN_DECLS
// The file handle that stands for the descriptor (ReadFile, SetFilePointer, TransmitFile act on
// the descriptor itself and move its position); _close ends both, so the handle is not closed
// with CloseHandle. -1 (INVALID_HANDLE_VALUE) with errno EBADF for a descriptor that is not open.
intptr_t _get_osfhandle(int fd);
W32_END_DECLS
