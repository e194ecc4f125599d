// The process-wide holder of a printer vendor's optional library and its entry points.
#pragma once

#include "driver/support/Syncher.h"
#include "win32.h"

// The entry points of a vendor library, looked up by name. The module is recorded only when the
// required "OEMGetPrinterBitmapInfo" exists; an interface without it answers nothing.
//
// "GetEncryptionData" as the library exports it: (names, values, count, maximum value length in
// characters) -> non-zero on success. With both arrays null it reports the count and the maximum
// length; with arrays it fills each entry's name (up to 128 characters) and value (hexadecimal
// digits, up to the maximum length), each with its terminator.
typedef BOOL(WINAPI* PFN_OEMGetEncryptionData)(WCHAR** names, WCHAR** values, DWORD* count, DWORD* maxValueChars);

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

    // The key material of the library's entry named `name` (case ignored; of several with that
    // name the last), decoded from its hexadecimal value into buffer (size bytes): the number of
    // bytes written. Without a buffer, or with one smaller than half the maximum value length,
    // nothing is written and that half is answered: the size a buffer needs. 0 without a module,
    // name or entry point, when the library fails, or when no entry has the name.
    DWORD GetEncryptionData(const WCHAR* name, BYTE* buffer, DWORD size) const;

private:
    HMODULE m_module = nullptr;
    FARPROC m_getPrinterBitmapInfo = nullptr;
    FARPROC m_getBufferEx = nullptr;
    FARPROC m_getBuffer = nullptr;
    FARPROC m_getEncryptionData = nullptr;
};

// One per process, made by the first call with the library name that call gives (later names
// are ignored) and kept until the process ends. Without a name, or when the library does not
// load, the interface is null. A library that lacks its required entry point still gives an
// interface (without a module: it answers nothing) and stays loaded with the manager.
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
