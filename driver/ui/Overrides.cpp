/*
 * Lets another program change a print job's devmode through a named shared buffer.
 * ApplyExternalOverrides works out which buffer names to try, from the PPD's options or a built-in
 * name, and TryOverridesBuffer handles the first one that exists and has content. The buffer's
 * text is read as key and value lines: custom page sizes are applied to a copy of the devmode,
 * which is then copied back, and queries are answered by writing a reply into the same buffer.
 */
#include "Overrides.h"

#include "driver/framework/CPtrSettings.h"
#include "driver/framework/CfgSettings.h"
#include "driver/framework/KeyUtility.h"
#include "driver/framework/Soup.h"
#include "driver/support/FormatString.h"
#include "driver/support/StrConvert.h"
#include "PrinterStorage.h"
#include "monitor/CSharedBuffer.h"

#include <charconv>
#include <cmath>
#include <cstring>

const WCHAR kOverridesBufferName[] = u"{32DF2FD9-2703-489d-89F4-A6C91A691815}";

namespace {

const WCHAR kCustomPageSizeKey[] = u"*CustomPageSize";
const WCHAR kQueryKey[] = u"*?Query";
const WCHAR kOverridesKey[] = u"*NOXExtOverrides";
constexpr double kMaxInches = 1000.0;

std::u16string Trimmed(const std::u16string& text) {
    const size_t first = text.find_first_not_of(u" \t\r\n");
    if (first == std::u16string::npos)
        return std::u16string();
    const size_t last = text.find_last_not_of(u" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One number of "%f" from at, past leading blanks; false when none.
bool ReadNumber(const std::string& text, size_t* at, double* number) {
    while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t'))
        ++*at;
    size_t from = *at;
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (from < text.size() && text[from] == '+')
        ++from;
    const char* begin = text.data() + from;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, *number, std::chars_format::general);
    if (error != std::errc() || stop == begin)
        return false;
    *at = size_t(stop - text.data());
    return true;
}

}  // namespace

// Reads "width x height" in inches, as in "8.5x11", which gives 8.5 and 11. The x must follow the
// width directly, while blanks before either number are allowed and text after the height is
// ignored. The outputs are set only on success.
bool ParseCustomPageSize(const std::u16string& value, double* width, double* height) {
    // Only ASCII can make a number; anything else ends the reading where it stands.
    std::string text;
    for (const WCHAR c : value)
        text.push_back(c < 0x80 ? char(c) : '?');
    size_t at = 0;
    double w = 0;
    double h = 0;
    if (!ReadNumber(text, &at, &w) || at >= text.size() || text[at] != 'x')
        return false;
    ++at;
    if (!ReadNumber(text, &at, &h))
        return false;
    // from_chars also accepts "inf" and "nan", hence the finite test. The upper limit keeps the
    // later conversion to int32_t in range: 1000 inches become 25,400,000.
    for (const double n : {w, h})
        if (!std::isfinite(n) || n <= 0.0 || n > kMaxInches)
            return false;
    *width = w;
    *height = h;
    return true;
}

// Puts the process id into a buffer name taken from the PPD. The text serves as a format string,
// so it is checked first: at most one integer conversion is allowed, and a text that breaks this
// is returned unformatted. "Buf%08x" with process id 4660 gives "Buf00001234"; "Buf%s" stays as it
// is.
std::u16string FormatOverridesName(const WCHAR* invocation, DWORD processId) {
    if (!invocation)
        return std::u16string();
    const std::u16string text(invocation);
    int conversions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        // A doubled percent sign is a literal one and does not count as a conversion.
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == u'0')
            ++j;
        size_t digits = 0;
        // Limits the field width to three digits after an optional 0; a fourth digit fails the
        // conversion test below.
        while (j < text.size() && text[j] >= u'0' && text[j] <= u'9' && digits < 3) {
            ++j;
            ++digits;
        }
        if (j >= text.size() || (text[j] != u'd' && text[j] != u'u' && text[j] != u'x' && text[j] != u'X'))
            return text;  // a conversion that would read what was never passed
        if (++conversions > 1)
            return text;
        i = j;
    }
    WCHAR* formatted = FormatString(text.c_str(), processId);
    if (!formatted)
        return text;
    std::u16string name(formatted);
    delete[] formatted;
    return name;
}

