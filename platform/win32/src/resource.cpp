// Resources: look-ups in the table that w32rc compiles into each module and that the module
// exports as w32_resource_table.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "libloaderapi.h"
#include "module.h"
#include "winnls.h"

namespace w32 {

namespace {

// The table's layout, as w32rc writes it (platform/rescomp/Writer.cpp).
struct ResourceEntry {
    // Null when the type is a number, which typeId then holds; SameId tells numbered from named
    // entries by this alone. name and nameId pair up in the same way.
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
    // Compared with sizeof(ResourceEntry) before any entry is read: entries is indexed as an
    // array, so a differing entry size would put every element after the first at the wrong
    // address.
    uint32_t entrySize;
    uint32_t count;
    const ResourceEntry* entries;
};
const uint32_t kTableMagic = 0x52323357;
const uint32_t kTableVersion = 1;

const WORD kLangUsEnglish = MAKELANGID(LANG_ENGLISH, 0x01);

// The user interface language of each thread, 0 while it follows the user's.
thread_local LANGID t_uiLanguage = 0;

// The language of a locale name ("de_DE.UTF-8", "pt_BR", "fr"): its language and territory, or
// the language's main form when the territory is not one listed; 0 for names not listed.
LANGID LanguageOfLocale(const std::string& locale) {
    static const struct {
        const char* name;
        LANGID id;
    } kLocales[] = {
        {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en", 0x0409},
        {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de", 0x0407},
        {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},
        {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"it", 0x0410},
        {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es", 0x0C0A},
        {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0416},
        {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nl", 0x0413},
        {"ja_JP", 0x0411}, {"ja", 0x0411}, {"ko_KR", 0x0412}, {"ko", 0x0412},
        {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh", 0x0804},
        {"ru_RU", 0x0419}, {"ru", 0x0419}, {"pl_PL", 0x0415}, {"pl", 0x0415}, {"cs_CZ", 0x0405}, {"cs", 0x0405},
        {"sv_SE", 0x041D}, {"sv", 0x041D}, {"da_DK", 0x0406}, {"da", 0x0406}, {"fi_FI", 0x040B}, {"fi", 0x040B},
        {"nb_NO", 0x0414}, {"nb", 0x0414}, {"tr_TR", 0x041F}, {"tr", 0x041F}, {"hu_HU", 0x040E}, {"hu", 0x040E},
    };
    // "de_LU.UTF-8" is cut to the name "de_LU" and the language "de". A locale without a suffix or
    // territory stays whole, since substr takes npos as the rest of the string.
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    // The full name goes through the whole list before the bare language does, so "de_CH" gives
    // 0x0807, while the unlisted "de_LU" falls back to "de" and 0x0407.
    for (const std::string& wanted : {name, language})
        for (const auto& l : kLocales)
            if (wanted == l.name) return l.id;
    return 0;
}

// The module's own table (not one of a library it uses), or null.
const ResourceTable* TableOf(HMODULE module) {
    ModuleInfo info;
    if (!FindModule(module, &info)) return nullptr;
    void* handle = OpenModule(info);
    if (!handle) return nullptr;
    auto* table = static_cast<const ResourceTable*>(::dlsym(handle, "w32_resource_table"));
    Dl_info where;
    // dlsym on a handle also searches the libraries that the module depends on. A symbol found at
    // another load base is one of theirs, and taking it would serve another module's resources as
    // this one's.
    if (table && (!::dladdr(table, &where) || reinterpret_cast<uintptr_t>(where.dli_fbase) != info.base))
        table = nullptr;
    ::dlclose(handle);
    if (table &&
        (table->magic != kTableMagic || table->version != kTableVersion || table->entrySize != sizeof(ResourceEntry)))
        table = nullptr;
    // The handle is closed by now, so this pointer keeps nothing loaded: it, and every entry
    // reached through it, is good only while the module stays loaded by other means.
    return table;
}

bool SameId(const char16_t* storedName, uint16_t storedId, LPCWSTR wanted) {
    // A numeric id travels in the pointer itself, so this test must come before FoldCase reads
    // wanted as text. A named entry does not match a number, nor a numbered entry a name.
    if (IS_INTRESOURCE(wanted))
        return !storedName && storedId == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(wanted));
    return storedName && FoldCase(storedName) == FoldCase(wanted);
}

// Finds the entries of type and name; exact language when one is given, else by preference: the
// thread's user interface language, the same language of another territory, neutral, US English,
// the first one.
const ResourceEntry* Find(HMODULE module, LPCWSTR type, LPCWSTR name, const WORD* language) {
    // MAKEINTRESOURCEW(0) is a null pointer too, so the id 0 is refused here as well.
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceTable* table = TableOf(module);
    if (!table) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const LANGID ui = GetThreadUILanguage();
    bool typeSeen = false, nameSeen = false;
    // Candidates in the order of preference.
    const ResourceEntry* found[5] = {};
    for (uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!SameId(e.typeName, e.typeId, type)) continue;
        typeSeen = true;
        if (!SameId(e.name, e.nameId, name)) continue;
        nameSeen = true;
        // With an exact language there is no fallback: entries in other languages only leave
        // nameSeen set, which leads to the language error below.
        if (language) {
            if (e.language == *language) return &e;
            continue;
        }
        // For the interface language 0x0807, an entry of 0x0807 ranks 0, 0x0407 ranks 1 (same
        // primary language, 0x07), neutral 2, 0x0409 ranks 3 and 0x040C ranks 4.
        const int rank = e.language == ui                                          ? 0
                         : ui && PRIMARYLANGID(e.language) == PRIMARYLANGID(ui)     ? 1
                         : e.language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) ? 2
                         : e.language == kLangUsEnglish                             ? 3
                                                                                    : 4;
        // The first entry of a rank wins, so table order settles ties. The scan goes on even after
        // a match, because a better rank may come later.
        if (!found[rank]) found[rank] = &e;
    }
    for (const ResourceEntry* e : found)
        if (e) return e;
    // The language error arises only for an exact look-up; without one, any entry whose type and
    // name match has filled some rank.
    SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                             : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

}  // namespace

}  // namespace w32

using w32::ResourceEntry;

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    // The handle is the address of the entry in the module's table, so nothing is allocated or to
    // be freed. Find takes the type before the name, the reverse of this function's parameters.
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(w32::Find(hModule, lpType, lpName, nullptr)));
}

extern "C" HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    // The neutral language asks for the look-up by preference.
    const WORD* exact = wLanguage == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL) ? nullptr : &wLanguage;
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(w32::Find(hModule, lpType, lpName, exact)));
}

