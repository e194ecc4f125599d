// The rendering side's driver state: the job's settings gathered once when the core enables a
// device, from the PPD's defaults, the core's own feature selections, the user's stored
// settings and the job's devmodes.
#pragma once

#include "driver/ui/DrvStates.h"
#include "printoem.h"

class CDrvStatePSR : public CDAKBaseState {
public:
    // Builds and loads the state; without a core interface or a device it is cleared and not
    // ready.
    CDrvStatePSR(CfgSettings* model, IPrintOemDriverPS* core, PDEVOBJ device);
    ~CDrvStatePSR() override;

    // True while the core's services interface is held.
    virtual bool IsReady() const { return m_core != nullptr; }
    IPrintOemDriverPS* GetCore() const { return m_core; }

    // Fills the current settings from every source, the later winning: the defaults of key
    // tables 1, 2, 5, 3 and 4, the core's selections, the user's store, the private devmode,
    // the public devmode; then loads the watermark store. True when every step succeeded.
    bool LoadSettings(CfgSettings* model, PDEVOBJ device);
    // Asks the core for its current option of every option key of key table 3 and stores the
    // answers the key definitions know into target. True when the feature list was read.
    bool QueryDriverFeatures(CfgSettings* model, PDEVOBJ device, KVCache* target);

private:
    IPrintOemDriverPS* m_core = nullptr;
};
