// One argument of a command line written so that the Windows splitting rules
// (CommandLineToArgvW, and the substitute's CreateProcessW) read it back unchanged:
// - an argument is quoted when it is empty or holds a blank, a tab or a double quote (or always,
//   when asked); otherwise it stands as it is;
// - inside the quotes a double quote is escaped as \", the backslashes right before it doubled;
//   the backslashes before the closing quote are doubled; every other backslash stands for
//   itself.
// The program name (the first word of a line) follows other rules: it is read up to the closing
// quote without escapes, or up to the first blank or control character when it is not quoted. A
// program name holding a double quote has no form; callers refuse such names.
// The rules concern ASCII characters only, so a UTF-8 text is quoted byte by byte as its UTF-16
// form is character by character.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace w32cmdline {

enum class Quoting {
    kWhenNeeded,
    kAlways,
};

namespace detail {

template <class Char>
std::basic_string<Char> QuoteArgument(std::basic_string_view<Char> argument, Quoting quoting) {
    const Char special[] = {Char(' '), Char('\t'), Char('"'), Char(0)};
    if (quoting == Quoting::kWhenNeeded && !argument.empty() &&
        argument.find_first_of(special) == std::basic_string_view<Char>::npos)
        return std::basic_string<Char>(argument);
    std::basic_string<Char> quoted(1, Char('"'));
    size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        quoted.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, Char('\\'));
    quoted += Char('"');
    return quoted;
}

template <class Char>
std::basic_string<Char> QuoteProgramName(std::basic_string_view<Char> name, Quoting quoting) {
    bool blank = name.empty();
    for (const Char c : name) blank = blank || static_cast<std::make_unsigned_t<Char>>(c) <= ' ';
    if (quoting == Quoting::kWhenNeeded && !blank) return std::basic_string<Char>(name);
    std::basic_string<Char> quoted(1, Char('"'));
    quoted += name;
    quoted += Char('"');
    return quoted;
}

}  // namespace detail

// The argument as one word of a command line (UTF-8 or UTF-16).
inline std::string QuoteArgument(std::string_view argument, Quoting quoting = Quoting::kWhenNeeded) {
    return detail::QuoteArgument(argument, quoting);
}
inline std::u16string QuoteArgument(std::u16string_view argument, Quoting quoting = Quoting::kWhenNeeded) {
    return detail::QuoteArgument(argument, quoting);
}

// The program name as the first word of a command line: quoted when it is empty or holds a
// blank or control character (or always, when asked), never escaped.
inline std::string QuoteProgramName(std::string_view name, Quoting quoting = Quoting::kWhenNeeded) {
    return detail::QuoteProgramName(name, quoting);
}
inline std::u16string QuoteProgramName(std::u16string_view name, Quoting quoting = Quoting::kWhenNeeded) {
    return detail::QuoteProgramName(name, quoting);
}

}  // namespace w32cmdline
