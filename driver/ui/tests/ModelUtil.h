// The settings model of a test PPD in the test process itself, as the plug-in takes it.
#pragma once

#include "driver/framework/CfgSettings.h"
#include "UiFixture.h"

namespace uitest {

// The model of folder's PPD, locked while the holder lives. The extension text is read from the
// ".UI" module beside the PPD.
class HeldModel {
public:
    explicit HeldModel(const std::u16string& ppd) : m_ppd(ppd) {
        ResourceModuleExtension(u"UI");
        m_model = GetCfgSettings(nullptr, m_ppd.c_str());
    }
    ~HeldModel() { ReleaseCfgSettings(nullptr, m_ppd.c_str(), m_model); }
    HeldModel(const HeldModel&) = delete;
    HeldModel& operator=(const HeldModel&) = delete;

    CfgSettings* Get() const { return m_model; }
    CfgSettings* operator->() const { return m_model; }

private:
    std::u16string m_ppd;
    CfgSettings* m_model = nullptr;
};

}  // namespace uitest
