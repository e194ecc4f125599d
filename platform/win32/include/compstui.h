// The common property-sheet interface of printer drivers: the record a driver's sheet handler
// receives for each request, and the functions the sheet's host offers through pfnComPropSheet.
// The host asks a handler, in this order: INIT (lParam the request's lParamInit), GET_INFO_HEADER
// (lParam a PROPSHEETUI_INFO_HEADER: the sheet's title), then shows the sheet, then SET_RESULT
// (lParam a SETRESULT_INFO: how the sheet ended) and DESTROY.
#pragma once

#include "windef.h"
#include "prsht.h"

typedef LONG_PTR(CALLBACK* PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT Function, LPARAM lParam1, LPARAM lParam2);

#define PROPSHEETUI_INFO_VERSION 0x0100

#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3

// pfnComPropSheet's functions. CPSFUNC_ADD_PROPSHEETPAGEW: lParam1 a PROPSHEETPAGEW -> the
// page's handle (non-zero), or 0 when it cannot be added. CPSFUNC_SET_RESULT: lParam1 the page
// (or 0: the caller's), lParam2 the result (CPSUI_OK, CPSUI_CANCEL) that the sheet reports to
// SET_RESULT -> 1. CPSFUNC_GET_PAGECOUNT -> the number of pages added. Others -> 0.
#define CPSFUNC_ADD_HPROPSHEETPAGE 0
#define CPSFUNC_ADD_PROPSHEETPAGEW 1
#define CPSFUNC_GET_PAGECOUNT 8
#define CPSFUNC_SET_RESULT 9
#define CPSUI_CANCEL 0
#define CPSUI_OK 1
#define CPSUI_RESTARTWINDOWS 2
#define CPSUI_REBOOTSYSTEM 3

// A driver's sheet handler (what a plug-in's DocumentPropertySheets stands for).
typedef LONG(CALLBACK* PFNPROPSHEETUI)(struct _PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam);

typedef struct _PROPSHEETUI_INFO {
    WORD cbSize;
    WORD Version;
    WORD Flags;
    WORD Reason;
    HANDLE hComPropSheet;
    PFNCOMPROPSHEET pfnComPropSheet;
    LPARAM lParamInit;
    ULONG_PTR UserData;
    ULONG_PTR Result;
} PROPSHEETUI_INFO, *PPROPSHEETUI_INFO;

typedef struct _PROPSHEETUI_INFO_HEADER {
    WORD cbSize;
    WORD Flags;
    LPCWSTR pTitle;
    HWND hWndParent;
    HINSTANCE hInst;
    ULONG_PTR IconID;
} PROPSHEETUI_INFO_HEADER, *PPROPSHEETUI_INFO_HEADER;

typedef struct _SETRESULT_INFO {
    WORD cbSize;
    WORD wReserved;
    HANDLE hSetResult;
    LRESULT Result;
} SETRESULT_INFO, *PSETRESULT_INFO;
