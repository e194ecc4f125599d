// Edit fields of a page that commit their text: on Enter (which the control then does not see),
// on focus loss, on request, and on every key-up once asked to.
#pragma once

#include "win32.h"

// Private messages of a subclassed edit field.
constexpr UINT kEditCommitNow = 1264;        // commit the text now
constexpr UINT kEditCommitOnKeyUp = 1265;    // wParam non-zero: commit on every key-up

LRESULT CALLBACK EditCommitProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL InstallEditCommit(HWND window);
// The text last committed (empty before the first commit); null when the window has no
// `EditCommitProc` data yet.
const WCHAR* CommittedEditText(HWND window);
