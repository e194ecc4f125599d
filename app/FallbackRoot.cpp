#include "FallbackRoot.h"

#include "platform/utf/Utf.h"
#include "w32machineroot.h"

#include <cstdlib>
#include <string>

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::string FallbackRootProblem()
{
    if (IsSet("W32_ROOT") || IsSet("XDG_DATA_HOME") || IsSet("HOME")) {
        return std::string();
    }
    std::u16string refusal(256, u'\0');
    DWORD length = W32MachineRootRefusalW(refusal.data(), static_cast<DWORD>(refusal.size()));
    if (length >= refusal.size()) {
        refusal.assign(length, u'\0');
        length = W32MachineRootRefusalW(refusal.data(), static_cast<DWORD>(refusal.size()));
    }
    if (length == 0 || length >= refusal.size()) {
        return std::string();
    }
    refusal.resize(length);
    return w32utf::Utf16ToUtf8(refusal) + ". Set W32_ROOT, XDG_DATA_HOME or HOME to name a machine root of your own";
}
