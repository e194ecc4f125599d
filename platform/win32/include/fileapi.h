// Files and folders. Paths take '\' or '/' as separators. Share modes are enforced
// between the handles of this process (a conflicting open, delete or move fails with
// ERROR_SHARING_VIOLATION), not across processes. FILE_ATTRIBUTE_READONLY is the
// owner-write permission bit being clear; deleting, replacing or opening for writing
// such a file is refused with ERROR_ACCESS_DENIED, also for root. File handles are
// closed with CloseHandle. WriteFile is synchronous: its OVERLAPPED argument must be null;
// reading with an OVERLAPPED record is described with the overlapped calls below.
#pragma once

#include "w32types.h"

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define MOVEFILE_REPLACE_EXISTING 0x00000001

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

W32_BEGIN_DECLS

// Creation modes CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING.
// On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS met
// an existing file, else 0. Security attributes, attributes and template are ignored.
HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
// Reading at the end of the file succeeds with 0 bytes.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);
// Without distanceHigh the distance is a signed 32-bit number and the new position must
// fit in 32 bits. On success the last error is 0.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);

BOOL WINAPI DeleteFileW(LPCWSTR fileName);
BOOL WINAPI CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
// MOVEFILE_REPLACE_EXISTING is the one flag heeded; the move stays on one file system
// (ERROR_NOT_SAME_DEVICE). Without the flag an existing target is never replaced, not even by a
// move that races with its creation (ERROR_ALREADY_EXISTS). A move onto another name of the same
// file (a hard link) removes the source's name.
BOOL WINAPI MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);

DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);
// FILE_ATTRIBUTE_READONLY is the only attribute kept; anything else clears it.
BOOL WINAPI SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);

BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName);

// The user's own temporary folder "<machine root>/users/<uid>/Temp/", whatever TMPDIR says: the
// process's user, or for a thread that acts as a user (ImpersonateLoggedOnUser) that user. Made
// owner-only when missing (0 with ERROR_ACCESS_DENIED when what is there is not the user's own,
// owner-only folder). Returns the length without the terminator, or the size needed with it when
// the buffer is too small.
DWORD WINAPI GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// Linux has no short names: the path itself, provided that it exists.
DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength);

W32_END_DECLS

/* ---- Narrow file calls -------------------------------------------------------------------- */
// Paths in the thread's ANSI code page, '\' or '/' as separators; the same rules as the wide
// calls above (read-only refusals for root too, share modes of this process's handles).

#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define ERROR_BUFFER_OVERFLOW 111L

// With no access asked, CreateFileW and CreateFileA open a folder too (OPEN_EXISTING); such a
// handle serves GetFileInformationByHandle.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

// What one open file is: its volume (the device number) and index (the inode, all 64 bits)
// tell two files apart; the link count is the number of hard links.
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// The reparse tag (dwReserved0) of a found symbolic link.
#define IO_REPARSE_TAG_SYMLINK 0xA000000Cu

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// One entry found. There are no short names: cAlternateFileName is empty.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

W32_BEGIN_DECLS

// CreateFileW with a narrow path. desiredAccess 0 opens for queries only: a read-only file,
// one this user cannot read, or (with FILE_FLAG_BACKUP_SEMANTICS) a folder.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
// The file's attributes, times, volume, size, link count and index (ctime as creation time).
BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION fileInformation);

BOOL WINAPI DeleteFileA(LPCSTR fileName);
BOOL WINAPI CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
// A new name for an existing file (not a folder): ERROR_ALREADY_EXISTS when the name is taken,
// ERROR_NOT_SAME_DEVICE across file systems.
BOOL WINAPI CreateHardLinkA(LPCSTR fileName, LPCSTR existingFileName, LPSECURITY_ATTRIBUTES securityAttributes);
// FILE_ATTRIBUTE_READONLY is the only attribute kept; anything else clears it.
BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD fileAttributes);

