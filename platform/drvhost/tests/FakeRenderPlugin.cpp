// A rendering plug-in for the core's tests. It hooks all 27 hookable functions; each hook counts
// its call (FakeRenderHookCalls) and calls the core's own function from the table EnablePDEV
// received. At every injection point it writes "%%FakeInject: <index>" into the stream; at the
// set-up point it also writes the core's answer for "Duplex" ("%%FakeDuplex: <option>"). Its
// DrvEscape hook answers kFakeEscape with 42 (and the length of the document name it kept) and
// passes every other escape on. FakeRenderRefuse makes EnablePDEV refuse the device.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "ComObject.h"
#include "printoem.h"
#include "w32printdrv.h"
#include "win32.h"

namespace {

// Answered by the plug-in itself in EscapeHook and not passed on to the core.
const ULONG kFakeEscape = 0x7777;

// Counts living FakePS objects, not factories; DllCanUnloadNow refuses while it is above zero.
std::atomic<int> g_objects{0};
std::atomic<unsigned> g_hookCalls[INDEX_LAST];
std::atomic<int> g_refuse{0};
std::atomic<int> g_resets{0};
std::atomic<int> g_nullNames{0};

// Shared by all devices of the module: set by the first successful PublishDriverInterface and null
// until then, so users test it first.
IPrintOemDriverPS* g_services = nullptr;

// The plug-in's device record: the core's own functions and the document name it was given.
struct FakePdev {
    // Indexed by the function's INDEX_ number, not by its place in the core's table. An entry the
    // core did not supply keeps a null pfn.
    DRVFN own[INDEX_LAST] = {};
    std::u16string docName;
};

// Three ways to the same record, chosen by the type of the argument a hook receives. They rely on
// dhpdev being the core's DEVOBJ, whose pdevOEM is what EnablePDEV returned; a null at any step
// gives null.
FakePdev* PdevOf(DEVOBJ* devobj) { return devobj ? static_cast<FakePdev*>(devobj->pdevOEM) : nullptr; }
FakePdev* PdevOf(SURFOBJ* s) { return s ? PdevOf(reinterpret_cast<DEVOBJ*>(s->dhpdev)) : nullptr; }
FakePdev* PdevOf(DHPDEV d) { return PdevOf(reinterpret_cast<DEVOBJ*>(d)); }

template <class F>
struct Nothing;
template <class R, class... A>
struct Nothing<R (*)(A...)> {
    static R Value() { return R(); }
};

// A pass-through hook: counts, then the core's own function with the same arguments.
template <ULONG I, size_t D, class F>
struct Hook;
template <ULONG I, size_t D, class R, class... A>
struct Hook<I, D, R (*)(A...)> {
    static R Call(A... a) {
        // Counted before the device is looked up, so a call that finds no record still shows in
        // the count.
        ++g_hookCalls[I];
        FakePdev* pdev = PdevOf(std::get<D>(std::tuple<A...>(a...)));
        // Without a record or a core function the hook returns the type's zero value: FALSE, 0 or
        // null.
        if (!pdev || !pdev->own[I].pfn) return R();
        return DdiFunction<R (*)(A...)>(pdev->own[I].pfn)(a...);
    }
};

// Written by hand because it has to keep the name. A null name is counted and leaves the stored
// one as it was; the core gets the arguments unchanged either way.
BOOL StartDocHook(SURFOBJ* pso, LPWSTR name, DWORD job) {
    ++g_hookCalls[INDEX_DrvStartDoc];
    FakePdev* pdev = PdevOf(pso);
    if (!pdev) return FALSE;
    if (name) pdev->docName = name;
    else ++g_nullNames;
    return DdiFunction<PFN_DrvStartDoc>(pdev->own[INDEX_DrvStartDoc].pfn)(pso, name, job);
}

ULONG EscapeHook(SURFOBJ* pso, ULONG code, ULONG cjIn, PVOID in, ULONG cjOut, PVOID out) {
    ++g_hookCalls[INDEX_DrvEscape];
    FakePdev* pdev = PdevOf(pso);
    if (!pdev) return 0;
    if (code == kFakeEscape) {
        // The length is written only if the output can hold a DWORD, but the answer is 42
        // regardless. It counts UTF-16 units without the terminator, so "Test" gives 4. The copy
        // makes no demand on the buffer's alignment.
        if (out && cjOut >= sizeof(DWORD)) {
            DWORD n = DWORD(pdev->docName.size());
            std::memcpy(out, &n, sizeof n);
        }
        return 42;
    }
    return DdiFunction<PFN_DrvEscape>(pdev->own[INDEX_DrvEscape].pfn)(pso, code, cjIn, in, cjOut, out);
}

// Index, device argument and function type of each pass-through hook. DrvRealizeBrush alone has 1,
// as its first argument is the brush and the target surface comes second.
#define FAKE_ROWS(X)                                                     \
    X(INDEX_DrvBitBlt, 0, PFN_DrvBitBlt)                                 \
    X(INDEX_DrvRealizeBrush, 1, PFN_DrvRealizeBrush)                     \
    X(INDEX_DrvCopyBits, 0, PFN_DrvCopyBits)                             \
    X(INDEX_DrvStretchBlt, 0, PFN_DrvStretchBlt)                         \
    X(INDEX_DrvStretchBltROP, 0, PFN_DrvStretchBltROP)                   \
    X(INDEX_DrvPlgBlt, 0, PFN_DrvPlgBlt)                                 \
    X(INDEX_DrvTransparentBlt, 0, PFN_DrvTransparentBlt)                 \
    X(INDEX_DrvAlphaBlend, 0, PFN_DrvAlphaBlend)                         \
    X(INDEX_DrvGradientFill, 0, PFN_DrvGradientFill)                     \
    X(INDEX_DrvTextOut, 0, PFN_DrvTextOut)                               \
    X(INDEX_DrvStrokePath, 0, PFN_DrvStrokePath)                         \
    X(INDEX_DrvFillPath, 0, PFN_DrvFillPath)                             \
    X(INDEX_DrvStrokeAndFillPath, 0, PFN_DrvStrokeAndFillPath)           \
    X(INDEX_DrvStartPage, 0, PFN_DrvStartPage)                           \
    X(INDEX_DrvSendPage, 0, PFN_DrvSendPage)                             \
    X(INDEX_DrvEndDoc, 0, PFN_DrvEndDoc)                                 \
    X(INDEX_DrvQueryFont, 0, PFN_DrvQueryFont)                           \
    X(INDEX_DrvQueryFontTree, 0, PFN_DrvQueryFontTree)                   \
    X(INDEX_DrvQueryFontData, 0, PFN_DrvQueryFontData)                   \
    X(INDEX_DrvQueryAdvanceWidths, 0, PFN_DrvQueryAdvanceWidths)         \
    X(INDEX_DrvFontManagement, 0, PFN_DrvFontManagement)                 \
    X(INDEX_DrvGetGlyphMode, 0, PFN_DrvGetGlyphMode)                     \
    X(INDEX_DrvIcmCreateColorTransform, 0, PFN_DrvIcmCreateColorTransform) \
    X(INDEX_DrvIcmDeleteColorTransform, 0, PFN_DrvIcmDeleteColorTransform) \
    X(INDEX_DrvQueryDeviceSupport, 0, PFN_DrvQueryDeviceSupport)

#define FAKE_ROW(index, device, type) {ULONG(index), DdiEntry(Hook<ULONG(index), device, type>::Call)},
// The 25 generated rows and the two written by hand make the 27 asserted below. FAKE_ROW ends in a
// comma, which is why the next entry follows without one.
DRVFN g_hooks[] = {FAKE_ROWS(FAKE_ROW){ULONG(INDEX_DrvStartDoc), DdiEntry(StartDocHook)},
                   {ULONG(INDEX_DrvEscape), DdiEntry(EscapeHook)}};
static_assert(sizeof g_hooks / sizeof g_hooks[0] == 27, "every hookable function");

// Does nothing until the core's interface has been published. The cast is needed because
// DrvWriteSpoolBuf takes a non-const buffer.
void Write(PDEVOBJ devobj, const std::string& text) {
    DWORD written = 0;
    if (g_services) g_services->DrvWriteSpoolBuf(devobj, const_cast<char*>(text.data()), DWORD(text.size()), &written);
}

class FakePS : public DrvHost::ComObject<IPrintOemPS, IID_IPrintOemPS> {
public:
    FakePS() { ++g_objects; }
    virtual ~FakePS() { --g_objects; }
    STDMETHODIMP GetInfo(DWORD, PVOID, DWORD, PDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP DevMode(DWORD, POEMDMPARAM) override { return E_NOTIMPL; }
    // Hands out the static table itself, not a copy, so it stays valid as long as the module is
    // loaded.
    STDMETHODIMP EnableDriver(DWORD, DWORD, PDRVENABLEDATA pded) override {
        pded->iDriverVersion = PRINTER_OEMINTF_VERSION;
        pded->c = sizeof g_hooks / sizeof g_hooks[0];
        pded->pdrvfn = g_hooks;
        return S_OK;
    }
    STDMETHODIMP DisableDriver() override { return S_OK; }
    STDMETHODIMP EnablePDEV(PDEVOBJ, PWSTR, ULONG, HSURF*, ULONG, GDIINFO*, ULONG, DEVINFO*, DRVENABLEDATA* pded,
                            PDEVOEM* pDevOem) override {
        *pDevOem = nullptr;
        // Refusing comes before the allocation, with the output already null, so there is no
        // record to free.
        if (g_refuse || !pded) return E_FAIL;
        auto* pdev = new FakePdev;
        // Files each core function under its own index, whatever the order of the table; an index
        // outside the array is passed over.
        for (ULONG i = 0; i < pded->c; ++i)
            if (pded->pdrvfn[i].iFunc < INDEX_LAST) pdev->own[pded->pdrvfn[i].iFunc] = pded->pdrvfn[i];
        *pDevOem = pdev;
        return S_OK;
    }
    STDMETHODIMP DisablePDEV(PDEVOBJ devobj) override {
        // Ends the record that EnablePDEV created. Without one the pointer is null and delete does
        // nothing.
        delete PdevOf(devobj);
        return S_OK;
    }
    STDMETHODIMP ResetPDEV(PDEVOBJ oldDev, PDEVOBJ newDev) override {
        ++g_resets;
        // The new device has a fresh record with an empty name, so the name is carried over for
        // kFakeEscape to go on reporting it after a reset.
        if (PdevOf(oldDev) && PdevOf(newDev)) PdevOf(newDev)->docName = PdevOf(oldDev)->docName;
        return S_OK;
    }
    STDMETHODIMP PublishDriverInterface(IUnknown* unknown) override {
        // Later calls succeed without a new query, which would overwrite the pointer and the
        // reference it holds.
        if (g_services) return S_OK;
        return unknown->QueryInterface(IID_IPrintOemDriverPS, reinterpret_cast<void**>(&g_services));
    }
    STDMETHODIMP Command(PDEVOBJ devobj, DWORD index, PVOID, DWORD, DWORD* result) override {
        Write(devobj, "%%FakeInject: " + std::to_string(index) + "\n");
        // Asks for the setting at this one injection point; if the core cannot answer, just the
        // %%FakeInject line appears.
        if (index == PSINJECT_BEGINSETUP && g_services) {
            char option[OEM_DRIVER_SETTING_SIZE] = {};
            DWORD needed = 0, count = 0;
            if (SUCCEEDED(g_services->DrvGetDriverSetting(devobj, "Duplex", option, sizeof option, &needed, &count)))
                Write(devobj, std::string("%%FakeDuplex: ") + option + "\n");
        }
        *result = ERROR_SUCCESS;
        return E_FAIL;
    }
};

class Factory : public DrvHost::ComObject<IClassFactory, IID_IClassFactory> {
public:
    virtual ~Factory() = default;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* ps = new FakePS;
        HRESULT hr = ps->QueryInterface(riid, ppv);
        // Gives up the creator's own reference. After a successful query the caller's reference
        // keeps the object; after a failed one nothing does, and it goes away here.
        ps->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The rendering class is the one this module offers; the output is already null when another
    // is asked for.
    if (clsid != CLSID_OEMRENDER) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow(void) { return g_objects ? S_FALSE : S_OK; }

// An index out of range counts as never called instead of reading past the array.
__attribute__((visibility("default"))) unsigned FakeRenderHookCalls(ULONG index) {
    return index < INDEX_LAST ? g_hookCalls[index].load() : 0;
}
// Clears the counters but not the refuse switch, which stays until FakeRenderRefuse(0).
__attribute__((visibility("default"))) void FakeRenderReset() {
    for (auto& c : g_hookCalls) c = 0;
    g_resets = 0;
    g_nullNames = 0;
}
// Takes effect at the next EnablePDEV; devices already enabled carry on.
__attribute__((visibility("default"))) void FakeRenderRefuse(int refuse) { g_refuse = refuse; }
__attribute__((visibility("default"))) int FakeRenderResets() { return g_resets; }
__attribute__((visibility("default"))) int FakeRenderNullNames() { return g_nullNames; }

}  // extern "C"
