// The text helpers of the test servers that read HTTP request heads themselves.
#pragma once

#include <string>

namespace TestSupport {

// The text in lower case (ASCII letters only), for header names and tokens that compare
// without regard to case.
std::string Lower(std::string text);

// The text without the blanks and tabs at either end, as a header value is read.
std::string Trim(const std::string& text);

}  // namespace TestSupport
