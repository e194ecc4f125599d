// The library's interface is what its headers mark NOX_API: every such declaration is exported by
// libnox_darozu.so, and the library exports nothing else of ours. The declarations are read from
// the headers themselves, so a name added to or dropped from a header is checked without a list.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the headers declare for export.
struct Declared {
  std::set<std::string> cNames;    // functions and data with C linkage: exported under their own name
  std::set<std::string> cppNames;  // C++ functions and data, qualified (nox::tasksafe::Lock::Lock)
  std::set<std::string> classes;   // classes marked NOX_API, qualified: each of their members counts
};

// The header's text without comments, preprocessor lines and the contents of character literals,
// so that neither a commented-out declaration nor a "{" in a macro body moves the reader.
std::string Clean(const std::string &text) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
      lineStart = true;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else if (c == '#' && lineStart) {
      while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\')) ++i;
      out += '\n';
    } else if (c == '"' || c == '\'') {
      // A string keeps its text (extern "C" is read by it); a character loses it.
      out += c;
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\') ++i;
        else if (c == '"') out += text[i];
      }
      out += c;
      lineStart = false;
    } else {
      out += c;
      if (c == '\n') lineStart = true;
      else if (c != ' ' && c != '\t') lineStart = false;
    }
  }
  return out;
}

std::vector<std::string> Tokens(const std::string &text) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      tokens.push_back(text.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      tokens.push_back("::");
      i += 2;
    } else if (c == '"') {
      const size_t end = text.find('"', i + 1);
      tokens.push_back(text.substr(i, end - i + 1));
      i = end + 1;
    } else {
      tokens.push_back(std::string(1, static_cast<char>(c)));
      ++i;
    }
  }
  return tokens;
}

bool IsName(const std::string &token) {
  return !token.empty() && (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
}

struct Scope {
  enum Kind { kNamespace, kClass, kExternC, kOther } kind;
  std::string name;
};

std::string Qualified(const std::vector<Scope> &scopes, const std::string &name) {
  std::string qualified;
  for (const Scope &s : scopes)
    if ((s.kind == Scope::kNamespace || s.kind == Scope::kClass) && !s.name.empty()) qualified += s.name + "::";
  return qualified + name;
}

// A statement that holds NOX_API at namespace or class level declares a function (its name is
// the one before the first parenthesis) or data (the last name before "[", "=" or the end).
void Record(const std::vector<std::string> &statement, const std::vector<Scope> &scopes, Declared &declared) {
  size_t at = 0;
  while (at < statement.size() && statement[at] != "NOX_API") ++at;
  if (at == statement.size()) return;
  std::string name;
  for (size_t i = at + 1; i < statement.size(); ++i) {
    const std::string &t = statement[i];
    if (t == "(") {
      if (i >= 1 && statement[i - 1] == "operator") name = "operator";
      break;
    }
    if (t == "[" || t == "=") break;
    if (t == "operator") {
      name = "operator";
      break;
    }
    if (IsName(t) && t != "const" && t != "extern" && t != "static") name = t;
  }
  ASSERT_FALSE(name.empty()) << "a NOX_API declaration without a name";
  bool inClass = false, cLinkage = false;
  for (const Scope &s : scopes) {
    if (s.kind == Scope::kClass) inClass = true;
    if (s.kind == Scope::kExternC) cLinkage = true;
  }
  if (cLinkage && !inClass) declared.cNames.insert(name);
  else declared.cppNames.insert(Qualified(scopes, name));
}

void ReadHeader(const std::string &text, Declared &declared) {
  std::vector<Scope> scopes;
  std::vector<std::string> statement;
  for (const std::string &t : Tokens(Clean(text))) {
    if (t == "NOX_BEGIN_DECLS") {
      scopes.push_back({Scope::kExternC, ""});
    } else if (t == "NOX_END_DECLS") {
      if (!scopes.empty()) scopes.pop_back();
    } else if (t == "{") {
      const bool declares = scopes.empty() || scopes.back().kind != Scope::kOther;
      Scope scope{Scope::kOther, ""};
      size_t key = 0;
      while (key < statement.size() && statement[key] != "class" && statement[key] != "struct" &&
             statement[key] != "union" && statement[key] != "(")
        ++key;
      if (!statement.empty() && statement[0] == "namespace") {
        scope.kind = Scope::kNamespace;
        for (size_t i = 1; i < statement.size(); ++i) scope.name += statement[i];
      } else if (statement.size() == 2 && statement[0] == "extern" && statement[1] == "\"C\"") {
        scope.kind = Scope::kExternC;
      } else if (key < statement.size() && statement[key] != "(") {
        scope.kind = Scope::kClass;
        bool exported = false;
        for (size_t i = key + 1; i < statement.size() && statement[i] != ":"; ++i) {
          if (statement[i] == "NOX_API") exported = true;
          else if (IsName(statement[i]) && statement[i] != "final" && scope.name.empty()) scope.name = statement[i];
        }
        if (exported && declares) declared.classes.insert(Qualified(scopes, scope.name));
      } else if (declares) {
        Record(statement, scopes, declared);  // a function defined in the header
      }
      scopes.push_back(scope);
      statement.clear();
    } else if (t == "}") {
      if (!scopes.empty()) scopes.pop_back();
      statement.clear();
    } else if (t == ";") {
      const bool declares = scopes.empty() || scopes.back().kind != Scope::kOther;
      const bool forward = !statement.empty() && (statement[0] == "class" || statement[0] == "struct");
      if (declares && !forward) Record(statement, scopes, declared);
      statement.clear();
    } else if (t == ":" && statement.size() == 1 &&
               (statement[0] == "public" || statement[0] == "protected" || statement[0] == "private")) {
      statement.clear();
    } else {
      statement.push_back(t);
    }
  }
}

Declared DeclaredInterface() {
  Declared declared;
  std::istringstream folders(NOX_DAROZU_HEADER_DIRS);
  size_t headers = 0;
  for (std::string folder; std::getline(folders, folder, '|');) {
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      EXPECT_TRUE(in) << entry.path();
      std::stringstream text;
      text << in.rdbuf();
      ReadHeader(text.str(), declared);
      ++headers;
    }
  }
  EXPECT_GT(headers, 20u);
  return declared;
}

