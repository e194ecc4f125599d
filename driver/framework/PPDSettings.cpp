// Reading the PPD and the extension text into statements.
#include "driver/framework/PPDSettings.h"

#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"
#include "driver/framework/PPDText.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PPDParser {

namespace {

// The buffer every line is first read into: lines of up to 254 bytes.
constexpr int kLineUnits = 256;
// Lines longer than that are read again whole into a buffer as large as the reader's window.
constexpr int kLongLineUnits = CFunctIO::kWindowSize;
constexpr size_t kMaxIncludePath = 260;

// The text of a path up to its file name: drive and folder ("" when it has neither).
std::u16string_view FolderOf(std::u16string_view path) {
    const size_t slash = path.find_last_of(u"\\/");
    if (slash != std::u16string_view::npos)
        return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == u':')
        return path.substr(0, 2);
    return {};
}

// Paths compare with either separator and with A to Z folded, so that one file named twice
// is seen as one by the "*Include" cycle check.
bool SamePath(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        WCHAR x = a[i] == u'\\' ? u'/' : FoldAscii(a[i]);
        WCHAR y = b[i] == u'\\' ? u'/' : FoldAscii(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

// Whether a path names a regular file (following links). Device files and pipes never end or
// never answer, so "*Include" takes regular files only.
bool IsRegularFile(std::u16string_view path) {
    std::u16string units(path);
    for (WCHAR& c : units)
        if (c == u'\\')
            c = u'/';
    if (units.empty())
        return false;
    const std::string bytes = w32utf::Utf16ToUtf8(units);
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(bytes), error);
}

bool StartsWith(const WCHAR* line, const WCHAR* prefix) {
    while (*prefix && *prefix == *line) {
        ++prefix;
        ++line;
    }
    return !*prefix;
}

// Units that the statement reader's line buffers hold past a line's terminating 0, so that the
// searches below may read eight units at a time.
constexpr int kScanPad = 8;

// The first unit from p on that ends a line (0, CR, LF) or equals stop (0 for none), in a line
// readable up to kScanPad - 1 units past its terminating 0: that 0 ends every search.
template <WCHAR stop>
const WCHAR* FindEnd(const WCHAR* p) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const __m128i other = _mm_set1_epi16(short(stop));
    for (;; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, zero), _mm_cmpeq_epi16(units, cr)),
                                          _mm_or_si128(_mm_cmpeq_epi16(units, lf), _mm_cmpeq_epi16(units, other)));
        if (const unsigned bits = unsigned(_mm_movemask_epi8(ends)))
            return p + __builtin_ctz(bits) / 2;
    }
#else
    while (!IsLineEnd(*p) && *p != stop)
        ++p;
    return p;
#endif
}

}  // namespace

// A text's bytes, taken from its source while the read's budget lasts: once the bytes of one
// Read (included texts too) reach kMaxReadBytes the source fails, so that no text, however long
// its lines or however often it is included, keeps the reader going.
class CPPDSettings::BudgetedSource : public CBaseIOPlugIn {
public:
    BudgetedSource(CPPDSettings& settings, CBaseIOPlugIn& source, const std::u16string& name)
        : m_settings(settings), m_source(source), m_name(name) {}

    BOOL Open(int mode) override { return m_source.Open(mode); }
    BOOL Close() override { return m_source.Close(); }
    int Write(const void*, int) override { return 0; }
    BOOL Seek(int offset) override {
        m_offset = offset;
        return m_source.Seek(offset);
    }
    int Read(void* buffer, int size) override {
        const int64_t left = kMaxReadBytes - m_settings.m_bytesRead;
        if (left <= 0) {
            Stop();
            m_atEnd = false;
            return 0;
        }
        const int got = m_source.Read(buffer, int(std::min<int64_t>(size, left)));
        m_atEnd = m_source.AtEnd();
        if (got > 0) {
            m_settings.m_bytesRead += got;
            m_offset += got;
            if (m_settings.m_bytesRead >= kMaxReadBytes)
                Stop();
        }
        return got;
    }

private:
    void Stop() {
        if (m_settings.m_readStopped)
            return;
        m_settings.m_readStopped = true;
        m_settings.m_problems.push_back({PPDReadProblem::kReadTooLarge, int(std::min<int64_t>(m_offset, INT32_MAX)), m_name});
    }

