// A program's name kept for later in a folder that has gone, and that another user made again:
// root made a clone of its own in a sticky folder (mode 1777, as /tmp is) and recorded the name of
// a program in it; the clone went, and user 65534 made its folders again with her own script at
// that name. A sticky folder protects an entry while it is there, not a name kept for later.
// Her script leaves a mark when it runs, whoever runs it. Root only (the folders change owners);
// everything goes with the object, removed without following any link of hers.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScratchTree.h"
#include "tests/support/WaitChild.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

class RemadeName {
public:
    static constexpr uid_t kHer = 65534;

    // `program`: the program's path in the clone ("build/app/QMXPrint"); `roots`: root's own
    // program, whose copy the clone holds until it goes. In a folder of its own in the program's
    // temporary folder, which she passes for as long as the object lives, to the sticky folder.
    RemadeName(const std::string& program, const std::string& roots) {
        if (::geteuid() != 0 || !passage_.Opened()) return;
        std::string base = ScratchFolder() + "/w32remade.XXXXXX";
        if (!::mkdtemp(base.data())) return;
        base_ = base;
        const std::string sticky = base_ + "/sticky";
        clone_ = sticky + "/clone";
        name_ = clone_ + "/" + program;
        std::error_code error;
        if (::chmod(base_.c_str(), 0755) != 0 || ::mkdir(sticky.c_str(), 0700) != 0 ||
            ::chmod(sticky.c_str(), 01777) != 0)
            return;
        std::filesystem::create_directories(std::filesystem::path(name_).parent_path(), error);
        made_ = !error && std::filesystem::copy_file(roots, name_, error) && ::chmod(name_.c_str(), 0755) == 0;
    }
    ~RemadeName() { RemoveTree(base_); }
    RemadeName(const RemadeName&) = delete;
    RemadeName& operator=(const RemadeName&) = delete;

    // Root's clone is in place, its program at Name().
    bool Made() const { return made_; }
    const std::string& Name() const { return name_; }
    // The folder that she makes again, which a refusal names.
    const std::string& Clone() const { return clone_; }

    // The clone goes, and she makes its folders again, with her script at the name: false when
    // that could not be done.
    bool Remake() {
        if (!made_ || !RemoveTree(clone_)) return false;
        // What her process makes, named before it starts: only plain system calls after fork.
        std::vector<std::string> folders;
        for (auto folder = std::filesystem::path(name_).parent_path(); folder.string().size() >= clone_.size();
             folder = folder.parent_path())
            folders.insert(folders.begin(), folder.string());
        const std::string script = "#!/bin/sh\n: > '" + Mark() + "'\n";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kHer) != 0 || ::setuid(kHer) != 0) ::_exit(1);
            for (const std::string& folder : folders)
                if (::mkdir(folder.c_str(), 0755) != 0) ::_exit(1);
            const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
            if (fd < 0 || ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()) ||
                ::fchmod(fd, 0755) != 0)
                ::_exit(1);
            ::_exit(::close(fd) == 0 ? 0 : 1);
        }
        int status = 0;
        return pid > 0 && WaitChild(pid, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Her script ran.
    bool Ran() const { return ::access(Mark().c_str(), F_OK) == 0; }

    // The start of the judge's line that refuses her program at the name.
    std::string Refusal() const {
        return "w32: the program " + name_ + " is refused: the folder " + clone_ + " belongs to user " +
               std::to_string(kHer) + ".";
    }
    // `output` holds exactly one of the judge's lines ("w32: ..."), and that one refuses her program.
    ::testing::AssertionResult OneRefusal(const std::string& output) const {
        std::vector<std::string> lines;
        for (size_t at = 0; at < output.size();) {
            size_t end = output.find('\n', at);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(at, end - at);
            if (line.rfind("w32: ", 0) == 0) lines.push_back(line);
            at = end + 1;
        }
        if (lines.size() == 1 && lines.front().rfind(Refusal(), 0) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not one line starting \"" << Refusal() << "\" in:\n" << output;
    }

private:
    std::string Mark() const { return clone_ + "/ran"; }

    PassageToScratch passage_;
    std::string base_, clone_, name_;
    bool made_ = false;
};

}  // namespace TestSupport
