#include "child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <unistd.h>

namespace w32test {

static std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}

bool RegisterChild(const char* name, ChildMain fn) {
    Children()[name] = fn;
    return true;
}

std::string SelfPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace w32test

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--w32-child") == 0) {
        auto it = w32test::Children().find(argv[2]);
        if (it == w32test::Children().end()) return 127;
        std::vector<std::string> args(argv + 3, argv + argc);
        return it->second(args);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
