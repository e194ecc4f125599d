// The parsed PPD: the statements of the PPD and of the PPD extension text in the order read,
// the text's language and code page, and the entries grouped from the statements, written out
// as key tables and the structure table.
#pragma once

#include "driver/framework/PPDEntry.h"
#include "driver/framework/PPDStatement.h"
#include "driver/framework/PPDText.h"
#include "w32types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace PPDParser {

class CBaseFileIOPlugIn;

// A problem met while reading: one that the reading survived, or what ended it.
struct PPDReadProblem {
    enum Code : int {
        kLineSkipped = 1,    // a line too long to be read whole was skipped
        kIncludeCycle = 2,   // an "*Include" named a text that was being read already
        kIncludeDepth = 3,   // "*Include" nested deeper than kMaxIncludeDepth
        kOpenQuote = 4,      // the text ended inside a quoted value; the statement was dropped
        // A quoted value followed by more than a translation: the statement was skipped, or,
        // when it frames or sets a UI feature, the reading ended.
        kBadStatement = 5,
        kUnclosedFeature = 6,   // a UI feature never closed was closed where it could not go on
        kNotRegularFile = 7,    // an "*Include" named something other than a regular file
        kStatementTooLarge = 8, // a statement passed kMaxStatementUnits; the reading ended
        kReadTooLarge = 9,      // the texts of one Read passed kMaxReadBytes; the reading ended
        kTooManyIncludes = 10,  // one Read included more than kMaxIncludedTexts; the reading ended
    };
    int code;
    int position;         // byte offset in the text
    std::u16string name;  // the text being read
    std::u16string subject = {};  // what the problem is about: the feature of kUnclosedFeature
};

// One PPD as parsed for one build of the settings model: read (the PPD, then the extension
// text), grouped into entries, written out as tables, then dropped.
class CPPDSettings {
public:
    // Texts named without a prototype are files read through a copy of filePrototype (a new
    // file source when none is given).
    explicit CPPDSettings(CBaseFileIOPlugIn* filePrototype = nullptr);
    virtual ~CPPDSettings();

    CPPDSettings(const CPPDSettings&) = delete;
    CPPDSettings& operator=(const CPPDSettings&) = delete;

    // Reads one text and appends its statements; then recomputes every statement's status and
    // the last statements. Without a prototype the name is a file path; with one (a resource
    // source) it names what that prototype reads. A text that cannot be opened reads as empty.
    // A statement that does not parse is skipped and recorded in Problems. Returns 1, or 0 when
    // such a statement frames or sets a UI feature, a limit below was passed, or the reading
    // broke off (what came before is kept either way).
    int Read(const WCHAR* name, CBaseFileIOPlugIn* prototype = nullptr);

    // Groups statements into the entry lists, the current category starting at startCategory.
    void BuildEntries(std::span<CPPDStatement* const> statements, int startCategory);
    // Adds the None/All/Some option keys named by the "*UIProxy" entries of a category.
    void ExpandProxies(int category);
    // Key table of a category: the size needed (buffer null), else the size written; a buffer
    // below the header gets the header size and nothing. 0 for a category of 8 or more or a
    // missing intern function. slots, when given, is made with the same intern function and
    // context and used with these settings only (it keeps views of their texts): the writings
    // that share it ask the intern function once per distinct text in all.
    DWORD WriteKeyTable(int category, InternFunction intern, void* context, BYTE* buffer, DWORD size,
                        SlotCache* slots = nullptr);
    // The structure table, sized and written the same way.
    DWORD WriteStructureTable(InternFunction intern, void* context, BYTE* buffer, DWORD size,
                              SlotCache* slots = nullptr);

    // The statements in the order read; they and their texts live as long as the settings.
    const std::vector<CPPDStatement*>& Statements() const { return m_statements; }
    // The sound statement standing for a keyword id (1 to 274), or null.
    const CPPDStatement* LastStatement(int id) const;
    const std::vector<std::unique_ptr<CPPDEntry>>& Entries(int category) const;
    // The entry into which the first statement of a structure keyword was filed, or null.
    const CPPDEntry* StructureEntry(int keywordId) const;

    double FileVersion() const { return m_fileVersion; }
    UINT CodePage() const { return m_codePage; }
    LANGID LanguageId() const { return m_languageId; }
    const std::u16string& LanguageCode() const { return m_languageCode; }
    const std::vector<PPDReadProblem>& Problems() const { return m_problems; }

