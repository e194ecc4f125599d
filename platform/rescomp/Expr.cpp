#include "Expr.h"

#include <cstring>

namespace w32rc {

namespace {

class Evaluator {
public:
    Evaluator(const std::vector<Token>& tokens, size_t& pos, const NameResolver& names)
        : t_(tokens), pos_(pos), names_(names) {}

    ExprValue Run() { return Binary(0); }

private:
    // Binary operators by precedence level, loosest first.
    static constexpr const char* kLevels[][4] = {
        {"||"},       {"&&"},     {"|"},           {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
        {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
    };
    static constexpr size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

    const char* OperatorAt(size_t level) const {
        if (pos_ >= t_.size() || t_[pos_].kind != Token::Punct) return nullptr;
        for (const char* op : kLevels[level])
            if (op && t_[pos_].text == op) return op;
        return nullptr;
    }

    ExprValue Binary(size_t level) {
        if (level == kLevelCount) return Unary();
        ExprValue left = Binary(level + 1);
        while (const char* op = OperatorAt(level)) {
            const Token& opToken = t_[pos_++];
            ExprValue right = Binary(level + 1);
            left.value = Apply(op, left.value, right.value, opToken);
            left.isLong = left.isLong || right.isLong;
        }
        return left;
    }

    static int64_t Apply(const char* op, int64_t a, int64_t b, const Token& at) {
        if (!std::strcmp(op, "||")) return (a || b) ? 1 : 0;
        if (!std::strcmp(op, "&&")) return (a && b) ? 1 : 0;
        if (!std::strcmp(op, "|")) return a | b;
        if (!std::strcmp(op, "^")) return a ^ b;
        if (!std::strcmp(op, "&")) return a & b;
        if (!std::strcmp(op, "==")) return a == b;
        if (!std::strcmp(op, "!=")) return a != b;
        if (!std::strcmp(op, "<")) return a < b;
        if (!std::strcmp(op, ">")) return a > b;
        if (!std::strcmp(op, "<=")) return a <= b;
        if (!std::strcmp(op, ">=")) return a >= b;
        if (!std::strcmp(op, "<<")) return (b < 0 || b > 63) ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a) << b);
        if (!std::strcmp(op, ">>")) return (b < 0 || b > 63) ? 0 : (a >> b);
        if (!std::strcmp(op, "+")) return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
        if (!std::strcmp(op, "-")) return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
        if (!std::strcmp(op, "*")) return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
        if (b == 0) throw CompileError(at.where, "division by zero");
        // The one quotient that 64 bits cannot hold wraps, as the other operators do.
        if (b == -1) return !std::strcmp(op, "/") ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : 0;
        if (!std::strcmp(op, "/")) return a / b;
        return a % b;
    }

    ExprValue Unary() {
        if (pos_ >= t_.size())
            throw CompileError(t_.empty() ? Location{} : t_.back().where, "expression ends too early");
        const Token& tok = t_[pos_];
        // Parentheses and unary operators recurse: their nesting is bounded so that no script
        // can exhaust the stack.
        Nesting nesting(depth_, tok);
        if (tok.Is("-") || tok.Is("+") || tok.Is("~") || tok.Is("!")) {
            ++pos_;
            ExprValue v = Unary();
            if (tok.Is("-"))
                v.value = static_cast<int64_t>(0 - static_cast<uint64_t>(v.value));
            else if (tok.Is("~"))
                v.value = ~v.value;
            else if (tok.Is("!"))
                v.value = !v.value;
            return v;
        }
        if (tok.Is("(")) {
            ++pos_;
            ExprValue v = Binary(0);
            if (pos_ >= t_.size() || !t_[pos_].Is(")")) throw CompileError(tok.where, "missing ')'");
            ++pos_;
            return v;
        }
        if (tok.kind == Token::Number) {
            ++pos_;
            return ExprValue{tok.value, tok.isLong};
        }
        if (tok.kind == Token::Identifier) {
            ++pos_;
            return ExprValue{names_(tok), false};
        }
        throw CompileError(tok.where, "a number was expected, not '" + tok.text + "'");
    }

    static constexpr int kMaxNesting = 256;

    class Nesting {
    public:
        Nesting(int& depth, const Token& at) : depth_(depth) {
            if (++depth_ > kMaxNesting) throw CompileError(at.where, "expression nested too deeply");
        }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        int& depth_;
    };

    const std::vector<Token>& t_;
    size_t& pos_;
    const NameResolver& names_;
    int depth_ = 0;
};

}  // namespace

ExprValue EvalExpr(const std::vector<Token>& tokens, size_t& pos, const NameResolver& names) {
    return Evaluator(tokens, pos, names).Run();
}

bool StartsExpr(const std::vector<Token>& tokens, size_t pos) {
    if (pos >= tokens.size()) return false;
    const Token& t = tokens[pos];
    return t.kind == Token::Number || t.Is("(") || t.Is("-") || t.Is("+") || t.Is("~") || t.Is("!");
}

}  // namespace w32rc
