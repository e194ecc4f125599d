/*
 * Turns the tokens of a preprocessed script into resources. Parse takes one statement at a time,
 * picks the method for its kind by keyword, and the string and raw data methods here put their
 * results into out_. tokens_ and pos_ form a cursor that the reading methods share, so each must
 * leave pos_ on the first token that is not its own. Parse sets that cursor and has to run before
 * anything else reads. Problems are thrown as CompileError, and what was added to out_ before then
 * stays there.
 */
#include "Parser.h"

#include <fstream>
#include <iterator>

#include "Expr.h"
#include "Text.h"
#include "platform/bytes/BinaryWriter.h"

namespace w32rc {

namespace {

// Memory attributes of 16-bit Windows, still accepted by rc and meaningless here.
const char* const kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                    "PURE",    "IMPURE",     "SHARED", "NONSHARED"};

// Resource kinds with a layout of their own that this compiler does not build yet.
const char* const kUnsupportedKinds[] = {"ACCELERATORS", "CURSOR",       "FONT",    "HTML",
                                         "MENU",         "MENUEX",       "MESSAGETABLE", "TOOLBAR", "VERSIONINFO"};

// Handed to EvalExpr to look up names. Macros are replaced before parsing, so a name still present
// in a number has no definition, and this throws instead of returning a value. Conditions in the
// preprocessor differ: there such a name counts as 0.
int64_t UnknownName(const Token& name) {
    throw CompileError(name.where, "unknown name " + name.text + " (not #defined)");
}

}  // namespace

// files and out are held by reference and must outlive the parser; the default language applies
// until the first LANGUAGE statement.
Parser::Parser(const Preprocessor& files, ResourceSet& out, uint16_t defaultLanguage)
    : files_(files), out_(out), language_(defaultLanguage) {}

// At the end of the script this throws, so callers for which the end is acceptable must test AtEnd
// first. The error points at the last token, or at an empty location when there are no tokens at
// all.
const Token& Parser::Peek() const {
    if (AtEnd()) {
        throw CompileError(tokens_->empty() ? Location{} : tokens_->back().where,
                           "script ends in the middle of a statement");
    }
    return (*tokens_)[pos_];
}

// The reference points into the vector given to Parse, so it stays usable after pos_ moves on.
const Token& Parser::Next() {
    const Token& t = Peek();
    ++pos_;
    return t;
}

int64_t Parser::ReadNumber(const char* what, int64_t min, int64_t max) {
    const Token& first = Peek();
    // A name is let through although it cannot start a number, so that EvalExpr reports it as
    // unknown, which says more than "expected".
    if (!StartsExpr(*tokens_, pos_) && first.kind != Token::Identifier)
        throw CompileError(first.where, std::string(what) + " expected, not '" + first.text + "'");
    // EvalExpr moves pos_ past the expression. The range is tested on the 64-bit result, so
    // callers can narrow it afterwards without losing bits.
    int64_t v = EvalExpr(*tokens_, pos_, UnknownName).value;
    if (v < min || v > max)
        throw CompileError(first.where, std::string(what) + " " + std::to_string(v) + " is out of range");
    return v;
}

uint16_t Parser::ReadLanguage() {
    int64_t primary = ReadNumber("language", 0, 0x3FF);
    if (!Next().Is(",")) throw CompileError((*tokens_)[pos_ - 1].where, "LANGUAGE needs a primary and a sub-language");
    int64_t sub = ReadNumber("sub-language", 0, 0x3F);
    // The primary language fills the low 10 bits and the sub-language the 6 above, which is why
    // the ranges end at 0x3FF and 0x3F. Primary 0x09 with sub-language 0x01 gives 0x400 | 0x09 =
    // 0x0409.
    return static_cast<uint16_t>((sub << 10) | primary);
}