std::vector<std::string> ExportedSymbols() {
  std::vector<std::string> symbols;
  const std::string command = "nm -D --defined-only '" + std::string(NOX_DAROZU_LIBRARY) + "'";
  FILE *pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) symbols.push_back(name);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  return symbols;
}

std::string Demangled(const std::string &symbol) {
  int status = 0;
  char *text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && text != nullptr ? text : symbol;
  std::free(text);
  return result;
}

// The qualified name a demangled C++ symbol belongs to, without parameters, return type and
// template arguments: "nox::GrowBuf<320>::Grow(unsigned int)" gives "nox::GrowBuf::Grow", and
// "vtable for _nox::FileAccess" gives "_nox::FileAccess".
std::string OwnerName(std::string text) {
  for (const char *prefix :
       {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
        "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ", "guard variable for "}) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, std::string(prefix).size());
  }
  const size_t op = text.find("::operator");
  if (op != std::string::npos) text.erase(op + 10);
  std::string name;
  int depth = 0;
  for (char c : text) {
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == '(') break;
    else if (depth == 0 && c == ' ') name.clear();  // what came before was a return type
    else if (depth == 0) name += c;
  }
  return name;
}

// The declared entity an exported C++ symbol belongs to: its own declaration, or its class (or an
// enclosing class) marked NOX_API. Empty when it belongs to none.
std::string DeclaredOwner(const Declared &declared, const std::string &owner) {
  if (declared.cppNames.count(owner) || declared.classes.count(owner)) return owner;
  for (size_t at = owner.rfind("::"); at != std::string::npos && at > 0; at = owner.rfind("::", at - 1)) {
    const std::string scope = owner.substr(0, at);
    if (declared.classes.count(scope)) return scope;
  }
  return {};
}

TEST(ExportedInterface, TheLibraryExportsWhatItsHeadersMarkAndNothingElse) {
  const Declared declared = DeclaredInterface();
  ASSERT_GT(declared.cNames.size(), 500u);
  ASSERT_GT(declared.classes.size(), 30u);
  std::set<std::string> exportedC, coveredCpp;
  for (const std::string &symbol : ExportedSymbols()) {
    if (symbol.rfind("_Z", 0) != 0) {
      exportedC.insert(symbol);
      EXPECT_TRUE(declared.cNames.count(symbol)) << "exported but not declared: " << symbol;
      continue;
    }
    const std::string demangled = Demangled(symbol);
    const std::string owner = DeclaredOwner(declared, OwnerName(demangled));
    EXPECT_FALSE(owner.empty()) << "exported but not declared: " << demangled;
    coveredCpp.insert(owner);
  }
  for (const std::string &name : declared.cNames)
    EXPECT_TRUE(exportedC.count(name)) << "declared but not exported: " << name;
  for (const std::string &name : declared.cppNames)
    EXPECT_TRUE(coveredCpp.count(name)) << "declared but not exported: " << name;
  for (const std::string &name : declared.classes)
    EXPECT_TRUE(coveredCpp.count(name)) << "a class marked for export with nothing exported: " << name;
}

}  // namespace
