/*
 * Shows a driver plug-in's property pages in a modeless sheet and lets the caller drive it. Open
 * builds a private devmode and asks the plug-in to INIT; during that call the plug-in hands its
 * pages back through ComPropSheet, which finds the session by its handle in a locked set shared by
 * all sessions. The collected pages then go to PropertySheetW, and the accessors and Press talk to
 * the resulting window by messages. Close cancels a sheet still undecided, reports the result and
 * sends DESTROY, in that order.
 */
#include "platform/drvhost/PropertySheets.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/drvhost/CoreDevmode.h"
#include "win32.h"

namespace DrvHost {

namespace CD = CoreDevmode;

namespace {

// The sessions alive, by the handle their plug-in passes back to pfnComPropSheet.
std::mutex& SessionsLock() {
    // Allocated once and never deleted, so a session closed while statics are being destroyed at
    // exit still finds the lock; the same holds for the set below.
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<const void*>& Sessions() {
    static auto* sessions = new std::set<const void*>;
    return *sessions;
}

// The options of the session whose sheet is being made, for the sheet's callback (which has no
// context).
thread_local const SheetOptions* t_openingOptions = nullptr;

// Gives an empty string for a null handle or when either GetPrinterW call fails.
std::u16string PrinterName(HANDLE printer) {
    if (!printer) return std::u16string();
    DWORD needed = 0;
    ::GetPrinterW(printer, 2, nullptr, 0, &needed);
    // The sizing call is expected to fail, so its return value is ignored and the size it reports
    // decides.
    if (needed < sizeof(PRINTER_INFO_2W)) return std::u16string();
    std::vector<BYTE> info(needed);
    if (!::GetPrinterW(printer, 2, info.data(), needed, &needed)) return std::u16string();
    PRINTER_INFO_2W p2;
    std::memcpy(&p2, info.data(), sizeof p2);
    // pPrinterName points into the info buffer; building the returned string copies the text
    // before that buffer goes.
    return p2.pPrinterName ? p2.pPrinterName : u"";
}

}  // namespace

std::unique_ptr<PropertySheetSession> PropertySheetSession::Open(DriverUI* driver, SheetKind kind,
                                                                 const DEVMODEW* devmode, DWORD size,
                                                                 const SheetOptions& options, DWORD* error) {
    // With a stand-by target, the failure paths below can write the error without testing for
    // null.
    DWORD dummy = 0;
    if (!error) error = &dummy;
    if (!driver || !driver->Plugin()) {
        *error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<PropertySheetSession> s(new PropertySheetSession);
    s->driver_ = driver;
    s->kind_ = kind;
    s->options_ = options;

    // The sheet edits its own copy of the devmode, which the core's options calls work on.
    const DWORD total = driver->DevmodeSize();
    // Sized once here: pPublicDM, pOEMDM and the driver's attachment all point into this buffer,
    // so resizing it during the session would leave them dangling.
    s->devmode_.assign(total, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(s->devmode_.data());
    const bool made = devmode ? driver->Convert(devmode, size, dm, total,
                                                driver->IsCoreOf(reinterpret_cast<const BYTE*>(devmode), size))
                              : driver->WriteDefault(dm, total);
    if (!made) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // Stays in force until Close attaches null after the plug-in's last call.
    driver->Attach(dm, total);
    s->printerName_ = PrinterName(driver->Printer());

    s->param_.cbSize = sizeof s->param_;
    s->param_.poemuiobj = driver->Session();
    s->param_.hPrinter = driver->Printer();
    // Points into the member string, which therefore has to stay unchanged while the plug-in may
    // read param_.
    s->param_.pPrinterName = s->printerName_.empty() ? nullptr : s->printerName_.data();
    s->param_.hModule = driver->PluginModuleHandle();
    s->param_.pPublicDM = dm;
    // The plug-in's own section lies behind the core's part of the same buffer; a plug-in without
    // one gets null.
    s->param_.pOEMDM = driver->PluginSectionSize() ? s->devmode_.data() + driver->CoreEnd() : nullptr;

    s->info_.cbSize = sizeof s->info_;
    s->info_.Version = PROPSHEETUI_INFO_VERSION;
    s->info_.hComPropSheet = reinterpret_cast<HANDLE>(s.get());
    s->info_.pfnComPropSheet = &PropertySheetSession::ComPropSheet;
    s->info_.lParamInit = reinterpret_cast<LPARAM>(&s->param_);
    {
        std::lock_guard<std::mutex> guard(SessionsLock());
        // Must precede INIT: the plug-in adds its pages from inside that call, and ComPropSheet
        // answers 0 to a handle it does not find.
        Sessions().insert(s.get());
    }

    const HRESULT init = s->Ask(PROPSHEETUI_REASON_INIT, s->info_.lParamInit);
    // Ask clears Result beforehand, so a plug-in that returns success but leaves Result at 0
    // counts as failed too.
    if (FAILED(init) || s->info_.Result == 0) {
        s->Close();
        *error = ERROR_INVALID_FUNCTION;
        return nullptr;
    }
    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.hWndParent = options.parent;
    header.hInst = reinterpret_cast<HINSTANCE>(driver->PluginModuleHandle());
    s->Ask(PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header));
    // Copied, since the text is the plug-in's. The answer's HRESULT is not checked; an unanswered
    // request leaves pTitle null and title_ untouched.
    if (header.pTitle) s->title_ = header.pTitle;

    PROPSHEETHEADERW sheet{};
    sheet.dwSize = sizeof sheet;
    // PSH_MODELESS makes PropertySheetW return the window at once instead of running its own
    // message loop; without PSH_USECALLBACK the callback would be ignored.
    sheet.dwFlags = PSH_MODELESS | PSH_USECALLBACK;
    sheet.hwndParent = options.parent;
    sheet.pszCaption = s->title_.c_str();
    sheet.nPages = UINT(s->pages_.size());
    sheet.phpage = s->pages_.data();
    sheet.pfnCallback = &PropertySheetSession::SheetCallback;
    // Set just around the creating call, which runs the callback on this same thread; messages
    // that reach the callback later find null.
    t_openingOptions = &s->options_;
    s->pagesHanded_ = true;  // the sheet takes them, also when it fails; no page is added meanwhile
    const INT_PTR made2 = ::PropertySheetW(&sheet);
    t_openingOptions = nullptr;
    if (made2 == -1) {
        *error = ::GetLastError() ? ::GetLastError() : ERROR_INVALID_DATA;
        // The error is stored first because Close calls into the plug-in and may change the last
        // error. INIT succeeded here, so the plug-in still hears SET_RESULT and DESTROY.
        s->Close();
        return nullptr;
    }
    s->sheet_ = reinterpret_cast<HWND>(made2);
    ::W32RunUntilIdle();
    return s;
}

PropertySheetSession::~PropertySheetSession() {
    Close();
}

// Sends one reason to the document or device entry point, as the session's kind decides. info_ is
// reused for each call, so Result is cleared to keep an earlier answer from passing as the new
// one. The log in calls_ is also what Close consults to learn whether INIT succeeded.
HRESULT PropertySheetSession::Ask(WORD reason, LPARAM lParam) {
    info_.Reason = reason;
    info_.Result = 0;
    IPrintOemUI* plugin = driver_->Plugin();
    const HRESULT hr = kind_ == SheetKind::Document ? plugin->DocumentPropertySheets(&info_, lParam)
                                                    : plugin->DevicePropertySheets(&info_, lParam);
    calls_.push_back(SheetCall{reason, hr, info_.Result});
    return hr;
}

LONG_PTR CALLBACK PropertySheetSession::ComPropSheet(HANDLE hComPropSheet, UINT function, LPARAM lParam1,
                                                     LPARAM lParam2) {
    {
        // Held for the lookup alone: the work below can run page code that calls back in here, and
        // a std::mutex locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> guard(SessionsLock());
        if (!Sessions().count(hComPropSheet)) return 0;
    }
    auto* s = static_cast<PropertySheetSession*>(hComPropSheet);
    switch (function) {
        case CPSFUNC_ADD_PROPSHEETPAGEW:
        case CPSFUNC_ADD_HPROPSHEETPAGE: {
            // closed_ is set before the window is destroyed, so pages offered during teardown are
            // refused.
            if (s->closed_ || !lParam1) return 0;
            HPROPSHEETPAGE page = function == CPSFUNC_ADD_HPROPSHEETPAGE
                                      ? reinterpret_cast<HPROPSHEETPAGE>(lParam1)
                                      : ::CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lParam1));
            if (!page) return 0;
            if (s->pagesHanded_) {
                // The sheet is up: it takes the page at once (while it is being made: no page).
                if (!s->sheet_ || !::SendMessageW(s->sheet_, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(page))) {
                    ::DestroyPropertySheetPage(page);
                    return 0;
                }
            }
            // No exception may cross back into the plug-in, so running out of memory becomes the
            // failure value 0.
            try {
                s->pages_.push_back(page);
            } catch (...) {
                // Once the sheet has accepted the page it owns it, and destroying it here would
                // free it twice.
                if (!s->pagesHanded_) ::DestroyPropertySheetPage(page);
                return 0;
            }
            return reinterpret_cast<LONG_PTR>(page);
        }
        case CPSFUNC_SET_RESULT:
            try {
                // Every result is kept and the last one counts: CPSUI_CANCEL followed by CPSUI_OK
                // makes Close report CPSUI_OK.
                s->setResults_.push_back(LONG_PTR(lParam2));
            } catch (...) {
                return 0;
            }
            return 1;
        case CPSFUNC_GET_PAGECOUNT:
            return LONG_PTR(s->pages_.size());
        default:
            return 0;
    }
}

int CALLBACK PropertySheetSession::SheetCallback(HWND hwnd, UINT message, LPARAM) {
    // Other messages arrive as well; the window exists at PSCB_INITIALIZED. The sheet is moved,
    // while its size and activation stay as they are.
    if (message == PSCB_INITIALIZED && hwnd && t_openingOptions && t_openingOptions->hasPosition)
        ::SetWindowPos(hwnd, nullptr, t_openingOptions->position.x, t_openingOptions->position.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

HWND PropertySheetSession::TabControl() const {
    return sheet_ ? reinterpret_cast<HWND>(::SendMessageW(sheet_, PSM_GETTABCONTROL, 0, 0)) : nullptr;
}

HWND PropertySheetSession::CurrentPage() const {
    return sheet_ ? reinterpret_cast<HWND>(::SendMessageW(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
}

// Null without a sheet, and also for a page whose window has not been created yet, which normally
// happens when it is first shown.
HWND PropertySheetSession::Page(size_t index) const {
    return sheet_ ? reinterpret_cast<HWND>(::SendMessageW(sheet_, PSM_INDEXTOHWND, index, 0)) : nullptr;
}

// Takes a PSBTN_ value. Pending messages are run before returning, so the caller sees the button's
// effects.
void PropertySheetSession::Press(int button) {
    if (!sheet_) return;
    ::SendMessageW(sheet_, PSM_PRESSBUTTON, WPARAM(button), 0);
    ::W32RunUntilIdle();
}

// The sheet answers -1 while undecided. Without a window this is false, so it also turns false
// again after Close.
bool PropertySheetSession::Ended() const {
    return sheet_ && ::SendMessageW(sheet_, PSM_GETRESULT, 0, 0) != -1;
}

INT_PTR PropertySheetSession::SheetResult() const {
    return sheet_ ? INT_PTR(::SendMessageW(sheet_, PSM_GETRESULT, 0, 0)) : -1;
}

// Runs once; later calls, such as the destructor's after a failed Open, return at once.
void PropertySheetSession::Close() {
    if (closed_) return;
    // A sheet the user has already ended keeps its outcome; cancelling comes while closed_ is
    // still false and the window still exists.
    if (sheet_ && !Ended()) Press(PSBTN_CANCEL);
    closed_ = true;
    if (sheet_) {
        ::DestroyWindow(sheet_);  // the sheet frees the pages it took
        sheet_ = nullptr;
    }
    // Pages that never reached a sheet, as after a failed INIT, still belong to the session.
    if (!pagesHanded_)
        for (HPROPSHEETPAGE page : pages_) ::DestroyPropertySheetPage(page);
    pages_.clear();
    // A failed INIT hears no SET_RESULT.
    if (!calls_.empty() && calls_.front().reason == PROPSHEETUI_REASON_INIT && SUCCEEDED(calls_.front().hr) &&
        calls_.front().result != 0) {
        SETRESULT_INFO result{};
        result.cbSize = sizeof result;
        result.hSetResult = reinterpret_cast<HANDLE>(this);
        // A plug-in that set no result is taken as cancelled.
        result.Result = setResults_.empty() ? CPSUI_CANCEL : setResults_.back();
        Ask(PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&result));
    }
    Ask(PROPSHEETUI_REASON_DESTROY, 0);
    driver_->Attach(nullptr, 0);
    std::lock_guard<std::mutex> guard(SessionsLock());
    // Removed last, so the plug-in can still call ComPropSheet during SET_RESULT and DESTROY; the
    // lock is taken after those calls for the same reason.
    Sessions().erase(this);
}

// Reads the choice from the session's devmode, so it follows edits made in the sheet. Empty for an
// unknown feature, an index past the core's option array or a devmode that is not the core's.
std::string PropertySheetSession::Option(const std::string& feature) const {
    const PpdFeatures& features = driver_->Features();
    const int f = features.Find(feature);
    const BYTE* dm = devmode_.data();
    if (f < 0 || DWORD(f) >= CD::kMaxFeatures || !driver_->IsCoreOf(dm, DWORD(devmode_.size()))) return std::string();
    const WORD v = CD::Get16(dm, CD::OptionOffset(DWORD(f)));
    const PpdFeature& pf = features.Features()[size_t(f)];
    // The stored value indexes the PPD's options: with Letter and A4, 1 gives A4. For PageSize, 2,
    // one past the end, means the custom size; for other features it gives an empty string.
    if (v < pf.options.size()) return pf.options[v];
    if (v == pf.options.size() && pf.keyword == "PageSize") return "CustomPageSize";
    return std::string();
}

}  // namespace DrvHost
