// Look-ups of string, dialog and data resources in a module. Each tries the exact language
// first and then the resource in any language; a null module gives null.
#pragma once

#include "win32.h"

// The string `id` as a new UTF-16 text (freed by the caller with delete[]); null when the
// string is missing or empty. The code page plays no part: string tables hold UTF-16.
WCHAR* LoadResString(HMODULE module, UINT id, WORD language, int codePage);

// Entry `index` (0 to 15) of a string-table block as a new UTF-16 text; null for a null
// block, an index out of range or an empty entry.
WCHAR* GetStringTableEntry(const void* block, UINT index, int codePage);

// The dialog template resource `name`, in the module's memory (valid while the module stays
// loaded); null when missing or empty.
const void* LoadDialogTemplate(HMODULE module, const WCHAR* name, WORD language);

// The bytes of resource (`type`, `name`) in the module's memory and their count in *size;
// null when missing or empty.
const void* LoadResourceData(HMODULE module, const WCHAR* type, const WCHAR* name, WORD language,
                             DWORD* size);
