#include "Writer.h"

#include <cstdio>

namespace w32rc {

namespace {

// Bytes as a C string literal, a line at a time. Octal escapes always take three digits, so a
// digit that follows one cannot be read as part of it.
void WriteBytes(const std::string& data, std::ostream& out) {
    const size_t kPerLine = 60;
    if (data.empty()) {
        out << "\"\"";
        return;
    }
    for (size_t i = 0; i < data.size(); i += kPerLine) {
        out << "\n    \"";
        for (size_t j = i; j < data.size() && j < i + kPerLine; ++j) {
            unsigned char b = static_cast<unsigned char>(data[j]);
            if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"' && b != '?') {
                out << static_cast<char>(b);
            } else {
                char esc[5];
                std::snprintf(esc, sizeof esc, "\\%03o", b);
                out << esc;
            }
        }
        out << '"';
    }
}

void WriteText(const std::u16string& text, std::ostream& out) {
    out << '{';
    for (char16_t c : text) out << static_cast<unsigned>(c) << ", ";
    out << "0}";
}

std::string Comment(const Resource& r) {
    std::string s = r.type.Describe() + " " + r.name.Describe() + " language " + std::to_string(r.language);
    for (auto& c : s)
        if (c == '*' || c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return s;
}

std::string EscapeDep(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

void WriteTableSource(const std::vector<Resource>& resources, const std::string& scriptName, std::ostream& out) {
    out << "// Resource table compiled by w32rc from " << scriptName << ". Do not edit.\n"
        << "#include <cstdint>\n\n"
        << "namespace w32rc_v" << kTableVersion << " {\n"
        << "struct Entry {\n"
        << "    const char16_t* typeName;  // null: the type is typeId\n"
        << "    const char16_t* name;      // null: the name is nameId\n"
        << "    uint16_t typeId;\n"
        << "    uint16_t nameId;\n"
        << "    uint16_t language;\n"
        << "    uint32_t size;\n"
        << "    const unsigned char* data;\n"
        << "};\n"
        << "struct Table {\n"
        << "    uint32_t magic;\n"
        << "    uint32_t version;\n"
        << "    uint32_t entrySize;\n"
        << "    uint32_t count;\n"
        << "    const Entry* entries;\n"
        << "};\n"
        << "}  // namespace w32rc_v" << kTableVersion << "\n\n"
        << "namespace {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        out << "\n// " << Comment(r) << "\n";
        out << "alignas(8) const unsigned char d" << i << "[" << r.data.size() + 1 << "] =";
        WriteBytes(r.data, out);
        out << ";\n";
        if (r.type.isText) {
            out << "const char16_t t" << i << "[] = ";
            WriteText(r.type.text, out);
            out << ";\n";
        }
        if (r.name.isText) {
            out << "const char16_t n" << i << "[] = ";
            WriteText(r.name.text, out);
            out << ";\n";
        }
    }
    if (!resources.empty()) {
        out << "\nconst w32rc_v" << kTableVersion << "::Entry entries[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource& r = resources[i];
            out << "    {" << (r.type.isText ? "t" + std::to_string(i) : std::string("nullptr")) << ", "
                << (r.name.isText ? "n" + std::to_string(i) : std::string("nullptr")) << ", " << r.type.number << ", "
                << r.name.number << ", " << r.language << ", " << r.data.size() << ", d" << i << "},\n";
        }
        out << "};\n";
    }
    out << "}  // namespace\n\n"
        << "extern \"C\" __attribute__((visibility(\"default\"))) const w32rc_v" << kTableVersion
        << "::Table w32_resource_table = {\n"
        << "    " << kTableMagic << "u, " << kTableVersion << ", sizeof(w32rc_v" << kTableVersion << "::Entry), "
        << resources.size() << ", " << (resources.empty() ? "nullptr" : "entries") << "};\n";
}

void WriteDepFile(const std::string& output, const std::vector<std::string>& inputs, std::ostream& out) {
    out << EscapeDep(output) << ":";
    for (const auto& in : inputs) out << " \\\n  " << EscapeDep(in);
    out << "\n";
}

}  // namespace w32rc