// Works on a private copy of size bytes, which must all be readable at devmode. When an argument
// is missing or the key order cannot be read, the copy stays empty and SetCustomPageSize refuses
// to run.
PSDevmode::PSDevmode(CfgSettings* model, const DEVMODEW* devmode, DWORD size) : m_model(model) {
    if (!model || !devmode || size == 0)
        return;
    if (!model->GetKeyOrder(3, &m_features))
        return;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
    m_copy.assign(bytes, bytes + size);
}

// A field that would reach past the end of the copy is skipped, so a short devmode is not overrun.
// memcpy is used because the offset need not be aligned for T.
template <typename T>
void PSDevmode::Put(DWORD offset, T value) {
    if (size_t(offset) + sizeof(T) > m_copy.size())
        return;
    std::memcpy(m_copy.data() + offset, &value, sizeof(T));
}

// Handles the lines in order, so a later valid size replaces an earlier one. One bad line makes
// the result false but neither stops the loop nor undoes the good lines.
bool PSDevmode::ApplyOverrides(const void* text, DWORD size) {
    if (!text || size == 0)
        return false;
    const CPtrSettings lines(text, size);
    bool all = true;
    for (const auto& [key, value] : lines) {
        if (key != kCustomPageSizeKey)
            continue;
        double width = 0;
        double height = 0;
        if (!ParseCustomPageSize(value, &width, &height) || !SetCustomPageSize(width, height))
            all = false;
    }
    return all;
}

bool PSDevmode::SetCustomPageSize(double width, double height) {
    if (m_copy.empty() || !m_model)
        return false;
    KeyDefinitions* definitions = m_model->GetKeyDefinitions();
    CBaseSoup* soup = m_model->GetSoup();
    if (!definitions || !soup)
        return false;
    const SoupSlotID pageSize = soup->Find(u"*PageSize");
    int featureIndex = -1;
    // The position of *PageSize in the key order is also its slot in the devmode's table of option
    // indexes.
    for (size_t i = 0; pageSize.IsValid() && i < m_features.size(); ++i) {
        if (m_features[i] == pageSize) {
            featureIndex = int(i);
            break;
        }
    }
    const std::vector<COptData>* options = pageSize.IsValid() ? definitions->Find(pageSize) : nullptr;
    // Custom is stored as the index just past the defined options: with 12 options, numbered 0 to
    // 11, it is 12.
    const WORD optionValue = options ? WORD(options->size()) : 0;

    // One inch is 25,400 units, thousandths of a millimetre, so 8.5 inches are stored as 215900.
    Put<int32_t>(PSDevmodeLayout::kCustomWidth, int32_t(width * 254.0 * 100.0));
    Put<int32_t>(PSDevmodeLayout::kCustomHeight, int32_t(height * 254.0 * 100.0));
    Put<WORD>(PSDevmodeLayout::kPaperSize, PSDevmodeLayout::kCustomPaper);
    if (featureIndex != -1)
        Put<WORD>(PSDevmodeLayout::kOptionIndexes + 2 * DWORD(featureIndex), optionValue);
    const WCHAR custom[] = u"Custom";
    // Fills the whole field, so that nothing of a longer earlier form name remains after "Custom".
    for (DWORD i = 0; i < PSDevmodeLayout::kFormNameChars; ++i)
        Put<WCHAR>(PSDevmodeLayout::kFormName + 2 * i, i < 6 ? custom[i] : u'\0');
    Put<WCHAR>(PSDevmodeLayout::kFormName + 2 * (PSDevmodeLayout::kFormNameChars - 1), u'\0');
    return true;
}

