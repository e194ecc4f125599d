// Starting the printing application for a job, and relaying its status to the port.
#include "monitor/CSharedBuffer.h"
#include "DocPort.h"
#include "monitor/JobStatusMessage.h"
#include "monitor/QuotedArg.h"
#include "userenv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kLaunchFlags = CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED;

std::u16string JobIdText(DWORD jobId) {
    const std::string text = std::to_string(jobId);
    return std::u16string(text.begin(), text.end());
}

// The argument number in a "%%QMXJobId" value ("%%QMXArg" and a decimal number); -1 otherwise.
int JobIdArgument(const WCHAR* value) {
    if (!value) return -1;
    const std::u16string_view text(value);
    const std::u16string_view prefix = u"%%QMXArg";
    if (text.substr(0, prefix.size()) != prefix || text.size() == prefix.size()) return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return i == prefix.size() ? -1 : number;
        number = number * 10 + (text[i] - u'0');
        if (number > 0xFFFF) return -1;
    }
    return number;
}

std::u16string QueryAppValue(HKEY key, const WCHAR* name) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return {};
    std::vector<WCHAR> text(bytes / sizeof(WCHAR) + 1, 0);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return std::u16string(text.data());
}

bool SamePath(std::u16string a, std::u16string b) {
    for (auto* text : {&a, &b}) {
        for (auto& c : *text) {
            if (c == u'\\') c = u'/';
        }
    }
    return a == b;
}

}  // namespace

std::u16string DocFilePort::RegisteredApp() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::u16string folder = QueryAppValue(key, u"InstallDir");
    std::u16string app = QueryAppValue(key, u"QMX_Printing_App");
    RegCloseKey(key);
    if (folder.empty()) return {};
    if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    return folder + (app.empty() ? std::u16string(kDefaultAppName) : app);
}

bool DocFilePort::BuildCommandLine(const CDakPrintHeaderUtil& header, DWORD jobId, std::u16string* application,
                                   std::u16string* commandLine) {
    const int jobIdArg = header.HasKey(u"%%QMXJobId") ? JobIdArgument(header.GetValue(u"%%QMXJobId")) : -1;
    const std::u16string jobIdText = JobIdText(jobId);
    const DWORD argc = header.GetArgc();
    if (argc == 0) return false;
    application->clear();
    commandLine->clear();
    for (DWORD n = 0; n < argc; ++n) {
        const WCHAR* value = header.GetArg(n);
        if (!value) return false;
        std::u16string text = value;
        if (text.compare(0, CQMXPrintHeader::kKeyPrefixLength, CQMXPrintHeader::kKeyPrefix) == 0) {
            const WCHAR* named = header.GetValue(text.c_str());
            text = named ? named : u"";
        }
        if (n == 0) {
            *application = text;
            *commandLine = text;
            continue;
        }
        if (static_cast<int>(n) == jobIdArg) {
            // Only the first "%s" takes the job id; nothing else in the text is a format.
            if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, jobIdText);
        }
        *commandLine += u' ';
        *commandLine += ::MakeQuotedArgSafe(text);
    }
    return true;
}

HANDLE DocFilePort::LaunchApp() {
    OutputDebugStringW(u"LaunchApp\n");
    if (!m_header) return nullptr;
    std::u16string application, commandLine;
    if (!BuildCommandLine(*m_header, m_jobId, &application, &commandLine)) return nullptr;
    // The header comes from the printed document's stream: it may only start the printing
    // application that the installer registered.
    const std::u16string registered = RegisteredApp();
    if (registered.empty() || !SamePath(application, registered)) {
        OutputDebugStringW(u" LaunchApp() -- not the registered application\n");
        return nullptr;
    }

    HANDLE threadToken = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE, TRUE, &threadToken)) {
        OutputDebugStringW(u" LaunchApp() -- no user token\n");
        return nullptr;
    }
    HANDLE primary = nullptr;
    const BOOL duplicated =
        DuplicateTokenEx(threadToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(threadToken);
    if (!duplicated) return nullptr;

    DWORD flags = kLaunchFlags;
    LPVOID environment = nullptr;
    if (CreateEnvironmentBlock(&environment, primary, FALSE)) {
        flags |= CREATE_UNICODE_ENVIRONMENT;
    } else {
        environment = nullptr;
        OutputDebugStringW(u" CreateEnvironmentBlock() -- FAILED\n");
    }
    const WCHAR* launchDir = m_header->GetLaunchDir();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    WCHAR desktop[] = u"Winsta0\\Default";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION info{};
    HANDLE process = nullptr;
    if (CreateProcessAsUserW(primary, application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                             environment, launchDir, &startup, &info)) {
        // Started on a complete job file, the application has the job from its first step: the
        // spooler records that before it runs. A job deleted or restarted meanwhile is not given
        // to it, and the application never runs.
        // Started ahead of the job's data, it is recorded for the spooler, which ends it should
        // the job have to be sent again after the spooler host died.
        if (m_file && m_printer) W32SpoolSetJobApplication(m_printer, m_jobId, info.hProcess, FALSE);
        if (!m_file && !HandOver(info.hProcess)) {
            TerminateProcess(info.hProcess, 1);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        } else {
            ResumeThread(info.hThread);
            CloseHandle(info.hThread);
            process = info.hProcess;
        }
    }
    if (environment) DestroyEnvironmentBlock(environment);
    CloseHandle(primary);
    return process;
}

