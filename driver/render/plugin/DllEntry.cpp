// What the rendering plug-in module serves through the shared module entry.
#include "NoxPS.h"
#include "driver/render/OemPDev.h"
#include "driver/ui/OemCF.h"
#include "driver/ui/OemDllEntry.h"

HRESULT OemModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return OemGetClassObject<INoxPS>(CLSID_OEMRENDER, clsid, riid, ppv);
}

void OemModuleAttached(HMODULE module) {
    SetRenderModule(module);
}
