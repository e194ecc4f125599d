// The property-page base: resource module, page record for the common UI, dialog procedure,
// change detection at idle time, Apply, and fitting the page into its sheet.
#include "BaseDriverTab.h"

#include "driver/framework/CfgSettings.h"
#include "driver/framework/DrvState.h"
#include "driver/support/ResourceUtil.h"
#include "driver/ui/DrvStates.h"
#include "driver/ui/GeneralInfo.h"
#include "PropSheets.h"
#include "ValidationUtility.h"
#include "w32string.h"

#include <cstdarg>
#include <new>

namespace {

// One page at a time watches idle time: the window of the page whose hook is installed, and
// the guard that keeps OnIdle from running inside itself. Both live on the sheet's thread.
HWND g_currentPage = nullptr;
bool g_inIdle = false;

// The hook and OnIdle test this result for null, since the record exists only from WM_INITDIALOG,
// when DialogProc installs it, until DialogProc removes it after WM_DESTROY.
SubclassRecord* ReflectRecordOf(HWND window) {
    return FindSubclass(window, AsSubclassProc(&ReflectProc));
}

SubclassProc DialogProcKey() {
    return AsSubclassProc(&CBaseDriverTab::DialogProc);
}

// The model of the sheet's data file, released at the end of the scope; none without a path.
class HeldModel {
public:
    // m_path is declared before m_model and so is set first, which the second initializer relies
    // on. An empty data file counts as no path. The path is borrowed from the sheet and used again
    // in the destructor, so the sheet's string must outlive this object.
    explicit HeldModel(const PropSheetsInfo* sheet)
        : m_path(sheet && *sheet->GetDataFile() ? sheet->GetDataFile() : nullptr),
          m_model(m_path ? GetCfgSettings(nullptr, m_path) : nullptr) {}
    ~HeldModel() {
        if (m_model)
            ReleaseCfgSettings(nullptr, m_path, m_model);
    }
    // A copy would release the same model a second time.
    HeldModel(const HeldModel&) = delete;
    HeldModel& operator=(const HeldModel&) = delete;

    CfgSettings* Get() const { return m_model; }

private:
    const WCHAR* m_path;
    CfgSettings* m_model;
};

// Walks the direct children in Z order, not their descendants, and compares class names without
// regard to case.
HWND FirstChildOfClass(HWND parent, const WCHAR* className) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR name[64] = {};
        if (GetClassNameW(child, name, 64) && lstrcmpiW(name, className) == 0)
            return child;
    }
    return nullptr;
}

}  // namespace

// --- settings wrappers ---------------------------------------------------------------------

void BaseSettings::ToControls(CBaseDriverTab*, SubclassRecord*, HWND) {}

// 0 means unchanged, so HasChanged stays 0 for a wrapper that does not override this.
BOOL BaseSettings::FromControls(CBaseDriverTab*, SubclassRecord*, HWND) {
    return 0;
}

void* BaseSettings::PrepareControls(CBaseDriverTab*, SubclassRecord*) {
    return nullptr;
}

BOOL BaseSettings::Load(CBaseDriverTab*) {
    return 1;
}

BOOL BaseSettings::Store(CBaseDriverTab*, KVCache*, AssociationTree*) {
    return 1;
}

DummySettings* DummySettings::Shared() {
    static DummySettings shared;
    return &shared;
}

// --- window helpers ------------------------------------------------------------------------

