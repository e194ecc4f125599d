#include "app/frame/TraceMessage.h"

#include "driver/support/FormatString.h"

#include <cstdarg>

int TraceMessage(const WCHAR* format, ...)
{
    if (!format) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    WCHAR* text = FormatStringV(format, args);
    va_end(args);
    if (!text) {
        return 0;
    }
    OutputDebugStringW(text);
    delete[] text;
    return 1;
}
