// Named and unnamed memory shared between processes: mappings backed by the page file, their
// views, and VirtualQuery on a view.
#pragma once

#include "w32types.h"

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define SEC_COMMIT 0x08000000u

#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#define MEM_COMMIT 0x00001000u
#define MEM_MAPPED 0x00040000u

// Loaded modules: VirtualQuery of an address inside one.
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define MEM_IMAGE 0x01000000u

#define ERROR_MAPPED_ALIGNMENT 1132L

typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

W32_BEGIN_DECLS

// Only page-file mappings (hFile INVALID_HANDLE_VALUE) with a size. A name that exists opens that
// mapping, whose size its creator fixed, and sets ERROR_ALREADY_EXISTS.
HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// A byte count of 0 maps from the offset to the end of the mapping. A view keeps the mapping
// alive after its handles are closed. A named mapping whose memory holds less than its recorded
// size (its owner shrank it) is not mapped: null with ERROR_INVALID_HANDLE, as OpenFileMappingW
// and CreateFileMappingW give for it.
//
// A named mapping's owner, who may be another user, can still shrink it under a view. The view
// then never faults: from the first page that lost its memory to its end it reads as zeros, and
// what is written there reaches no one. W32ViewLostMemory tells when that happened.
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
// TRUE when the view that holds the address lost pages to a mapping shrunk under it, so that
// what was read through it since may be zeros instead of the mapping's data; FALSE otherwise
// (an address in no view included).
BOOL WINAPI W32ViewLostMemory(LPCVOID lpAddress);
// Answers for addresses inside views: the region runs from the address's page to the end of the
// view, in whole pages. For an address inside a loaded module (its code or data) the allocation
// base is the module's handle and the region runs from the address's page to the end of the
// module's segment that holds it (MEM_IMAGE, MEM_COMMIT, protection from the segment).
SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

W32_END_DECLS

/* ---- User physical pages --------------------------------------------------------------------- */

// Physical pages of the process are pages of one memory file (memfd) of the process: a page
// number is the page's offset in that file, in pages. They are mapped into windows that
// VirtualAlloc reserves with MEM_RESERVE | MEM_PHYSICAL; a page is mapped at one address at most.
// The pages a process holds count against the memory it may lock (all with CAP_IPC_LOCK, else
// its locked-memory limit), and Windows' rule holds: allocating needs the privilege
// SE_LOCK_MEMORY_NAME enabled (AdjustTokenPrivileges, securitybaseapi.h). Only the calling process
// (GetCurrentProcess, or a handle to it) is served: other handles give ERROR_NOT_SUPPORTED.
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define MEM_PHYSICAL 0x00400000u

typedef ULONG_PTR* PULONG_PTR;

W32_BEGIN_DECLS

// Committed memory: MEM_COMMIT (with or without MEM_RESERVE), no address, PAGE_READWRITE: zeroed
// pages at a page-aligned address, released by VirtualFree (base, 0, MEM_RELEASE), which first
// cancels the overlapped reads into them that have not begun and waits for the one under way.
// Windows for physical pages: MEM_RESERVE | MEM_PHYSICAL with PAGE_READWRITE. Anything else
// gives ERROR_INVALID_PARAMETER. The size is rounded up to whole pages; an address, when given,
// is where the window must start (rounded down to a page; ERROR_INVALID_ADDRESS when taken).
// The window reads and writes only where pages are mapped.
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// Releases a window (its base, size 0, MEM_RELEASE): the pages mapped in it stay allocated.
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// Up to *NumberOfPages zeroed pages into PageArray; *NumberOfPages receives how many, fewer when
// the lockable memory runs short (none is not a failure). Without the lock-memory privilege
// enabled: ERROR_PRIVILEGE_NOT_HELD.
BOOL WINAPI AllocateUserPhysicalPages(HANDLE hProcess, PULONG_PTR NumberOfPages, PULONG_PTR PageArray);
// Maps the pages at VirtualAddress, one after the other, replacing the pages mapped there; a null
// PageArray unmaps that range. The range must lie in one window, the pages be allocated, each
// named once and not mapped outside the range (ERROR_INVALID_PARAMETER, nothing changed).
BOOL WINAPI MapUserPhysicalPages(PVOID VirtualAddress, ULONG_PTR NumberOfPages, PULONG_PTR PageArray);
// Gives pages back (unmapping them first where they are mapped), in order: at a page that is
// not allocated it stops with ERROR_INVALID_PARAMETER, *NumberOfPages saying how many were freed.
BOOL WINAPI FreeUserPhysicalPages(HANDLE hProcess, PULONG_PTR NumberOfPages, PULONG_PTR PageArray);

// The working set is Linux's to manage: accepted and nothing done.
BOOL WINAPI SetProcessWorkingSetSize(HANDLE hProcess, SIZE_T dwMinimumWorkingSetSize, SIZE_T dwMaximumWorkingSetSize);

W32_END_DECLS
