// A local account made for a test and removed with it (root only: useradd).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

// Made by root only; Made() says whether the account exists, and a test without it skips.
class TestUser {
public:
    // stem: a few letters that tell the test's accounts apart; the process id makes the name
    // unique among test programs running at once.
    explicit TestUser(const std::string& stem) : name_(stem + std::to_string(::getpid() % 1000000)) {
        const std::string quiet = " >/dev/null 2>&1";
        if (::geteuid() != 0) return;
        std::system(("userdel " + name_ + quiet).c_str());
        if (std::system(("useradd -M -N -r -s /usr/sbin/nologin " + name_ + quiet).c_str()) != 0) return;
        if (const struct passwd* pw = ::getpwnam(name_.c_str())) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            made_ = true;
        }
    }
    // The account goes once its processes have ended: userdel refuses a user that still runs one.
    ~TestUser() {
        if (made_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool Made() const { return made_; }
    const std::string& Login() const { return name_; }
    // The login as UTF-16 (it is ASCII).
    std::u16string Name() const { return std::u16string(name_.begin(), name_.end()); }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

}  // namespace TestSupport
