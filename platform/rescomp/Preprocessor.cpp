/*
 * Turns a script into one flat list of tokens. ReadText strips comments, joins continued lines,
 * and sends each logical line either to Directive or through Tokenize and Expand into out_; an
 * #include leads from Directive back to ReadFile. Conditionals are kept per file, while macros_,
 * onceFiles_ and filesRead_ belong to the object and carry over from one run to the next.
 * Directives act in reading order, so a macro affects just the lines after its definition.
 */
#include "Preprocessor.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Expr.h"

namespace w32rc {

namespace {

// The script itself is at depth 0, so 32 levels of includes may lie below it. This is what stops a
// file that keeps including itself.
const int kMaxIncludeDepth = 32;
// Expand already stops macros that lead back to themselves; this limits the recursion for long
// chains of different ones.
const int kMaxExpansionDepth = 64;
// Macro replacements of one script in all: macros that name each other more than once can
// multiply without end within the depth limit.
const size_t kMaxExpansions = size_t(1) << 18;

// Folders do not count, so a folder with the wanted name does not end a search. Symbolic links are
// followed.
bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives "a" for "a/b.rc", "." for "b.rc" and "/" for "/b.rc", so the result can be put before a
// slash and a name in each case.
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LowerExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "res.d/script" has no extension, while
    // "Foo.HPP" gives "hpp".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The cast matters because bytes of UTF-8 text can be negative as char, which isalpha must not be
// given.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Replaces comments by blanks, keeping line breaks so that line numbers stay right. Quoted text
// ends at its line's end at the latest.
std::string StripComments(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        // The line break itself is left for the next round to copy. A backslash at the end of such
        // a comment vanishes with it, so unlike in C the comment does not continue on the next
        // line.
        if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            while (i < in.size() && in[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            out += "  ";
            i += 2;
            while (i < in.size() && !(in[i] == '*' && i + 1 < in.size() && in[i + 1] == '/')) {
                out += in[i] == '\n' ? '\n' : ' ';
                ++i;
            }
            if (i < in.size()) {
                out += "  ";
                i += 2;
            }
        } else if (c == '"' || c == '\'') {
            out += c;
            ++i;
            while (i < in.size() && in[i] != '\n') {
                // An escaped character is copied together with its backslash, so \" does not end
                // the text and a // after it is not taken for a comment. A backslash before a line
                // break is left out of this, so that the break still ends the loop.
                if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] != '\n') {
                    out += in[i++];
                    out += in[i++];
                } else if (in[i] == c && c == '"' && i + 1 < in.size() && in[i + 1] == '"') {
                    out += in[i++];
                    out += in[i++];
                } else if (in[i] == c) {
                    out += in[i++];
                    break;
                } else {
                    out += in[i++];
                }
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

// The built-in names go through Define and become ordinary macros, so a script can redefine or
// #undef them.
Preprocessor::Preprocessor(std::vector<std::string> includeDirs) : includeDirs_(std::move(includeDirs)) {
    // What scripts take from the system headers: the marker that headers test to hide C code,
    // and the names of the languages that the system's resources are written in.
    static const char* const kBuiltIn[] = {
        "RC_INVOKED=1",
        "LANG_NEUTRAL=0x00",
        "SUBLANG_NEUTRAL=0x00",
        "SUBLANG_DEFAULT=0x01",
        "SUBLANG_SYS_DEFAULT=0x02",
        "LANG_CHINESE=0x04",
        "SUBLANG_CHINESE_SIMPLIFIED=0x02",
        "LANG_GERMAN=0x07",
        "SUBLANG_GERMAN=0x01",
        "LANG_ENGLISH=0x09",
        "SUBLANG_ENGLISH_US=0x01",
        "LANG_SPANISH=0x0a",
        "SUBLANG_SPANISH_MODERN=0x03",
        "LANG_FRENCH=0x0c",
        "SUBLANG_FRENCH=0x01",
        "LANG_ITALIAN=0x10",
        "SUBLANG_ITALIAN=0x01",
        "LANG_JAPANESE=0x11",
        "SUBLANG_JAPANESE_JAPAN=0x01",
        "LANG_DUTCH=0x13",
        "SUBLANG_DUTCH=0x01",
        "LANG_PORTUGUESE=0x16",
        "SUBLANG_PORTUGUESE_BRAZILIAN=0x01",
    };
    for (const char* d : kBuiltIn) Define(d);
}

// "NAME" alone gets the value 1, while "NAME=" gets an empty one and expands to nothing.
void Preprocessor::Define(const std::string& definition) {
    size_t eq = definition.find('=');
    std::string name = definition.substr(0, eq);
    std::string value = eq == std::string::npos ? "1" : definition.substr(eq + 1);
    // Expand replaces this location by that of the place of use, so it shows up just in errors
    // about the value itself.
    macros_[name] = Tokenize(value, Location{"<command line>", 0});
}

std::vector<Token> Preprocessor::Run(const std::string& path) {
    out_.clear();
    expansions_ = 0;
    ReadFile(path, false, 0);
    // out_ is a member and would be copied without the move; clearing it at the start of a run
    // makes it usable again.
    return std::move(out_);
}

std::vector<Token> Preprocessor::RunText(const std::string& text, const std::string& path) {
    out_.clear();
    expansions_ = 0;
    // No file is opened for the text itself, so path does not enter filesRead_; the files it
    // includes do.
    ReadText(text, path, false, 0);
    return std::move(out_);
}

// Backslashes are accepted as separators: res\app.ico named in src/app.rc is tried first as
// src/res/app.ico, then under each include folder in order.
std::string Preprocessor::FindFile(const std::string& given, const std::string& besideFile) const {
    std::string name = given;
    for (auto& c : name)
        if (c == '\\') c = '/';
    // An absolute path is taken as it is or not at all; the include folders are not tried.
    if (!name.empty() && name[0] == '/') return IsFile(name) ? name : std::string();
    std::string candidate = DirOf(besideFile) + "/" + name;
    if (IsFile(candidate)) return candidate;
    for (const auto& dir : includeDirs_) {
        candidate = dir + "/" + name;
        if (IsFile(candidate)) return candidate;
    }
    return {};
}

void Preprocessor::ReadFile(const std::string& path, bool directivesOnly, int depth) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CompileError(Location{}, "cannot read " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Recorded before the text is processed, and once per reading, so a header included twice is
    // listed twice.
    filesRead_.push_back(path);
    ReadText(buffer.str(), path, directivesOnly, depth);
}

void Preprocessor::ReadText(std::string content, const std::string& path, bool directivesOnly, int depth) {
    // A UTF-8 byte order mark would otherwise reach Tokenize as unexpected characters.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    content = StripComments(content);

    // Local to this call, so each file has to close the conditionals it opens and cannot close
    // those of the file that includes it.
    std::vector<Conditional> conds;
    // Looking at the innermost conditional is enough, because its active flag is set only if the
    // lines around it are being read too.
    auto reading = [&] { return conds.empty() || conds.back().active; };
    size_t pos = 0;
    int lineNo = 0;
    while (pos < content.size()) {
        // One logical line: a backslash at the end of a line joins the next one.
        Location where{path, lineNo + 1};
        std::string line;
        while (pos < content.size()) {
            size_t nl = content.find('\n', pos);
            std::string piece = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? content.size() : nl + 1;
            ++lineNo;
            // The carriage return has to go first, or a backslash before a Windows line end would
            // not be seen as the last character.
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            if (!piece.empty() && piece.back() == '\\') {
                piece.pop_back();
                // The pieces are joined with nothing between them, and the whole line is reported
                // under the number of its first part.
                line += piece;
                continue;
            }
            line += piece;
            break;
        }
        size_t first = line.find_first_not_of(" \t\f\v");
        if (first == std::string::npos) continue;
        if (line[first] == '#') {
            // Directives are passed on even from skipped lines, since nested #if and #endif must
            // still be counted there.
            Directive(line.substr(first + 1), where, conds, directivesOnly, depth);
        } else if (reading() && !directivesOnly) {
            // Skipped lines are not tokenized, so they and the C code of headers may hold
            // characters that Tokenize would refuse.
            std::set<std::string> active;
            for (const Token& t : Tokenize(line, where)) Expand(t, out_, active, 0);
        }
    }
    if (!conds.empty()) throw CompileError(conds.back().where, "#if without #endif");
}

// Takes the text after the '#'. Conditionals come first because they must be tracked while lines
// are skipped; the other directives have an effect only where lines are being read.
void Preprocessor::Directive(const std::string& text, const Location& where, std::vector<Conditional>& conds,
                             bool directivesOnly, int depth) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return;  // a lone '#'
    size_t end = i;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    std::string name = text.substr(i, end - i);
    std::string rest = text.substr(end);
    bool reading = conds.empty() || conds.back().active;

    auto nameArgument = [&]() {
        std::vector<Token> tokens = Tokenize(rest, where);
        if (tokens.empty() || tokens[0].kind != Token::Identifier)
            throw CompileError(where, "#" + name + " needs a name");
        return tokens[0].text;
    };

    if (name == "if" || name == "ifdef" || name == "ifndef") {
        bool value = false;
        // Inside a skipped part the condition is not evaluated, so mistakes in it go unreported.
        // The entry is pushed all the same, to pair with its #endif.
        if (reading) {
            if (name == "if")
                value = Condition(Tokenize(rest, where), where);
            else
                value = (macros_.count(nameArgument()) != 0) == (name == "ifdef");
        }
        conds.push_back(Conditional{reading, reading && value, value, false, where});
        return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
        if (conds.empty()) throw CompileError(where, "#" + name + " without #if");
        Conditional& c = conds.back();
        if (name == "endif") {
            conds.pop_back();
            return;
        }
        if (c.elseSeen) throw CompileError(where, "#" + name + " after #else");
        bool value = false;
        // A condition is evaluated only while no branch has been taken. For #if 0, #elif 1, #else,
        // taken is false at the #elif, which becomes active and sets it; the #else then gets value
        // false and is skipped.
        if (c.enclosingActive && !c.taken) value = name == "else" || Condition(Tokenize(rest, where), where);
        c.elseSeen = name == "else";
        c.active = c.enclosingActive && value;
        c.taken = c.taken || value;
        return;
    }
    if (!reading) return;

    if (name == "include") {
        // The rest is searched as plain text, so a macro cannot supply the file name. A zero in
        // close means that no opening mark was found.
        size_t open = rest.find_first_of("\"<");
        char close = open == std::string::npos ? 0 : (rest[open] == '"' ? '"' : '>');
        size_t closeAt = close ? rest.find(close, open + 1) : std::string::npos;
        if (closeAt == std::string::npos) throw CompileError(where, "#include needs \"file\" or <file>");
        std::string file = rest.substr(open + 1, closeAt - open - 1);
        std::string found;
        if (close == '"') {
            found = FindFile(file, where.file);
            if (found.empty()) throw CompileError(where, "cannot find included file " + file);
        } else {
            for (const auto& dir : includeDirs_)
                if (IsFile(dir + "/" + file)) {
                    found = dir + "/" + file;
                    break;
                }
            if (found.empty()) return;  // a system header: what scripts need of it is built in
        }
        // Compared by path as spelled, so the same file reached through a different spelling is
        // read again.
        if (onceFiles_.count(found)) return;
        if (depth + 1 > kMaxIncludeDepth) throw CompileError(where, "#include nested too deeply");
        static const std::set<std::string> kHeaders = {"h", "hh", "hpp", "c", "cpp"};
        // Once inside a header the restriction is inherited: a script included from a header also
        // contributes just its directives.
        ReadFile(found, directivesOnly || kHeaders.count(LowerExtension(found)) != 0, depth + 1);
        return;
    }
    if (name == "define") {
        size_t n = rest.find_first_not_of(" \t");
        if (n == std::string::npos || !IsIdentStart(rest[n])) throw CompileError(where, "#define needs a name");
        size_t e = n;
        while (e < rest.size() && IsIdentChar(rest[e])) ++e;
        std::string macro = rest.substr(n, e - n);
        // Only a parenthesis directly after the name makes the macro function-like; "#define A
        // (1)" is kept as an ordinary one. An earlier definition of the name stays as it was.
        if (e < rest.size() && rest[e] == '(') return;  // function-like macros have no use in scripts
        // The value is stored without expanding it, so names inside it take the meaning they have
        // where the macro is used, not where it is defined.
        macros_[macro] = Tokenize(rest.substr(e), where);
        return;
    }
    if (name == "undef") {
        macros_.erase(nameArgument());
        return;
    }
    if (name == "pragma") {
        std::vector<Token> tokens = Tokenize(rest, where);
        if (tokens.empty()) return;
        if (tokens[0].kind == Token::Identifier && tokens[0].text == "once") {
            onceFiles_.insert(where.file);
        } else if (tokens[0].kind == Token::Identifier && tokens[0].text == "code_page") {
            // In code_page(65001) the tokens are the name, the parenthesis and then the number,
            // hence index 2.
            bool utf8 = tokens.size() >= 3 && ((tokens[2].kind == Token::Number && tokens[2].value == 65001) ||
                                               tokens[2].IsKeyword("DEFAULT"));
            if (!utf8) throw CompileError(where, "only UTF-8 scripts are supported (#pragma code_page(65001))");
        }
        return;
    }
    if (name == "error") throw CompileError(where, "#error" + rest);
    // Ignored, so errors go on naming the real file and line.
    if (name == "line") return;
    throw CompileError(where, "unknown directive #" + name);
}

// Splits text without replacing macros, and gives each token the same location. String tokens keep
// their escapes and doubled quotes as written, without the outer quotes; decoding is left to those
// who use them.
std::vector<Token> Preprocessor::Tokenize(const std::string& text, const Location& where) const {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        t.where = where;
        // Has to be known before identifiers are tried, or the L would become a name of its own.
        bool wide = (c == 'L' || c == 'l') && i + 1 < text.size() && text[i + 1] == '"';
        if (c == '"' || wide) {
            t.kind = Token::String;
            t.wide = wide;
            i += wide ? 2 : 1;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    t.text += text.substr(i, 2);
                    i += 2;
                } else if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    t.text += "\"\"";
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    t.text += text[i++];
                }
            }
            if (!closed) throw CompileError(where, "unterminated string");
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            t.kind = Token::Number;
            size_t start = i;
            uint64_t v = 0;
            // Hexadecimal is the one special base: a leading zero does not mean octal, so 010 is
            // ten.
            bool hex = c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
            if (hex) {
                i += 2;
                if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])))
                    throw CompileError(where, "malformed number");
                while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
                    char d = text[i++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
                    // Checked after each digit, so v cannot overflow its 64 bits however long the
                    // number is.
                    if (v > 0xFFFFFFFFull) throw CompileError(where, "number too large");
                }
            } else {
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
                    v = v * 10 + (text[i++] - '0');
                    if (v > 0xFFFFFFFFull) throw CompileError(where, "number too large");
                }
            }
            // strchr also finds the terminating zero of its list, so a zero byte in the text must
            // be ruled out first. U is accepted without effect; L marks the value as long.
            while (i < text.size() && text[i] && std::strchr("lLuU", text[i])) {
                if (text[i] == 'l' || text[i] == 'L') t.isLong = true;
                ++i;
            }
            // Without this 12ab would quietly become a number followed by a name.
            if (i < text.size() && IsIdentChar(text[i])) throw CompileError(where, "malformed number");
            t.text = text.substr(start, i - start);
            t.value = static_cast<uint32_t>(v);
        } else if (IsIdentStart(c)) {
            t.kind = Token::Identifier;
            size_t start = i;
            while (i < text.size() && IsIdentChar(text[i])) ++i;
            t.text = text.substr(start, i - start);
        } else {
            // Pairs are tried before single characters, so << is one operator and not two. A lone
            // = is not in either list and is refused.
            static const char* const kLong[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
            t.kind = Token::Punct;
            for (const char* op : kLong)
                if (text.compare(i, 2, op) == 0) t.text = op;
            if (t.text.empty()) {
                if (!c || !std::strchr(",{}()+-*/%|&^~!<>", c))
                    throw CompileError(where, std::string("unexpected character '") + c + "'");
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

// Appends the token to out, or its replacement if it names a macro, expanding the replacement in
// turn. A name that is already being expanded is left as it is: with A defined as B and B as A,
// expanding A goes to B, meets A again and yields A.
void Preprocessor::Expand(const Token& token, std::vector<Token>& out, std::set<std::string>& active, int depth) {
    auto it = token.kind == Token::Identifier ? macros_.find(token.text) : macros_.end();
    if (it == macros_.end() || active.count(token.text)) {
        out.push_back(token);
        return;
    }
    if (depth > kMaxExpansionDepth) throw CompileError(token.where, "macro " + token.text + " expands too deeply");
    // If each macro names the next one twice, n macros take 2^n - 1 replacements: counting from
    // zero, 18 of them take 262143 and pass, 19 exceed the limit of 262144.
    if (++expansions_ > kMaxExpansions) throw CompileError(token.where, "macro " + token.text + " expands too far");
    active.insert(token.text);
    for (Token t : it->second) {
        // Errors about a replaced token thus point to the line that uses the macro, and files
        // named through it are looked for beside that line's file.
        t.where = token.where;
        Expand(t, out, active, depth + 1);
    }
    // Removed again so that a later use of the same name beside this one is expanded too.
    active.erase(token.text);
}

bool Preprocessor::Condition(const std::vector<Token>& tokens, const Location& where) {
    std::vector<Token> resolved;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // Handled before expansion, which would otherwise replace the very name being asked about.
        if (tokens[i].kind == Token::Identifier && tokens[i].text == "defined") {
            bool paren = i + 1 < tokens.size() && tokens[i + 1].Is("(");
            size_t n = i + (paren ? 2 : 1);
            if (n >= tokens.size() || tokens[n].kind != Token::Identifier ||
                (paren && (n + 1 >= tokens.size() || !tokens[n + 1].Is(")"))))
                throw CompileError(where, "malformed defined()");
            Token v;
            v.kind = Token::Number;
            v.value = macros_.count(tokens[n].text) ? 1 : 0;
            v.where = where;
            resolved.push_back(v);
            // Moves to the last token of the test, and the loop steps past it: for defined(X) at
            // index 0, n is 2 and i becomes 3.
            i = n + (paren ? 1 : 0);
            continue;
        }
        std::set<std::string> active;
        Expand(tokens[i], resolved, active, 0);
    }
    // Also reached when the condition consists of macros with empty values.
    if (resolved.empty()) throw CompileError(where, "#if needs a condition");
    size_t pos = 0;
    // Names that are left after expansion count as 0, as in C, so testing an undefined macro is
    // not an error.
    ExprValue v = EvalExpr(resolved, pos, [](const Token&) -> int64_t { return 0; });
    // EvalExpr stops where the expression ends, so tokens left over, as in "1 2", have to be
    // caught here.
    if (pos != resolved.size()) throw CompileError(where, "unexpected '" + resolved[pos].text + "' in condition");
    return v.value != 0;
}

}  // namespace w32rc
