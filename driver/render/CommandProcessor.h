// The injection points: the job header at the start of the stream and the settings' PostScript
// in the comments, the set-up and each page.
#pragma once

#include "printoem.h"
#include "win32.h"

class CQMXPrintHeader;
class OemPDev;

class CommandProcessor {
public:
    explicit CommandProcessor(OemPDev* pdev) : m_pdev(pdev) {}
    virtual ~CommandProcessor() = default;

    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // The handler's result for the injection index: 1 when it wrote something, else 0 (also for
    // an index without a handler or a null device).
    int Dispatch(PDEVOBJ device, DWORD index);

    // Sends text to the device's stream: true when the core took all its bytes; false for an
    // empty text or without the core's services.
    bool WriteSpool(PDEVOBJ device, const char* text);
    // The same for a wide text, converted to the ANSI code page.
    bool WriteSpoolWide(PDEVOBJ device, const WCHAR* text);
    // The same for a formatted text; nothing is sent when formatting fails or gives nothing.
    bool WriteSpoolFormat(PDEVOBJ device, const WCHAR* format, ...);

    int BeginStream(PDEVOBJ device);
    int Comments(PDEVOBJ device);
    int BeginSetup(PDEVOBJ device);
    int BeginPageSetup(PDEVOBJ device);
    int ShowPage(PDEVOBJ device);
    int Nothing(PDEVOBJ device);

private:
    OemPDev* m_pdev;
};

// Stores one argument of the printing application under "%%QMXArg<index>": the plain part, a
// blank and the quoted part in double quotes; either part alone (the quoted one in double
// quotes). An empty plain part counts as absent; with neither part nothing is stored. Returns
// the next index (unchanged when nothing was stored).
int AddHeaderArg(CQMXPrintHeader& header, int index, const WCHAR* plain, const WCHAR* quoted);
