#include "driver/framework/CfgSettings.h"

#include "AssociationsUtil.h"
#include "KeyFactory.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "driver/support/SyncherLock.h"
#include "TreeImage.h"
#include "platform/cutcopy/CutCopyName.h"
#include "platform/sysprogs/CutCopies.h"
#include "platform/utf/Utf.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace {

using Header = std::array<BYTE, CfgCacheFile::kHeaderSize>;
using CacheEntry = CfgCacheFile::DirectoryEntry;
using PPDParser::KeyRecord;

// The key tables in the order the build writes and decodes them, and the statement category of
// each buffer.
constexpr int kTableOrder[] = {0, 1, 2, 5, 3, 4, 6};
constexpr int kTableCategory[] = {1, 2, 3, 5, 4, 6, 7};

constexpr int32_t kWellKnownPageSize = 5095;
constexpr int32_t kWellKnownNXPrintSize = 5096;
constexpr int32_t kWellKnownNone = 5036;
constexpr int32_t kWellKnownOff = 5041;
constexpr int32_t kWellKnownFalse = 5057;


const WCHAR kDefaultResourceExtension[] = u"LAN";
const WCHAR kResourceName[] = u"IDR_PPDEXTENSIONS";
const WCHAR kResourceType[] = u"PPD";

bool IsKeyTable(int n) { return n >= kCfgKeyTableFirst && n <= kCfgKeyTableLast; }
bool IsTree(int n) { return n >= kCfgConstraintsPageSize && n <= kCfgProxies; }

const BYTE* DirectoryEntry(const BYTE* header, int n) { return CfgCacheFile::Directory::At(header, DWORD(n)); }
DWORD EntryOffset(const BYTE* header, int n) { return CacheEntry::Offset::Get(DirectoryEntry(header, n)); }
DWORD EntrySize(const BYTE* header, int n) { return CacheEntry::Size::Get(DirectoryEntry(header, n)); }

// Reads exactly size bytes; false on a short or failed read.
bool ReadAll(PPDParser::CBaseIOPlugIn* file, BYTE* buffer, DWORD size) {
    while (size > 0) {
        const int chunk = size > 0x40000000u ? 0x40000000 : int(size);
        const int got = file->Read(buffer, chunk);
        if (got <= 0) return false;
        buffer += got;
        size -= DWORD(got);
    }
    return true;
}

bool WriteAll(PPDParser::CBaseIOPlugIn* file, const BYTE* buffer, DWORD size) {
    while (size > 0) {
        const int chunk = size > 0x40000000u ? 0x40000000 : int(size);
        const int put = file->Write(buffer, chunk);
        if (put <= 0) return false;
        buffer += put;
        size -= DWORD(put);
    }
    return true;
}

// The header's own fields and its directory: a sound cache header describes 16 entries, each
// either all zero or naming its own index, that follow one another from the header's end without
// gaps and end at the total size.
bool IsSoundHeader(const Header& header) {
    const BYTE* bytes = header.data();
    if (CfgCacheFile::Tag::Get(bytes) != 0 ||
        CfgCacheFile::DirectoryOffset::Get(bytes) != CfgCacheFile::Directory::kOffset ||
        CfgCacheFile::EntryCount::Get(bytes) != kCfgBufferCount || !CfgCacheFile::Reserved::AreZero(bytes))
        return false;
    uint64_t next = CfgCacheFile::kHeaderSize;
    for (int n = 0; n < kCfgBufferCount; ++n) {
        const BYTE* entry = DirectoryEntry(bytes, n);
        const DWORD index = CacheEntry::Index::Get(entry), offset = CacheEntry::Offset::Get(entry),
                    size = CacheEntry::Size::Get(entry);
        if (index == 0 && offset == 0 && size == 0) continue;
        if (index != DWORD(n) || offset != next || size == 0) return false;
        next += size;
    }
    const DWORD total = CfgCacheFile::TotalSize::Get(bytes);
    return next == total && total > CfgCacheFile::kHeaderSize && CfgCacheFile::Time::Get(bytes) != 0;
}

// Whether an open file ends exactly at size bytes.
bool EndsAt(PPDParser::CBaseIOPlugIn* file, DWORD size) {
    BYTE probe[2];
    if (!file->Seek(int(size - 1)) || file->Read(probe, 1) != 1) return false;
    return file->Read(probe, 1) == 0 && file->AtEnd();
}

// The PPD path's drive, folder and base name (everything before the extension of its last part).
std::u16string BaseOf(const std::u16string& path) {
    const size_t separator = path.find_last_of(u"\\/:");
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator)) return path;
    return path.substr(0, dot);
}

// Appends the nodes of a tree image to tree; an empty tree's image adds nothing. 1 on success.
// The tree image reader refuses an empty tree's image, so the model recognises this form
// itself: a PPD without proxies or actions still has its (empty) trees.
int DecodeTree(AssociationTree* tree, const BYTE* image, DWORD size) {
    if (IsEmptyTreeImage(image, size)) return 1;
    return DecodeTreeImage(tree, image, size);
}

