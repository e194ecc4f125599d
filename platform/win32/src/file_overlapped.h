// Overlapped reading and committed memory (file_overlapped.cpp), as the file calls of file.cpp
// and VirtualAlloc/VirtualFree of phys_pages.cpp reach them.
#pragma once

#include "fileapi.h"

#include <memory>

namespace w32 {

// The reads in the background of one handle opened with FILE_FLAG_OVERLAPPED.
class OverlappedQueue;

// Applies FILE_FLAG_NO_BUFFERING and FILE_FLAG_SEQUENTIAL_SCAN to a descriptor just opened, and
// gives the queue of a handle opened with FILE_FLAG_OVERLAPPED (null without it).
std::shared_ptr<OverlappedQueue> PrepareFileFlags(int fd, DWORD flagsAndAttributes);
// The handle is being closed: its reads that have not begun are cancelled, the one under way
// finishes on the queue's own descriptor.
void CloseOverlappedQueue(OverlappedQueue& queue);
// ReadFile with an OVERLAPPED record on a handle that may read (checked by the caller): in the
// background on the queue, or at once on fd when the handle has none.
BOOL ReadFileOverlapped(const std::shared_ptr<OverlappedQueue>& queue, int fd, LPVOID buffer, DWORD bytesToRead,
                        LPDWORD bytesRead, LPOVERLAPPED overlapped);
// The queue of a file handle (null for a handle without FILE_FLAG_OVERLAPPED); false with
// ERROR_INVALID_HANDLE when the handle is no file (file.cpp).
bool OverlappedQueueOf(HANDLE file, std::shared_ptr<OverlappedQueue>* queue);

// Committed memory: VirtualAlloc with MEM_COMMIT, and whether an address is the base of such a
// region, which VirtualFree then releases.
LPVOID CommitMemory(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
bool IsCommittedRegion(LPVOID address);
BOOL ReleaseCommittedRegion(LPVOID address, SIZE_T size, DWORD freeType);

}  // namespace w32
