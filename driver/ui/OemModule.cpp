/*
 * Holds the module-wide state behind the plug-in's exports: the counts that decide whether it may
 * be unloaded, the answers to information requests, and one shared activation context. The lock
 * and object counts are raised and lowered by separate calls, which callers must pair. The context
 * is created on the first Acquire and deleted together with the module's static objects.
 */
#include "driver/support/Syncher.h"
#include "driver/support/SyncherLock.h"
#include "driver/ui/GeneralInfo.h"
#include "driver/ui/OemCF.h"
#include "ValidationUtility.h"
#include "actctx.h"
#include "printoem.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<LONG> g_locks{0};
std::atomic<LONG> g_objects{0};

typedef HANDLE(WINAPI* CreateActCtxProc)(PCACTCTXW);
typedef void(WINAPI* ReleaseActCtxProc)(HANDLE);

// Finds the function at run time, so a system that lacks it yields null instead of a load failure.
FARPROC Kernel32Proc(const char* name) {
    HMODULE kernel = GetModuleHandleW(u"KERNEL32");
    if (!kernel)
        kernel = LoadLibraryW(u"KERNEL32");
    return kernel ? GetProcAddress(kernel, name) : nullptr;
}

SyncherLockWord g_contextLock{nullptr};
Syncher<ActivationContext>* g_context = nullptr;

// Releases the context when the module's static objects go.
struct ContextOwner {
    ~ContextOwner() {
        delete g_context;
        g_context = nullptr;
    }
} g_contextOwner;

}  // namespace

void OemLockServer(BOOL lock) {
    if (lock)
        ++g_locks;
    else
        --g_locks;
}

void OemObjectCreated() {
    ++g_objects;
}

void OemObjectDestroyed() {
    --g_objects;
}

LONG OemLockCount() {
    return g_locks;
}

LONG OemObjectCount() {
    return g_objects;
}

// Unloading is allowed only when both counts are zero; a server lock alone keeps the module
// loaded.
HRESULT OemCanUnloadNow() {
    return g_locks != 0 || g_objects != 0 ? S_FALSE : S_OK;
}

// Checks the mode and needed first, then the buffer, so an unknown mode gives
// ERROR_INVALID_PARAMETER whatever the buffer is. OEMGI_GETVERSION with a 4-byte buffer stores 1
// and sets needed to 4.
HRESULT OemGetInfo(DWORD signature, DWORD mode, PVOID buffer, DWORD size, PDWORD needed) {
    DWORD value = 0;
    bool valid = true;
    switch (mode) {
    case OEMGI_GETSIGNATURE:
        value = signature;
        break;
    case OEMGI_GETVERSION:
        value = 1;
        break;
    case OEMGI_GETPUBLISHERINFO:
        break;
    default:
        valid = false;
        break;
    }
    if (!valid || !needed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return E_FAIL;
    }
    if (!buffer || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return E_FAIL;
    }
    if (mode == OEMGI_GETPUBLISHERINFO) {
        SetLastError(ERROR_NOT_SUPPORTED);
        *needed = 0;
        return E_FAIL;
    }
    *needed = sizeof(DWORD);
    *static_cast<DWORD*>(buffer) = value;
    return S_OK;
}

// The address inside serves to find the module that contains it; its load base is passed on as the
// instance handle. If the lookup fails, entry is not called.
void OemAttachModule(BOOL(WINAPI* entry)(HINSTANCE, DWORD, LPVOID), const void* inside) {
    Dl_info info{};
    if (dladdr(inside, &info) && info.dli_fbase)
        entry(reinterpret_cast<HINSTANCE>(info.dli_fbase), DLL_PROCESS_ATTACH, nullptr);
}

ActivationContext::ActivationContext(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    if (!module || GetModuleFileNameW(module, path, MAX_PATH) == 0)
        return;
    auto create = reinterpret_cast<CreateActCtxProc>(Kernel32Proc("CreateActCtxW"));
    if (!create)
        return;
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path;
    context.lpResourceName = MAKEINTRESOURCEW(2);
    m_handle = create(&context);
}

ActivationContext::~ActivationContext() {
    // CreateActCtxW reports failure with this value rather than null, so there is nothing to
    // release.
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    if (auto release = reinterpret_cast<ReleaseActCtxProc>(Kernel32Proc("ReleaseActCtx")))
        release(m_handle);
}

ActivationContext* ActivationContext::Acquire() {
    {
        // Creation is done under the lock so that two threads arriving first cannot each build a
        // context.
        SyncherLock lock(&g_contextLock);
        if (!g_context)
            g_context = new (std::nothrow) Syncher<ActivationContext>(new (std::nothrow) ActivationContext(GetPlugInModule()));
    }
    return g_context ? g_context->Acquire() : nullptr;
}

void ActivationContext::Release() {
    if (g_context)
        g_context->Release();
}
