// A user-interface plug-in for the core's tests: a private section of kSectionSize bytes
// (OEM_DMEXTRAHEADER, then a marker word and filler), each call written as one line to
// "<W32_ROOT>/fake-ui.log", and a DllCanUnloadNow that a test can hold at S_FALSE
// (FakeUiHold).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "printoem.h"
#include "win32.h"
#include "winddiui.h"

namespace {

const DWORD kSectionSize = 40;
const DWORD kSignature = 0x454B4146;  // "FAKE"
const DWORD kDefaultMarker = 0x1111;

std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};
std::atomic<int> g_hold{0};

void Log(const std::string& line) {
    const char* root = std::getenv("W32_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/fake-ui.log";
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Narrow(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out += char(*s);
    return out;
}

bool ValidSection(const BYTE* p) {
    OEM_DMEXTRAHEADER h;
    std::memcpy(&h, p, sizeof h);
    return h.dwSize == kSectionSize && h.dwSignature == kSignature && h.dwVersion == 1;
}

void WriteDefault(BYTE* p) {
    std::memset(p, 0, kSectionSize);
    OEM_DMEXTRAHEADER h{kSectionSize, kSignature, 1};
    std::memcpy(p, &h, sizeof h);
    std::memcpy(p + sizeof h, &kDefaultMarker, 4);
}

class FakeUI : public IPrintOemUI2 {
public:
    FakeUI() { ++g_objects; }
    virtual ~FakeUI() {
        if (core_) core_->Release();
        --g_objects;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPrintOemUI || riid == IID_IPrintOemUI2) {
            *ppv = static_cast<IPrintOemUI2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP GetInfo(DWORD, PVOID, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP DevMode(DWORD mode, POEMDMPARAM p) override {
        if (!p) return E_FAIL;
        if (mode == OEMDM_SIZE) {
            p->cbBufSize = kSectionSize;
            return S_OK;
        }
        if (p->cbBufSize < kSectionSize) return E_FAIL;
        auto* out = static_cast<BYTE*>(p->pOEMDMOut);
        if (mode == OEMDM_DEFAULT) {
            Log("devmode default");
            WriteDefault(out);
            return S_OK;
        }
        const auto* in = static_cast<const BYTE*>(p->pOEMDMIn);
        Log(std::string(mode == OEMDM_MERGE ? "devmode merge" : "devmode convert") +
            (in ? (ValidSection(in) ? " in=valid" : " in=invalid") : " in=none"));
        if (in && ValidSection(in)) std::memcpy(out, in, kSectionSize);
        else WriteDefault(out);
        return S_OK;
    }
    STDMETHODIMP PublishDriverInterface(IUnknown* unknown) override {
        if (core_) return S_OK;
        return unknown->QueryInterface(IID_IPrintCoreUI2, reinterpret_cast<void**>(&core_));
    }
    STDMETHODIMP CommonUIProp(DWORD, POEMCUIPPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP DocumentPropertySheets(PPROPSHEETUI_INFO, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP DevicePropertySheets(PPROPSHEETUI_INFO, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP DevQueryPrintEx(POEMUIOBJ, PDEVQUERYPRINT_INFO, PDEVMODEW, PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP DeviceCapabilities(POEMUIOBJ, HANDLE, PWSTR, WORD, PVOID, PDEVMODEW, PVOID, DWORD,
                                    DWORD*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP UpgradePrinter(DWORD, PBYTE) override { return E_NOTIMPL; }
    STDMETHODIMP PrinterEvent(PWSTR name, INT event, DWORD, LPARAM) override {
        // The printer and its data are there while the event is handled.
        HANDLE h = nullptr;
        bool open = ::OpenPrinterW(name, &h, nullptr);
        if (open) ::ClosePrinter(h);
        Log("printer-event " + Narrow(name) + " " + std::to_string(event) + (open ? " open" : " gone"));
        return S_OK;
    }
    STDMETHODIMP DriverEvent(DWORD event, DWORD level, LPBYTE info, LPARAM) override {
        std::string line = "driver-event " + std::to_string(event) + " " + std::to_string(level);
        if (info && level >= 2) {
            DRIVER_INFO_2W d;
            std::memcpy(&d, info, sizeof d);
            line += " " + Narrow(d.pName);
        }
        Log(line);
        return S_OK;
    }
    STDMETHODIMP QueryColorProfile(HANDLE, POEMUIOBJ, PDEVMODEW, PVOID, ULONG, VOID*, ULONG*, FLONG*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP FontInstallerDlgProc(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP UpdateExternalFonts(HANDLE, HANDLE, PWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP QueryJobAttributes(HANDLE, PDEVMODEW, DWORD, LPBYTE) override { return E_NOTIMPL; }
    STDMETHODIMP HideStandardUI(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP DocumentEvent(HANDLE, HDC, INT, ULONG, PVOID, ULONG, PVOID, PINT) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    IPrintCoreUI2* core_ = nullptr;
};

class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* ui = new FakeUI;
        HRESULT hr = ui->QueryInterface(riid, ppv);
        ui->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    virtual ~Factory() = default;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (clsid != CLSID_OEMUI) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow(void) {
    return g_objects == 0 && g_locks == 0 && g_hold == 0 ? S_OK : S_FALSE;
}

// Holds the module (DllCanUnloadNow answers S_FALSE) while hold is non-zero.
__attribute__((visibility("default"))) void FakeUiHold(int hold) {
    g_hold = hold;
}

}  // extern "C"