char16_t FoldAZ(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CfgSettings

CfgSettings::CfgSettings(const WCHAR* ppdPath, PPDParser::CBaseFileIOPlugIn* ppdPrototype,
                         PPDParser::CFileIOPlugIn* cacheFile, const WCHAR* resourceName,
                         PPDParser::CBaseFileIOPlugIn* resourcePrototype)
    : m_ppdPrototype(ppdPrototype), m_resourcePrototype(resourcePrototype), m_cacheFile(cacheFile) {
    if (ppdPath) m_ppdPath = ppdPath;
    if (resourceName) m_resourceName = resourceName;
    m_valid = !m_ppdPath.empty() && m_cacheFile ? 1 : 0;
}

CfgSettings::~CfgSettings() = default;

int64_t CfgSettings::FileTime(const WCHAR* path) {
    if (!path || !*path) return 0;
    std::string narrow = w32utf::Utf16ToUtf8(path);
    for (char& c : narrow)
        if (c == '\\') c = '/';
    struct stat st;
    if (::stat(narrow.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtime);
}

SHORT CfgSettings::InternText(void* context, std::u16string_view text, uint32_t hash) {
    auto* soup = static_cast<CBaseSoup*>(context);
    if (!soup || text.empty()) return SHORT(-1);
    const SoupSlotID slot = soup->FindOrAdd(text, hash);
    // Records keep slots in 16 bits: a slot beyond them would read back as another text.
    if (slot.IsInvalid() || slot.Value() > 0x7FFF) return SHORT(-1);
    return SHORT(slot.Value());
}

void CfgSettings::FreeBuffers() {
    for (Buffer& buffer : m_buffers) {
        buffer.data.reset();
        buffer.size = 0;
    }
}

bool CfgSettings::HeaderAdopted() const { return CfgCacheFile::DirectoryOffset::Get(m_header.data()) != 0; }

void CfgSettings::AdoptHeader(const Header& header) {
    m_header = header;
    m_codePage = CfgCacheFile::CodePage::Get(header.data());
    m_localeId = CfgCacheFile::Locale::Get(header.data());
    m_languageSlot = SoupSlotID(CfgCacheFile::LanguageSlot::Get(header.data()));
}

bool CfgSettings::ReadHeader(Header& header) {
    if (!ReadAll(m_cacheFile, header.data(), CfgCacheFile::kHeaderSize) || !IsSoundHeader(header)) return false;
    const int64_t ppdTime = FileTime(m_ppdPath.c_str());
    if (ppdTime == 0 || ppdTime != CfgCacheFile::Time::Get(header.data())) return false;
    // Buffers read earlier must come from the same cache: another process may have replaced the
    // file since, and slots from two builds do not mix.
    if (HeaderAdopted() && header != m_header)
        for (const Buffer& buffer : m_buffers)
            if (buffer.data) return false;
    return EndsAt(m_cacheFile, CfgCacheFile::TotalSize::Get(header.data()));
}

bool CfgSettings::CheckBufferKind(int n, const BYTE* data, DWORD size) {
    if (IsKeyTable(n)) {
        PPDParser::CKeyTableView view;
        return view.Attach(data, size) && view.Category() == kTableCategory[n];
    }
    if (IsTree(n)) {
        AssociationTree tree;
        return DecodeTree(&tree, data, size) == 1;
    }
    if (n == kCfgSoupImage) {
        // An empty PPD soup is filled from the image right away: reading it is the check, and
        // the soup is wanted next anyway. A soup that holds texts already is never refilled.
        if (m_soup.Count() == 0) return m_soup.Deserialize(data, size) != FALSE;
        CStrSoupTmplt<LessSensitive> soup;
        return soup.Deserialize(data, size) != FALSE;
    }
    // Settings blobs have no structure of their own; their reader stays within their bounds.
    return n >= kCfgBlobCategory3 && n <= kCfgBlobDevmode;
}

int CfgSettings::LoadCachedBuffer(int n) {
    if (!m_valid || n < 0 || n >= kCfgBufferCount) return 0;
    if (!m_cacheFile->Open(PPDParser::CBaseIOPlugIn::kRead)) return 0;
    int result = 0;
    Header header{};
    if (ReadHeader(header)) {
        const DWORD size = EntrySize(header.data(), n);
        std::unique_ptr<BYTE[]> data(size ? new (std::nothrow) BYTE[size]() : nullptr);
        if (data && m_cacheFile->Seek(int(EntryOffset(header.data(), n))) && ReadAll(m_cacheFile, data.get(), size) &&
            CheckBufferKind(n, data.get(), size)) {
            m_buffers[size_t(n)].data = std::move(data);
            m_buffers[size_t(n)].size = size;
            AdoptHeader(header);
            result = 1;
        }
    }
    m_cacheFile->Close();
    return result;
}

DWORD CfgSettings::GetBufferSize(int n) {
    if (!m_valid || n < 0 || n >= kCfgBufferCount) return 0;
    if (!HeaderAdopted() && m_cacheFile->Open(PPDParser::CBaseIOPlugIn::kRead)) {
        Header header{};
        if (ReadHeader(header)) AdoptHeader(header);
        m_cacheFile->Close();
    }
    if (!HeaderAdopted() && Build()) SaveCache();
    return HeaderAdopted() ? EntrySize(m_header.data(), n) : 0;
}

bool CfgSettings::EnsureBuffer(int n) {
    if (m_buffers[size_t(n)].data) return true;
    if (LoadCachedBuffer(n)) return true;
    if (!Build()) return false;
    SaveCache();
    return m_buffers[size_t(n)].data != nullptr;
}

const BYTE* CfgSettings::GetBuffer(int n, DWORD* size) {
    if (size) *size = 0;
    if (!m_valid || n < 0 || n >= kCfgBufferCount || !EnsureBuffer(n)) return nullptr;
    if (size) *size = m_buffers[size_t(n)].size;
    return m_buffers[size_t(n)].data.get();
}

CBaseSoup* CfgSettings::GetSoup() {
    if (!m_valid) return nullptr;
    if (m_soup.Count() > 0) return &m_soup;
    if (!EnsureBuffer(kCfgSoupImage)) return nullptr;
    // A build fills the soup itself; only an image read from the cache is loaded here.
    if (m_soup.Count() == 0 &&
        !m_soup.Deserialize(m_buffers[kCfgSoupImage].data.get(), m_buffers[kCfgSoupImage].size)) {
        if (!Build()) return nullptr;
        SaveCache();
    }
    return m_soup.Count() > 0 ? &m_soup : nullptr;
}

int CfgSettings::RebuildDefaults() {
    for (int n : kTableOrder)
        if (!EnsureBuffer(n)) return 0;
    if (!GetSoup()) return 0;
    // A build on the way may have remade the tables; they are all present either way.
    for (int n : kTableOrder)
        if (!m_buffers[size_t(n)].data) return 0;
    m_defaults.Clear();
    m_definitions.Clear();
    for (int n : kTableOrder)
        if (!LoadKeyBuffer(n, &m_defaults, &m_definitions, nullptr)) return 0;
    return 1;
}

KVCache* CfgSettings::GetDefaults() {
    if (!m_valid) return nullptr;
    if (!m_defaults.IsEmpty()) return &m_defaults;
    if (!GetSoup() || !RebuildDefaults()) return nullptr;
    return &m_defaults;
}

KeyDefinitions* CfgSettings::GetKeyDefinitions() {
    return GetDefaults() ? &m_definitions : nullptr;
}

AssociationTree* CfgSettings::TreeOf(int n) { return &m_trees[size_t(n - kCfgConstraintsPageSize)]; }

void CfgSettings::WellKnownNeutrals() {
    m_soup.GetWellKnown(kWellKnownFalse, TRUE);
    m_soup.GetWellKnown(kWellKnownNone, TRUE);
    m_soup.GetWellKnown(kWellKnownOff, TRUE);
}

AssociationTree* CfgSettings::GetConstraintTree(int n) {
    if (!m_valid || !IsTree(n) || !GetSoup()) return nullptr;
    WellKnownNeutrals();
    AssociationTree* tree = TreeOf(n);
    if (!tree->IsEmpty()) return tree;
    if (!EnsureBuffer(n)) return nullptr;
    if (DecodeTree(tree, m_buffers[size_t(n)].data.get(), m_buffers[size_t(n)].size) != 1) return nullptr;
    if (n == kCfgActions)
        CActionUtil(&m_soup, &m_defaults, &m_definitions).OnLoaded(tree);
    else if (n == kCfgProxies)
        CProxyUtil(&m_soup, &m_defaults, &m_definitions).OnLoaded(tree);
    else
        ConstraintUtil(&m_soup, &m_defaults, &m_definitions).OnLoaded(tree);
    return tree;
}

int CfgSettings::LoadKeyBuffer(int n, KVCache* defaults, KeyDefinitions* definitions, KeyOptionLists* optionLists) {
    if (!m_valid || !IsKeyTable(n) || !GetSoup() || !EnsureBuffer(n)) return 0;
    PPDParser::CKeyTableView view;
    if (!view.Attach(m_buffers[size_t(n)].data.get(), m_buffers[size_t(n)].size)) return 0;
    KeyFactory factory(&m_soup);
    std::vector<COptData> options;
    std::vector<SoupSlotID> slots;
    for (DWORD i = 0; i < view.RecordCount(); ++i) {
        const BYTE* record = view.Record(i);
        std::unique_ptr<CKeySetting> setting(factory.Create(record));
        if (!setting) continue;
        const SoupSlotID key(KeyRecord::Name::Get(record));
        const SoupSlotID translation(KeyRecord::Translation::Get(record));
        const SoupSlotID flagText(KeyRecord::FlagText::Get(record));
        const CKeyData data(key, translation.IsValid() ? translation : key, flagText, 0);
        auto* base = dynamic_cast<CKeyBaseSetting*>(setting.get());
        if (definitions) {
            definitions->SetKeyData(key, data);
            options.clear();
            if (base) base->LoadOptionDefinitions(record, &options);
            definitions->AddOptions(key, std::move(options));
        }
        if (optionLists) {
            optionLists->SetKeyData(key, data);
            slots.clear();
            if (base) base->LoadOptionList(record, &slots);
            optionLists->AddOptions(key, slots);
        }
        // The defaults keep the setting itself: nothing reads it after this.
        if (defaults) defaults->Adopt(setting.release());
    }
    return 1;
}

int CfgSettings::GetKeyOrder(int n, std::vector<SoupSlotID>* keys) {
    if (!m_valid || !IsKeyTable(n) || !keys || !EnsureBuffer(n)) return 0;
    PPDParser::CKeyTableView view;
    if (!view.Attach(m_buffers[size_t(n)].data.get(), m_buffers[size_t(n)].size)) return 0;
    for (DWORD i = 0; i < view.RecordCount(); ++i) keys->push_back(SoupSlotID(KeyRecord::Name::Get(view.Record(i))));
    return 1;
}

void CfgSettings::CollectSettingStrings(const KVCache* settings, CBaseSoup* scratch) {
    if (!settings || !scratch) return;
    for (auto it = settings->Begin(); it != settings->End(); ++it)
        if (const CKeySetting* setting = settings->At(it)) setting->GetData(scratch, nullptr, 0);
}

void CfgSettings::ResolveSettingStrings(KVCache* settings, CBaseSoup* scratch) {
    if (!settings || !scratch) return;
    std::vector<SoupSlotID> keys;
    for (auto it = settings->Begin(); it != settings->End(); ++it) keys.push_back(it->first);
    for (SoupSlotID key : keys) {
        const CKeySetting* setting = settings->Find(key);
        if (!setting) continue;
        std::unique_ptr<CKeySetting> clone(setting->Clone());
        if (!clone) continue;
        clone->SetData(scratch, nullptr, 0);
        settings->Set(clone.get());
    }
}

DWORD CfgSettings::WriteSettingsBlob(const KVCache* settings, int n, BYTE* buffer, DWORD size) {
    if (!m_valid || !settings || !IsKeyTable(n) || !m_buffers[size_t(n)].data) return 0;
    PPDParser::CKeyTableView view;
    if (!view.Attach(m_buffers[size_t(n)].data.get(), m_buffers[size_t(n)].size)) return 0;
    CStrSoupTmplt<LessSensitive> scratchSoup;
    CBaseSoup* scratch = view.CountOfKind(PPDParser::kEntryStringSoup) > 0 ? &scratchSoup : nullptr;
    CollectSettingStrings(settings, scratch);

    // Every field is as wide as its key says before anything is written, so the soup key's image
    // already holds every text and each key writes into exactly its own field.
    std::vector<std::pair<const CKeySetting*, DWORD>> fields;
    uint64_t total = 0;
    for (DWORD i = 0; i < view.RecordCount(); ++i) {
        const CKeySetting* setting = settings->Find(SoupSlotID(KeyRecord::Name::Get(view.Record(i))));
        if (!setting) continue;
        const DWORD need = setting->GetData(scratch, nullptr, 0);
        fields.emplace_back(setting, need);
        total += need;
    }
    if (total > 0xFFFFFFFFu) return 0;
    if (!buffer || size < total) return DWORD(total);
    std::memset(buffer, 0, size_t(total));
    DWORD position = 0;
    for (const auto& [setting, need] : fields) {
        if (need) setting->GetData(scratch, buffer + position, need);
        position += need;
    }
    return position;
}

DWORD CfgSettings::ReadSettingsBlob(KVCache* settings, int n, const BYTE* blob, DWORD size) {
    if (!m_valid || !settings || !blob || !IsKeyTable(n) || !m_buffers[size_t(n)].data) return 0;
    PPDParser::CKeyTableView view;
    if (!view.Attach(m_buffers[size_t(n)].data.get(), m_buffers[size_t(n)].size)) return 0;
    const bool withSoup = view.CountOfKind(PPDParser::kEntryStringSoup) > 0;
    CStrSoupTmplt<LessSensitive> scratchSoup;
    CBaseSoup* scratch = withSoup ? &scratchSoup : nullptr;

    // Field widths come from the settings as they are, measured against a soup of their own so
    // that the blob's soup holds only what the blob brings.
    struct Field {
        SoupSlotID key;
        int kind;
        uint64_t offset;
        DWORD need;
    };
    std::vector<Field> fields;
    CStrSoupTmplt<LessSensitive> sizingSoup;
    uint64_t offset = 0;
    for (DWORD i = 0; i < view.RecordCount(); ++i) {
        const BYTE* record = view.Record(i);
        const SoupSlotID key(KeyRecord::Name::Get(record));
        const CKeySetting* setting = settings->Find(key);
        if (!setting) continue;
        const DWORD need = setting->GetData(withSoup ? &sizingSoup : nullptr, nullptr, 0);
        fields.push_back({key, KeyRecord::Kind::Get(record), offset, need});
        offset += need;
    }

    // The soup keys' fields are read first, so that every other key finds the blob's texts in
    // the soup whatever its place in the table.
    DWORD read = 0;
    auto readField = [&](const Field& field) {
        if (field.offset + field.need > size) return;
        const CKeySetting* setting = settings->Find(field.key);
        if (!setting) return;
        std::unique_ptr<CKeySetting> clone(setting->Clone());
        if (!clone) return;
        clone->SetData(scratch, blob + field.offset, field.need);
        settings->Set(clone.get());
        read += field.need;
    };
    for (const Field& field : fields)
        if (field.kind == PPDParser::kEntryStringSoup) readField(field);
    for (const Field& field : fields)
        if (field.kind != PPDParser::kEntryStringSoup) readField(field);
    ResolveSettingStrings(settings, scratch);
    return read;
}

namespace {

// A number in the words of a build failure.
std::u16string Number(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The lines (from 1) holding byte offsets of a text, given in ascending order, counting LF,
// CR LF and a lone CR as line ends, in one reading of the text; all 0 when it cannot be read
// again.
std::vector<int> LinesOfOffsets(PPDParser::CBaseFileIOPlugIn* prototype, const std::u16string& name,
                                const std::vector<int>& offsets) {
    std::vector<int> lines(offsets.size(), 0);
    std::unique_ptr<PPDParser::CBaseFileIOPlugIn> text(
        prototype ? prototype->Create(name.c_str(), 0) : new (std::nothrow) PPDParser::CFileIOPlugIn(name.c_str()));
    if (!text || !text->Open(PPDParser::CBaseIOPlugIn::kRead)) return lines;
    int line = 1;
    bool afterCR = false;
    BYTE block[4096];
    int read = 0;
    size_t next = 0;
    for (; next < offsets.size(); ++next) {
        // The bytes before the offset are counted; a text shorter than it ends the count.
        while (read < offsets[next]) {
            const int got = text->Read(block, std::min(int(sizeof block), offsets[next] - read));
            if (got <= 0) break;
            for (int i = 0; i < got; ++i) {
                if (block[i] == '\r' || (block[i] == '\n' && !afterCR)) ++line;
                afterCR = block[i] == '\r';
            }
            read += got;
        }
        lines[next] = line;
    }
    text->Close();
    return lines;
}

}  // namespace

int CfgSettings::BuildFailed(CfgBuildError::Code code, const std::u16string& text) {
    m_buildError.code = code;
    m_buildError.text = text;
    OutputDebugStringW((u"CfgSettings::Build " + m_ppdPath + u": " + text + u"\n").c_str());
    return 0;
}

namespace {

// One problem of a reading in words: what, in which text, at which line (0: not known) and byte.
std::u16string DescribeReadProblem(const PPDParser::PPDReadProblem& problem, int line) {
    using Problem = PPDParser::PPDReadProblem;
    std::u16string where;
    if (line) where = u" at line " + Number(uint64_t(line));
    where += u" (byte " + Number(uint64_t(std::max(problem.position, 0))) + u")";
    const std::u16string& text = problem.name;
    switch (problem.code) {
    case Problem::kLineSkipped: return u"a line of " + text + u" too long to read was skipped" + where;
    case Problem::kIncludeCycle: return u"an \"*Include\" of " + text + u" names a text being read; not followed" + where;
    case Problem::kIncludeDepth: return u"an \"*Include\" of " + text + u" nests too deep; not followed" + where;
    case Problem::kOpenQuote: return text + u" ends inside a quoted value; the statement was dropped" + where;
    case Problem::kBadStatement: return u"a statement of " + text + u" did not read" + where;
    case Problem::kUnclosedFeature:
        return u"the UI feature " + problem.subject + u" of " + text + u" is never closed" + where;
    case Problem::kNotRegularFile: return u"an \"*Include\" of " + text + u" names no regular file; not read" + where;
    case Problem::kStatementTooLarge:
        return u"a statement of " + text + u" passed the limit of " +
               Number(PPDParser::CPPDSettings::kMaxStatementUnits) + u" characters" + where;
    case Problem::kReadTooLarge:
        return u"reading " + text + u" passed the limit of " + Number(uint64_t(PPDParser::CPPDSettings::kMaxReadBytes)) +
               u" bytes" + where;
    case Problem::kTooManyIncludes:
        return u"reading " + text + u" included more than " + Number(uint64_t(PPDParser::CPPDSettings::kMaxIncludedTexts)) +
               u" texts" + where;
    default: return u"a problem in " + text + where;
    }
}

// Counting the lines of a text that passed the read's limit would read it all again.
bool CountsLines(const PPDParser::PPDReadProblem& problem) {
    return problem.code != PPDParser::PPDReadProblem::kReadTooLarge;
}

int LineOf(const PPDParser::PPDReadProblem& problem, PPDParser::CBaseFileIOPlugIn* prototype) {
    return CountsLines(problem) ? LinesOfOffsets(prototype, problem.name, {problem.position}).front() : 0;
}

}  // namespace

std::u16string CfgSettings::ReadFailure(const PPDParser::CPPDSettings& parser, const std::u16string& name,
                                        PPDParser::CBaseFileIOPlugIn* prototype) const {
    // The last problem is what ended the reading when it is one that ends it; it may lie in a
    // text that the one read includes.
    using Problem = PPDParser::PPDReadProblem;
    const std::vector<Problem>& problems = parser.Problems();
    if (!problems.empty()) {
        const Problem& last = problems.back();
        if (last.code == Problem::kBadStatement || last.code == Problem::kStatementTooLarge ||
            last.code == Problem::kReadTooLarge || last.code == Problem::kTooManyIncludes)
            return DescribeReadProblem(last, LineOf(last, prototype));
    }
    return u"reading " + name + u" broke off";
}

void CfgSettings::RecordReadProblems(const PPDParser::CPPDSettings& parser, size_t first,
                                     PPDParser::CBaseFileIOPlugIn* prototype) {
    using Problem = PPDParser::PPDReadProblem;
    const std::vector<Problem>& problems = parser.Problems();
    if (first >= problems.size()) return;
    // The lines are counted in one reading of each text, over the problems' offsets in order.
    std::vector<size_t> order;
    for (size_t i = first; i < problems.size(); ++i)
        if (CountsLines(problems[i])) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return problems[a].name != problems[b].name ? problems[a].name < problems[b].name
                                                    : problems[a].position < problems[b].position;
    });
    std::vector<int> lines(problems.size(), 0);
    std::vector<int> offsets;
    for (size_t begin = 0, end; begin < order.size(); begin = end) {
        offsets.clear();
        for (end = begin; end < order.size() && problems[order[end]].name == problems[order[begin]].name; ++end)
            offsets.push_back(problems[order[end]].position);
        const std::vector<int> found = LinesOfOffsets(prototype, problems[order[begin]].name, offsets);
        for (size_t k = begin; k < end; ++k) lines[order[k]] = found[k - begin];
    }
    for (size_t i = first; i < problems.size(); ++i)
        m_buildError.problems.push_back(DescribeReadProblem(problems[i], lines[i]));
}

int CfgSettings::Build() {
    m_buildError = CfgBuildError();
    if (!m_valid) return BuildFailed(CfgBuildError::kInvalidModel, u"the model has no PPD path or no cache file");
    m_buildTime = FileTime(m_ppdPath.c_str());
    PPDParser::CPPDSettings parser(m_ppdPrototype);
    FreeBuffers();

    // The parser reads a text it cannot open as empty; a model without its PPD is no model.
    {
        std::unique_ptr<PPDParser::CBaseFileIOPlugIn> probe(
            m_ppdPrototype ? m_ppdPrototype->Create(m_ppdPath.c_str(), 0) : new (std::nothrow) PPDParser::CFileIOPlugIn(m_ppdPath.c_str()));
        if (!probe) return BuildFailed(CfgBuildError::kNoMemory, u"no memory for the source of " + m_ppdPath);
        if (!probe->Open(PPDParser::CBaseIOPlugIn::kRead))
            return BuildFailed(CfgBuildError::kPPDNotOpened, u"the PPD " + m_ppdPath + u" could not be opened");
        probe->Close();
    }
    const int ppdRead = parser.Read(m_ppdPath.c_str());
    RecordReadProblems(parser, 0, m_ppdPrototype);
    if (ppdRead != 1)
        return BuildFailed(CfgBuildError::kPPDReadFailed, ReadFailure(parser, m_ppdPath, m_ppdPrototype));
    if (!m_resourceName.empty() && m_resourcePrototype) {
        const size_t first = parser.Problems().size();
        const int extensionRead = parser.Read(m_resourceName.c_str(), m_resourcePrototype);
        RecordReadProblems(parser, first, m_resourcePrototype);
        if (extensionRead != 1)
            return BuildFailed(CfgBuildError::kExtensionReadFailed,
                               ReadFailure(parser, m_resourceName, m_resourcePrototype));
    }
    // Grouping finds the features that were never closed.
    const size_t grouped = parser.Problems().size();
    parser.BuildEntries(parser.Statements(), 1);
    for (int category = 0; category < PPDParser::kCategoryCount; ++category) parser.ExpandProxies(category);
    RecordReadProblems(parser, grouped, m_ppdPrototype);

    // Every table asks for the slot of each distinct text once; the language code's slot comes
    // first.
    PPDParser::SlotCache slots(InternText, &m_soup);
    // The soup stays locked while the tables are written.
    std::optional<CBaseSoup::Batch> soupBatch(std::in_place, m_soup);
    const SHORT language = slots(parser.LanguageCode());
    if (language < 0)
        return BuildFailed(CfgBuildError::kLanguage, u"the language code \"" + parser.LanguageCode() + u"\" found no soup slot");

    std::vector<BYTE> structure(parser.WriteStructureTable(InternText, &m_soup, nullptr, 0, &slots));
    if (structure.empty() ||
        parser.WriteStructureTable(InternText, &m_soup, structure.data(), DWORD(structure.size()), &slots) !=
            structure.size())
        return BuildFailed(CfgBuildError::kStructureTable,
                           u"the structure table did not come out at its " + Number(structure.size()) + u" bytes");

    for (int n : kTableOrder) {
        const DWORD size = parser.WriteKeyTable(kTableCategory[n], InternText, &m_soup, nullptr, 0, &slots);
        std::unique_ptr<BYTE[]> data(size ? new (std::nothrow) BYTE[size]() : nullptr);
        if (!data)
            return BuildFailed(CfgBuildError::kNoMemory,
                               u"no memory for key table " + Number(n) + u" (" + Number(size) + u" bytes)");
        if (parser.WriteKeyTable(kTableCategory[n], InternText, &m_soup, data.get(), size, &slots) != size)
            return BuildFailed(CfgBuildError::kKeyTable,
                               u"key table " + Number(n) + u" did not come out at its " + Number(size) + u" bytes");
        m_buffers[size_t(n)].data = std::move(data);
        m_buffers[size_t(n)].size = size;
    }
    soupBatch.reset();

    m_defaults.Clear();
    m_definitions.Clear();
    for (int n : kTableOrder)
        if (!LoadKeyBuffer(n, &m_defaults, &m_definitions, nullptr))
            return BuildFailed(CfgBuildError::kKeyTableDecode, u"key table " + Number(n) + u" did not decode");

    // The trees are made in one piece each: only their images are kept.
    std::vector<AssociationEdge> edges;
    FlatTree proxies, constraints, actions;
    const DWORD structureSize = DWORD(structure.size());
    // A proxy or constraint statement makes at most one edge: room for every row of the table.
    edges.reserve(structureSize / PPDParser::StructureRecord::Row::kSize);
    CProxyUtil proxyUtil(&m_soup, &m_defaults, &m_definitions);
    proxyUtil.Associate(&edges, PPDParser::kKwUIProxy, structure.data(), structureSize);
    proxyUtil.Finish(edges, &proxies);
    edges.clear();
    ConstraintUtil constraintUtil(&m_soup, &m_defaults, &m_definitions);
    constraintUtil.Associate(&edges, PPDParser::kKwUIConstraints, structure.data(), structureSize);
    constraintUtil.Associate(&edges, PPDParser::kKwNonUIConstraints, structure.data(), structureSize);
    constraintUtil.Finish(edges, &constraints);
    edges.clear();
    CActionUtil actionUtil(&m_soup, &m_defaults, &m_definitions);
    actionUtil.Associate(&edges, PPDParser::kKwUIActions, structure.data(), structureSize);
    actionUtil.Finish(edges, &actions);

    const SoupSlotID pageSize = m_soup.GetWellKnown(kWellKnownPageSize, TRUE);
    const SoupSlotID printSize = m_soup.GetWellKnown(kWellKnownNXPrintSize, TRUE);
    // The two print-size views of the constraints are made one after the other in one tree.
    FlatTree view;
    const std::pair<int, const FlatTree*> trees[] = {
        {kCfgProxies, &proxies}, {kCfgConstraintsPageSize, &view}, {kCfgConstraintsNXPrintSize, &view},
        {kCfgActions, &actions}};
    for (const auto& [n, tree] : trees) {
        if (n == kCfgConstraintsPageSize)
            constraintUtil.SubstituteKey(constraints, printSize, pageSize, &view);
        else if (n == kCfgConstraintsNXPrintSize)
            constraintUtil.SubstituteKey(constraints, pageSize, printSize, &view);
        const DWORD size = WriteTreeImage(*tree, nullptr, 0);
        // The writer clears the whole image itself.
        std::unique_ptr<BYTE[]> data(size ? new (std::nothrow) BYTE[size] : nullptr);
        if (!data)
            return BuildFailed(CfgBuildError::kNoMemory,
                               u"no memory for tree image " + Number(n) + u" (" + Number(size) + u" bytes)");
        if (WriteTreeImage(*tree, data.get(), size) != size)
            return BuildFailed(CfgBuildError::kTreeImage,
                               u"tree image " + Number(n) + u" did not come out at its " + Number(size) + u" bytes");
        m_buffers[size_t(n)].data = std::move(data);
        m_buffers[size_t(n)].size = size;
    }

    {
        const DWORD size = m_soup.Serialize(nullptr, 0);
        std::unique_ptr<BYTE[]> data(size ? new (std::nothrow) BYTE[size]() : nullptr);
        if (!data)
            return BuildFailed(CfgBuildError::kNoMemory, u"no memory for the soup image (" + Number(size) + u" bytes)");
        if (m_soup.Serialize(data.get(), size) != size)
            return BuildFailed(CfgBuildError::kSoupImage,
                               u"the soup image did not come out at its " + Number(size) + u" bytes");
        m_buffers[kCfgSoupImage].data = std::move(data);
        m_buffers[kCfgSoupImage].size = size;
    }

    const std::pair<int, int> blobs[] = {{kCfgBlobDevmode, 5}, {kCfgBlobCategory3, 3}, {kCfgBlobCategory4, 4}};
    for (const auto& [n, table] : blobs) {
        const DWORD size = WriteSettingsBlob(&m_defaults, table, nullptr, 0);
        if (size == 0) continue;
        std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size]());
        if (!data)
            return BuildFailed(CfgBuildError::kNoMemory,
                               u"no memory for settings blob " + Number(n) + u" (" + Number(size) + u" bytes)");
        if (WriteSettingsBlob(&m_defaults, table, data.get(), size) != size)
            return BuildFailed(CfgBuildError::kSettingsBlob,
                               u"settings blob " + Number(n) + u" did not come out at its " + Number(size) + u" bytes");
        m_buffers[size_t(n)].data = std::move(data);
        m_buffers[size_t(n)].size = size;
    }

    m_codePage = parser.CodePage();
    m_localeId = LCID(parser.LanguageId());
    m_languageSlot = SoupSlotID(language);
    return 1;
}

