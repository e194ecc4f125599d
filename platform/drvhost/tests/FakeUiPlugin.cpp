// A user-interface plug-in for the core's tests: a private section of kSectionSize bytes
// (OEM_DMEXTRAHEADER, then a marker word and filler), each call written as one line to
// "<TMPDIR>/fake-ui.log", and a DllCanUnloadNow that a test can hold at S_FALSE
// (FakeUiHold).
//
// Its document sheet has one page, a plain dialog with a check box "Duplex" (id 100): the box
// shows the core's Duplex option, a click marks the sheet changed, Apply sends the option to
// SetOptions, writes kAppliedMarker into the section and sets the result CPSUI_OK; a failing
// SetOptions answers PSNRET_INVALID. Its printer sheet adds no page. FakeUiSheetMode changes
// that behaviour for a test (kRefuseLeave, kFailInit). Each document event is logged with the job
// id it carries, and answered as FakeUiDocumentEvent sets (E_NOTIMPL at first).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ComObject.h"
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
std::atomic<int> g_sheetMode{0};
// What DocumentEvent answers: the call's result and, when it succeeds, the event's.
std::atomic<HRESULT> g_eventCall{E_NOTIMPL};
std::atomic<int> g_eventResult{DOCUMENTEVENT_UNSUPPORTED};

const int kRefuseLeave = 1;  // PSN_KILLACTIVE keeps the page
const int kFailInit = 2;  // INIT answers Result 0
const DWORD kAppliedMarker = 0x2222;
const int kDuplexBox = 100;

void Log(const std::string& line) {
    // In the test program's temporary folder: the machine root holds only what the substitute
    // makes in it.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-ui.log";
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

const char* ReasonName(WORD reason) {
    switch (reason) {
        case PROPSHEETUI_REASON_INIT: return "init";
        case PROPSHEETUI_REASON_GET_INFO_HEADER: return "header";
        case PROPSHEETUI_REASON_DESTROY: return "destroy";
        case PROPSHEETUI_REASON_SET_RESULT: return "set-result";
        default: return "other";
    }
}

// A sheet's record, in UserData from INIT to DESTROY.
struct FakeSheet {
    HANDLE hComPropSheet;
    PFNCOMPROPSHEET pfnComPropSheet;
    OEMUIPSPARAM* param;
    IPrintCoreUI2* core;
    std::vector<DWORD> dialog;
};

// The page's template: a captioned pop-up (the sheet makes it a child) with the check box and a
// label.
std::vector<DWORD> PageTemplate() {
    std::vector<WORD> w;
    auto dword = [&](DWORD v) {
        w.push_back(WORD(v));
        w.push_back(WORD(v >> 16));
    };
    auto text = [&](const char16_t* t) {
        for (; *t; ++t) w.push_back(*t);
        w.push_back(0);
    };
    auto align = [&] {
        if (w.size() % 2) w.push_back(0);
    };
    dword(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT);
    dword(0);
    w.push_back(2);
    w.insert(w.end(), {0, 0, 200, 120});
    w.push_back(0);
    w.push_back(0);
    text(u"Fake Page");
    w.push_back(8);
    text(u"MS Shell Dlg");
    struct Item {
        DWORD style;
        short x, y, cx, cy;
        WORD id, cls;
        const char16_t* text;
    } const items[] = {
        {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 10, 100, 12, kDuplexBox, 0x0080, u"Duplex"},
        {WS_CHILD | WS_VISIBLE, 10, 30, 180, 10, 101, 0x0082, u"A page of the fake plug-in"},
    };
    for (const Item& it : items) {
        align();
        dword(it.style);
        dword(0);
        w.insert(w.end(), {WORD(it.x), WORD(it.y), WORD(it.cx), WORD(it.cy), it.id, 0xFFFF, it.cls});
        text(it.text);
        w.push_back(0);
    }
    std::vector<DWORD> out((w.size() + 1) / 2, 0);
    std::memcpy(out.data(), w.data(), w.size() * 2);
    return out;
}

std::string CoreOption(FakeSheet* sheet, const char* feature) {
    char want[64] = {};
    std::strcpy(want, feature);
    char buffer[256] = {};
    DWORD needed = 0;
    if (FAILED(sheet->core->GetOptions(sheet->param->poemuiobj, 0, want, DWORD(std::strlen(feature) + 2), buffer,
                                       sizeof buffer, &needed)))
        return "?";
    return buffer + std::strlen(buffer) + 1;
}

INT_PTR CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
        auto* sheet = reinterpret_cast<FakeSheet*>(psp->lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(sheet));
        ::CheckDlgButton(hwnd, kDuplexBox, CoreOption(sheet, "Duplex") == "DuplexNoTumble" ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    }
    auto* sheet = reinterpret_cast<FakeSheet*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!sheet) return FALSE;
    if (msg == WM_COMMAND && LOWORD(wParam) == kDuplexBox && HIWORD(wParam) == BN_CLICKED) {
        ::SendMessageW(::GetParent(hwnd), PSM_CHANGED, reinterpret_cast<WPARAM>(hwnd), 0);
        return TRUE;
    }
    if (msg != WM_NOTIFY) return FALSE;
    const auto* n = reinterpret_cast<const PSHNOTIFY*>(lParam);
    LONG_PTR answer = 0;
    switch (n->hdr.code) {
        case PSN_SETACTIVE:
            Log("page setactive");
            break;
        case PSN_KILLACTIVE:
            Log("page killactive");
            answer = (g_sheetMode & kRefuseLeave) ? TRUE : FALSE;
            break;
        case PSN_APPLY: {
            const bool duplex = ::IsDlgButtonChecked(hwnd, kDuplexBox) == BST_CHECKED;
            const std::string list = std::string("Duplex") + '\0' + (duplex ? "DuplexNoTumble" : "None") + '\0' + '\0';
            DWORD result = 0;
            HRESULT hr = sheet->core->SetOptions(sheet->param->poemuiobj, SETOPTIONS_FLAG_KEEP_CONFLICT, list.data(),
                                                 DWORD(list.size()), &result);
            Log(std::string("page apply ") + (n->lParam ? "ok " : "apply ") + (SUCCEEDED(hr) ? "done" : "invalid"));
            if (FAILED(hr)) {
                answer = PSNRET_INVALID;
                break;
            }
            if (sheet->param->pOEMDM)
                std::memcpy(static_cast<BYTE*>(sheet->param->pOEMDM) + sizeof(OEM_DMEXTRAHEADER), &kAppliedMarker, 4);
            sheet->pfnComPropSheet(sheet->hComPropSheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
            answer = PSNRET_NOERROR;
            break;
        }
        case PSN_RESET:
            Log("page reset");
            break;
        default:
            return FALSE;
    }
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, answer);
    return TRUE;
}

