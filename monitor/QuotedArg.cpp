#include "monitor/QuotedArg.h"

namespace {

template <class Text>
Text& MakeSafe(Text& arg) {
    using Char = typename Text::value_type;
    if (arg.empty() || arg[0] != Char('"'))
        return arg;
    Text inner = arg.substr(1);
    if (!inner.empty() && inner.back() == Char('"'))
        inner.pop_back();
    for (auto& c : inner) {
        if (c == Char('"'))
            c = Char('\'');
    }
    size_t trailing = 0;
    while (trailing < inner.size() && inner[inner.size() - 1 - trailing] == Char('\\'))
        ++trailing;
    inner.append(trailing, Char('\\'));
    arg.assign(1, Char('"'));
    arg += inner;
    arg += Char('"');
    return arg;
}

}  // namespace

std::string& MakeQuotedArgSafe(std::string& arg) {
    return MakeSafe(arg);
}

std::u16string& MakeQuotedArgSafe(std::u16string& arg) {
    return MakeSafe(arg);
}
