// Each printer's identity and storage key, made when the spooler creates the printer and deleted
// with it, and the settings location of a printer that both plug-ins read.
#pragma once

#include "win32.h"
#include "winspool.h"

#include <string>

// Printer data values.
extern const WCHAR kPrinterIdValue[];       // "PrinterID": "{uuid}"
extern const WCHAR kPrinterStorageValue[];  // "PrinterStorage": the storage key path

// While it lives, the thread runs as the spooler itself rather than as the impersonated client
// ("spoolss.dll" RevertToPrinterSelf, then ImpersonatePrinterClient).
class SpoolerSelfScope {
public:
    SpoolerSelfScope();
    ~SpoolerSelfScope();

    SpoolerSelfScope(const SpoolerSelfScope&) = delete;
    SpoolerSelfScope& operator=(const SpoolerSelfScope&) = delete;

private:
    HMODULE m_library = nullptr;
    HANDLE m_token = nullptr;
};

// Makes the id, the key "Software\NOX\PrinterProps\<driver>\<id>" under HKEY_LOCAL_MACHINE
// (everyone may read it; the system and administrators have full access) and the two printer data
// values, unless the printer already has a storage.
void CreatePrinterStorage(HANDLE printer);
// Deletes the printer's storage key and everything below it, but only when "PrinterStorage" names
// exactly "Software\NOX\PrinterProps\<driver>\<PrinterID>" of this printer with a braced GUID for
// id; anything else is left alone.
void DeletePrinterStorage(HANDLE printer);
// A REG_SZ printer data value as a new text (delete[]), or null.
WCHAR* ReadPrinterDataString(HANDLE printer, const WCHAR* valueName);
// The key under HKEY_CURRENT_USER that holds the users' settings of the printer, as a new text
// (delete[]): "DPSettings" of the storage key when it is a path under "Software\NOX\" without
// empty elements, else "Software\NOX\DAK\<id>\PtrSettings"; null without either.
WCHAR* GetSettingsLocation(HANDLE printer);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" of hexadecimal digits.
bool IsBracedGuid(const std::u16string& text);
// A registry path under "Software\NOX\" (letters of any case) whose elements are all non-empty.
bool IsNoxSettingsPath(const std::u16string& path);
