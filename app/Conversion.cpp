#include "Conversion.h"

#include "ConsoleText.h"
#include "IPPTestApp.h"
#include "win32.h"
#include "w32crt.h"
#include "platform/cmdline/QuoteArgument.h"
#include "platform/utf/Utf.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Util/Application.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The environment of this process with the temporary folder replaced, as an environment block
// ("name=value" texts each ended by a null, then one more null).
std::string EnvironmentWithTemporaryFolder(const std::string& folder)
{
    std::string block;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string setting(*entry);
        if (setting.empty() || setting.rfind("TMPDIR=", 0) == 0 || setting.rfind("TEMP=", 0) == 0 ||
            setting.rfind("TMP=", 0) == 0)
            continue;
        block += setting;
        block += '\0';
    }
    for (const char* name : { "TMPDIR=", "TEMP=", "TMP=" }) {
        block += name + folder;
        block += '\0';
    }
    block += '\0';
    return block;
}

// The user's own temporary folder in the machine root, which no other user may enter; empty, with
// the reason in *problem, when it cannot be had.
std::string UserTemporaryFolder(std::string* problem)
{
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        *problem = "the user's temporary folder cannot be had (error " + std::to_string(GetLastError()) + ")";
        return {};
    }
    return ToUTF8(buffer, static_cast<int>(length));
}