// Returns the reply as a new[] array that the caller must delete[], or null when no query could be
// answered. Each matching query adds its own line, so a repeated query is answered twice.
char* AnswerOverridesQueries(HANDLE printer, const void* text, DWORD size) {
    if (!text || size == 0)
        return nullptr;
    const CPtrSettings lines(text, size);
    std::string reply;
    for (const auto& [key, value] : lines) {
        if (key != kQueryKey || Trimmed(value) != u"PrinterID")
            continue;
        WCHAR* id = ReadPrinterDataString(printer, u"PrinterID");
        if (!id || !*id) {
            delete[] id;
            continue;
        }
        StrUtil<char, WCHAR> narrow(id, CP_THREAD_ACP, 0);
        delete[] id;
        if (narrow.GetStr())
            reply += StringPrintf("*PrinterID: %s\n", narrow.GetStr());
    }
    if (reply.empty())
        return nullptr;
    char* copy = new char[reply.size() + 1];
    std::memcpy(copy, reply.c_str(), reply.size() + 1);
    return copy;
}

// True means that a buffer with content was found, not that its overrides were valid, and it ends
// the caller's search.
bool TryOverridesBuffer(HANDLE printer, CfgSettings* model, DEVMODEW* devmode, const WCHAR* name) {
    if (!devmode || !name)
        return false;
    // Only a program outside the system makes the buffer: look before opening it, so that no
    // mutex and event are made for a buffer that does not exist.
    HANDLE probe = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (!probe)
        return false;
    CloseHandle(probe);
    CSharedBuffer buffer(name);
    if (buffer.GetSize() == 0)
        return false;
    // The public part and the driver's private part are copied together, because the overrides
    // change fields by offset over both.
    const DWORD total = DWORD(devmode->dmSize) + DWORD(devmode->dmDriverExtra);
    PSDevmode copy(model, devmode, total);
    const BYTE* text = buffer.Snapshot();
    const DWORD size = buffer.GetSize();
    if (text) {
        // The result is ignored on purpose of the copy-back below: lines that did apply still
        // reach the caller's devmode when another line was bad.
        copy.ApplyOverrides(text, size);
        if (copy.GetDevmode())
            std::memcpy(devmode, copy.GetDevmode(), total);
        std::unique_ptr<char[]> reply(AnswerOverridesQueries(printer, text, size));
        if (reply)
            buffer.Write(reply.get(), DWORD(std::strlen(reply.get())));
    }
    return true;
}

// Without the overrides key in the PPD, the built-in buffer name is the only one tried. With it,
// only the names from its options count, and the first buffer found wins.
bool ApplyExternalOverrides(HANDLE printer, CfgSettings* model, DEVMODEW* devmode) {
    CBaseSoup* soup = model ? model->GetSoup() : nullptr;
    KeyDefinitions* definitions = model ? model->GetKeyDefinitions() : nullptr;
    const DWORD processId = GetCurrentProcessId();
    const CKeyOptionUtility utility(definitions, soup);
    // A null devmode also leaves options null; TryOverridesBuffer then returns false at once.
    std::vector<COptData>* options = (soup && definitions && devmode) ? utility.FindKey(kOverridesKey) : nullptr;
    if (!options) {
        const std::u16string name = FormatOverridesName(kOverridesBufferName, processId);
        return TryOverridesBuffer(printer, model, devmode, name.c_str());
    }
    // The PPD's default option first, then every option in the order of the key definitions (a
    // name already tried is not tried again).
    std::u16string tried;
    if (KVCache* defaults = model->GetDefaults()) {
        const SoupSlotID key = soup->Find(kOverridesKey);
        const CKeySetting* selected = key.IsValid() ? defaults->Find(key) : nullptr;
        const WCHAR* optionName = selected ? soup->GetString(selected->GetOptionID()) : nullptr;
        const WCHAR* invocation = optionName ? utility.GetOptionInvocation(kOverridesKey, optionName) : nullptr;
        if (invocation) {
            tried = FormatOverridesName(invocation, processId);
            if (TryOverridesBuffer(printer, model, devmode, tried.c_str()))
                return true;
        }
    }
    for (const COptData& option : *options) {
        const WCHAR* invocation = option.GetInvocation().IsValid() ? soup->GetString(option.GetInvocation()) : nullptr;
        if (!invocation)
            continue;
        const std::u16string name = FormatOverridesName(invocation, processId);
        if (name != tried && TryOverridesBuffer(printer, model, devmode, name.c_str()))
            return true;
    }
    return false;
}
