// A folder of the test's own for the narrow file calls: names in it as the calls take them (with
// Windows separators) and as Linux sees them, and files put and read behind the calls' backs.
#pragma once

#include "win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

class NarrowFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "w32narrow.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        W32SetThreadAnsiCodePage(0);
        std::filesystem::remove_all(dir_);
    }

    // The narrow path of a name in the test's folder, written with Windows separators.
    std::string P(const std::string& name) const { return dir_ + "\\" + name; }
    std::string Linux(const std::string& name) const { return dir_ + "/" + name; }

    void Put(const std::string& name, const std::string& content, mode_t mode = 0644) const {
        std::ofstream(Linux(name), std::ios::binary) << content;
        ::chmod(Linux(name).c_str(), mode);
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(Linux(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) const {
        return std::filesystem::symlink_status(Linux(name)).type() != std::filesystem::file_type::not_found;
    }

    std::string dir_;
};
