// Property sheets: a window with a tab for each page, the pages (dialogs made from templates)
// and the OK, Cancel and Apply buttons. The sheet tells its pages of activation, deactivation,
// Apply and Cancel by WM_NOTIFY (PSN_*), read back from their DWLP_MSGRESULT; a page tells the
// sheet of a change by PSM_CHANGED, which enables Apply.
//
// Here the sheet is a dialog of this process whose first child is the tab control
// ("SysTabControl32"); the pages are the sheet's children, placed in the tab control's display
// area; the buttons are "Button" children with the ids IDOK, IDCANCEL and PSBTNID_APPLYNOW.
// A page's window is made when the page is first activated.
#pragma once

#include "winuser.h"

struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;

struct _PROPSHEETPAGEW;
typedef UINT(CALLBACK* LPFNPSPCALLBACKW)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEW* ppsp);
typedef int(CALLBACK* PFNPROPSHEETCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam);

// The page's record (the form with hActCtx: 96 bytes). The sheet keeps its own copy, which is
// also what WM_INITDIALOG's lParam points to.
typedef struct _PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        LPCDLGTEMPLATEW pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
    HANDLE hActCtx;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;

#ifdef __cplusplus
static_assert(sizeof(PROPSHEETPAGEW) == 96, "PROPSHEETPAGEW with hActCtx is 96 bytes");
#endif

// Records shorter than this are refused.
#define PROPSHEETPAGEW_V1_SIZE 64

// PROPSHEETPAGEW.dwFlags.
#define PSP_DEFAULT 0x00000000u
#define PSP_DLGINDIRECT 0x00000001u
#define PSP_USEHICON 0x00000002u
#define PSP_USEICONID 0x00000004u
#define PSP_USETITLE 0x00000008u
#define PSP_RTLREADING 0x00000010u
#define PSP_HASHELP 0x00000020u
#define PSP_USEREFPARENT 0x00000040u
#define PSP_USECALLBACK 0x00000080u
#define PSP_PREMATURE 0x00000400u
#define PSP_USEFUSIONCONTEXT 0x00004000u

// The page callback's messages.
#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

// The sheet's record.
typedef struct _PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCWSTR pStartPage;
    };
    union {
        LPCPROPSHEETPAGEW ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERW, *LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;

// PROPSHEETHEADERW.dwFlags.
#define PSH_DEFAULT 0x00000000u
#define PSH_PROPTITLE 0x00000001u  // the caption is "<pszCaption> Properties"
#define PSH_USEHICON 0x00000002u
#define PSH_USEICONID 0x00000004u
#define PSH_PROPSHEETPAGE 0x00000008u  // ppsp: an array of nPages records; else phpage
#define PSH_NOAPPLYNOW 0x00000080u  // no Apply button
#define PSH_USEPSTARTPAGE 0x00000040u  // pStartPage: the title of the start page
#define PSH_USECALLBACK 0x00000100u
#define PSH_MODELESS 0x00000400u  // PropertySheetW returns the sheet window at once

// The sheet callback's messages: PSCB_PRECREATE before the sheet is made (hwnd null, lParam the
// sheet's DLGTEMPLATE, which the callback may change: position, DS_CENTER), PSCB_INITIALIZED
// once it is made and before its first page is activated.
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

// PropertySheetW's result for a modal sheet: 1 when OK ended it (or Apply had been pressed
// before Cancel), 0 when Cancel ended it, -1 on failure.
#define ID_PSRESTARTWINDOWS 0x2
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)

// The notifications a page receives (WM_NOTIFY with a PSHNOTIFY; hdr.hwndFrom is the sheet).
typedef struct _PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;  // PSN_APPLY: TRUE when OK was pressed, FALSE for Apply
} PSHNOTIFY, *LPPSHNOTIFY;

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)  // answer 0 to accept, -1 to refuse activation
#define PSN_KILLACTIVE (PSN_FIRST - 1)  // answer TRUE to stay the active page
#define PSN_APPLY (PSN_FIRST - 2)  // answer a PSNRET_ value
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)  // answer TRUE to keep the sheet open

