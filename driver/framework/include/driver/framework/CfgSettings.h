// The settings model of one PPD and its cache file, and the process-wide map of models by PPD
// path.
#pragma once

#include "driver/support/BaseIOPlugIn.h"
#include "driver/framework/ByteLayout.h"
#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/Soup.h"
#include "driver/support/Syncher.h"
#include "win32.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PPDParser {
class CPPDSettings;
}

// The sixteen buffers of a model, by index.
enum CfgBufferIndex : int {
    kCfgKeyTableFirst = 0,  // 0 to 6: key tables of statement categories 1, 2, 3, 5, 4, 6, 7
    kCfgKeyTableLast = 6,
    kCfgBlobCategory3 = 7,  // default settings in the key order of buffer 3
    kCfgBlobCategory4 = 8,  // ... of buffer 4
    kCfgBlobDevmode = 9,    // ... of buffer 5: the template of the private devmode settings
    kCfgSoupImage = 10,
    kCfgConstraintsPageSize = 11,     // constraints with "*NXPrintSize" read as "*PageSize"
    kCfgConstraintsNXPrintSize = 12,  // constraints with "*PageSize" read as "*NXPrintSize"
    kCfgActions = 13,
    kCfgProxies = 14,
    kCfgUnused = 15,  // never filled
    kCfgBufferCount = 16,
};

// The cache file beside a PPD (extension ".PBJ"): a header of 318 bytes, then the present
// buffers back to back in index order. Little-endian and packed.
// A cache is only ever replaced whole: it is written beside its final name and renamed into
// place. A reader checks the header against the file (total size, directory entries that follow
// one another from the header's end and end at the file's end) and each buffer against its kind
// (key tables, tree images and the soup image must read back) before using it; a cache that
// fails any check, or that was made from a PPD with another modification time, is rebuilt.
struct CfgCacheFile {
    using Tag = PPDParser::LEField<WORD, 0>;               // always 0
    using DirectoryOffset = PPDParser::LEField<DWORD, 2>;  // always 42
    using TotalSize = PPDParser::LEField<DWORD, 6>;        // the file's bytes
    using EntryCount = PPDParser::LEField<DWORD, 10>;      // always 16
    using Reserved = PPDParser::ReservedBytes<14, 28>;

    // One entry per buffer index; all zero for an absent buffer.
    struct DirectoryEntry {
        using Index = PPDParser::LEField<DWORD, 0>;
        using Offset = PPDParser::LEField<DWORD, 4>;
        using Size = PPDParser::LEField<DWORD, 8>;
        static constexpr DWORD kSize = 12;
        static_assert(PPDParser::Tiles<Index, Offset, Size>(0, kSize));
    };
    using Directory = PPDParser::RecordArray<DirectoryEntry, 42, kCfgBufferCount>;

    using Time = PPDParser::LEField<int64_t, 234>;  // the PPD's modification time, seconds since 1970 UTC
    using Language = PPDParser::ReservedBytes<242, 64>;  // a language field, not read
    using CodePage = PPDParser::LEField<DWORD, 306>;
    using Locale = PPDParser::LEField<DWORD, 310>;
    using LanguageSlot = PPDParser::LEField<int32_t, 314>;  // soup slot of the language code
    static constexpr DWORD kHeaderSize = 318;
    static_assert(PPDParser::Tiles<Tag, DirectoryOffset, TotalSize, EntryCount, Reserved, Directory, Time, Language,
                                   CodePage, Locale, LanguageSlot>(0, kHeaderSize));
};

// Why the last CfgSettings::Build failed: the step, and in words what failed where (the text and
// line of a statement that did not read, the table, tree or blob that could not be made).
struct CfgBuildError {
    enum Code : int {
        kNone = 0,             // the last build succeeded, or none was made
        kInvalidModel,         // no PPD path or no cache file source
        kPPDNotOpened,         // the PPD could not be opened
        kPPDReadFailed,        // a statement of the PPD did not read, or the reading broke off
        kExtensionReadFailed,  // the same in the PPD extension text
        kLanguage,             // the language code found no soup slot
        kStructureTable,       // the structure table came out at another size than measured
        kKeyTable,             // a key table came out at another size than measured
        kKeyTableDecode,       // a key table just written did not decode
        kTreeImage,            // a constraint, action or proxy tree image came out wrong
        kSoupImage,            // the soup image came out wrong
        kSettingsBlob,         // a default settings blob came out wrong
        kNoMemory,             // a buffer could not be allocated
    };
    Code code = kNone;
    std::u16string text;
    // What the reading of the PPD and the extension text met and got past, in words with the
    // text and line (a statement skipped, a feature never closed, a line too long, ...); kept
    // whether the build then succeeded or not.
    std::vector<std::u16string> problems;
};

