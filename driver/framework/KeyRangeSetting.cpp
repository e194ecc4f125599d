/*
 * Holds numeric keys that lie between a minimum and a maximum, and writes their PostScript feature
 * blocks. A value is stored in points whatever unit the keyword uses; Create and SetText convert
 * on the way in, and the text and code methods convert back on the way out. The printed number is
 * made once, for GetText, and the set-up code cuts it out of that text and puts it into the
 * invocation template. The scale variant puts a fraction into the code but shows the percentage in
 * the comment, and the copies variant writes a fixed block from the current settings. Text and
 * code methods answer the size needed when given a null buffer, so callers measure first and then
 * write.
 */
#include "driver/framework/KeyRangeSetting.h"

#include "driver/framework/DrvState.h"
#include "FeaturePS.h"
#include "driver/support/FormatString.h"
#include "driver/framework/OptionUtil.h"
#include "driver/framework/PPDKeyTable.h"
#include "SettingsBlob.h"
#include "driver/framework/Soup.h"
#include "driver/support/StrConvert.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace {

using PPDParser::RangeRecord;

constexpr int32_t kNoMinId = 5077;
constexpr int32_t kPPXFlagsId = 5079;
// The same id stands as a literal in kKeywordUnits, so a change here has to be made there too.
constexpr int32_t kNumCopiesId = 5132;

// Find uses the unit as the index, so the rows must stay in the order of the unit constants. The
// factor is the number of points in one unit: an inch is 72, a millimetre 72 / 25.4, about 2.835.
const RangeUnit kRangeUnits[RangeUnitTable::kCount] = {
    {RangeUnitTable::kNoUnits, 5058, 1.0, 0, 1.0},
    {RangeUnitTable::kInches, 5060, 72.0, 3, 0.005},
    {RangeUnitTable::kMM, 5059, 72.0 / 25.4, 1, 0.1},
    {RangeUnitTable::kPoints, 5061, 1.0, 2, 0.01},
    {RangeUnitTable::kDeciPoints, 5062, 0.1, 0, 1.0},
    {RangeUnitTable::kCentiPoints, 5063, 0.01, 0, 1.0},
};

// The keywords whose range keys are not kept in points.
struct KeywordUnit {
    int32_t wellKnownId;
    int unit;
};
// Searched from the top by UnitForKey, and a keyword that is not listed is taken to be in points.
// Adding a row changes how the record's limits and default, the user's text and the printed value
// of that keyword are read.
const KeywordUnit kKeywordUnits[] = {
    {5132, RangeUnitTable::kNoUnits},  // "*num copies"
    {5002, RangeUnitTable::kMM},       // "*NXBookMargin"
    {5006, RangeUnitTable::kMM},       // "*NXBookSpine"
    {5004, RangeUnitTable::kNoUnits},  // "*NXScale"
};

// An upper bound, not the exact size. The fixed characters come to 54, the longest int
// ("-2147483648") to 11 and the terminator to 1, 66 in all, so every count fits.
constexpr DWORD kCopiesBlockSize = 81;

// For example 10 mm becomes 10 * 72 / 25.4, about 28.346 points. A unit without a row has the
// factor 1.0 and passes unchanged.
double ToPoints(double value, int unit) {
    const double factor = RangeUnitTable::Factor(unit);
    return factor == 1.0 ? value : value * factor;
}

double FromPoints(double value, int unit) {
    const double factor = RangeUnitTable::Factor(unit);
    return factor == 1.0 ? value : value / factor;
}

// Brought to three decimals, the precision at which two range values count as equal.
double ToThreeDecimals(double value) {
    // Adding 0.5 before the floor rounds to the nearest thousandth: 28.3464 gives floor(28346.9) /
    // 1000 = 28.346.
    return std::floor(value * 1000.0 + 0.5) / 1000.0;
}

size_t Length(const WCHAR* text) {
    return text ? std::char_traits<WCHAR>::length(text) : 0;
}

