// Window subclassing for the plug-in's pages and controls: any number of procedures chained on one
// window, each with data of its own, found again by the procedure's address. The chain's head is
// kept in the window's GWLP_USERDATA; the most recently installed procedure heads it. On top sit
// `ReflectProc`, the page dialog's procedure that sends owner-draw and command messages back to
// the control that caused them, and the table that chooses a control's procedures.
#pragma once

#include "win32.h"

#include <cstddef>

// A window procedure or dialog procedure (the same function type here) as its slot holds it.
using SubclassProc = LONG_PTR;
inline SubclassProc AsSubclassProc(WNDPROC proc) { return reinterpret_cast<SubclassProc>(proc); }

struct SubclassRecord;
using SubclassCleanup = void (*)(void* data);
using SubclassDetach = void (*)(SubclassRecord* record);

// One procedure installed on a window.
struct SubclassRecord {
    HWND window;
    SubclassProc replaced;       // what the slot held before
    void* replacedData;          // data attached to the replaced procedure
    int index;                   // GWLP_WNDPROC for controls, DWLP_DLGPROC for a page dialog
    SubclassProc installed;
    void* installedData;
    SubclassCleanup cleanup;     // run with installedData when the record goes
    SubclassDetach detach;       // set on the outer record of two-procedure controls
    SubclassRecord* next;        // the record that headed the chain before this one
};

// Installs `proc` in slot `index`; an already installed procedure gives its record unchanged.
// Null for a null window or when memory runs out (the window keeps its procedure).
SubclassRecord* SubclassWindow(HWND window, SubclassProc proc, int index, void* data, SubclassCleanup cleanup);
// Runs the record's clean-up, unlinks it (a head record puts its replaced procedure back) and
// frees it.
void RemoveSubclass(SubclassRecord* record);
// The replaced procedure's answer; 0 without a record or replaced procedure. WM_NCDESTROY passed
// on by the chain's head removes the window's whole chain afterwards, so that no record outlives
// its window; procedures pass that message on and touch their record no more after it.
LRESULT CallPreviousProc(SubclassRecord* record, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Removes the window's whole chain, head first (a record with a detach function through it).
void RemoveAllSubclasses(HWND window);
void* GetSubclassData(HWND window, SubclassProc proc);
BOOL SetSubclassData(HWND window, SubclassProc proc, void* data, SubclassCleanup cleanup);
SubclassRecord* FindSubclass(HWND window, SubclassProc proc);
// The head of the window's chain, or null.
SubclassRecord* SubclassChainHead(HWND window);

// Command handlers and control bindings of a page. Nothing in the plug-in registers any; the lists
// are walked in the order described by their fields.
using CommandHandler = LRESULT (*)(HWND dialog, WPARAM wParam, LPARAM lParam);
struct CommandEntry {
    int key;  // the whole wParam: control id low, notification code high
    CommandHandler handler;
};
struct CommandTableNode {
    CommandTableNode* next;
    size_t bytes;  // size of `entries` in bytes
    CommandEntry* entries;
};
// direction 0: data to control, 1: control to data.
using BindingExchange = void (*)(HWND dialog, int direction, void* data, int key);
struct ControlBinding {
    int key;
    void* data;
    BindingExchange exchange;
};
// The reflection data on a page dialog's `ReflectProc` record. Nodes, tables and the binding
// array are allocated with new / new[] and freed by `FreeReflectData`.
struct ReflectData {
    CommandTableNode* tables;
    ControlBinding* bindings;
    int bindingCount;
    int reflect;  // owner-draw messages are reflected once the controls are subclassed
};

// Messages a control receives when its parent reflects one to it.
constexpr UINT kReflectOffset = 2024;
constexpr UINT kReflectedDrawItem = WM_DRAWITEM + kReflectOffset;        // 2067
constexpr UINT kReflectedMeasureItem = WM_MEASUREITEM + kReflectOffset;  // 2068
constexpr UINT kReflectedCommand = WM_COMMAND + kReflectOffset;          // 2297

INT_PTR CALLBACK ReflectProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Made on first use (zeroed, freed with the record).
ReflectData* GetReflectData(SubclassRecord* record);
void FreeReflectData(void* data);
int RunBindings(SubclassRecord* record, HWND window, int direction);
LRESULT DispatchCommand(SubclassRecord* record, WPARAM wParam, LPARAM lParam);

// The control-class table: which procedures a child gets from its class and style.
enum class ControlKind { None = -1, OwnerDrawCombo, EditCommit, RadioButton, CheckBox, ImageButton, ImageStatic };
constexpr int kControlKinds = 6;
ControlKind ControlKindFor(HWND window);
using ControlInstaller = BOOL (*)(HWND window);
// Installs on every child of the record's dialog the procedures its row names (by kind), then
// turns reflection on.
void SubclassControlsWith(SubclassRecord* record, const ControlInstaller (&installers)[kControlKinds]);
// The same with the plug-in's own procedures: owner-drawn combo boxes, committing edit fields,
// radio buttons, check boxes and image buttons in groups, picture statics.
void SubclassControls(SubclassRecord* record);
ControlInstaller ControlInstallerFor(HWND window);
// Removes every child's whole chain, head first (a record with a detach function through it).
// Only after the controls were subclassed.
void DetachControls(HWND dialog);

// Fills the combo boxes of a dialog from DLGINIT data: entries {WORD control id, WORD message,
// DWORD length, bytes} ended by control id 0; an entry running past `size` ends the walk. The
// add-string entries (0x0403) add their ANSI text (cut to 127 characters) and set the item data
// to the entry's number; an owner-drawn box gets an item record made from the text instead.
void FillFromDlgInitData(HWND dialog, const BYTE* data, size_t size);
// The same from the module's RT_DLGINIT (else "DLGINIT") resource named by the dialog id.
void FillFromDlgInit(HMODULE module, HWND dialog, WORD dialogId);
