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
// alive after its handles are closed.
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
// Answers for addresses inside views: the region runs from the address's page to the end of the
// view, in whole pages. For an address inside a loaded module (its code or data) the allocation
// base is the module's handle and the region runs from the address's page to the end of the
// module's segment that holds it (MEM_IMAGE, MEM_COMMIT, protection from the segment).
SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

W32_END_DECLS
