// Activation contexts. The substitute has one version of the common controls, so a context
// changes nothing about how windows behave; it is the record that a module's manifest exists and
// was asked for, and it keeps the module loaded while it lives.
#include "actctx.h"

#include <memory>

#include "internal.h"
#include "libloaderapi.h"

namespace {

// The manifest resources' type.
const WORD kManifestType = 24;

class ActivationContext : public w32::Object {
public:
    explicit ActivationContext(HMODULE module) : module_(module) {}
    ~ActivationContext() override {
        if (module_) ::FreeLibrary(module_);
    }

private:
    HMODULE module_;
};

}  // namespace

extern "C" {

HANDLE WINAPI CreateActCtxW(PCACTCTXW pActCtx) {
    if (!pActCtx || pActCtx->cbSize != sizeof(ACTCTXW)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HMODULE module = nullptr;
    if (pActCtx->dwFlags & ACTCTX_FLAG_HMODULE_VALID) {
        WCHAR path[MAX_PATH];
        if (::GetModuleFileNameW(pActCtx->hModule, path, MAX_PATH) == 0 || ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        module = ::LoadLibraryW(path);
    } else if (pActCtx->lpSource && *pActCtx->lpSource) {
        module = ::LoadLibraryW(pActCtx->lpSource);
    } else {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!module) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    LPCWSTR name = (pActCtx->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID) ? pActCtx->lpResourceName
                                                                          : MAKEINTRESOURCEW(1);
    if (!::FindResourceW(module, name, MAKEINTRESOURCEW(kManifestType))) {
        ::FreeLibrary(module);
        ::SetLastError(ERROR_SXS_CANT_GEN_ACTCTX);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = w32::NewHandle(std::make_shared<ActivationContext>(module));
    if (!h) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void WINAPI ReleaseActCtx(HANDLE hActCtx) {
    if (w32::LookupHandleAs<ActivationContext>(hActCtx)) w32::ReleaseHandle(hActCtx);
}

}  // extern "C"