// A text in the PPD's code page (UTF-8 for a text marked with a byte order mark); null when it
// cannot be converted.
std::unique_ptr<StrUtil<char, WCHAR>> InCodePage(const WCHAR* text, UINT codePage) {
    auto converted = std::make_unique<StrUtil<char, WCHAR>>(text, int(codePage), 0);
    return converted->GetStr() ? std::move(converted) : nullptr;
}

// The texts a range key's feature block is made of.
struct FeatureTexts {
    CBaseSoup* soup = nullptr;
    KeyDefinitions* definitions = nullptr;
    UINT codePage = CP_THREAD_ACP;
    const WCHAR* keyword = nullptr;
    const WCHAR* invocation = nullptr;
};

// Fails without a context, a soup or a keyword text. A missing invocation is no failure: the
// pointer stays null and ReplacedCode later turns it into empty code.
bool GatherTexts(CDrvState* ctx, SoupSlotID key, SoupSlotID invocation, FeatureTexts* texts) {
    if (!ctx || !ctx->GetSoup())
        return false;
    texts->soup = ctx->GetSoup();
    texts->definitions = ctx->GetKeyDefinitions();
    texts->codePage = ctx->GetCodePage();
    texts->keyword = texts->soup->GetString(key);
    texts->invocation = invocation.IsValid() ? texts->soup->GetString(invocation) : nullptr;
    return texts->keyword && *texts->keyword;
}

// The tags of the template replaced by the value (no escaping), as a new text: empty without a
// template, null when memory runs out.
template <class T>
std::unique_ptr<T[]> ReplacedCode(const CKeySetting* setting, const T* keyword, const T* value, const T* templ) {
    if (!templ) {
        auto empty = std::unique_ptr<T[]>(new (std::nothrow) T[1]);
        if (empty)
            empty[0] = 0;
        return empty;
    }
    // The first pass only measures and the second fills a buffer of exactly that size, so both
    // calls must get the same arguments.
    const DWORD need = ReplaceTags(setting, keyword, value, templ, static_cast<T*>(nullptr), 0, false);
    if (need == 0)
        return nullptr;
    auto code = std::unique_ptr<T[]>(new (std::nothrow) T[need]);
    if (!code || ReplaceTags(setting, keyword, value, templ, code.get(), need, false) == 0)
        return nullptr;
    return code;
}

// The key's text (keyword, NUL, value, NUL, NUL) with the PPD soup's keyword; null when the key
// has none or memory runs out.
std::unique_ptr<WCHAR[]> KeyText(const CKeySetting& key, CBaseSoup* soup) {
    const DWORD need = key.GetText(soup, nullptr, 0);
    if (need == 0)
        return nullptr;
    std::unique_ptr<WCHAR[]> text(new (std::nothrow) WCHAR[need]);
    if (!text || key.GetText(soup, text.get(), need) == 0)
        return nullptr;
    return text;
}

// The feature block of a key: the template's tags replaced by codeValue, the comment line showing
// shownValue (narrow texts in the PPD's code page when T is char).
template <class T>
DWORD FeatureBlock(const CKeySetting* key, const FeatureTexts& texts, const WCHAR* codeValue,
                   const WCHAR* shownValue, T* buffer, DWORD capacity) {
    if constexpr (sizeof(T) == 1) {
        // The converters stay in locals because the pointers from GetStr are used right up to
        // WriteFeature.
        auto keyword = InCodePage(texts.keyword, texts.codePage);
        auto codeText = InCodePage(codeValue, texts.codePage);
        auto shownText = InCodePage(shownValue, texts.codePage);
        auto invocation = texts.invocation ? InCodePage(texts.invocation, texts.codePage) : nullptr;
        // A null invocation is an error only if there was a template to convert; otherwise it
        // means a block with empty code.
        if (!keyword || !codeText || !shownText || (texts.invocation && !invocation))
            return 0;
        auto code = ReplacedCode<char>(key, keyword->GetStr(), codeText->GetStr(),
                                       invocation ? invocation->GetStr() : nullptr);
        if (!code)
            return 0;
        return WriteFeature(key, keyword->GetStr(), shownText->GetStr(), code.get(), buffer, capacity);
    } else {
        auto code = ReplacedCode<WCHAR>(key, texts.keyword, codeValue, texts.invocation);
        if (!code)
            return 0;
        return WriteFeature(key, texts.keyword, shownValue, code.get(), buffer, capacity);
    }
}

}  // namespace

