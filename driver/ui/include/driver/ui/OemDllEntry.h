// The module entry that both driver plug-ins share (OemDllEntry.cpp, built into each plug-in
// module as the object library driver_ui_dll_entry): DllMain, DllGetClassObject and
// DllCanUnloadNow. Each module gives it the two functions below.
#pragma once

#include "objbase.h"
#include "win32.h"

// DllGetClassObject's answer for the class the module serves (see OemGetClassObject).
HRESULT OemModuleClassObject(REFCLSID clsid, REFIID riid, void** ppv);

// Called once at load, from DllMain, with the module's own handle.
void OemModuleAttached(HMODULE module);
