// Resources: look-ups in the table that w32rc compiles into each module and that the module
// exports as w32_resource_table.
#include <dlfcn.h>

#include <cstring>

#include "internal.h"
#include "libloaderapi.h"
#include "module.h"

namespace w32 {

namespace {

// The table's layout, as w32rc writes it (platform/rescomp/Writer.cpp).
struct ResourceEntry {
    const char16_t* typeName;
    const char16_t* name;
    uint16_t typeId;
    uint16_t nameId;
    uint16_t language;
    uint32_t size;
    const unsigned char* data;
};
struct ResourceTable {
    uint32_t magic;
    uint32_t version;
    uint32_t entrySize;
    uint32_t count;
    const ResourceEntry* entries;
};
const uint32_t kTableMagic = 0x52323357;
const uint32_t kTableVersion = 1;

const WORD kLangUsEnglish = MAKELANGID(LANG_ENGLISH, 0x01);

// The module's own table (not one of a library it uses), or null.
const ResourceTable* TableOf(HMODULE module) {
    ModuleInfo info;
    if (!FindModule(module, &info)) return nullptr;
    void* handle = OpenModule(info);
    if (!handle) return nullptr;
    auto* table = static_cast<const ResourceTable*>(::dlsym(handle, "w32_resource_table"));
    Dl_info where;
    if (table && (!::dladdr(table, &where) || reinterpret_cast<uintptr_t>(where.dli_fbase) != info.base))
        table = nullptr;
    ::dlclose(handle);
    if (table &&
        (table->magic != kTableMagic || table->version != kTableVersion || table->entrySize != sizeof(ResourceEntry)))
        table = nullptr;
    return table;
}

bool SameId(const char16_t* storedName, uint16_t storedId, LPCWSTR wanted) {
    if (IS_INTRESOURCE(wanted))
        return !storedName && storedId == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(wanted));
    return storedName && FoldCase(storedName) == FoldCase(wanted);
}

// Finds the entries of type and name; exact language when one is given, else by preference.
const ResourceEntry* Find(HMODULE module, LPCWSTR type, LPCWSTR name, const WORD* language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceTable* table = TableOf(module);
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false, nameSeen = false;
    const ResourceEntry* first = nullptr;
    const ResourceEntry* english = nullptr;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!SameId(e.typeName, e.typeId, type)) continue;
        typeSeen = true;
        if (!SameId(e.name, e.nameId, name)) continue;
        nameSeen = true;
        if (language) {
            if (e.language == *language) return &e;
            continue;
        }
        if (e.language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)) return &e;
        if (e.language == kLangUsEnglish && !english) english = &e;
        if (!first) first = &e;
    }
    if (english) return english;
    if (first) return first;
    SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                             : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

}  // namespace

}  // namespace w32

using w32::ResourceEntry;

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(w32::Find(hModule, lpType, lpName, nullptr)));
}

extern "C" HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(w32::Find(hModule, lpType, lpName, &wLanguage)));
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<unsigned char*>(reinterpret_cast<const ResourceEntry*>(hResInfo)->data);
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const ResourceEntry*>(hResInfo)->size;
}

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HRSRC found = FindResourceW(hInstance, MAKEINTRESOURCEW((uID >> 4) + 1), RT_STRING);
    if (!found) {
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        return 0;
    }
    const auto* entry = reinterpret_cast<const ResourceEntry*>(found);
    const unsigned char* p = entry->data;
    const unsigned char* end = p + entry->size;
    // Blocks hold 16 counted strings; skip to the one asked for.
    for (UINT i = 0; i < (uID & 15) && p + 2 <= end; ++i) p += 2 + 2 * (p[0] | (p[1] << 8));
    size_t length = p + 2 <= end ? (p[0] | (p[1] << 8)) : 0;
    const WCHAR* text = reinterpret_cast<const WCHAR*>(p + 2);
    if (length == 0 || p + 2 + 2 * length > end) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        return 0;
    }
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return static_cast<int>(length);
    }
    size_t copied = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
    std::memcpy(lpBuffer, text, copied * sizeof(WCHAR));
    lpBuffer[copied] = 0;
    return static_cast<int>(copied);
}
