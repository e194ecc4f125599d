#include "KeyNoteSetting.h"

#include "driver/support/Crypto.h"
#include "driver/framework/DrvState.h"
#include "FeaturePS.h"
#include "driver/support/FormatString.h"
#include "OEMManager.h"
#include "driver/framework/OptionUtil.h"
#include "driver/framework/PPDKeyTable.h"
#include "SettingsBlob.h"
#include "driver/framework/Soup.h"
#include "driver/support/StrConvert.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using PPDParser::NoteRecord;

constexpr int32_t kMemberId = 5037;
constexpr int32_t kResumeId = 5038;
constexpr int32_t kTimeToPrintId = 5039;
constexpr int32_t kEncryptId = 5040;
constexpr int32_t kSecPrintId = 5065;
constexpr int32_t kPPXFlagsId = 5079;
constexpr int32_t kNoSetupTxtId = 5080;
constexpr int32_t kUTF8Id = 5134;

// The comment line a flag word of the key's own list asks for; the first listed row wins.
struct NoteCommentRow {
    int32_t flagId;
    const char16_t* format;
    bool needsText;
};
constexpr NoteCommentRow NoteCommentRows[] = {
    {kSecPrintId, u"%%%% @@DEV=SECUREPRINT", true},
    {kMemberId, u"%%%%DeptPassword: <%s>", false},
    {kResumeId, u"%%%%PersPassword: <%s>", false},
    {kTimeToPrintId, u"%%%%NOXPrintTime: <%s>", false},
};

// The set-up code a flag word of the key's own list asks for: the encrypted form, or none.
struct NoteSetupRow {
    int32_t flagId;
    bool encrypted;
};
constexpr NoteSetupRow NoteSetupRows[] = {
    {kEncryptId, true},
    {kMemberId, false},
    {kResumeId, false},
    {kTimeToPrintId, false},
};

const char16_t kSignatureHex[] = u"EFBBBF";
constexpr WCHAR kByteOrderMark = 0xFEFF;

std::u16string TextOf(CBaseSoup* soup, SoupSlotID slot) {
    if (!soup || slot.IsInvalid())
        return {};
    const WCHAR* text = soup->GetString(slot);
    return text ? std::u16string(text) : std::u16string();
}

bool HasOwnFlag(CBaseSoup* soup, KeyDefinitions* definitions, SoupSlotID key, int32_t flagId) {
    if (!soup || !definitions)
        return false;
    CKeyData* data = definitions->FindKey(key);
    return data && data->HasFlag(soup, soup->GetWellKnown(flagId, TRUE));
}

bool HasPPXFlag(CBaseSoup* soup, KeyDefinitions* definitions, SoupSlotID key, int32_t flagId) {
    if (!soup || !definitions)
        return false;
    return COptionUtil(soup, definitions).HasFlag(soup->GetWellKnown(kPPXFlagsId, TRUE), key,
                                                  soup->GetWellKnown(flagId, TRUE)) != 0;
}

// A text in a code page (UTF-8 when it starts with a byte order mark); empty texts stay empty.
// False when it cannot be converted.
bool ToCodePage(const std::u16string& text, UINT codePage, std::string* out) {
    out->clear();
    if (text.empty())
        return true;
    StrUtil<char, WCHAR> converted(text.c_str(), int(codePage), 0);
    if (!converted.GetStr())
        return false;
    *out = converted.GetStr();
    return true;
}

template <class T>
using Text = std::basic_string<T>;

// A value shown on a DSC comment line: a line break in it would end the comment and let the
// rest of the value run as PostScript, so breaks become spaces.
template <class T>
Text<T> OneLine(Text<T> value) {
    for (T& c : value) {
        if (c == T('\r') || c == T('\n'))
            c = T(' ');
    }
    return value;
}

