// Command-line arguments that quoting gets wrong most easily, for the tests that start a child
// with them and compare what it received.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

struct HardArgument {
    const char* what;
    std::string text;  // UTF-8
};

inline const HardArgument kHardArguments[] = {
    {"empty", ""},
    {"blanks", "  two  blanks  "},
    {"tab", "a\tb"},
    {"embedded quotes", "say \"hi\" now"},
    {"a quote alone", "\""},
    {"two quotes", "\"\""},
    {"trailing backslash", "C:\\Temp\\"},
    {"trailing backslashes after a blank", "C:\\My Files\\\\"},
    {"trailing backslash, no blank", "share\\"},
    {"backslashes before a quote", "a\\\\\"b\\\"c"},
    {"backslashes inside", "\\\\server\\share\\x y"},
    {"UTF-8", "\xC3\x9C" "ber M\xC3\xA4rz \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x96\xA8"},
    {"plain", "/ps"},
};

// A child's body: writes its arguments after the first into the file the first names, each
// ended by a NUL. Its exit code.
inline int RecordArguments(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    std::ofstream out(args[0], std::ios::binary);
    for (size_t i = 1; i < args.size(); ++i) out << args[i] << '\0';
    return out ? 0 : 3;
}

// The arguments RecordArguments wrote into the file.
inline std::vector<std::string> RecordedArguments(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    for (size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        args.push_back(bytes.substr(at, end - at));
    return args;
}

}  // namespace TestSupport
