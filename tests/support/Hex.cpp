/*
 * Turns hex text into bytes and bytes into lower-case hex, one pair of digits per byte.
 */
#include "tests/support/Hex.h"

namespace TestSupport {

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FromHex(std::string_view text) {
    std::string bytes;
    int high = -1;
    for (const char c : text) {
        const int digit = Digit(c);
        // Characters that are no digits are skipped even within a pair, so "0a:1B" and "0a 1b"
        // give the same two bytes.
        if (digit < 0) continue;
        if (high < 0) {
            high = digit;
        } else {
            // For "1b", high is 1 and digit 11: 1 << 4 | 11 is 27. A last digit without a partner
            // adds no byte.
            bytes.push_back(static_cast<char>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

std::vector<std::uint8_t> BytesFromHex(std::string_view text) {
    const std::string bytes = FromHex(text);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string ToHex(std::string_view bytes, std::string_view separator) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, so that a byte above 127 shifts to an index of 0 to 15 and not to a negative one.
    for (const unsigned char c : bytes) {
        if (!text.empty()) text += separator;
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

}  // namespace TestSupport