// Entries of one folder whose names match the last part of the pattern ('*' and '?'; "*.*" is
// every name; names compare case-sensitively, as Linux names are), "." and ".." included (first).
// A symbolic link is not followed: FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY
// when it leads to a folder), size 0. Attributes: FILE_ATTRIBUTE_DIRECTORY,
// FILE_ATTRIBUTE_READONLY (owner-write bit clear), FILE_ATTRIBUTE_NORMAL when there is no other.
// A name that does not fit cFileName in the ANSI code page is skipped. No match:
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when the folder is missing); the end:
// ERROR_NO_MORE_FILES. The handle is closed with FindClose.
HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findFileData);
BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findFileData);
BOOL WINAPI FindClose(HANDLE findFile);

// uUnique 0: makes a new empty file "<path>/<first 3 characters of prefix><hex number>.tmp",
// exclusively (never an existing file) with mode 0600, and returns its number; another uUnique
// only composes the name with it. The name goes to tempFileName (MAX_PATH characters). 0 on
// failure (ERROR_DIRECTORY when path is no folder, ERROR_BUFFER_OVERFLOW when the name is too
// long, ERROR_FILE_EXISTS when every number is taken).
UINT WINAPI GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT uUnique, LPSTR tempFileName);

// Space of the file system holding the folder (the current folder when null), in bytes: free to
// this user, total, and free. ERROR_DIRECTORY when the path is no folder.
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

W32_END_DECLS

/* ---- Overlapped reading ------------------------------------------------------------------- */
// A handle opened with FILE_FLAG_OVERLAPPED reads in the background: ReadFile with an OVERLAPPED
// record answers FALSE with ERROR_IO_PENDING at once, and a worker of that handle reads at the
// record's offset; when it is done it fills the record and sets its event (manual-reset; ReadFile
// resets it when the read is issued). The reads of one handle are served in the order issued, on
// a regular file with pread, on a pipe (offset ignored) as soon as data arrives; a caller that
// waits (GetOverlappedResult) for a read of a regular file not yet begun does it itself. A
// handle without the flag reads at the record's offset before ReadFile returns and sets the
// event the same way.
// A read that starts at or past the end of the file ends with ERROR_HANDLE_EOF and 0 bytes.
//
// A read is never left running into memory or a descriptor that is gone: closing the handle
// cancels its reads that have not begun (a pipe's read still waiting for data counts as not
// begun) and the descriptor stays open until the one under way has finished; VirtualFree of a
// committed region does the same for the reads into it before releasing it.
//
// FILE_FLAG_NO_BUFFERING reads past the page cache (O_DIRECT) where the file system allows it;
// offsets, sizes and the buffer must then be multiples of the file's sector size
// (GetDiskFreeSpaceA), else the read fails with ERROR_INVALID_PARAMETER.
// FILE_FLAG_SEQUENTIAL_SCAN tells Linux the file is read from start to end.
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000

#define STATUS_PENDING 0x00000103
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L

// Internal is STATUS_PENDING while the read runs, then 0 or the Win32 error it ended with;
// InternalHigh is the count of bytes read. Offset and OffsetHigh give where the read starts.
struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};

#define HasOverlappedIoCompleted(overlapped) ((overlapped)->Internal != STATUS_PENDING)

W32_BEGIN_DECLS

// The outcome of a read: its byte count and TRUE, or FALSE with the error it ended with. While
// it runs: ERROR_IO_INCOMPLETE, or with wait set the call waits for it (on the record's event, or
// without one until the read ends).
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Cancels the reads of the handle that the calling thread issued and that have not begun: each
// ends with ERROR_OPERATION_ABORTED and 0 bytes, its event set. One under way finishes as it
// would have.
BOOL WINAPI CancelIo(HANDLE file);
// There are no drives: the answer is for the file system of the path (a file or a folder; the
// current folder when null). Bytes per sector is the file's direct-I/O alignment where Linux
// tells it (a regular file on a file system with direct I/O), else 512; a cluster is the file
// system's block.
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);

W32_END_DECLS