// ---- unit tables --------------------------------------------------------------------------

const RangeUnit* RangeUnitTable::Find(int unit) {
    // The bounds check lets callers pass any integer; one outside the table gives null.
    return unit >= 0 && unit < kCount ? &kRangeUnits[unit] : nullptr;
}

double RangeUnitTable::Factor(int unit) {
    const RangeUnit* row = Find(unit);
    return row ? row->factor : 1.0;
}

int RangeUnitTable::UnitForKey(CBaseSoup* soup, SoupSlotID key) {
    if (!soup)
        return kPoints;
    // Slots are compared, not texts, so the key must be a slot of this same soup.
    for (const KeywordUnit& row : kKeywordUnits) {
        if (soup->GetWellKnown(row.wellKnownId, TRUE) == key)
            return row.unit;
    }
    return kPoints;
}

// ---- CKeyRangeSetting ---------------------------------------------------------------------

CKeyRangeSetting* CKeyRangeSetting::Create(CBaseSoup* soup, const BYTE* record) {
    if (!record)
        return nullptr;
    // Integer and float ranges are read through the same record fields, so the kind matters only
    // for turning other records away.
    const int kind = RangeRecord::Kind::Get(record);
    if (kind != PPDParser::kEntryRange && kind != PPDParser::kEntryFloatRange)
        return nullptr;
    auto* key = new (std::nothrow) CKeyRangeSetting;
    if (!key)
        return nullptr;
    key->m_key = RangeRecord::Name::Get(record);
    key->m_invocation = RangeRecord::Invocation::Get(record);
    // The unit has to be known before the three numbers are read, since the record gives them in
    // that unit. The default is stored as it stands, without a pass through Clamp. The caller owns
    // the new key.
    key->m_unit = RangeUnitTable::UnitForKey(soup, key->m_key);
    key->m_minimum = ToPoints(RangeRecord::Minimum::Get(record), key->m_unit);
    key->m_maximum = ToPoints(RangeRecord::Maximum::Get(record), key->m_unit);
    key->m_number = ToPoints(RangeRecord::Default::Get(record), key->m_unit);
    return key;
}

bool CKeyRangeSetting::IsEqual(const CKeySetting* other) const {
    const auto* range = dynamic_cast<const CKeyRangeSetting*>(other);
    // The value is compared at three decimals, so that small conversion differences do not make
    // two keys unequal; 28.3464 and 28.3461 count as the same. The limits must match exactly, and
    // the invocation is not compared.
    return range && CKeySetting::IsEqual(other) && ToThreeDecimals(m_number) == ToThreeDecimals(range->m_number) &&
           m_minimum == range->m_minimum && m_maximum == range->m_maximum && m_clampOff == range->m_clampOff &&
           m_unit == range->m_unit;
}

bool CKeyRangeSetting::operator==(const CKeyRangeSetting& other) const {
    return IsEqual(&other);
}

bool CKeyRangeSetting::operator!=(const CKeyRangeSetting& other) const {
    return !(*this == other);
}

DWORD CKeyRangeSetting::GetData(CBaseSoup*, BYTE* buffer, DWORD size) const {
    using Field = SettingsBlob::RangeValue;
    // The size is answered even when the buffer is null or too small, and then nothing is written.
    // The number goes out in points, not in the key's unit.
    if (buffer && size >= Field::kSize)
        Field::Put(buffer, m_number);
    return Field::kSize;
}

DWORD CKeyRangeSetting::SetData(CBaseSoup*, const BYTE* buffer, DWORD size) {
    using Field = SettingsBlob::RangeValue;
    if (!buffer || size < Field::kSize)
        return 0;
    // Taken over without clamping, so a blob can bring in a value outside the limits.
    m_number = Field::Get(buffer);
    return Field::kSize;
}

