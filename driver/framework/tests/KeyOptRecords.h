// Helpers of the option and range key tests: key records made by hand, a driver state over a
// soup of its own, and a driver state loaded from a PPD through its key tables (the way the
// settings model loads one).
#pragma once

#include "DrvState.h"
#include "KeyData.h"
#include "KeyOptSetting.h"
#include "KeyRangeSetting.h"
#include "PPDKeyTable.h"
#include "PPDSettings.h"
#include "Soup.h"

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace keytest {

using Record = std::vector<BYTE>;

inline std::u16string WideText(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

struct OptionEntry {
    SHORT option, translation, invocation, flagText;
};

inline void PutWord(Record& record, size_t offset, SHORT value) {
    PPDParser::WriteLE16(record.data() + offset, WORD(value));
}

inline void PutDouble(Record& record, size_t offset, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        record[offset + size_t(i)] = BYTE(bits >> (8 * i));
}

// A kind-0 record laid out as the key tables write it.
inline Record OptionRecord(SHORT key, SHORT defaultOption, const std::vector<OptionEntry>& entries,
                           const std::vector<SHORT>& listed = {}) {
    Record record(16 + 8 * entries.size() + 2 * listed.size());
    PutWord(record, 0, 0);
    PutWord(record, 2, SHORT(record.size()));
    PutWord(record, 4, key);
    PutWord(record, 6, -1);
    PutWord(record, 8, -1);
    PutWord(record, 10, defaultOption);
    PutWord(record, 12, SHORT(entries.size()));
    PutWord(record, 14, SHORT(listed.size()));
    size_t at = 16;
    for (const OptionEntry& e : entries) {
        for (SHORT word : {e.option, e.translation, e.invocation, e.flagText}) {
            PutWord(record, at, word);
            at += 2;
        }
    }
    for (SHORT slot : listed) {
        PutWord(record, at, slot);
        at += 2;
    }
    return record;
}

// A range record of kind 1 or 2; the numbers are in the key's unit.
inline Record RangeRecord(SHORT kind, SHORT key, SHORT invocation, double minimum, double maximum, double value) {
    Record record(50);
    PutWord(record, 0, kind);
    PutWord(record, 2, 50);
    PutWord(record, 4, key);
    PutWord(record, 6, -1);
    PutWord(record, 8, 0);
    PutWord(record, 10, invocation);
    PutWord(record, 12, 3);
    PutDouble(record, 14, minimum);
    PutDouble(record, 22, maximum);
    PutDouble(record, 30, -999.0);  // the third number, which no key reads
    PutDouble(record, 38, value);
    return record;
}

// A driver state over a soup of its own.
class TestState {
public:
    TestState() { state.SetSoup(&soup); }
    ~TestState() { state.Clear(); }

    SHORT Slot(const std::u16string& text) { return SHORT(soup.FindOrAdd(text).Value()); }
    SoupSlotID WellKnown(int32_t id) { return soup.GetWellKnown(id, TRUE); }

    // Defines an option of a key: its payload selects the option; the flag text defaults to the
    // invocation, as option definitions loaded from a record do.
    void DefineOption(const std::u16string& key, const std::u16string& option, const std::u16string& invocation,
                      const std::u16string& flags = {}) {
        const SoupSlotID keySlot = Slot(key);
        const SoupSlotID invocationSlot = Slot(invocation);
        if (!state.GetKeyDefinitions()->FindKey(keySlot))
            state.GetKeyDefinitions()->SetKeyData(keySlot, CKeyData(keySlot, keySlot, -1));
        state.GetKeyDefinitions()->AddOption(
            keySlot, COptData(new CKeyOptSetting(keySlot, Slot(option)), Slot(option), invocationSlot,
                              flags.empty() ? invocationSlot : Slot(flags)));
    }

    CStrSoupTmplt<LessSensitive> soup;
    CDrvState state;
};

inline SHORT SoupIntern(void* context, const std::u16string& text) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text).Value());
}

// A key made from a record as the key factory will: the scale and copies keywords get their own
// classes, the rest goes by record kind (only option and range kinds here).
inline CKeySetting* MakeKey(CBaseSoup* soup, const BYTE* record) {
    const SoupSlotID key = PPDParser::ReadSlot(record + 4);
    if (key == soup->GetWellKnown(5004, TRUE))
        return CKeyScaleRange::Create(soup, record);
    if (key == soup->GetWellKnown(5066, TRUE))
        return CKeyCopiesRange::Create(soup, record);
    switch (PPDParser::ReadSlot(record)) {
    case 0:
        return CKeyOptSetting::Create(soup, record);
    case 1:
    case 2:
        return CKeyRangeSetting::Create(soup, record);
    default:
        return nullptr;
    }
}

// Reads a PPD (with an optional extension text) into a driver state: every option and range
// record of the key tables becomes a default setting, and option records define their keys'
// options. The current settings start as the defaults. Answers what reading the PPD answered.
inline int LoadState(TestState& t, const std::u16string& ppd, const std::u16string& extension = {}) {
    PPDParser::CPPDSettings settings;
    int result = settings.Read(ppd.c_str());
    if (!extension.empty())
        result &= settings.Read(extension.c_str());
    t.state.SetCodePage(settings.CodePage());
    settings.BuildEntries(settings.Statements(), 1);
    for (int category = 0; category < PPDParser::kCategoryCount; ++category)
        settings.ExpandProxies(category);
    for (int category = 0; category < PPDParser::kCategoryCount; ++category) {
        std::vector<BYTE> table(settings.WriteKeyTable(category, SoupIntern, &t.soup, nullptr, 0));
        settings.WriteKeyTable(category, SoupIntern, &t.soup, table.data(), DWORD(table.size()));
        PPDParser::CKeyTableView view;
        if (!view.Attach(table.data(), DWORD(table.size())))
            return 0;
        for (DWORD i = 0; i < view.RecordCount(); ++i) {
            const BYTE* record = view.Record(i);
            std::unique_ptr<CKeySetting> key(MakeKey(&t.soup, record));
            auto* base = dynamic_cast<CKeyBaseSetting*>(key.get());
            if (!base)
                continue;
            const SoupSlotID slot = base->GetKey();
            t.state.GetKeyDefinitions()->SetKeyData(slot, CKeyData(slot, PPDParser::ReadSlot(record + 6), -1));
            std::vector<COptData> options;
            base->LoadOptionDefinitions(record, &options);
            t.state.GetKeyDefinitions()->AddOptions(slot, options);
            t.state.GetDefaults()->Set(base);
        }
    }
    t.state.GetCurrent()->Assign(t.state.GetDefaults());
    return result;
}

}  // namespace keytest
