// Whether the process or thread that a shared page names is still the one that wrote its name.
//
// Ids are reused: a process is named by its id and its start time, a thread by its id, its
// process and its own start time. A start time that cannot be read (/proc unreadable) is
// unknown, never a value that could equal another: a process whose start is unknown is judged
// by whether its id is in use at all.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace w32::kern {

// Ids beyond this are never given out (the kernel's highest pid_max): a larger id on a page is
// garbage.
inline constexpr int32_t kMaxProcessId = 1 << 22;

// The start time (clock ticks after boot) of a process, or of a thread when `tid` is not 0;
// false when it cannot be read (the process or thread is gone, or /proc is unreadable).
bool StartTime(pid_t pid, pid_t tid, uint64_t* start);

// The calling process's start time; 0 when it cannot be read. Renewed in the child of a fork.
uint64_t OwnStart();
// The calling thread's start time; 0 when it cannot be read.
uint64_t OwnThreadStart();

// Whether the process `pid` that started at `start` (0: unknown) still runs. An id out of range
// names no process.
bool ProcessAlive(int32_t pid, uint64_t start);
// The start time of the process `pid` while it runs; false once it has ended (also when it was
// not reaped yet), when its id is out of range, or when /proc does not show it.
bool RunningStart(int32_t pid, uint64_t* start);
// Whether the process `pid` has ended or is ending, so that nothing of it runs again: gone, ended
// (also when not reaped yet), its exit begun, or a SIGKILL on its way. Never true of a process
// that ProcessAlive(pid, 0) finds running but for the exit already under way; one /proc does not
// show is therefore ending only once its id is free.
bool ProcessEnding(int32_t pid);
// Whether the thread `tid` of that process, which started at `threadStart` (0: unknown), still runs.
bool ThreadAlive(int32_t pid, uint64_t start, int32_t tid, uint64_t threadStart);
// Whether the thread `tid`, of whatever process, whose start time had `stamp` as its low 32 bits
// (0: unknown) has ended: no task has its id, the one that has it ended (also when not reaped yet),
// or a thread of another start has it now. An id out of range names a thread that ended.
bool ThreadEnded(int32_t tid, uint32_t stamp);

}  // namespace w32::kern