// Everything the driver plug-ins know of one printer model: the PPD soup in which every slot of
// the model is a text, the default of every key, the key definitions, the key tables, the
// constraint, action and proxy trees and the default settings blobs, with the PPD's code page,
// locale and language. The model is sixteen byte buffers filled on first demand, from the cache
// file when it still matches the PPD, else by building everything from the PPD and the PPD
// extension text and writing the cache again.
//
// Callers hold the model's lock (GetCfgSettings hands the model out locked). Every operation
// answers null or 0 on an invalid model or a buffer index above 15. Every getter fills the soup
// before it interns anything, so slots that come from the cache and slots added in this process
// never collide.
class CfgSettings {
public:
    // The plug-ins are borrowed and must outlive the model: the PPD file prototype, the cache file
    // source on the ".PBJ" path and, when the extension text is read, the resource prototype with
    // the resource name. The model is valid when it has a PPD path and a cache file source.
    CfgSettings(const WCHAR* ppdPath, PPDParser::CBaseFileIOPlugIn* ppdPrototype, PPDParser::CFileIOPlugIn* cacheFile,
                const WCHAR* resourceName, PPDParser::CBaseFileIOPlugIn* resourcePrototype);
    virtual ~CfgSettings();

    CfgSettings(const CfgSettings&) = delete;
    CfgSettings& operator=(const CfgSettings&) = delete;

    bool IsValid() const { return m_valid != 0; }

    // Size of buffer n as the adopted cache header says, reading the header (or building and
    // saving) when none is adopted yet; 0 when the buffer is absent or no header can be had.
    DWORD GetBufferSize(int n);
    // Buffer n, loaded or built first when absent; null when it stays absent.
    const BYTE* GetBuffer(int n, DWORD* size);
    // The PPD soup, filled from buffer 10 while empty.
    CBaseSoup* GetSoup();
    // The default of every key (filled together with the key definitions when empty); null when
    // they cannot be had.
    KVCache* GetDefaults();
    KeyDefinitions* GetKeyDefinitions();
    // The tree of buffer 11, 12, 13 or 14, decoded on first demand; null for another n or when
    // the buffer is absent or does not decode.
    AssociationTree* GetConstraintTree(int n);

    // Decodes key table n (0 to 6) into any of the three targets: the defaults (each key's
    // setting replaces an earlier one), the key definitions and each key's listed option slots.
    // 1 on success.
    int LoadKeyBuffer(int n, KVCache* defaults, KeyDefinitions* definitions, KeyOptionLists* optionLists);
    // Appends the keyword slot of every record of key table n, in table order; 1 on success.
    int GetKeyOrder(int n, std::vector<SoupSlotID>* keys);

    // A settings blob: the fields of the settings in the record order of key table n, which must
    // be in memory already. Without a buffer the bytes needed; with one the bytes written, or the
    // bytes needed with nothing written when size is below them. Each key writes into a field of
    // exactly the size it reports, so no field spills into the next.
    DWORD WriteSettingsBlob(const KVCache* settings, int n, BYTE* buffer, DWORD size);
    // Sets the settings that a blob written with the same n holds; keys whose field lies beyond
    // size keep their value. Answers the bytes read.
    DWORD ReadSettingsBlob(KVCache* settings, int n, const BYTE* blob, DWORD size);

    // Parses the PPD and the extension text and remakes all sixteen buffers, the defaults and the
    // key definitions. The soup keeps its texts. 1 on success; on failure LastBuildError tells why
    // (also traced with OutputDebugStringW).
    int Build();
    // Why the last Build failed; code kNone after one that succeeded.
    const CfgBuildError& LastBuildError() const { return m_buildError; }
    // Writes every present buffer into the cache file; 1 on success.
    int SaveCache();
    // Reads buffer n from the cache file; 1 on success.
    int LoadCachedBuffer(int n);

    UINT GetCodePage() const { return m_codePage; }
    LCID GetLocaleId() const { return m_localeId; }
    SoupSlotID GetLanguageSlot() const { return m_languageSlot; }
    const WCHAR* GetPPDPath() const { return m_ppdPath.c_str(); }
    // The 318 header bytes last read or written (all zero until then).
    const BYTE* GetHeader() const { return m_header.data(); }

    // The intern function of the key tables: the text's slot in the soup (context), added when
    // absent; -1 for an empty text, a missing soup or a slot that 16 bits cannot hold.
    static SHORT InternText(void* context, std::u16string_view text, uint32_t hash);
    // Every setting registers its texts in a blob's scratch soup.
    static void CollectSettingStrings(const KVCache* settings, CBaseSoup* scratch);
    // Every setting takes its texts back from a blob's scratch soup.
    static void ResolveSettingStrings(KVCache* settings, CBaseSoup* scratch);
    // The PPD's modification time in seconds since 1970 UTC; 0 when the file cannot be examined.
    static int64_t FileTime(const WCHAR* path);

private:
    struct Buffer {
        std::unique_ptr<BYTE[]> data;
        DWORD size = 0;
    };