SIZE RectSize(const RECT& rect) {
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The result is what must be added to rect to reach the reference: 400x300 against 380x310 gives
// (20, -10).
SIZE RectSizeDelta(const RECT& reference, const RECT& rect) {
    const SIZE a = RectSize(reference);
    const SIZE b = RectSize(rect);
    return SIZE{a.cx - b.cx, a.cy - b.cy};
}

BOOL ResizeWindowBy(HWND window, int dx, int dy) {
    RECT rect{};
    if (!GetWindowRect(window, &rect))
        return FALSE;
    const SIZE size = RectSize(rect);
    return SetWindowPos(window, nullptr, 0, 0, size.cx + dx, size.cy + dy, SWP_NOZORDER | SWP_NOMOVE);
}

BOOL MoveWindowBy(HWND window, HWND parent, int dx, int dy) {
    RECT rect{};
    if (!GetWindowRect(window, &rect))
        return FALSE;
    // GetWindowRect answers in screen coordinates, while SetWindowPos places a child window in its
    // parent's client coordinates. The rectangle is mapped as two points.
    if (parent)
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
    return SetWindowPos(window, nullptr, rect.left + dx, rect.top + dy, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

void GrowSheet(HWND page, int dx, int dy) {
    HWND sheet = GetParent(page);
    if (!sheet)
        return;
    HWND tab = FirstChildOfClass(sheet, u"SysTabControl32");
    RECT sheetRect{};
    RECT desktop{};
    GetWindowRect(sheet, &sheetRect);
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Computed as if the sheet had already grown. With a desktop 1920 wide, a sheet ending at 1900
    // and dx 50, mx is 1920 - 50 - 1900 = -30: the sheet moves to end at 1870 and then grows to
    // exactly 1920.
    const int mx = desktop.right < sheetRect.right + dx ? desktop.right - dx - sheetRect.right : 0;
    // The same for the height, less the 40 free pixels: desktop bottom 1080, sheet bottom 1030 and
    // dy 30 give 1080 - 1060 - 40 = -20, so the grown sheet ends at 1040.
    const int my = desktop.bottom - 40 < sheetRect.bottom + dy ? desktop.bottom - (sheetRect.bottom + dy) - 40 : 0;
    if (mx != 0 || my != 0)
        MoveWindowBy(sheet, nullptr, mx, my);
    ResizeWindowBy(sheet, dx, dy);
    if (tab)
        ResizeWindowBy(tab, dx, dy);
    // Buttons keep their size and their distance from the sheet's lower right corner. MoveWindowBy
    // leaves the Z order alone, so this walk along the siblings is not disturbed by the moves.
    for (HWND child = GetWindow(sheet, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR name[64] = {};
        if (GetClassNameW(child, name, 64) && lstrcmpiW(name, u"Button") == 0)
            MoveWindowBy(child, sheet, dx, dy);
    }
}

void DebugTrace(const WCHAR* format, ...) {
    WCHAR text[128] = {};
    va_list args;
    va_start(args, format);
    vswprintf_s(text, 128, format, args);
    va_end(args);
    OutputDebugStringW(text);
}

// A page whose resource module could not be loaded has lost its sheet in the constructor and gets
// null here.
WCHAR* LoadPageString(CBaseDriverTab* page, int moduleIndex, UINT id) {
    if (!page || !page->GetSheet())
        return nullptr;
    const PropSheetsInfo* sheet = page->GetSheet();
    return LoadResString(page->GetModule(moduleIndex), id, sheet->GetResourceLanguage(),
                         sheet->GetCodePageSelector());
}

// --- the page ------------------------------------------------------------------------------

bool CBaseDriverTab::ResourceModulePath(const WCHAR* dataFile, WCHAR* path, size_t size) {
    // Replaces whatever follows the last dot of the file name, or appends when the name has no
    // dot. "C:/drv/ABC.PPD" has nameStart 7 and stem 10, and becomes "C:/drv/ABC.UI", which needs
    // 10 + 4 = 14 characters with the terminator. On failure path is left untouched.
    if (!dataFile || !path || size == 0)
        return false;
    const size_t length = size_t(lstrlenW(dataFile));
    size_t nameStart = 0;
    for (size_t i = 0; i < length; ++i)
        if (dataFile[i] == u'\\' || dataFile[i] == u'/' || dataFile[i] == u':')
            nameStart = i + 1;
    size_t stem = length;
    // The search stops at the start of the name, so a dot in a folder is not taken for an
    // extension: "C:/drv.1/ABC" keeps its whole length as the stem.
    for (size_t i = length; i > nameStart; --i)
        if (dataFile[i - 1] == u'.') {
            stem = i - 1;
            break;
        }
    static const WCHAR kExtension[] = u".UI";
    const size_t extension = sizeof kExtension / sizeof kExtension[0];  // with the terminator
    if (stem + extension > size)
        return false;
    std::memcpy(path, dataFile, stem * sizeof(WCHAR));
    std::memcpy(path + stem, kExtension, extension * sizeof(WCHAR));
    return true;
}

// The page joins the sheet's list before its module is loaded, so a page that fails to load is
// still listed there. It is disabled by its null m_sheet, which the other methods check for.
CBaseDriverTab::CBaseDriverTab(PropSheetsInfo* sheet, const PROPSHEETUI_INFO*, int dialogId, BaseSettings* settings)
    : m_dialogId(dialogId), m_sheet(sheet), m_settings(settings ? settings : DummySettings::Shared()) {
    if (!m_sheet)
        return;
    m_sheet->AddPage(this);
    m_modules[0] = GetPlugInModule();
    const WCHAR* dataFile = *m_sheet->GetDataFile() ? m_sheet->GetDataFile() : nullptr;
    // With a data file the plug-in's own module is no fallback: if the path does not fit or the
    // load fails, the slot becomes null and the page is disabled.
    if (dataFile) {
        WCHAR path[GeneralInfo<IPrintCoreUI2>::kTextSize] = {};
        m_modules[0] = ResourceModulePath(dataFile, path, GeneralInfo<IPrintCoreUI2>::kTextSize)
                           ? LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                           : nullptr;
        // Marks only a module loaded here for FreeLibrary; the plug-in's own module was not loaded
        // by the page and must not be freed by it.
        m_ownsModule = m_modules[0] != nullptr;
    }
    if (!m_modules[0])
        m_sheet = nullptr;
}

CBaseDriverTab::~CBaseDriverTab() {
    // Goes first, so that the idle hook cannot reach a page that is being taken apart. It does
    // nothing when another page holds the hook.
    SetHook(nullptr);
    // The common UI may destroy the page's window after the sheet deleted its pages: the window
    // then keeps neither the page nor any record of it.
    if (m_window && IsWindow(m_window) && FromWindow(m_window) == this) {
        // The page gets here with a live window only if WM_DESTROY has not passed through
        // DialogProc, which clears m_window.
        DetachControls(m_window);
        RemoveDialogSubclass(m_window, ReflectRecordOf(m_window), AsSubclassProc(&ReflectProc));
    }
    if (m_ownsModule && m_modules[0])
        FreeLibrary(m_modules[0]);
}

LONG_PTR CBaseDriverTab::AddPage(const PROPSHEETUI_INFO* request) {
    ActivationContext* context = ActivationContext::Acquire();
    const HANDLE contextHandle = context ? context->GetHandle() : nullptr;
    LONG_PTR result = 0;
    if (request && request->pfnComPropSheet && m_sheet && !IsHidden()) {
        // Must precede GetTitle, which reads the caption out of m_template.
        m_template = LoadTemplate(m_modules[0], m_dialogId);
        const WCHAR* title = GetTitle();
        PROPSHEETPAGEW page{};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_DLGINDIRECT | (title ? PSP_USETITLE : 0);
        page.hInstance = m_modules[0];
        // The sheet is given a pointer into m_template, not a resource, so the template has to
        // stay in place in the page object for as long as the dialog may still be created.
        page.pResource = reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data.get());
        page.pszTitle = title;
        page.pfnDlgProc = &CBaseDriverTab::DialogProc;
        // Comes back in WM_INITDIALOG, where DialogProc takes the page object from it.
        page.lParam = reinterpret_cast<LPARAM>(this);
        page.hActCtx = contextHandle;
        if (m_template) {
            if (contextHandle && contextHandle != INVALID_HANDLE_VALUE)
                page.dwFlags |= PSP_USEFUSIONCONTEXT;
            result = request->pfnComPropSheet(request->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                              reinterpret_cast<LPARAM>(&page), 0);
        }
    }
    // Release balances a successful Acquire only, and waits until the page has been handed over
    // with the context's handle.
    if (context)
        ActivationContext::Release();
    return result;
}

DialogTemplateCopy CBaseDriverTab::LoadTemplate(HMODULE module, int id) {
    if (!module || !m_sheet)
        return {};
    DWORD size = 0;
    const void* resource = LoadResourceData(module, RT_DIALOG, MAKEINTRESOURCEW(id), m_sheet->GetResourceLanguage(), &size);
    if (!resource)
        return {};
    // Works on a copy, so the style can be edited without writing to the module's resource data.
    DialogTemplateCopy copy = ToDialogTemplateEx(resource, size);
    if (copy) {
        // DLGTEMPLATEEX: dlgVer, signature, helpID, exStyle, then the style.
        constexpr size_t kStyleOffset = 12;
        // 2 + 2 + 4 + 4 bytes precede the style, an offset that holds only for the extended form.
        // The value goes through memcpy because the byte buffer need not be aligned for a DWORD.
        DWORD style = 0;
        std::memcpy(&style, copy.data.get() + kStyleOffset, sizeof style);
        style &= ~kDialogCaptionStyle;
        std::memcpy(copy.data.get() + kStyleOffset, &style, sizeof style);
    }
    return copy;
}

const WCHAR* CBaseDriverTab::GetTitle() {
    if (m_title || !m_template)
        return m_title.get();
    const WCHAR* caption = DialogTemplateTitle(m_template.data.get(), m_template.size);
    // A caption that starts with 0xFFFF is treated like an empty one, not copied as text. Nothing
    // is stored in these cases, so a later call looks again.
    if (!caption || *caption == 0 || *caption == 0xFFFF)
        return nullptr;
    const size_t length = size_t(lstrlenW(caption));
    m_title.reset(new (std::nothrow) WCHAR[length + 1]);
    if (m_title)
        std::memcpy(m_title.get(), caption, (length + 1) * sizeof(WCHAR));
    return m_title.get();
}

BOOL CBaseDriverTab::IsHidden() {
    return 0;
}

LRESULT CBaseDriverTab::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        OnDestroy(window);
        return 0;
    case WM_ERASEBKGND:
        return OnEraseBackground(window, wParam, lParam);
    case WM_NOTIFY:
        return OnNotify(window, wParam, reinterpret_cast<NMHDR*>(lParam));
    case WM_INITDIALOG:
        return OnInitDialog(window, wParam, lParam);
    // Besides its usual use by the system, this message is what ForegroundIdleHook posts to the
    // page after a change.
    case WM_ENTERIDLE:
        OnIdle(window);
        return 0;
    default:
        return 0;
    }
}

LRESULT CBaseDriverTab::OnNotify(HWND window, WPARAM, NMHDR* header) {
    // A missing window or header is turned into a code that matches none of the cases below, so it
    // ends in the default branch.
    const UINT code = window && header ? header->code : UINT(-299);
    switch (code) {
    case PSN_SETACTIVE:
        // The controls are filled before the hook is set. In the other order an idle moment could
        // read controls not yet filled and take their contents for the user's change.
        Refresh(ReflectRecordOf(window), window);
        FitToSheet(window);
        SetHook(window);
        return 0;
    case PSN_KILLACTIVE:
        // Leaving is refused while a change waits for OnIdle or was not accepted by Store. The 1
        // in DWLP_MSGRESULT keeps the page active, and its hook stays installed.
        if (m_pending || HasErrors(window)) {
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
            return 1;
        }
        ApplySettings(window);
        SetHook(nullptr);
        return 0;
    case PSN_APPLY:
    case PSN_RESET: {
        if (!m_sheet)
            return 0;
        const HANDLE comPropSheet = m_sheet->GetComPropSheet();
        const PFNCOMPROPSHEET function = m_sheet->GetComPropSheetFunction();
        if (!function)
            return 0;
        const HeldModel model(m_sheet);
        // A reset commits nothing, and neither does an apply without a model; both leave the
        // message result alone.
        if (code != PSN_APPLY || !model.Get())
            return 0;
        // A state that cannot write the settings keeps the sheet open: closing it would lose
        // them silently.
        if (!CommitPage(model.Get()) && m_sheet->GetState()) {
            DebugTrace(u"Commit of page %d failed\n", m_dialogId);
            SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_INVALID);
            return 1;
        }
        // Reached when the commit succeeded, or when it failed on a sheet without a driver state.
        // It reports OK to the common UI as the outcome of the sheet.
        function(comPropSheet, CPSFUNC_SET_RESULT, 0, CPSUI_OK);
        SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_NOERROR);
        return 1;
    }
    default:
        return 0;
    }
}

