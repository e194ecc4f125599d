#include "driver/framework/CPtrSettings.h"

#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"

#include <climits>

namespace {

// Splits a line as the scan pattern "%[^:]:%[^\n]" with both fields bounded to kMaxPart: at
// least one character of key before the first colon, at least one of value after it. The text
// ends at its terminator.
bool SplitLine(const WCHAR* line, std::u16string* key, std::u16string* value) {
    const WCHAR* p = line;
    const WCHAR* keyStart = p;
    while (*p && *p != u':' && static_cast<size_t>(p - keyStart) < CPtrSettings::kMaxPart) ++p;
    if (p == keyStart || *p != u':') return false;
    const WCHAR* keyEnd = p++;
    const WCHAR* valueStart = p;
    while (*p && *p != u'\n' && static_cast<size_t>(p - valueStart) < CPtrSettings::kMaxPart) ++p;
    if (p == valueStart) return false;
    key->assign(keyStart, keyEnd);
    value->assign(valueStart, p);
    return true;
}

}  // namespace

CPtrSettings::CPtrSettings(const void* data, size_t size) {
    if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) return;
    CMemIOPlugIn source(data, static_cast<int>(size));
    PPDParser::CFunctIO reader(&source);
    if (reader.State() != PPDParser::CBaseIO::kReady) return;
    clear();

    WCHAR line[kLineBuffer];
    std::u16string key;
    std::u16string value;
    for (;;) {
        if (!reader.ReadLine(line, kLineBuffer, nullptr, CP_UTF8)) {
            // A line too long for the buffer is dropped; the lines after it still count.
            if (reader.LastError() == PPDParser::CBaseIO::kLineTooLong) {
                OutputDebugStringW(u"CPtrSettings: skipped a line longer than 254 bytes\n");
                continue;
            }
            break;
        }
        if (SplitLine(line, &key, &value)) (*this)[key] = value;
    }
}

CPtrSettings::~CPtrSettings() {
    clear();
}
