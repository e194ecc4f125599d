// A Windows printer holding one job in the spooler substitute, and unique names for the named
// objects of one test: what the job road is tied to on the Windows side.
#pragma once

#include "win32.h"
#include "winspool.h"

#include <string>

#include <unistd.h>

namespace jobtest {

// The test names are ASCII.
inline std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// A name that no other object of this test program uses (all the programs of a machine root
// share its names).
inline std::string UniqueName(const std::string& stem)
{
    static int counter = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

class WindowsJob {
public:
    WindowsJob() : m_printer(UniqueName("QMX Printer"))
    {
        const std::u16string printer = Wide(m_printer);
        if (W32SpoolAddPrinter(printer.c_str(), u"CorvaniMobile:", u"QMX Driver")) {
            m_id = W32SpoolAddJob(printer.c_str(), u"Document", nullptr);
        }
    }

    bool Valid() const { return m_id != 0; }
    const std::string& Printer() const { return m_printer; }
    DWORD Id() const { return m_id; }
    std::string IdText() const { return std::to_string(m_id); }

    // A command on the job, as the user gives it at the Windows queue.
    bool Control(DWORD command) const { return Control(m_printer, m_id, command); }

    static bool Control(const std::string& printerName, DWORD id, DWORD command)
    {
        std::u16string name = Wide(printerName);
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, nullptr)) {
            return false;
        }
        const BOOL done = SetJobW(printer, id, 0, nullptr, command);
        ClosePrinter(printer);
        return done != FALSE;
    }

private:
    std::string m_printer;
    DWORD m_id = 0;
};

}  // namespace jobtest
