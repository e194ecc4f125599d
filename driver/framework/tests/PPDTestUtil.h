// Helpers of the PPD reading tests: a private folder for texts written by a test, and text
// conversions for messages.
#pragma once

#include "driver/framework/PPDSettings.h"
#include "tests/support/MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace ppdtest {

inline std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A UTF-16 text as UTF-8, with line ends made visible, for failure messages.
inline std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c == u'\r')
            out += "\\r";
        else if (c == u'\n')
            out += "\\n";
        else if (c < 0x80)
            out += char(c);
        else
            out += "\\u{" + std::to_string(unsigned(c)) + "}";
    }
    return out;
}

// A fresh folder in the test program's temporary folder, removed at the end.
class TextFolder {
public:
    TextFolder() {
        m_path = std::filesystem::path(TestSupport::ScratchFolder()) /
                 ("ppd-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(m_path);
    }
    ~TextFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TextFolder(const TextFolder&) = delete;
    TextFolder& operator=(const TextFolder&) = delete;

    // Writes the bytes into a file of the folder and answers its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = m_path / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Root() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Reads one text file into new settings; *result receives what Read answered.
inline std::unique_ptr<PPDParser::CPPDSettings> ReadFile(const std::string& path, int* result = nullptr) {
    auto settings = std::make_unique<PPDParser::CPPDSettings>();
    const int got = settings->Read(Wide(path).c_str());
    if (result)
        *result = got;
    return settings;
}

}  // namespace ppdtest
