/*
 * Lowers the case of a text and strips spaces and tabs from its ends.
 */
#include "tests/support/HeaderText.h"

#include <algorithm>
#include <cctype>

namespace TestSupport {

std::string Lower(std::string text) {
    // Goes through unsigned char because std::tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace TestSupport
