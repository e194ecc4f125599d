// The store of installed INF files ("<root>/inf"): a driver package's INF is copied in under a
// name of the store's own ("oem<N>.inf") and removed by that name.
#pragma once

#include "w32types.h"

#define SPOST_NONE 0u
#define SPOST_PATH 1u

#define SP_COPY_REPLACEONLY 0x00000002u
#define SP_COPY_NOOVERWRITE 0x00000008u

#define SUOI_FORCEDELETE 0x00000001u

W32_BEGIN_DECLS

// Copies the INF into the store, unless a copy with the same bytes is there already. The copy's
// full path goes to DestinationInfFileName (DestinationInfFileNameSize characters, terminator
// included; may be null), *RequiredSize (may be null) receives its size and
// *DestinationInfFileNameComponent (may be null) points at its file name within the buffer.
// - A buffer too small: ERROR_INSUFFICIENT_BUFFER, nothing copied, *RequiredSize set.
// - SP_COPY_REPLACEONLY: only an INF in the store already is copied again; otherwise
//   ERROR_FILE_NOT_FOUND.
// - SP_COPY_NOOVERWRITE with the INF in the store already: ERROR_FILE_EXISTS, the copy's name given.
// - A source that cannot be read: its error (ERROR_FILE_NOT_FOUND ...).
// OEMSourceMediaType and OEMSourceMediaLocation are not used.
BOOL WINAPI SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR OEMSourceMediaLocation, DWORD OEMSourceMediaType,
                             DWORD CopyStyle, PWSTR DestinationInfFileName, DWORD DestinationInfFileNameSize,
                             PDWORD RequiredSize, PWSTR* DestinationInfFileNameComponent);
// Removes a copy from the store by its file name ("oem<N>.inf", no folder): ERROR_FILE_NOT_FOUND
// when there is none, ERROR_INVALID_PARAMETER for a name with a folder in it. Flags may hold
// SUOI_FORCEDELETE; Reserved must be null.
BOOL WINAPI SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved);

W32_END_DECLS
