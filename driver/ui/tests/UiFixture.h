// A printer of the plug-in's tests: a folder holding a PPD and the driver's ".UI" module beside
// it, the driver registered with the spooler (the core with libQMXDrvUI.so) and a printer of it.
#pragma once

#include "win32.h"

#include <string>

namespace uitest {

// The test PPD (tests/data/uitest.ppd) or any other PPD, copied with "<base>.UI" beside it into
// a folder of its own.
class PpdFolder {
public:
    explicit PpdFolder(const std::string& sourcePpd = DataPath("uitest.ppd"));
    ~PpdFolder();

    const std::u16string& Ppd() const { return m_ppd; }
    const std::string& PpdNarrow() const { return m_ppdNarrow; }
    const std::string& Folder() const { return m_folder; }
    // The model cache beside the PPD.
    std::string CachePath() const;

    static std::string DataPath(const std::string& name);

private:
    std::string m_folder;
    std::string m_ppdNarrow;
    std::u16string m_ppd;
};

// A driver of the PPD with the plug-in, and a printer of it (named uniquely); the spooler has
// sent the plug-in PRINTER_EVENT_INITIALIZE when the constructor returns.
class TestPrinter {
public:
    explicit TestPrinter(const std::string& stem, const std::string& sourcePpd = PpdFolder::DataPath("uitest.ppd"));
    ~TestPrinter();

    bool Ok() const { return m_printer != nullptr; }
    HANDLE Handle() const { return m_printer; }
    const std::u16string& Name() const { return m_name; }
    const std::u16string& Driver() const { return m_driver; }
    const PpdFolder& Folder() const { return m_folder; }
    // A printer data text, empty when missing.
    std::u16string Data(const char16_t* name) const;

private:
    PpdFolder m_folder;
    std::u16string m_name;
    std::u16string m_driver;
    HANDLE m_printer = nullptr;
};

std::u16string PluginPath();

}  // namespace uitest
