// The module's exports and its entry routine.
#include "NoxPS.h"
#include "driver/render/OemPDev.h"
#include "driver/ui/OemCF.h"


#define NOX_EXPORT extern "C" __attribute__((visibility("default")))

// Not exported: the module calls it itself at load.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        SetRenderModule(reinterpret_cast<HMODULE>(instance));
    return TRUE;
}

NOX_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return OemGetClassObject<INoxPS>(CLSID_OEMRENDER, clsid, riid, ppv);
}

NOX_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return OemCanUnloadNow();
}

namespace {

__attribute__((constructor)) void ModuleAttach() {
    OemAttachModule(DllMain, reinterpret_cast<const void*>(&ModuleAttach));
}

}  // namespace