// Takes options in any order and stops before the first token that is not one. A LANGUAGE here
// changes the returned options and leaves language_ alone, so it holds for one statement; the last
// one given wins.
Parser::Options Parser::ReadOptions() {
    Options o{language_};
    while (!AtEnd()) {
        const Token& t = Peek();
        bool flag = false;
        for (const char* f : kMemoryFlags) flag = flag || t.IsKeyword(f);
        if (flag) {
            ++pos_;
        } else if (t.IsKeyword("LANGUAGE")) {
            ++pos_;
            o.language = ReadLanguage();
        } else if (t.IsKeyword("VERSION") || t.IsKeyword("CHARACTERISTICS")) {
            ++pos_;
            // The number is read to move past it and to check its range, then dropped.
            ReadNumber(t.text.c_str(), 0, 0xFFFFFFFF);
        } else {
            break;
        }
    }
    return o;
}

// Returns false at the end of the script, leaving the caller to report what is missing. CloseBlock
// throws there instead, which is what ends the loops over a block that is never closed. Neither
// remembers the opening form, so BEGIN may be closed by }.
bool Parser::OpenBlock() {
    if (AtEnd() || !(Peek().IsKeyword("BEGIN") || Peek().Is("{"))) return false;
    ++pos_;
    return true;
}

bool Parser::CloseBlock() {
    if (!(Peek().IsKeyword("END") || Peek().Is("}"))) return false;
    ++pos_;
    return true;
}

// Keeps a pointer to tokens, which must live as long as the call. language_ is not reset, so a
// second call starts with the language the first one ended with.
void Parser::Parse(const std::vector<Token>& tokens) {
    tokens_ = &tokens;
    pos_ = 0;
    while (!AtEnd()) {
        const Token& t = Next();
        if (t.IsKeyword("LANGUAGE")) {
            // Stays in force for the statements that follow, until the next LANGUAGE.
            language_ = ReadLanguage();
            continue;
        }
        // Tested before names because a string table has none; this also means that no resource
        // can be named STRINGTABLE or LANGUAGE.
        if (t.IsKeyword("STRINGTABLE")) {
            StringTable();
            continue;
        }
        ResId name;
        // A numeric name is one plain number token, not an expression, and zero is refused.
        if (t.kind == Token::Number) {
            if (t.value == 0 || t.value > 0xFFFF)
                throw CompileError(t.where, "resource id " + t.text + " is out of range 1..65535");
            name = ResId::Number(static_cast<uint16_t>(t.value));
        } else if (t.kind == Token::Identifier) {
            name = ResId::Text(Utf8ToUtf16(t.text, t.where));
        } else {
            throw CompileError(t.where, "a statement or resource name was expected, not '" + t.text + "'");
        }
        // Resource kinds named by a keyword, each with the statement that reads it.
        struct Kind {
            const char* keyword;
            uint16_t type;
            void (Parser::*statement)(const ResId& name, const ResId& type, const Location& where);
        };
        // Both dialog keywords yield the same resource type and differ in the method that reads
        // them. The methods share one signature so that they fit in this table.
        static const Kind kKinds[] = {
            {"RCDATA", kTypeRcData, &Parser::RawResource},
            {"RT_MANIFEST", 24, &Parser::RawResource},  // a module's manifest (activation contexts)
            {"DIALOG", kTypeDialog, &Parser::DialogResource},
            {"DIALOGEX", kTypeDialog, &Parser::DialogExResource},
            {"DLGINIT", kTypeDlgInit, &Parser::RawResource},
            {"BITMAP", kTypeBitmap, &Parser::BitmapResource},
            {"ICON", kTypeGroupIcon, &Parser::IconResource},
        };
        const Token& type = Next();
        // A type given as a number bypasses the table, so its content is stored as it stands, even
        // where a keyword for the same number would convert it.
        if (type.kind == Token::Number) {
            if (type.value == 0 || type.value > 0xFFFF)
                throw CompileError(type.where, "resource type " + type.text + " is out of range 1..65535");
            RawResource(name, ResId::Number(static_cast<uint16_t>(type.value)), t.where);
            continue;
        }
        if (type.kind != Token::Identifier)
            throw CompileError(type.where, "a resource type was expected after " + t.text);
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds)
            if (type.IsKeyword(k.keyword)) kind = &k;
        if (kind) {
            (this->*kind->statement)(name, ResId::Number(kind->type), t.where);
            continue;
        }
        // This must come before the fallback below, which would otherwise accept MENU and the like
        // as named types with raw content.
        for (const char* unsupported : kUnsupportedKinds)
            if (type.IsKeyword(unsupported))
                throw CompileError(type.where, std::string(unsupported) + " resources are not supported");
        // Any other word names a type of its own, such as PNG or PPD.
        RawResource(name, ResId::Text(Utf8ToUtf16(type.text, type.where)), t.where);
    }
}

