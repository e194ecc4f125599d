#include "DrvState.h"

#include "driver/framework/Soup.h"

CDrvState::CDrvState() = default;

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
    m_definitions.SetKeyData(flagsKey, *data);
    m_definitions.AddOptions(flagsKey, options);
    return true;
}

CKeySettingsUtility::CKeySettingsUtility(CDrvState* state)
    : CKeySettingUtility(state ? state->GetCurrent() : nullptr, state ? state->GetDefaults() : nullptr,
                         state ? state->GetSoup() : nullptr) {}

CNOXOptionUtility::CNOXOptionUtility(CDrvState* state) : m_state(state) {
    if (state)
        Init(state->GetKeyDefinitions(), state->GetSoup());
}
