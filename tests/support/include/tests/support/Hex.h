// Bytes written as hexadecimal text in tests, and the text of bytes for their messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// "01 0a FF" -> the three bytes. Anything but hexadecimal digits is skipped, so that the digits
// may be grouped at will; a last single digit is left over.
std::string FromHex(std::string_view text);
std::vector<std::uint8_t> BytesFromHex(std::string_view text);

// The bytes as lower-case digit pairs with `separator` between them: "01 0a ff".
std::string ToHex(std::string_view bytes, std::string_view separator = " ");

}  // namespace TestSupport