int CfgSettings::SaveCache() {
    if (!m_valid) return 0;
    Header header{};
    CfgCacheFile::DirectoryOffset::Put(header.data(), CfgCacheFile::Directory::kOffset);
    CfgCacheFile::EntryCount::Put(header.data(), kCfgBufferCount);
    uint64_t offset = CfgCacheFile::kHeaderSize;
    for (int n = 0; n < kCfgBufferCount; ++n) {
        const Buffer& buffer = m_buffers[size_t(n)];
        if (!buffer.data || buffer.size == 0) continue;
        BYTE* entry = CfgCacheFile::Directory::At(header.data(), DWORD(n));
        CacheEntry::Index::Put(entry, DWORD(n));
        CacheEntry::Offset::Put(entry, DWORD(offset));
        CacheEntry::Size::Put(entry, buffer.size);
        offset += buffer.size;
    }
    // The time of the PPD the buffers were made from: a PPD changed during the build leaves a
    // cache that the next reader finds stale.
    const int64_t time = m_buildTime ? m_buildTime : FileTime(m_ppdPath.c_str());
    if (offset == CfgCacheFile::kHeaderSize || offset > 0x7FFFFFFFu || time == 0) return 0;
    CfgCacheFile::TotalSize::Put(header.data(), DWORD(offset));
    CfgCacheFile::Time::Put(header.data(), time);
    CfgCacheFile::CodePage::Put(header.data(), m_codePage);
    CfgCacheFile::Locale::Put(header.data(), m_localeId);
    CfgCacheFile::LanguageSlot::Put(header.data(), m_languageSlot.Value());

    // Readers in other processes must never see a half-written cache: the file is written as a
    // cut copy beside it, made afresh at a name of this writer's own (never through what stands
    // there), and renamed over the cache once complete. What a killed writer left goes first.
    const WCHAR* cachePath = m_cacheFile->GetPath();
    if (!cachePath) return 0;
    std::string folder = w32utf::Utf16ToUtf8(cachePath);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (name.empty())
        return 0;
    sysprogs::ClearCutCopies(folder, name);
    const std::u16string temporary =
        w32utf::Utf8ToUtf16(folder + "/" + cutcopy::Name(name, cutcopy::Kind::kNew, cutcopy::NextTag()));
    PPDParser::CFileIOPlugIn file;
    if (!file.Init(temporary.c_str()) || !file.Open(PPDParser::CBaseIOPlugIn::kCreateNew))
        return 0;
    bool written = WriteAll(&file, header.data(), CfgCacheFile::kHeaderSize);
    for (int n = 0; written && n < kCfgBufferCount; ++n) {
        const Buffer& buffer = m_buffers[size_t(n)];
        if (buffer.data && buffer.size) written = WriteAll(&file, buffer.data.get(), buffer.size);
    }
    const bool closed = file.Close() != 0;
    if (!written || !closed || !MoveFileExW(temporary.c_str(), cachePath, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        return 0;
    }
    AdoptHeader(header);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CfgSettingsManager and the entry points

namespace {

SyncherLockWord g_managerCreation{nullptr};
SyncherLockWord g_modelMap{nullptr};
SyncherLockWord g_extensionLock{nullptr};

// The manager lives until the process ends; its Syncher's own lock is not used.
std::unique_ptr<Syncher<CfgSettingsManager>> g_manager;
CfgSettingsManager* g_managerObject = nullptr;

WCHAR g_resourceExtension[256] = {};

}  // namespace

bool CfgPathLess::operator()(const std::u16string& a, const std::u16string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldAZ(a[i]), y = FoldAZ(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

CfgSettingsManager::CfgSettingsManager(const WCHAR* cacheExtension) {
    if (cacheExtension) lstrcpynW(m_cacheExtension, cacheExtension, 256);
}

CfgSettingsManager::~CfgSettingsManager() {
    for (auto& [path, syncher] : m_models) delete syncher;
    m_models.clear();
}

CfgSettingsManager* CfgSettingsManager::Instance() {
    SyncherLock lock(&g_managerCreation);
    if (!g_managerObject) {
        auto* manager = new (std::nothrow) CfgSettingsManager(u".PBJ");
        if (!manager) return nullptr;
        g_manager.reset(new (std::nothrow) Syncher<CfgSettingsManager>(manager));
        if (!g_manager) {
            delete manager;
            return nullptr;
        }
        g_managerObject = manager;
    }
    return g_managerObject;
}

WCHAR* CfgSettingsManager::CachePath(const WCHAR* ppdPath) const {
    if (!ppdPath) return nullptr;
    const std::u16string path = BaseOf(ppdPath) + m_cacheExtension;
    if (path.size() >= kMaxPath) return nullptr;
    auto* buffer = new (std::nothrow) WCHAR[kMaxPath];
    if (!buffer) return nullptr;
    std::memset(buffer, 0, kMaxPath * sizeof(WCHAR));
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return buffer;
}

Syncher<CfgSettings>* CfgSettingsManager::Find(const std::u16string& path) {
    auto it = m_models.find(path);
    return it == m_models.end() ? nullptr : it->second;
}

CfgSettings* CfgSettingsManager::Load(const WCHAR* ppdPath, const WCHAR* resourceModule, const WCHAR* resourceName) {
    if (!ppdPath || !*ppdPath) return nullptr;
    const std::u16string path(ppdPath);
    std::unique_ptr<WCHAR[]> cachePath;
    Syncher<CfgSettings>* existing;
    {
        SyncherLock lock(&g_modelMap);
        cachePath.reset(CachePath(ppdPath));
        existing = Find(path);
    }
    // Never wait for a model while holding the map: its holder may be on its way to the map.
    if (existing) return existing->Acquire();
    if (!cachePath || path.size() >= kMaxPath) return nullptr;

    // The byte sources are made outside the lock; they join the manager with a new model, or go
    // when another thread has made the model meanwhile.
    std::unique_ptr<PPDParser::CResIOPlugIn> resource;
    if (resourceModule) {
        resource.reset(new (std::nothrow) PPDParser::CResIOPlugIn());
        if (!resource || !resource->Init(resourceModule, nullptr, kResourceType, nullptr, 0)) return nullptr;
    }
    std::unique_ptr<PPDParser::CFileIOPlugIn> prototype(new (std::nothrow) PPDParser::CFileIOPlugIn());
    std::unique_ptr<PPDParser::CFileIOPlugIn> cacheFile(new (std::nothrow) PPDParser::CFileIOPlugIn(cachePath.get()));
    if (!prototype || !cacheFile || !cacheFile->GetPath()) return nullptr;

    Syncher<CfgSettings>* syncher = nullptr;
    {
        SyncherLock lock(&g_modelMap);
        syncher = Find(path);
        if (!syncher) {
            std::unique_ptr<CfgSettings> model(new (std::nothrow) CfgSettings(
                ppdPath, prototype.get(), cacheFile.get(), resource ? resourceName : nullptr, resource.get()));
            std::unique_ptr<WCHAR[]> key(new (std::nothrow) WCHAR[kMaxPath]);
            if (!model || !key) return nullptr;
            std::unique_ptr<Syncher<CfgSettings>> holder(new (std::nothrow) Syncher<CfgSettings>(model.get()));
            if (!holder) return nullptr;
            model.release();
            std::memset(key.get(), 0, kMaxPath * sizeof(WCHAR));
            std::memcpy(key.get(), ppdPath, (path.size() + 1) * sizeof(WCHAR));
            m_models.emplace(std::u16string(key.get()), holder.get());
            m_paths.push_back(std::move(key));
            syncher = holder.release();
            // The model's byte sources live as long as the manager, from the moment another
            // thread can find the model.
            m_plugIns.push_back(std::move(prototype));
            m_plugIns.push_back(std::move(cacheFile));
            if (resource) m_plugIns.push_back(std::move(resource));
        }
    }
    return syncher->Acquire();
}

void CfgSettingsManager::Release(const WCHAR* ppdPath, CfgSettings* settings) {
    if (!ppdPath || !settings) return;
    Syncher<CfgSettings>* syncher;
    {
        SyncherLock lock(&g_modelMap);
        syncher = Find(ppdPath);
    }
    if (syncher) syncher->Release();
}

const WCHAR* ResourceModuleExtension(const WCHAR* extension) {
    SyncherLock lock(&g_extensionLock);
    if (!g_resourceExtension[0] && extension && *extension) lstrcpynW(g_resourceExtension, extension, 256);
    return g_resourceExtension[0] ? g_resourceExtension : kDefaultResourceExtension;
}

CfgSettings* GetCfgSettings(void*, const WCHAR* ppdPath) {
    CfgSettingsManager* manager = CfgSettingsManager::Instance();
    if (!manager || !ppdPath) return nullptr;
    const std::u16string module = BaseOf(ppdPath) + u"." + ResourceModuleExtension(nullptr);
    return manager->Load(ppdPath, module.c_str(), kResourceName);
}

void ReleaseCfgSettings(void*, const WCHAR* ppdPath, CfgSettings* settings) {
    if (!ppdPath || !settings) return;
    if (CfgSettingsManager* manager = CfgSettingsManager::Instance()) manager->Release(ppdPath, settings);
}

WCHAR* GetCfgCachePath(void*, const WCHAR* ppdPath) {
    CfgSettingsManager* manager = CfgSettingsManager::Instance();
    return manager ? manager->CachePath(ppdPath) : nullptr;
}
