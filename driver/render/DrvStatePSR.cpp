/*
 * Builds the settings of one print job on top of the configuration model. The constructor keeps
 * the core, asks it for the driver's feature options and then loads the current settings from key
 * buffers, driver answers, user store and devmodes in turn. It is all or nothing: if one step
 * fails, the core pointer and the base state are cleared.
 */
#include "driver/render/DrvStatePSR.h"

#include "RenderText.h"
#include "driver/framework/CfgSettings.h"
#include "driver/framework/KeyOptSetting.h"
#include "driver/framework/Soup.h"

#include <cstring>
#include <memory>

namespace {

DrvStateRecord RecordOf(PDEVOBJ device) {
    DrvStateRecord record;
    if (device) {
        record.pOEMDM = device->pOEMDM;
        record.hPrinter = device->hPrinter;
        record.pPublicDM = device->pPublicDM;
    }
    return record;
}

}  // namespace

CDrvStatePSR::CDrvStatePSR(CfgSettings* model, IPrintOemDriverPS* core, PDEVOBJ device) : CDAKBaseState(model) {
    bool ok = false;
    if (CBaseDrvState::IsValid() && core && device) {
        // Set before the loading, because QueryDriverFeatures calls the core through this member.
        m_core = core;
        ok = QueryDriverFeatures(model, device, &m_coreOptions) && LoadSettings(model, device);
    }
    if (!ok) {
        m_core = nullptr;
        CBaseDrvState::Clear();
    }
}

CDrvStatePSR::~CDrvStatePSR() = default;

bool CDrvStatePSR::LoadSettings(CfgSettings* model, PDEVOBJ device) {
    if (!IsReady() || !model || !m_soup || !device)
        return false;
    const DrvStateRecord record = RecordOf(device);
    m_current.Clear();
    // The sources fill the same cache in a deliberate order, 5 before 3 and 4; each later step
    // gets m_current as the earlier ones left it. A failure returns with the cache partly filled,
    // which the constructor then clears.
    for (const int n : {1, 2, 5, 3, 4})
        if (!model->LoadKeyBuffer(n, &m_current, nullptr, nullptr))
            return false;
    if (!QueryDriverFeatures(model, device, &m_current))
        return false;
    if (!LoadUserStore(model, &record, &m_current))
        return false;
    if (record.pOEMDM && !LoadFromDevmode(model, &record, &m_current))
        return false;
    if (record.pPublicDM && !ReadPublicDevmode(model, &record, &m_current))
        return false;
    if (m_watermarks)
        m_watermarks->Load();
    return true;
}

// Key buffer 3 only supplies the list of features to ask about. A feature without a usable answer
// is skipped and the result is still true; false means that the query could not start.
bool CDrvStatePSR::QueryDriverFeatures(CfgSettings* model, PDEVOBJ device, KVCache* target) {
    if (!IsReady() || !model || !device || !target || !m_soup)
        return false;
    KeyDefinitions* definitions = model->GetKeyDefinitions();
    KVCache features;
    if (!definitions || !model->LoadKeyBuffer(3, &features, nullptr, nullptr))
        return false;
    for (auto it = features.Begin(); it != features.End(); ++it) {
        const auto* setting = dynamic_cast<const CKeyOptSetting*>(features.At(it));
        const WCHAR* keyword = setting ? m_soup->GetString(setting->GetKey()) : nullptr;
        if (!keyword || !*keyword)
            continue;
        // The core is asked without the leading asterisk, "*Duplex" as "Duplex", while SetText
        // below gets the full keyword.
        const std::string feature = ToAnsi(keyword[0] == u'*' ? keyword + 1 : keyword);
        if (feature.empty())
            continue;
        char answer[OEM_DRIVER_SETTING_SIZE] = {};
        DWORD needed = 0;
        DWORD returned = 0;
        if (m_core->DrvGetDriverSetting(device, feature.c_str(), answer, sizeof answer, &needed, &returned) != S_OK)
            continue;
        // An answer is a NUL-terminated keyword within the buffer; anything else is no answer.
        if (!std::memchr(answer, 0, sizeof answer) || !answer[0])
            continue;
        const std::u16string option = FromAnsi(answer);
        // The answer goes into a clone, so the listed setting stays as loaded; an option that
        // SetText refuses is not stored.
        std::unique_ptr<CKeySetting> clone(setting->Clone());
        if (clone && !option.empty() && clone->SetText(m_soup, definitions, keyword, option.c_str()))
            target->Set(clone.get());
    }
    return true;
}
