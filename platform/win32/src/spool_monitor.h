// Port monitors as the spooler loads them: the library named under the monitor's registry key,
// started through InitializePrintMonitor2 with registry functions over that key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "winsplp.h"

namespace w32::spool {

// The key under HKEY_LOCAL_MACHINE that holds one subkey per registered monitor; the subkey's
// "Driver" value names the monitor's library.
extern const WCHAR kMonitorsKey[];

class Monitor {
public:
    // Loads the registered monitor and starts it. ERROR_INVALID_NAME
    // when no such monitor is registered, ERROR_MOD_NOT_FOUND / ERROR_PROC_NOT_FOUND when its
    // library or entry is missing, ERROR_INVALID_FUNCTION when the entry refuses to start.
    static DWORD Load(const std::u16string& name, std::unique_ptr<Monitor>* monitor);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    const std::u16string& Name() const { return name_; }
    const MONITOR2& Table() const { return table_; }
    HANDLE Handle() const { return handle_; }
    // The library's "W32FollowJobPort" entry; null when it has none.
    PFN_W32FollowJobPort FollowJobPort() const { return follow_; }
    // The monitor's ports by its EnumPorts at level 1; empty when it offers none.
    std::vector<std::u16string> Ports() const;

private:
    Monitor() = default;

    std::u16string name_;
    HKEY key_ = nullptr;
    HMODULE module_ = nullptr;
    MONITORINIT init_{};
    MONITOR2 table_{};
    HANDLE handle_ = nullptr;
    PFN_W32FollowJobPort follow_ = nullptr;
};

// The names of the registered monitors, in the registry's order.
std::vector<std::u16string> RegisteredMonitors();

// The configuration handles of OpenPrinterW (",XcvMonitor <name>" and ",XcvPort <name>"): true
// when the name is of that form, with the handle or the error.
bool OpenXcv(LPCWSTR name, ACCESS_MASK access, HANDLE* handle, DWORD* error);
// True when the handle was a configuration handle (then closed).
bool CloseXcv(HANDLE handle);

}  // namespace w32::spool
