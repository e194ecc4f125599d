#include "Conversion.h"

#include "IPPTestApp.h"
#include "win32.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/Application.h>

#include <fstream>
#include <vector>

namespace {

const char* const PostScriptInterpreter = "brontal";
const char* const PostScriptTemplate = "T_incomplete.cfg";
const char* const PCLFolder = "pcl5xl";
const char* const PCLInterpreter = "pcl5.vandor";
const char* const PCLTemplate = "NOX-VH.cfg";
// Line end of the system's text files.
const char* const LineEnd = "\n";

std::u16string ToUTF16(const std::string& text)
{
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ToUTF8(const WCHAR* wide, int length)
{
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

// A path inside the folder; the folder may be given with or without a trailing separator.
std::string InFolder(const std::string& folder, const std::string& name)
{
    Poco::Path path(folder);
    path.makeDirectory();
    path.setFileName(name);
    return path.toString();
}

std::string WithoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// Copies every line of the template, whatever its length, the last one too even without a line
// end. No template is not an error: the interpreter then runs on the added lines alone.
void CopyTemplate(const std::string& templatePath, std::ostream& configuration)
{
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        configuration << line << LineEnd;
        if (!configuration) throw Poco::WriteFileException("cannot write the interpreter configuration");
    }
    if (in.bad()) throw Poco::ReadFileException("cannot read the interpreter template", templatePath);
}

void WriteQuoted(std::ostream& configuration, const char* key, const std::string& value)
{
    configuration << key << "=\"" << value << '"' << LineEnd;
}

// The temporary files of one run. The configuration file and the work folder go on every way out
// unless they are kept for inspection.
class ConversionRun {
public:
    ConversionRun(const ConversionSetting& setting)
        : _setting(setting),
          _configuration(Poco::TemporaryFile::tempName()),
          _workFolder(Poco::TemporaryFile::tempName()),
          _output(Poco::TemporaryFile::tempName())
    {
    }
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;
    ~ConversionRun()
    {
        if (_setting.keep) return;
        RemovePath(_workFolder, true);
        RemovePath(_configuration, false);
    }

    const std::string& Configuration() const { return _configuration; }
    const std::string& WorkFolder() const { return _workFolder; }
    const std::string& Output() const { return _output; }

    // Writes the template's lines and then lets the caller add its own once the work folder
    // exists. False (logged) when any of it failed: the interpreter must not run then.
    template <typename AddLines>
    bool WriteConfiguration(const std::string& templatePath, AddLines addLines)
    {
        try {
            Poco::FileOutputStream configuration(_configuration, std::ios::out | std::ios::trunc);
            CopyTemplate(templatePath, configuration);
            Poco::File(_workFolder).createDirectories();
            addLines(configuration, ShortPathName(_workFolder));
            configuration.flush();
            if (!configuration) throw Poco::WriteFileException("cannot write the interpreter configuration", _configuration);
            configuration.close();
            return true;
        } catch (const Poco::Exception& error) {
            Log("The interpreter configuration could not be written: " + error.displayText());
        } catch (const std::exception& error) {
            Log(std::string("The interpreter configuration could not be written: ") + error.what());
        }
        return false;
    }

    // Starts the interpreter and waits for its end; throws when it cannot be started.
    int Run(const std::string& interpreter, const Poco::Process::Args& args)
    {
        Poco::File program(interpreter);
        if (!program.exists()) throw Poco::FileNotFoundException("interpreter not installed", interpreter);
        if (!program.isFile() || !program.canExecute())
            throw Poco::FileAccessDeniedException("interpreter cannot be started", interpreter);
        Poco::ProcessHandle process = Poco::Process::launch(interpreter, args);
        return process.wait();
    }

    // The PDF when the interpreter ended cleanly and left a non-empty one; anything it left on a
    // failure is deleted so that nothing partial can be printed.
    std::string Result(const std::string& interpreter, int exitCode, const std::string& pdf)
    {
        Poco::File file(pdf);
        bool usable = false;
        try {
            usable = exitCode == 0 && file.exists() && file.isFile() && file.getSize() > 0;
        } catch (const Poco::Exception&) {
        }
        if (usable) return pdf;
        if (exitCode != 0)
            Log("The interpreter " + interpreter + " ended with exit code " + std::to_string(exitCode));
        else
            Log("The interpreter " + interpreter + " left no PDF");
        if (!_setting.keep) RemovePath(pdf, false);
        return {};
    }

private:
    void Log(const std::string& text)
    {
        if (_setting.logger) _setting.logger->error(text);
    }

    const ConversionSetting& _setting;
    std::string _configuration;
    std::string _workFolder;
    std::string _output;
};

std::string QuotedConfigurationArgument(const std::string& configuration)
{
    return "-Q\"" + ShortPathName(configuration) + "\"";
}

} // namespace

ConversionSetting ConversionSettingOf(const Poco::Util::Application& application)
{
    ConversionSetting setting;
    setting.applicationDir = application.config().getString("application.dir", "");
    const auto* app = dynamic_cast<const IPPTestApp*>(&application);
    setting.keep = app && app->KeepFlag();
    setting.logger = &application.logger();
    return setting;
}

std::string ConvertPostScriptToPDF(const Poco::Util::Application& application, const std::string& documentPath)
{
    return ConvertPostScriptToPDF(ConversionSettingOf(application), documentPath);
}

std::string ConvertPostScriptToPDF(const ConversionSetting& setting, const std::string& documentPath)
{
    ConversionRun run(setting);
    Poco::Path outputPath(run.Output());
    outputPath.setExtension("PDF");
    std::string output = ShortPathName(outputPath.toString());

    const bool written = run.WriteConfiguration(
        InFolder(setting.applicationDir, PostScriptTemplate), [&output](std::ostream& configuration, const std::string& work) {
            WriteQuoted(configuration, "OUTNAME", output);
            WriteQuoted(configuration, "PAGEDEVICE", work + "/default.pgdev");
            WriteQuoted(configuration, "WORKDIR", work);
            WriteQuoted(configuration, "STARTUP", work + "/startup2.ps");
            WriteQuoted(configuration, "RUNPATH_PS", work);
            WriteQuoted(configuration, "CFFROMFONT", work + "/romfont1.cff");
            WriteQuoted(configuration, "PS_SP_DIR", work);
            configuration << "GENSTARTUP=1" << LineEnd;
            WriteQuoted(configuration, "GENSTARTUPDIR", work);
        });
    if (!written) return {};

    const std::string interpreter = InFolder(setting.applicationDir, PostScriptInterpreter);
    const int exitCode =
        run.Run(interpreter, {QuotedConfigurationArgument(run.Configuration()), "-0", ShortPathName(documentPath)});
    return run.Result(interpreter, exitCode, output);
}

std::string ConvertPCLToPDF(const Poco::Util::Application& application, const std::string& documentPath)
{
    return ConvertPCLToPDF(ConversionSettingOf(application), documentPath);
}

std::string ConvertPCLToPDF(const ConversionSetting& setting, const std::string& documentPath)
{
    ConversionRun run(setting);
    const std::string output = ShortPathName(run.Output());
    const std::string pclFolder = InFolder(setting.applicationDir, PCLFolder);
    const std::string fonts = InFolder(InFolder(pclFolder, "ufst420"), "iffonts");
    const std::string separator(1, Poco::Path::separator());

    const bool written = run.WriteConfiguration(
        InFolder(pclFolder, PCLTemplate), [&](std::ostream& configuration, const std::string& work) {
            WriteQuoted(configuration, "IFONTPATH", ShortPathName(fonts) + separator);
            WriteQuoted(configuration, "SystemRoot", WithoutTrailingSeparator(work) + separator);
            WriteQuoted(configuration, "OUTNAME", ShortPathName(output));
        });
    if (!written) return {};

    const std::string interpreter = InFolder(pclFolder, PCLInterpreter);
    const int exitCode = run.Run(interpreter, {QuotedConfigurationArgument(run.Configuration()), ShortPathName(documentPath)});
    Poco::Path pdf(output);
    pdf.setExtension("PDF");
    return run.Result(interpreter, exitCode, pdf.toString());
}

std::string ShortPathName(const std::string& path)
{
    if (path.empty()) return path;
    const std::u16string wide = ToUTF16(path);
    std::vector<WCHAR> buffer(MAX_PATH);
    DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length >= buffer.size()) return path;
    }
    if (length == 0) return path;
    return ToUTF8(buffer.data(), static_cast<int>(length));
}

bool RemovePath(const std::string& path, bool recursive)
{
    try {
        Poco::File(path).remove(recursive);
        return true;
    } catch (...) {
        return false;
    }
}

bool SettingsTextToMap(const std::string& jsonText, std::map<std::string, Value>& map)
{
    try {
        std::map<std::string, Value> members = Value::FromJSON(jsonText).ToMap();
        map.swap(members);
        return true;
    } catch (...) {
        return false;
    }
}

bool WriteSettingsFile(const std::string& text, const std::string& filePath)
{
    try {
        Poco::FileOutputStream file(filePath, std::ios::out | std::ios::trunc);
        file << text << '\n';
        file.flush();
        return file.good();
    } catch (...) {
        return false;
    }
}
