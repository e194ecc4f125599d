// The client object and one printer selection, as the host sees it: the server started, the
// host dialog shown while the server's dialog lives in it, the settings taken when it ends.
#include "RPCClient.h"

#include "driver/support/StrConvert.h"

#include <dlfcn.h>

namespace NOXRPCClientLib {

namespace {

HMODULE g_module = nullptr;

// The loader has no entry routine of its own: the module notes the address it was loaded at,
// which is its handle.
__attribute__((constructor)) void ModuleAttach() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleAttach), &info) && info.dli_fbase)
        g_module = reinterpret_cast<HMODULE>(info.dli_fbase);
}

constexpr int kSelectionDialog = 108;

}  // namespace

HMODULE ModuleHandle() {
    return g_module;
}

bool CRPCClient::ShowPrinterSelectionUI(const char* applicationPath, intptr_t, const char* requestText,
                                        const char* settingsText) {
    if (!g_module || !applicationPath || !settingsText) return false;
    // From here on a failure or a cancel leaves the text of this call.
    m_settings = settingsText;
    return RunPrinterSelection(applicationPath, requestText ? requestText : "");
}

bool CRPCClient::RunPrinterSelection(const std::string& applicationPath, const std::string& requestText) {
    StrUtil<WCHAR, char> widePath(applicationPath.c_str(), CP_UTF8, 0);
    if (!widePath.GetStr()) return false;
    RPCClientConnection connection(reinterpret_cast<const char16_t*>(widePath.GetStr()));
    SelectionDialogState state{&connection, nullptr, m_settings, requestText, nullptr};
    INT_PTR result = DialogBoxParamW(g_module, MAKEINTRESOURCEW(kSelectionDialog), nullptr, SelectionDlgProc,
                                     reinterpret_cast<LPARAM>(&state));
    if (state.smallIcon) DestroyIcon(state.smallIcon);
    if (result != IDOK) return false;
    m_settings = state.settings;
    return true;
}

}  // namespace NOXRPCClientLib

extern "C" __attribute__((visibility("default"))) NOXRPCClientLib::IRPCClient* Create_IRPCClient(
    const char* settingsText) {
    if (!settingsText) return nullptr;
    return new (std::nothrow) NOXRPCClientLib::CRPCClient(settingsText);
}
