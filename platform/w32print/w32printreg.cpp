// Registers what printing through the system's driver needs on this machine, as the installer
// will: the printing application (the registry's install folder and program name), the port
// monitor and its port, the driver (PPD, user-interface and rendering plug-ins) and a printer
// on that port with that driver. Each part is optional; parts already there are left as they
// are. The printing application is recorded by an absolute name that no other user can make again.
//   w32printreg [--app PATH] [--monitor NAME --monitor-dll PATH] [--port NAME]
//               [--driver NAME --ppd PATH [--ui-plugin PATH] [--render-plugin PATH]]
//               [--printer NAME]
#include <cstdio>
#include <string>

#include "win32.h"
#include "platform/utf/Utf.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: w32printreg [--app PATH] [--monitor NAME --monitor-dll PATH] [--port NAME]\n"
                 "                   [--driver NAME --ppd PATH [--ui-plugin PATH] [--render-plugin PATH]]\n"
                 "                   [--printer NAME]\n");
    return 2;
}

bool Report(const char* what, bool ok, DWORD exists = 0) {
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && exists && error == exists) {
        std::printf("%s: already there\n", what);
        return true;
    }
    if (!ok) std::fprintf(stderr, "w32printreg: %s failed (error %u)\n", what, unsigned(error));
    else std::printf("%s: done\n", what);
    return ok;
}

LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

int main(int argc, char** argv) {
    std::string app, monitor, monitorDll, port, driver, ppd, uiPlugin, renderPlugin, printer;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--app") app = value;
        else if (arg == "--monitor") monitor = value;
        else if (arg == "--monitor-dll") monitorDll = value;
        else if (arg == "--port") port = value;
        else if (arg == "--driver") driver = value;
        else if (arg == "--ppd") ppd = value;
        else if (arg == "--ui-plugin") uiPlugin = value;
        else if (arg == "--render-plugin") renderPlugin = value;
        else if (arg == "--printer") printer = value;
        else return Usage();
    }
    bool ok = true;
    // The name is kept for later starts: one that another user could make again is refused, with
    // the judge's one line, and nothing is recorded.
    if (!app.empty() && !W32JudgeKeptProgramW(w32utf::Utf8ToUtf16(app).c_str())) {
        ok = false;
    } else if (!app.empty()) {
        // The plug-ins and the monitor find the printing application by its folder and name.
        size_t slash = app.rfind('/');
        std::u16string dir = w32utf::Utf8ToUtf16(slash == std::string::npos ? "." : app.substr(0, slash));
        std::u16string file = w32utf::Utf8ToUtf16(slash == std::string::npos ? app : app.substr(slash + 1));
        HKEY key = nullptr;
        // The registry's calls answer their error rather than setting the last one.
        LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) status = SetText(key, u"InstallDir", dir);
        if (status == ERROR_SUCCESS) status = SetText(key, u"QMX_Printing_App", file);
        if (key) RegCloseKey(key);
        SetLastError(static_cast<DWORD>(status));
        ok &= Report("printing application", status == ERROR_SUCCESS);
    }
    if (!monitor.empty()) {
        if (monitorDll.empty()) return Usage();
        std::u16string name = w32utf::Utf8ToUtf16(monitor), dll = w32utf::Utf8ToUtf16(monitorDll);
        MONITOR_INFO_2W info{name.data(), nullptr, dll.data()};
        ok &= Report("monitor", AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)),
                     ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    }
    if (!port.empty()) {
        if (monitor.empty()) return Usage();
        std::u16string object = u",XcvMonitor " + w32utf::Utf8ToUtf16(monitor);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
        HANDLE xcv = nullptr;
        bool done = OpenPrinterW(object.data(), &xcv, &defaults);
        DWORD status = 0;
        if (done) {
            std::u16string name = w32utf::Utf8ToUtf16(port);
            DWORD needed = 0;
            done = XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(name.data()),
                            DWORD((name.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status);
            ClosePrinter(xcv);
            if (done && status != ERROR_SUCCESS) {
                SetLastError(status);
                done = false;
            }
        }
        ok &= Report("port", done, ERROR_ALREADY_EXISTS);
    }
    if (!driver.empty()) {
        if (ppd.empty()) return Usage();
        std::u16string name = w32utf::Utf8ToUtf16(driver), data = w32utf::Utf8ToUtf16(ppd),
                       ui = w32utf::Utf8ToUtf16(uiPlugin), render = w32utf::Utf8ToUtf16(renderPlugin);
        ok &= Report("driver",
                     W32SpoolAddDriver(name.c_str(), data.c_str(), ui.empty() ? nullptr : ui.c_str(),
                                       render.empty() ? nullptr : render.c_str()),
                     ERROR_PRINTER_DRIVER_ALREADY_INSTALLED);
    }
    if (!printer.empty()) {
        if (port.empty() || driver.empty()) return Usage();
        std::u16string name = w32utf::Utf8ToUtf16(printer), p = w32utf::Utf8ToUtf16(port),
                       d = w32utf::Utf8ToUtf16(driver);
        ok &= Report("printer", W32SpoolAddPrinter(name.c_str(), p.c_str(), d.c_str()), ERROR_PRINTER_ALREADY_EXISTS);
    }
    return ok ? 0 : 1;
}
