// What both driver plug-in benchmarks set up before their work: the PPDs they run on and a
// machine root of their own.
#pragma once

#include "BenchCommandLine.h"
#include "tests/support/PpdSample.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace DriverBench {

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The PPDs named as operands; without any, the largest PPD of the test sample of at least 600 KB.
// Empty, with a message on stderr, when the sample has none.
inline std::vector<std::string> PpdsToRun(int argc, char** argv, const char* program) {
    std::vector<std::string> ppds(argv + 1, argv + argc);
    if (!ppds.empty())
        return ppds;
    std::vector<std::string> large = TestSupport::LargeSamplePpds(600 * 1024);
    if (large.empty()) {
        std::fprintf(stderr, "%s: no PPD of 600 KB in the sample; name one\n", program);
        return {};
    }
    namespace fs = std::filesystem;
    return {*std::max_element(large.begin(), large.end(), [](const std::string& a, const std::string& b) {
        return fs::file_size(a) < fs::file_size(b);
    })};
}

// A folder /tmp/<program>.XXXXXX holding the machine root ("root", named by W32_ROOT) and the
// process's temporary files (TMPDIR); removed with everything in it at the end.
class BenchFolder {
public:
    explicit BenchFolder(const char* program) {
        std::string pattern = std::string("/tmp/") + program + ".XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        m_path = pattern;
        std::filesystem::create_directories(m_path / "root");
        setenv("W32_ROOT", (m_path / "root").c_str(), 1);
        setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A driver benchmark's whole run: the command line checked, then runOne on each PPD to run, in a
// folder of the benchmark's own. Non-zero when the command line was refused or a run failed.
inline int Main(int argc, char** argv, const char* program, const char* about,
                int (*runOne)(const std::string& ppd, const std::filesystem::path& folder)) {
    if (const int code = BenchCommandLine::CheckFiles(argc, argv, about, "PPD"); code >= 0)
        return code;
    const std::vector<std::string> ppds = PpdsToRun(argc, argv, program);
    if (ppds.empty())
        return 2;
    const BenchFolder folder(program);
    if (folder.Path().empty())
        return 1;
    int result = 0;
    for (const std::string& ppd : ppds)
        result |= runOne(ppd, folder.Path());
    return result;
}

}  // namespace DriverBench
