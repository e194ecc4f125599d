#include "monitor/QuotedArg.h"

#include "platform/cmdline/QuoteArgument.h"

namespace {

template <class Text>
Text& MakeSafe(Text& arg) {
    using Char = typename Text::value_type;
    if (arg.empty() || arg[0] != Char('"'))
        return arg;
    Text inner = arg.substr(1);
    if (!inner.empty() && inner.back() == Char('"'))
        inner.pop_back();
    // A quote inside the text reaches the application as an apostrophe, as it always has.
    for (auto& c : inner) {
        if (c == Char('"'))
            c = Char('\'');
    }
    arg = w32cmdline::QuoteArgument(inner, w32cmdline::Quoting::kAlways);
    return arg;
}

}  // namespace

std::string& MakeQuotedArgSafe(std::string& arg) {
    return MakeSafe(arg);
}

std::u16string& MakeQuotedArgSafe(std::u16string& arg) {
    return MakeSafe(arg);
}
