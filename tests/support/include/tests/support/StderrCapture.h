// What the process writes on standard error while the capture stands, its children's included,
// taken at the descriptor (a memory file), so that a case can tell which lines a call wrote.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace TestSupport {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = ::memfd_create("stderr", MFD_CLOEXEC);
        saved_ = ::dup(STDERR_FILENO);
        if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) ADD_FAILURE() << "standard error not taken";
    }
    ~StderrCapture() {
        Take();
        if (file_ >= 0) ::close(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written, standard error given back at the first call.
    std::string Take() {
        if (saved_ < 0) return text_;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        const off_t size = ::lseek(file_, 0, SEEK_END);
        text_.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0 && ::pread(file_, text_.data(), text_.size(), 0) != size) text_ = "(unreadable)";
        return text_;
    }

private:
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

}  // namespace TestSupport