// The value in the key's own unit. A whole number prints without decimals and anything else with
// six: 25 gives "25", 2.5 gives "2.500000".
std::u16string CKeyRangeSetting::ValueText() const {
    const double value = FromPoints(m_number, m_unit);
    double whole;
    const bool integral = std::modf(value, &whole) == 0.0;
    WCHAR text[64];
    const int written = integral ? SafePrintfW(text, 64, u"%.*f", 0, value) : SafePrintfW(text, 64, u"%f", value);
    return written > 0 ? std::u16string(text) : std::u16string();
}

DWORD CKeyRangeSetting::GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const {
    if (!soup)
        return 0;
    const WCHAR* keyword = soup->GetString(m_key);
    const size_t keywordLength = Length(keyword);
    if (keywordLength == 0)
        return 0;
    // A value too large for its field has no text.
    const std::u16string value = ValueText();
    if (value.empty())
        return 0;
    // Keyword, NUL, value, NUL and a closing NUL: a keyword of 10 characters with the value "50"
    // needs 10 + 1 + 2 + 1 + 1 = 15. The need is answered even if the capacity is too small, and
    // then nothing is copied.
    const size_t need = keywordLength + 1 + value.size() + 1 + 1;
    if (buffer && capacity >= need) {
        // The count of keywordLength + 1 takes the terminator along, so the value begins right
        // behind it, where SetupCode looks for it.
        std::char_traits<WCHAR>::copy(buffer, keyword, keywordLength + 1);
        std::char_traits<WCHAR>::copy(buffer + keywordLength + 1, value.c_str(), value.size() + 1);
        buffer[need - 1] = 0;
    }
    return DWORD(need);
}

int CKeyRangeSetting::SetText(CBaseSoup* soup, KeyDefinitions*, const WCHAR*, const WCHAR* text) {
    if (!soup || !text)
        return 0;
    // The text is read in the key's unit and must become points before Clamp, because the limits
    // are in points; "25" for a millimetre key is stored as about 70.87. A value that had to be
    // clamped still answers 1.
    m_number = ToPoints(w32_wcstod(text, nullptr), m_unit);
    Clamp();
    return 1;
}

// A non-zero m_clampOff lets values outside the limits stand.
void CKeyRangeSetting::Clamp() {
    if (m_clampOff != 0)
        return;
    // Written so that a value that is no number at all ends at the minimum too.
    if (!(m_number >= m_minimum))
        m_number = m_minimum;
    else if (m_number > m_maximum)
        m_number = m_maximum;
}

double CKeyRangeSetting::GetValueInUnit(int unit) const {
    return FromPoints(m_number, unit);
}

const WCHAR* CKeyRangeSetting::GetInvocation(CDrvState* ctx) const {
    if (!ctx || !ctx->GetSoup() || m_invocation.IsInvalid())
        return nullptr;
    return ctx->GetSoup()->GetString(m_invocation);
}

// The value's feature block (narrow when T is char, else wide).
template <class T>
DWORD CKeyRangeSetting::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    FeatureTexts texts;
    // Gives up before any output if there is no soup or keyword text.
    if (!GatherTexts(ctx, GetKey(), GetInvocationSlot(), &texts))
        return 0;
    // Keys flagged "NoMin" leave out a value at its minimum.
    const SoupSlotID noMin = texts.soup->GetWellKnown(kNoMinId, TRUE);
    const SoupSlotID ppxFlags = texts.soup->GetWellKnown(kPPXFlagsId, TRUE);
    const int unit = GetUnit();
    // The comparison comes first, so the flag is looked up only for a value at or below its
    // minimum. Both sides are converted the same way, so equal point values stay equal.
    if (GetValueInUnit(unit) <= FromPoints(GetMinimum(), unit) &&
        COptionUtil(texts.soup, texts.definitions).HasFlag(ppxFlags, GetKey(), noMin))
        return 0;

    const std::unique_ptr<WCHAR[]> text = KeyText(*this, texts.soup);
    if (!text)
        return 0;
    // Points into the buffer that text owns, past the keyword and its NUL, so text must live until
    // the block is written.
    const WCHAR* value = text.get() + Length(texts.keyword) + 1;
    return FeatureBlock(this, texts, value, value, buffer, capacity);
}

