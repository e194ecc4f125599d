// The driver state as the setting keys see it, and the two utilities made over it.
#pragma once

#include "driver/framework/KVCache.h"
#include "driver/framework/KeyUtility.h"
#include "win32.h"
#include "wingdi.h"

class CfgSettings;

// The places of one printer's settings that the devmode and store operations of a driver state
// read and write: the plug-in's private devmode section, the printer and the public devmode. Any
// of them may be null.
struct DrvStateRecord {
    void* pOEMDM = nullptr;
    HANDLE hPrinter = nullptr;
    DEVMODEW* pPublicDM = nullptr;
};

// The settings of one printer as a driver plug-in holds them: the settings model's PPD soup (not
// owned; null while the state is not valid), the key definitions, each key's listed option slots,
// the PPD code page, the PPD's defaults and the current settings whose PostScript is written.
// Setting keys receive it as the context of their PostScript slots.
class CDrvState {
public:
    CDrvState();
    // Empty caches and forests, then Load.
    explicit CDrvState(CfgSettings* model);
    virtual ~CDrvState();

    CDrvState(const CDrvState&) = delete;
    CDrvState& operator=(const CDrvState&) = delete;

    // A state is valid while it has a soup.
    virtual BOOL IsValid() const;

    CBaseSoup* GetSoup() const { return m_soup; }
    void SetSoup(CBaseSoup* soup) { m_soup = soup; }
    UINT GetCodePage() const { return m_codePage; }
    void SetCodePage(UINT codePage) { m_codePage = codePage; }

    KeyDefinitions* GetKeyDefinitions() { return &m_definitions; }
    KeyOptionLists* GetKeyOptionLists() { return &m_optionLists; }
    // The first settings map: the PPD's defaults.
    KVCache* GetDefaults() { return &m_defaults; }
    // The second settings map: the current settings.
    KVCache* GetCurrent() { return &m_current; }

    // Empties both settings maps; the state is no longer valid.
    void Clear();

    // Takes the model's defaults, soup and code page and decodes key tables 0, 2, 3, 6 and 5 into
    // the key definitions and option lists; the state stays not valid when any fails.
    void Load(CfgSettings* model);
    // Every setting of cache replaces the current setting of the same key; keys that the current
    // settings do not hold are not added. False for a null cache.
    bool MergeCurrent(const KVCache* cache);

    // The three public devmode fields that the settings mirror: "*!dmTTOption" and
    // "*!dmOrientation" (option keys) and "*num copies" (a range key). Read sets the settings of
    // cache from the devmode, Write the devmode from them; a value without a row of the table
    // changes nothing. False without a soup, cache or public devmode.
    bool ReadPublicDevmode(CfgSettings* model, const DrvStateRecord* record, KVCache* cache);
    bool WritePublicDevmode(CfgSettings* model, const DrvStateRecord* record, const KVCache* cache);

    // Gives the flags key "*NOXFlags" one option per keyword that its option list names, so that
    // COptionUtil::HasFlag answers for those keywords. Needs a soup and the key's data and option
    // list in the key option lists; false without them.
    bool AddFlagsKeyOptions();

protected:
    CBaseSoup* m_soup = nullptr;
    UINT m_codePage = CP_THREAD_ACP;
    KeyDefinitions m_definitions;
    KeyOptionLists m_optionLists;
    KVCache m_defaults;
    KVCache m_current;
};

// A setting utility over a driver state: its look-ups read the state's defaults. Valid only when
// the state has a soup.
class CKeySettingsUtility : public CKeySettingUtility {
public:
    explicit CKeySettingsUtility(CDrvState* state);
};

// An option utility over a driver state's soup and key definitions; valid only when both exist.
class CNOXOptionUtility : public CKeyOptionUtility {
public:
    explicit CNOXOptionUtility(CDrvState* state);

    CDrvState* GetDrvState() const { return m_state; }

private:
    CDrvState* m_state;
};