    CPPDSettings& m_settings;
    CBaseIOPlugIn& m_source;
    const std::u16string& m_name;
    int64_t m_offset = 0;
};

// Reads statements from one text: the grammar of a statement over one or more lines.
class CPPDSettings::StatementReader {
public:
    StatementReader(CPPDSettings& settings, CFunctIO& io, const std::u16string& name)
        : m_settings(settings), m_io(io), m_name(name) {}

    // kBadStatement: a quoted value followed by more than a translation; the statement is as far
    // as it was read and the problem is recorded. kFailed: the reading cannot go on.
    enum Result { kEnd, kStatement, kBadStatement, kFailed };

    // The next statement into *out; its texts are in the settings' store.
    Result Next(CPPDStatement& out) {
        for (;;) {
            const int position = m_io.Position();
            if (!NextLine())
                return kEnd;
            if (m_lineBytes < 2 || m_line[0] != u'*')
                continue;
            const WCHAR* text = m_line;
            int noted = 0;
            if (m_line[1] == u'%') {
                const PpdExtensionPrefix* prefix = MatchPrefix(m_line);
                if (prefix) {
                    m_work.assign(prefix->replacement);
                    m_work.append(m_line + std::char_traits<WCHAR>::length(prefix->prefix));
                    noted = prefix->category;
                } else if (IsMakerKeyword(m_line)) {
                    m_work.assign(u"*");
                    m_work.append(m_line + 2);
                    noted = 7;
                } else {
                    continue;  // a comment
                }
                m_work.append(kScanPad, u'\0');  // room for the searches, as in the line buffers
                text = m_work.c_str();
            }
            // Field by field: a whole blank statement assigned is a block store whose start-up
            // costs more than the fields.
            out.m_info = nullptr;
            out.m_valueKind = kValueNone;
            out.m_prefixClass = kPrefixNone;
            out.m_category = 0;
            out.m_status = kStatusSound;
            out.m_valuePieces = 0;
            out.m_baseKeyword = out.m_mainKeyword = out.m_option = {};
            out.m_optionTranslation = out.m_value = out.m_valueTranslation = {};
            out.m_position = position;
            m_hasOption = false;
            m_badStatement = false;
            if (!ParseStatement(out, text))
                return m_badStatement ? kBadStatement : kFailed;
            if (out.m_category == 0)
                out.m_category = noted;
            return kStatement;
        }
    }

private:
    static bool IsMakerKeyword(const WCHAR* line) {
        return std::any_of(std::begin(PpdMakerKeywordPrefixTable), std::end(PpdMakerKeywordPrefixTable),
                           [&](const WCHAR* prefix) { return StartsWith(line, prefix); });
    }

    static const PpdExtensionPrefix* MatchPrefix(const WCHAR* line) {
        for (const PpdExtensionPrefix& row : PpdExtensionPrefixTable) {
            const WCHAR* p = row.prefix;
            const WCHAR* q = line;
            while (*p && *p == *q) {
                ++p;
                ++q;
            }
            if (!*p)
                return &row;
        }
        return nullptr;
    }

    // The next line into m_line; a line too long for the first buffer is read again whole, and
    // one too long for any buffer is skipped with a report. False at the end of the text or when
    // the reader failed.
    bool NextLine() {
        for (;;) {
            const int start = m_io.Position();
            if (m_io.ReadLine(m_short, kLineUnits, &m_lineBytes, m_settings.m_codePage)) {
                m_line = m_short;
                return true;
            }
            if (m_io.LastError() != CBaseIO::kLineTooLong)
                return false;
            if (m_long.empty())
                m_long.resize(kLongLineUnits + kScanPad);
            if (m_io.Seek(start) &&
                m_io.ReadLine(m_long.data(), kLongLineUnits, &m_lineBytes, m_settings.m_codePage)) {
                m_line = m_long.data();
                return true;
            }
            if (m_io.LastError() != CBaseIO::kLineTooLong)
                return false;
            m_settings.m_problems.push_back({PPDReadProblem::kLineSkipped, start, m_name});
        }
    }

