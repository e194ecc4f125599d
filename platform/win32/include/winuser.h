// Message boxes, headless.
//
// No one sits at a screen here: a box writes its caption, text and answer to standard error and
// is answered by a script. The script is a queue of answers for the process, set by
// W32SetMessageBoxAnswers or, for a process that sets none, read once from the environment
// variable W32_MESSAGEBOX_ANSWERS ("IDOK,IDNO": names of the ID* answers, or their numbers,
// separated by commas). Each box takes the next answer as it stands, whatever its buttons. With
// the script used up, or without one, a box gives what closing it would: IDCANCEL when it has a
// Cancel button, IDOK for MB_OK, IDIGNORE for MB_ABORTRETRYIGNORE and IDNO for MB_YESNO. The
// owner window, icon, default-button and modality flags are accepted and change nothing. A
// button set beyond MB_CANCELTRYCONTINUE fails: 0 with ERROR_INVALID_PARAMETER.
#pragma once

#include "w32types.h"

// Buttons (the low four bits of the style).
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu

// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u

// Default button, modality and placement.
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000u
#define MB_TOPMOST 0x00040000u
#define MB_RIGHT 0x00080000u
#define MB_SERVICE_NOTIFICATION 0x00200000u

// Answers.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

W32_BEGIN_DECLS

// A null caption reads "Error"; a null text is empty. The answer, or 0 on failure.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// Test hook: the answers the next boxes of this process take, in order, in place of any script
// (the environment's included); count 0 leaves the boxes unscripted.
void W32SetMessageBoxAnswers(const int* answers, UINT count);

W32_END_DECLS
