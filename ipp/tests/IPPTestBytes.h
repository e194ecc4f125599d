// Helpers of the IPP tests: fixture files, encoded messages and a one-line description of a
// decoded value. Bytes as hexadecimal text come from tests/support/Hex.h.
#pragma once

#include "ipp/IPPObject.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace IPPTest {

inline std::string ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(IPP_TEST_DATA) + "/" + name, std::ios::binary);
    if (!file)
        throw std::runtime_error("missing fixture " + name);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string Encode(const IPP::Object& message)
{
    std::ostringstream out;
    message.Write(out);
    return out.str();
}

// The text with bytes outside printable ASCII as \xNN.
inline std::string Printable(const std::string& bytes)
{
    std::string text;
    char escaped[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text.push_back(static_cast<char>(c));
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

// "0x21 int 5", "0x35 list [abc, en, 53]", "0x44 string \"a\"", "0x13 nil".
inline std::string Describe(const IPP::TaggedValue& tagged)
{
    const Value& value = tagged.GetValue();
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%02x ", unsigned(tagged.GetTag()));
    std::string kind;
    if (value.IsNil())
        kind = "nil";
    else if (value.IsBool())
        kind = "bool " + value.ToString();
    else if (value.IsInt())
        kind = "int " + value.ToString();
    else if (value.IsVector())
        kind = "list " + value.ToString();
    else if (value.IsString())
        kind = "string \"" + Printable(value.ToString()) + "\"";
    else
        kind = "other " + value.ToString();
    return tag + kind;
}

} // namespace IPPTest