BOOL CBaseDriverTab::OnInitDialog(HWND, WPARAM, LPARAM) {
    return 1;
}

LRESULT CBaseDriverTab::OnDestroy(HWND) {
    return 0;
}

SubclassRecord* CBaseDriverTab::SubclassDialog(HWND window, SubclassProc proc) {
    if (!proc)
        return nullptr;
    // Uses the dialog procedure slot, not the window procedure, so the dialog manager still
    // handles what the page declines.
    return SubclassWindow(window, proc, DWLP_DLGPROC, nullptr, nullptr);
}

void CBaseDriverTab::RemoveDialogSubclass(HWND, SubclassRecord* record, SubclassProc) {
    RemoveSubclass(record);
}

BOOL CBaseDriverTab::PrepareControls(HWND window) {
    SubclassRecord* record = ReflectRecordOf(window);
    if (record && m_settings)
        m_settings->PrepareControls(this, record);
    return 1;
}

BOOL CBaseDriverTab::LoadSettings() {
    return m_settings ? m_settings->Load(this) : 0;
}

// The result is Store's answer alone; what the validation does with the changes is not reflected
// in it.
BOOL CBaseDriverTab::ApplySettings(HWND window) {
    KVCache changes;
    BOOL result = 1;
    const HeldModel model(m_sheet);
    // Also covers a page without a sheet: HeldModel is then empty, so m_sheet may be used below
    // without another check.
    if (!model.Get())
        return result;
    CBaseSoup* soup = model.Get()->GetSoup();
    CDrvStateUI* state = m_sheet->GetState();
    KVCache* current = state ? state->GetCurrent() : nullptr;
    if (soup && current && m_settings) {
        AssociationTree* constraints = GetConstraintTree(model.Get());
        CValidationUtility validation(state, model.Get()->GetKeyDefinitions(), constraints, nullptr);
        // Store fills changes, which Validate then reads, so the order is fixed. The constraint
        // tree comes from the model, which is declared further out and therefore outlives the
        // validation object.
        result = m_settings->Store(this, &changes, constraints);
        KVCache proposals;
        validation.Validate(&proposals, &changes, window);
    }
    return result;
}

