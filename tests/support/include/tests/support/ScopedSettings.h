// A process setting that a case changes for a while and that comes back however the case ends (an
// assertion that fails returns from the case at once): an environment variable, the working folder.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace TestSupport {

// The variable `name` set to `value` (left out for std::nullopt), or changed by the case as it
// goes, for as long as the object lives; then as it was.
class ScopedVariable {
public:
    // Kept as it is now, for a case that changes it as it goes.
    explicit ScopedVariable(std::string name) : name_(std::move(name)) {
        if (const char* before = std::getenv(name_.c_str())) before_ = before;
    }
    ScopedVariable(std::string name, const std::optional<std::string>& value) : ScopedVariable(std::move(name)) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedVariable() {
        if (before_) {
            ::setenv(name_.c_str(), before_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> before_;
};

// The working folder changed to `folder` for as long as the object lives; then the one it was,
// by a descriptor held meanwhile (its name may have changed). Changed() is false when the change
// could not be made (and nothing was changed).
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder) {
        before_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (before_ < 0) return;
        changed_ = ::chdir(folder.c_str()) == 0;
    }
    ~ScopedWorkingFolder() {
        if (changed_) {
            [[maybe_unused]] const int back = ::fchdir(before_);
        }
        if (before_ >= 0) ::close(before_);
    }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

    bool Changed() const { return changed_; }

private:
    int before_ = -1;
    bool changed_ = false;
};

}  // namespace TestSupport