    // Deepest nesting of "*Include" that is followed.
    static constexpr int kMaxIncludeDepth = 8;
    // The largest statement (a quoted value over its lines) and the most bytes that one Read
    // takes from its text and the texts it includes; the largest real PPDs hold statements of a
    // few kilobytes and are below a megabyte.
    static constexpr size_t kMaxStatementUnits = 1u << 20;
    static constexpr int64_t kMaxReadBytes = 32ll << 20;
    // The most texts that one Read includes, however small.
    static constexpr int kMaxIncludedTexts = 256;

private:
    class StatementReader;
    friend class StatementReader;
    class BudgetedSource;
    friend class BudgetedSource;

    int ReadText(const std::u16string& name, CBaseFileIOPlugIn* prototype);
    // Acts on "*Include" and the language and version statements; true when the statement is
    // not to be kept. A failed included text clears result.
    bool ActOnStatement(CPPDStatement& statement, const std::u16string& name, CBaseFileIOPlugIn* prototype,
                        int& result);
    void ComputeStatus();
    // Whether a statement frames a UI feature or sets one opened so far.
    bool BelongsToFeature(const CPPDStatement& statement) const;
    // The name given to the Read that read a statement (a text it includes holds the statement
    // when it came from an "*Include").
    std::u16string TextNameOf(const CPPDStatement* statement) const;
    // The entry of that name in a category's list (for category 7, one of category 6 first), made
    // when there is none; *made, when given, becomes true when it was (and is left alone when not).
    CPPDEntry* FindOrMakeEntry(int category, int kind, std::u16string_view name, bool* made = nullptr);
    CPPDEntry* FindOrMakeEntryIndexed(int category, int kind, std::u16string_view name, bool* made);
    // The entry that FindOrMakeEntry would find, or null; nothing is made.
    const CPPDEntry* FindEntry(int category, std::u16string_view name) const;
    // The first entry, but except, whose name is the keyword of a default statement in another
    // case: among the features closed early, then in the list FindOrMakeEntry looks in.
    CPPDEntry* FindEntryInAnotherCase(int category, const CPPDStatement& statement,
                                      const std::unordered_map<std::u16string_view, CPPDEntry*>& unclosed,
                                      const CPPDEntry* except) const;
    // Removes the entry made last in a category's list.
    void DropNewestEntry(int category);
    // Sets a statement's main keyword (stored), keyword information, prefix class, base keyword
    // and its keyword's category.
    void SetMainKeyword(CPPDStatement& statement, std::u16string_view keyword);
    void Append(const CPPDStatement& statement);
    void RecordStructureEntry(int keywordId, CPPDEntry* entry);

    std::unique_ptr<CBaseFileIOPlugIn> m_filePrototype;
    // Keyword fields that SetMainKeyword gave, the last of each line of the table.
    std::array<CPPDStatement, 64> m_keywordMemo{};
    // The entry that FindOrMakeEntry answered last, and the category it was asked for.
    CPPDEntry* m_lastEntry = nullptr;
    int m_lastEntryCategory = -1;
    // First entries of "*UIConstraints", "*NonUIConstraints", "*UIActions", "*UIProxy".
    std::array<CPPDEntry*, 4> m_structureEntries{};
    std::array<CPPDStatement*, kKeywordSlots> m_lastStatements{};
    TextStore m_texts;
    StatementStore m_statementStore;
    std::vector<CPPDStatement*> m_statements;
    std::array<std::vector<std::unique_ptr<CPPDEntry>>, kCategoryCount> m_entries;
    // Entries of each category by name, for grouping.
    std::array<std::unordered_map<std::u16string_view, CPPDEntry*>, kCategoryCount> m_entryIndex;
    double m_fileVersion = 0.0;
    UINT m_codePage = 3;          // CP_THREAD_ACP until the text names its own
    UINT m_codePageOverride = 3;  // 65001 after "*LanguageEncoding: UTF-8"
    LANGID m_languageId = 0;
    std::u16string m_languageCode = u"en";
    std::vector<PPDReadProblem> m_problems;
    std::vector<std::u16string> m_readStack;  // texts being read, for "*Include"
    int64_t m_bytesRead = 0;                   // by the current Read, included texts too
    int m_includedTexts = 0;                   // by the current Read
    bool m_readStopped = false;                // a limit ended the current Read
    // Keywords of the UI features opened so far, without their "*": a statement of one of them
    // that does not read fails the reading.
    std::vector<std::u16string> m_featureKeywords;
    // The first statement of each Read and the name read, to name a statement's text.
    std::vector<std::pair<size_t, std::u16string>> m_readNames;
};

}  // namespace PPDParser