#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1  // the sheet stays open and this page becomes the active one
#define PSNRET_INVALID_NOCHANGEPAGE 2  // the sheet stays open on the page that was active
#define PSNRET_MESSAGEHANDLED 3

// Messages to the sheet.
#define PSM_SETCURSEL (WM_USER + 101)  // wParam index or lParam page handle -> TRUE
#define PSM_REMOVEPAGE (WM_USER + 102)  // wParam index or lParam page handle
#define PSM_ADDPAGE (WM_USER + 103)  // lParam page handle -> TRUE
#define PSM_CHANGED (WM_USER + 104)  // wParam the page window: enables Apply
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)  // Cancel is disabled, OK reads "Close"
#define PSM_QUERYSIBLINGS (WM_USER + 108)  // passed to each made page until one answers non-zero
#define PSM_UNCHANGED (WM_USER + 109)  // wParam the page window: Apply off when no page is changed
#define PSM_APPLY (WM_USER + 110)  // -> TRUE when every page accepted
#define PSM_PRESSBUTTON (WM_USER + 113)  // wParam a PSBTN_ value
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)  // null once OK or Cancel ended the sheet
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_HWNDTOINDEX (WM_USER + 129)
#define PSM_INDEXTOHWND (WM_USER + 130)
#define PSM_PAGETOINDEX (WM_USER + 131)
#define PSM_INDEXTOPAGE (WM_USER + 132)
#define PSM_GETRESULT (WM_USER + 135)  // the sheet's result once it ended (see PropertySheetW)

#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5

// The Apply button's id.
#define PSBTNID_APPLYNOW 0x3021
// The tab control's id.
#define PSTABID 0x3020

#define PropSheet_Changed(hDlg, hwnd) SendMessageW((hDlg), PSM_CHANGED, (WPARAM)(hwnd), 0)
#define PropSheet_UnChanged(hDlg, hwnd) SendMessageW((hDlg), PSM_UNCHANGED, (WPARAM)(hwnd), 0)
#define PropSheet_GetCurrentPageHwnd(hDlg) ((HWND)SendMessageW((hDlg), PSM_GETCURRENTPAGEHWND, 0, 0))
#define PropSheet_GetTabControl(hDlg) ((HWND)SendMessageW((hDlg), PSM_GETTABCONTROL, 0, 0))
#define PropSheet_SetCurSel(hDlg, hpage, index) SendMessageW((hDlg), PSM_SETCURSEL, (WPARAM)(index), (LPARAM)(hpage))
#define PropSheet_PressButton(hDlg, iButton) PostMessageW((hDlg), PSM_PRESSBUTTON, (WPARAM)(iButton), 0)

// --- the sheet's tab control ("SysTabControl32") ---------------------------------------------

#define WC_TABCONTROLW u"SysTabControl32"

typedef struct tagTCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMW, *LPTCITEMW;

#define TCIF_TEXT 0x0001u
#define TCIF_IMAGE 0x0002u
#define TCIF_PARAM 0x0008u

#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)  // wParam index, lParam RECT*: the tab, in client coordinates
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)  // no notification; -> the previous selection
#define TCM_ADJUSTRECT (TCM_FIRST + 40)  // wParam FALSE: window -> display rectangle; TRUE: back
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)  // wParam index, lParam TCITEMW* -> the new index or -1

#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)  // answer TRUE to keep the selection

W32_BEGIN_DECLS

// A page from its record (dwSize at least PROPSHEETPAGEW_V1_SIZE; the template checked when the
// page's window is made). The record is copied; a template from a module is found then. Null
// with ERROR_INVALID_PARAMETER on a bad record.
HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
// A page not handed to a sheet (a sheet destroys its pages with itself). The page's callback
// gets PSPCB_RELEASE.
BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPropPage);
// Shows a sheet. Modeless (PSH_MODELESS): the sheet window, or -1 (null pages, a page that fails
// to be made). The caller runs the messages, ends the sheet when PSM_GETCURRENTPAGEHWND answers
// null (PSM_GETRESULT then tells how) and destroys it with DestroyWindow. Modal: runs the sheet
// until OK or Cancel ends it and returns its result.
INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW lppsph);

W32_END_DECLS