// ReplaceTags into a new text sized by its own answer; an empty template gives the empty code.
template <class T>
bool ReplacedCode(const CKeySetting* key, const T* keyword, const T* value, const Text<T>& templ, bool escape,
                  Text<T>* code) {
    code->clear();
    if (templ.empty())
        return true;
    const DWORD need = ReplaceTags(key, keyword, value, templ.c_str(), static_cast<T*>(nullptr), 0, escape);
    if (need == 0)
        return false;
    std::unique_ptr<T[]> buffer(new (std::nothrow) T[need]);
    if (!buffer || ReplaceTags(key, keyword, value, templ.c_str(), buffer.get(), need, escape) == 0)
        return false;
    *code = buffer.get();
    return true;
}

// The note's "%%BeginFeature:" block of (keyword, text, invocation).
template <class T>
DWORD NoteFeature(const CKeySetting* key, const Text<T>& keyword, const Text<T>& text, const Text<T>& invocation,
                  T* buffer, DWORD capacity, bool noSetup) {
    if (noSetup)
        return 0;
    if (!invocation.empty() && text.empty())
        return 0;
    Text<T> code;
    if (!ReplacedCode<T>(key, keyword.c_str(), text.c_str(), invocation, true, &code))
        return 0;
    return WriteFeature(key, keyword.c_str(), OneLine(text).c_str(), code.c_str(), buffer, capacity);
}

// The encrypted form of a note: the text protected with the vendor library's cipher. This
// system loads no vendor library, so the interface is never there and nothing is written; the
// text is never put into the job in clear in its place.
DWORD EncryptedNoteFeature() {
    COEMInterface* oem = OEMManager::AcquireInterface(nullptr, nullptr);
    OEMManager::ReleaseInterface(nullptr, nullptr, oem);
    return 0;
}

// What a key's own flag list asks of its set-up code: -1 when no row matched, else the
// row's answer (0: no code).
int SetupRowAnswer(CBaseSoup* soup, KeyDefinitions* definitions, SoupSlotID key) {
    for (const NoteSetupRow& row : NoteSetupRows) {
        if (HasOwnFlag(soup, definitions, key, row.flagId))
            return row.encrypted ? int(EncryptedNoteFeature()) : 0;
    }
    return -1;
}

}  // namespace

// ---- CKeyNoteSetting ----------------------------------------------------------------------

CKeyNoteSetting::~CKeyNoteSetting() = default;

CKeyNoteSetting* CKeyNoteSetting::Create(CBaseSoup* soup, const BYTE* record) {
    if (!record || NoteRecord::Kind::Get(record) != PPDParser::kEntryJobNote)
        return nullptr;
    const SoupSlotID defaultText = NoteRecord::Default::Get(record);
    // A length that reads as negative in 16 signed bits counts as none.
    const int maxLength = SHORT(NoteRecord::MaxLength::Get(record));
    auto* key = new (std::nothrow)
        CKeyNoteSetting(NoteRecord::Name::Get(record), NoteRecord::Invocation::Get(record),
                        NoteRecord::CommentTemplate::Get(record), defaultText, maxLength < 0 ? 0 : maxLength,
                        std::u16string());
    if (!key)
        return nullptr;
    key->m_text = TextOf(soup, defaultText);
    return key;
}

bool CKeyNoteSetting::IsEqual(const CKeySetting* other) const {
    const auto* note = dynamic_cast<const CKeyNoteSetting*>(other);
    return note && CKeySetting::IsEqual(other) && m_text == note->m_text;
}

bool CKeyNoteSetting::operator==(const CKeyNoteSetting& other) const {
    return IsEqual(&other);
}

bool CKeyNoteSetting::operator!=(const CKeyNoteSetting& other) const {
    return !(*this == other);
}

