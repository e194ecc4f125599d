#pragma once

#include "win32.h"
#include "winuser.h"

#include <cstddef>
#include <vector>

// One entry of a dialog's initialisation data (the DLGINIT resource of its template): a control,
// the message that fills it and that message's data.
struct DlgInitEntry {
    WORD control;
    WORD message;
    const BYTE* data;
    DWORD length;
};

// The message of the entries that add a string to a combo box (CB_ADDSTRING of 16-bit Windows).
inline constexpr WORD kDlgInitComboString = 0x403;

// The entries of DLGINIT data, in order, up to the entry with control 0. Each entry is a 16-bit
// control id, a 16-bit message, a 32-bit length and that many bytes, little-endian. An entry whose
// header or data runs past the end of the data ends the list; it is not part of it.
std::vector<DlgInitEntry> ReadDlgInit(const BYTE* bytes, size_t size);

// Fills the combo boxes of dialog window from the DLGINIT resource of its template templateId in
// the window's instance (type 240, else type "DLGINIT"; neutral language first, then any). Each
// combo-box entry whose control exists adds its text (UTF-8 up to its zero byte) with
// CB_ADDSTRING and gets the entry's ordinal in the resource as item data; entries of other
// messages or of missing controls add nothing but are counted.
void FillComboBoxes(HWND window, UINT templateId);
