// A library that leaves a mark when it is loaded: its constructor makes the file of its own path
// plus ".loaded" and writes the loading process's id in it. A database that names it shows by
// that mark whether a process acted on what the database says.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

__attribute__((constructor)) void Mark() {
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&Mark), &self) || !self.dli_fname) return;
    const std::string mark = std::string(self.dli_fname) + ".loaded";
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string pid = std::to_string(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, pid.data(), pid.size());
    ::close(fd);
}

}  // namespace
