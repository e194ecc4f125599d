/*
 * Walks the text byte by byte and builds an escaped copy, looking one byte ahead to recognise a
 * two-byte C1 control.
 */
#include "ConsoleText.h"

#include <cstdio>

std::string EscapeForConsole(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        // Unsigned, since where plain char is signed, UTF-8 bytes would be negative and pass as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F: the C1 controls, two bytes in UTF-8 (0xC2 0x80-0x9F).
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || c1) {
            const int count = c1 ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                // Backslash, x, two hex digits and the null make five.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                shown += escaped;
            }
            // The loop adds one itself, so this skips only a C1 pair's second byte.
            i += static_cast<std::string::size_type>(count - 1);
        } else {
            shown += text[i];
        }
    }
    return shown;
}
