// The programs that a process starts, judged as code: what CreateProcessW and its kin start, and
// the program that a process of root's starts by itself (a service's host), handed over as a
// descriptor of the judged file; and a program's name that is recorded to be started later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal.h"
#include "judge.h"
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

extern "C" BOOL WINAPI W32JudgeKeptProgramW(LPCWSTR lpFileName) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = w32::ToLinuxPath(lpFileName);
    const std::string fault = w32::KeptProgramFault(name);
    if (fault.empty()) return TRUE;
    SetLastError(w32::judge::Refuse(
        "the program to record", name, fault,
        "A recorded name must not lead through a folder that another user can write, a sticky one such as /tmp "
        "included: keep the program in folders of root's (or of its owner's alone) closed to other users' writes, "
        "and record that name"));
    return FALSE;
}
