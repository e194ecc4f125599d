#include "driver/framework/KeyOptSetting.h"

#include "driver/framework/DrvState.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/Soup.h"
#include "driver/support/StrConvert.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

using PPDParser::OptionRecord;

bool IsOptionRecord(const BYTE* record) {
    return record && OptionRecord::Kind::Get(record) == PPDParser::kEntryOption;
}

// A count of the record; a count that reads as negative in 16 signed bits counts as none.
template <class Count>
int CountOf(const BYTE* record) {
    const int count = SHORT(Count::Get(record));
    return count > 0 ? count : 0;
}

// Copies a code with its terminator; the units needed, 0 when the buffer is too small.
template <class T>
DWORD CopyCode(const T* code, T* buffer, DWORD capacity) {
    const size_t need = std::char_traits<T>::length(code) + 1;
    if (!buffer)
        return DWORD(need);
    if (capacity < need)
        return 0;
    std::char_traits<T>::copy(buffer, code, need);
    return DWORD(need);
}

}  // namespace

CKeyOptSetting* CKeyOptSetting::Create(CBaseSoup*, const BYTE* record) {
    if (!IsOptionRecord(record))
        return nullptr;
    return new CKeyOptSetting(OptionRecord::Name::Get(record), OptionRecord::Default::Get(record));
}

const WCHAR* CKeyOptSetting::GetInvocation(CDrvState* ctx) const {
    if (!ctx || m_value.IsInvalid() || !ctx->GetSoup())
        return nullptr;
    const COptData* option = ctx->GetKeyDefinitions()->FindOption(m_key, m_value);
    return option ? ctx->GetSoup()->GetString(option->GetInvocation()) : nullptr;
}

template <class T>
DWORD CKeyOptSetting::SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const {
    const WCHAR* code = GetInvocation(ctx);
    if (!code || !*code)
        return 0;
    if constexpr (sizeof(T) == 1) {
        StrUtil<char, WCHAR> narrow(code, int(ctx->GetCodePage()), 0);
        if (!narrow.GetStr() || !*narrow.GetStr())
            return 0;
        return CopyCode(narrow.GetStr(), buffer, capacity);
    } else {
        return CopyCode(code, buffer, capacity);
    }
}

template DWORD CKeyOptSetting::SetupCode(CDrvState*, WCHAR*, DWORD) const;
template DWORD CKeyOptSetting::SetupCode(CDrvState*, char*, DWORD) const;

int CKeyOptSetting::LoadOptionDefinitions(const BYTE* record, std::vector<COptData>* options) const {
    if (!IsOptionRecord(record))
        return 0;
    if (!options)
        return 1;
    using Row = OptionRecord::Row;
    const SoupSlotID key = OptionRecord::Name::Get(record);
    const int entries = CountOf<OptionRecord::RowCount>(record);
    // The options seen so far, ascending: a record lists each option once as a rule, so the
    // search almost always ends in an insertion at the end or close to it.
    std::vector<int32_t> seen;
    seen.reserve(size_t(entries));
    options->reserve(options->size() + size_t(entries));
    for (int i = 0; i < entries; ++i) {
        const BYTE* entry = OptionRecord::Rows::At(record, i);
        const SoupSlotID option = Row::Option::Get(entry);
        if (option.IsInvalid())
            continue;
        const auto at = std::lower_bound(seen.begin(), seen.end(), option.Value());
        if (at != seen.end() && *at == option.Value())
            continue;
        seen.insert(at, option.Value());
        SoupSlotID translation = Row::Translation::Get(entry);
        const SoupSlotID invocation = Row::Invocation::Get(entry);
        SoupSlotID flagText = Row::FlagText::Get(entry);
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
    const BYTE* listed = OptionRecord::Listed(record, CountOf<OptionRecord::RowCount>(record));
    const int count = CountOf<OptionRecord::ListedCount>(record);
    for (int i = 0; i < count; ++i)
        slots->push_back(OptionRecord::ListedSlots::Get(listed, i));
    return 1;
}
