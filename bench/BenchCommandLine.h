// The command line every benchmark program shares: "--help" (or "-h") prints its usage and what
// it times and ends with 0; an option it does not know, or an operand it does not take, is
// refused with a message on stderr and exit code 2, before any work starts.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace BenchCommandLine {

inline const char* ProgramName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

inline bool IsHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

inline int Refuse(const char* program, const std::string& line) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program, line.c_str(), program);
    return 2;
}

// A program that takes at most one operand, one of `choices` (none when the list is empty).
// Answers -1 when the program should go on, else the exit code to end with.
inline int Check(int argc, char** argv, const char* about, std::initializer_list<const char*> choices = {}) {
    const char* program = ProgramName(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (!IsHelp(argv[i]))
            continue;
        std::string usage = std::string("Usage: ") + program + " [--help]";
        if (choices.size() != 0) {
            usage += " [";
            const char* separator = "";
            for (const char* choice : choices) {
                usage += separator;
                usage += choice;
                separator = " | ";
            }
            usage += "]";
        }
        std::printf("%s\n%s", usage.c_str(), about);
        if (choices.size() != 0)
            std::printf("Without an operand every part runs; with one, only that part.\n");
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const char* choice : choices)
            known = known || std::strcmp(argv[i], choice) == 0;
        if (argv[i][0] == '-' && !known)
            return Refuse(program, std::string("unknown option ") + argv[i]);
        if (!known)
            return Refuse(program, std::string("unknown operand ") + argv[i]);
        if (i > 1)
            return Refuse(program, "one operand at most");
    }
    return -1;
}

// A program whose operands are files (operandName says what they are, e.g. "PPD").
// Answers -1 when the program should go on, else the exit code to end with.
inline int CheckFiles(int argc, char** argv, const char* about, const char* operandName) {
    const char* program = ProgramName(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (IsHelp(argv[i])) {
            std::printf("Usage: %s [--help] [%s...]\n%s", program, operandName, about);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return Refuse(program, std::string("unknown option ") + argv[i]);
        std::error_code error;
        if (!std::filesystem::is_regular_file(argv[i], error))
            return Refuse(program, std::string("no such ") + operandName + ": " + argv[i]);
    }
    return -1;
}

}  // namespace BenchCommandLine