// The template bodies are in this source file, so both character widths have to be instantiated
// here for callers elsewhere to link.
template DWORD CKeyRangeSetting::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyRangeSetting::SetupCode(CDrvState*, char*, DWORD) const;

// ---- CKeyScaleRange -----------------------------------------------------------------------

// The scale's feature block: the code gets the scale as a fraction, the comment the percentage.
template <class T>
DWORD CKeyScaleRange::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    FeatureTexts texts;
    // Unlike the plain range, a scale without an invocation writes no block at all, and a value at
    // its minimum is not left out.
    if (!GatherTexts(ctx, GetKey(), GetInvocationSlot(), &texts) || Length(texts.invocation) == 0)
        return 0;
    const std::unique_ptr<WCHAR[]> text = KeyText(*this, texts.soup);
    if (!text)
        return 0;
    const WCHAR* value = text.get() + Length(texts.keyword) + 1;

    const int unit = GetUnit();
    const double scale = GetValueInUnit(unit) / 100.0;
    const RangeUnit* row = RangeUnitTable::Find(unit);
    WCHAR number[64];
    // Dividing by 100 moves the number two places, so two more decimals keep the unit's precision.
    // Without units there are 0 decimals: 85 gives "0.85" in the code, while the comment line
    // still shows "85". A unit without a row falls back to six decimals.
    const int printed = row && row->unit == unit ? SafePrintfW(number, 64, u"%.*f", row->decimals + 2, scale)
                                                 : SafePrintfW(number, 64, u"%f", scale);
    if (printed <= 0)
        return 0;
    return FeatureBlock(this, texts, number, value, buffer, capacity);
}

template DWORD CKeyScaleRange::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyScaleRange::SetupCode(CDrvState*, char*, DWORD) const;

// ---- CKeyCopiesRange ----------------------------------------------------------------------

// The copy-count block; its need with terminator, 0 when it cannot be written.
template <class T>
DWORD CKeyCopiesRange::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    // The size query does not look for the copies key, so a caller can be told 81 and still get 0
    // from the writing call.
    if (!buffer)
        return ctx && ctx->GetSoup() ? kCopiesBlockSize : 0;
    if (capacity < kCopiesBlockSize || !ctx || !ctx->GetSoup())
        return 0;
    // The count comes from the copies key in the current settings, not from this object's own
    // value.
    const SoupSlotID numCopies = ctx->GetSoup()->GetWellKnown(kNumCopiesId, TRUE);
    const auto* copies = dynamic_cast<const CKeyRangeSetting*>(ctx->GetCurrent()->Find(numCopies));
    if (!copies)
        return 0;
    // Truncated toward zero; a count outside the integers is held at their limits.
    const double count = std::trunc(FromPoints(copies->GetValue(), GetUnit()));
    int n = 0;
    // The limits are tested before the cast, since converting a double outside the int range is
    // undefined. A value that is no number fails each test and leaves n at 0.
    if (count <= double(INT_MIN))
        n = INT_MIN;
    else if (count >= double(INT_MAX))
        n = INT_MAX;
    else if (!std::isnan(count))
        n = int(count);
    int written;
    // Each "%%%%" in the format prints as "%%", the mark of a PostScript structuring comment.
    if constexpr (sizeof(T) == 1)
        written = SafePrintfA(buffer, capacity, "%%%%BeginNonPPDFeature: NumCopies %d\r\n%%%%EndNonPPDFeature\r\n", n);
    else
        written = SafePrintfW(buffer, capacity, u"%%%%BeginNonPPDFeature: NumCopies %d\r\n%%%%EndNonPPDFeature\r\n", n);
    // A written block answers the formatter's count, which is less than the 81 given for a null
    // buffer.
    return written > 0 ? DWORD(written) : 0;
}

template DWORD CKeyCopiesRange::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyCopiesRange::SetupCode(CDrvState*, char*, DWORD) const;
