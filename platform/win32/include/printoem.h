// The PostScript driver's plug-in interfaces: what the driver core asks of a user-interface
// plug-in (IPrintOemUI, IPrintOemUI2), what it offers the plug-in in return (IPrintCoreUI2), and
// the records passed with the calls. Methods are declared in slot order.
#pragma once

#include "compstui.h"
#include "objbase.h"
#include "wingdi.h"

typedef ULONG FLONG;
typedef INT* PINT;
typedef const char* PCSTR;
typedef char* PSTR;

// {C6A7A9D0-774C-11D1-947F-00A0C90640B8}
inline constexpr IID IID_IPrintOemUI = {0xC6A7A9D0, 0x774C, 0x11D1, {0x94, 0x7F, 0x00, 0xA0, 0xC9, 0x06, 0x40, 0xB8}};
// {292515F9-B54B-489B-9275-BAB56821395E}
inline constexpr IID IID_IPrintOemUI2 = {0x292515F9, 0xB54B, 0x489B, {0x92, 0x75, 0xBA, 0xB5, 0x68, 0x21, 0x39, 0x5E}};
// {085CCFCA-3ADF-4C9E-B491-D851A6EDC997}
inline constexpr IID IID_IPrintCoreUI2 = {0x085CCFCA, 0x3ADF, 0x4C9E, {0xB4, 0x91, 0xD8, 0x51, 0xA6, 0xED, 0xC9, 0x97}};

