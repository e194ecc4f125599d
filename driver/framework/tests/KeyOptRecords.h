// Helpers of the key tests: key records of every kind made by hand through the key-table layout,
// a driver state over a soup of its own, and a driver state loaded from a PPD through its key
// tables (the way the settings model loads one).
#pragma once

#include "driver/framework/DrvState.h"
#include "driver/framework/KeyData.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/PPDKeyTable.h"
#include "driver/framework/PPDSettings.h"
#include "driver/framework/Soup.h"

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

// A record of size bytes with the common part of a key record: kind, size, the keyword slot,
// no translation and no flag text.
inline Record KeyRecordOf(SHORT kind, uint64_t size, SHORT key) {
    using PPDParser::KeyRecord;
    Record record(size);
    KeyRecord::Kind::Put(record.data(), kind);
    KeyRecord::Size::Put(record.data(), WORD(size));
    KeyRecord::Name::Put(record.data(), key);
    KeyRecord::Translation::Put(record.data(), -1);
    KeyRecord::FlagText::Put(record.data(), -1);
    return record;
}

// An option record as the key tables write it.
inline Record OptionRecord(SHORT key, SHORT defaultOption, const std::vector<OptionEntry>& entries,
                           const std::vector<SHORT>& listed = {}) {
    using Layout = PPDParser::OptionRecord;
    Record record = KeyRecordOf(PPDParser::kEntryOption, Layout::SizeFor(entries.size(), listed.size()), key);
    Layout::Default::Put(record.data(), defaultOption);
    Layout::RowCount::Put(record.data(), WORD(entries.size()));
    Layout::ListedCount::Put(record.data(), WORD(listed.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        BYTE* row = Layout::Rows::At(record.data(), i);
        Layout::Row::Option::Put(row, entries[i].option);
        Layout::Row::Translation::Put(row, entries[i].translation);
        Layout::Row::Invocation::Put(row, entries[i].invocation);
        Layout::Row::FlagText::Put(row, entries[i].flagText);
    }
    for (size_t i = 0; i < listed.size(); ++i)
        Layout::ListedSlots::Put(Layout::Listed(record.data(), entries.size()), i, listed[i]);
    return record;
}

// A range record of kind 1 or 2; the numbers are in the key's unit.
inline Record RangeRecord(SHORT kind, SHORT key, SHORT invocation, double minimum, double maximum, double value) {
    using Layout = PPDParser::RangeRecord;
    Record record = KeyRecordOf(kind, Layout::kSize, key);
    Layout::FlagText::Put(record.data(), 0);
    Layout::Invocation::Put(record.data(), invocation);
    Layout::NumberCount::Put(record.data(), 3);
    Layout::Minimum::Put(record.data(), minimum);
    Layout::Maximum::Put(record.data(), maximum);
    Layout::Third::Put(record.data(), -999.0);  // which no key reads
    Layout::Default::Put(record.data(), value);
    return record;
}

// A job note record of the given kind (another kind makes a record that note makers refuse).
inline Record NoteRecord(SHORT key, SHORT invocation, SHORT comment, SHORT defaultText, SHORT maxLength,
                         SHORT kind = PPDParser::kEntryJobNote) {
    using Layout = PPDParser::NoteRecord;
    Record record = KeyRecordOf(kind, Layout::kSize, key);
    Layout::Invocation::Put(record.data(), invocation);
    Layout::CommentTemplate::Put(record.data(), comment);
    Layout::Default::Put(record.data(), defaultText);
    Layout::MaxLength::Put(record.data(), WORD(maxLength));
    return record;
}

inline Record SoupRecord(SHORT key, SHORT size) {
    using Layout = PPDParser::SoupRecord;
    Record record = KeyRecordOf(PPDParser::kEntryStringSoup, Layout::kSize, key);
    Layout::FieldUnits::Put(record.data(), WORD(size));
    return record;
}

inline Record MixedMediaRecord(SHORT key, SHORT rows, SHORT columns) {
    using Layout = PPDParser::MixedMediaRecord;
    Record record = KeyRecordOf(PPDParser::kEntryMixedMedia, Layout::kSize, key);
    Layout::RowCount::Put(record.data(), WORD(rows));
    Layout::ColumnCount::Put(record.data(), WORD(columns));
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

inline SHORT SoupIntern(void* context, std::u16string_view text, uint32_t hash) {
    return SHORT(static_cast<CBaseSoup*>(context)->FindOrAdd(text, hash).Value());
}

// A key made from a record as the key factory will: the scale and copies keywords get their own
// classes, the rest goes by record kind (only option and range kinds here).
inline CKeySetting* MakeKey(CBaseSoup* soup, const BYTE* record) {
    const SoupSlotID key = PPDParser::KeyRecord::Name::Get(record);
    if (key == soup->GetWellKnown(5004, TRUE))
        return CKeyScaleRange::Create(soup, record);
    if (key == soup->GetWellKnown(5066, TRUE))
        return CKeyCopiesRange::Create(soup, record);
    switch (PPDParser::KeyRecord::Kind::Get(record)) {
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
            t.state.GetKeyDefinitions()->SetKeyData(
                slot, CKeyData(slot, PPDParser::KeyRecord::Translation::Get(record), -1));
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
