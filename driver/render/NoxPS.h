// The rendering plug-in object that the PostScript driver core holds: IPrintOemPS in slot order.
#pragma once

#include "printoem.h"
#include "win32.h"

// Lives by its reference count and deletes itself in Release, so it belongs on the heap when it is
// handed out as a COM object. The virtual functions must keep the order of IPrintOemPS, because
// the core calls them by slot.
class INoxPS : public IPrintOemPS {
public:
    INoxPS();
    virtual ~INoxPS();

    // A copy would share m_core without a reference of its own and release it twice.
    INoxPS(const INoxPS&) = delete;
    INoxPS& operator=(const INoxPS&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed) override;
    STDMETHODIMP DevMode(DWORD mode, POEMDMPARAM param) override;
    STDMETHODIMP EnableDriver(DWORD version, DWORD size, PDRVENABLEDATA data) override;
    STDMETHODIMP DisableDriver() override;
    STDMETHODIMP EnablePDEV(PDEVOBJ device, PWSTR printerName, ULONG patternCount, HSURF* patterns,
                            ULONG gdiInfoSize, GDIINFO* gdiInfo, ULONG devInfoSize, DEVINFO* devInfo,
                            DRVENABLEDATA* driverData, PDEVOEM* pdev) override;
    STDMETHODIMP DisablePDEV(PDEVOBJ device) override;
    STDMETHODIMP ResetPDEV(PDEVOBJ oldDevice, PDEVOBJ newDevice) override;
    STDMETHODIMP PublishDriverInterface(IUnknown* driver) override;
    STDMETHODIMP Command(PDEVOBJ device, DWORD index, PVOID data, DWORD size, DWORD* result) override;

    // Lent without AddRef: the pointer is good until DisableDriver or the destructor, and null
    // before publishing.
    IPrintOemDriverPS* GetCore() const { return m_core; }

private:
    // Starts at 1, the creator's own reference.
    LONG m_refs = 1;
    IPrintOemDriverPS* m_core = nullptr;
};

// The plug-in's signature, "NOXI" with its first character in the most significant byte.
constexpr DWORD kRenderSignature = 0x4E4F5849;
