#include "driver/support/ResourceUtil.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr UINT kEntriesPerBlock = 16;

// Finds a resource in the exact language, else in whichever language the module has.
HRSRC FindAnyLanguage(HMODULE module, const WCHAR* type, const WCHAR* name, WORD language) {
    HRSRC found = FindResourceExW(module, type, name, language);
    if (!found)
        found = FindResourceW(module, name, type);
    return found;
}

// Entry `index` of a string-table block of `size` bytes. Each entry is a 16-bit unit count
// followed by that many UTF-16 units; the walk stops at the block's end, so a block shorter
// than its sixteen entries reads as missing strings rather than past its resource.
WCHAR* StringTableEntry(const void* block, size_t size, UINT index) {
    if (!block || index >= kEntriesPerBlock)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(block);
    size_t offset = 0;
    WORD count = 0;
    for (UINT i = 0;; ++i) {
        if (size - offset < sizeof(WORD))
            return nullptr;
        std::memcpy(&count, bytes + offset, sizeof(WORD));
        offset += sizeof(WORD);
        if (i == index)
            break;
        if ((size - offset) / sizeof(WCHAR) < count)
            return nullptr;
        offset += count * sizeof(WCHAR);
    }
    if (count == 0 || (size - offset) / sizeof(WCHAR) < count)
        return nullptr;
    WCHAR* text = new (std::nothrow) WCHAR[count + 1u];
    if (!text)
        return nullptr;
    std::memcpy(text, bytes + offset, count * sizeof(WCHAR));
    text[count] = 0;
    return text;
}

}  // namespace

WCHAR* GetStringTableEntry(const void* block, UINT index, int /*codePage*/) {
    return StringTableEntry(block, SIZE_MAX, index);
}

WCHAR* LoadResString(HMODULE module, UINT id, WORD language, int /*codePage*/) {
    if (!module)
        return nullptr;
    const WORD blockId = static_cast<WORD>((id >> 4) + 1);
    HRSRC found = FindAnyLanguage(module, RT_STRING, MAKEINTRESOURCEW(blockId), language);
    if (!found)
        return nullptr;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* block = loaded ? LockResource(loaded) : nullptr;
    return StringTableEntry(block, size, id & 0xF);
}

const void* LoadResourceData(HMODULE module, const WCHAR* type, const WCHAR* name, WORD language,
                             DWORD* size) {
    if (!module)
        return nullptr;
    HRSRC found = FindAnyLanguage(module, type, name, language);
    if (!found)
        return nullptr;
    const DWORD bytes = SizeofResource(module, found);
    if (size)
        *size = bytes;
    if (bytes == 0)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    return loaded ? LockResource(loaded) : nullptr;
}

const void* LoadDialogTemplate(HMODULE module, const WCHAR* name, WORD language) {
    DWORD size = 0;
    return LoadResourceData(module, RT_DIALOG, name, language, &size);
}
