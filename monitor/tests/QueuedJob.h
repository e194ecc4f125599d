// A job's level-1 record as the queue holds it, read while other threads change the job.
#pragma once

#include "win32.h"
#include "winspool.h"

#include <vector>

namespace monitortest {

// Fills buffer with the job's JOB_INFO_1W; false when the job is not in the queue. The record
// may grow between the size query and the read (the port sets a longer status text meanwhile):
// it is then asked for again, never taken for a job that has gone.
inline bool ReadJob1(HANDLE queue, DWORD id, std::vector<BYTE>* buffer) {
    for (;;) {
        DWORD needed = 0;
        if (GetJobW(queue, id, 1, nullptr, 0, &needed) || needed == 0)
            return false;
        buffer->assign(needed, 0);
        if (GetJobW(queue, id, 1, buffer->data(), needed, &needed))
            return true;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
    }
}

}  // namespace monitortest