DWORD CKeyNoteSetting::GetData(CBaseSoup* soup, BYTE* buffer, DWORD size) const {
    using Units = SettingsBlob::NoteUnits;
    if (soup) {
        using Field = SettingsBlob::NoteSlot;
        const int32_t slot = soup->FindOrAdd(m_text).Value();
        if (buffer && size >= Field::kSize)
            Field::Put(buffer, slot < 0 ? -1 : slot);
        return Field::kSize;
    }
    const DWORD need = DWORD(Units::End(DWORD(m_maxLength)));
    if (buffer && size >= need) {
        std::fill(buffer, buffer + need, BYTE(0));
        const size_t count = std::min(m_text.size(), size_t(m_maxLength));
        for (size_t i = 0; i < count; ++i)
            Units::Put(buffer, i, m_text[i]);
    }
    return need;
}

DWORD CKeyNoteSetting::SetData(CBaseSoup* soup, const BYTE* buffer, DWORD size) {
    using Units = SettingsBlob::NoteUnits;
    const DWORD need = soup ? SettingsBlob::NoteSlot::kSize : DWORD(Units::End(DWORD(m_maxLength)));
    DWORD taken = 0;
    if (buffer && size >= need) {
        if (soup) {
            m_textSlot = SettingsBlob::NoteSlot::Get(buffer);
        } else {
            std::u16string text;
            for (int i = 0; i < m_maxLength; ++i) {
                const WCHAR unit = Units::Get(buffer, i);
                if (unit == 0)
                    break;
                text.push_back(unit);
            }
            m_text = text;
        }
        taken = need;
    }
    // A slot that the soup does not hold leaves the text as it was.
    if (soup && soup->Count() > 0 && m_textSlot.IsValid()) {
        if (const WCHAR* text = soup->GetString(m_textSlot))
            m_text = text;
    }
    return taken;
}

DWORD CKeyNoteSetting::GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const {
    if (!soup)
        return 0;
    const std::u16string keyword = TextOf(soup, m_key);
    if (keyword.empty())
        return 0;
    const size_t need = keyword.size() + m_text.size() + 3;
    if (buffer && capacity >= need) {
        std::char_traits<WCHAR>::copy(buffer, keyword.c_str(), keyword.size() + 1);
        std::char_traits<WCHAR>::copy(buffer + keyword.size() + 1, m_text.c_str(), m_text.size() + 1);
        buffer[need - 1] = 0;
    }
    return DWORD(need);
}

int CKeyNoteSetting::SetText(CBaseSoup* soup, KeyDefinitions*, const WCHAR*, const WCHAR* text) {
    if (!soup || !text)
        return 0;
    m_text.assign(text, std::min(std::char_traits<WCHAR>::length(text), size_t(m_maxLength)));
    return 1;
}

const WCHAR* CKeyNoteSetting::GetInvocation(CDrvState* ctx) const {
    if (!ctx || !ctx->GetSoup() || m_invocation.IsInvalid())
        return nullptr;
    return ctx->GetSoup()->GetString(m_invocation);
}

namespace {

// The texts of a note's comment code; false when the key writes none.
struct CommentTexts {
    std::u16string keyword;
    std::u16string templ;
    const char16_t* rowFormat = nullptr;  // the flag row's line, replacing the template
    bool utf8 = false;
};

bool GatherComment(const CKeyNoteSetting& key, CDrvState* ctx, CommentTexts* texts) {
    if (!ctx || !ctx->GetSoup())
        return false;
    CBaseSoup* soup = ctx->GetSoup();
    KeyDefinitions* definitions = ctx->GetKeyDefinitions();
    texts->keyword = TextOf(soup, key.GetKey());
    if (texts->keyword.empty())
        return false;
    texts->templ = TextOf(soup, key.GetCommentTemplateSlot());
    texts->utf8 = HasPPXFlag(soup, definitions, key.GetKey(), kUTF8Id);
    for (const NoteCommentRow& row : NoteCommentRows) {
        if (HasOwnFlag(soup, definitions, key.GetKey(), row.flagId)) {
            if (row.needsText && key.GetNoteText().empty())
                return false;
            texts->rowFormat = row.format;
            return true;
        }
    }
    return !texts->templ.empty();
}

}  // namespace

