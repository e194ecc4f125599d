#include "monitor/CQMXPrintHeader.h"

#include "platform/utf/Utf.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr BYTE kCR = 0x0D;
constexpr BYTE kLF = 0x0A;

bool IsBlank(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

int HexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::u16string Hex8(DWORD number) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(8, u'0');
    for (int i = 7; i >= 0; --i, number >>= 4) text[static_cast<size_t>(i)] = kDigits[number & 0xF];
    return text;
}

// Splits one header line as the scan pattern "%%QMX%[^:]: %[^\n]" does: the literal prefix, at
// least one key character up to the first colon, the colon, any white space, then at least one
// value character up to the line feed. The text ends at its first NUL.
bool SplitLine(const WCHAR* line, std::u16string* key, std::u16string* value) {
    const WCHAR* p = line;
    for (int i = 0; i < CQMXPrintHeader::kKeyPrefixLength; ++i, ++p) {
        if (*p != CQMXPrintHeader::kKeyPrefix[i]) return false;
    }
    const WCHAR* keyRest = p;
    while (*p && *p != u':') ++p;
    if (p == keyRest || *p != u':') return false;
    const WCHAR* keyEnd = p++;
    while (IsBlank(*p)) ++p;
    const WCHAR* valueStart = p;
    while (*p && *p != u'\n') ++p;
    // A line ended by CR LF (or CR alone) keeps no CR in its value.
    const WCHAR* valueEnd = p;
    if (valueEnd > valueStart && valueEnd[-1] == u'\r') --valueEnd;
    if (valueEnd == valueStart) return false;
    if (keyEnd - line > CQMXPrintHeader::kMaxKeyLength) return false;
    if (valueEnd - valueStart > CQMXPrintHeader::kMaxValueLength) return false;
    key->assign(line, keyEnd);
    value->assign(valueStart, valueEnd);
    return true;
}

bool IsTag(std::u16string_view value) { return value == CQMXPrintHeader::kTag; }

}  // namespace

CQMXPrintHeader::CQMXPrintHeader() {
    m_entries[kIdKey] = kTag;
    m_entries[kHeaderSizeKey] = u"00000000";
    m_entries[kCheckSumKey] = u"00000000";
}

CQMXPrintHeader::~CQMXPrintHeader() = default;

DWORD CQMXPrintHeader::Checksum(const void* bytes, size_t count, DWORD start) {
    DWORD h = start;
    const auto* p = static_cast<const signed char*>(bytes);
    for (size_t i = 0; i < count; ++i) h = (h * 9u) ^ static_cast<DWORD>(static_cast<int32_t>(p[i]));
    return h;
}

void CQMXPrintHeader::Parse(const void* data, DWORD length) {
    m_state = kInvalid;
    if (!data) return;
    const BYTE* bytes = static_cast<const BYTE*>(data);

    DWORD offset = 0;
    DWORD count = 0;
    DWORD checksum = 0;
    std::u16string wide;
    std::u16string key;
    std::u16string value;
    for (;;) {
        // The next line with its line end (CR, LF or CR LF). A block that ends inside a line,
        // or a line too long for the reader, leaves the header incomplete.
        const DWORD window = std::min<DWORD>(length - offset, kMaxLineBytes);
        const BYTE* line = bytes + offset;
        DWORD end = 0;
        while (end < window && line[end] != kCR && line[end] != kLF) ++end;
        if (end == window) {
            m_state = kIncomplete;
            return;
        }
        DWORD n = end + 1;
        if (line[end] == kCR && offset + n < length && line[n] == kLF) ++n;
        offset += n;
        count += n;

        w32utf::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(line), n), wide);
        if (!SplitLine(wide.c_str(), &key, &value)) return;

        const bool isChecksumLine = key == kCheckSumKey;
        const bool foreignTag = key == kIdKey && !IsTag(value);
        m_entries[key] = value;
        if (foreignTag) return;
        if (!isChecksumLine) checksum = Checksum(line, n, checksum);

        const DWORD size = GetHexValue(kHeaderSizeKey);
        if (size != 0 && size < count) return;
        if (count != size) continue;

        if (HasKey(kIdKey) && HasKey(kCheckSumKey) && checksum == GetHexValue(kCheckSumKey)) m_state = kComplete;
        return;
    }
}

const WCHAR* CQMXPrintHeader::GetValue(const WCHAR* key) const {
    if (!key) return nullptr;
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.c_str();
}

DWORD CQMXPrintHeader::GetHexValue(const WCHAR* key) const {
    const WCHAR* p = GetValue(key);
    if (!p) return 0;
    while (IsBlank(*p)) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    uint64_t number = 0;
    for (int digit; (digit = HexDigit(*p)) >= 0; ++p) {
        number = number * 16 + static_cast<uint64_t>(digit);
        if (number > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    const DWORD result = static_cast<DWORD>(number);
    return negative ? 0u - result : result;
}

bool CQMXPrintHeader::HasKey(const WCHAR* key) const {
    return key && m_entries.find(key) != m_entries.end();
}

bool CQMXPrintHeader::SetValue(const WCHAR* key, const WCHAR* value) {
    if (!IsHeaderKey(key) || !value) return false;
    for (const WCHAR* p = value; *p; ++p) {
        if (*p == u'\r' || *p == u'\n') return false;
    }
    m_entries[key] = value;
    return true;
}

bool CQMXPrintHeader::SetHexValue(const WCHAR* key, DWORD number) {
    return SetValue(key, Hex8(number).c_str());
}

bool CQMXPrintHeader::IsHeaderKey(const WCHAR* key) {
    if (!key) return false;
    for (int i = 0; i < kKeyPrefixLength; ++i) {
        if (key[i] != kKeyPrefix[i]) return false;
    }
    return true;
}

DWORD CQMXPrintHeader::Write(char* buffer, DWORD capacity) {
    if (m_state != kComplete) return 0;
    // The size and checksum are placeholders of fixed width until the lines are known, so
    // measuring and writing give the same size.
    m_entries[kIdKey] = kTag;
    m_entries[kHeaderSizeKey] = u"00000000";
    m_entries[kCheckSumKey] = u"00000000";

    auto makeLine = [](const std::u16string& key, const std::u16string& value) {
        return w32utf::Utf16ToUtf8(key) + ": " + w32utf::Utf16ToUtf8(value) + "\n";
    };
    std::vector<std::string> lines;
    lines.reserve(m_entries.size());
    for (const WCHAR* fixed : {kIdKey, kHeaderSizeKey, kCheckSumKey}) lines.push_back(makeLine(fixed, m_entries[fixed]));
    for (const auto& [key, value] : m_entries) {
        if (key != kIdKey && key != kHeaderSizeKey && key != kCheckSumKey) lines.push_back(makeLine(key, value));
    }

    uint64_t size = 0;
    for (const auto& line : lines) size += line.size();
    if (size == 0 || size >= 0xFFFFFFFFull) return 0;
    const DWORD total = static_cast<DWORD>(size) + 1;
    if (!buffer || capacity < total) return total;

    lines[1] = makeLine(kHeaderSizeKey, Hex8(static_cast<DWORD>(size)));
    DWORD checksum = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 2) checksum = Checksum(lines[i].data(), lines[i].size(), checksum);
    }
    lines[2] = makeLine(kCheckSumKey, Hex8(checksum));

    char* out = buffer;
    for (const auto& line : lines) {
        std::memcpy(out, line.data(), line.size());
        out += line.size();
    }
    *out = '\0';
    return total;
}