    bool ParseStatement(CPPDStatement& statement, const WCHAR* text) {
        const WCHAR* end = text;
        while (!IsKeywordEnd(*end))
            ++end;
        m_settings.SetMainKeyword(statement, std::u16string_view(text, size_t(end - text)));
        const WCHAR stop = *end;
        const WCHAR* rest = stop ? end + 1 : end;
        if (statement.m_info && statement.m_info->valueKind == kValueRaw) {
            statement.m_value = Store(rest, FindEnd<0>(rest));
            statement.m_valueKind = kValueRaw;
            statement.m_valuePieces = 1;
            return true;
        }
        if (stop == u':')
            return ParseValue(statement, rest, statement.m_info && statement.m_info->valueKind == kValueRange);
        if (IsLineEnd(stop)) {
            statement.m_valueKind = kValueEmpty;
            return true;
        }
        return ParseOption(statement, rest);
    }

    bool ParseOption(CPPDStatement& statement, const WCHAR* p) {
        // Blanks between the keyword and the option belong to neither ("*OpenUI  *Feature").
        while (IsBlank(*p))
            ++p;
        // Hex substrings are noted on the way, so that texts without them are not searched again.
        const WCHAR* start = p;
        bool optionHex = false;
        for (; !IsOptionEnd(*p); ++p)
            optionHex |= *p == u'<';
        const WCHAR* optionEnd = p;
        while (IsBlank(*p))
            ++p;
        const WCHAR* translation = p;
        const WCHAR* translationEnd = p;
        bool translationHex = false;
        if (*p == u'/') {
            for (translation = ++p; !IsTranslationEnd(*p); ++p)
                translationHex |= *p == u'<';
            translationEnd = p;
        }
        if (*p != u':')
            return true;  // the main keyword alone, no value
        statement.m_option = StoreDecoded(start, optionEnd, optionHex);
        statement.m_optionTranslation = StoreDecoded(translation, translationEnd, translationHex);
        m_hasOption = true;
        ++p;
        if (IsLineEnd(*p)) {
            statement.m_valueKind = kValueEmpty;
            return true;
        }
        return ParseValue(statement, p, statement.m_info && statement.m_info->valueKind == kValueRange);
    }

    // A quoted part is appended to rangeFirst, the first part of a range value.
    bool ParseValue(CPPDStatement& statement, const WCHAR* p, bool range, std::u16string_view rangeFirst = {}) {
        while (IsBlank(*p))
            ++p;
        if (IsLineEnd(*p))
            return true;
        if (range) {
            // The range list up to its colon, then the rest as a value of its own.
            const WCHAR* q = FindEnd<u':'>(p);
            if (*q == u':')
                ++q;
            const std::u16string_view first(p, size_t(q - p));
            statement.m_value = m_settings.m_texts.Store(first);
            statement.m_valuePieces = 1;
            const bool parsed = ParseValue(statement, q, false, first);
            if (parsed && statement.m_valueKind == kValueQuotedOption)
                statement.m_valueKind = kValueRange;
            return parsed;
        }
        if (*p == u'"')
            return ParseQuoted(statement, p + 1, rangeFirst);
        if (*p == u'^') {
            statement.m_value = Store(p + 1, FindEnd<0>(p + 1));
            statement.m_valueKind = kValueSymbol;
            statement.m_valuePieces = std::max(statement.m_valuePieces, 1);
            return true;
        }
        const WCHAR* q = FindEnd<u'/'>(p);
        // Blanks after a string value are not part of it ("*DefaultMediaType: Plain ").
        const WCHAR* valueEnd = q;
        while (valueEnd > p && IsBlank(valueEnd[-1]))
            --valueEnd;
        statement.m_value = Store(p, valueEnd);
        if (*q == u'/')
            statement.m_valueTranslation = Store(q + 1, FindEnd<0>(q + 1));
        statement.m_valueKind = kValueString;
        statement.m_valuePieces = std::max(statement.m_valuePieces, 1);
        return true;
    }

