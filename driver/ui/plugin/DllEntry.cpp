// The module's exports and its entry routine.
#include "OemUI.h"
#include "driver/ui/OemCF.h"
#include "ValidationUtility.h"


#define QMX_EXPORT extern "C" __attribute__((visibility("default")))

QMX_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        SetPlugInModule(reinterpret_cast<HMODULE>(instance));
    return TRUE;
}

QMX_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return OemGetClassObject<IOemUI>(CLSID_OEMUI, clsid, riid, ppv);
}

QMX_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return OemCanUnloadNow();
}

namespace {

__attribute__((constructor)) void ModuleAttach() {
    OemAttachModule(DllMain, reinterpret_cast<const void*>(&ModuleAttach));
}

}  // namespace
