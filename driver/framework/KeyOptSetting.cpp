#include "KeyOptSetting.h"

#include "DrvState.h"
#include "KeyData.h"
#include "PPDEntry.h"
#include "PPDKeyTable.h"
#include "Soup.h"
#include "StrConvert.h"

#include <cstring>
#include <new>
#include <set>
#include <string>

namespace {

using PPDParser::ReadSlot;

constexpr size_t kEntriesOffset = 16;

bool IsOptionRecord(const BYTE* record) {
    return record && ReadSlot(record) == PPDParser::kEntryOption;
}

// A count word of the record; a negative count counts as none.
int CountAt(const BYTE* record, size_t offset) {
    const int count = ReadSlot(record + offset);
    return count > 0 ? count : 0;
}

}  // namespace

CKeyOptSetting* CKeyOptSetting::Create(CBaseSoup*, const BYTE* record) {
    if (!IsOptionRecord(record))
        return nullptr;
    return new CKeyOptSetting(ReadSlot(record + 4), ReadSlot(record + 10));
}

CKeySetting* CKeyOptSetting::Clone() const {
    return new (std::nothrow) CKeyOptSetting(*this);
}

const WCHAR* CKeyOptSetting::GetInvocation(CDrvState* ctx) const {
    if (!ctx || m_value.IsInvalid() || !ctx->GetSoup())
        return nullptr;
    const COptData* option = ctx->GetKeyDefinitions()->FindOption(m_key, m_value);
    return option ? ctx->GetSoup()->GetString(option->GetInvocation()) : nullptr;
}

DWORD CKeyOptSetting::GetSetupCodeW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const {
    const WCHAR* code = GetInvocation(ctx);
    if (!code || !*code)
        return 0;
    const size_t need = std::char_traits<WCHAR>::length(code) + 1;
    if (!buffer)
        return DWORD(need);
    if (capacity < need)
        return 0;
    std::char_traits<WCHAR>::copy(buffer, code, need);
    return DWORD(need);
}

DWORD CKeyOptSetting::GetSetupCodeA(CDrvState* ctx, char* buffer, DWORD capacity) const {
    const WCHAR* code = GetInvocation(ctx);
    if (!code || !*code)
        return 0;
    StrUtil<char, WCHAR> narrow(code, int(ctx->GetCodePage()), 0);
    if (!narrow.GetStr() || !*narrow.GetStr())
        return 0;
    const size_t need = std::strlen(narrow.GetStr()) + 1;
    if (!buffer)
        return DWORD(need);
    if (capacity < need)
        return 0;
    std::memcpy(buffer, narrow.GetStr(), need);
    return DWORD(need);
}

int CKeyOptSetting::LoadOptionDefinitions(const BYTE* record, std::vector<COptData>* options) const {
    if (!IsOptionRecord(record))
        return 0;
    if (!options)
        return 1;
    const SoupSlotID key = ReadSlot(record + 4);
    const int entries = CountAt(record, 12);
    std::set<int32_t> seen;
    for (int i = 0; i < entries; ++i) {
        const BYTE* entry = record + kEntriesOffset + 8 * size_t(i);
        const SoupSlotID option = ReadSlot(entry);
        if (option.IsInvalid() || !seen.insert(option.Value()).second)
            continue;
        SoupSlotID translation = ReadSlot(entry + 2);
        const SoupSlotID invocation = ReadSlot(entry + 4);
        SoupSlotID flagText = ReadSlot(entry + 6);
        // An option without a translation shows its own name; one without a flag list reads its
        // invocation as one (so a flags statement lists each keyword's flags as its invocation).
        if (translation.IsInvalid())
            translation = option;
        if (flagText.IsInvalid())
            flagText = invocation;
        options->emplace_back(new CKeyOptSetting(key, option), translation, invocation, flagText, 0);
    }
    return 1;
}

int CKeyOptSetting::LoadOptionList(const BYTE* record, std::vector<SoupSlotID>* slots) const {
    if (!IsOptionRecord(record))
        return 0;
    if (!slots)
        return 1;
    const size_t listed = kEntriesOffset + 8 * size_t(CountAt(record, 12));
    const int count = CountAt(record, 14);
    for (int i = 0; i < count; ++i)
        slots->push_back(ReadSlot(record + listed + 2 * size_t(i)));
    return 1;
}
