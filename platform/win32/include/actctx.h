// Activation contexts: what a module's manifest asks of the system (which version of the common
// controls its windows use). The substitute has one set of controls; a context records the
// manifest's module and resource so that it can be asked for and released.
#pragma once

#include "w32types.h"

#define ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID 0x001u
#define ACTCTX_FLAG_LANGID_VALID 0x002u
#define ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID 0x004u
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x008u
#define ACTCTX_FLAG_SET_PROCESS_DEFAULT 0x010u
#define ACTCTX_FLAG_APPLICATION_NAME_VALID 0x020u
#define ACTCTX_FLAG_HMODULE_VALID 0x080u

typedef struct tagACTCTXW {
    ULONG cbSize;
    DWORD dwFlags;
    LPCWSTR lpSource;  // the module (or manifest file) holding the manifest
    USHORT wProcessorArchitecture;
    LANGID wLangId;
    LPCWSTR lpAssemblyDirectory;
    LPCWSTR lpResourceName;  // with ACTCTX_FLAG_RESOURCE_NAME_VALID: the manifest resource (RT_MANIFEST)
    LPCWSTR lpApplicationName;
    HMODULE hModule;
} ACTCTXW, *PACTCTXW;
typedef const ACTCTXW* PCACTCTXW;
static_assert(sizeof(ACTCTXW) == 56, "ACTCTXW is 56 bytes");

#define RT_MANIFEST_ID 24
#define ERROR_SXS_CANT_GEN_ACTCTX 14001L

W32_BEGIN_DECLS

// A context of the manifest resource lpResourceName (type 24) of the module lpSource (or
// hModule with ACTCTX_FLAG_HMODULE_VALID); INVALID_HANDLE_VALUE on failure:
// ERROR_INVALID_PARAMETER for a bad record, ERROR_FILE_NOT_FOUND for a module that cannot be
// loaded, ERROR_SXS_CANT_GEN_ACTCTX for a module without that manifest resource.
HANDLE WINAPI CreateActCtxW(PCACTCTXW pActCtx);
// Releases a context of CreateActCtxW; other values are ignored.
void WINAPI ReleaseActCtx(HANDLE hActCtx);

W32_END_DECLS
