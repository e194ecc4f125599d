// The plug-in module's exports and its entry routine.
#include "driver/ui/OemDllEntry.h"

#include "driver/ui/OemCF.h"

#define OEM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Not exported: the module calls it itself at load.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        OemModuleAttached(reinterpret_cast<HMODULE>(instance));
    return TRUE;
}

__attribute__((constructor)) void ModuleAttach() {
    OemAttachModule(DllMain, reinterpret_cast<const void*>(&ModuleAttach));
}

}  // namespace

OEM_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return OemModuleClassObject(clsid, riid, ppv);
}

OEM_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return OemCanUnloadNow();
}
