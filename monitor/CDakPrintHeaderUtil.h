// Typed access to the job header keys that the port monitor and the rendering plug-in use.
#pragma once

#include "monitor/CQMXPrintHeader.h"

// A job header with accessors for the application's argument list, the job file and the
// job's flags. Flags read true only when their value is exactly "True".
class CDakPrintHeaderUtil : public CQMXPrintHeader {
public:
    // Key numbers of the fixed key table.
    enum Key {
        kArg = 0,  // prefix: the argument number follows in decimal
        kArgc,
        kJobId,
        kFile,
        kStripHeader,
        kRunAsSystem,
        kProcessWait,
        kLaunchDir,
        kEvtFileReady,
        kEvtStatusReady,
        kKeyCount
    };
    // The key text of a key number; null for a number outside the table.
    static const WCHAR* KeyName(int key);

    CDakPrintHeaderUtil() = default;
    ~CDakPrintHeaderUtil() override;

    // Stores the value as the next argument ("%%QMXArg" and the current count) and counts it.
    // False, with nothing changed, when the value cannot be stored.
    bool AddArg(const WCHAR* value);
    DWORD GetArgc() const;
    bool IncrementArgc();
    // The value of argument n, or null.
    const WCHAR* GetArg(DWORD n) const;

    bool GetStripHeader() const;
    bool GetRunAsSystem() const;
    bool GetProcessWait() const;
    bool SetStripHeader(bool flag);
    bool SetRunAsSystem(bool flag);
    bool SetProcessWait(bool flag);

    // Value texts, or null when absent.
    const WCHAR* GetJobId() const;
    const WCHAR* GetLaunchDir() const;
    const WCHAR* GetFile() const;
    // A null text is refused (false).
    bool SetJobId(const WCHAR* text);
    bool SetLaunchDir(const WCHAR* text);
    bool SetFile(const WCHAR* text);

    // The key of argument n: "%%QMXArg" followed by n in decimal.
    static std::u16string ArgKey(DWORD n);

private:
    bool GetFlag(Key key) const;
    bool SetFlag(Key key, bool flag);
};
