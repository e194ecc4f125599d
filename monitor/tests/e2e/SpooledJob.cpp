// The spooled jobs of the end-to-end tests (tests/support/SpooledJob.h), written with the
// monitor's own job header writer.
#include "tests/support/SpooledJob.h"

#include "CDakPrintHeaderUtil.h"
#include "win32.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of exactly that length. The length is passed explicitly, so no terminator is counted in the
// result. Empty text measures 0 and gives an empty string without a second call.
std::u16string Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Adds the outer quotes only; quotes or backslashes inside the text stay as they are.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A small PostScript document of two pages, long enough to take several blocks of the port.
std::string Document() {
    std::string text = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n/Helvetica findfont 10 scalefont setfont\n";
    for (int page = 1; page <= 2; ++page) {
        text += "%%Page: " + std::to_string(page) + " " + std::to_string(page) + "\n";
        for (int line = 0; line < 60; ++line) {
            // The baselines run from 760 for the first line down to 760 - 59 * 11 = 111 for the
            // last, so all 60 lines keep a positive height.
            const int y = 760 - line * 11;
            text += "72 " + std::to_string(y) + " moveto (Page " + std::to_string(page) + ", line " +
                    std::to_string(line + 1) + ": the quick brown fox jumps over the lazy dog) show\n";
        }
        text += "showpage\n";
    }
    return text + "%%EOF\n";
}

bool SetText(HKEY key, const char16_t* name, const std::u16string& value) {
    // The size is in bytes and includes the terminator that c_str() supplies: a value of 3 units
    // is stored as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

}  // namespace

// Writes the spool file and returns the names and bytes that belong to it. The job file is only
// named here, not created.
SpooledJob MakeSpooledJob(const SpooledJobSettings& settings) {
    static int serial = 0;
    SpooledJob job;
    // The process id keeps parallel test processes apart and the counter keeps the jobs of one
    // process apart. Both files and both event names share this stem.
    const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const fs::path installDir = settings.program.parent_path();
    job.spoolFile = settings.spoolFolder / ("job-" + stem + ".spl");
    job.jobFile = settings.workFolder / ("job-" + stem + ".qmx");
    // The document name reaches QMXPrint inside one quoted argument: its own quotes become
    // apostrophes there, so that they cannot end the argument early.
    job.document = "Bericht \"Q4\" \u00fcber M\u00e4rz " + std::to_string(serial);
    // The same text and serial as the document name, with the quotes already turned into
    // apostrophes; the two strings must be changed together.
    job.jobName = "Bericht 'Q4' \u00fcber M\u00e4rz " + std::to_string(serial);
    job.statusName = "Global\\QMXStatus-" + stem;
    job.readyName = "Global\\QMXFileReady-" + stem;
    // The application as the driver names it, in the Windows form of its path.
    job.application = installDir.string() + "\\" + settings.program.filename().string();
    // The pattern also matches this job's own file, which lies in the same folder with the same
    // extension.
    job.clean = "/clean=" + (settings.workFolder / "*.qmx").string();

    CDakPrintHeaderUtil header;
    header.SetStripHeader(settings.earlyStart);
    header.SetFile(Wide(job.jobFile.string()).c_str());
    header.SetLaunchDir(Wide(installDir.string()).c_str());
    header.SetProcessWait(true);
    header.AddArg(Wide(job.application).c_str());
    header.AddArg(Wide(Quoted(settings.uri)).c_str());
    header.AddArg(Wide(Quoted(job.jobFile.string())).c_str());
    header.AddArg(Wide(Quoted(job.clean)).c_str());
    header.AddArg(u"/ps");
    header.SetValue(u"%%QMXEvtStatusReady", Wide(job.statusName).c_str());
    header.SetValue(u"%%QMXStatusSize", u"2048");
    if (settings.earlyStart) {
        header.SetValue(u"%%QMXEvtFileReady", Wide(job.readyName).c_str());
        header.AddArg(Wide(Quoted("/jobstatus=EvtFileReady:" + job.readyName)).c_str());
    }
    // The key is taken from the argument count just before the job id argument is added, so
    // nothing may be added between these two lines. Early start puts one more argument in front,
    // which is why the position is computed and not fixed.
    header.SetJobId(CDakPrintHeaderUtil::ArgKey(header.GetArgc()).c_str());
    header.AddArg(u"\"/jobstatus=JobID:%s\"");
    header.AddArg(Wide(Quoted("/jobstatus=Printer:" + settings.printer)).c_str());
    header.AddArg(Wide(Quoted("/jobstatus=EvtStatusReady:" + job.statusName)).c_str());
    header.AddArg(Wide(Quoted("/job-name=" + job.document)).c_str());
    char argc[16];
    // The count is written in hexadecimal, ten arguments as "a", and must be taken after the last
    // AddArg.
    std::snprintf(argc, sizeof argc, "%x", static_cast<unsigned>(header.GetArgc()));
    header.SetValue(u"%%QMXArgc", Wide(argc).c_str());
    // The first Write only asks for the size. That size includes one trailing byte, dropped after
    // the second call so that the PostScript follows the header directly.
    std::string headerBytes(header.Write(nullptr, 0), '\0');
    if (headerBytes.size() > 1) {
        header.Write(headerBytes.data(), static_cast<DWORD>(headerBytes.size()));
        headerBytes.pop_back();
    }
    const std::string postscript = Document();
    // The temporary stream closes at the end of this statement, so the file is flushed before the
    // job is returned.
    std::ofstream(job.spoolFile, std::ios::binary) << headerBytes << postscript;
    // Follows SetStripHeader above: with early start the expected job file holds the PostScript
    // alone.
    job.jobFileBytes = settings.earlyStart ? postscript : headerBytes + postscript;
    return job;
}

// Splits the program's path into folder and file name and stores each as a registry value. False
// means that the key could not be opened or a value not written.
bool RecordPrintingApplication(const fs::path& program) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\NOX\\QMX_Printing", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // A failure on the first value skips the second; the key is closed either way.
    const bool ok = SetText(key, u"InstallDir", Wide(program.parent_path().string())) &&
                    SetText(key, u"QMX_Printing_App", Wide(program.filename().string()));
    RegCloseKey(key);
    return ok;
}

}  // namespace TestSupport
