#include "driver/ui/DocumentEvent.h"

#include "driver/ui/PrintingDirs.h"
#include "driver/ui/PrivateEscape.h"
#include "monitor/QuotedArg.h"
#include "platform/utf/Utf.h"
#include "printoem.h"
#include "userenv.h"

#include <cstring>
#include <memory>

namespace {

const DocumentEventCalls kSystemCalls = {&ExtEscape, &CreateProcessW, &CreateProcessAsUserW, &SetThreadToken};
const DocumentEventCalls* g_calls = &kSystemCalls;

std::string Utf8(const std::u16string& text) {
    return w32utf::Utf16ToUtf8(text);
}

std::u16string Utf16(const std::string& text) {
    return w32utf::Utf8ToUtf16(text);
}

// A name without the control characters that would break the line it is written into.
std::string WithoutControls(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    return out;
}

// An entry of the application's argument list: the text in one pair of quotes, the form that
// MakeQuotedArgSafe escapes into one argument of the command line.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One of the rendering plug-in's texts, read by escape: empty when the escape is not answered.
std::string QueryText(HDC hdc, uint32_t code) {
    PrivateEscapeRecord record;
    std::memset(&record, 0, sizeof record);
    record.code = code;
    record.size = kEscapeTextSize;
    record.magic = ESCAPE_MAGIC;
    g_calls->extEscape(hdc, int(code), int(kEscapeTextSize), reinterpret_cast<LPCSTR>(&record),
                       int(kEscapeTextSize), reinterpret_cast<LPSTR>(&record));
    const void* end = std::memchr(record.payload.text, 0, kEscapeTextField);
    return end ? std::string(record.payload.text) : std::string();
}

std::string PrinterNameOf(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed == 0)
        return std::string();
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    if (!GetPrinterW(printer, 2, buffer.get(), needed, &needed))
        return std::string();
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get());
    return info->pPrinterName ? Utf8(info->pPrinterName) : std::string();
}

// The printing user's environment block, as the port monitor's start makes it (userenv's
// CreateEnvironmentBlock): that user's own variables, TMPDIR among them naming the user's own
// temporary folder (GetTempPathW, without its final separator), where the application makes its
// working files whatever TMPDIR the printing process was given. With a token, the token's user
// and only the user's own variables; without one (the print runs as the user), this process's
// other variables too. No block when it cannot be made: the application is then not started.
class UserEnvironment {
public:
    UserEnvironment(HANDLE token, BOOL inherit) : m_userenv(LoadLibraryW(u"userenv.dll")) {
        using CreateFn = BOOL (*)(LPVOID*, HANDLE, BOOL);
        const auto create = m_userenv ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
                                            GetProcAddress(m_userenv, "CreateEnvironmentBlock")))
                                      : nullptr;
        m_destroy = m_userenv ? reinterpret_cast<DestroyFn>(
                                    reinterpret_cast<void*>(GetProcAddress(m_userenv, "DestroyEnvironmentBlock")))
                              : nullptr;
        if (create && m_destroy && !create(&m_block, token, inherit)) m_block = nullptr;
    }
    ~UserEnvironment() {
        if (m_block) m_destroy(m_block);
        if (m_userenv) FreeLibrary(m_userenv);
    }
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;

    LPVOID Block() const { return m_block; }

private:
    using DestroyFn = BOOL (*)(LPVOID);
    HMODULE m_userenv = nullptr;
    DestroyFn m_destroy = nullptr;
    LPVOID m_block = nullptr;
};

}  // namespace

const DocumentEventCalls& GetDocumentEventCalls() {
    return *g_calls;
}

void SetDocumentEventCalls(const DocumentEventCalls* calls) {
    g_calls = calls ? calls : &kSystemCalls;
}

std::vector<std::string> PrintingAppArguments(const std::string& printerName, DWORD jobId,
                                              const std::string& jobFile, const std::string& documentName,
                                              const std::string& statusBuffer, const std::string& fileReadyEvent,
                                              const std::u16string& registryPath) {
    // The printer is chosen in the application: the first argument is empty. The clean-up names
    // this job's file only, so that no job removes another's.
    return {
        Quoted(""),
        Quoted(jobFile),
        Quoted("/ui"),
        Quoted("/ps"),
        Quoted("/job-name=" + WithoutControls(documentName)),
        Quoted("/registry=" + Utf8(registryPath)),
        Quoted("/clean=" + jobFile),
        Quoted("/jobstatus=Printer:" + printerName),
        Quoted("/jobstatus=EvtFileReady:" + fileReadyEvent),
        Quoted("/jobstatus=EvtStatusReady:" + statusBuffer),
        Quoted("/jobstatus=JobID:" + std::to_string(int32_t(jobId))),
    };
}