DWORD CKeyNoteSetting::GetCommentW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const {
    CommentTexts texts;
    if (!GatherComment(*this, ctx, &texts))
        return 0;
    std::u16string templ = texts.templ;
    if (texts.rowFormat) {
        std::unique_ptr<WCHAR[]> line(FormatString(texts.rowFormat, texts.keyword.c_str()));
        if (!line)
            return 0;
        templ = line.get();
    }
    return ReplaceTags(this, texts.keyword.c_str(), OneLine(m_text).c_str(), templ.c_str(), buffer, capacity, false);
}

DWORD CKeyNoteSetting::GetCommentA(CDrvState* ctx, char* buffer, DWORD capacity) const {
    CommentTexts texts;
    if (!GatherComment(*this, ctx, &texts))
        return 0;
    const UINT codePage = ctx->GetCodePage();
    const UINT textCodePage = texts.utf8 ? UINT(CP_UTF8) : codePage;
    std::string keyword, text, templ;
    if (!ToCodePage(texts.keyword, codePage, &keyword) || !ToCodePage(m_text, textCodePage, &text))
        return 0;
    if (texts.rowFormat) {
        std::string format;
        if (!ToCodePage(texts.rowFormat, CP_THREAD_ACP, &format))
            return 0;
        std::unique_ptr<char[]> line(FormatStringA(format.c_str(), keyword.c_str()));
        if (!line)
            return 0;
        templ = line.get();
    } else if (!ToCodePage(texts.templ, textCodePage, &templ)) {
        return 0;
    }
    return ReplaceTags(this, keyword.c_str(), OneLine(text).c_str(), templ.c_str(), buffer, capacity, false);
}

template <class T>
DWORD CKeyNoteSetting::SetupCodeFor(CDrvState* ctx, const std::u16string& keyword, const std::u16string& text,
                                    T* buffer, DWORD capacity) const {
    CBaseSoup* soup = ctx->GetSoup();
    KeyDefinitions* definitions = ctx->GetKeyDefinitions();
    const int answer = SetupRowAnswer(soup, definitions, m_key);
    if (answer >= 0)
        return DWORD(answer);
    const bool noSetup = HasPPXFlag(soup, definitions, m_key, kNoSetupTxtId);
    if constexpr (sizeof(T) == 1) {
        const UINT codePage = ctx->GetCodePage();
        std::string narrowKeyword, narrowText, narrowInvocation;
        if (!ToCodePage(keyword, codePage, &narrowKeyword) || !ToCodePage(text, codePage, &narrowText) ||
            !ToCodePage(TextOf(soup, m_invocation), codePage, &narrowInvocation))
            return 0;
        return NoteFeature<char>(this, narrowKeyword, narrowText, narrowInvocation, buffer, capacity, noSetup);
    } else {
        return NoteFeature<WCHAR>(this, keyword, text, TextOf(soup, m_invocation), buffer, capacity, noSetup);
    }
}

template <class T>
DWORD CKeyNoteSetting::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    if (!ctx || !ctx->GetSoup())
        return 0;
    const std::u16string keyword = TextOf(ctx->GetSoup(), m_key);
    if (keyword.empty())
        return 0;
    return SetupCodeFor(ctx, keyword, m_text, buffer, capacity);
}

template DWORD CKeyNoteSetting::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyNoteSetting::SetupCode(CDrvState*, char*, DWORD) const;

// ---- CKeyCustPrintSz ----------------------------------------------------------------------

