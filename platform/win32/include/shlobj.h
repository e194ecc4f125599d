// The shell's special folders.
#pragma once

#include "w32types.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

W32_BEGIN_DECLS

// The folder of csidl for the user of hToken (null: the calling thread's), without a trailing
// separator, into pszPath (MAX_PATH characters). CSIDL_PERSONAL is the user's documents folder:
// $XDG_DOCUMENTS_DIR of the calling user, else <home>/Documents; CSIDL_APPDATA <home>/.config
// and CSIDL_LOCAL_APPDATA <home>/.local/share. With CSIDL_FLAG_CREATE a missing folder is made
// (owner-only). For a user other than the caller, the path below her home is walked without
// following a link and goes only through folders of hers or root's (E_ACCESSDENIED otherwise);
// each missing folder on it is made, and is hers. S_OK; E_INVALIDARG for an unknown csidl,
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing folder that is not to be made,
// HRESULT_FROM_WIN32 of the error otherwise.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

W32_END_DECLS
