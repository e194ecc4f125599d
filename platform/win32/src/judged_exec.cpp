// The programs that a process starts, judged as code: what CreateProcessW and its kin start, and
// the program that a process of root's starts by itself (a service's host), handed over as a
// descriptor of the judged file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal.h"
#include "libloaderapi.h"
#include "process.h"
#include "trusted_code.h"

namespace w32::kern {

DWORD JudgeProgram(const std::string& name, JudgedCode* judged) {
    if (!name.empty() && name[0] == '/') return JudgeCode(name, CodeUse::kStart, judged);
    // The judge walks names from "/": a relative one is the file it names in the current folder.
    std::vector<char> folder(4096);
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE) {
            const DWORD error = ErrorFromErrno(errno);
            return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
        }
        folder.resize(folder.size() * 2);
    }
    std::string absolute = folder.data();
    if (absolute.back() != '/') absolute += '/';
    return JudgeCode(absolute + name, CodeUse::kStart, judged);
}

}  // namespace w32::kern

extern "C" int WINAPI W32OpenJudgedProgramW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    w32::JudgedCode judged;
    if (DWORD error = w32::kern::JudgeProgram(w32::ToLinuxPath(lpFileName), &judged)) {
        SetLastError(error);
        return -1;
    }
    // The judged file itself, whatever its name leads to by now.
    const int fd = ::fcntl(judged.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) w32::SetLastErrorFromErrno(errno);
    return fd;
}
