// ExitProcess. Linux keeps only the low byte of a process's exit code, while Windows programs
// answer with any 32-bit code (513, say). The full code is left in the machine root's folder
// "exit", named by the process id, and read by the parent when it reaps the child.
#include "exit_code.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal.h"
#include "processthreadsapi.h"

namespace w32 {

namespace {

std::string NotePath(pid_t pid) { return MachineRoot() + "/exit/" + std::to_string(pid); }

}  // namespace

void TakeFullExitCode(pid_t pid, int status, DWORD* code) {
    const std::string path = NotePath(pid);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    ::unlink(path.c_str());
    if (n <= 0) return;
    const unsigned long full = std::strtoul(text, nullptr, 10);
    if ((full & 0xFFu) == static_cast<unsigned>(status & 0xFF)) *code = static_cast<DWORD>(full);
}

}  // namespace w32

extern "C" void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    if (uExitCode > 0xFFu) {
        const std::string folder = w32::MachineRoot() + "/exit";
        ::mkdir(folder.c_str(), 0700);
        const std::string path = folder + "/" + std::to_string(::getpid());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string text = std::to_string(uExitCode);
            [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    std::exit(static_cast<int>(uExitCode & 0xFFu));
}
