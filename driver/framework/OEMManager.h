// The process-wide holder of a printer vendor's optional library and its entry points.
#pragma once

#include "driver/support/Syncher.h"
#include "win32.h"

// The entry points of a vendor library, looked up by name. The module is recorded only when the
// required "OEMGetPrinterBitmapInfo" exists.
class COEMInterface {
public:
    explicit COEMInterface(HMODULE module);
    virtual ~COEMInterface();

    COEMInterface(const COEMInterface&) = delete;
    COEMInterface& operator=(const COEMInterface&) = delete;

    HMODULE GetModule() const { return m_module; }
    FARPROC GetPrinterBitmapInfoEntry() const { return m_getPrinterBitmapInfo; }
    FARPROC GetBufferExEntry() const { return m_getBufferEx; }
    FARPROC GetBufferEntry() const { return m_getBuffer; }
    FARPROC GetEncryptionDataEntry() const { return m_getEncryptionData; }

private:
    HMODULE m_module = nullptr;
    FARPROC m_getPrinterBitmapInfo = nullptr;
    FARPROC m_getBufferEx = nullptr;
    FARPROC m_getBuffer = nullptr;
    FARPROC m_getEncryptionData = nullptr;
};

// One per process, made by the first call with the library name that call gives (later names
// are ignored) and kept until the process ends. Without a name, or when the library lacks its
// required entry point, no library is kept and the interface is null.
//
// AcquireInterface locks the manager's mutex for the calling thread (re-entrant) whatever it
// answers; each call is paired with one ReleaseInterface, which unlocks it.
class OEMManager {
public:
    explicit OEMManager(const WCHAR* library);
    virtual ~OEMManager();

    OEMManager(const OEMManager&) = delete;
    OEMManager& operator=(const OEMManager&) = delete;

    // The process-wide manager inside its Syncher, made on first use.
    static Syncher<OEMManager>* Instance(const WCHAR* library);
    // The library's interface or null; the context is not used.
    static COEMInterface* AcquireInterface(void* context, const WCHAR* library);
    static void ReleaseInterface(void* context, const WCHAR* library, COEMInterface* oemInterface);

    COEMInterface* GetInterface() const { return m_interface; }

private:
    HMODULE m_module = nullptr;
    COEMInterface* m_interface = nullptr;
};