    bool ParseQuoted(CPPDStatement& statement, const WCHAR* p, std::u16string_view first) {
        statement.m_valuePieces = std::max(statement.m_valuePieces, 1);
        // A value on one line is stored straight from the line; one over several lines is
        // gathered first.
        std::u16string& value = m_value;
        value.clear();
        bool gathered = false;
        for (;;) {
            const WCHAR* q = FindEnd<u'"'>(p);
            if (*q == u'"') {
                if (gathered) {
                    value.append(p, size_t(q - p));
                    statement.m_value = m_settings.m_texts.Store(first, value);
                } else {
                    statement.m_value = m_settings.m_texts.Store(first, std::u16string_view(p, size_t(q - p)));
                }
                p = q + 1;
                break;
            }
            gathered = true;
            // The line ends inside the quotes: keep the rest with its line end and go on.
            while (*q)
                ++q;
            value.append(p, size_t(q - p));
            if (value.size() + first.size() > kMaxStatementUnits) {
                m_settings.m_problems.push_back({PPDReadProblem::kStatementTooLarge, statement.m_position, m_name});
                m_settings.m_readStopped = true;
                return false;
            }
            const int position = m_io.Position();
            if (!NextLine()) {
                if (m_io.LastError() == CBaseIO::kNothing)
                    m_settings.m_problems.push_back({PPDReadProblem::kOpenQuote, position, m_name});
                return false;
            }
            ++statement.m_valuePieces;
            p = m_line;
        }
        while (IsBlank(*p))
            ++p;
        if (*p == u'/')
            statement.m_valueTranslation = Store(p + 1, FindEnd<0>(p + 1));
        else if (!IsLineEnd(*p)) {
            m_settings.m_problems.push_back({PPDReadProblem::kBadStatement, statement.m_position, m_name});
            m_badStatement = true;
            return false;
        }
        statement.m_valueKind =
            (m_hasOption || statement.m_prefixClass == kPrefixQuery) ? kValueQuotedOption : kValueQuoted;
        return true;
    }

    std::u16string_view Store(const WCHAR* begin, const WCHAR* end) {
        return m_settings.m_texts.Store(std::u16string_view(begin, size_t(end - begin)));
    }

    // hex: whether the text holds a '<' that may open a hex substring.
    std::u16string_view StoreDecoded(const WCHAR* begin, const WCHAR* end, bool hex) {
        const std::u16string_view text(begin, size_t(end - begin));
        if (!hex)
            return m_settings.m_texts.Store(text);
        DecodeHexSubstrings(text, m_settings.m_codePage, m_decoded);
        return m_settings.m_texts.Store(m_decoded);
    }

    CPPDSettings& m_settings;
    CFunctIO& m_io;
    const std::u16string& m_name;
    WCHAR m_short[kLineUnits + kScanPad] = {};
    std::vector<WCHAR> m_long;
    const WCHAR* m_line = m_short;
    int m_lineBytes = 0;
    std::u16string m_work;     // a "*%" line as read
    std::u16string m_value;    // a quoted value over several lines
    std::u16string m_decoded;  // an option with hexadecimal substrings
    bool m_hasOption = false;  // the statement has an option part with its colon
    bool m_badStatement = false;
};

CPPDSettings::CPPDSettings(CBaseFileIOPlugIn* filePrototype) {
    if (filePrototype)
        m_filePrototype.reset(filePrototype->Create(nullptr, 0));
    if (!m_filePrototype)
        m_filePrototype = std::make_unique<CFileIOPlugIn>();
}

CPPDSettings::~CPPDSettings() = default;

int CPPDSettings::Read(const WCHAR* name, CBaseFileIOPlugIn* prototype) {
    if (!name)
        return 0;
    m_readStack.clear();
    m_bytesRead = 0;
    m_includedTexts = 0;
    m_readStopped = false;
    m_readNames.emplace_back(m_statements.size(), name);
    const int result = ReadText(std::u16string(name), prototype);
    ComputeStatus();
    return result;
}

