#pragma once

#include <string>

// Text that came from outside (a printer's answer, a TXT record of a service, an interpreter's
// output) made safe to show on a console: a peer must not be able to forge lines of its own or
// to drive the terminal with escape sequences.

// The text with every control character (C0, DEL, and the C1 controls of UTF-8) written as an
// escape: "\n", "\r", "\t", "\\", or "\xHH" per byte; other bytes, UTF-8 letters included, are
// kept. A backslash is doubled, so that the escaped form reads back unambiguously.
std::string EscapeForConsole(const std::string& text);
