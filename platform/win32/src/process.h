// Internal pieces shared by the process, thread and command-line parts of the substitute.
#pragma once

#include "shm.h"
#include "trusted_code.h"

#include <sys/types.h>

#include "processthreadsapi.h"

#include <string>
#include <string_view>
#include <vector>

namespace w32::kern {

// The arguments of a command line by the rules of CommandLineToArgvW (the empty line gives none).
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// A thread handle: of a thread of this process, or of the main thread of a started process.
// The user a started process runs as; the switch happens in the child before its program starts.
struct RunAs {
    uid_t uid;
    gid_t gid;
};

// CreateProcessW with the user it runs as (null: the caller's own). Whatever starts it, the
// program is started only when JudgeProgram accepts it, and what runs is the very file that was
// judged, by its descriptor: a refused one is not started, its one line is on standard error and
// the last error ERROR_ACCESS_DENIED. A name found only behind a folder the caller may not search
// is judged too, and so refused, not answered as missing.
BOOL SpawnProcess(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, DWORD dwCreationFlags, LPVOID lpEnvironment,
                  LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation,
                  const RunAs* user);

// Judges the program file at `name` as code that this process starts (JudgeCode, trusted_code.h):
// a relative name (one found on PATH or named from the current folder) at its absolute name in the
// current folder. ERROR_SUCCESS with *judged filled in; otherwise JudgeCode's answer.
DWORD JudgeProgram(const std::string& name, JudgedCode* judged);

// The process id behind a process handle with one of the rights asked, while that process still
// runs; false with the last error set otherwise.
bool LiveProcessId(HANDLE process, DWORD rights, pid_t* pid);

// The program file that a process this process started was started on (the image its creation
// named), whether or not it runs that program yet; false for a process started elsewhere.
bool StartedImage(HANDLE process, std::string* image);

class ThreadHandle : public Waitable {
public:
    using Waitable::Waitable;
    // Lets a suspended thread run; the previous suspend count.
    virtual DWORD Resume() = 0;
    virtual BOOL ExitCode(DWORD* code) = 0;
    // Holds the thread; the previous suspend count, (DWORD)-1 with the last error set on failure.
    // Threads of other processes are not held here.
    virtual DWORD Suspend() {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    virtual BOOL Terminate(DWORD /*code*/) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    virtual BOOL SetPriority(int /*priority*/) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The thread's priority, or THREAD_PRIORITY_ERROR_RETURN with the last error set.
    virtual int Priority() {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<int>(THREAD_PRIORITY_ERROR_RETURN);
    }
};

}  // namespace w32::kern
