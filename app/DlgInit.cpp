#include "DlgInit.h"

#include "libloaderapi.h"
#include "winnls.h"
#include "platform/utf/Utf.h"

#include <cstring>
#include <string>

namespace {

WORD ReadWord(const BYTE* p)
{
    return WORD(p[0] | (p[1] << 8));
}

DWORD ReadDword(const BYTE* p)
{
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

HRSRC FindDlgInit(HINSTANCE instance, UINT templateId)
{
    const LPCWSTR name = MAKEINTRESOURCEW(templateId);
    const LPCWSTR types[] = {RT_DLGINIT, u"DLGINIT"};
    for (LPCWSTR type : types) {
        if (HRSRC found = FindResourceExW(instance, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))) {
            return found;
        }
        if (HRSRC found = FindResourceW(instance, name, type)) return found;
    }
    return nullptr;
}

// The entry's text: UTF-8 up to its zero byte, never beyond the entry's data.
std::u16string EntryText(const DlgInitEntry& entry)
{
    const auto* text = reinterpret_cast<const char*>(entry.data);
    const void* zero = std::memchr(text, 0, entry.length);
    const size_t length = zero ? size_t(static_cast<const char*>(zero) - text) : size_t(entry.length);
    return w32utf::Utf8ToUtf16(std::string_view(text, length));
}

}  // namespace

std::vector<DlgInitEntry> ReadDlgInit(const BYTE* bytes, size_t size)
{
    std::vector<DlgInitEntry> entries;
    if (!bytes) return entries;
    size_t at = 0;
    while (size - at >= 2) {
        const WORD control = ReadWord(bytes + at);
        if (control == 0) break;
        if (size - at < 8) break;
        const DWORD length = ReadDword(bytes + at + 4);
        if (length > size - at - 8) break;
        entries.push_back({control, ReadWord(bytes + at + 2), bytes + at + 8, length});
        at += 8 + size_t(length);
    }
    return entries;
}

void FillComboBoxes(HWND window, UINT templateId)
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
    HRSRC found = FindDlgInit(instance, templateId);
    if (!found) return;
    HGLOBAL loaded = LoadResource(instance, found);
    const auto* data = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = SizeofResource(instance, found);
    if (!data || size == 0) return;

    const std::vector<DlgInitEntry> entries = ReadDlgInit(data, size);
    for (size_t ordinal = 0; ordinal < entries.size(); ++ordinal) {
        const DlgInitEntry& entry = entries[ordinal];
        if (entry.message != kDlgInitComboString) continue;
        HWND combo = GetDlgItem(window, entry.control);
        if (!combo) continue;
        const std::u16string text = EntryText(entry);
        const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (index >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(index), LPARAM(ordinal));
    }
}