std::u16string PrintingAppCommandLine(const std::vector<std::string>& arguments) {
    std::u16string line;
    for (const std::string& argument : arguments) {
        std::string safe = argument;
        line += u' ';
        line += Utf16(MakeQuotedArgSafe(safe));
    }
    return line;
}

DWORD LaunchPrintingApp(const std::string& printerName, DWORD jobId, const std::string& jobFile,
                        const std::string& documentName, const std::string& statusBuffer,
                        const std::string& fileReadyEvent) {
    // The working folder is the rendering plug-in's, which names the job's file in it.
    const CPrintingDirs dirs(true, CPrintingDirs::kWithoutWorkingDir);
    const std::u16string installDir = dirs.GetDir(CPrintingDirs::kInstallDir);
    const std::u16string application = dirs.GetDir(CPrintingDirs::kAppPath);
    // Only the installed application is ever started.
    if (!IsAbsolutePath(installDir) || application.empty())
        return 0;
    std::u16string commandLine = PrintingAppCommandLine(PrintingAppArguments(
        printerName, jobId, jobFile, documentName, statusBuffer, fileReadyEvent,
        dirs.GetRegPath(CPrintingDirs::kUserKey)));

    HANDLE primary = nullptr;
    HANDLE threadToken = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE, TRUE, &threadToken)) {
        if (!DuplicateTokenEx(threadToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary))
            primary = nullptr;
        CloseHandle(threadToken);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    WCHAR desktop[] = u"Winsta0\\Default";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION info{};
    DWORD processId = 0;
    // Either start judges the application as code that this process starts: one that another user
    // could have put at the recorded name (a folder of a clone that has gone, made again by her)
    // is not started, the judge's line says why, and the event fails.
    if (primary) {
        // As the printing user, in that user's environment; never the plain start instead.
        const UserEnvironment environment(primary, FALSE);
        if (environment.Block() && g_calls->createProcessAsUser(
                                       primary, application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                       kLaunchAsUserFlags, environment.Block(), installDir.c_str(), &startup, &info)) {
            g_calls->setThreadToken(&info.hThread, primary);
            ResumeThread(info.hThread);
            processId = info.dwProcessId;
        }
        CloseHandle(primary);
    } else {
        const UserEnvironment environment(nullptr, TRUE);
        if (environment.Block() &&
            g_calls->createProcess(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, kLaunchPlainFlags,
                                   environment.Block(), installDir.c_str(), &startup, &info)) {
            ResumeThread(info.hThread);
            processId = info.dwProcessId;
        }
    }
    if (info.hThread)
        CloseHandle(info.hThread);
    if (info.hProcess)
        CloseHandle(info.hProcess);
    return processId;
}

int HandleDocumentEvent(HANDLE printer, HDC hdc, INT event, ULONG, PVOID in) {
    if (event != DOCUMENTEVENT_STARTDOCPOST)
        return DOCUMENTEVENT_SUCCESS;
    const std::string jobFile = QueryText(hdc, ESCAPE_GET_OUTPUT_FILE);
    const std::string documentName = QueryText(hdc, ESCAPE_GET_JOB_NAME);
    const std::string statusBuffer = QueryText(hdc, ESCAPE_GET_STATUS_EVENT);
    const std::string fileReadyEvent = QueryText(hdc, ESCAPE_GET_FILE_READY_EVENT);
    const std::string printerName = PrinterNameOf(printer);
    DWORD processId = 0;
    // Without a job's file, which the rendering plug-in names in the user's working folder, there
    // is nothing for the application to print: a refused working folder (its line already said
    // why) ends the document here, as an application that cannot be started does.
    if (!printerName.empty() && in && !jobFile.empty()) {
        DWORD jobId = 0;
        std::memcpy(&jobId, in, sizeof jobId);
        processId = LaunchPrintingApp(printerName, jobId, jobFile, documentName, statusBuffer, fileReadyEvent);
    }
    PrivateEscapeRecord record;
    std::memset(&record, 0, sizeof record);
    record.magic = ESCAPE_MAGIC;
    if (processId != 0) {
        record.code = ESCAPE_SET_PROCESS_ID;
        record.size = kEscapeValueSize;
        record.payload.value = processId;
        g_calls->extEscape(hdc, int(record.code), int(kEscapeValueSize), reinterpret_cast<LPCSTR>(&record), 0,
                           nullptr);
        return DOCUMENTEVENT_SUCCESS;
    }
    record.code = ESCAPE_SET_LAUNCH_FAILED;
    record.size = kEscapeHeadSize;
    g_calls->extEscape(hdc, int(record.code), int(kEscapeHeadSize), reinterpret_cast<LPCSTR>(&record), 0, nullptr);
    return DOCUMENTEVENT_FAILURE;
}
