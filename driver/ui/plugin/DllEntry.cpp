// What the user-interface plug-in module serves through the shared module entry.
#include "OemUI.h"
#include "driver/ui/OemCF.h"
#include "ValidationUtility.h"
#include "driver/ui/OemDllEntry.h"

HRESULT OemModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return OemGetClassObject<IOemUI>(CLSID_OEMUI, clsid, riid, ppv);
}

void OemModuleAttached(HMODULE module) {
    SetPlugInModule(module);
}