class FakeUI : public DrvHost::ComObject<IPrintOemUI2, IID_IPrintOemUI, IID_IPrintOemUI2> {
public:
    FakeUI() { ++g_objects; }
    virtual ~FakeUI() {
        if (core_) core_->Release();
        --g_objects;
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
    STDMETHODIMP DocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override {
        return Sheets(info, lParam, true);
    }
    STDMETHODIMP DevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) override {
        return Sheets(info, lParam, false);
    }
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
    STDMETHODIMP DocumentEvent(HANDLE, HDC, INT event, ULONG sizeIn, PVOID in, ULONG, PVOID, PINT result) override {
        DWORD job = 0;
        if (event == DOCUMENTEVENT_STARTDOCPOST && in && sizeIn >= sizeof job) std::memcpy(&job, in, sizeof job);
        Log("document event " + std::to_string(event) + " job " + std::to_string(job));
        const HRESULT hr = g_eventCall;
        if (SUCCEEDED(hr) && result) *result = g_eventResult;
        return hr;
    }

private:
    HRESULT Sheets(PPROPSHEETUI_INFO info, LPARAM lParam, bool document) {
        if (!info || info->Version != PROPSHEETUI_INFO_VERSION) return E_FAIL;
        Log(std::string("sheet ") + (document ? "document " : "device ") + ReasonName(info->Reason));
        info->Result = 0;
        switch (info->Reason) {
            case PROPSHEETUI_REASON_INIT: {
                auto* param = reinterpret_cast<OEMUIPSPARAM*>(info->lParamInit);
                if (!param || !core_ || (g_sheetMode & kFailInit)) return S_OK;
                auto* sheet = new FakeSheet{info->hComPropSheet, info->pfnComPropSheet, param, core_, PageTemplate()};
                if (document) {
                    PROPSHEETPAGEW psp{};
                    psp.dwSize = sizeof psp;
                    psp.dwFlags = PSP_DLGINDIRECT;
                    psp.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(sheet->dialog.data());
                    psp.pfnDlgProc = PageProc;
                    psp.lParam = reinterpret_cast<LPARAM>(sheet);
                    const LONG_PTR page =
                        info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&psp), 0);
                    Log(std::string("page added ") + (page ? "yes" : "no"));
                }
                info->UserData = reinterpret_cast<ULONG_PTR>(sheet);
                info->Result = 1;
                return S_OK;
            }
            case PROPSHEETUI_REASON_GET_INFO_HEADER:
                reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam)->pTitle = u"Fake Sheet";
                info->Result = 1;
                return S_OK;
            case PROPSHEETUI_REASON_SET_RESULT:
                info->Result = ULONG_PTR(reinterpret_cast<SETRESULT_INFO*>(lParam)->Result);
                Log("sheet result " + std::to_string(info->Result));
                return S_OK;
            case PROPSHEETUI_REASON_DESTROY:
                delete reinterpret_cast<FakeSheet*>(info->UserData);
                info->UserData = 0;
                info->Result = 1;
                return S_OK;
            default:
                return S_OK;
        }
    }

    IPrintCoreUI2* core_ = nullptr;
};

class Factory : public DrvHost::ComObject<IClassFactory, IID_IClassFactory> {
public:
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

// The sheets' behaviour for the next requests: kRefuseLeave, kFailInit (0: as described above).
__attribute__((visibility("default"))) void FakeUiSheetMode(int mode) {
    g_sheetMode = mode;
}

// What DocumentEvent answers from now on: `call`, and when that is a success, `result` as the
// event's result (E_NOTIMPL at first).
__attribute__((visibility("default"))) void FakeUiDocumentEvent(HRESULT call, int result) {
    g_eventCall = call;
    g_eventResult = result;
}

// Holds the module (DllCanUnloadNow answers S_FALSE) while hold is non-zero.
__attribute__((visibility("default"))) void FakeUiHold(int hold) {
    g_hold = hold;
}

}  // extern "C"