    void FreeBuffers();
    bool EnsureBuffer(int n);
    // Reads and checks the cache header; true when it is sound and matches the PPD. file is open.
    bool ReadHeader(std::array<BYTE, CfgCacheFile::kHeaderSize>& header);
    void AdoptHeader(const std::array<BYTE, CfgCacheFile::kHeaderSize>& header);
    bool HeaderAdopted() const;
    bool CheckBufferKind(int n, const BYTE* data, DWORD size);
    int RebuildDefaults();
    AssociationTree* TreeOf(int n);
    void WellKnownNeutrals();
    // Records and traces why Build failed; answers 0, Build's failure.
    int BuildFailed(CfgBuildError::Code code, const std::u16string& text);
    // The words of a text that did not read whole: what ended the reading and where (perhaps in
    // an included text), else that the reading broke off.
    std::u16string ReadFailure(const PPDParser::CPPDSettings& parser, const std::u16string& name,
                               PPDParser::CBaseFileIOPlugIn* prototype) const;
    // Puts the parser's problems from the first one on into the build error's list, in words.
    void RecordReadProblems(const PPDParser::CPPDSettings& parser, size_t first, PPDParser::CBaseFileIOPlugIn* prototype);

    std::array<BYTE, CfgCacheFile::kHeaderSize> m_header{};
    CStrSoupTmplt<LessSensitive> m_soup;
    KVCache m_defaults;
    KeyDefinitions m_definitions;
    std::array<AssociationTree, 4> m_trees;  // buffers 11 to 14
    uint32_t m_valid = 0;
    std::array<Buffer, kCfgBufferCount> m_buffers;
    std::u16string m_ppdPath;
    PPDParser::CBaseFileIOPlugIn* m_ppdPrototype;
    std::u16string m_resourceName;
    PPDParser::CBaseFileIOPlugIn* m_resourcePrototype;
    PPDParser::CFileIOPlugIn* m_cacheFile;
    UINT m_codePage = CP_THREAD_ACP;
    LCID m_localeId = 0;
    SoupSlotID m_languageSlot;
    int64_t m_buildTime = 0;  // the PPD's time when the last build began
    CfgBuildError m_buildError;
};

// Orders PPD paths with the letters A-Z folded to a-z.
struct CfgPathLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

// The one model per PPD path of the process, kept until the process ends, with the byte sources
// made for the models.
class CfgSettingsManager {
public:
    explicit CfgSettingsManager(const WCHAR* cacheExtension);
    virtual ~CfgSettingsManager();

    CfgSettingsManager(const CfgSettingsManager&) = delete;
    CfgSettingsManager& operator=(const CfgSettingsManager&) = delete;

    // The process's manager, made on first call; null when it cannot be made.
    static CfgSettingsManager* Instance();

    // The model of a PPD, locked for the calling thread; made on first demand. resourceModule is
    // the module holding the extension text (null: none); resourceName the text's resource name.
    CfgSettings* Load(const WCHAR* ppdPath, const WCHAR* resourceModule, const WCHAR* resourceName);
    // Unlocks the model of a path; nothing when either is null or the path has no model.
    void Release(const WCHAR* ppdPath, CfgSettings* settings);
    // The cache path of a PPD: its drive, folder and base name with the cache extension, in a new
    // buffer of 260 characters; null when the path is null or the result does not fit.
    WCHAR* CachePath(const WCHAR* ppdPath) const;

    static constexpr size_t kMaxPath = 260;

private:
    Syncher<CfgSettings>* Find(const std::u16string& path);

    WCHAR m_cacheExtension[256] = {};
    std::map<std::u16string, Syncher<CfgSettings>*, CfgPathLess> m_models;
    std::vector<std::unique_ptr<WCHAR[]>> m_paths;
    std::vector<std::unique_ptr<PPDParser::CBaseIOPlugIn>> m_plugIns;
};

// The model of a PPD, locked for the calling thread, or null. The extension text is resource
// "IDR_PPDEXTENSIONS" of type "PPD" in the module beside the PPD with the same base name and the
// extension of ResourceModuleExtension. The context is not used.
CfgSettings* GetCfgSettings(void* context, const WCHAR* ppdPath);
// Unlocks a model obtained from GetCfgSettings.
void ReleaseCfgSettings(void* context, const WCHAR* ppdPath, CfgSettings* settings);
// The cache path of a PPD in a new 260-character buffer that the caller frees with delete[];
// null for a null path or when memory is short.
WCHAR* GetCfgCachePath(void* context, const WCHAR* ppdPath);
// The extension of the extension-text module: the first non-empty text ever passed, "LAN" while
// none was. Later texts are ignored.
const WCHAR* ResourceModuleExtension(const WCHAR* extension);
