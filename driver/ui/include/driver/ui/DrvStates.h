// The driver states of the plug-ins: the settings of one printer at one moment, gathered from the
// core driver, the user's store, the private devmode and the public devmode.
#pragma once

#include "driver/framework/DrvState.h"
#include "driver/ui/UserStore.h"
#include "win32.h"

#include <memory>

class CfgSettings;
class IPrintCoreUI2;
struct _OEMUIPSPARAM;
struct _OEMUIOBJ;

// Adds the core driver's options, the local watermark store and the conversions between settings
// and the private devmode and the core driver's option list.
class CBaseDrvState : public CDrvState {
public:
    explicit CBaseDrvState(CfgSettings* model);
    ~CBaseDrvState() override;

    BOOL IsValid() const override;
    // The key under HKEY_CURRENT_USER of the user's settings of the printer (new text, delete[]).
    virtual WCHAR* GetSettingsLocation(HANDLE printer, int flag);

    // Empties the core options and deletes the watermark store.
    void Clear();
    CUserStore* GetWatermarkStore() const { return m_watermarks.get(); }
    KVCache* GetCoreOptions() { return &m_coreOptions; }

    bool LoadFromDevmode(CfgSettings* model, const DrvStateRecord* record, KVCache* cache);
    bool WriteToDevmode(CfgSettings* model, const DrvStateRecord* record, KVCache* cache);
    // The core driver's option list of the cache's option settings (feature NUL option NUL ...
    // NUL): the bytes a buffer needs for all of it; with a buffer, the pairs that fit are written.
    DWORD BuildOptionList(CBaseSoup* soup, const KVCache* cache, BYTE* buffer, DWORD size);

    static const WCHAR kWatermarkKey[];

protected:
    KVCache m_coreOptions;
    std::unique_ptr<CUserStore> m_watermarks;
};

// Adds the printer's settings location, the per-user store and a reference on the wxWidgets
// thread for as long as the state lives.
class CDAKBaseState : public CBaseDrvState {
public:
    explicit CDAKBaseState(CfgSettings* model);
    ~CDAKBaseState() override;

    WCHAR* GetSettingsLocation(HANDLE printer, int flag) override;

    bool LoadUserStore(CfgSettings* model, const DrvStateRecord* record, KVCache* cache);
    bool SaveUserStore(CfgSettings* model, const DrvStateRecord* record, KVCache* cache);
};

// The user-interface plug-in's state behind the property sheets, over the core driver's interface
// (not owned; null while not valid).
class CDrvStateUI : public CDAKBaseState {
public:
    CDrvStateUI(CfgSettings* model, IPrintCoreUI2* core, _OEMUIPSPARAM* param, _OEMUIOBJ* poemuiobj);
    ~CDrvStateUI() override;

    BOOL IsValid() const override;
    // Reads every source into the current settings, the later one winning: the core driver's
    // selections, the user's store, the private devmode, the public devmode. True when the key
    // tables decoded.
    bool Load(CfgSettings* model, _OEMUIPSPARAM* param, _OEMUIOBJ* poemuiobj);

    bool ReadCoreOptions(CfgSettings* model, _OEMUIOBJ* poemuiobj, KVCache* target);
    bool WriteCoreOptions(CfgSettings* model, _OEMUIOBJ* poemuiobj, const KVCache* values);
    // Writes the current settings to the core driver, the user's store, the private and public
    // devmode and the watermark store, stopping at the first failure.
    bool Commit(CfgSettings* model, _OEMUIPSPARAM* param, _OEMUIOBJ* poemuiobj);

    IPrintCoreUI2* GetCoreInterface() const { return m_core; }

private:
    IPrintCoreUI2* m_core = nullptr;
};