// More than a query: each call stores the wrapper's settings and runs the validation, so calling
// it changes what the driver state may hold.
BOOL CBaseDriverTab::HasErrors(HWND window) {
    return m_settings && !ApplySettings(window) ? 1 : 0;
}

// Asking has a side effect: a CDarozUettings wrapper takes over the controls' values while
// comparing. A second call without new input answers 0, which is why the hook records the change
// in m_pending.
BOOL CBaseDriverTab::HasChanged(SubclassRecord* record, HWND window) {
    if (!record || !window || !m_settings)
        return 0;
    return m_settings->FromControls(this, record, window);
}

void CBaseDriverTab::Refresh(SubclassRecord* record, HWND window) {
    // Load may overwrite the wrapper's data, so input not yet applied is lost here. OnIdle
    // therefore applies before it refreshes.
    LoadSettings();
    PrepareControls(window);
    if (record && window && m_settings)
        m_settings->ToControls(this, record, window);
}

LRESULT CBaseDriverTab::OnEraseBackground(HWND, WPARAM, LPARAM) {
    return 0;
}

CBaseDriverTab* CBaseDriverTab::FromWindow(HWND window) {
    return static_cast<CBaseDriverTab*>(GetSubclassData(window, DialogProcKey()));
}

INT_PTR CALLBACK CBaseDriverTab::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find no page and return 0, leaving them to the
    // dialog's default handling.
    CBaseDriverTab* page = FromWindow(window);
    if (message == WM_INITDIALOG) {
        const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
        page = record ? reinterpret_cast<CBaseDriverTab*>(record->lParam) : nullptr;
        // The reflection procedure takes the dialog slot; this procedure's data, the page, sits
        // on its record.
        if (page && page->SubclassDialog(window, AsSubclassProc(&ReflectProc))) {
            SetSubclassData(window, DialogProcKey(), page, nullptr);
            page->m_window = window;
        } else {
            page = nullptr;
        }
    }
    if (!page)
        return 0;
    // WM_DESTROY is passed on before the clean-up below, so OnDestroy can still find the page and
    // its record.
    const LRESULT result = page->WindowProc(window, message, wParam, lParam);
    if (message == WM_DESTROY) {
        // The hook would otherwise watch a window that no longer exists.
        if (g_currentPage == window)
            page->SetHook(nullptr);
        page->RemoveDialogSubclass(window, ReflectRecordOf(window), AsSubclassProc(&ReflectProc));
        // Tells the destructor that there is no window left to detach from.
        page->m_window = nullptr;
    }
    return result;
}

