// Integer expressions of the resource language and of #if lines, with C's operators and
// precedence.
#pragma once

#include <functional>
#include <vector>

#include "Source.h"

namespace w32rc {

struct ExprValue {
    int64_t value = 0;
    bool isLong = false;  // some number in it had an L suffix
};

// Tells the value of an identifier met in an expression; throws when it has none.
using NameResolver = std::function<int64_t(const Token& name)>;

// Evaluates the expression that starts at tokens[pos] and stops before the first token that
// cannot continue it; pos is left there. A missing operand is a CompileError.
ExprValue EvalExpr(const std::vector<Token>& tokens, size_t& pos, const NameResolver& names);

// True when tokens[pos] can begin an expression.
bool StartsExpr(const std::vector<Token>& tokens, size_t pos);

}  // namespace w32rc