// The class ids under which the core asks a plug-in module's DllGetClassObject for its class
// factory: the user-interface plug-in {ABCE80D7-9F46-11D1-882A-00C04FB961EC} and the rendering
// plug-in {6D6ABF26-9F38-11D1-882A-00C04FB961EC}.
inline constexpr CLSID CLSID_OEMUI = {0xABCE80D7, 0x9F46, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
inline constexpr CLSID CLSID_OEMRENDER = {0x6D6ABF26, 0x9F38, 0x11D1, {0x88, 0x2A, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// IPrintOemUI::GetInfo modes.
#define OEMGI_GETSIGNATURE 1
#define OEMGI_GETINTERFACEVERSION 2
#define OEMGI_GETVERSION 3
#define OEMGI_GETPUBLISHERINFO 4

// IPrintOemUI::DevMode modes.
#define OEMDM_SIZE 1
#define OEMDM_DEFAULT 2
#define OEMDM_CONVERT 3
#define OEMDM_MERGE 4

// IPrintOemUI::CommonUIProp and HideStandardUI modes.
#define OEMCUIP_DOCPROP 1
#define OEMCUIP_PRNPROP 2

// IPrintCoreUI2::SetOptions flags and results.
#define SETOPTIONS_FLAG_RESOLVE_CONFLICT 0x00000001u
#define SETOPTIONS_FLAG_KEEP_CONFLICT 0x00000002u
#define SETOPTIONS_RESULT_NO_CONFLICT 0
#define SETOPTIONS_RESULT_CONFLICT_RESOLVED 1
#define SETOPTIONS_RESULT_CONFLICT_REMAINED 2

// The core's handle of one session with the plug-in (a devmode being edited): opaque to the
// plug-in, passed back to IPrintCoreUI2.
typedef struct _OEMUIOBJ {
    DWORD cbSize;
    PVOID pOemUIProcs;
} OEMUIOBJ, *POEMUIOBJ;

// The start of every plug-in's private devmode section.
typedef struct _OEM_DMEXTRAHEADER {
    DWORD dwSize;  // the whole section, this header included
    DWORD dwSignature;
    DWORD dwVersion;
} OEM_DMEXTRAHEADER, *POEM_DMEXTRAHEADER;

// IPrintOemUI::DevMode's parameter. SIZE: the plug-in sets cbBufSize to its section's size.
// DEFAULT: the plug-in writes its default section into pOEMDMOut. CONVERT and MERGE: the plug-in
// writes into pOEMDMOut a valid section made from pOEMDMIn (null when the input devmode has no
// section of it) and may change pPublicDMOut.
typedef struct _OEMDMPARAM {
    DWORD cbSize;
    PVOID pdriverobj;
    HANDLE hPrinter;
    HANDLE hModule;
    PDEVMODEW pPublicDMIn;
    PDEVMODEW pPublicDMOut;
    PVOID pOEMDMIn;
    PVOID pOEMDMOut;
    DWORD cbBufSize;
} OEMDMPARAM, *POEMDMPARAM;

// A property sheet request's parameter (PROPSHEETUI_INFO.lParamInit).
typedef struct _OEMUIPSPARAM {
    DWORD cbSize;
    POEMUIOBJ poemuiobj;
    HANDLE hPrinter;
    PWSTR pPrinterName;
    HANDLE hModule;
    HANDLE hOEMHeap;
    PDEVMODEW pPublicDM;
    PVOID pOEMDM;
    DWORD dwFlags;
    PVOID pOemEntry;
} OEMUIPSPARAM, *POEMUIPSPARAM;

// IPrintOemUI::CommonUIProp's parameter (the substitute's driver never calls it).
typedef struct _OEMCUIPPARAM {
    DWORD cbSize;
    POEMUIOBJ poemuiobj;
    HANDLE hPrinter;
    PWSTR pPrinterName;
    HANDLE hModule;
    HANDLE hOEMHeap;
    PDEVMODEW pPublicDM;
    PVOID pOEMDM;
    DWORD dwFlags;
    PVOID pDrvOptItems;
    DWORD cDrvOptItems;
    PVOID pOEMOptItems;
    DWORD cOEMOptItems;
    PVOID pOEMUserData;
    PVOID OEMCUIPCallback;
} OEMCUIPPARAM, *POEMCUIPPARAM;

struct _DEVQUERYPRINT_INFO;
typedef struct _DEVQUERYPRINT_INFO* PDEVQUERYPRINT_INFO;

// The user-interface plug-in, slots 3 to 16.
class IPrintOemUI : public IUnknown {
public:
    STDMETHOD(GetInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(DevMode)(DWORD dwMode, POEMDMPARAM pOemDMParam) PURE;
    STDMETHOD(PublishDriverInterface)(IUnknown* pIUnknown) PURE;
    STDMETHOD(CommonUIProp)(DWORD dwMode, POEMCUIPPARAM pOemCUIPParam) PURE;
    STDMETHOD(DocumentPropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) PURE;
    STDMETHOD(DevicePropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) PURE;
    STDMETHOD(DevQueryPrintEx)(POEMUIOBJ poemuiobj, PDEVQUERYPRINT_INFO pDQPInfo, PDEVMODEW pPublicDM,
                               PVOID pOEMDM) PURE;
    STDMETHOD(DeviceCapabilities)(POEMUIOBJ poemuiobj, HANDLE hPrinter, PWSTR pDeviceName, WORD wCapability,
                                  PVOID pOutput, PDEVMODEW pPublicDM, PVOID pOEMDM, DWORD dwOld,
                                  DWORD* dwResult) PURE;
    STDMETHOD(UpgradePrinter)(DWORD dwLevel, PBYTE pDriverUpgradeInfo) PURE;
    STDMETHOD(PrinterEvent)(PWSTR pPrinterName, INT iDriverEvent, DWORD dwFlags, LPARAM lParam) PURE;
    STDMETHOD(DriverEvent)(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam) PURE;
    STDMETHOD(QueryColorProfile)(HANDLE hPrinter, POEMUIOBJ poemuiobj, PDEVMODEW pPublicDM, PVOID pOEMDM,
                                 ULONG ulQueryMode, VOID* pvProfileData, ULONG* pcbProfileData,
                                 FLONG* pflProfileData) PURE;
    STDMETHOD(FontInstallerDlgProc)(HWND hWnd, UINT usMsg, WPARAM wParam, LPARAM lParam) PURE;
    STDMETHOD(UpdateExternalFonts)(HANDLE hPrinter, HANDLE hHeap, PWSTR pwstrCartridges) PURE;
};

// Slots 17 to 19 after IPrintOemUI's.
class IPrintOemUI2 : public IPrintOemUI {
public:
    STDMETHOD(QueryJobAttributes)(HANDLE hPrinter, PDEVMODEW pDevmode, DWORD dwLevel, LPBYTE lpAttributeInfo) PURE;
    STDMETHOD(HideStandardUI)(DWORD dwMode) PURE;
    STDMETHOD(DocumentEvent)(HANDLE hPrinter, HDC hdc, INT iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut,
                             PINT piResult) PURE;
};

// What the core offers a user-interface plug-in, slots 3 to 15. Lists are narrow texts in the
// thread's ANSI code page: each name ends in a NUL and an empty name ends the list.
// GetOptions answers "feature NUL option NUL ... NUL" for the requested features (all of them
// when none are named); a buffer too small for the list gives E_OUTOFMEMORY with *pcbNeeded the
// size. SetOptions takes the same form.
class IPrintCoreUI2 : public IUnknown {
public:
    STDMETHOD(DrvGetDriverSetting)(PVOID pci, PCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded,
                                   PDWORD pdwOptionsReturned) PURE;
    STDMETHOD(DrvUpgradeRegistrySetting)(HANDLE hPrinter, PCSTR pFeature, PCSTR pOption) PURE;
    STDMETHOD(DrvUpdateUISetting)(PVOID pci, PVOID pOptItem, DWORD dwPreviousSelection, DWORD dwMode) PURE;
    STDMETHOD(GetOptions)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pmszFeaturesRequested, DWORD cbIn,
                          PSTR pmszFeatureOptionBuf, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(SetOptions)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pmszFeatureOptionBuf, DWORD cbIn,
                          PDWORD pdwResult) PURE;
    STDMETHOD(EnumConstrainedOptions)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszFeatureKeyword,
                                      PSTR pmszConstrainedOptionList, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(WhyConstrained)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszFeatureKeyword, PCSTR pszOptionKeyword,
                              PSTR pmszReasonList, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(GetGlobalAttribute)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszAttribute, PDWORD pdwDataType,
                                  PBYTE pbData, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(GetFeatureAttribute)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszFeatureKeyword, PCSTR pszAttribute,
                                   PDWORD pdwDataType, PBYTE pbData, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(GetOptionAttribute)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszFeatureKeyword,
                                  PCSTR pszOptionKeyword, PCSTR pszAttribute, PDWORD pdwDataType, PBYTE pbData,
                                  DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(EnumFeatures)(POEMUIOBJ poemuiobj, DWORD dwFlags, PSTR pmszFeatureList, DWORD cbSize,
                            PDWORD pcbNeeded) PURE;
    STDMETHOD(EnumOptions)(POEMUIOBJ poemuiobj, DWORD dwFlags, PCSTR pszFeatureKeyword, PSTR pmszOptionList,
                           DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(QuerySimulationSupport)(HANDLE hPrinter, DWORD dwLevel, PBYTE pCaps, DWORD cbSize,
                                      PDWORD pcbNeeded) PURE;
};

// ---- Rendering plug-ins of the PostScript driver core ----------------------------------------
// What the core asks of a rendering plug-in (IPrintOemPS), what it offers the plug-in in return
// (IPrintOemDriverPS), its injection points and the document events the user-interface plug-in
// sees. The device and drawing records are winddi.h's.
#include "winddi.h"

// {688342B5-8E1A-11D1-881F-00C04FB961EC}
inline constexpr IID IID_IPrintOemPS = {0x688342B5, 0x8E1A, 0x11D1, {0x88, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};
// {D90060C7-8E1A-11D1-881F-00C04FB961EC}
inline constexpr IID IID_IPrintOemDriverPS = {0xD90060C7, 0x8E1A, 0x11D1, {0x88, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x61, 0xEC}};

// Injection points: IPrintOemPS::Command's index. The core calls each at its place in the DSC
// stream; what the plug-in writes there with DrvWriteSpoolBuf goes into the stream at that place.
#define PSINJECT_BEGINSTREAM 1                 // before "%!PS-Adobe-3.0"
#define PSINJECT_PSADOBE 2                     // after "%!PS-Adobe-3.0"
#define PSINJECT_PAGESATEND 3
#define PSINJECT_PAGES 4
#define PSINJECT_DOCNEEDEDRES 5
#define PSINJECT_DOCSUPPLIEDRES 6
#define PSINJECT_PAGEORDER 7
#define PSINJECT_ORIENTATION 8
#define PSINJECT_BOUNDINGBOX 9
#define PSINJECT_DOCUMENTPROCESSCOLORS 10
#define PSINJECT_COMMENTS 11                   // before "%%EndComments"
#define PSINJECT_BEGINDEFAULTS 12
#define PSINJECT_ENDDEFAULTS 13
#define PSINJECT_BEGINPROLOG 14
#define PSINJECT_ENDPROLOG 15
#define PSINJECT_BEGINSETUP 16                 // after "%%BeginSetup"
#define PSINJECT_ENDSETUP 17
#define PSINJECT_TRAILER 18
#define PSINJECT_EOF 19
#define PSINJECT_ENDSTREAM 20
#define PSINJECT_DOCUMENTPROCESSCOLORSATEND 21
#define PSINJECT_PAGENUMBER 100
#define PSINJECT_BEGINPAGESETUP 101            // after "%%BeginPageSetup"
#define PSINJECT_ENDPAGESETUP 102
#define PSINJECT_PAGETRAILER 103
#define PSINJECT_PLATECOLOR 104
#define PSINJECT_SHOWPAGE 105                  // before the page's "showpage"
#define PSINJECT_PAGEBBOX 106
#define PSINJECT_ENDPAGECOMMENTS 107
#define PSINJECT_VMSAVE 200
#define PSINJECT_VMRESTORE 201

// The size of DrvGetDriverSetting's option buffer that the plug-ins pass: an answer is a
// NUL-terminated option keyword within it.
#define OEM_DRIVER_SETTING_SIZE 128

// IPrintOemUI2::DocumentEvent's event codes and result words.
#define DOCUMENTEVENT_FIRST 1
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13  // pvIn points to the job id (DWORD) StartDoc returned
#define DOCUMENTEVENT_LAST 14
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)

// What the core offers a rendering plug-in, slots 3 and 4.
// DrvGetDriverSetting (pdriverobj: the DEVOBJ of the device; Feature: a feature keyword without
// its "*", narrow): writes the feature's current option keyword and a NUL into pOutput, sets
// *pcbNeeded to its size with the NUL and *pdwOptionsReturned to 1; S_OK. A buffer too small
// gives E_OUTOFMEMORY with *pcbNeeded; an unknown feature E_INVALIDARG.
// DrvWriteSpoolBuf: appends cbSize bytes to the device's stream at the point in hand (within an
// injection call, at that injection point); *pdwResult receives the count written; S_OK.
class IPrintOemDriverPS : public IUnknown {
public:
    STDMETHOD(DrvGetDriverSetting)(PVOID pdriverobj, PCSTR Feature, PVOID pOutput, DWORD cbSize, PDWORD pcbNeeded,
                                   PDWORD pdwOptionsReturned) PURE;
    STDMETHOD(DrvWriteSpoolBuf)(PDEVOBJ pdevobj, PVOID pBuffer, DWORD cbSize, DWORD* pdwResult) PURE;
};

// The rendering plug-in, slots 3 to 11. The core calls, in this order: PublishDriverInterface
// (with its IPrintOemDriverPS), EnableDriver (the plug-in's hook table: each row replaces the
// core's function of that index; the core's own table reaches the plug-in in EnablePDEV), then
// per device context EnablePDEV ... DisablePDEV, with ResetPDEV when a device is re-enabled for
// the same job, and Command at every injection point (the core goes by *pdwResult:
// ERROR_SUCCESS when the plug-in wrote something, ERROR_NOT_SUPPORTED when not).
class IPrintOemPS : public IUnknown {
public:
    STDMETHOD(GetInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbSize, PDWORD pcbNeeded) PURE;
    STDMETHOD(DevMode)(DWORD dwMode, POEMDMPARAM pOemDMParam) PURE;
    STDMETHOD(EnableDriver)(DWORD DriverVersion, DWORD cbSize, PDRVENABLEDATA pded) PURE;
    STDMETHOD(DisableDriver)() PURE;
    STDMETHOD(EnablePDEV)(PDEVOBJ pdevobj, PWSTR pPrinterName, ULONG cPatterns, HSURF* phsurfPatterns,
                          ULONG cjGdiInfo, GDIINFO* pGdiInfo, ULONG cjDevInfo, DEVINFO* pDevInfo,
                          DRVENABLEDATA* pded, PDEVOEM* pDevOem) PURE;
    STDMETHOD(DisablePDEV)(PDEVOBJ pdevobj) PURE;
    STDMETHOD(ResetPDEV)(PDEVOBJ pdevobjOld, PDEVOBJ pdevobjNew) PURE;
    STDMETHOD(PublishDriverInterface)(IUnknown* pIUnknown) PURE;
    STDMETHOD(Command)(PDEVOBJ pdevobj, DWORD dwIndex, PVOID pData, DWORD cbSize, DWORD* pdwResult) PURE;
};
// ---- end of the rendering plug-ins' block ----------------------------------------------------
