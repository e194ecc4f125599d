// The driver's document and printer property sheets, as the common property-sheet UI shows them
// with the user-interface plug-in's pages. A session asks the plug-in's DocumentPropertySheets or
// DevicePropertySheets, in the common UI's order: INIT (lParamInit the OEMUIPSPARAM of the
// session's devmode), GET_INFO_HEADER (the sheet's title), then shows the sheet modelessly with
// the pages the plug-in added through pfnComPropSheet (CPSFUNC_ADD_PROPSHEETPAGEW); when the
// sheet ends, SET_RESULT (the result a page set through CPSFUNC_SET_RESULT, else CPSUI_CANCEL)
// and DESTROY.
//
// The sheet is modeless so that the caller drives it: it runs the thread's messages
// (W32RunUntilIdle), clicks, presses the sheet's buttons, and reads back the devmode, the core
// options and the results the pages set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compstui.h"
#include "platform/drvhost/DriverUI.h"
#include "printoem.h"

namespace DrvHost {

enum class SheetKind { Document, Device };

struct SheetOptions {
    // Where the sheet is put (screen coordinates) before its first page is activated; otherwise
    // it is centred on the desktop.
    bool hasPosition = false;
    POINT position{};
    // The sheet's owner window (may be null).
    HWND parent = nullptr;
};

// One request to the plug-in's handler: its reason, what the handler returned and the Result it
// left in the request record.
struct SheetCall {
    WORD reason;
    HRESULT hr;
    ULONG_PTR result;
};

class PropertySheetSession {
public:
    // Opens the sheet of the driver's plug-in (the driver must outlive the session) on a copy of
    // devmode (size bytes; null: the driver's defaults; a devmode of another driver is converted).
    // Null with *error (a Win32 error) when the driver has no plug-in, the handler fails INIT
    // (failed HRESULT or Result 0), or the sheet cannot be made.
    static std::unique_ptr<PropertySheetSession> Open(DriverUI* driver, SheetKind kind, const DEVMODEW* devmode,
                                                      DWORD size, const SheetOptions& options, DWORD* error);
    // Ends the sheet as Cancel would when it is still open (Close).
    ~PropertySheetSession();
    PropertySheetSession(const PropertySheetSession&) = delete;
    PropertySheetSession& operator=(const PropertySheetSession&) = delete;

    // The sheet window (null after Close), its tab control and its current page (null once OK
    // or Cancel ended the sheet).
    HWND Sheet() const { return sheet_; }
    HWND TabControl() const;
    HWND CurrentPage() const;
    // The window of page index (null when that page was not activated yet).
    HWND Page(size_t index) const;
    // The pages the plug-in added.
    size_t PageCount() const { return pages_.size(); }

    // The title the handler gave at GET_INFO_HEADER (empty: none).
    const std::u16string& Title() const { return title_; }
    // The requests made so far, in order.
    const std::vector<SheetCall>& Calls() const { return calls_; }
    // The request record of the session (UserData as the handler left it).
    const PROPSHEETUI_INFO& Info() const { return info_; }
    // The results set through CPSFUNC_SET_RESULT, in order.
    const std::vector<LONG_PTR>& SetResults() const { return setResults_; }

    // Presses a sheet button (PSBTN_OK, PSBTN_APPLYNOW, PSBTN_CANCEL) and runs the thread's
    // messages until idle.
    void Press(int button);
    // Whether OK or Cancel ended the sheet; how (PSM_GETRESULT: 1 OK, 0 Cancel).
    bool Ended() const;
    INT_PTR SheetResult() const;
    // Ends the session once: SET_RESULT, DESTROY, the sheet window destroyed, the devmode
    // detached from the driver. A sheet still open counts as cancelled (its pages get PSN_RESET).
    void Close();

    // The devmode the sheet edits: public part, the driver's core part, the plug-in's section.
    DEVMODEW* Devmode() { return reinterpret_cast<DEVMODEW*>(devmode_.data()); }
    DWORD DevmodeSize() const { return DWORD(devmode_.size()); }
    // The option of a core feature (its PPD keyword without '*') in that devmode; empty when
    // none is selected or the feature is unknown.
    std::string Option(const std::string& feature) const;
    // The OEMUIPSPARAM handed to INIT.
    const OEMUIPSPARAM& Param() const { return param_; }

private:
    PropertySheetSession() = default;
    static LONG_PTR CALLBACK ComPropSheet(HANDLE hComPropSheet, UINT function, LPARAM lParam1, LPARAM lParam2);
    static int CALLBACK SheetCallback(HWND hwnd, UINT message, LPARAM lParam);
    HRESULT Ask(WORD reason, LPARAM lParam);

    DriverUI* driver_ = nullptr;
    SheetKind kind_ = SheetKind::Document;
    SheetOptions options_;
    std::vector<BYTE> devmode_;
    std::u16string printerName_;
    OEMUIPSPARAM param_{};
    PROPSHEETUI_INFO info_{};
    std::u16string title_;
    std::vector<SheetCall> calls_;
    std::vector<HPROPSHEETPAGE> pages_;  // handed to the sheet once it is made
    bool pagesHanded_ = false;
    std::vector<LONG_PTR> setResults_;
    HWND sheet_ = nullptr;
    bool closed_ = false;
};

}  // namespace DrvHost
