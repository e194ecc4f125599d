// What a plug-in call knows of its printer: the module, the printer, the driver's core interface
// and the printer's PPD, configuration file, name and port; and the process-wide activation
// context of the plug-in's manifest.
#pragma once

#include "printoem.h"
#include "win32.h"

#include <cstring>
#include <memory>

// Texts of up to 259 characters; a call that fails, or a text that does not fit, leaves its field
// empty. A core interface given at construction is referenced until destruction.
template <class TCore>
class GeneralInfo {
public:
    static constexpr size_t kTextSize = 260;

    GeneralInfo(HMODULE module, HANDLE printer, TCore* core) : m_module(module), m_printer(printer), m_core(core) {
        if (m_core)
            m_core->AddRef();
        if (!printer)
            return;
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        if (needed != 0) {
            std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
            if (GetPrinterDriverW(printer, nullptr, 2, buffer.get(), needed, &needed)) {
                const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.get());
                CopyText(m_dataFile, info->pDataFile);
                CopyText(m_configFile, info->pConfigFile);
            }
        }
        needed = 0;
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        if (needed != 0) {
            std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
            if (GetPrinterW(printer, 2, buffer.get(), needed, &needed)) {
                const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get());
                CopyText(m_printerName, info->pPrinterName);
                CopyText(m_portName, info->pPortName);
            }
        }
    }
    virtual ~GeneralInfo() {
        if (m_core)
            m_core->Release();
    }

    GeneralInfo(const GeneralInfo&) = delete;
    GeneralInfo& operator=(const GeneralInfo&) = delete;

    HMODULE GetModule() const { return m_module; }
    HANDLE GetPrinter() const { return m_printer; }
    TCore* GetCore() const { return m_core; }
    // Empty texts stand for none.
    const WCHAR* GetDataFile() const { return m_dataFile; }
    const WCHAR* GetConfigFile() const { return m_configFile; }
    const WCHAR* GetPrinterName() const { return m_printerName; }
    const WCHAR* GetPortName() const { return m_portName; }

private:
    static void CopyText(WCHAR (&field)[kTextSize], const WCHAR* text) {
        field[0] = 0;
        if (!text)
            return;
        const size_t length = size_t(lstrlenW(text));
        if (length >= kTextSize)
            return;
        std::memcpy(field, text, (length + 1) * sizeof(WCHAR));
    }

    HMODULE m_module;
    HANDLE m_printer;
    TCore* m_core;
    WCHAR m_dataFile[kTextSize] = {};
    WCHAR m_configFile[kTextSize] = {};
    WCHAR m_printerName[kTextSize] = {};
    WCHAR m_portName[kTextSize] = {};
};

// Adds the driver's devmode parameter of the call in hand.
template <class TCore>
class DevmodeInfo : public GeneralInfo<TCore> {
public:
    DevmodeInfo(HMODULE module, HANDLE printer, TCore* core, POEMDMPARAM param)
        : GeneralInfo<TCore>(module, printer, core), m_param(param) {}

    POEMDMPARAM GetParam() const { return m_param; }

private:
    POEMDMPARAM m_param;
};

// The activation context of the plug-in module's manifest (resource 2), made on first use and
// released at process exit; INVALID_HANDLE_VALUE when none could be made.
class ActivationContext {
public:
    explicit ActivationContext(HMODULE module);
    ~ActivationContext();

    ActivationContext(const ActivationContext&) = delete;
    ActivationContext& operator=(const ActivationContext&) = delete;

    HANDLE GetHandle() const { return m_handle; }

    // Locks the process-wide instance (made for the plug-in module on first use) and answers it;
    // null when it does not exist. Each answered Acquire is paired with a Release.
    static ActivationContext* Acquire();
    static void Release();

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
