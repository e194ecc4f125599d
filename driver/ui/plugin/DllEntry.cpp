// The module's exports and its entry routine.
#include "OemUI.h"
#include "driver/ui/OemCF.h"
#include "driver/ui/ValidationUtility.h"

#include <dlfcn.h>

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

// The loader has no entry routine of its own: the module calls it at load with its own handle,
// the address it was loaded at.
__attribute__((constructor)) void ModuleAttach() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleAttach), &info) && info.dli_fbase)
        DllMain(reinterpret_cast<HINSTANCE>(info.dli_fbase), DLL_PROCESS_ATTACH, nullptr);
}

}  // namespace
