// A spooled job as the driver makes it for a direct print, for the end-to-end tests of the road
// through the port monitor to QMXPrint: the job header (the job file, QMXPrint's arguments, the
// status buffer's and file-ready event's names), then a small PostScript document of two pages.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

struct SpooledJobSettings {
    std::string uri;                       // the printer QMXPrint sends to
    std::string printer;                   // the spooler's printer, named in QMXPrint's arguments
    std::filesystem::path spoolFolder;     // where the spool file is written
    std::filesystem::path workFolder;      // the owner's working folder, where the job file goes
    std::filesystem::path program;         // QMXPrint
    bool earlyStart = false;  // header stripped and a file-ready event named: QMXPrint starts at the first block
};

struct SpooledJob {
    std::filesystem::path spoolFile;
    std::filesystem::path jobFile;
    std::string document;
    std::string jobName;  // as QMXPrint receives it
    std::string statusName;
    std::string readyName;
    std::string application;
    std::string clean;
    std::string jobFileBytes;  // what the monitor writes into the job file
};

// Writes the spool file of a new job (names made unique in the test run).
SpooledJob MakeSpooledJob(const SpooledJobSettings& settings);

// Records QMXPrint as the printing application, in the machine's registry, as the monitor finds it
// ("InstallDir" and "QMX_Printing_App" under "Software\NOX\QMX_Printing"). False when it cannot.
bool RecordPrintingApplication(const std::filesystem::path& program);

}  // namespace TestSupport
