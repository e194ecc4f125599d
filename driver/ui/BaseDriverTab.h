// The base of the plug-in's property pages and the settings wrappers behind them. A page finds
// its resource module (the ".UI" module beside the printer's PPD, or the plug-in's own module
// when the printer has no PPD path), hands the common UI a page made from its own copy of a
// dialog template, watches its controls at idle time, applies changes to the sheet's UI driver
// state, tells the sheet when something changed, and commits on Apply.
#pragma once

#include "compstui.h"
#include "driver/framework/KVCache.h"
#include "driver/framework/KeyData.h"
#include "driver/ui/controls/DialogTemplate.h"
#include "driver/ui/controls/Subclass.h"
#include "prsht.h"
#include "win32.h"

#include <cstring>
#include <memory>
#include <type_traits>

class CBaseDriverTab;
class CfgSettings;
class PropSheetsInfo;

// What a page's controls show, exchanged with the controls through the page's bindings.
class BaseSettings {
public:
    BaseSettings() = default;
    virtual ~BaseSettings() = default;
    BaseSettings(const BaseSettings&) = delete;
    BaseSettings& operator=(const BaseSettings&) = delete;

    // Data to controls.
    virtual void ToControls(CBaseDriverTab* page, SubclassRecord* record, HWND window);
    // Controls to data; 1 when the data changed.
    virtual BOOL FromControls(CBaseDriverTab* page, SubclassRecord* record, HWND window);
    // Called before the data goes to the controls; the answer is the wrapper's own (none here).
    virtual void* PrepareControls(CBaseDriverTab* page, SubclassRecord* record);
    // Reloads the data from the driver state; 1 on success.
    virtual BOOL Load(CBaseDriverTab* page);
    // Puts the data's settings into changes; 1 on success, 0 when the data is not acceptable.
    virtual BOOL Store(CBaseDriverTab* page, KVCache* changes, AssociationTree* constraints);
};

// A wrapper holding one plain record, compared byte by byte.
template <class T>
class CDarozUettings : public BaseSettings {
    static_assert(std::is_trivially_copyable<T>::value, "the data is copied and compared bytewise");

public:
    CDarozUettings() { std::memset(&m_data, 0, sizeof m_data); }

    void ToControls(CBaseDriverTab*, SubclassRecord* record, HWND window) override { RunBindings(record, window, 0); }
    BOOL FromControls(CBaseDriverTab*, SubclassRecord* record, HWND window) override {
        const T before = m_data;
        RunBindings(record, window, 1);
        return std::memcmp(&before, &m_data, sizeof m_data) != 0 ? 1 : 0;
    }

    T* GetData() { return &m_data; }

protected:
    T m_data;
};

// A page without settings of its own shares one of these.
struct DUMMYDATA {
    DWORD unused;
};
class DummySettings : public CDarozUettings<DUMMYDATA> {
public:
    // The process's one instance, made on first use.
    static DummySettings* Shared();
};

class CBaseDriverTab {
public:
    // sheet: the record that will own the page (null: the page is disabled); request is not
    // kept; settings: the page's wrapper (not owned), null for the shared DummySettings.
    CBaseDriverTab(PropSheetsInfo* sheet, const PROPSHEETUI_INFO* request, int dialogId, BaseSettings* settings);
    virtual ~CBaseDriverTab();
    CBaseDriverTab(const CBaseDriverTab&) = delete;
    CBaseDriverTab& operator=(const CBaseDriverTab&) = delete;