HWND CBaseDriverTab::CurrentPageWindow() {
    return g_currentPage;
}

// Clearing g_currentPage is tied to this page's own hook, so deleting an inactive page does not
// stop the watch of the active one.
void CBaseDriverTab::SetHook(HWND window) {
    // A page holds the hook only while its window is the current page.
    if (m_hook) {
        UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
        g_currentPage = nullptr;
    }
    if (!window)
        return;
    g_currentPage = window;
    // The hook is limited to the calling thread and its procedure lies in this process, so no
    // module handle is passed.
    m_hook = SetWindowsHookExW(WH_FOREGROUNDIDLE, &CBaseDriverTab::ForegroundIdleHook, nullptr, GetCurrentThreadId());
}

LRESULT CALLBACK CBaseDriverTab::ForegroundIdleHook(int code, WPARAM wParam, LPARAM lParam) {
    // A negative code must be passed on without being handled, by the rules for Windows hooks.
    if (code >= 0 && g_currentPage) {
        HWND window = g_currentPage;
        CBaseDriverTab* page = FromWindow(window);
        SubclassRecord* record = ReflectRecordOf(window);
        // HasChanged is asked first even when a change is pending, so the wrapper takes up the
        // latest input each time. The work itself is posted, not done inside the hook.
        if (page && record && (page->HasChanged(record, window) || page->m_pending)) {
            page->m_pending = TRUE;
            PostMessageW(window, WM_ENTERIDLE, 0, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CBaseDriverTab::OnIdle(HWND window) {
    SubclassRecord* record = ReflectRecordOf(window);
    // Validation is given the window and may run a message loop, in which another WM_ENTERIDLE can
    // arrive; the guard drops it. m_pending keeps a change noted by the hook, so a later idle
    // moment posts again.
    if (g_inIdle || !record)
        return;
    g_inIdle = true;
    if (HasChanged(record, window) || m_pending) {
        DebugTrace(u"Settings Changed\n");
        // Applies the settings and stays set when Store refuses them, which in turn blocks
        // PSN_KILLACTIVE.
        m_pending = HasErrors(window);
        Refresh(record, window);
        SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
    }
    g_inIdle = false;
}

void CBaseDriverTab::FitToSheet(HWND window) {
    if (!m_sheet)
        return;
    RECT rect{};
    if (!GetWindowRect(window, &rect))
        return;
    // The first page to be activated supplies the sheet's reference. Each page copies it once, and
    // later activations measure against that copy.
    if (IsRectEmpty(&m_referenceRect)) {
        if (IsRectEmpty(&m_sheet->GetReferenceRect()))
            m_sheet->SetReferenceRect(rect);
        m_referenceRect = m_sheet->GetReferenceRect();
    }
    // For the page that set the reference the difference is zero. A 380x310 page against 400x300
    // grows by 20 and shrinks by 10, and the sheet changes by the same amounts. On the next
    // activation the page already fits and nothing moves.
    const SIZE delta = RectSizeDelta(m_referenceRect, rect);
    ResizeWindowBy(window, delta.cx, delta.cy);
    GrowSheet(window, delta.cx, delta.cy);
}

BOOL CBaseDriverTab::CommitPage(CfgSettings* model) {
    return m_sheet ? m_sheet->CommitPage(model, this) : 0;
}

AssociationTree* CBaseDriverTab::GetConstraintTree(CfgSettings* model) {
    return model ? model->GetConstraintTree(11) : nullptr;
}

BOOL CBaseDriverTab::IsHiddenBySettings(const WCHAR* flagsKeyword, const WCHAR* optionKeyword) {
    CDrvStateUI* state = m_sheet ? m_sheet->GetState() : nullptr;
    // Without a driver state there is nothing to decide by, and the page counts as visible.
    if (!state)
        return 0;
    const CNOXOptionUtility options(state);
    return options.HasFlag(flagsKeyword, optionKeyword, u"True") == 0 ? 1 : 0;
}
