// Text conversions and clean-ups of the rendering plug-in.
#pragma once

#include "win32.h"

#include <string>

// UTF-16 to UTF-8 and back; an empty text when the conversion fails.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
// A text in the thread's ANSI code page; an empty text when the conversion fails.
std::string ToAnsi(const std::u16string& text);
std::u16string FromAnsi(const std::string& text);

// The text without control characters (below U+0020, and U+007F), which would break the lines
// and arguments a name is written into.
std::u16string WithoutControls(const std::u16string& text);
bool HasControls(const std::string& text);
