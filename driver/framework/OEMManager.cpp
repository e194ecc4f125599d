#include "OEMManager.h"

#include "driver/support/SyncherLock.h"

#include <atomic>
#include <new>

namespace {

SyncherLockWord g_creationLock;
std::atomic<Syncher<OEMManager>*> g_instance{nullptr};

// Deletes the process-wide manager, and with it unloads its library, when the process ends.
struct InstanceReaper {
    ~InstanceReaper() { delete g_instance.exchange(nullptr); }
} g_reaper;

}  // namespace

COEMInterface::COEMInterface(HMODULE module) {
    if (!module)
        return;
    m_getPrinterBitmapInfo = GetProcAddress(module, "OEMGetPrinterBitmapInfo");
    m_getBufferEx = GetProcAddress(module, "GetBufferEx");
    m_getBuffer = GetProcAddress(module, "GetBuffer");
    m_getEncryptionData = GetProcAddress(module, "GetEncryptionData");
    if (m_getPrinterBitmapInfo)
        m_module = module;
}

COEMInterface::~COEMInterface() = default;

OEMManager::OEMManager(const WCHAR* library) {
    if (!library)
        return;
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return;
    auto* oemInterface = new (std::nothrow) COEMInterface(module);
    if (!oemInterface || !oemInterface->GetModule()) {
        delete oemInterface;
        FreeLibrary(module);
        return;
    }
    m_module = module;
    m_interface = oemInterface;
}

OEMManager::~OEMManager() {
    delete m_interface;
    if (m_module)
        FreeLibrary(m_module);
}

Syncher<OEMManager>* OEMManager::Instance(const WCHAR* library) {
    Syncher<OEMManager>* instance = g_instance.load(std::memory_order_acquire);
    if (instance)
        return instance;
    SyncherLock lock(&g_creationLock);
    instance = g_instance.load(std::memory_order_acquire);
    if (!instance) {
        // Without a manager the Syncher answers null and locks nothing, which its callers accept.
        OEMManager* manager = new (std::nothrow) OEMManager(library);
        instance = new (std::nothrow) Syncher<OEMManager>(manager);
        if (!instance)
            delete manager;
        g_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

COEMInterface* OEMManager::AcquireInterface(void*, const WCHAR* library) {
    Syncher<OEMManager>* instance = Instance(library);
    OEMManager* manager = instance ? instance->Acquire() : nullptr;
    return manager ? manager->GetInterface() : nullptr;
}

void OEMManager::ReleaseInterface(void*, const WCHAR* library, COEMInterface*) {
    if (Syncher<OEMManager>* instance = Instance(library))
        instance->Release();
}