void Parser::StringTable() {
    Options o = ReadOptions();
    if (!OpenBlock()) throw CompileError(Peek().where, "STRINGTABLE needs BEGIN or {");
    while (!CloseBlock()) {
        // Copied before the id is read, so a problem with the entry can be reported at its start.
        Location where = Peek().where;
        uint16_t id = static_cast<uint16_t>(ReadNumber("string id", 0, 0xFFFF));
        if (Peek().Is(",")) ++pos_;
        const Token& text = Next();
        if (text.kind != Token::String)
            throw CompileError(text.where, "string " + std::to_string(id) + " needs a quoted text");
        out_.AddString(o.language, id, DecodeText(text), where);
    }
}

// Builds the data from a whole file or from a block of items, and adds the resource once all of it
// has been read.
void Parser::RawResource(const ResId& name, const ResId& type, const Location& where) {
    Options o = ReadOptions();
    Resource r;
    r.type = type;
    r.name = name;
    r.language = o.language;
    r.where = where;
    // A string directly after the options is a file name; strings that are data have to stand
    // inside a block.
    if (!AtEnd() && Peek().kind == Token::String) {
        const Token& file = Next();
        std::string given = DecodeNarrow(file);
        // The search begins beside the file that holds the statement, which may be an included
        // script and not the main one.
        std::string path = files_.FindFile(given, file.where.file);
        if (path.empty()) throw CompileError(file.where, "cannot find resource file " + given);
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CompileError(file.where, "cannot read " + path);
        r.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw CompileError(file.where, "cannot read " + path);
        filesNamed_.push_back(path);
    } else if (OpenBlock()) {
        while (!CloseBlock()) {
            const Token& t = Peek();
            if (t.kind == Token::String) {
                ++pos_;
                // An L string adds its UTF-16 code units as 16-bit values, a plain one the bytes
                // from DecodeNarrow. No terminator is appended here, so a script that needs one
                // has to write it.
                if (t.wide) {
                    w32bytes::StringBinaryWriter out(r.data);
                    for (char16_t u : DecodeWide(t)) out.Write(uint16_t(u));
                } else {
                    r.data += DecodeNarrow(t);
                }
            } else {
                if (!StartsExpr(*tokens_, pos_) && t.kind != Token::Identifier)
                    throw CompileError(t.where, "a number or string was expected, not '" + t.text + "'");
                ExprValue v = EvalExpr(*tokens_, pos_, UnknownName);
                // Keeps the low bits, lowest byte first: 2 bytes normally, 4 for a long value. So
                // 0x1234 gives 34 12, -1 gives FF FF, and 70000 (0x11170) gives 70 11 unless it is
                // long.
                uint32_t n = static_cast<uint32_t>(v.value);
                int bytes = v.isLong ? 4 : 2;
                for (int i = 0; i < bytes; ++i) r.data += static_cast<char>((n >> (8 * i)) & 0xFF);
            }
            // The comma between items is optional. Peek throws if the script stops here, before
            // the block is closed.
            if (Peek().Is(",")) ++pos_;
        }
    } else {
        throw CompileError(where, "resource " + name.Describe() + " needs a file name or BEGIN ... END");
    }
    out_.Add(std::move(r));
}

}  // namespace w32rc
