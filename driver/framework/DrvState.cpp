/*
 * Holds the settings a driver works with and carries three of them between the keyed caches and
 * the public devmode. Load has to succeed first: it takes definitions, option lists and defaults
 * from the model and then sets m_soup, without which the devmode and flags methods refuse to run.
 * Reading and writing the devmode use the same row tables in opposite directions, with the soup
 * turning well-known ids into slot ids. The utility classes at the end are built from a state's
 * caches, definitions and soup.
 */
#include "driver/framework/DrvState.h"

#include "driver/framework/CfgSettings.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/KeyRangeSetting.h"
#include "driver/framework/Soup.h"

#include <cmath>

namespace {

// Well-known keyword ids of the public devmode fields and their options.
constexpr int32_t kTTOptionKey = 5015;     // "*!dmTTOption"
constexpr int32_t kOrientationKey = 5067;  // "*!dmOrientation"
constexpr int32_t kCopiesKey = 5132;       // "*num copies"

struct FieldRow {
    int32_t option;  // well-known id of the option
    short value;     // the devmode field's value
};

const FieldRow kTTOptionRows[] = {{5032, 1}, {5033, 2}, {5034, 4}, {5035, 3}};  // BITMAP, DOWNLOAD, OUTLINE, SUBDEV
const FieldRow kOrientationRows[] = {{5068, 1}, {5069, 2}};                     // Portrait, Landscape

// An unmatched value gives a default SoupSlotID, which callers test with IsValid so as to leave
// the setting as it was. A dmOrientation of 2 matches {5069, 2} and yields the slot of id 5069.
template <size_t N>
SoupSlotID OptionForValue(CBaseSoup* soup, const FieldRow (&rows)[N], short value) {
    for (const FieldRow& row : rows)
        if (row.value == value)
            return soup->GetWellKnown(row.option, TRUE);
    return SoupSlotID();
}

// Leaves *value untouched when no row matches, so the result must be tested before the value is
// used.
template <size_t N>
bool ValueForOption(CBaseSoup* soup, const FieldRow (&rows)[N], SoupSlotID option, short* value) {
    for (const FieldRow& row : rows) {
        if (soup->GetWellKnown(row.option, TRUE) == option) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

// The cast gives null for a missing setting and for one of another kind, so a non-null result also
// tells callers that the key can be handled as an option.
const CKeyOptSetting* OptionSetting(CBaseSoup* soup, const KVCache* cache, int32_t id) {
    return dynamic_cast<const CKeyOptSetting*>(cache->Find(soup->GetWellKnown(id, TRUE)));
}

const CKeyRangeSetting* RangeSetting(CBaseSoup* soup, const KVCache* cache, int32_t id) {
    return dynamic_cast<const CKeyRangeSetting*>(cache->Find(soup->GetWellKnown(id, TRUE)));
}

}  // namespace

CDrvState::CDrvState() = default;

CDrvState::CDrvState(CfgSettings* model) {
    Load(model);
}

void CDrvState::Load(CfgSettings* model) {
    if (!model) {
        Clear();
        return;
    }
    KVCache* defaults = model->GetDefaults();
    // Without defaults the soup stays null, and the state then reports itself invalid even if the
    // buffers load.
    CBaseSoup* soup = defaults ? model->GetSoup() : nullptr;
    for (const int n : {0, 2, 3, 6, 5}) {
        if (!model->LoadKeyBuffer(n, nullptr, &m_definitions, &m_optionLists)) {
            Clear();
            return;
        }
    }
    m_defaults.Assign(defaults);
    m_soup = soup;
    if (model->GetBufferSize(0) == 0 && model->Build())
        model->SaveCache();
    m_codePage = model->GetCodePage();
}

bool CDrvState::MergeCurrent(const KVCache* cache) {
    if (!cache)
        return false;
    m_current.Merge(cache, true);
    return true;
}

// Changes settings that the cache already holds in the expected kind and adds no missing ones. A
// result of true means that the inputs were usable, not that a field was taken over.
bool CDrvState::ReadPublicDevmode(CfgSettings*, const DrvStateRecord* record, KVCache* cache) {
    if (!m_soup || !cache || !record || !record->pPublicDM)
        return false;
    const DEVMODEW* devmode = record->pPublicDM;
    // Look-ups read the cache itself: its settings are the ones that take the devmode's values.
    const CKeySettingUtility utility(cache, cache, m_soup);
    if (OptionSetting(m_soup, cache, kTTOptionKey)) {
        const SoupSlotID option = OptionForValue(m_soup, kTTOptionRows, devmode->dmTTOption);
        if (option.IsValid())
            utility.SetOption(cache, kTTOptionKey, option);
    }
    if (OptionSetting(m_soup, cache, kOrientationKey)) {
        const SoupSlotID option = OptionForValue(m_soup, kOrientationRows, devmode->dmOrientation);
        if (option.IsValid())
            utility.SetOption(cache, kOrientationKey, option);
    }
    if (const CKeyRangeSetting* copies = RangeSetting(m_soup, cache, kCopiesKey))
        utility.SetRangeValue(cache, kCopiesKey, devmode->dmCopies,
                              RangeUnitTable::UnitForKey(m_soup, copies->GetKey()));
    return true;
}

bool CDrvState::WritePublicDevmode(CfgSettings*, const DrvStateRecord* record, const KVCache* cache) {
    if (!m_soup || !cache || !record || !record->pPublicDM)
        return false;
    DEVMODEW* devmode = record->pPublicDM;
    short value = 0;
    if (const CKeyOptSetting* tt = OptionSetting(m_soup, cache, kTTOptionKey))
        if (ValueForOption(m_soup, kTTOptionRows, tt->GetOptionID(), &value))
            devmode->dmTTOption = value;
    if (const CKeyOptSetting* orientation = OptionSetting(m_soup, cache, kOrientationKey))
        if (ValueForOption(m_soup, kOrientationRows, orientation->GetOptionID(), &value))
            devmode->dmOrientation = value;
    if (const CKeyRangeSetting* copies = RangeSetting(m_soup, cache, kCopiesKey)) {
        const double number = copies->GetValueInUnit(RangeUnitTable::UnitForKey(m_soup, copies->GetKey()));
        // The range test comes before the cast because converting a double outside the range of
        // short is undefined. 2.9 is stored as 2, while 40000 or a NaN leaves dmCopies as it was.
        if (std::isfinite(number) && number >= -32768.0 && number <= 32767.0)
            devmode->dmCopies = short(std::trunc(number));
    }
    return true;
}

CDrvState::~CDrvState() = default;

BOOL CDrvState::IsValid() const {
    return m_soup != nullptr;
}

void CDrvState::Clear() {
    m_defaults.Clear();
    m_current.Clear();
    m_soup = nullptr;
}

bool CDrvState::AddFlagsKeyOptions() {
    if (!m_soup)
        return false;
    const SoupSlotID flagsKey = m_soup->GetWellKnown(5078, TRUE);  // "*NOXFlags"
    const CKeyData* data = m_optionLists.FindKey(flagsKey);
    const std::vector<SoupSlotID>* texts = m_optionLists.Find(flagsKey);
    if (!data || !texts)
        return false;
    std::vector<COptData> options;
    if (!ParseKeywordOptionList(m_soup, flagsKey, &options, texts))
        return false;
    // The definitions are touched after the texts have parsed, so a failed parse adds nothing to
    // them.
    m_definitions.SetKeyData(flagsKey, *data);
    m_definitions.AddOptions(flagsKey, options);
    return true;
}

// A null state passes three null pointers to the base instead of being dereferenced.
CKeySettingsUtility::CKeySettingsUtility(CDrvState* state)
    : CKeySettingUtility(state ? state->GetCurrent() : nullptr, state ? state->GetDefaults() : nullptr,
                         state ? state->GetSoup() : nullptr) {}

CNOXOptionUtility::CNOXOptionUtility(CDrvState* state) : m_state(state) {
    if (state)
        Init(state->GetKeyDefinitions(), state->GetSoup());
}
