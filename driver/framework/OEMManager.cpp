#include "OEMManager.h"

#include "driver/support/FormatString.h"
#include "driver/support/SyncherLock.h"

#include <atomic>
#include <memory>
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

DWORD COEMInterface::GetEncryptionData(const WCHAR* name, BYTE* buffer, DWORD size) const {
    auto entry = reinterpret_cast<PFN_OEMGetEncryptionData>(m_getEncryptionData);
    if (!m_module || !name || !entry)
        return 0;
    DWORD count = 0, maxValue = 0;
    if (!entry(nullptr, nullptr, &count, &maxValue) || count == 0)
        return 0;
    // Each entry's room: its name (128 characters and the terminator), then its value.
    const size_t nameRoom = 129;
    const size_t stride = size_t(maxValue) + 130;
    if (count > (size_t(1) << 31) / stride)
        return 0;  // an area that large is no key list
    std::unique_ptr<WCHAR*[]> names(new (std::nothrow) WCHAR*[count]);
    std::unique_ptr<WCHAR*[]> values(new (std::nothrow) WCHAR*[count]);
    std::unique_ptr<WCHAR[]> area(new (std::nothrow) WCHAR[size_t(count) * stride]());
    if (!names || !values || !area)
        return 0;
    for (DWORD i = 0; i < count; ++i) {
        names[i] = area.get() + size_t(i) * stride;
        values[i] = names[i] + nameRoom;
    }
    DWORD filled = count, filledMax = maxValue;
    if (!entry(names.get(), values.get(), &filled, &filledMax))
        return 0;
    // Whatever the library wrote, every text ends inside its room.
    const WCHAR* value = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        names[i][nameRoom - 1] = 0;
        values[i][maxValue] = 0;
        if (lstrcmpiW(names[i], name) == 0)
            value = values[i];
    }
    if (!value)
        return 0;
    if (buffer && size >= maxValue / 2)
        return HexToBytes(value, buffer, size);
    return maxValue / 2;
}

OEMManager::OEMManager(const WCHAR* library) {
    if (!library)
        return;
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return;
    // Kept also when it lacks the required entry: its interface then has no module.
    m_module = module;
    m_interface = new (std::nothrow) COEMInterface(module);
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
