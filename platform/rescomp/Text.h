// Text of the resource language: string literals and the UTF-8 source encoding.
#pragma once

#include <string>

#include "Source.h"

namespace w32rc {

// A narrow string literal as bytes: source text as it stands (UTF-8), each escape one byte
// (\n \t \r \\ \" \ooo \xHH; "" is a quote; any other backslash stays as written).
std::string DecodeNarrow(const Token& literal);
// A wide string literal (L"...") as UTF-16: source text decoded from UTF-8, each escape one unit
// (\xHHHH takes up to four digits).
std::u16string DecodeWide(const Token& literal);
// A string literal as UTF-16 text, whichever way it was written; narrow bytes must be UTF-8.
std::u16string DecodeText(const Token& literal);

// Strict UTF-8 decoding (platform/utf/Utf.h); malformed input is a CompileError at where.
std::u16string Utf8ToUtf16(const std::string& bytes, const Location& where);

}  // namespace w32rc