HANDLE DocFilePort::JoinApp(DWORD processId) {
    // The id comes from the printed document's stream: only the owner's own running printing
    // application may hold the port while the job's status is relayed.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) return nullptr;
    bool owners = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        BYTE user[128];
        DWORD size = 0;
        WCHAR name[256], domain[256];
        DWORD cchName = 256, cchDomain = 256;
        SID_NAME_USE use;
        owners = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
                 LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(user)->User.Sid, name, &cchName, domain,
                                   &cchDomain, &use) &&
                 GetJobOwner() == name;
        CloseHandle(token);
    }
    bool registered = false;
    if (owners) {
        WCHAR image[MAX_PATH + 1];
        DWORD length = MAX_PATH + 1;
        const std::u16string app = RegisteredApp();
        // The registered path may pass through links; the running image's path never does.
        char resolved[PATH_MAX];
        const std::string linuxApp = SpoolFile::LinuxPath(app);
        registered = !app.empty() && QueryFullProcessImageNameW(process, 0, image, &length) &&
                     ::realpath(linuxApp.c_str(), resolved) &&
                     SamePath(image, std::u16string(resolved, resolved + std::strlen(resolved)));
    }
    if (!owners || !registered) {
        OutputDebugStringW(u" JoinApp() -- not the owner's registered application\n");
        CloseHandle(process);
        return nullptr;
    }
    return process;
}

namespace {

// Why a named status buffer gave nothing to read, as the job's status.
std::u16string StatusBufferReason(const WCHAR* name, CSharedBuffer::Failure failure) {
    const std::u16string buffer = u"its status buffer \"" + std::u16string(name) + u"\"";
    switch (failure) {
    case CSharedBuffer::kLockHeld:
        return u"Job failed: the lock of " + buffer + u" was not released within 5 seconds.";
    case CSharedBuffer::kUnreadable:
        return u"Job failed: " + buffer + u" cannot be read: its memory was taken away.";
    case CSharedBuffer::kNoRoom:
        return u"Job failed: " + buffer + u" cannot be made: there is no room left for it in shared memory.";
    default:
        return u"Job failed: " + buffer + u" cannot be opened.";
    }
}

}  // namespace

BOOL DocFilePort::StatusLoop(HANDLE process) {
    OutputDebugStringW(u"StatusLoop\n");
    const WCHAR* name = m_header ? m_header->GetValue(u"%%QMXEvtStatusReady") : nullptr;
    if (name && !name[0]) name = nullptr;
    DWORD size = kDefaultStatusSize;
    if (const WCHAR* text = m_header ? m_header->GetValue(u"%%QMXStatusSize") : nullptr; text && text[0]) {
        DWORD value = 0;
        for (const WCHAR* c = text; *c >= u'0' && *c <= u'9' && value < 0x1000000; ++c) value = value * 10 + (*c - u'0');
        size = value;
    }
    // The application gets the job file only once the spooler knows that the job is its own.
    if (!HandOver(process)) return TRUE;
    if (m_fileReady) SetEvent(m_fileReady);
    const std::u16string jobIdText = JobIdText(m_jobId);
    // The buffer's objects are the job owner's: a wait on them ends once the job is deleted or
    // restarted.
    CSharedBuffer buffer(name, nullptr, size, [this] { return JobGone(); });
    if (name && buffer.GetSize() == 0) {
        if (buffer.GetFailure() == CSharedBuffer::kStopped) return TRUE;
        m_reason = StatusBufferReason(name, buffer.GetFailure());
        return FALSE;
    }

    // The status is read at most once per interval, however often the application sets the event:
    // an application that sets it without pause costs the host a bounded share of its time.
    constexpr ULONGLONG kStatusIntervalMs = 100;
    ULONGLONG lastRead = 0;
    while (process) {
        if (!m_header || !m_header->GetProcessWait()) break;
        if (const ULONGLONG since = GetTickCount64() - lastRead; lastRead && since < kStatusIntervalMs) {
            // Until the interval has passed, only the application's end is waited for.
            WaitForSingleObject(process, static_cast<DWORD>(kStatusIntervalMs - since));
        }
        const HANDLE handles[2] = {process, buffer.GetEvent()};
        // The wait looks now and then whether the job was deleted or restarted: that lets go of
        // the port whatever the application does, also when it keeps setting the buffer's event.
        DWORD result = WAIT_TIMEOUT;
        bool deleted = false;
        ULONGLONG looked = GetTickCount64();
        while (result == WAIT_TIMEOUT && !deleted) {
            result = WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE, kDeletePollMs);
            if (result == WAIT_TIMEOUT || GetTickCount64() - looked >= kDeletePollMs) {
                looked = GetTickCount64();
                deleted = JobGone();
            }
        }
        if (deleted) break;
        const bool failed = result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1;
        if (result == WAIT_OBJECT_0 + 1) lastRead = GetTickCount64();
        if (buffer.GetSize()) {
            const BYTE* snapshot = buffer.Snapshot();
            const CSharedBuffer::Failure failure = buffer.GetFailure();
            if (!snapshot && failure == CSharedBuffer::kStopped) break;
            if (!snapshot && (failure == CSharedBuffer::kLockHeld || failure == CSharedBuffer::kUnreadable)) {
                m_reason = StatusBufferReason(name, failure);
                return FALSE;
            }
            const JobStatusMessage record =
                snapshot ? JobStatusMessage::Read(snapshot, buffer.GetSize()) : JobStatusMessage{};
            if (record.IsStatusOf(jobIdText)) {
                PORT_INFO_3W info{};
                info.dwStatus = 0;
                info.pszStatus = const_cast<LPWSTR>(record.status.c_str());
                info.dwSeverity = PORT_STATUS_TYPE_INFO;
                SetPortW(nullptr, m_portName.data(), 3, reinterpret_cast<LPBYTE>(&info));
            }
        }
        if (failed || result == WAIT_OBJECT_0) break;
    }
    return TRUE;
}