namespace {

// Make-up of the print-size block: the size goes to the printer's page-property operator
// when the printer knows it.
const char16_t kPrintSizeFormat[] =
    u"%%%%BeginFeature: %s %s\r\n   userdict /JQJNOXsetpageproperties known\r\n"
    u"    {<< /JQJsetPrintSize [ %s 0 0 1 ] >> JQJNOXsetpageproperties} if\r\n%%%%EndFeature\r\n";

// The size goes into the code as it stands, so only numbers separated by blanks are written;
// anything else (including "False", which turns the size off) writes nothing.
bool IsNumberList(const std::u16string& text) {
    bool number = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const WCHAR c = text[i];
        if (c == u' ' || c == u'\t')
            continue;
        const bool sign = (c == u'-' || c == u'+') && (i == 0 || text[i - 1] == u' ' || text[i - 1] == u'\t');
        if (!(c >= u'0' && c <= u'9') && c != u'.' && !sign)
            return false;
        if (c >= u'0' && c <= u'9')
            number = true;
    }
    return number;
}

template <class T>
DWORD CopyOut(const Text<T>& block, T* buffer, DWORD capacity) {
    const size_t need = block.size() + 1;
    if (!buffer)
        return DWORD(need);
    if (capacity < need)
        return 0;
    std::char_traits<T>::copy(buffer, block.c_str(), need);
    return DWORD(need);
}

}  // namespace

// An empty size or one that is no list of numbers would make a malformed page-property array (or
// run as code of its own), so it writes nothing, as "False" does.
template <class T>
DWORD CKeyCustPrintSz::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    if (!ctx || !ctx->GetSoup())
        return 0;
    const std::u16string keyword = TextOf(ctx->GetSoup(), m_key);
    if (keyword.empty() || !IsNumberList(m_text))
        return 0;
    if constexpr (sizeof(T) == 1) {
        const UINT codePage = ctx->GetCodePage();
        std::string format, narrowKeyword, narrowText;
        if (!ToCodePage(kPrintSizeFormat, codePage, &format) || !ToCodePage(keyword, codePage, &narrowKeyword) ||
            !ToCodePage(m_text, codePage, &narrowText))
            return 0;
        std::unique_ptr<char[]> block(
            FormatStringA(format.c_str(), narrowKeyword.c_str(), narrowText.c_str(), narrowText.c_str()));
        if (!block)
            return 0;
        return CopyOut<char>(block.get(), buffer, capacity);
    } else {
        std::unique_ptr<WCHAR[]> block(
            FormatString(kPrintSizeFormat, keyword.c_str(), m_text.c_str(), m_text.c_str()));
        if (!block)
            return 0;
        return CopyOut<WCHAR>(block.get(), buffer, capacity);
    }
}

template DWORD CKeyCustPrintSz::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyCustPrintSz::SetupCode(CDrvState*, char*, DWORD) const;

// ---- CKeyHuelineBiDi ----------------------------------------------------------------------

int CKeyHuelineBiDi::SetText(CBaseSoup* soup, KeyDefinitions* definitions, const WCHAR* entryName,
                             const WCHAR* text) {
    if (!text)
        return 0;
    // The colour server's UTF-8 signature arrives as three characters, one per byte; it is kept
    // as hex letters so that the value stays plain text.
    std::u16string value(text);
    if (value.size() >= 3 && value[0] == 239 && value[1] == 187 && value[2] == 191)
        value.replace(0, 3, kSignatureHex);
    return CKeyNoteSetting::SetText(soup, definitions, entryName, value.c_str());
}

char* CKeyHuelineBiDi::ToNarrow(const WCHAR* text) const {
    if (!text)
        return nullptr;
    const size_t length = std::char_traits<WCHAR>::length(text);
    char* narrow = new (std::nothrow) char[length + 1];
    if (!narrow)
        return nullptr;
    for (size_t i = 0; i < length; ++i)
        narrow[i] = char(text[i] & 0xFF);
    narrow[length] = 0;
    return narrow;
}