// Removes the entries below the folder open at `folder`, never following a link: a link is
// removed as the name it is. Entries that cannot be removed stay.
void EmptyFolderAt(int folder, int depth)
{
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        struct stat entry { };
        if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(entry.st_mode)) {
            ::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        constexpr int MaxDepth = 64;
        const int inner =
            depth < MaxDepth ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (inner >= 0) {
            EmptyFolderAt(inner, depth + 1);
            ::close(inner);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes the folder with everything in it, never following a link; false when it still stands.
bool RemoveFolderTree(const std::string& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    EmptyFolderAt(folder, 0);
    ::close(folder);
    return ::rmdir(path.c_str()) == 0;
}

// Writes the whole text at the descriptor; false on a write error.
bool WriteWhole(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes a descriptor that this process lent to a start as a file handle, and the handle.
void CloseLent(int fd)
{
    if (fd < 0)
        return;
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    ::close(fd);
}

// The temporary files of one run, all in a folder of the run's own (made with mkdtemp, owner-only)
// inside the user's temporary folder: the configuration file, created exclusively, and the
// interpreter's work folder. Nothing is made at a name that another user could have taken first,
// whatever TMPDIR says. The run's folder goes on every way out unless it is kept for inspection.
class ConversionRun {
public:
    ConversionRun(const ConversionSetting& setting, const std::string& stem)
        : _setting(setting)
    {
        _base = setting.temporaryFolder.empty() ? UserTemporaryFolder(&_problem) : setting.temporaryFolder;
        if (_base.empty())
            return;
        if (_base.back() != '/')
            _base += '/';
        std::string pattern = _base + stem + ".XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            _problem = "no folder for the run in " + _base + " (" + std::strerror(errno) + ")";
            return;
        }
        _folder = pattern;
        _configuration = _folder + "/" + stem + ".cfg";
        _workFolder = _folder + "/work";
        _output = _workFolder + "/output";
    }
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;
    ~ConversionRun()
    {
        if (_setting.keep || _folder.empty())
            return;
        RemoveFolderTree(_folder);
    }

    const std::string& Configuration() const { return _configuration; }
    const std::string& WorkFolder() const { return _workFolder; }
    const std::string& Output() const { return _output; }

    // Writes the template's lines and then lets the caller add its own once the work folder
    // exists. False (logged) when any of it failed: the interpreter must not run then.
    template <typename AddLines>
    bool WriteConfiguration(const std::string& templatePath, AddLines addLines)
    {
        if (_folder.empty()) {
            Fail("the interpreter configuration could not be written: " + _problem);
            return false;
        }
        try {
            std::ostringstream configuration;
            CopyTemplate(templatePath, configuration);
            // Owner-only: the interpreter's temporary files and its PDF are the user's own.
            if (::mkdir(_workFolder.c_str(), 0700) != 0)
                throw Poco::CreateFileException("cannot create the interpreter's work folder", _workFolder);
            addLines(configuration, ShortPathName(_workFolder));
            if (!configuration) throw Poco::WriteFileException("cannot write the interpreter configuration", _configuration);
            // A new file: whatever held the name before is never written through.
            const int fd = ::open(_configuration.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                throw Poco::CreateFileException("cannot create the interpreter configuration", _configuration);
            const bool written = WriteWhole(fd, configuration.str());
            if (::close(fd) != 0 || !written)
                throw Poco::WriteFileException("cannot write the interpreter configuration", _configuration);
            return true;
        } catch (const Poco::Exception& error) {
            Fail("the interpreter configuration could not be written: " + error.displayText());
        } catch (const std::exception& error) {
            Fail(std::string("the interpreter configuration could not be written: ") + error.what());
        }
        return false;
    }

    // Starts the interpreter through the system's judged start (a program that another user could
    // have changed or placed is refused with the judge's line) in a process group of its own, with
    // the work folder as its temporary folder, no input and its output into a pipe, and waits for
    // its end while collecting what it prints; the whole group is killed at the time limit or when
    // the run is aborted. Answers the exit code (-1 when it was ended); throws when it cannot be
    // started.
    int Run(const std::string& interpreter, const std::vector<std::string>& args)
    {
        Poco::File program(interpreter);
        if (!program.exists()) throw Poco::FileNotFoundException("interpreter not installed", interpreter);
        if (!program.isFile() || !program.canExecute())
            throw Poco::FileAccessDeniedException("interpreter cannot be started", interpreter);
        if (interpreter.find('"') != std::string::npos)
            throw Poco::FileAccessDeniedException("interpreter cannot be named on a command line", interpreter);

        std::string commandLine = w32cmdline::QuoteProgramName(interpreter);
        for (const std::string& argument : args)
            commandLine += " " + w32cmdline::QuoteArgument(argument);
        std::u16string line = ToUTF16(commandLine);
        const std::u16string application = ToUTF16(interpreter);
        std::string environment = EnvironmentWithTemporaryFolder(ShortPathName(_workFolder));

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) throw Poco::SystemException("no pipe for the interpreter's output");
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            ::close(output[0]);
            ::close(output[1]);
            throw Poco::SystemException("no input for the interpreter");
        }
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = reinterpret_cast<HANDLE>(_get_osfhandle(input));
        startup.hStdOutput = reinterpret_cast<HANDLE>(_get_osfhandle(output[1]));
        startup.hStdError = startup.hStdOutput;
        PROCESS_INFORMATION started {};
        const BOOL ok =
            CreateProcessW(reinterpret_cast<LPCWSTR>(application.c_str()), reinterpret_cast<LPWSTR>(line.data()),
                nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, environment.data(), nullptr, &startup, &started);
        const DWORD startError = GetLastError();
        CloseLent(input);
        CloseLent(output[1]);
        if (!ok) {
            ::close(output[0]);
            if (startError == ERROR_ACCESS_DENIED)
                throw Poco::FileAccessDeniedException("interpreter refused by the judge of programs", interpreter);
            throw Poco::SystemException(
                "interpreter cannot be started (error " + std::to_string(startError) + ")", interpreter);
        }
        CloseHandle(started.hThread);
        const pid_t group = static_cast<pid_t>(started.dwProcessId);

        const auto start = std::chrono::steady_clock::now();
        auto nextAbortCheck = start;
        bool open = true;
        bool exited = false;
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
                exited = WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0;
            } else {
                exited = WaitForSingleObject(started.hProcess, 200) == WAIT_OBJECT_0;
            }
        }
        if (!exited) {
            // The process is not collected before its handle goes, so its id still names its group.
            ::kill(-group, SIGKILL);
            WaitForSingleObject(started.hProcess, 10 * 1000);
        }
        DWORD exitCode = 0;
        const bool known = GetExitCodeProcess(started.hProcess, &exitCode) && exitCode != STILL_ACTIVE;
        CloseHandle(started.hProcess);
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
        if (!known) {
            _ended = "the interpreter's end could not be known";
            return -1;
        }
        return static_cast<int>(exitCode);
    }

    // The PDF when the interpreter ended cleanly and left a non-empty one; anything it left on a
    // failure is deleted so that nothing partial can be printed.
    std::string Result(const std::string& interpreter, int exitCode, const std::string& pdf)
    {
        struct stat file { };
        const bool usable =
            exitCode == 0 && ::lstat(pdf.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0;
        if (usable) {
            // Out of the run's folder, which goes with the run, to a name of its own beside it: the
            // name is taken exclusively first, in a folder that only the user may write.
            const std::string extension = Poco::Path(pdf).getExtension();
            std::string moved = _base + Poco::Path(_folder).getFileName() + "-XXXXXX" +
                (extension.empty() ? std::string() : "." + extension);
            const int suffix = extension.empty() ? 0 : static_cast<int>(extension.size() + 1);
            const int reserved = ::mkostemps(moved.data(), suffix, O_CLOEXEC);
            if (reserved >= 0) {
                ::close(reserved);
                if (::rename(pdf.c_str(), moved.c_str()) == 0)
                    return moved;
                const std::string reason = std::strerror(errno);
                ::unlink(moved.c_str());
                Fail("the converted document could not be moved out of the work folder: " + reason);
            } else {
                Fail("the converted document could not be moved out of the work folder: " +
                    std::string(std::strerror(errno)));
            }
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
    // The folder the run's folder was made in, with its separator; the run's folder; why it could
    // not be made.
    std::string _base;
    std::string _folder;
    std::string _problem;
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
    ConversionRun run(setting, PostScriptInterpreter);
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
    ConversionRun run(setting, "pcl5");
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
