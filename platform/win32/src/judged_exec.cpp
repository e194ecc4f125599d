// The program that a process of root's starts by itself (a service's host), judged as every
// program root starts is, and handed over as a descriptor of the judged file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal.h"
#include "libloaderapi.h"
#include "trusted_code.h"

extern "C" int WINAPI W32OpenJudgedProgramW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    w32::JudgedCode judged;
    if (DWORD error = w32::JudgeCode(w32::ToLinuxPath(lpFileName), w32::CodeUse::kStart, &judged)) {
        SetLastError(error);
        return -1;
    }
    // The judged path holds no link, and only those the judge trusts can change what it names: a
    // file found there now that is not the judged one was put there since.
    const int fd = ::open(judged.Path().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    struct stat sb {};
    if (fd >= 0 && ::fstat(fd, &sb) == 0 && sb.st_dev == judged.Device() && sb.st_ino == judged.Inode()) return fd;
    if (fd >= 0) ::close(fd);
    if (!judged.StillNamed()) return -1;
    // Back in place by now, but not when it was opened: changed while it was being opened.
    w32::SetLastErrorFromErrno(fd < 0 ? openError : EBUSY);
    return -1;
}
