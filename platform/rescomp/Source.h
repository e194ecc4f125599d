// Positions, errors and tokens of the resource compiler's input.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace w32rc {

struct Location {
    std::string file;
    int line = 0;
};

// A fault in the input: reported as "file:line: error: text" and the compilation stops.
class CompileError : public std::runtime_error {
public:
    CompileError(const Location& where, const std::string& what)
        : std::runtime_error(
              (where.file.empty() ? std::string() : where.file + ":" + std::to_string(where.line) + ": ") +
              "error: " + what) {}
};

struct Token {
    enum Kind { Identifier, Number, String, Punct };
    Kind kind = Punct;
    // Identifier and punctuation as written; for a string its body between the quotes, escapes
    // untouched (they mean different things in narrow and wide strings).
    std::string text;
    uint32_t value = 0;   // Number
    bool isLong = false;  // Number with an L suffix: 32 bits in raw data
    bool wide = false;    // String written L"..."
    Location where;

    bool Is(const char* punct) const { return kind == Punct && text == punct; }
    // Keywords of the resource language are not case-sensitive.
    bool IsKeyword(const char* word) const;
};

}  // namespace w32rc
