// PPD statements: one parsed statement of a PPD or of the PPD extension text, the table of
// known main keywords and the tables that drive the statement reader (extension prefixes,
// languages).
#pragma once

#include "w32types.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace PPDParser {

// Value kinds of a statement, and the kind a sound statement of a known keyword has.
enum : int {
    kValueNone = 0,          // no value parsed (option part without colon, colon and blanks only)
    kValueEmpty = 1,         // the line ends after the main keyword or after an option's colon
    kValueString = 2,        // text up to "/" or the line end
    kValueQuoted = 3,        // quoted, statement without option and not a query
    kValueSymbol = 4,        // "^" and the rest of the line
    kValueQuotedOption = 5,  // quoted, statement with an option or a query
    kValueRaw = 6,           // the rest of the line, taken as it stands
    kValueRange = 7,         // a range list up to its colon, then the quoted invocation
};

// Prefix classes of a main keyword.
enum : int {
    kPrefixNone = 0,
    kPrefixDefault = 1,  // "*Default"
    kPrefixQuery = 2,    // "*?"
    kPrefixParam = 3,    // "*Param"
};

// Status of a statement once its text is read.
enum : int {
    kStatusSound = 0,
    kStatusDuplicate = 1,      // a further statement of a keyword that may appear once
    kStatusOptionMissing = 2,  // the keyword needs an option and the statement has none
    kStatusWrongKind = 3,      // the value is not of the keyword's kind
};

// Ids of the main keywords that the reader and the entry builder act on.
enum : int {
    kKwOpenUI = 2,
    kKwCloseUI = 3,
    kKwOpenGroup = 4,
    kKwCloseGroup = 5,
    kKwOpenSubGroup = 6,
    kKwCloseSubGroup = 7,
    kKwUIConstraints = 11,
    kKwNonUIConstraints = 12,
    kKwInclude = 13,
    kKwFileVersion = 15,
    kKwJCLOpenUI = 64,
    kKwJCLCloseUI = 65,
    kKwLanguageEncoding = 17,
    kKwLanguageVersion = 18,
    kKwRange = 258,
    kKwUnitRange = 259,
    kKwFloatRange = 260,
    kKwJobNote = 261,
    kKwStringSoup = 266,
    kKwMixedMedia = 267,
    kKwUIActions = 268,
    kKwUIProxy = 274,
};

// Number of keyword ids (0 unused, 1 to 274): the size of the array of last statements.
constexpr int kKeywordSlots = 275;
// Number of statement categories, which are also the entry lists.
constexpr int kCategoryCount = 8;

// One row of the known main keywords.
struct PpdKeyword {
    const WCHAR* keyword;  // main keyword, "*" included
    int id;                // 1 to 274; keywords that share an id are one keyword
    int group;             // 2 header, 1 structure and extension, 0 others
    int valueKind;         // kind of a sound statement
    int optionFlag;        // 1 when a sound statement has an option
    int category;          // 0: the entry list current when the statement is grouped
};

// Look-up of the known main keywords (case-insensitive for A to Z). The table is sorted and
// indexed once, safely for concurrent first use.
class CPPDStmtInfo {
public:
    // The row of a main keyword, or null when the table lacks it.
    static const PpdKeyword* Find(std::u16string_view keyword);
    // The rows sorted (A to Z folded): 272 keywords, then three empty rows.
    static const PpdKeyword* Rows();
    static constexpr int kRowCount = 275;
};

// A comment prefix that hides an extension statement, with its replacement and category.
struct PpdExtensionPrefix {
    const WCHAR* prefix;
    const WCHAR* replacement;
    int category;
};
constexpr int kExtensionPrefixCount = 14;
// Tried in order; the first prefix that a line starts with (case-sensitive) applies.
extern const PpdExtensionPrefix PpdExtensionPrefixTable[kExtensionPrefixCount];

// Besides the prefixed forms above, a "*%" line is a statement only when its keyword is one of
// the maker's own (these beginnings, case-sensitive): any other "*%" line is a comment, as PPD
// readers elsewhere take it, however much it looks like a statement.
constexpr int kMakerKeywordPrefixCount = 2;
extern const WCHAR* const PpdMakerKeywordPrefixTable[kMakerKeywordPrefixCount];

// A "*LanguageVersion" value with its language id parts and language code.
struct PpdLanguage {
    const WCHAR* name;
    WORD primaryLanguage;
    WORD subLanguage;
    const WCHAR* code;
};
constexpr int kLanguageCount = 17;
extern const PpdLanguage PpdLanguageTable[kLanguageCount];
// The row of a "*LanguageVersion" value (case-insensitive), or null.
const PpdLanguage* FindPpdLanguage(std::u16string_view name);

// One statement as read. A plain record; its CPPDSettings owns it and its texts, and the
// entries refer to it. (The statement reader blanks one field by field: a new field is blanked
// there too.)
struct CPPDStatement {
    const PpdKeyword* m_info = nullptr;  // null for a keyword the table lacks
    int m_valueKind = kValueNone;
    int m_prefixClass = kPrefixNone;
    int m_category = 0;
    int m_status = kStatusSound;
    int m_position = 0;     // byte offset of the statement's first line in its text
    int m_valuePieces = 0;  // 1 once a value is set, plus 1 per further line of a quoted value
    std::u16string_view m_baseKeyword;  // main keyword without its prefix class, "*" kept
    std::u16string_view m_mainKeyword;  // as written, "*" included
    std::u16string_view m_option;       // hexadecimal substrings decoded
    std::u16string_view m_optionTranslation;
    std::u16string_view m_value;
    std::u16string_view m_valueTranslation;

    bool HasOption() const { return !m_option.empty(); }
};

// Statements kept at fixed addresses, in blocks that grow with the text: a block of a few
// statements each, as a deque makes them, costs an allocation per four statements.
class StatementStore {
public:
    CPPDStatement& Add(const CPPDStatement& statement) {
        if (m_left == 0) {
            const size_t count = m_blocks.empty() ? kFirstBlock : std::min(2 * m_blockSize, kLargestBlock);
            m_blocks.push_back(std::make_unique_for_overwrite<Storage[]>(count));
            m_next = m_blocks.back().get();
            m_blockSize = m_left = count;
        }
        --m_left;
        return *::new (static_cast<void*>(m_next++)) CPPDStatement(statement);
    }

private:
    // Statements are never destroyed one by one: they hold views and numbers only.
    static_assert(std::is_trivially_destructible_v<CPPDStatement>);
    struct Storage {
        alignas(CPPDStatement) unsigned char bytes[sizeof(CPPDStatement)];
    };
    static constexpr size_t kFirstBlock = 64;
    static constexpr size_t kLargestBlock = 4096;
    std::vector<std::unique_ptr<Storage[]>> m_blocks;
    Storage* m_next = nullptr;
    size_t m_left = 0;
    size_t m_blockSize = 0;
};

// The prefix class of a main keyword and the length of its prefix ("*?", "*Default", "*Param").
int PrefixClassOf(std::u16string_view keyword, size_t* prefixLength);

}  // namespace PPDParser