    // Hands the page to the request's common UI; its answer, 0 when nothing was added.
    virtual LONG_PTR AddPage(const PROPSHEETUI_INFO* request);
    // The page's copy of dialog `id` in the extended form, caption bits cleared; empty when
    // the module or the sheet is missing or the template is unusable.
    virtual DialogTemplateCopy LoadTemplate(HMODULE module, int id);
    // The template's caption, copied on the first call; null before there is a template or
    // when the caption is empty.
    virtual const WCHAR* GetTitle();
    virtual BOOL IsHidden();
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnNotify(HWND window, WPARAM id, NMHDR* header);
    virtual BOOL OnInitDialog(HWND window, WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnDestroy(HWND window);
    // Installs `proc` in the page dialog's DWLP_DLGPROC slot; null for a null procedure.
    virtual SubclassRecord* SubclassDialog(HWND window, SubclassProc proc);
    // Removes the record (its data's clean-up runs) so that nothing of it outlives the window.
    virtual void RemoveDialogSubclass(HWND window, SubclassRecord* record, SubclassProc proc);
    virtual BOOL PrepareControls(HWND window);
    virtual BOOL LoadSettings();
    // Checks the wrapper's settings against the PPD's constraints and merges what is accepted
    // into the driver state; 1 also when there is nothing to apply to.
    virtual BOOL ApplySettings(HWND window);
    virtual BOOL HasErrors(HWND window);
    virtual BOOL HasChanged(SubclassRecord* record, HWND window);
    // Reloads the wrapper from the state and shows it in the controls.
    virtual void Refresh(SubclassRecord* record, HWND window);
    virtual LRESULT OnEraseBackground(HWND window, WPARAM wParam, LPARAM lParam);

    // The procedure the common UI runs for the page.
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // WH_FOREGROUNDIDLE: a change in the current page's controls posts it WM_ENTERIDLE.
    static LRESULT CALLBACK ForegroundIdleHook(int code, WPARAM wParam, LPARAM lParam);
    // The page whose dialog procedure runs for the window, or null.
    static CBaseDriverTab* FromWindow(HWND window);

    // A change seen at idle time: applied, shown, and the sheet's Apply button enabled.
    void OnIdle(HWND window);
    // With a window: the page becomes the current one and watches idle time; null stops that.
    void SetHook(HWND window);
    // Sizes the page to the sheet's reference rectangle and grows the sheet to match.
    void FitToSheet(HWND window);
    BOOL CommitPage(CfgSettings* model);
    AssociationTree* GetConstraintTree(CfgSettings* model);
    // 1 when the sheet has a UI driver state whose settings do not give the option the flag
    // "True" under the flags keyword.
    BOOL IsHiddenBySettings(const WCHAR* flagsKeyword, const WCHAR* optionKeyword);

    PropSheetsInfo* GetSheet() const { return m_sheet; }
    HMODULE GetModule(int index) const { return index == 0 ? m_modules[0] : nullptr; }
    int GetDialogId() const { return m_dialogId; }
    BOOL IsPending() const { return m_pending; }
    BaseSettings* GetSettings() const { return m_settings; }
    const RECT& GetReferenceRect() const { return m_referenceRect; }
    const DialogTemplateCopy& GetTemplate() const { return m_template; }
    HHOOK GetHook() const { return m_hook; }
    // The window whose page watches idle time, or null.
    static HWND CurrentPageWindow();

    // A module's path beside the data file: its extension replaced by ".UI"; false when the
    // result would not fit in `size` characters.
    static bool ResourceModulePath(const WCHAR* dataFile, WCHAR* path, size_t size);

protected:
    int m_dialogId;
    PropSheetsInfo* m_sheet;
    HHOOK m_hook = nullptr;
    BOOL m_pending = FALSE;
    BaseSettings* m_settings;
    DialogTemplateCopy m_template;
    HMODULE m_modules[1] = {};
    RECT m_referenceRect{};
    std::unique_ptr<WCHAR[]> m_title;
    bool m_ownsModule = false;
    // The page's window while it exists: a page deleted before its window lets go of it.
    HWND m_window = nullptr;
};

// A string of the page's resource module in the sheet's language (new[] text), or null.
WCHAR* LoadPageString(CBaseDriverTab* page, int moduleIndex, UINT id);

// Window helpers of the pages, in screen coordinates unless a parent is given.
SIZE RectSize(const RECT& rect);
// (reference width - rect width, reference height - rect height).
SIZE RectSizeDelta(const RECT& reference, const RECT& rect);
BOOL ResizeWindowBy(HWND window, int dx, int dy);
// Moves by (dx, dy); with a parent, in the parent's client coordinates.
BOOL MoveWindowBy(HWND window, HWND parent, int dx, int dy);
// Grows the page's sheet and its tab control by (dx, dy), first moving the sheet back inside
// the desktop (40 pixels kept free at the bottom), and moves the sheet's buttons along.
void GrowSheet(HWND page, int dx, int dy);
// Formats at most 127 characters and writes them to the debugger output.
void DebugTrace(const WCHAR* format, ...);
