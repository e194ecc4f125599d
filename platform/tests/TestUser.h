// A second local account for the tests that need two users (root only: useradd).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestText.h"

namespace w32test {

// A local account made for the test and removed with it.
class TestUser {
public:
    TestUser() : name_("w32sq" + std::to_string(::getpid() % 1000000)) {
        std::string quiet = " >/dev/null 2>&1";
        std::system(("userdel " + name_ + quiet).c_str());
        if (std::system(("useradd -M -N -r -s /usr/sbin/nologin " + name_ + quiet).c_str()) != 0) return;
        if (struct passwd* pw = ::getpwnam(name_.c_str())) {
            uid_ = pw->pw_uid;
            made_ = true;
        }
    }
    ~TestUser() {
        if (made_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    bool Made() const { return made_; }
    uid_t Uid() const { return uid_; }
    std::u16string Name() const { return FromUtf8(name_); }

private:
    std::string name_;
    uid_t uid_ = 0;
    bool made_ = false;
};

}  // namespace w32test