int CPPDSettings::ReadText(const std::u16string& name, CBaseFileIOPlugIn* prototype) {
    const CBaseFileIOPlugIn* maker = prototype ? prototype : m_filePrototype.get();
    std::unique_ptr<CBaseFileIOPlugIn> source(maker->Create(name.c_str(), m_languageId));
    if (!source)
        return 1;
    m_readStack.push_back(name);
    int result = 1;
    {
        BudgetedSource budgeted(*this, *source, name);
        CFunctIO io(&budgeted);
        StatementReader reader(*this, io, name);
        CPPDStatement statement;
        for (;;) {
            const StatementReader::Result got = reader.Next(statement);
            if (m_readStopped) {
                result = 0;
                break;
            }
            if (got == StatementReader::kBadStatement) {
                // One broken statement costs only itself, unless it is part of a UI feature:
                // a feature read without it would offer the user something else.
                if (!BelongsToFeature(statement))
                    continue;
                result = 0;
                break;
            }
            if (got == StatementReader::kFailed) {
                result = io.LastError() == CBaseIO::kNothing ? 1 : 0;
                break;
            }
            if (got == StatementReader::kEnd) {
                // A text that could not be opened reads as empty; a read that broke off does not
                // count as read.
                if (io.LastError() == CBaseIO::kFillFailed)
                    result = 0;
                break;
            }
            if (!ActOnStatement(statement, name, prototype, result))
                Append(statement);
            if (m_readStopped) {
                result = 0;
                break;
            }
        }
    }
    source.reset();
    m_readStack.pop_back();
    return result;
}

namespace {

// Sound in form: the option that the keyword needs and the value kind it has.
bool SoundInForm(const CPPDStatement& statement) {
    const PpdKeyword* info = statement.m_info;
    return info && (info->optionFlag != 1 || statement.HasOption()) && statement.m_valueKind == info->valueKind;
}

}  // namespace

bool CPPDSettings::BelongsToFeature(const CPPDStatement& statement) const {
    static constexpr std::u16string_view kFrames[] = {u"*OpenUI", u"*CloseUI", u"*JCLOpenUI", u"*JCLCloseUI"};
    if (std::find(std::begin(kFrames), std::end(kFrames), statement.m_mainKeyword) != std::end(kFrames))
        return true;
    return std::find(m_featureKeywords.begin(), m_featureKeywords.end(), statement.m_baseKeyword) !=
           m_featureKeywords.end();
}

bool CPPDSettings::ActOnStatement(CPPDStatement& statement, const std::u16string& name,
                                  CBaseFileIOPlugIn* prototype, int& result) {
    if (!statement.m_info || !SoundInForm(statement))
        return false;
    switch (statement.m_info->id) {
    case kKwInclude: {
        std::u16string path;
        if (FolderOf(statement.m_value).empty())
            path.assign(FolderOf(name));
        path.append(statement.m_value);
        if (path.size() > kMaxIncludePath)
            return true;
        const CBaseFileIOPlugIn* maker = prototype ? prototype : m_filePrototype.get();
        if (dynamic_cast<const CFileIOPlugIn*>(maker) && !IsRegularFile(path)) {
            // A missing file reads as empty, as any text that cannot be opened.
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                m_problems.push_back({PPDReadProblem::kNotRegularFile, statement.m_position, name});
            return true;
        }
        const bool cycle = std::any_of(m_readStack.begin(), m_readStack.end(),
                                       [&](const std::u16string& open) { return SamePath(open, path); });
        if (cycle) {
            m_problems.push_back({PPDReadProblem::kIncludeCycle, statement.m_position, name});
        } else if (int(m_readStack.size()) > kMaxIncludeDepth) {
            m_problems.push_back({PPDReadProblem::kIncludeDepth, statement.m_position, name});
        } else if (++m_includedTexts > kMaxIncludedTexts) {
            m_problems.push_back({PPDReadProblem::kTooManyIncludes, statement.m_position, name});
            m_readStopped = true;
        } else if (!ReadText(path, prototype)) {
            result = 0;
        }
        return true;
    }
    case kKwLanguageEncoding:
        if (CompareFoldedAscii(statement.m_value, u"UTF-8") == 0) {
            m_codePage = 65001;
            m_codePageOverride = 65001;
        } else {
            m_codePageOverride = 3;
        }
        return false;
    case kKwLanguageVersion: {
        const PpdLanguage* language = FindPpdLanguage(statement.m_value);
        if (!language)
            return false;
        const LANGID id = MAKELANGID(language->primaryLanguage, language->subLanguage);
        UINT ansi = AnsiCodePageOf(id);
        if (!ansi)
            ansi = AnsiCodePageOf(MAKELANGID(language->primaryLanguage, SUBLANG_DEFAULT));
        if (m_codePageOverride != 3)
            m_codePage = m_codePageOverride;
        else if (ansi)
            m_codePage = ansi;
        m_languageId = id;
        m_languageCode = language->code;
        return false;
    }
    case kKwFileVersion:
        m_fileVersion = ReadDouble(statement.m_value, nullptr);
        return false;
    case kKwOpenUI:
    case kKwJCLOpenUI:
        m_featureKeywords.emplace_back(statement.m_option);
        return false;
    default:
        return false;
    }
}