namespace {

// The keyword without its "~" (its second character) and the text with its signature restored.
bool ColourServerTexts(const CKeyNoteSetting& key, CDrvState* ctx, std::u16string* keyword, std::u16string* text) {
    if (!ctx || !ctx->GetSoup() || !ctx->GetKeyDefinitions())
        return false;
    CBaseSoup* soup = ctx->GetSoup();
    *keyword = TextOf(soup, key.GetKey());
    if (keyword->empty() || key.GetNoteText().empty() || key.GetInvocationSlot().IsInvalid() ||
        !soup->GetString(key.GetInvocationSlot()))
        return false;
    if (keyword->size() > 1)
        keyword->erase(1, 1);
    *text = key.GetNoteText();
    if (text->compare(0, 6, kSignatureHex) == 0)
        text->replace(0, 6, 1, kByteOrderMark);
    return true;
}

}  // namespace

// A text behind a byte order mark goes out narrow as UTF-8 with its signature.
template <class T>
DWORD CKeyHuelineBiDi::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    std::u16string keyword, text;
    if (!ColourServerTexts(*this, ctx, &keyword, &text))
        return 0;
    return SetupCodeFor(ctx, keyword, text, buffer, capacity);
}

template DWORD CKeyHuelineBiDi::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyHuelineBiDi::SetupCode(CDrvState*, char*, DWORD) const;

// ---- CKeyPasswordStr ----------------------------------------------------------------------

namespace {

// The encrypted hex form of a text; empty when it cannot be made.
std::u16string Encrypted(const WCHAR* text) {
    Crypto crypto;
    if (!crypto.Init(nullptr))
        return {};
    std::unique_ptr<WCHAR[]> hex(crypto.Encrypt(text));
    return hex ? std::u16string(hex.get()) : std::u16string();
}

// The plain text of an encrypted hex form; empty when it cannot be decrypted.
std::u16string Decrypted(const std::u16string& hex) {
    if (hex.empty())
        return {};
    Crypto crypto;
    if (!crypto.Init(nullptr))
        return {};
    std::unique_ptr<BYTE[]> bytes(crypto.Decrypt(hex.c_str()));
    if (!bytes)
        return {};
    std::u16string text;
    for (size_t i = 0;; i += 2) {
        const WCHAR unit = WCHAR(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

CKeyPasswordStr* CKeyPasswordStr::Create(CBaseSoup* soup, const BYTE* record) {
    CKeyPasswordStr* key = CKeyImpl<CKeyPasswordStr, CKeyNoteSetting>::Create(soup, record);
    if (!key)
        return nullptr;
    // The default text arrives in clear from the PPD; the key holds it encrypted only.
    const std::u16string plain = key->m_text;
    key->m_maxLength *= 4;
    key->m_text = plain.empty() ? std::u16string() : Encrypted(plain.c_str());
    return key;
}

DWORD CKeyPasswordStr::GetText(CBaseSoup* soup, WCHAR* buffer, DWORD capacity) const {
    if (!soup)
        return 0;
    const std::u16string keyword = TextOf(soup, m_key);
    if (keyword.empty())
        return 0;
    const std::u16string text = Decrypted(m_text);
    const size_t need = keyword.size() + text.size() + 3;
    if (buffer && capacity >= need) {
        std::char_traits<WCHAR>::copy(buffer, keyword.c_str(), keyword.size() + 1);
        std::char_traits<WCHAR>::copy(buffer + keyword.size() + 1, text.c_str(), text.size() + 1);
        buffer[need - 1] = 0;
    }
    return DWORD(need);
}

int CKeyPasswordStr::SetText(CBaseSoup* soup, KeyDefinitions*, const WCHAR*, const WCHAR* text) {
    if (!soup)
        return 0;
    std::u16string hex;
    if (text && *text)
        hex = Encrypted(text);
    // Cut at a whole character: four hex digits each.
    const size_t room = size_t(m_maxLength) - size_t(m_maxLength) % 4;
    if (hex.size() > room)
        hex.resize(room);
    m_text = hex;
    return 1;
}

DWORD CKeyPasswordStr::GetCommentW(CDrvState*, WCHAR*, DWORD) const {
    return 0;
}

DWORD CKeyPasswordStr::GetCommentA(CDrvState*, char*, DWORD) const {
    return 0;
}
