#include "Conversion.h"

#include "ConsoleText.h"
#include "IPPTestApp.h"
#include "win32.h"
#include "platform/utf/Utf.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/Application.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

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
    return w32utf::Utf8ToUtf16(text);
}

std::string ToUTF8(const WCHAR* wide, int length)
{
    if (!wide || length <= 0)
        return {};
    return w32utf::Utf16ToUtf8(std::u16string_view(wide, static_cast<size_t>(length)));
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

// The line of an interpreter's output that says what went wrong: Ghostscript's "Error: ..." line
// when there is one (what follows it is its stack dump), else the last line that says anything.
std::string ErrorSummary(const std::string& output)
{
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Error:", 0) == 0) return line;
        if (line.find_first_not_of(" \t") != std::string::npos) last = line;
    }
    constexpr std::string::size_type MaxSummary = 200;
    if (last.size() > MaxSummary) last = last.substr(0, MaxSummary) + "...";
    return last;
}

// The environment of this process with the temporary folder replaced.
std::vector<std::string> EnvironmentWithTemporaryFolder(const std::string& folder)
{
    std::vector<std::string> settings;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string setting(*entry);
        if (setting.rfind("TMPDIR=", 0) == 0 || setting.rfind("TEMP=", 0) == 0 || setting.rfind("TMP=", 0) == 0)
            continue;
        settings.push_back(setting);
    }
    for (const char* name : {"TMPDIR=", "TEMP=", "TMP="}) settings.push_back(name + folder);
    return settings;
}

// The temporary files of one run. The configuration file and the work folder go on every way out
// unless they are kept for inspection.
class ConversionRun {
public:
    ConversionRun(const ConversionSetting& setting)
        : _setting(setting),
          _configuration(Poco::TemporaryFile::tempName()),
          _workFolder(Poco::TemporaryFile::tempName()),
          _output(InFolder(_workFolder, "output"))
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
            // Owner-only: the interpreter's temporary files and its PDF are the user's own.
            if (::mkdir(_workFolder.c_str(), 0700) != 0)
                throw Poco::CreateFileException("cannot create the interpreter's work folder", _workFolder);
            addLines(configuration, ShortPathName(_workFolder));
            configuration.flush();
            if (!configuration) throw Poco::WriteFileException("cannot write the interpreter configuration", _configuration);
            configuration.close();
            return true;
        } catch (const Poco::Exception& error) {
            Fail("the interpreter configuration could not be written: " + error.displayText());
        } catch (const std::exception& error) {
            Fail(std::string("the interpreter configuration could not be written: ") + error.what());
        }
        return false;
    }

    // Starts the interpreter in a process group of its own, with the work folder as its
    // temporary folder, and waits for its end while collecting what it prints; the whole group
    // is killed at the time limit or when the run is aborted. Answers the exit code (-1 when it
    // was ended); throws when it cannot be started.
    int Run(const std::string& interpreter, const std::vector<std::string>& args)
    {
        Poco::File program(interpreter);
        if (!program.exists()) throw Poco::FileNotFoundException("interpreter not installed", interpreter);
        if (!program.isFile() || !program.canExecute())
            throw Poco::FileAccessDeniedException("interpreter cannot be started", interpreter);

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw Poco::SystemException("no pipe for the interpreter's output");
        std::vector<std::string> arguments{interpreter};
        arguments.insert(arguments.end(), args.begin(), args.end());
        std::vector<std::string> environment = EnvironmentWithTemporaryFolder(ShortPathName(_workFolder));
        std::vector<char*> argv, envp;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& setting : environment) envp.push_back(setting.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, interpreter.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (spawned != 0) {
            ::close(output[0]);
            throw Poco::SystemException("interpreter cannot be started", interpreter);
        }

        const auto start = std::chrono::steady_clock::now();
        auto nextAbortCheck = start;
        bool open = true;
        bool exited = false;
        int status = 0;
        while (!exited) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start >= _setting.timeLimit) {
                _ended = "the interpreter did not finish within " + std::to_string(_setting.timeLimit.count()) + " s";
                break;
            }
            if (_setting.aborted && now >= nextAbortCheck) {
                nextAbortCheck = now + std::chrono::seconds(1);
                if (_setting.aborted()) {
                    _ended = "the conversion was stopped because the job was deleted";
                    break;
                }
            }
            if (open) {
                pollfd wait{output[0], POLLIN, 0};
                if (::poll(&wait, 1, 200) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
                    constexpr std::string::size_type MaxKept = 1024 * 1024;
                    if (n > 0 && _printed.size() < MaxKept) {
                        _printed.append(buffer, static_cast<std::size_t>(n));
                    } else if (n == 0 || (n < 0 && errno != EINTR)) {
                        open = false;
                    }
                }
            } else {
                ::usleep(200 * 1000);
            }
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!exited) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // What is left of the output.
        for (char buffer[4096]; open;) {
            pollfd wait{output[0], POLLIN, 0};
            const ssize_t n = ::poll(&wait, 1, 0) > 0 ? ::read(output[0], buffer, sizeof buffer) : 0;
            if (n > 0 && _printed.size() < 1024 * 1024) _printed.append(buffer, static_cast<std::size_t>(n));
            else open = false;
        }
        ::close(output[0]);
        if (_setting.logger && !_printed.empty()) _setting.logger->debug("The interpreter printed:\n" + _printed);
        if (!_ended.empty()) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
        if (usable) {
            // Out of the work folder, which goes with the run.
            Poco::Path moved(Poco::TemporaryFile::tempName());
            moved.setExtension(Poco::Path(pdf).getExtension());
            std::error_code error;
            std::filesystem::rename(pdf, moved.toString(), error);
            if (!error) return moved.toString();
            Fail("the converted document could not be moved out of the work folder: " + error.message());
            if (!_setting.keep) RemovePath(pdf, false);
            return {};
        }
        const std::string summary = EscapeForConsole(ErrorSummary(_printed));
        if (!_ended.empty())
            Fail(_ended);
        else if (exitCode != 0)
            Fail("the interpreter " + Poco::Path(interpreter).getFileName() + " ended with exit code " +
                 std::to_string(exitCode) + (summary.empty() ? std::string() : " (" + summary + ")"));
        else
            Fail("the interpreter " + Poco::Path(interpreter).getFileName() + " left no PDF");
        if (!_setting.keep) RemovePath(pdf, false);
        return {};
    }

    // Logs a failure and keeps its words for the caller that asked for them.
    void Fail(const std::string& text)
    {
        Log("The conversion failed: " + text);
        if (_setting.failure) *_setting.failure = text;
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
    // What the interpreter printed, and why it was ended (empty when it ended by itself).
    std::string _printed;
    std::string _ended;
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
    const int limit = application.config().getInt("conversion.timeLimit",
                                                  static_cast<int>(DefaultConversionTimeLimit.count()));
    if (limit > 0) setting.timeLimit = std::chrono::seconds(limit);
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