void CPPDSettings::SetMainKeyword(CPPDStatement& statement, std::u16string_view keyword) {
    // A PPD names few keywords many times (a feature's choices, the constraints, a feature's
    // statements in turn): a statement shares the stored texts and the look-ups of the last one
    // of its keyword, found in a small table by its length and last unit.
    const size_t line = keyword.empty() ? 0 : (keyword.size() * 7 + keyword.back()) % m_keywordMemo.size();
    CPPDStatement& last = m_keywordMemo[line];
    if (keyword.empty() || !SameText(keyword, last.m_mainKeyword)) {
        last.m_mainKeyword = m_texts.Store(keyword);
        last.m_info = CPPDStmtInfo::Find(keyword);
        size_t prefix = 0;
        last.m_prefixClass = PrefixClassOf(keyword, &prefix);
        last.m_baseKeyword = prefix ? m_texts.Store(u"*", keyword.substr(prefix)) : last.m_mainKeyword;
        last.m_category = last.m_info ? last.m_info->category : 0;
    }
    statement.m_mainKeyword = last.m_mainKeyword;
    statement.m_info = last.m_info;
    statement.m_prefixClass = last.m_prefixClass;
    statement.m_baseKeyword = last.m_baseKeyword;
    statement.m_category = last.m_category;
}

void CPPDSettings::Append(const CPPDStatement& statement) {
    m_statements.push_back(&m_statementStore.Add(statement));
}

void CPPDSettings::ComputeStatus() {
    m_lastStatements.fill(nullptr);
    for (CPPDStatement* each : m_statements) {
        CPPDStatement& statement = *each;
        const PpdKeyword* info = statement.m_info;
        if (!info) {
            statement.m_status = kStatusSound;
            continue;
        }
        CPPDStatement*& last = m_lastStatements[size_t(info->id)];
        if (info->group == 1 || info->optionFlag || !last) {
            last = &statement;
        } else {
            statement.m_status = kStatusDuplicate;
            continue;
        }
        if (info->optionFlag && !statement.HasOption())
            statement.m_status = kStatusOptionMissing;
        else if (statement.m_valueKind != info->valueKind)
            statement.m_status = kStatusWrongKind;
        else
            statement.m_status = kStatusSound;
    }
}

std::u16string CPPDSettings::TextNameOf(const CPPDStatement* statement) const {
    const auto at = std::find(m_statements.begin(), m_statements.end(), statement);
    const size_t index = size_t(at - m_statements.begin());
    std::u16string name;
    for (const auto& [first, read] : m_readNames) {
        if (first <= index)
            name = read;
    }
    return name;
}

const CPPDStatement* CPPDSettings::LastStatement(int id) const {
    if (id < 0 || id >= kKeywordSlots)
        return nullptr;
    return m_lastStatements[size_t(id)];
}

}  // namespace PPDParser
