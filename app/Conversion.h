#pragma once

#include "value/Value.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace Poco {
class Logger;
namespace Util {
class Application;
}
}

// Conversion of a document into PDF by the external interpreters that live in the application
// folder ("brontal" for PostScript, "pcl5xl/pcl5.vandor" for PCL), each run with a configuration
// file written for that one run from the template beside the interpreter; and the small file
// operations that the print mode uses around a run.

// Longest run of an interpreter unless the setting "conversion.timeLimit" (seconds) says
// otherwise: a document that loops must not hold the print for ever.
constexpr std::chrono::seconds DefaultConversionTimeLimit{600};

// Where the interpreters live and whether the run's temporary files stay for inspection.
// Failures of a run are logged to the logger when one is given (the interpreter's whole output
// at debug level).
struct ConversionSetting {
    std::string applicationDir;
    bool keep = false;
    Poco::Logger* logger = nullptr;
    // A run that takes longer is ended and fails.
    std::chrono::seconds timeLimit = DefaultConversionTimeLimit;
    // Asked about once a second while the interpreter runs: true ends the run, which fails (the
    // job was deleted).
    std::function<bool()> aborted;
    // When given, receives the words of a failed run: the time limit, the abort, the exit code
    // with the interpreter's own error line, or the missing PDF.
    std::string* failure = nullptr;
    // The folder in which each run makes its own folder; empty: the user's temporary folder in the
    // machine root (GetTempPathW), which no other user may enter.
    std::string temporaryFolder;
};

// The application's folder ("application.dir"), its "keep" option, its logger and the setting
// "conversion.timeLimit".
ConversionSetting ConversionSettingOf(const Poco::Util::Application& application);

// The path of the PDF that the interpreter produced, or an empty text when the conversion
// produced nothing usable: no configuration could be written, the interpreter ended with an exit
// code other than 0, was ended at the time limit or by the abort, or it left no PDF or an empty
// one (what it left is never returned, and is deleted unless "keep").
// Each run's files lie in a folder of its own, made with mkdtemp in the user's temporary folder
// ("<machine root>/users/<uid>/Temp/brontal.XXXXXX/": the configuration "brontal.cfg", created
// exclusively, and the work folder "work"), never at a name in TMPDIR or /tmp that another user
// could take first. The interpreter runs with that private work folder as its temporary folder
// (TMPDIR) and writes its PDF there. The PDF is moved out to a new name of its own beside the
// run's folder ("brontal.XXXXXX-YYYYYY.PDF") when the run succeeded.
// The interpreter is started through the system's judged start (CreateProcessW): one that another
// user could have changed or placed is refused with the judge's line and never runs. An
// interpreter that is missing, refused or cannot be started raises a Poco::Exception; the run's
// folder is removed first (unless "keep"), as on every other way out.
// The returned file belongs to the caller, which deletes it after printing.
std::string ConvertPostScriptToPDF(const Poco::Util::Application& application, const std::string& documentPath);
std::string ConvertPostScriptToPDF(const ConversionSetting& setting, const std::string& documentPath);
std::string ConvertPCLToPDF(const Poco::Util::Application& application, const std::string& documentPath);
std::string ConvertPCLToPDF(const ConversionSetting& setting, const std::string& documentPath);

// The short form of an existing path as the system reports it; the path unchanged when it is
// empty or has no short form (it does not exist, or the system keeps no short names).
std::string ShortPathName(const std::string& path);

// Deletes the file or folder (a folder with its contents only when recursive); false when the
// deletion failed for any reason.
bool RemovePath(const std::string& path, bool recursive);

// Replaces the map with the members of the JSON object in the text; a text that is not a JSON
// object gives an empty map. False, with the map unchanged, only when the reading itself failed
// (memory exhausted).
bool SettingsTextToMap(const std::string& jsonText, std::map<std::string, Value>& map);

// Writes the text and one line feed into the file, creating or truncating it; false on a file
// error.
bool WriteSettingsFile(const std::string& text, const std::string& filePath);