extern "C" LANGID WINAPI GetUserDefaultUILanguage(void) {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset. The first one with a value decides even if its locale
        // is not listed: LC_ALL=C with LANG=de_DE gives US English.
        if (value && *value) {
            const LANGID id = w32::LanguageOfLocale(value);
            return id ? id : w32::kLangUsEnglish;
        }
    }
    return w32::kLangUsEnglish;
}

extern "C" LANGID WINAPI GetThreadUILanguage(void) {
    return w32::t_uiLanguage ? w32::t_uiLanguage : GetUserDefaultUILanguage();
}

extern "C" LANGID WINAPI SetThreadUILanguage(LANGID LangId) {
    // Passing 0 drops the thread's own choice, and the value returned is then the user's language,
    // not 0.
    w32::t_uiLanguage = LangId;
    return GetThreadUILanguage();
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    if (!hResInfo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // This is the module's own data, not a copy; LockResource can therefore return the handle
    // unchanged as the pointer to the bytes.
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
    // The buffer must be given even when cchBufferMax is 0, as it then receives a pointer instead
    // of text.
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // String ids are grouped by 16 into blocks numbered from 1: id 100 lies in block 7 (100 >> 4
    // is 6, plus 1), after the 4 strings that precede it there (100 & 15).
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
    // A slot of length 0 counts as a missing string, and so does one whose text would run past the
    // end of the block.
    if (length == 0 || p + 2 + 2 * length > end) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (cchBufferMax > 0) lpBuffer[0] = 0;
        return 0;
    }
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        // The text in the block is counted, not zero-terminated, so the caller has to go by the
        // returned length.
        return static_cast<int>(length);
    }
    // One unit is kept for the zero: 8 units into a buffer of 5 copies 4 and returns 4, with no
    // error to mark the cut.
    size_t copied = length < static_cast<size_t>(cchBufferMax) ? length : static_cast<size_t>(cchBufferMax) - 1;
    std::memcpy(lpBuffer, text, copied * sizeof(WCHAR));
    lpBuffer[copied] = 0;
    return static_cast<int>(copied);
}
