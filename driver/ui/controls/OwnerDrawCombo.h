// Owner-drawn combo boxes of a page (CBS_OWNERDRAWVARIABLE without CBS_HASSTRINGS): each item is a
// record with a text, a user value, a key, a display style and an optional separator line below
// it. The procedure answers the text and item-data messages from the records and draws and
// measures the items when the page reflects WM_DRAWITEM and WM_MEASUREITEM to it.
#pragma once

#include "win32.h"

struct ComboItemRecord {
    int separator;  // a separator line is drawn below the item
    int style;      // 0 normal, 1 grey text, 2 red text
    int key;
    WCHAR* text;    // owned
    INT_PTR userData;
};

// Private messages of an owner-drawn combo box.
constexpr UINT kComboMarkSeparator = 1225;
constexpr UINT kComboGetText = 1226;
constexpr UINT kComboSelectByKey = 1227;
constexpr UINT kComboGetStyle = 1234;
constexpr UINT kComboSetStyle = 1235;
constexpr UINT kComboSetKey = 1236;
constexpr UINT kComboGetKey = 1237;
constexpr UINT kComboSelectByKey2 = 1238;
constexpr UINT kComboCount = 1241;
constexpr UINT kComboGetSelection = 1242;
constexpr UINT kComboSetSelection = 1243;
// Gap in pixels that a separator adds below its item.
constexpr int kComboSeparatorGap = 3;

LRESULT CALLBACK OwnerDrawComboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InstallOwnerDrawCombo(HWND window);
// A record from "label\number" (user data the number) or a plain label (user data 0); null when
// memory runs out.
ComboItemRecord* ItemFromText(const WCHAR* text);
void FreeComboItem(ComboItemRecord* item);
// Frees every item's record and clears its raw item data.
void FreeComboItems(HWND window);
