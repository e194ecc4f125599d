// Button groups of a page: auto radio buttons, auto check boxes and other buttons become members
// of a group (the like siblings between two WS_GROUP windows) answering private messages on the
// group's data, which the group's first window holds.
#pragma once

#include "win32.h"

// Private messages of a button group.
constexpr UINT kGroupGetData = 1234;
constexpr UINT kGroupSetData = 1235;
constexpr UINT kGroupSetKey = 1236;
constexpr UINT kGroupGetKey = 1237;
constexpr UINT kGroupSelectKey = 1238;
constexpr UINT kGroupSelectId = 1239;
constexpr UINT kGroupSelectSelf = 1240;
constexpr UINT kGroupCount = 1241;
constexpr UINT kGroupGetSelection = 1242;
constexpr UINT kGroupSetSelection = 1243;
constexpr UINT kGroupGetId = 1244;
constexpr UINT kGroupGetWindow = 1245;
constexpr UINT kGroupSetTransparent = 1246;

// The earliest like sibling before `button` up to one with WS_GROUP, and the next like sibling
// before any WS_GROUP window.
HWND GroupFirst(HWND button);
HWND GroupNext(HWND button);

// The group procedure every member has under its own. After kGroupSetTransparent the group's
// first button paints transparently: pixels it paints in the colour key show what lies under it.
LRESULT CALLBACK CustomControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK RadioButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK CheckBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// `CustomControlProc`, then `outerProc` on top of it, whose record detaches both.
BOOL InstallGroupMember(HWND window, WNDPROC outerProc);
BOOL InstallRadioButton(HWND window);
BOOL InstallCheckBox(HWND window);
